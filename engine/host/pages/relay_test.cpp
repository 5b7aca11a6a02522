// The device socket's listener and the relay, with the relay's streams as
// pipes and asks over its real socket; and `tovrel-keeper pages-relay`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "base/thread.h"
#include "engine/host/pages/detail/io.h"
#include "engine/host/pages/pages.h"
#include "engine/host/pages/testhelper/raw_ask.h"
#include "engine/keeper/keeper_test_support.h"

namespace norvo::pages {
namespace {

using keeper::test_support::eventually;
using keeper::test_support::exists;
using keeper::test_support::Folder;
using namespace std::chrono_literals;

constexpr auto kShortCheck = 50ms;
// How long a test waits for checks that would have changed nothing.
constexpr auto kQuietChecks = 20 * kShortCheck;

ino_t inodeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

Reply echo(const Request& r) {
  Reply reply;
  reply.text = r.command;
  return reply;
}

Request command(const std::string& word) {
  Request r;
  r.keeper = "0123456789abcdef";
  r.command = word;
  return r;
}

TEST(PageListener, MakesItsSocketAgainWhenTheFileGoes) {
  Folder f;
  const std::string path = f.at("d.sock");
  auto listener = Listener::listen(path, echo, {kShortCheck, kReadLimit});
  ASSERT_TRUE(listener) << listener.error().text();
  ASSERT_EQ(::unlink(path.c_str()), 0);
  // Its inode number tells nothing: the file system may give the new
  // socket the number the removed one had.
  ASSERT_TRUE(eventually([&] { return exists(path); }));
  auto answer = ask(path, 5s, command("back"));
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(answer->text, "back");

  // Another kind of file in its place is someone else's: left alone, even
  // at the close. It is moved over the socket, since a check between an
  // unlink and a write would make the socket again first.
  std::ofstream(path + ".theirs") << "theirs";
  ASSERT_EQ(::rename((path + ".theirs").c_str(), path.c_str()), 0);
  // Nothing tells of a check that left the file alone: the wait spans
  // twenty of them, so a busy machine still runs some.
  std::this_thread::sleep_for(kQuietChecks);
  (*listener)->close();
  EXPECT_EQ(keeper::test_support::slurp(path), "theirs");
}

// An agent that dials the moment the socket's file is back is taken: the
// file never stands at the path before its socket listens, it is moved
// there listening. The folder's events say how the file came; a dial
// alone would meet the moment between bind and listen only by chance.
TEST(PageListener, ASocketMadeAgainIsMovedIntoPlaceListening) {
  Folder f;
  const std::string path = f.at("d.sock");
  keeper::UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  ASSERT_TRUE(watch);
  ASSERT_GE(::inotify_add_watch(watch.get(), f.path.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  auto listener = Listener::listen(path, echo, {kShortCheck, kReadLimit});
  ASSERT_TRUE(listener);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_TRUE(eventually([&] { return exists(path); }));
  EXPECT_TRUE(keeper::dialUnix(path, 1000ms));
  // Made twice, at the start and again: each time moved to the path, never created there.
  int created = 0, moved = 0;
  alignas(inotify_event) char buf[4096];
  for (ssize_t n; (n = ::read(watch.get(), buf, sizeof buf)) > 0;) {
    for (char* at = buf; at < buf + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(at);
      if (e->len > 0 && std::string(e->name) == "d.sock") {
        if (e->mask & IN_CREATE) ++created;
        if (e->mask & IN_MOVED_TO) ++moved;
      }
      at += sizeof(inotify_event) + e->len;
    }
  }
  EXPECT_EQ(created, 0);
  EXPECT_EQ(moved, 2);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(f.path)) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"d.sock"}) << "nothing is left beside the socket";
}

TEST(PageListener, AnOldListenerClosedLeavesTheNewerSocket) {
  Folder f;
  const std::string path = f.at("d.sock");
  auto older = Listener::listen(path, echo, {kShortCheck, kReadLimit});
  ASSERT_TRUE(older);
  auto newer = Listener::listen(path, echo, {kShortCheck, kReadLimit});
  ASSERT_TRUE(newer);
  const ino_t newest = inodeOf(path);
  (*older)->close();
  EXPECT_EQ(inodeOf(path), newest);
  std::this_thread::sleep_for(kQuietChecks);  // the closed one's check has stopped
  EXPECT_EQ(inodeOf(path), newest);
  EXPECT_TRUE(ask(path, 5s, command("back")));
  (*newer)->close();
  EXPECT_FALSE(exists(path));
}

TEST(PageListener, AConnectionThatSendsNothingIsToldAfterTheReadLimit) {
  Folder f;
  const std::string path = f.at("d.sock");
  std::atomic<int> handled{0};
  auto listener = Listener::listen(
      path,
      [&](const Request& r) {
        ++handled;
        return echo(r);
      },
      {kCheckEvery, 100ms});
  ASSERT_TRUE(listener);
  auto fd = keeper::dialUnix(path, 1000ms);
  ASSERT_TRUE(fd);
  auto reader = detail::readerOf(fd->get(), Clock::now() + 5s);
  auto said = reader.next();
  ASSERT_TRUE(said && *said) << (said ? "nothing" : said.error().text());
  auto reply = replyOf(**said);
  ASSERT_TRUE(reply);
  EXPECT_THAT(reply->error, ::testing::StartsWith(kUnreadable));
  // Something that is no command is told at once.
  auto other = keeper::dialUnix(path, 1000ms);
  ASSERT_TRUE(other);
  ASSERT_TRUE(detail::writeAll(other->get(), "[1]\n", std::nullopt));
  auto told = detail::readerOf(other->get(), Clock::now() + 5s).next();
  ASSERT_TRUE(told && *told);
  EXPECT_EQ(replyOf(**told)->error, std::string(kUnreadable) + "the command is not an object");
  EXPECT_EQ(handled, 0);
}

// A relay run in this process: its input and output are pipes the test holds.
class RelayRun {
 public:
  explicit RelayRun(const std::string& keepers, const std::string& device = "0123456789abcdef",
                    Clock::duration replyWait = kRelayWait, Clock::duration every = kCheckEvery) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    toRelay_ = in[1];
    fromRelay_ = out[0];
    RelayOptions options;
    options.replyWait = replyWait;
    options.listener.every = every;
    ended_ = std::async(std::launch::async, [=] {
      auto status = relay(keepers, device, in[0], out[1], options);
      ::close(in[0]);
      ::close(out[1]);
      return status;
    });
    // An envelope that never comes fails the test rather than hanging it.
    reader_ = std::make_unique<ValueReader>(detail::readerOf(fromRelay_, Clock::now() + 60s));
  }
  ~RelayRun() {
    closeInput();
    if (ended_.valid()) ended_.wait();
    ::close(fromRelay_);
  }
  // The next envelope the relay writes; the raw line too when asked.
  Envelope next() {
    auto v = reader_->next();
    EXPECT_TRUE(v && *v);
    if (!v || !*v) return {};
    auto e = envelopeOf(**v);
    EXPECT_TRUE(e);
    return e ? *e : Envelope{};
  }
  void reply(std::uint64_t id, const Reply& r) {
    Envelope e;
    e.id = id;
    e.reply = r;
    ASSERT_TRUE(detail::writeAll(toRelay_, line(toJson(e)), std::nullopt));
  }
  void send(const std::string& raw) { ASSERT_TRUE(detail::writeAll(toRelay_, raw, std::nullopt)); }
  void closeInput() {
    if (toRelay_ >= 0) ::close(std::exchange(toRelay_, -1));
  }
  base::Status ended() { return ended_.get(); }
  int output() const { return fromRelay_; }

 private:
  int toRelay_ = -1;
  int fromRelay_ = -1;
  std::future<base::Status> ended_;
  std::unique_ptr<ValueReader> reader_;
};

TEST(PageRelay, CarriesManyAsksAtOnceEachToItsOwnReply) {
  Folder keepers;
  RelayRun run(keepers.path);
  const std::string socket = run.next().ready;
  ASSERT_EQ(socket, keepers.path + "/pages/0123456789abcdef.sock");

  constexpr int kAsks = 50;
  std::vector<std::future<base::Result<Reply>>> asks;
  for (int i = 0; i < kAsks; ++i)
    asks.push_back(std::async(std::launch::async, [&, i] { return ask(socket, 10s, command("c" + std::to_string(i))); }));
  // Every request arrives as one envelope with an id of its own; they are
  // answered in the reverse order.
  std::vector<Envelope> requests;
  std::set<std::uint64_t> ids;
  for (int i = 0; i < kAsks; ++i) {
    requests.push_back(run.next());
    ASSERT_TRUE(requests.back().request);
    ids.insert(requests.back().id);
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kAsks));
  EXPECT_EQ(*ids.begin(), 1u);
  // A reply for an id nobody waits for changes nothing.
  run.reply(9999, Reply{"", "stray", "", std::nullopt});
  for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
    Reply r;
    r.text = "answer to " + it->request->command;
    run.reply(it->id, r);
  }
  for (int i = 0; i < kAsks; ++i) {
    auto got = asks[i].get();
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->text, "answer to c" + std::to_string(i));
  }
  run.closeInput();
  EXPECT_TRUE(run.ended());
  EXPECT_FALSE(exists(socket));
}

TEST(PageRelay, ItsInputEndingAnswersEveryWaitingAskAtOnce) {
  Folder keepers;
  RelayRun run(keepers.path);
  const std::string socket = run.next().ready;
  auto first = std::async(std::launch::async, [&] { return ask(socket, 30s, command("one")); });
  auto second = std::async(std::launch::async, [&] { return ask(socket, 30s, command("two")); });
  run.next();
  run.next();
  const auto closed = Clock::now();
  run.closeInput();
  for (auto* f : {&first, &second}) {
    auto got = f->get();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->error, kConnectionEnded);
  }
  EXPECT_LT(Clock::now() - closed, 15s);  // not the asks' own 30 s
  EXPECT_TRUE(run.ended());
  EXPECT_FALSE(exists(socket));
}

TEST(PageRelay, NoReplyInTimeAndABrokenInput) {
  Folder keepers;
  RelayRun run(keepers.path, "0123456789abcdef", 200ms);
  const std::string socket = run.next().ready;
  auto got = ask(socket, 10s, command("slow"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->error, kNoAnswer);
  // A late reply finds nobody waiting; a line that is not JSON ends the relay.
  run.reply(1, Reply{"", "late", "", std::nullopt});
  run.send("{\"id\":2,\"reply\":{\"text\":\"x\"}]\n");
  auto ended = run.ended();
  ASSERT_FALSE(ended);
  EXPECT_THAT(ended.error().text(), ::testing::HasSubstr("parse error"));
  EXPECT_FALSE(exists(socket));
}

// The relay's socket heals as a listener's does: a file removed is made
// again, and asks through it are carried.
TEST(PageRelay, MakesItsSocketAgainWhenTheFileGoes) {
  Folder keepers;
  RelayRun run(keepers.path, "0123456789abcdef", kRelayWait, kShortCheck);
  const std::string socket = run.next().ready;
  ASSERT_EQ(::unlink(socket.c_str()), 0);
  ASSERT_TRUE(eventually([&] { return exists(socket); }));
  auto asked = std::async(std::launch::async, [&] { return ask(socket, 10s, command("back")); });
  const Envelope carried = run.next();
  ASSERT_TRUE(carried.request);
  run.reply(carried.id, Reply{"", "here", "", std::nullopt});
  auto got = asked.get();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->text, "here");
  run.closeInput();
  EXPECT_TRUE(run.ended());
  EXPECT_FALSE(exists(socket));
}

// A core that stops reading (a link that stalls) fills the relay's output:
// an ask whose envelope cannot go, and every ask after it, still hears
// "did not answer" at the reply wait rather than hanging past it, and the
// envelopes reach the core whole once it reads again.
TEST(PageRelay, AnOutputThatTakesNothingHoldsNoAskPastItsReplyWait) {
  Folder keepers;
  RelayRun run(keepers.path, "0123456789abcdef", 300ms);
  const std::string socket = run.next().ready;
  Request big = command("big");
  big.args = R"({"text":")" + std::string(256 << 10, 'x') + R"("})";  // far more than a pipe holds
  auto first = std::async(std::launch::async, [&] { return ask(socket, 20s, big); });
  auto second = std::async(std::launch::async, [&] { return ask(socket, 20s, command("small")); });
  for (auto* f : {&first, &second}) {
    auto got = f->get();
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->error, kNoAnswer);
  }
  std::set<std::string> carried;
  for (int i = 0; i < 2; ++i) {
    const Envelope e = run.next();
    ASSERT_TRUE(e.request);
    carried.insert(e.request->command);
    if (e.request->command == "big") {
      EXPECT_EQ(e.request->args, big.args);
    }
  }
  EXPECT_EQ(carried, (std::set<std::string>{"big", "small"}));
}

// A host's agent that nests its request deep is refused at the relay's own
// socket; nothing of it reaches the device, and the relay carries on.
TEST(PageRelay, ADeepAskIsRefusedAtItsSocketAndTheNextIsCarried) {
  Folder keepers;
  RelayRun run(keepers.path);
  const std::string socket = run.next().ready;
  for (const int levels : {100'000, 1'000'000}) {
    EXPECT_EQ(testing::answerTo(socket, testing::deepRequest(levels)).error,
              fmt::format("{}it nests deeper than {} levels", kUnreadable, kRequestDepth))
        << levels;
  }
  auto asked = std::async(std::launch::async, [&] { return ask(socket, 10s, command("after")); });
  const Envelope carried = run.next();
  ASSERT_TRUE(carried.request);
  EXPECT_EQ(carried.request->command, "after");
  EXPECT_EQ(carried.id, 1u) << "the deep asks were never carried";
  run.reply(carried.id, Reply{"", "done", "", std::nullopt});
  auto got = asked.get();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->text, "done");
}

// What `tovrel-keeper <arguments>` wrote on standard output, with its exit
// status; its error output lands in the folder's "err".
struct Ran {
  std::string out;
  int status = -1;
};
Ran keeperRun(const Folder& keepers, const std::string& arguments) {
  const std::string command = "TOVREL_RUNTIME_DIR=" + keepers.path + " " + keeper::test_support::kKeeperProgram +
                              " " + arguments + " 2>" + keepers.at("err");
  Ran ran;
  FILE* p = ::popen(command.c_str(), "r");
  EXPECT_NE(p, nullptr) << command;
  if (p == nullptr) return ran;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) ran.out.append(buf, n);
  ran.status = ::pclose(p);
  return ran;
}

// `tovrel-keeper pages-relay` with a name that is none: one error envelope, status 1.
TEST(PageRelayCommand, ABadNameIsOneErrorEnvelopeAndStatusOne) {
  Folder keepers;
  for (const std::string name : {"0123456789abcde", "0123456789abcdeg"}) {
    const Ran ran = keeperRun(keepers, "pages-relay " + name + " </dev/null");
    const std::string said = "\"" + name + "\" is not a device's name";
    EXPECT_EQ(ran.out, "{\"error\":\"\\\"" + name + "\\\" is not a device's name\"}\n");
    EXPECT_TRUE(WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 1) << ran.status;
    EXPECT_EQ(keeper::test_support::slurp(keepers.at("err")), "tovrel-keeper pages-relay: " + said + "\n");
  }
}

// `tovrel-keeper mcp` given tool arguments nested a hundred thousand and a
// million deep: each is a parse error, and the next message is answered.
TEST(McpCommand, ArgumentsNestedPastTheLimitAreRefusedAndTheServerGoesOn) {
  Folder keepers;
  std::ofstream input(keepers.at("in.jsonl"));
  for (const int levels : {100'000, 1'000'000}) {
    input << R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"page_eval","arguments":)"
          << std::string(levels, '[') << std::string(levels, ']') << "}}\n";
  }
  input << R"({"jsonrpc":"2.0","id":2,"method":"ping"})" << "\n";
  input.close();
  const Ran ran = keeperRun(keepers, "mcp <" + keepers.at("in.jsonl"));
  EXPECT_TRUE(WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 0)
      << ran.status << " " << keeper::test_support::slurp(keepers.at("err"));
  const std::string refused = fmt::format(
      R"({{"jsonrpc":"2.0","id":null,"error":{{"code":-32700,"message":"bad json: it nests deeper than {} levels"}}}})",
      kRequestDepth);
  EXPECT_EQ(ran.out, refused + "\n" + refused + "\n" + R"({"jsonrpc":"2.0","id":2,"result":{}})" + "\n");
}

}  // namespace
}  // namespace norvo::pages
