// Opening, reopening, closing, type-ahead, transfers, requests and triggers,
// checked as the messages the session sends.
#include <gtest/gtest.h>

#include "platform/app_folders.h"
#include "base/testing/temp_dir.h"
#include "session/testing/protoc.h"
#include "session/testing/session_fixture.h"

namespace norvo::session {
namespace {

using namespace std::chrono_literals;
using testing::RecordingAttention;
using testing::SessionTest;
using K = cv1::AppToCore;
using H = TerminalHandle;

// The kinds of the sent messages and the terminal each is about, as text.
std::string summary(const std::vector<cv1::AppToCore>& messages) {
  std::string out;
  for (const auto& m : messages) {
    if (!out.empty()) out += " ";
    switch (m.kind_case()) {
      case K::kClose: out += "close " + std::to_string(m.close().terminal_id()); break;
      case K::kDetach: out += "detach " + std::to_string(m.detach().terminal_id()); break;
      case K::kOpenLocal: out += "open_local " + std::to_string(m.open_local().terminal_id()); break;
      case K::kOpenHost: out += "open_host " + std::to_string(m.open_host().terminal().terminal_id()); break;
      case K::kOpenTelnet: out += "open_telnet " + std::to_string(m.open_telnet().terminal().terminal_id()); break;
      default: out += std::to_string(m.kind_case());
    }
  }
  return out;
}

class LifeTest : public SessionTest {
 protected:
  // A handle filed as the window model files one, under the next identifier.
  std::shared_ptr<H> filed(std::optional<cv1::Destination> destination = std::nullopt) {
    return open(session_->takeTerminalID(), std::move(destination));
  }
  static cv1::Destination kept(const std::string& host) {
    cv1::Destination d = sshTo(host);
    d.set_keeper(true);
    return d;
  }
};

TEST_F(LifeTest, ReopenSendsWhatEachKindOfTerminalNeeds) {
  session_->consoleOf = [](const std::string& origin) -> std::optional<Console> {
    if (origin != "serial-1") return std::nullopt;
    return Console{hosts::HostConnection::kSerial, {"tovrel-keeper", "serial", "/dev/ttyUSB0"}};
  };
  struct Case {
    std::string name;
    std::function<std::shared_ptr<H>()> make;
    std::optional<bool> watching;
    std::string sent;  // with the old terminal as 1, the new as 2
    std::function<void(const cv1::AppToCore& open, const H& handle)> check;
  };
  const std::vector<Case> cases = {
      {"kept shell here", [&] { auto h = filed(); h->setKeeperID("K1"); return h; }, true, "open_local 2",
       [](const cv1::AppToCore& m, const H& h) {
         EXPECT_EQ(m.open_local().adopt(), "K1");
         EXPECT_TRUE(m.open_local().join());
         EXPECT_FALSE(m.open_local().shell_integration());
         EXPECT_TRUE(h.joined());
       }},
      {"telnet", [&] { return session_->openTelnet("router", 2323, "host-7"); }, std::nullopt, "close 1 open_telnet 2",
       [](const cv1::AppToCore& m, const H& h) {
         EXPECT_EQ(m.open_telnet().host(), "router");
         EXPECT_EQ(m.open_telnet().port(), 2323u);
         EXPECT_EQ(m.open_telnet().terminal().origin(), "host-7");
         EXPECT_EQ(h.hostLabel(), "router:2323");
       }},
      {"kept SSH shell", [&] { auto h = filed(kept("far")); h->setKeeperID("K2"); h->setHostBoot("boot-9"); h->setJoined(true); return h; },
       std::nullopt, "detach 1 open_host 2",
       [](const cv1::AppToCore& m, const H& h) {
         EXPECT_EQ(m.open_host().terminal().adopt(), "K2");
         EXPECT_EQ(m.open_host().host_boot(), "boot-9");
         EXPECT_TRUE(m.open_host().terminal().join()) << "held elsewhere before, so watching";
         EXPECT_TRUE(m.open_host().terminal().shell_integration());
         EXPECT_EQ(m.open_host().destination().host(), "far");
         EXPECT_EQ(h.keeperID(), "K2");
       }},
      {"kept SSH shell that is gone", [&] { auto h = filed(kept("far")); h->setKeeperID("K3"); h->setHostBoot("b"); h->setGone(H::HostRestarted{}); return h; },
       false, "close 1 open_host 2",
       [](const cv1::AppToCore& m, const H& h) {
         EXPECT_EQ(m.open_host().terminal().adopt(), "");
         EXPECT_EQ(m.open_host().host_boot(), "");
         EXPECT_EQ(h.keeperID(), "");
       }},
      {"plain SSH shell", [&] { return filed(sshTo("far")); }, false, "close 1 open_host 2",
       [](const cv1::AppToCore& m, const H&) { EXPECT_TRUE(m.open_host().terminal().argv().empty()); }},
      {"console here whose keeper ended", [&] { auto h = filed(); h->setOrigin("serial-1"); h->setKeeperID("K4"); h->setState(H::Exited{0, ""}); return h; },
       false, "close 1 open_local 2",
       [](const cv1::AppToCore& m, const H& h) {
         EXPECT_TRUE(m.open_local().persist());
         EXPECT_EQ(m.open_local().argv_size(), 3);
         EXPECT_EQ(m.open_local().origin(), "serial-1");
         EXPECT_EQ(h.directory(), platform::homeFolder());
         EXPECT_TRUE(h.console());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_->terminals().clear();
    session_ = makeSession();
    session_->consoleOf = [](const std::string& origin) -> std::optional<Console> {
      if (origin != "serial-1") return std::nullopt;
      return Console{hosts::HostConnection::kSerial, {"tovrel-keeper", "serial", "/dev/ttyUSB0"}};
    };
    auto old = c.make();
    sent_->clear();
    auto fresh = session_->reopen(old, c.watching);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(summary(sent_->messages()), c.sent);
    EXPECT_EQ(fresh->id(), old->id() + 1);
    EXPECT_EQ(session_->terminal(2), fresh);
    EXPECT_FALSE(session_->terminal(1)) << "the old handle leaves the table";
    EXPECT_TRUE(old->model().closed());
    c.check(sent_->messages().back(), *fresh);
  }
}

TEST_F(LifeTest, AShellHereWithoutAKeeperIsNotReopened) {
  auto old = filed();
  EXPECT_EQ(session_->reopen(old, std::nullopt), nullptr);
  EXPECT_TRUE(sent_->messages().empty());
  EXPECT_EQ(session_->terminal(old->id()), old);
}

TEST_F(LifeTest, DetachLetsAKeptShellGoAndClosesOneWithoutAKeeper) {
  auto plain = filed();
  auto keptHere = filed();
  keptHere->setKeeperID("K");
  session_->detach(*plain);
  session_->detach(*plain);
  session_->detach(*keptHere);
  EXPECT_EQ(summary(sent_->messages()), "close 1 detach 2");
  EXPECT_TRUE(session_->terminals().empty());
  EXPECT_TRUE(plain->model().closed());

  auto closing = filed();
  session_->close(*closing);
  EXPECT_EQ(session_->terminal(closing->id()), closing) << "until the core reports it closed";
}

TEST_F(LifeTest, TypeAheadLeavesOnceAtTheFolderEventOrAfterThreeSeconds) {
  auto early = filed();
  auto late = filed();
  session_->typeWhenReady("", early);
  session_->typeWhenReady("first", early);
  session_->typeWhenReady("resume --here", early);
  session_->typeWhenReady("vim notes", late);
  cv1::CoreToApp folder;
  folder.mutable_event()->set_terminal_id(early->id());
  folder.mutable_event()->set_working_directory("/tmp");
  play(folder);
  play(folder);
  auto writes = sent_->of(K::kWrite);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].write().data(), "resume --here");
  EXPECT_TRUE(writes[0].write().paste());
  queue_->advance(3s);
  writes = sent_->of(K::kWrite);
  ASSERT_EQ(writes.size(), 2u) << "the early text's step finds nothing";
  EXPECT_EQ(writes[1].write().terminal_id(), late->id());
  EXPECT_EQ(writes[1].write().data(), "vim notes");
}

TEST_F(LifeTest, TransfersEndOnceAndOnlyAFailedOneStaysOnItsTerminal) {
  auto handle = filed();
  std::vector<std::string> ended;
  auto track = [&](std::uint64_t id) {
    auto transfer = std::make_shared<FileTransfer>(id, "file-" + std::to_string(id), false);
    session_->trackTransfer(transfer, handle, [&ended](FileTransfer& t) { ended.push_back(t.name()); });
    return transfer;
  };
  auto done = track(1), failed = track(2), cancelled = track(3);
  auto note = [&](std::uint64_t id, cv1::Transfer::State state) {
    cv1::CoreToApp m;
    m.mutable_transfer()->set_transfer_id(id);
    m.mutable_transfer()->set_state(state);
    m.mutable_transfer()->set_done_bytes(50);
    m.mutable_transfer()->set_total_bytes(100);
    m.mutable_transfer()->set_error("disk full");
    play(m);
  };
  note(1, cv1::Transfer::STATE_RUNNING);
  EXPECT_EQ(done->done(), 50);
  EXPECT_EQ(done->state(), FileTransfer::State(FileTransfer::Running{}));
  EXPECT_EQ(handle->transfers().size(), 3u);
  for (auto [id, state] : {std::pair{1, cv1::Transfer::STATE_DONE}, {2, cv1::Transfer::STATE_FAILED},
                           {3, cv1::Transfer::STATE_CANCELLED}, {2, cv1::Transfer::STATE_FAILED}})
    note(id, state);
  EXPECT_EQ(ended, (std::vector<std::string>{"file-1", "file-2", "file-3"}));
  ASSERT_EQ(handle->transfers().size(), 1u);
  EXPECT_EQ(handle->transfers()[0], failed);
  EXPECT_EQ(failed->state(), FileTransfer::State(FileTransfer::Failed{"disk full"}));
  EXPECT_EQ(cancelled->state(), FileTransfer::State(FileTransfer::Cancelled{}));
}

TEST_F(LifeTest, RequestsCarryExactlyTheirFieldsAsProtocReadsThem) {
  cv1::Destination far = sshTo("far");
  session_->checkPattern("x", nullptr);  // a numbered request of another table first
  session_->listKeptHere(nullptr);
  session_->listKept(far, true, nullptr);
  session_->removeKept(std::nullopt, "K1", nullptr);
  session_->removeKept(far, "K2", nullptr);
  session_->setFront(true);
  session_->answer(77, [](cv1::Answer& a) { a.set_text("secret"); });
  auto held = filed();
  session_->take(*held);
  auto watched = filed();
  watched->setJoined(true);
  session_->take(*watched);
  session_->typeWhenReady("", held);
  session_->typeWhenReady("first", held);
  session_->typeWhenReady("claude --resume", held);
  queue_->advance(3s);

  base::testing::TempDir dir("nv-requests");
  std::string texts;
  for (const auto& m : sent_->messages()) texts += testing::decodedByProtoc(m, dir.path()) + "--\n";
  // Numbered across tables; take only for the shell held elsewhere; the
  // second waiting text alone, once, as a paste.
  EXPECT_EQ(texts, R"(check_pattern {
  request_id: 1
  pattern: "x"
}
--
list_kept {
  request_id: 2
  here: true
}
--
list_kept {
  request_id: 3
  destination {
    host: "far"
    user: "me"
  }
  quiet: true
}
--
remove_kept {
  request_id: 4
  keeper_id: "K1"
  here: true
}
--
remove_kept {
  request_id: 5
  destination {
    host: "far"
    user: "me"
  }
  keeper_id: "K2"
}
--
set_front {
  front: true
}
--
answer {
  id: 77
  text: "secret"
}
--
take {
  terminal_id: 2
}
--
write {
  terminal_id: 1
  data: "claude --resume"
  paste: true
}
--
)");
  std::vector<std::string> errors;
  session_->removeKept(std::nullopt, "K3", [&](const std::string& e) { errors.push_back(e); });
  cv1::CoreToApp reply;
  reply.mutable_kept_removed()->set_request_id(6);
  reply.mutable_kept_removed()->set_error("no such shell");
  play(reply);
  EXPECT_EQ(errors, std::vector<std::string>{"no such shell"});
}

TEST_F(LifeTest, TriggersReachEveryTerminalAndNameTheirMatches) {
  auto one = filed();
  auto two = filed();
  session_->setTriggers({{"t1", " \tBuild done\t ", "done$", true, false},
                         {"t2", "  ", "error:", false, true},
                         {"t1", "Second", "x", false, false}});
  auto sent = sent_->of(K::kTriggers);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].triggers().triggers_size(), 3);
  EXPECT_EQ(sent[1].triggers().triggers(1).pattern(), "error:");
  EXPECT_TRUE(sent[0].triggers().triggers(0).highlight());
  EXPECT_EQ(session_->triggerNames().at("t1"), "Build done") << "the first of two with one id";
  EXPECT_EQ(session_->triggerNames().at("t2"), "error:") << "a blank name shows the pattern";

  auto three = session_->openTelnet("h", 23, "");
  EXPECT_EQ(sent_->of(K::kOpenTelnet)[0].open_telnet().terminal().triggers_size(), 3) << "new terminals start with them";

  auto attention = std::make_shared<RecordingAttention>();
  session_->attention = attention;
  for (const std::string id : {"t2", "unknown"}) {
    cv1::CoreToApp m;
    m.mutable_event()->set_terminal_id(one->id());
    m.mutable_event()->mutable_triggered()->set_id(id);
    m.mutable_event()->mutable_triggered()->set_line("error: no");
    play(m);
  }
  EXPECT_EQ(attention->triggers, (std::vector<std::string>{"error:: error: no", "A trigger: error: no"}));

  sent_->clear();
  session_->setTriggers({});
  sent = sent_->of(K::kTriggers);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].triggers().triggers_size(), 0) << "an empty list turns them off";
}

TEST_F(LifeTest, ACommandNotFoundTypedInKoreanIsNotedUntilTheNextCommand) {
  auto handle = filed();
  auto finished = [&](const std::string& command, std::optional<std::int32_t> code) {
    cv1::CoreToApp m;
    m.mutable_event()->set_terminal_id(handle->id());
    m.mutable_event()->mutable_command_finished()->set_command(command);
    if (code) m.mutable_event()->mutable_command_finished()->set_exit_code(*code);
    play(m);
  };
  finished("  ㅣㄴ -al  ", 127);
  EXPECT_EQ(handle->typedInKorean(), (TypedInKorean{"  ㅣㄴ -al  ", "ls -al"})) << "typed as the event carried it";
  finished("햣", std::nullopt);
  EXPECT_EQ(handle->typedInKorean(), std::nullopt) << "no exit code reads as 0";
}

TEST_F(LifeTest, EventsSetTheHandleAndTellAttentionOnlyWhatConcernsIt) {
  auto attention = std::make_shared<RecordingAttention>();
  session_->attention = attention;
  auto here = filed();
  auto far = filed(sshTo("far"));
  std::vector<std::string> commands;
  session_->onCommandFinished = [&](const tv1::TerminalCommandFinished& c, TerminalHandle&) { commands.push_back(c.command()); };
  auto event = [&](const std::shared_ptr<H>& h, const std::function<void(tv1::TerminalEvent&)>& fill) {
    cv1::CoreToApp m;
    m.mutable_event()->set_terminal_id(h->id());
    fill(*m.mutable_event());
    play(m);
  };
  event(here, [](tv1::TerminalEvent& e) { e.set_open_failed("no shell"); });
  event(far, [](tv1::TerminalEvent& e) { e.set_open_failed("no route"); });
  event(here, [](tv1::TerminalEvent& e) { e.mutable_info()->set_program("vim"); });
  event(here, [](tv1::TerminalEvent& e) { e.mutable_present()->set_holding(false); });
  event(here, [](tv1::TerminalEvent& e) { e.mutable_command_finished()->set_command("make"); });
  EXPECT_EQ(here->state(), H::State(H::Failed{"no shell"}));
  ASSERT_EQ(attention->ended.size(), 1u) << "only a remote open failure is a connection notice";
  EXPECT_EQ(attention->ended[0].terminal, far->id());
  EXPECT_TRUE(attention->ended[0].failed);
  EXPECT_EQ(here->info().program(), "vim");
  EXPECT_TRUE(here->heldElsewhere());
  EXPECT_EQ(commands, std::vector<std::string>{"make"});
}

}  // namespace
}  // namespace norvo::session
