/*
 * Runs the keeper calls made over SSH against a test host with its own sshd, first with the real
 * keeper installed there and then with shell scripts answering in its place. The fixture dials the
 * host anew for each test and counts two things the tests compare: sessions asked of the runner
 * and restores of a build that is gone. Results, errors and releases are checked on the caller's
 * side, while the arguments and input that a call sent are read back from files the script leaves
 * in the host's home. The last test needs no host and checks how an end is picked from a listing.
 */
#include "core/keeperssh/keeperssh.h"

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/quote.h"
#include "core/install/install.h"
#include "core/sshc/testing/host.h"
#include "engine/host/push/testing/command_table.h"

namespace norvo::keeperssh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sshc::testing::TestHost;
using ::testing::HasSubstr;

// Counts a request for a session before passing it on, so one that then fails is counted too. The
// tests use the count to show that a call was not tried again, or was refused before it reached
// the host.
class CountingRunner final : public sshc::Runner {
 public:
  explicit CountingRunner(std::shared_ptr<sshc::Client> client) : inner_(std::move(client)) {}
  base::Result<std::unique_ptr<sshc::RemoteSession>> newSession() override {
    ++sessions;
    return inner_.newSession();
  }
  std::atomic<int> sessions = 0;

 private:
  sshc::ClientRunner inner_;
};

std::string keeperBuild() {
  auto said = sshc::testing::run(std::string(TOVREL_KEEPER_PROGRAM) + " version").output;
  while (!said.empty() && said.back() == '\n') said.pop_back();
  // Keeps what follows the first space, so "keeper 1a2b" gives "1a2b". Without a space, find
  // returns npos, npos + 1 wraps to 0 and the whole text comes back.
  return said.substr(said.find(' ') + 1);
}

// Reads a keeper connection's events on a thread of its own.
class Watch {
 public:
  // The thread starts in the body, once mu_, cv_ and seen_ are built, because output may arrive as
  // soon as it reads.
  explicit Watch(std::unique_ptr<keeper::Conn> conn) : conn_(std::move(conn)) {
    reader_ = std::thread([this] {
      keeper::Events events;
      events.output = [this](std::string bytes) {
        std::lock_guard lock(mu_);
        seen_ += bytes;
        cv_.notify_all();
      };
      events.replayEnd = [] {};
      events.exit = [](const keeper::Exit&) {};
      (void)conn_->readEvents(events);
    });
  }
  // Closing comes first because it is what lets readEvents return; joining with the connection
  // open could wait for as long as the shell runs. A test may have closed the connection already,
  // so close has to accept a second call.
  ~Watch() {
    conn_->close();
    reader_.join();
  }
  keeper::Conn& conn() { return *conn_; }
  // Searches everything received so far, so text that came before the call counts, and so does
  // text split over two output events. Gives false after 30 seconds without it.
  bool waitFor(const std::string& text) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return seen_.find(text) != std::string::npos; });
  }

 private:
  std::unique_ptr<keeper::Conn> conn_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string seen_;
  std::thread reader_;
};

// One TestHost serves the whole suite and is reset before and after each test. The client, the
// runner and the restore count belong to the fixture object, which gtest builds anew for each
// test, so the counts start at 0.
class KeeperSshIntegration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { host_ = new TestHost(); }
  static void TearDownTestSuite() { delete std::exchange(host_, nullptr); }
  void SetUp() override {
    ASSERT_TRUE(host_->running()) << host_->sshd().log();
    host_->reset();
    auto client = host_->dial();
    ASSERT_TRUE(client) << client.error().text();
    client_ = *client;
    runner_ = std::make_unique<CountingRunner>(client_);
    program_.build = build_;
    // The restore installs through the counting runner, so any session it asks for lands in the
    // same count as those of the call under test.
    program_.restore = [this]() -> base::Status {
      ++restores_;
      auto ensured = install::ensure(*runner_, NORVO_HOST_KEEPERS, build_);
      if (!ensured) return std::unexpected(ensured.error());
      return {};
    };
  }
  // gtest runs this even when SetUp stopped at an assertion, and client_ may then still be null.
  // Once client_ is set, runner_ is too, since SetUp makes it right after.
  void TearDown() override {
    // The keepers this test started end with it.
    if (client_) {
      // A Program with no restore, so that cleaning up does not put back a build that the test
      // removed.
      auto listed = list(*runner_, Program{build_, nullptr});
      for (const auto& k : listed.answer.keepers) ::kill(static_cast<pid_t>(k.description.keeperPid), SIGTERM);
      client_->close();
    }
    host_->reset();
  }
  void install() {
    auto ensured = install::ensure(*runner_, NORVO_HOST_KEEPERS, build_);
    ASSERT_TRUE(ensured) << ensured.error().text();
  }
  // The ASSERT_ macros return from the function without a value, so a helper that returns an id
  // has to use EXPECT_. On failure it records the error and gives back an empty id, which the
  // caller should check.
  std::string startShell() {
    hostkeeper::StartRequest request;
    request.argv = {"/bin/sh"};
    request.columns = 80;
    request.rows = 24;
    request.meta.owner = "Norvo";
    request.meta.persist = true;
    auto id = start(*runner_, program_, request);
    EXPECT_TRUE(id) << id.error().text();
    return id.value_or("");
  }
  // A stand-in keeper for answers the real one never gives: `answers` maps a
  // subcommand to what it prints; "status-<sub>" to its exit status. Every
  // call leaves its arguments in "args-<sub>" beside it.
  std::string standIn(const std::map<std::string, std::string>& answers) {
    std::string dir = host_->home() + "/.local/share/tovrel/stand-in";
    fs::create_directories(dir);
    for (const auto& [name, text] : answers) std::ofstream(dir + "/" + name) << text;
    // The script finds its folder from its own path and notes its arguments first. For attach,
    // join and pages-relay it prints the answer before reading, because their input stays open,
    // and exec then ends it there with the input discarded. Any other subcommand reads its input
    // to the end into "input-<sub>", then prints its answer and exits with the status on file, or
    // 0 when there is none.
    std::ofstream(dir + "/tovrel-keeper") << "#!/bin/sh\n"
                                             "d=$(dirname \"$0\")\n"
                                             "echo \"$*\" > \"$d/args-$1\"\n"
                                             "case \"$1\" in attach|join|pages-relay)\n"
                                             "  [ -f \"$d/$1\" ] && cat \"$d/$1\"; exec cat > /dev/null;;\n"
                                             "esac\n"
                                             "cat > \"$d/input-$1\"\n"
                                             "[ -f \"$d/$1\" ] && cat \"$d/$1\"\n"
                                             "exit $(cat \"$d/status-$1\" 2>/dev/null || echo 0)\n";
    fs::permissions(dir + "/tovrel-keeper", fs::perms::owner_all);
    // Only its owner may run the script, which also writes files beside itself. The folder was
    // made by the test process, so it must be handed to the user the host runs commands as.
    sshc::testing::run("chown -R 4242:4242 " + host_->home());
    return dir;
  }

  static TestHost* host_;
  std::shared_ptr<sshc::Client> client_;
  std::unique_ptr<CountingRunner> runner_;
  const std::string build_ = keeperBuild();
  Program program_;
  std::atomic<int> restores_ = 0;
};
TestHost* KeeperSshIntegration::host_ = nullptr;

TEST_F(KeeperSshIntegration, StartListAttachAndJoinTheRealKeeper) {
  install();
  const std::string id = startShell();
  ASSERT_EQ(id.size(), 16u);

  auto listed = list(*runner_, program_);
  ASSERT_FALSE(listed.error) << listed.error->text();
  EXPECT_FALSE(listed.answer.boot.empty());
  EXPECT_EQ(listed.answer.home, host_->home());
  ASSERT_EQ(listed.answer.keepers.size(), 1u);
  EXPECT_EQ(listed.answer.keepers[0].description.keeperId, id);
  EXPECT_EQ(listed.answer.keepers[0].description.meta.owner, "Norvo");

  // A closed connection lets its session go on a thread of its own, once
  // the host's side has ended.
  std::mutex mu;
  // The mutex, the condition variable and the count are declared before both Watch objects, so
  // they outlive the connections whose release uses them.
  std::condition_variable cv;
  int released = 0;
  auto release = [&] {
    std::lock_guard lock(mu);
    ++released;
    cv.notify_all();
  };
  auto held = attach(*runner_, program_, id, release);
  ASSERT_TRUE(held) << held.error().text();
  // The hello is read before the move below, which leaves *held a null pointer.
  EXPECT_EQ((*held)->hello().keeperId, id);
  Watch holder(std::move(*held));
  auto watched = join(*runner_, program_, id, release);
  ASSERT_TRUE(watched) << watched.error().text();
  Watch watcher(std::move(*watched));

  // Frames go both ways: input in through the holder, output to both.
  ASSERT_TRUE(holder.conn().input("echo kept-$((6*7))\n"));
  // The terminal may echo the typed line, but that holds "kept-$((6*7))". Only the shell's own
  // result contains "kept-42", so a match proves that the command ran.
  EXPECT_TRUE(holder.waitFor("kept-42"));
  EXPECT_TRUE(watcher.waitFor("kept-42"));

  // A connection closed twice releases the SSH connection once.
  holder.conn().close();
  holder.conn().close();
  watcher.conn().close();
  std::unique_lock lock(mu);
  // Waiting for at least 2 lets a surplus release end the wait and fail the exact comparison
  // below, instead of running into the time limit. The lock is held again when the wait returns,
  // so that comparison reads a steady count.
  EXPECT_TRUE(cv.wait_for(lock, 30s, [&] { return released >= 2; }));
  EXPECT_EQ(released, 2);
  EXPECT_EQ(restores_, 0);
}

TEST_F(KeeperSshIntegration, AGoneBuildIsPutBackOnceAndTriedAgain) {
  install();
  fs::remove_all(host_->home() + "/.local/share/tovrel/" + build_);

  Program without{build_, nullptr};
  // With no restore to call, the error for the missing build reaches the caller as it is.
  auto gone = list(*runner_, without);
  ASSERT_TRUE(gone.error);
  EXPECT_TRUE(isGone(*gone.error));
  EXPECT_EQ(gone.error->text(), "tovrel-keeper " + build_ + " is not on the host");

  // The same missing build, now with a restore: it is installed once, the listing runs again and
  // the caller sees just the second answer.
  auto listed = list(*runner_, program_);
  EXPECT_FALSE(listed.error) << listed.error->text();
  EXPECT_EQ(restores_, 1);

  // A restore that fails is what the caller hears, and nothing runs again.
  fs::remove_all(host_->home() + "/.local/share/tovrel/" + build_);
  Program failing{build_, [this]() -> base::Status {
                    ++restores_;
                    return base::fail("no room on the host");
                  }};
  // Counting starts over here, so the 1 below is the first try alone: this restore opens no
  // session and its failure prevents a second try. restores_ is not set back, so it goes from 1 to
  // 2.
  runner_->sessions = 0;
  auto id = start(*runner_, failing, {});
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().text(), "no room on the host");
  EXPECT_EQ(restores_, 2);
  EXPECT_EQ(runner_->sessions, 1);
}

TEST_F(KeeperSshIntegration, JoinOfAKeeperThatCannotBeJoinedIsNotRetried) {
  install();
  const std::string id = startShell();
  ASSERT_FALSE(id.empty());
  // A keeper of a build without watchers has its holder socket only.
  fs::path keepers = host_->home() + "/.local/state/tovrel/keepers";
  // fs::remove reports a missing file only through its return value, so this check makes sure that
  // the socket was there to take away.
  ASSERT_TRUE(fs::exists(keepers / (id + ".join")));
  fs::remove(keepers / (id + ".join"));
  std::atomic<int> released = 0;
  runner_->sessions = 0;
  auto joined = join(*runner_, program_, id, [&] { ++released; });
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().text(), keeper::kCannotJoin);
  // A failed join hands back no connection to close, so it has to call release itself, and before
  // it returns: the count is read at once, without the wait used for closed connections.
  EXPECT_EQ(released, 1);
  EXPECT_EQ(restores_, 0);
  EXPECT_EQ(runner_->sessions, 1);

  // A keeper that is not running: the keeper's own words, and one release.
  auto missing = attach(*runner_, program_, "0123456789abcdef", [&] { ++released; });
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().text(), HasSubstr("0123456789abcdef is not running"));
  EXPECT_EQ(released, 2);
}

// `push` as the app runs it on a host: the real keeper over a real SSH
// session, the AddRequest on its standard input, the registrations in the
// test user's own push folder under its home.
class SshPushPlace final : public push::testing::Place {
 public:
  // Keeps references to the runner and the program, so both must outlive the place; the home is
  // held as a string of its own.
  SshPushPlace(sshc::Runner& runner, const Program& program, std::string home)
      : runner_(runner), program_(program), home_(std::move(home)) {}
  push::testing::Outcome push(const std::vector<std::string>& args, const std::string& input) override {
    base::Result<std::string> answer;
    if (args.empty()) {
      // keeperssh::push always names a word; the bare subcommand goes as a script of its own.
      auto script = command(program_.build, {"push"});
      // Three results are told apart: no session or no run gives ran's own error, a command that
      // ended badly gives an error built from its error output and how it failed, and otherwise
      // its output is the answer.
      auto ran = sshc::runScript(runner_, script.value(), input);
      if (!ran) answer = std::unexpected(ran.error());
      else if (ran->failure) answer = std::unexpected(failure(program_.build, ran->err, *ran->failure));
      else answer = ran->out;
    } else {
      answer = keeperssh::push(runner_, program_, args[0], {args.begin() + 1, args.end()}, input);
    }
    if (!answer) return {false, "", answer.error().text()};
    return {true, push::testing::trimmed(*answer), ""};
  }
  std::string folder() const override { return home_ + "/.local/share/tovrel-push"; }
  // The test process creates the files, but the keeper reads them as the test user. lchown changes
  // a symbolic link itself and leaves its target's owner alone.
  void own(const std::string& path) override {
    ASSERT_EQ(::lchown(path.c_str(), sshc::testing::kTestUid, sshc::testing::kTestUid), 0);
  }

 private:
  sshc::Runner& runner_;
  const Program& program_;
  std::string home_;
};

TEST_F(KeeperSshIntegration, PushRegistrationsOnTheHost) {
  install();
  SshPushPlace place(*runner_, program_, host_->home());
  push::testing::runCommandTable(place);
}

TEST_F(KeeperSshIntegration, UnsafeNamesAreRefusedBeforeAnySession) {
  std::atomic<int> released = 0;
  // These cover a space, both kinds of quote, the two dot folders, an empty name and a slash.
  for (const char* bad : {"a b", "it's", "a\"b", ".", "..", "", "a/b"}) {
    SCOPED_TRACE(bad);
    auto attached = attach(*runner_, program_, bad, [&] { ++released; });
    ASSERT_FALSE(attached);
    EXPECT_EQ(attached.error().text(), base::quote(bad) + " cannot go on a command line");
    // The bad word stands behind a good one, so looking at the first argument alone would not be
    // enough.
    auto pushed = push(*runner_, program_, "register", {"x", bad}, "");
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().text(), base::quote(bad) + " cannot go on a command line");
    auto listed = list(*runner_, Program{bad, nullptr});
    ASSERT_TRUE(listed.error);
    EXPECT_EQ(listed.error->text(), "the build " + base::quote(bad) + " cannot name a folder");
  }
  // Attach is the one call here that takes a release, so seven names give 7 even though no
  // connection was made. The session count needs no reset, because SetUp opens none through the
  // runner.
  EXPECT_EQ(released, 7);
  EXPECT_EQ(runner_->sessions, 0);
}

// Answers the real keeper never gives, from a stand-in.
TEST_F(KeeperSshIntegration, AnswersThatAreNotWhatTheKeeperSays) {
  const std::string dir = standIn({});
  // From here on the name means this Program and hides the fixture's helper, so the folder has to
  // be made on the line before.
  Program standIn{"stand-in", nullptr};
  // The cases fix which text the caller hears: an error inside the JSON wins over the exit status,
  // the status is used when a failed command printed nothing, and unreadable output of a
  // successful command is quoted.
  struct Case {
    const char* name;
    std::string answer;
    int status;
    std::string error;
  } starts[] = {
      {"an id of 15 characters", R"({"keeper_id":"0123456789abcde"})", 0,
       "the keeper answered the id \"0123456789abcde\""},
      {"an id that is not hex", R"({"keeper_id":"0123456789abcdeg"})", 0,
       "the keeper answered the id \"0123456789abcdeg\""},
      {"not JSON", "started!\n", 0, "the keeper answered \"started!\\n\""},
      {"not JSON from a failed command", "", 1, "the command exited with status 1"},
      {"an error", R"({"error":"the keepers folder is not private"})", 1, "the keepers folder is not private"},
  };
  for (const auto& c : starts) {
    SCOPED_TRACE(c.name);
    // Each temporary stream closes at the end of its statement, so the answer and the status are
    // written out before start runs the script.
    std::ofstream(dir + "/start") << c.answer;
    std::ofstream(dir + "/status-start") << c.status;
    auto id = start(*runner_, standIn, {});
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().text(), c.error);
  }
  std::ofstream(dir + "/start") << R"({"keeper_id":"0123456789ABCDEF"})";
  // The last case left a status of 1 behind. The id above shows that capital hex digits are
  // accepted and returned unchanged.
  std::ofstream(dir + "/status-start") << 0;
  hostkeeper::StartRequest request;
  request.argv = {"zsh"};
  request.meta.owner = "Norvo";
  EXPECT_EQ(start(*runner_, standIn, request).value_or(""), "0123456789ABCDEF");
  std::ifstream in(dir + "/input-start");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), hostkeeper::toJson(request).dump());

  // A listing with an error comes back with what it listed.
  std::ofstream(dir + "/list") << R"({"boot":"b-1","keepers":[],"error":"no keepers folder","home":"/h"})";
  auto listed = list(*runner_, standIn);
  ASSERT_TRUE(listed.error);
  EXPECT_EQ(listed.error->text(), "no keepers folder");
  EXPECT_EQ(listed.answer.boot, "b-1");
  EXPECT_EQ(listed.answer.home, "/h");
  // Valid JSON of the wrong shape: an array where an object is expected is refused like any other
  // unreadable listing.
  std::ofstream(dir + "/list") << "[1]";
  EXPECT_EQ(list(*runner_, standIn).error->text(), "the keeper listed \"[1]\"");

  // The second port has no name, which must not drop it from the list or fail the call.
  std::ofstream(dir + "/serial-ports") << R"({"ports":[{"path":"/dev/ttyUSB0","name":"FTDI"},{"path":"/dev/ttyS0"}]})";
  auto ports = serialPorts(*runner_, standIn);
  ASSERT_TRUE(ports) << ports.error().text();
  ASSERT_EQ(ports->size(), 2u);
  EXPECT_EQ((*ports)[0].name, "FTDI");
  EXPECT_EQ((*ports)[1].path, "/dev/ttyS0");
  std::ofstream(dir + "/serial-ports") << "none";
  EXPECT_EQ(serialPorts(*runner_, standIn).error().text(), "the keeper listed the serial ports as \"none\"");

  // push hands its input and output through unread.
  std::ofstream(dir + "/push") << "token 42\n";
  EXPECT_EQ(push(*runner_, standIn, "register", {"a1", "b-2"}, "secret input").value_or(""), "token 42\n");
  std::ifstream pushed(dir + "/input-push");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(pushed), {}), "secret input");
  std::ifstream args(dir + "/args-push");
  // The final newline comes from the script's echo and is not part of an argument.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(args), {}), "push register a1 b-2\n");

  // The relay is served over the keeper's output and input.
  std::ofstream(dir + "/pages-relay") << R"({"ready":"/run/relay.sock"})" << "\n";
  std::string first;
  auto relayed = relayPages(*runner_, standIn, "0123456789abcdef", [&](keeper::ByteStream& relay) -> base::Status {
    char buf[256];
    // One read may bring part of a line, so bytes are gathered until a newline is in. An end or an
    // error before that fails the callback, and with it the call.
    while (first.find('\n') == std::string::npos) {
      auto n = relay.read(buf, sizeof buf);
      if (!n || *n == 0) return base::fail("the relay ended");
      first.append(buf, *n);
    }
    return relay.write(R"({"id":1,"reply":{}})");
  });
  EXPECT_TRUE(relayed) << relayed.error().text();
  // The script prints nothing after its ready line, so the buffer holds that line alone however
  // the reads were split.
  EXPECT_EQ(first, "{\"ready\":\"/run/relay.sock\"}\n");
}

// A keeper that never says Hello, on a host that refuses to forward the agent.
TEST(KeeperSshAgentIntegration, RefusedAgentAndNoHello) {
  // This test needs a host of its own, because the refusal is an option its sshd is started with.
  TestHost host("AllowAgentForwarding no");
  ASSERT_TRUE(host.running()) << host.sshd().log();
  std::string dir = host.home() + "/.local/share/tovrel/stand-in";
  fs::create_directories(dir);
  // Notes its arguments and then reads without printing, so no Hello comes and attach has to give
  // up by its own time limit.
  std::ofstream(dir + "/tovrel-keeper") << "#!/bin/sh\necho \"$*\" > \"$(dirname \"$0\")/args\"\nexec cat > /dev/null\n";
  fs::permissions(dir + "/tovrel-keeper", fs::perms::owner_all);
  sshc::testing::run("chown -R 4242:4242 " + host.home());
  auto client = host.dial();
  ASSERT_TRUE(client) << client.error().text();
  sshc::ClientRunner runner(*client);

  std::atomic<int> released = 0;
  bool asked = false;
  auto attached = attach(
      runner, Program{"stand-in", nullptr}, "0123456789abcdef", [&] { ++released; },
      [&](sshc::RemoteSession& session) {
        asked = true;
        return session.requestAgent();
      });
  ASSERT_FALSE(attached);
  // The refused agent is not what ends the call: attach goes on without it, and the missing Hello
  // is the error reported. The refusal shows only in the arguments, which lack "--agent".
  EXPECT_EQ(attached.error().text(), keeper::kNoHelloInTime);
  EXPECT_TRUE(asked);
  EXPECT_EQ(released, 1);
  std::ifstream args(dir + "/args");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(args), {}), "attach 0123456789abcdef\n");
  (*client)->close();

  // Where the host forwards the agent, the keeper is told.
  TestHost forwarding;
  ASSERT_TRUE(forwarding.running()) << forwarding.sshd().log();
  std::string there = forwarding.home() + "/.local/share/tovrel/stand-in";
  fs::create_directories(there);
  std::ofstream(there + "/tovrel-keeper") << "#!/bin/sh\necho \"$*\" > \"$(dirname \"$0\")/args\"\nexec cat > /dev/null\n";
  fs::permissions(there + "/tovrel-keeper", fs::perms::owner_all);
  sshc::testing::run("chown -R 4242:4242 " + forwarding.home());
  auto other = forwarding.dial();
  ASSERT_TRUE(other) << other.error().text();
  sshc::ClientRunner otherRunner(*other);
  auto forwarded = attach(otherRunner, Program{"stand-in", nullptr}, "0123456789abcdef", [&] { ++released; },
                          [](sshc::RemoteSession& session) { return session.requestAgent(); });
  // This attach fails for want of a Hello too; the test is after the arguments. The count is
  // shared with the first host, so it reaches 2.
  ASSERT_FALSE(forwarded);
  EXPECT_EQ(released, 2);
  std::ifstream otherArgs(there + "/args");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(otherArgs), {}), "attach 0123456789abcdef --agent\n");
  (*other)->close();
}

TEST(KeeperSshEnds, EndOfPrefersTheEndRecord) {
  hostkeeper::ListAnswer answer;
  keeper::End ended;
  ended.keeperId = "a";
  ended.how = "closed";
  answer.ended.push_back(ended);
  hostkeeper::Listed exited;
  exited.description.keeperId = "a";
  exited.description.exited = true;
  exited.description.exit = keeper::Exit{3, ""};
  answer.keepers.push_back(exited);
  // push_back copies, so one record is changed and added again: "a" and "b" exited with code 3,
  // and "c" exited with no exit recorded. Only "a" has an end record as well.
  exited.description.keeperId = "b";
  answer.keepers.push_back(exited);
  exited.description.keeperId = "c";
  exited.description.exit.reset();
  answer.keepers.push_back(exited);

  EXPECT_EQ(endOf(answer, "a")->how, "closed");
  auto b = endOf(answer, "b");
  ASSERT_TRUE(b);
  // No end record exists for "b", so one is made from the listed keeper: version 1, its id and its
  // exit, with how left empty.
  EXPECT_EQ(b->version, 1);
  EXPECT_EQ(b->keeperId, "b");
  EXPECT_EQ(b->exit->code, 3);
  EXPECT_TRUE(b->how.empty());
  // Having exited is not enough: without a recorded exit there is nothing to build an end from.
  // "d" is in neither list.
  EXPECT_FALSE(endOf(answer, "c"));
  EXPECT_FALSE(endOf(answer, "d"));
}

}  // namespace
}  // namespace norvo::keeperssh
