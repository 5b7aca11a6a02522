// Telnet terminals through norvocore_send, against inetutils' telnetd.
#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "core/e2e/app_harness.h"
#include "core/sshc/testing/namespaces.h"
#include "engine/telnet/testing/telnet_server.h"

namespace norvo::e2e {
namespace {

using Stage = core::v1::ConnectProgress::Stage;

// Columns and rows left at 0 leave the size to the core, which the first test expects to be 80 by
// 24.
AppToCore openTelnet(std::uint64_t id, const std::string& host, std::uint32_t port, int columns = 0, int rows = 0) {
  AppToCore m;
  auto* o = m.mutable_open_telnet();
  o->mutable_terminal()->set_terminal_id(id);
  o->mutable_terminal()->set_columns(columns);
  o->mutable_terminal()->set_rows(rows);
  o->set_host(host);
  o->set_port(port);
  return m;
}

// The progress lines of a terminal, with their stages.
std::vector<std::pair<std::string, int>> progress(const App::State& state, std::uint64_t id) {
  // Pairs keep arrival order, so index 0 is the line about connecting and the last one tells how
  // it went.
  std::vector<std::pair<std::string, int>> lines;
  for (const auto& m : state.messages)
    if (m.has_connect_progress() && m.connect_progress().terminal_id() == id)
      lines.emplace_back(m.connect_progress().line(), m.connect_progress().stage());
  return lines;
}

// Matches on the terminal id alone, so each attempt in a test needs an id of its own. The text
// returned is what the last progress line must repeat.
std::string openFailure(App& app, std::uint64_t id) {
  return app
      .waitFor([id](const CoreToApp& r) { return r.has_event() && r.event().terminal_id() == id && r.event().has_open_failed(); },
               "open failure " + std::to_string(id))
      .event()
      .open_failed();
}

void start(App& app) {
  AppToCore m;
  // A telnet terminal needs no keeper program, so the app name is all these tests set.
  m.mutable_start()->set_app_name("Norvo");
  send(m);
  app.waitFor([](const CoreToApp& r) { return r.has_ready(); }, "ready");
}

TEST(TelnetIntegration, OpensAt80By24AndTakesInputSentWhileConnecting) {
  telnet::testing::TelnetServer server;
  App app;
  start(app);
  send(openTelnet(1, "127.0.0.1", server.port()));
  AppToCore typed;
  typed.mutable_input()->set_terminal_id(1);
  // The split quotes keep the echoed command line from matching: it shows "SI""ZE=, and only the
  // shell's output joins them to SIZE=. stty prints rows before columns, so 80 by 24 reads "24
  // 80".
  typed.mutable_input()->set_text("echo \"SI\"\"ZE=$(stty size)\"\r");
  send(typed);  // held until the link is attached

  app.waitFor([](const CoreToApp& r) { return r.has_opened() && r.opened().terminal_id() == 1; }, "opened");
  EXPECT_TRUE(app.waitForScreen(1, "SIZE=24 80"));
  auto lines = progress(app.state(), 1);
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::make_pair("Connecting to " + address + " over telnet, not encrypted",
                                     static_cast<int>(core::v1::ConnectProgress::STAGE_REACHING)));
  // The time taken varies from run to run, so only the text around the number is compared.
  EXPECT_TRUE(lines[1].first.starts_with("Reached " + address + " in ")) << lines[1].first;
  EXPECT_TRUE(lines[1].first.ends_with(" ms")) << lines[1].first;
  EXPECT_EQ(lines[1].second, core::v1::ConnectProgress::STAGE_SHELL);

  // The same id again: a Log, and the first terminal goes on.
  send(openTelnet(1, "127.0.0.1", server.port()));
  app.waitFor([](const CoreToApp& r) { return r.has_log() && r.log().message() == "terminal id 1 is zero or was used before"; },
              "log for 1");
  // The message still carries terminal id 1. Its shell ending on this input shows that the refused
  // second open did not replace or close the first link.
  typed.mutable_input()->set_text("exit\r");
  send(typed);
  app.waitFor([](const CoreToApp& r) { return r.has_event() && r.event().terminal_id() == 1 && r.event().has_exited(); },
              "exit");
}

// Addresses as the first line shows them; nothing listens on these ports.
TEST(TelnetIntegration, AddressesOfTheFirstLine) {
  App app;
  start(app);
  const int free = sshc::testing::freePort();
  struct Case {
    std::string host;
    std::uint32_t port;
    std::string address;
  };
  // An IPv6 address is put in brackets to set its colons apart from the port's, and port 0 becomes
  // telnet's own 23. The last case therefore needs port 23 closed on the computer that runs the
  // test.
  const Case cases[] = {
      {"::1", static_cast<std::uint32_t>(free), "[::1]:" + std::to_string(free)},
      {"127.0.0.1", static_cast<std::uint32_t>(free), "127.0.0.1:" + std::to_string(free)},
      {"127.0.0.1", 0, "127.0.0.1:23"},
  };
  std::uint64_t id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // Ids run 11, 12, 13: the core refuses an id used before, even when its open failed.
    send(openTelnet(++id, c.host, c.port));
    const std::string failure = openFailure(app, id);
    auto lines = progress(app.state(), id);
    // Stops the test here if a line is missing, since the checks below index both.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].first, "Connecting to " + c.address + " over telnet, not encrypted");
    EXPECT_EQ(lines[1].first, "Could not connect: " + failure);
  }
}

TEST(TelnetIntegration, AnAddressThatSwallowsPacketsFailsAfterFifteenSeconds) {
  // Declared before the app, so the app is destroyed first and the network set up here outlasts
  // its connection attempt.
  sshc::testing::Namespaces spaces;
  const std::string far = spaces.add("tn");
  const std::string address = spaces.link("", far, 1);
  spaces.swallow(far, 1);
  App app;
  start(app);
  // Taken before the send, so the measured time can't come out shorter than the core's own wait.
  const auto began = std::chrono::steady_clock::now();
  send(openTelnet(1, address, 23));
  const std::string failure = openFailure(app, 1);
  // The lower bound tells a timeout from a quick refusal, which would also be an open failure but
  // would come at once.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 15s) << failure;
  auto lines = progress(app.state(), 1);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].first, "Connecting to " + address + ":23 over telnet, not encrypted");
  EXPECT_EQ(lines[1].first, "Could not connect: " + failure);
  // Both lines stay at the reaching stage, as nothing ever answered. In a successful open the
  // second line has already moved on to STAGE_SHELL.
  for (const auto& [line, stage] : lines) EXPECT_EQ(stage, core::v1::ConnectProgress::STAGE_REACHING) << line;
}

}  // namespace
}  // namespace norvo::e2e
