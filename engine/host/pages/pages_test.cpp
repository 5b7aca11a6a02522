// The records, the stream reader, finding the asking shell and its device,
// and one ask, over a real keepers folder with real keepers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "base/thread.h"
#include "engine/host/pages/pages.h"
#include "engine/keeper/keeper_test_support.h"
#include "engine/keeper/listing.h"

namespace norvo::pages {
namespace {

using base::Json;
using keeper::test_support::Client;
using keeper::test_support::eventually;
using keeper::test_support::Folder;
using keeper::test_support::KeeperProcess;
using namespace std::chrono_literals;

TEST(PageRecords, EmptyFieldsAreLeftOutAndEverythingComesBack) {
  Request bare;
  bare.keeper = "0123456789abcdef";
  bare.command = "back";
  EXPECT_EQ(base::dumpLine(toJson(bare)), R"({"command":"back","keeper":"0123456789abcdef"})");
  EXPECT_EQ(base::dumpLine(toJson(Reply{})), "{}");
  Reply onPage;
  onPage.page = Page{};
  EXPECT_EQ(base::dumpLine(toJson(onPage)), R"({"page":{"port":0}})");

  Envelope e;
  e.id = 7;
  e.request = bare;
  e.request->port = 3000;
  e.request->args = R"({"target":{"ref":"e12"}})";
  e.reply = Reply{"", "done", std::string("\x89PNG\0", 5), Page{3000, "/a", "A", "h"}};
  auto back = envelopeOf(*base::parseJson(line(toJson(e))));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->id, 7u);
  EXPECT_EQ(back->request, e.request);
  EXPECT_EQ(back->reply, e.reply);
  // The image travels as standard Base64 with padding.
  EXPECT_EQ(toJson(*e.reply)["image"], "iVBORwA=");

  EXPECT_FALSE(envelopeOf(Json::parse(R"({"id":-1})")));
  EXPECT_FALSE(replyOf(Json::parse(R"({"error":3})")));
  EXPECT_TRUE(envelopeOf(Json::parse(R"({"id":1,"later":true})"))) << "unknown keys are ignored";
}

// A reader fed a few bytes at a time.
ValueReader trickle(std::string text, std::size_t step) {
  auto at = std::make_shared<std::size_t>(0);
  return ValueReader([text, step, at](char* buf, std::size_t n) -> base::Result<std::size_t> {
    std::size_t take = std::min({n, step, text.size() - *at});
    std::memcpy(buf, text.data() + *at, take);
    *at += take;
    return take;
  });
}

TEST(PageValueReader, TakesAStreamOfValuesHoweverItIsCut) {
  const std::string stream = " {\"a\":\"}\\\"{\"}\n[1,{\"b\":[]}] \"x\" 42\ttrue{}";
  for (std::size_t step : {1u, 3u, 1000u}) {
    ValueReader r = trickle(stream, step);
    std::vector<std::string> got;
    for (;;) {
      auto v = r.next();
      ASSERT_TRUE(v) << v.error().text();
      if (!*v) break;
      got.push_back(base::dumpLine(**v));
    }
    EXPECT_EQ(got, (std::vector<std::string>{R"({"a":"}\"{"})", R"([1,{"b":[]}])", R"("x")", "42", "true", "{}"}))
        << "step " << step;
  }
  auto cut = trickle("{\"a\":", 2);
  EXPECT_EQ(cut.next().error().text(), "the stream ended inside a value");
  auto bad = trickle("{\"a\" 1}", 100);
  EXPECT_FALSE(bad.next());
}

std::string nested(int levels, std::string_view open, std::string_view close, std::string_view inner = "1") {
  std::string text;
  for (int i = 0; i < levels; ++i) text += open;
  text += inner;
  for (int i = 0; i < levels; ++i) text += close;
  return text;
}

// Nesting is refused as it arrives, before the value is whole, let alone
// parsed; brackets inside strings are text. A stream past the limit gives
// nothing more.
TEST(PageValueReader, RefusesNestingPastItsLimitAsItReads) {
  const std::string tooDeep = fmt::format("it nests deeper than {} levels", kRequestDepth);
  struct Case {
    const char* what;
    std::string text;
    int limit;
    bool read;
  };
  const Case cases[] = {
      {"arrays at the limit", nested(kRequestDepth, "[", "]"), kRequestDepth, true},
      {"objects at the limit", nested(kRequestDepth, "{\"a\":", "}"), kRequestDepth, true},
      {"one past it", nested(kRequestDepth + 1, "[", "]"), kRequestDepth, false},
      {"an envelope's limit", nested(kEnvelopeDepth, "[", "]"), kEnvelopeDepth, true},
      {"brackets in a string", "[\"" + std::string(1000, '[') + "\\\"{\"]", kRequestDepth, true},
      {"a hundred thousand", nested(100'000, "{\"args\":", "}"), kRequestDepth, false},
      {"a million, never closed", std::string(1'000'000, '['), kRequestDepth, false},
  };
  for (const Case& c : cases) {
    auto at = std::make_shared<std::size_t>(0);
    ValueReader r(
        [&c, at](char* buf, std::size_t n) -> base::Result<std::size_t> {
          const std::size_t take = std::min(n, c.text.size() - *at);
          std::memcpy(buf, c.text.data() + *at, take);
          *at += take;
          return take;
        },
        c.limit);
    auto value = r.next();
    if (c.read) {
      ASSERT_TRUE(value) << c.what << ": " << value.error().text();
      EXPECT_TRUE(*value) << c.what;
      continue;
    }
    ASSERT_FALSE(value) << c.what;
    EXPECT_EQ(value.error().text(), tooDeep) << c.what;
    EXPECT_LE(*at, ValueReader::kReadChunk) << c.what << ": refused at its first read";
    EXPECT_FALSE(r.next()) << c.what;
  }
}

// ---- Finding the shell ----

constexpr const char* kA = "aaaaaaaaaaaaaaa1";
constexpr const char* kB = "bbbbbbbbbbbbbbb2";
constexpr const char* kGone = "ccccccccccccccc3";
constexpr const char* kNobodys = "ddddddddddddddd4";
// Process ids above the kernel's largest, so no real process is met.
constexpr std::int64_t kFake = 5'000'000;

// Keepers started for one test in a keepers folder of its own.
class KeepersFolder : public ::testing::Test {
 protected:
  KeeperProcess& start(const std::string& id, std::vector<std::string> argv = {"sh"}, const std::string& client = "",
                       const std::string& clientId = "") {
    auto cfg = keeper::test_support::shellConfig(folder_, std::move(argv));
    cfg.keeperId = id;
    cfg.socket = folder_.at(id + ".sock");
    cfg.meta.client = client;
    cfg.meta.clientId = clientId;
    keepers_.push_back(std::make_unique<KeeperProcess>(KeeperProcess::launch(cfg)));
    EXPECT_EQ(keepers_.back()->answer, "ready");
    return *keepers_.back();
  }
  keeper::Description described(const std::string& id, const std::function<bool(const keeper::Description&)>& when) {
    keeper::Description found;
    EXPECT_TRUE(eventually([&] {
      for (const auto& d : keeper::list(folder_.path))
        if (d.keeperId == id && when(d)) {
          found = d;
          return true;
        }
      return false;
    })) << id;
    return found;
  }
  std::string socketOf(const std::string& id) const { return folder_.at(id + ".sock"); }
  // The socket of the device "device-1", answering "ok" and the command.
  std::shared_ptr<Listener> deviceOne() {
    auto pagesDir = dir(folder_.path);
    EXPECT_TRUE(pagesDir) << pagesDir.error().text();
    auto listener = Listener::listen(deviceSocket(pagesDir.value_or(folder_.path), "device-1"), [](const Request& r) {
      Reply reply;
      reply.text = "ok " + r.command;
      return reply;
    });
    EXPECT_TRUE(listener) << listener.error().text();
    return listener.value_or(nullptr);
  }
  // An asker whose environment names the keeper `id`.
  Asker askerNaming(const std::string& id) const {
    Asker a;
    a.keepers = folder_.path;
    a.getenv = [id](std::string_view name) { return name == "TOVREL_KEEPER_ID" ? id : std::string(); };
    a.pid = kFake;
    a.parent = [](std::int64_t) { return 0; };
    return a;
  }

  Folder folder_;
  std::vector<std::unique_ptr<KeeperProcess>> keepers_;
};

TEST_F(KeepersFolder, OwnByVariablesThenByTheProcessWalk) {
  start(kA);
  start(kB);
  start(kGone, {"sh", "-c", "exit 0"});
  const auto a = described(kA, [](const auto&) { return true; });
  described(kB, [](const auto&) { return true; });
  const auto gone = described(kGone, [](const auto& d) { return d.exited; });

  // A walk from kFake + k down through kFake reaches `to` next.
  auto walkTo = [](std::int64_t to, int* asked = nullptr) {
    return [to, asked](std::int64_t pid) -> std::int64_t {
      if (asked != nullptr) ++*asked;
      return pid > kFake ? pid - 1 : pid == kFake ? to : 0;
    };
  };
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::int64_t from;
    ParentOf parent;
    std::string want;  // keeper id, or "" for none
  };
  const Case cases[] = {
      {"the first variable", {{"TOVREL_KEEPER_ID", kA}, {"NORVO_KEEPER_ID", kB}}, 0, walkTo(0), kA},
      {"not 16 hex digits", {{"TOVREL_KEEPER_ID", "aaaaaaaaaaaaaaa"}, {"NORVO_KEEPER_ID", kB}}, 0, walkTo(0), kB},
      {"not hex", {{"TOVREL_KEEPER_ID", "aaaaaaaaaaaaaaag"}, {"NORVO_KEEPER_ID", kB}}, 0, walkTo(0), kB},
      {"not listed", {{"TOVREL_KEEPER_ID", "00000000deadbeef"}, {"NORVO_KEEPER_ID", kB}}, 0, walkTo(0), kB},
      {"exited, then the walk", {{"TOVREL_KEEPER_ID", kGone}}, kFake + 3, walkTo(a.pid), kA},
      {"the walk meets the keeper itself", {}, kFake, walkTo(a.keeperPid), kA},
      {"the 64th pid is looked at", {}, kFake + 62, walkTo(a.pid), kA},
      {"the 65th is not", {}, kFake + 63, walkTo(a.pid), ""},
      {"pid 1 ends the walk", {}, kFake, walkTo(1), ""},
      {"an exited keeper by name", {{"NORVO_KEEPER_ID", kGone}}, 0, walkTo(0), ""},
      {"an exited keeper by the walk", {}, kFake, walkTo(gone.keeperPid), ""},
  };
  for (const auto& c : cases) {
    Getenv env = [&](std::string_view name) {
      auto it = c.env.find(std::string(name));
      return it == c.env.end() ? std::string() : it->second;
    };
    auto found = own(folder_.path, env, c.from, c.parent);
    if (c.want.empty()) {
      ASSERT_FALSE(found) << c.what;
      EXPECT_EQ(found.error().text(), kNotKept) << c.what;
    } else {
      ASSERT_TRUE(found) << c.what << ": " << found.error().text();
      EXPECT_EQ(found->keeperId, c.want) << c.what;
    }
  }
  // Pid 1 is never asked for its parent.
  int asked = 0;
  (void)own(folder_.path, [](std::string_view) { return ""; }, 1, walkTo(a.pid, &asked));
  EXPECT_EQ(asked, 0);
}

TEST(PageParent, ReadsTheKernelsRecord) {
  EXPECT_EQ(parent(::getpid()), ::getppid());
  EXPECT_EQ(parent(kFake), 0);
}

TEST(PageHolder, TheDeviceOrWhyThereIsNone) {
  keeper::Description d;
  EXPECT_EQ(holder("/p", d).error().text(), kNotAttached);
  d.attached = true;
  EXPECT_EQ(holder("/p", d).error().text(), kOldDevice);
  d.meta.clientId = "device-1";
  EXPECT_EQ(*holder("/p", d), "/p/" + deviceName("device-1") + ".sock");
  EXPECT_EQ(deviceName("device-1").size(), 16u);
  EXPECT_TRUE(validDeviceName(deviceName("device-1")));
}

TEST(PageAskWait, TheCommandsOwnTimeoutHeldInRangeAndFifteenSecondsMore) {
  const std::pair<const char*, Clock::duration> cases[] = {
      {"{}", 60s},
      {R"({"timeoutMs":5000})", 20s},
      {R"({"timeoutMs":-2000})", 15s},
      {R"({"timeoutMs":0})", 15s},
      {R"({"timeoutMs":30001})", 45s},
      {R"({"timeoutMs":18446744073709551615})", 45s},
      {R"({"timeoutMs":"5000"})", 60s},
      {R"({"timeoutMs":5000.5})", 60s},
      {"null", 60s},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(waitFor(Json::parse(args)), want) << args;
}

// One shell kept for "Test Laptop" (device-1) and held by a client.
class AskFixture : public KeepersFolder {
 protected:
  void SetUp() override {
    start(kA, {"sh"}, client_, "device-1");
    holder_ = Client::dial(socketOf(kA));
    described(kA, [](const auto& d) { return d.attached; });
    auto pagesDir = dir(folder_.path);
    ASSERT_TRUE(pagesDir) << pagesDir.error().text();
    socket_ = deviceSocket(*pagesDir, "device-1");
  }
  Asker asker() const { return askerNaming(kA); }
  std::string client_ = "Test Laptop";
  Client holder_;
  std::string socket_;
};

TEST_F(AskFixture, ARequestGoesWholeAndItsAnswerComesBack) {
  std::vector<Request> seen;
  std::mutex mu;
  auto listener = Listener::listen(socket_, [&](const Request& r) {
    std::lock_guard lock(mu);
    seen.push_back(r);
    Reply reply;
    if (r.command == "fail") reply.error = "no such page";
    reply.text = "ok " + r.command;
    reply.page = Page{r.port, "/", "Home", ""};
    return reply;
  });
  ASSERT_TRUE(listener) << listener.error().text();
  struct stat st;
  ASSERT_EQ(::stat(socket_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto plain = asker().ask("reload", 0, Json::object());
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(plain->text, "ok reload");
  auto withArgs = asker().ask("click", 3000, Json::parse(R"({"target":{"ref":"e12"}})"));
  ASSERT_TRUE(withArgs) << withArgs.error().text();
  EXPECT_EQ(withArgs->page, (Page{3000, "/", "Home", ""}));
  auto failed = asker().ask("fail", 0, Json::object());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "no such page");

  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].keeper, kA);
  EXPECT_EQ(seen[0].args, "") << "an ask without arguments sends no args";
  EXPECT_EQ(seen[1].port, 3000);
  EXPECT_EQ(seen[1].args, R"({"target":{"ref":"e12"}})");
}

TEST_F(AskFixture, NothingListeningNamesTheDevice) {
  const std::string says = " does not take page commands now: an iPad or iPhone takes them only while the app is on screen";
  auto missing = asker().ask("reload", 0, Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Tovrel on Test Laptop" + says);

  // A socket file that nobody listens on any more refuses.
  { auto fd = keeper::listenUnix(socket_); }
  ASSERT_TRUE(keeper::test_support::exists(socket_));
  auto refused = asker().ask("reload", 0, Json::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Tovrel on Test Laptop" + says);
}

// The device's name comes in the meta it sends after taking the shell: an
// ask in between waits for it rather than calling the device an old one.
TEST_F(KeepersFolder, AnAskJustAfterTheShellIsTakenWaitsForTheDevicesName) {
  start(kA, {"sh"}, "Test Laptop");
  Client holder = Client::dial(socketOf(kA));
  described(kA, [](const auto& d) { return d.attached && d.meta.clientId.empty(); });
  auto listener = deviceOne();
  ASSERT_TRUE(listener);
  std::thread naming([&] {
    std::this_thread::sleep_for(300ms);
    holder.send(keeper::kFrameMeta, R"({"client":"Test Laptop","client_id":"device-1"})");
  });
  Asker a = askerNaming(kA);
  auto answered = a.ask("reload", 0, Json::object());
  naming.join();
  ASSERT_TRUE(answered) << answered.error().text();
  EXPECT_EQ(answered->text, "ok reload");

  // A device that never names itself is an old one.
  start(kB, {"sh"}, "Old Laptop");
  Client old = Client::dial(socketOf(kB));
  described(kB, [](const auto& d) { return d.attached; });
  a.getenv = [](std::string_view name) { return name == "TOVREL_KEEPER_ID" ? std::string(kB) : std::string(); };
  auto refused = a.ask("reload", 0, Json::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), kOldDevice);
}

// An agent may ask as its shell starts, or as it is attached or
// re-attached, before the keeper has written that down: the ask waits for
// the shell and its attachment, and only a shell nobody opens is refused.
TEST_F(KeepersFolder, AnAskAsTheShellStartsOrIsAttachedWaitsForIt) {
  start(kA, {"sh"}, "Test Laptop", "device-1");
  described(kA, [](const auto& d) { return !d.attached; });
  auto listener = deviceOne();
  ASSERT_TRUE(listener);
  // The device takes the shell once the ask has read it unattached: the
  // first look-up of the asking shell reads the folder, then the variables.
  std::optional<Client> holder;
  Asker a = askerNaming(kA);
  a.getenv = [&](std::string_view name) {
    if (!holder) holder = Client::dial(socketOf(kA));
    return name == "TOVREL_KEEPER_ID" ? std::string(kA) : std::string();
  };
  auto answered = a.ask("reload", 0, Json::object());
  ASSERT_TRUE(answered) << answered.error().text();
  EXPECT_EQ(answered->text, "ok reload");

  // The keeper the variable names starts, and its shell is taken, once the
  // ask has found no such shell.
  std::optional<Client> later;
  a.getenv = [&](std::string_view name) {
    if (!later) {
      start(kB, {"sh"}, "Test Laptop", "device-1");
      later = Client::dial(socketOf(kB));
    }
    return name == "TOVREL_KEEPER_ID" ? std::string(kB) : std::string();
  };
  auto started = a.ask("reload", 0, Json::object());
  ASSERT_TRUE(started) << started.error().text();
  EXPECT_EQ(started->text, "ok reload");

  start(kNobodys, {"sh"}, "Test Laptop", "device-1");
  described(kNobodys, [](const auto& d) { return !d.attached; });
  auto refused = askerNaming(kNobodys).ask("reload", 0, Json::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), kNotAttached);
}

TEST_F(KeepersFolder, ADeviceWithoutANameIsTheDeviceThatHasTheShellOpen) {
  start(kB, {"sh"}, "", "device-2");
  Client holder = Client::dial(socketOf(kB));
  described(kB, [](const auto& d) { return d.attached; });
  Asker a;
  a.keepers = folder_.path;
  a.getenv = [](std::string_view) { return std::string(); };
  a.pid = kFake;
  a.parent = [&](std::int64_t) { return keepers_.back()->pid; };  // the walk finds the keeper itself
  auto failed = a.ask("reload", 0, Json::object());
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().text(), ::testing::StartsWith("Tovrel on the device that has this shell open does not"));
}

TEST(PageAsk, AnAnswerThatIsNotJsonOrNeverComes) {
  Folder f;
  const std::string path = f.at("d.sock");
  auto server = keeper::listenUnix(path);
  ASSERT_TRUE(server);
  auto answer = [&](const std::string& bytes) {
    auto t = base::Thread::start([&, bytes] {
      keeper::UniqueFd c(::accept(server->get(), nullptr, nullptr));
      char buf[4096];
      (void)::read(c.get(), buf, sizeof buf);
      if (!bytes.empty()) (void)::write(c.get(), bytes.data(), bytes.size());
      std::this_thread::sleep_for(300ms);
    });
    return std::move(*t);
  };
  Request r;
  r.keeper = kA;
  r.command = "get";
  {
    auto t = answer("{\"text\":");
    auto got = ask(path, 5s, r);
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().text(), ::testing::StartsWith("reading the answer: "));
  }
  {
    auto t = answer("");
    auto got = ask(path, 100ms, r);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "reading the answer: i/o timeout");
  }
}

}  // namespace
}  // namespace norvo::pages
