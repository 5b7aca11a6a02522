// The core driven as the app drives it: through the three C entry points,
// one serialized envelope per call.
#include "core/cmd/norvocore/norvocore.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <google/protobuf/text_format.h>

#include "core/bus/core.h"
#include "core/bus/handlers.h"

// POSIX leaves the declaration of environ to the program. The crash test copies it for its child.
extern char** environ;

namespace norvo {
namespace {

using namespace std::chrono_literals;
using core::v1::AppToCore;
using core::v1::CoreToApp;
using core::v1::Log;
using Kind = AppToCore::KindCase;

// The upper limit for waits that should succeed. They end as soon as their condition holds, so a
// passing test does not spend it.
constexpr auto kDeadline = 10s;

// The app's side: decodes every CoreToApp the callback brings and lets a
// test wait for the one it expects.
class App {
 public:
  // The context is the App given to norvocore_start, as a bare pointer. The App must therefore
  // live until norvocore_stop has returned.
  static void callback(void* context, const unsigned char* data, unsigned long length) {
    static_cast<App*>(context)->receive(data, length);
  }

  // Runs inside the callback, before the message is recorded.
  std::function<void(const CoreToApp&)> onMessage;

  // Waits until `done` holds for every message received so far.
  void waitUntil(const std::function<bool(const std::vector<CoreToApp>&)>& done) {
    // `done` runs with mu_ held, so it must not call all() or count(), which would lock mu_ again.
    // A timeout is recorded as a failure, but the test goes on.
    std::unique_lock lock(mu_);
    EXPECT_TRUE(cv_.wait_for(lock, kDeadline, [&] { return done(got_); })) << "not within the deadline";
  }
  // Waits for the first message (from `from` on) that `match` accepts.
  CoreToApp waitFor(const std::function<bool(const CoreToApp&)>& match, std::size_t from = 0) {
    // Stays an empty message after a timeout, so callers then compare against defaults.
    CoreToApp found;
    waitUntil([&](const std::vector<CoreToApp>& got) {
      // `from` is an index into everything received. A test takes count() before it sends and
      // passes it here, so that older messages of the same kind do not match.
      for (std::size_t i = from; i < got.size(); ++i)
        if (match(got[i])) return found = got[i], true;
      return false;
    });
    return found;
  }
  // Looks from the first message on and compares the whole text. A log line that came earlier ends
  // the wait at once.
  CoreToApp waitForLog(const std::string& text) {
    return waitFor([&](const CoreToApp& m) { return m.has_log() && m.log().message() == text; });
  }
  // An id should be used once per App, because an older answer with the same id would match too.
  CoreToApp waitForPattern(std::uint64_t requestID) {
    return waitFor([&](const CoreToApp& m) {
      return m.has_pattern_checked() && m.pattern_checked().request_id() == requestID;
    });
  }
  // Returns a copy, so the test can read it while the core's threads go on adding messages.
  std::vector<CoreToApp> all() {
    std::lock_guard lock(mu_);
    return got_;
  }
  std::size_t count() {
    std::lock_guard lock(mu_);
    return got_.size();
  }

 private:
  // Runs on a thread of the core. Failures are recorded with EXPECT, and the message is still
  // stored.
  void receive(const unsigned char* data, unsigned long length) {
    EXPECT_NE(data, nullptr);
    // Even an empty message of a kind takes two bytes, a tag and a length of 0.
    EXPECT_GE(length, 2u);  // every message has a kind set
    CoreToApp m;
    EXPECT_TRUE(m.ParseFromArray(data, static_cast<int>(length)));
    // Called without mu_, so a hook that blocks here leaves count() and all() usable for the test.
    if (onMessage) onMessage(m);
    std::lock_guard lock(mu_);
    got_.push_back(std::move(m));
    cv_.notify_all();
  }

  // Guards got_ only. onMessage is read without it, so tests set the hook before their first send.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<CoreToApp> got_;
};

void send(const AppToCore& m) {
  // The buffer ends with this function, which works only because norvocore_send copies the bytes
  // before it returns.
  std::string bytes = m.SerializeAsString();
  norvocore_send(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Answered even before a start message, which makes it the probe for roundTrip. The default
// pattern is a valid one, for tests that want only the answer.
AppToCore checkPattern(std::uint64_t requestID, const std::string& pattern = "x") {
  AppToCore m;
  m.mutable_check_pattern()->set_request_id(requestID);
  m.mutable_check_pattern()->set_pattern(pattern);
  return m;
}

// Everything sent before it has been handled once its answer is in: the
// dispatcher takes the app's messages in order.
void roundTrip(App& app, std::uint64_t requestID) {
  // The id must be new to this App, or the wait ends at an older answer and proves nothing.
  send(checkPattern(requestID));
  app.waitForPattern(requestID);
}

// Keeps the order of arrival and drops the other kinds, so a test can compare the whole log at
// once.
std::vector<std::string> logTexts(const std::vector<CoreToApp>& got) {
  std::vector<std::string> out;
  for (const auto& m : got)
    if (m.has_log()) out.push_back(m.log().message());
  return out;
}

// Gives each test a running core that reports to app_, and an empty folder of its own. No start
// message is sent, so a test chooses whether and with what to send one.
class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs at the same time apart. What an earlier run
    // left under the same name is removed first.
    dir_ = std::filesystem::temp_directory_path() /
           ("norvocore_test." + std::to_string(getpid()) + "." +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    norvocore_start(&App::callback, &app_);
  }
  void TearDown() override {
    // Comes first: the core's threads use app_, the handlers and the files until it returns. After
    // a test that stopped the core itself it does nothing.
    norvocore_stop();
    bus::clearTestHandlers();
    std::filesystem::remove_all(dir_);
  }
  // An empty name gives the folder with a slash at its end, since joining an empty path adds only
  // the separator.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  App app_;
  std::filesystem::path dir_;
};

TEST_F(CoreTest, StartAnswersReadyThenTheTrustedHostKeys) {
  // Only plain one-name lines are listed; the others stay in the file.
  const std::string ed = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKEmDCpvAxCyumbe3M0KTwNsxWo9Ksi5FlsBcoAe7j+f";
  const std::string ec = "ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBG6DeE4QwmpXL7izc6RPIZ0GJBX8YGNO96OyZ5SZcP4DYCa2sv0bXuHzOZyWNoCu4xnWDJTiem9GiGNIOtxapzI=";
  // Of these lines only alpha's first and gamma's are listed. The comment, the line with two
  // names, the @revoked one, the blank one and delta with its short key are passed over without a
  // log line.
  std::ofstream(path("known_hosts")) << "# the app's own\n"
                                        "alpha " + ed + " alpha key\n"
                                        "alpha,10.0.0.1 " + ed + "\n"
                                        "@revoked beta " + ed + "\n"
                                        "\n"
                                        "gamma " + ec + "\n"
                                        "delta ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA==\n";
  struct Case {
    std::string keeperPath;
    std::string localUnavailable;
  };
  // The core hears two starts in turn. Without a keeper path local shells are plainly off; with
  // one, the reason is what the keeper's setup reported.
  for (const Case& c : {Case{"", "this device runs no local shells"},
                        Case{"/usr/libexec/norvo/tovrel-keeper", "keeper: no Application Support folder name"}}) {
    SCOPED_TRACE(c.keeperPath);
    // Taken before the send, so the second round does not find the answers of the first.
    std::size_t from = app_.count();
    AppToCore m;
    m.mutable_start()->set_keeper_path(c.keeperPath);
    m.mutable_start()->set_known_hosts(path("known_hosts"));
    send(m);
    auto ready = app_.waitFor([](const CoreToApp& r) { return r.has_ready(); }, from);
    EXPECT_EQ(ready.ready().local_unavailable(), c.localUnavailable);
    EXPECT_EQ(ready.ready().kept_size(), 0);
    EXPECT_EQ(ready.ready().machine(), "");
    EXPECT_EQ(ready.ready().previous_crash(), "");
    auto keys = app_.waitFor([](const CoreToApp& r) { return r.has_trusted_host_keys(); }, from);
    // Zero, because no request asked for this list.
    EXPECT_EQ(keys.trusted_host_keys().request_id(), 0u);
    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& k : keys.trusted_host_keys().keys()) listed.emplace_back(k.host(), k.key());
    // The words after alpha's key are gone: only the type and the key are handed on.
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{{"alpha", ed}, {"gamma", ec}}));
    // ready comes first, and nothing else is sent for a start.
    auto got = app_.all();
    ASSERT_EQ(got.size(), from + 2);
    EXPECT_TRUE(got[from].has_ready());
  }
}

TEST_F(CoreTest, TrustedHostKeysOfAMissingOrUnreadableFile) {
  AppToCore m;
  // A file that does not exist counts as one without keys: the list still comes, and is empty.
  m.mutable_start()->set_known_hosts(path("none"));
  send(m);
  auto keys = app_.waitFor([](const CoreToApp& r) { return r.has_trusted_host_keys(); });
  EXPECT_EQ(keys.trusted_host_keys().keys_size(), 0);

  // A folder in place of the file cannot be read: a Log, and no key list.
  std::filesystem::create_directory(path("folder"));
  m.mutable_start()->set_known_hosts(path("folder"));
  // The key list was the last message of the first start, so the count is settled here.
  std::size_t from = app_.count();
  send(m);
  roundTrip(app_, 1);
  auto got = app_.all();
  // The three are ready, the Log and the answer of the round trip. A key list would make a fourth.
  ASSERT_EQ(got.size(), from + 3);
  EXPECT_TRUE(got[from].has_ready());
  ASSERT_TRUE(got[from + 1].has_log());
  EXPECT_EQ(got[from + 1].log().level(), Log::LEVEL_ERROR);
  // rfind with position 0 looks for the text at the very beginning. The rest, the reason of the
  // failure, is left open and printed if the check fails.
  EXPECT_EQ(got[from + 1].log().message().rfind("reading the trusted host keys: could not read " + path("folder"), 0),
            0u)
      << got[from + 1].log().message();
}

TEST_F(CoreTest, ACrashReportIsHandedOverOnceAndTheFileEmptied) {
  const std::string crash = path("crash");
  // Stands for the report of an earlier run. The stream is a temporary, so the file is written and
  // closed at the end of this statement.
  std::ofstream(crash) << "norvo core crashed: SIGSEGV\n";
  AppToCore m;
  m.mutable_start()->set_crash_file(crash);
  send(m);
  auto first = app_.waitFor([](const CoreToApp& r) { return r.has_ready(); });
  EXPECT_EQ(first.ready().previous_crash(), "norvo core crashed: SIGSEGV\n");
  struct stat st{};
  ASSERT_EQ(stat(crash.c_str(), &st), 0) << "the file is there again for this run";
  EXPECT_EQ(st.st_size, 0);
  // The mask leaves the permission bits: the owner may read and write, nobody else anything.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::size_t from = app_.count();
  // The same file is named again. It is empty now, so a second start has nothing to report.
  send(m);
  auto second = app_.waitFor([](const CoreToApp& r) { return r.has_ready(); }, from);
  EXPECT_EQ(second.ready().previous_crash(), "");
}

TEST_F(CoreTest, CheckPatternAnswersWithTheCompilersError) {
  struct Case {
    std::string pattern;
    std::string error;
  };
  // Lookahead and backreferences count as errors here, as does an unclosed group; the empty
  // pattern is valid. The error quotes the part that failed.
  const Case cases[] = {
      {"", ""},
      {R"((?i)^\d+\s\w*? \p{L}$)", ""},
      {"(unclosed", "missing ): (unclosed"},
      {"(?=look)ahead", "invalid perl operator: (?="},
      {R"((a)\1)", R"(invalid escape sequence: \1)"},
  };
  // Raised for each pattern, so that each wait finds its own answer.
  std::uint64_t id = 100;
  for (const Case& c : cases) {
    send(checkPattern(++id, c.pattern));
    EXPECT_EQ(app_.waitForPattern(id).pattern_checked().error(), c.error) << c.pattern;
  }
}

TEST_F(CoreTest, BytesThatAreNoMessageAreLoggedAndEmptyOnesIgnored) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string log;  // empty: nothing is logged
  };
  // The lengths are passed along because the bytes may hold a zero: without one, "\x00\x01" would
  // become an empty string. In the first case a length of 5 is followed by only two bytes.
  const Case cases[] = {
      {"truncated", std::string("\x0a\x05\x12\x03", 4), "a length of 5 at byte 1 runs past the end"},
      {"field number 0", std::string("\x00\x01", 2), "field number 0 at byte 0"},
      {"empty", std::string(), ""},  // a length of 0 never reaches the decoder
      {"only an unknown field 52", std::string("\xa0\x03\x01", 3), ""},
  };
  std::uint64_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t from = app_.count();
    norvocore_send(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
    // Shows that the bytes before it were dealt with and that the core still runs after a message
    // it could not read.
    roundTrip(app_, ++id);
    auto got = app_.all();
    // One message is the round trip's own answer; a second is there only if the case logs.
    ASSERT_EQ(got.size(), from + (c.log.empty() ? 1 : 2));
    if (!c.log.empty()) {
      EXPECT_EQ(got[from].log().level(), Log::LEVEL_ERROR);
      EXPECT_EQ(got[from].log().message(), "a message from the app could not be read: " + c.log);
    }
  }
}

TEST_F(CoreTest, OpenRequestsCheckTheTerminalID) {
  AppToCore local;
  // Sent before any start message, so the open fails. The failed attempt still uses up id 5, which
  // the second part of the test relies on.
  local.mutable_open_local()->set_terminal_id(5);
  send(local);
  auto failed = app_.waitFor([](const CoreToApp& m) { return m.has_event(); });
  EXPECT_EQ(failed.event().terminal_id(), 5u);
  EXPECT_EQ(failed.event().open_failed(), "the core was not started");

  // An id is never taken twice, whatever the kind of open, and 0 never.
  AppToCore host;
  host.mutable_open_host()->mutable_terminal()->set_terminal_id(5);
  AppToCore telnet;
  telnet.mutable_open_telnet()->mutable_terminal()->set_terminal_id(0);
  std::size_t from = app_.count();
  send(local);
  send(host);
  send(telnet);
  roundTrip(app_, 1);
  // The two repeats of id 5 and the zero are refused in the order sent. app_.all() holds the first
  // failure too, but as an event, which logTexts leaves out.
  EXPECT_EQ(logTexts(app_.all()),
            (std::vector<std::string>{"terminal id 5 is zero or was used before",
                                      "terminal id 5 is zero or was used before",
                                      "terminal id 0 is zero or was used before"}));
  // Three log lines and the round trip's answer: a refused id gets no event.
  EXPECT_EQ(app_.count(), from + 4);
}

// What an answer says: its kind, the id it carries and its error.
struct Said {
  std::string kind;
  std::uint64_t id = 0;
  std::string error;
  // EXPECT_EQ compares whole Said values with this, so a wrong kind or id fails just as a wrong
  // text does.
  friend bool operator==(const Said&, const Said&) = default;
};
// GoogleTest finds this by its name and argument type, and prints a failed comparison readably
// instead of as raw bytes.
void PrintTo(const Said& s, std::ostream* os) { *os << s.kind << " " << s.id << " \"" << s.error << "\""; }

// Reads any answer by field name, so the table tests need no code for each kind.
Said said(const CoreToApp& m) {
  const auto* field = CoreToApp::descriptor()->FindFieldByNumber(m.kind_case());
  // A message without a kind gives an empty Said. A wait that timed out returns such a message and
  // so shows as a mismatch.
  if (field == nullptr) return {};
  const auto& answer = m.GetReflection()->GetMessage(m, field);
  const auto* type = answer.GetDescriptor();
  const auto* reflect = answer.GetReflection();
  Said out{field->name(), 0, ""};
  // A type that lacks these fields leaves the id at 0.
  for (const char* id : {"request_id", "transfer_id", "forward_id"})
    if (const auto* f = type->FindFieldByName(id)) out.id = reflect->GetUInt64(answer, f);
  if (const auto* f = type->FindFieldByName("error")) out.error = reflect->GetString(answer, f);
  // A Log keeps its text in another field; it is put where the errors go.
  if (m.has_log()) out.error = m.log().message();
  return out;
}

AppToCore parsed(const std::string& text) {
  AppToCore m;
  // Throws, so that a slip in a test's request text fails the test instead of sending a half-read
  // message.
  if (!google::protobuf::TextFormat::ParseFromString(text, &m)) throw std::invalid_argument(text);
  return m;
}

// Sends each request and waits for the answer it must get; the answers of
// task kinds come from their own threads, so each is waited for by its id.
struct Asked {
  std::string request;  // in protobuf text form
  Said answer;
};
// The wait looks at kind and id only and the error is compared afterwards, so a wrong text fails
// at once with both values shown. It searches from the first message, so a pair of kind and id may
// appear only once in a test.
void expectAnswers(App& app, const std::vector<Asked>& table) {
  for (const Asked& c : table) {
    SCOPED_TRACE(c.request);
    send(parsed(c.request));
    const CoreToApp got = app.waitFor([&](const CoreToApp& m) {
      const Said s = said(m);
      return s.kind == c.answer.kind && s.id == c.answer.id;
    });
    EXPECT_EQ(said(got), c.answer);
  }
}

TEST_F(CoreTest, EveryRequestOfAnUnbuiltSubsystemGetsItsOwnAnswer) {
  // Ends in "norvo-kind=", so that each row completes the line with the kind it wants. The comment
  // words before the tags are allowed.
  const std::string tagged = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA== pat's laptop norvo-team=ops norvo-member=pat "
                             "norvo-device=laptop norvo-kind=";
  // Opens the string of `add`, which each row closes itself. Host, user and port give the label
  // me@h:2222 that the errors quote.
  const std::string login = R"(destination { host: "h" user: "me" port: 2222 } team: "ops" add: ")";
  // Before start, and after it with no local shells but this device's files offered.
  expectAnswers(app_, {
      {R"(list_hosts { request_id: 1 })", {"hosts", 1, ""}},
      {R"(read_ssh_folder { request_id: 2 })", {"ssh_folder", 2, ""}},
      {R"(list_serial_ports { request_id: 3 destination { host: "h" } })", {"serial_ports", 3, "the core was not started"}},
      {R"(list_kept { request_id: 4 here: true })", {"kept_on_host", 4, "the core was not started"}},
      {R"(remove_kept { request_id: 5 here: true keeper_id: "0123456789abcdef" })", {"kept_removed", 5, "the core was not started"}},
      // An upload opens its local file first: its size is the first report.
      {R"(upload { transfer_id: 6 destination { host: "h" } })", {"transfer", 6, "open \"\": no such file or directory"}},
      {R"(push_command { request_id: 7 command: "ls" })", {"push_command_done", 7, "no such push command"}},
      {R"(push_command { request_id: 8 command: "list" })", {"push_command_done", 8, "the core was not started"}},
      {R"(list_folder { request_id: 9 destination { this_device: true } })", {"folder", 9, "the terminal is not on a host"}},
  });
  AppToCore start;
  // Only the home folder is set, no downloads folder, which is why the later list_folder of this
  // device fails and names both.
  start.mutable_start()->set_device_home(path(""));
  send(start);
  // Wait for ready first, so the rows below meet a core that has been started.
  app_.waitFor([](const CoreToApp& m) { return m.has_ready(); });
  // Several rows sit right beside a limit: keeper ids of 15 and 17 digits and one with a "g",
  // remote ports 0 and 65536, 15 and 2049 pixels, and a text one byte over 8 MiB. The rows of 2048
  // pixels and exactly 8 MiB pass those checks and fail later, on the destination.
  expectAnswers(app_, {
      {R"(list_serial_ports { request_id: 10 })", {"serial_ports", 10, "no host to connect to"}},
      {R"(list_kept { request_id: 12 here: true })", {"kept_on_host", 12, "this device runs no local shells"}},
      {R"(list_kept { request_id: 14 })", {"kept_on_host", 14, "no host to connect to"}},
      {R"(remove_kept { request_id: 15 here: true keeper_id: "0123456789abcdef" })", {"kept_removed", 15, "this device runs no local shells"}},
      {R"(remove_kept { request_id: 16 keeper_id: "0123456789abcde" destination { host: "h" } })", {"kept_removed", 16, "no such shell"}},
      {R"(remove_kept { request_id: 17 keeper_id: "0123456789abcdef0" destination { host: "h" } })", {"kept_removed", 17, "no such shell"}},
      {R"(remove_kept { request_id: 18 keeper_id: "0123456789abcdeg" destination { host: "h" } })", {"kept_removed", 18, "no such shell"}},
      {R"(host_keys { request_id: 20 })", {"host_keys_done", 20, "no host to connect to"}},
      {R"(host_keys { request_id: 21 destination { host: "h" user: "me" } add: "x" })", {"host_keys_done", 21, "a member's key on me@h needs its team"}},
      {R"(host_keys { request_id: 22 destination { host: "h" user: "me" } team: "a team" add: "x" })", {"host_keys_done", 22, "a member's key on me@h needs its team"}},
      {"host_keys { request_id: 23 " + login + "restrict " + tagged + "login\" }", {"host_keys_done", 23, "adding a key on me@h:2222: a teammate's key is put on with no options"}},
      {"host_keys { request_id: 24 " + login + tagged + "login ssh-rsa AAAAB3NzaC1yc2E=\" }", {"host_keys_done", 24, "adding a key on me@h:2222: one key to a line"}},
      {"host_keys { request_id: 25 " + login + tagged + "login\\nssh-rsa AAAAB3NzaC1yc2E=\" }", {"host_keys_done", 25, "adding a key on me@h:2222: a key's line is one line"}},
      {"host_keys { request_id: 26 " + login + tagged + "listing\" }", {"host_keys_done", 26, "adding a key on me@h:2222: a member's line is tagged with its team, member, device and kind"}},
      {"host_keys { request_id: 27 destination { host: \"h\" user: \"me\" port: 22 } team: \"dev\" add_listing: \"" + tagged + "listing\" }", {"host_keys_done", 27, "adding a key on me@h: a member's line is tagged with its team, member, device and kind"}},
      {R"(remove_keys { request_id: 29 })", {"keys_removed", 29, "no host to connect to"}},
      {R"(start_forward { forward_id: 31 destination { host: "h" } })", {"forward", 31, "port 0 is no port of the host"}},
      {R"(start_forward { forward_id: 32 remote_port: 65536 })", {"forward", 32, "port 65536 is no port of the host"}},
      {R"(start_forward { forward_id: 33 remote_port: 80 local_port: 70000 })", {"forward", 33, "port 70000 is no port here"}},
      {R"(push_command { request_id: 36 here: true command: "add" })", {"push_command_done", 36, "this device keeps no shells"}},
      {R"(download { transfer_id: 38 terminal_id: 9 destination { host: "h" } })", {"transfer", 38, "the terminal is not on a host"}},
      {R"(download { transfer_id: 40 destination { } })", {"transfer", 40, "the terminal is not on a host"}},
      // Without a downloads folder this device's files cannot be offered.
      {R"(list_folder { request_id: 41 destination { this_device: true } })", {"folder", 41, "the device's folders are named \"" + path("") + "\" and \"\""}},
      {R"(list_folder { request_id: 42 destination { } })", {"folder", 42, "the terminal is not on a host"}},
      {R"(file_op { kind: KIND_DELETE destination { host: "h" } })", {"file_op_done", 0, "a request with this id is running"}},
      // The refusals of FileOp itself are checked end to end, against a real host.
      {R"(file_op { request_id: 45 kind: KIND_RENAME paths: "a" paths: "b" })", {"file_op_done", 45, "the terminal is not on a host"}},
      {R"(get_info { destination { host: "h" } })", {"info", 0, "a request with this id is running"}},
      {R"(get_info { request_id: 51 destination { } })", {"info", 51, "the terminal is not on a host"}},
      {R"(search_files { request_id: 52 query: " \t" destination { host: "h" } })", {"found", 52, "nothing to search for"}},
      {R"(search_files { request_id: 53 query: "x" destination { } })", {"found", 53, "the terminal is not on a host"}},
      {R"(make_thumbnail { request_id: 55 pixels: 15 path: "a.png" destination { host: "h" } })", {"thumbnail", 55, "15 pixels is not a thumbnail's size"}},
      {R"(make_thumbnail { request_id: 56 pixels: 2049 path: "a.png" destination { host: "h" } })", {"thumbnail", 56, "2049 pixels is not a thumbnail's size"}},
      {R"(make_thumbnail { request_id: 57 pixels: 2048 path: "a.png" destination { } })", {"thumbnail", 57, "the terminal is not on a host"}},
      {R"(make_thumbnail { request_id: 64 pixels: 256 path: "archive.tar.gz" destination { host: "h" } })", {"thumbnail", 64, "no thumbnail"}},
      {R"(read_file { request_id: 58 destination { } })", {"file_text", 58, "the terminal is not on a host"}},
      {"write_file { request_id: 59 data: \"" + std::string((8 << 20) + 1, 'x') + "\" destination { host: \"h\" } }", {"file_written", 59, "the text is over 8 MiB, more than the viewer saves"}},
      {"write_file { request_id: 60 data: \"" + std::string(8 << 20, 'x') + "\" destination { } }", {"file_written", 60, "the terminal is not on a host"}},
      {R"(find_remote_paths { request_id: 61 terminal_id: 3 paths: "a" paths: "b" })", {"remote_paths", 61, ""}},
      {R"(trust_host_keys { request_id: 62 })", {"trusted_host_keys", 62, ""}},
      {R"(forget_host_key { request_id: 63 host: "h" })", {"trusted_host_keys", 63, ""}},
  });
  // The table compares only kind, id and error, so the number of entries is checked here: two
  // paths were asked for and two come back.
  auto paths = app_.waitFor([](const CoreToApp& m) { return m.has_remote_paths(); });
  EXPECT_EQ(paths.remote_paths().paths_size(), 2);

  // Without an id to answer: nothing at all, not even a log line; a
  // transfer id of 0 names no transfer that could report.
  std::size_t from = app_.count();
  for (const char* text : {"check_connections { }", "answer { id: 99 yes: true }", "cancel_transfer { transfer_id: 4 }",
                           "cancel_file_op { request_id: 5 }", "answer_name_taken { request_id: 6 }",
                           "page_reply { id: 7 }", "stop_forward { forward_id: 8 }"})
    send(parsed(text));
  roundTrip(app_, 1000);
  // The one new message is the round trip's answer. It comes after the requests above were taken,
  // so a reply sent while handling them would have been counted.
  EXPECT_EQ(app_.count(), from + 1);
  send(parsed(R"(download { destination { host: "h" } })"));
  app_.waitForLog("a transfer id is zero or in use");
  roundTrip(app_, 1001);
  // The first round trip, the log line about the transfer id, and the second round trip.
  EXPECT_EQ(app_.count(), from + 3);

  // A remote open without a host fails so that the app stops waiting.
  AppToCore host;
  // The terminal id 9 in the download row above opened nothing, so the id is still free here.
  host.mutable_open_host()->mutable_terminal()->set_terminal_id(9);
  send(host);
  auto failed = app_.waitFor([](const CoreToApp& m) { return m.has_event() && m.event().terminal_id() == 9; });
  EXPECT_EQ(failed.event().open_failed(), "no host to connect to");
}

// An opener that stays open until the test lets it finish, in place of a
// subsystem that cannot run here.
struct HeldOpen {
  // Setting it lets the open finish. If a test ends without doing so, destroying the promise also
  // ends the wait.
  std::promise<void> release;
  // Must stay below `release`, which it is made from. It is shared because the handler and its
  // task each hold a copy.
  std::shared_future<void> released = release.get_future().share();

  void install() {
    bus::setTestHandler(AppToCore::kOpenLocal, bus::Runs::kDispatcher,
                        [released = released](bus::Core& core, const AppToCore& m) {
                          // Read before the task starts, so the task does not need the message
                          // after the handler has returned.
                          std::uint64_t id = m.open_local().terminal_id();
                          if (!core.beginOpen(id)) return;
                          // The wait happens in a task and not in the handler, which would hold up
                          // the dispatcher and every message behind this one.
                          core.startTask([&core, id, released] {
                            released.wait();
                            core.finishOpen(id);
                          });
                        });
  }
};

// Handlers that only say which kind reached them, so that the order in
// which the dispatcher hands messages on shows.
void installEchoes(std::initializer_list<Kind> kinds) {
  for (Kind kind : kinds) {
    bus::setTestHandler(kind, bus::Runs::kDispatcher, [kind](bus::Core& core, const AppToCore&) {
      // The text comes from the field's name in the protocol: kInput logs "input handled".
      core.sendLog(Log::LEVEL_INFO, AppToCore::descriptor()->FindFieldByNumber(kind)->name() + " handled");
    });
  }
}

TEST_F(CoreTest, MessagesForAnOpeningTerminalAreHeldAndReplayedInOrder) {
  // The fixture's core is stopped so that the handlers are in place before the core under test
  // starts.
  norvocore_stop();
  HeldOpen open;
  open.install();
  installEchoes({AppToCore::kInput, AppToCore::kResize, AppToCore::kWrite, AppToCore::kAck, AppToCore::kClose,
                 AppToCore::kTake});
  norvocore_start(&App::callback, &app_);

  AppToCore m;
  m.mutable_open_local()->set_terminal_id(7);
  send(m);
  // Builds a message with `set`, which receives the terminal id to write. Each kind keeps its id
  // in its own submessage, so a small function is needed for each.
  auto to = [](std::uint64_t id, auto set) {
    AppToCore msg;
    set(msg, id);
    return msg;
  };
  // The array's order is the order in which the log lines must appear after the release.
  const AppToCore held[] = {
      to(7, [](AppToCore& x, auto id) { x.mutable_input()->set_terminal_id(id); }),
      to(7, [](AppToCore& x, auto id) {
        x.mutable_resize()->set_terminal_id(id);
        x.mutable_resize()->set_columns(80);
        x.mutable_resize()->set_rows(24);
      }),
      to(7, [](AppToCore& x, auto id) { x.mutable_write()->set_terminal_id(id); }),
      to(7, [](AppToCore& x, auto id) { x.mutable_ack()->set_terminal_id(id); }),
      to(7, [](AppToCore& x, auto id) { x.mutable_close()->set_terminal_id(id); }),
  };
  for (const auto& h : held) send(h);
  // Another terminal's message is not held.
  send(to(8, [](AppToCore& x, auto id) { x.mutable_take()->set_terminal_id(id); }));
  // The check names no terminal and so is not held. Its answer shows that the dispatcher has
  // passed all the messages above.
  roundTrip(app_, 1);
  // Only terminal 8's message has run; the five for terminal 7 are still waiting.
  EXPECT_EQ(logTexts(app_.all()), std::vector<std::string>{"take handled"});

  open.release.set_value();
  // Close was sent last, so its line means that the whole replay is done.
  app_.waitForLog("close handled");
  EXPECT_EQ(logTexts(app_.all()), (std::vector<std::string>{"take handled", "input handled", "resize handled",
                                                            "write handled", "ack handled", "close handled"}));
  // Once open, the terminal's messages are no longer held.
  std::size_t from = app_.count();
  send(held[0]);
  // Searches only new messages. If terminal 7 were still held, no line would come and the wait
  // would run out.
  app_.waitFor([](const CoreToApp& x) { return x.has_log(); }, from);
}

TEST_F(CoreTest, AFullQueueBlocksSendUntilStopReleasesIt) {
  // The callback holds the dispatcher on the first answer, so nothing drains.
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // exchange lets only the first message block. A second call of set_value on the same promise
  // would throw.
  std::atomic<bool> first{true};
  app_.onMessage = [&](const CoreToApp&) {
    if (first.exchange(false)) {
      entered.set_value();
      released.wait();
    }
  };
  send(checkPattern(1));
  // From here the dispatcher has taken the first message and is held in the callback, so the queue
  // is empty when the sender begins.
  entered.get_future().wait();

  std::atomic<int> returned{0};
  auto sender = std::async(std::launch::async, [&] {
    // One more than the queue holds: the sends up to the capacity return, and the last one must
    // block.
    for (std::uint64_t i = 0; i < bus::Core::kQueueCapacity + 1; ++i) {
      send(checkPattern(1000 + i));
      // Counted after the send returns, so a blocked send is not included.
      ++returned;
    }
  });
  auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (returned.load() < static_cast<int>(bus::Core::kQueueCapacity) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_EQ(returned.load(), static_cast<int>(bus::Core::kQueueCapacity));
  // The callback is held, so a right core keeps it waiting for ever: the
  // second only gives a wrong one the time to show, even on a busy machine.
  EXPECT_EQ(sender.wait_for(1s), std::future_status::timeout) << "the 1025th message must wait";

  // Runs on its own thread, because the stop cannot return while the callback is held and this
  // thread still has to release it.
  auto stopper = std::async(std::launch::async, [] { norvocore_stop(); });
  // Checked while the callback is still held, so it is the stop that wakes the sender and not a
  // place that came free in the queue.
  EXPECT_EQ(sender.wait_for(kDeadline), std::future_status::ready) << "stop releases the waiting send";
  EXPECT_EQ(stopper.wait_for(1s), std::future_status::timeout) << "stop waits for the callback in progress";
  release.set_value();
  EXPECT_EQ(stopper.wait_for(kDeadline), std::future_status::ready);
  // The one message is the answer that was held in the callback.
  EXPECT_EQ(app_.count(), 1u) << "queued messages of a stopped core are never handled";
}

TEST_F(CoreTest, CallingBackIntoTheCoreFromTheCallbackIsRefused) {
  std::atomic<bool> once{true};
  app_.onMessage = [&](const CoreToApp& m) {
    // `once` keeps the hook to a single try, and the id picks the answer on which it happens.
    if (m.has_pattern_checked() && m.pattern_checked().request_id() == 1 && once.exchange(false)) {
      send(checkPattern(2));
      // A stop that was not refused here would wait for the very callback it is called from, and
      // the test would hang.
      norvocore_stop();
    }
  };
  send(checkPattern(1));
  app_.waitForLog(
      "norvocore_send was called from inside the callback, which must return first; the message was dropped");
  roundTrip(app_, 3);  // still running: the stop was refused too
  // For other kinds pattern_checked() gives the default message with id 0, so no filter by kind is
  // needed.
  for (const auto& m : app_.all()) EXPECT_NE(m.pattern_checked().request_id(), 2u);
}

TEST_F(CoreTest, OneCorePerProcessAndAFreshOneAfterStop) {
  // A second start is ignored: its callback never hears anything.
  App other;
  // The fixture's core already fills the slot, so `other` is never used as a context.
  norvocore_start(&App::callback, &other);
  roundTrip(app_, 1);

  norvocore_stop();
  // The second stop finds the slot empty and returns without doing anything.
  norvocore_stop();
  send(checkPattern(2));  // no core: dropped, not kept for the next one

  App fresh;
  norvocore_start(&App::callback, &fresh);
  AppToCore start;
  // Selects the start message and leaves its fields at their defaults. Its encoding is not empty,
  // because tag and length are still written.
  start.mutable_start();
  std::string bytes = start.SerializeAsString();
  norvocore_send(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  bytes.assign(bytes.size(), '\xff');  // the core copied them during the call
  // A length of 0 is ignored even with a valid pointer: the overwritten bytes cause no log line.
  norvocore_send(reinterpret_cast<const unsigned char*>(bytes.data()), 0);
  roundTrip(fresh, 3);
  auto got = fresh.all();
  // Ready and the round trip's answer. This start names no known_hosts file, and no key list
  // comes.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].has_ready());
  EXPECT_EQ(other.count(), 0u);
  // Only the answer to the first round trip: check 2 was sent while no core ran.
  EXPECT_EQ(app_.count(), 1u);
  // `fresh` is destroyed at the end of this body, before TearDown, so the core that calls it must
  // be stopped here.
  norvocore_stop();
}

// ---- A crash in a child process ----

constexpr const char* kChildEnv = "NORVO_CRASH_CHILD";

// Runs only in the child the crash test starts: starts a core with a crash
// file, then faults on the dispatcher thread.
TEST(CrashChild, Crash) {
  // In an ordinary run the variable is not set and the test is skipped; it would end the whole
  // test program otherwise.
  const char* asked = std::getenv(kChildEnv);
  if (asked == nullptr) GTEST_SKIP() << "runs only as the crash test's child";
  // The value is "how:file", cut at its first colon: "segv:/tmp/a" gives "segv" and "/tmp/a". A
  // colon inside the path does no harm.
  std::string how(asked, std::strchr(asked, ':'));
  std::string file = std::strchr(asked, ':') + 1;
  // Takes the place of the pattern check, so the next checkPattern sets off the crash on the
  // dispatcher's thread.
  bus::setTestHandler(AppToCore::kCheckPattern, bus::Runs::kDispatcher,
                      [how](bus::Core&, const AppToCore&) {
                        if (how == "segv") {
                          // 16 is the 0x10 that the expected report names. volatile keeps the
                          // compiler from dropping the write.
                          volatile std::uintptr_t address = 16;
                          *reinterpret_cast<volatile int*>(address) = 1;
                        }
                        // Expected to go uncaught, so that it ends in std::terminate and SIGABRT,
                        // which the parent checks.
                        throw std::runtime_error("a handler threw");
                      });
  App app;
  norvocore_start(&App::callback, &app);
  AppToCore m;
  m.mutable_start()->set_crash_file(file);
  send(m);
  // Ready shows that the start message was handled, and with it the crash file, before the fault
  // is set off.
  app.waitFor([](const CoreToApp& r) { return r.has_ready(); });
  send(checkPattern(1));
  std::this_thread::sleep_for(kDeadline);  // the crash ends the process first
  ADD_FAILURE() << "no crash";
}

TEST(CrashIntegration, AFaultOnACoreThreadWritesTheCrashFile) {
  struct Case {
    std::string how;
    int signal;
    std::string first;
  };
  // `first` is the report's whole first line with its line break. Both ways to crash must leave a
  // report: a bad memory access, and an exception nobody catches.
  const Case cases[] = {
      {"segv", SIGSEGV, "norvo core crashed: SIGSEGV (Segmentation fault) at address 0x10\n"},
      {"throw", SIGABRT,
       "norvo core crashed: std::terminate was called with an uncaught std::runtime_error: a handler threw\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // Process id and case name make the path unique, so one case cannot read the report of the
    // other.
    std::string file = (std::filesystem::temp_directory_path() /
                        ("norvocore_crash." + std::to_string(getpid()) + "." + c.how))
                           .string();
    std::string env = std::string(kChildEnv) + "=" + c.how + ":" + file;
    // The child gets this process's environment with one entry added. The array holds only
    // pointers, so `env` must live until the spawn, and the null at the end closes the list.
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    envp.push_back(env.data());
    envp.push_back(nullptr);
    // The child is this same test program, found through Linux's /proc; the filter limits it to
    // the one test that crashes.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=CrashChild.Crash";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    posix_spawn_file_actions_t quiet;  // the child's test report is of no interest
    posix_spawn_file_actions_init(&quiet);
    // Replaces the child's standard output only; its error output still shows.
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), &quiet, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&quiet);
    int status = 0;
    // Waits until the child has ended, so its report is complete before the file is read.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // A sanitizer's own handler gets the fault after the report and ends the
    // process its way.
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0)) << "status " << status;
#else
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    // The crash must still end the process by its original signal after the report is written, so
    // that the parent sees the true cause.
    EXPECT_EQ(WTERMSIG(status), c.signal);
#endif

    std::ifstream in(file);
    // The extra parentheses around the first argument keep this from being read as the declaration
    // of a function.
    std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Removed before the checks, so a failed one leaves no file behind.
    std::filesystem::remove(file);
    // Takes the text up to and including the first line break. A report without one gives an empty
    // string, since npos + 1 is 0, and fails the comparison.
    EXPECT_EQ(report.substr(0, report.find('\n') + 1), c.first) << report;
    // The fault was raised in a handler on the dispatcher, so the report must name that thread
    // just before the backtrace.
    EXPECT_NE(report.find(" (norvo-dispatch)\nbacktrace of the crashing thread:\n"), std::string::npos) << report;
    // The frames name the core's own code.
    EXPECT_NE(report.find("norvocore_test"), std::string::npos) << report;
  }
}

}  // namespace
}  // namespace norvo
