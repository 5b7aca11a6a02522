// Local shells end to end: the app's messages through norvocore_send, the
// real keeper program holding a real bash, the core's emulator and pacer,
// and frames back through the callback. Every test has its own home, XDG
// folders and keepers folder, and kills every keeper it started.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <regex>

#include <google/protobuf/text_format.h>

#include "base/json.h"
#include "base/private_file.h"
#include "base/testing/threads.h"
#include "core/e2e/app_harness.h"
#include "core/e2e/sandbox.h"
#include "engine/host/hostboot/hostboot.h"
#include "engine/keeper/state_files.h"

namespace norvo::e2e {
namespace {

namespace fs = std::filesystem;
using core::v1::KeeperEnd;
using terminal::v1::TerminalOpen;

const std::string kKeeperProgram = NORVO_BINARY_DIR "/engine/cmd/tovrel-keeper/tovrel-keeper";
constexpr const char* kPrompt = "nv$ ";
constexpr const char* kDeviceName = "test laptop";
constexpr const char* kDeviceID = "device-1";

// Sits between the core and a real keeper: listens on a socket of its own,
// forwards each connection to the keeper's socket both ways, and records
// the frames the core sends on each.
class Relay {
 public:
  struct Frame {
    std::size_t conn;
    std::uint8_t kind;
    std::string payload;
  };

  Relay(const std::string& path, std::string target) : target_(std::move(target)) {
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listen_, 4), 0);
    accepter_ = std::thread([this] { acceptLoop(); });
  }
  ~Relay() {
    ::shutdown(listen_, SHUT_RDWR);
    accepter_.join();
    {
      std::lock_guard lock(mu_);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : pumps_) t.join();
    for (int fd : fds_) ::close(fd);
    ::close(listen_);
  }

  // The frames of `kind` the core has sent so far, with their connection.
  std::vector<Frame> frames(std::uint8_t kind) {
    std::lock_guard lock(mu_);
    std::vector<Frame> out;
    for (const auto& f : frames_)
      if (f.kind == kind) out.push_back(f);
    return out;
  }
  // Waits until `done` holds for the frames recorded so far.
  bool waitUntil(const std::function<bool(const std::vector<Frame>&)>& done) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kDeadline, [&] { return done(frames_); });
  }

 private:
  void acceptLoop() {
    for (std::size_t n = 0;; ++n) {
      int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      int keeper = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", target_.c_str());
      EXPECT_EQ(::connect(keeper, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      std::lock_guard lock(mu_);
      fds_.push_back(client);
      fds_.push_back(keeper);
      pumps_.emplace_back([this, keeper, client] { pump(keeper, client, std::nullopt); });
      pumps_.emplace_back([this, client, keeper, n] { pump(client, keeper, n); });
    }
  }
  // Copies from one end to the other; with a connection number, also cuts
  // the bytes into frames (a 4-byte big-endian length of kind and payload).
  void pump(int from, int to, std::optional<std::size_t> conn) {
    std::string pending;
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(from, buf, sizeof buf);
      if (n <= 0) break;
      if (::send(to, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
      if (!conn) continue;
      pending.append(buf, static_cast<std::size_t>(n));
      while (pending.size() >= 5) {
        const auto* p = reinterpret_cast<const unsigned char*>(pending.data());
        const std::size_t len = std::size_t{p[0]} << 24 | std::size_t{p[1]} << 16 | std::size_t{p[2]} << 8 | p[3];
        if (pending.size() < 4 + len) break;
        std::lock_guard lock(mu_);
        frames_.push_back({*conn, p[4], pending.substr(5, len - 1)});
        pending.erase(0, 4 + len);
        cv_.notify_all();
      }
    }
    ::shutdown(to, SHUT_WR);
  }

  std::string target_;
  int listen_ = -1;
  std::thread accepter_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> fds_;
  std::vector<std::thread> pumps_;
  std::vector<Frame> frames_;
};

class LocalShellIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_ = std::make_unique<Sandbox>("nv-e2e");
    root_ = sandbox_->root();
    home_ = sandbox_->home();
    keepers_ = sandbox_->keepers();
    ::unsetenv("LANG");
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_CTYPE");
  }

  void TearDown() override {
    app_.reset();
    sandbox_.reset();
  }

  App& app() {
    if (!app_) app_ = std::make_unique<App>();
    return *app_;
  }
  // Stops the core (the shells stay with their keepers) and starts a fresh one.
  App& restartApp() {
    app_.reset();
    return app();
  }

  AppToCore startMessage(const std::string& keeperPath = kKeeperProgram) const {
    AppToCore m;
    auto* s = m.mutable_start();
    s->set_app_name("Norvo");
    s->set_app_version("0.1.0");
    s->set_keeper_path(keeperPath);
    s->set_keepers_folder("tovrel");
    s->set_keepers_override("TOVREL_RUNTIME_DIR");
    s->set_build("test-build");
    s->set_device_name(kDeviceName);
    s->set_device_id(kDeviceID);
    return m;
  }
  core::v1::Ready start(const AppToCore& m) {
    const std::size_t from = app().count();
    send(m);
    return app().waitFor([](const CoreToApp& r) { return r.has_ready(); }, "ready", from).ready();
  }
  core::v1::Ready start() { return start(startMessage()); }

  static AppToCore openMessage(std::uint64_t id) {
    AppToCore m;
    auto* o = m.mutable_open_local();
    o->set_terminal_id(id);
    o->add_argv("/bin/bash");
    o->add_argv("--norc");
    o->add_argv("--noprofile");
    (*o->mutable_environment())["PS1"] = kPrompt;
    o->set_columns(80);
    o->set_rows(24);
    return m;
  }
  static AppToCore adoptMessage(std::uint64_t id, const std::string& keeperID, bool join = false) {
    AppToCore m;
    auto* o = m.mutable_open_local();
    o->set_terminal_id(id);
    o->set_adopt(keeperID);
    o->set_join(join);
    o->set_columns(80);
    o->set_rows(24);
    return m;
  }
  // Sends an open and waits for `opened`.
  core::v1::Opened open(const AppToCore& m) {
    const std::uint64_t id = m.open_local().terminal_id();
    return app()
        .waitFor([id](const CoreToApp& r) { return r.has_opened() && r.opened().terminal_id() == id; },
                 "opened " + std::to_string(id), (send(m), 0))
        .opened();
  }
  // Opens a bash and waits for its prompt.
  std::string openShell(std::uint64_t id) {
    auto opened = open(openMessage(id));
    app().waitForScreen(id, "nv$");  // rows come without trailing blanks
    return opened.keeper_id();
  }

  static void type(std::uint64_t id, const std::string& line) {
    AppToCore text;
    text.mutable_input()->set_terminal_id(id);
    text.mutable_input()->set_text(line);
    send(text);
    AppToCore enter;
    enter.mutable_input()->set_terminal_id(id);
    enter.mutable_input()->mutable_key()->set_code(terminal::v1::TERMINAL_KEY_CODE_ENTER);
    send(enter);
  }
  static void resize(std::uint64_t id, int columns, int rows) {
    AppToCore m;
    m.mutable_resize()->set_terminal_id(id);
    m.mutable_resize()->set_columns(columns);
    m.mutable_resize()->set_rows(rows);
    send(m);
  }
  void end(std::uint64_t id, bool hangUp) {
    AppToCore m;
    if (hangUp) m.mutable_close()->set_terminal_id(id);
    else m.mutable_detach()->set_terminal_id(id);
    const std::size_t from = app().count();
    send(m);
    app().waitFor([id](const CoreToApp& r) { return r.has_closed() && r.closed().terminal_id() == id; },
                  "closed " + std::to_string(id), from);
  }

  std::string socketOf(const std::string& keeperID) const { return keepers_ + "/" + keeperID + ".sock"; }
  std::optional<keeper::Description> description(const std::string& keeperID) const {
    auto text = base::readFile(keepers_ + "/" + keeperID + ".json");
    if (!text) return std::nullopt;
    auto d = keeper::parseDescription(*text);
    return d ? std::optional(*d) : std::nullopt;
  }
  std::optional<keeper::End> endRecord(const std::string& keeperID) const {
    auto text = base::readFile(keepers_ + "/" + keeperID + ".end");
    if (!text) return std::nullopt;
    auto e = keeper::parseEnd(*text);
    return e ? std::optional(*e) : std::nullopt;
  }

  static auto eventFor(std::uint64_t id, terminal::v1::TerminalEvent::KindCase kind) {
    return [id, kind](const CoreToApp& m) {
      return m.has_event() && m.event().terminal_id() == id && m.event().kind_case() == kind;
    };
  }

  std::unique_ptr<Sandbox> sandbox_;
  std::string root_;
  std::string home_;
  std::string keepers_;
  std::unique_ptr<App> app_;
};

TEST_F(LocalShellIntegration, OpenTypeResizeAndClose) {
  auto ready = start();
  EXPECT_EQ(ready.local_unavailable(), "");
  EXPECT_EQ(ready.kept_size(), 0);

  const std::string keeperID = openShell(1);
  EXPECT_TRUE(std::regex_match(keeperID, std::regex("[0-9a-f]{16}"))) << keeperID;
  {
    auto s = app().state();
    const CoreToApp* opened = s.find([](const CoreToApp& m) { return m.has_opened(); });
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->opened().keeper_started_by_id(), kDeviceID);
    const CoreToApp* first = s.find([](const CoreToApp& m) { return m.has_frame() || m.has_opened(); });
    EXPECT_TRUE(first->has_opened()) << "opened comes before the first frame";
  }

  type(1, "echo hi$((6*7))");
  app().waitForScreen(1, "\nhi42\n");

  // A size right after the one the open gave settles first; the shell sees
  // it once the app's copy has it.
  resize(1, 100, 30);
  app().waitUntil([](const App::State& s) { return s.screens.at(1).cols == 100 && s.screens.at(1).rows == 30; },
                  "the new size");
  type(1, "stty size");
  app().waitForScreen(1, "\n30 100\n");
  EXPECT_EQ(app().state().screens[1].cols, 100u);

  type(1, "echo \"[$TERM_PROGRAM $TERM_PROGRAM_VERSION $TOVREL_KEEPER_ID $TERM]\"");
  app().waitForScreen(1, "[Norvo 0.1.0 " + keeperID + " xterm-256color]");

  // The keeper learned who holds it.
  ASSERT_TRUE(eventually([&] {
    auto d = description(keeperID);
    return d && d->meta.client == kDeviceName && d->meta.clientId == kDeviceID && d->attached;
  }));

  end(1, true);
  ASSERT_TRUE(eventually([&] { return endRecord(keeperID).has_value(); }));
  auto ended = endRecord(keeperID);
  EXPECT_EQ(ended->how, "closed");
  ASSERT_TRUE(ended->by.has_value());
  EXPECT_EQ(ended->by->client, kDeviceName);
  EXPECT_EQ(ended->by->clientId, kDeviceID);
  EXPECT_TRUE(app().state().frameErrors.empty()) << app().state().frameErrors.front();

  // Nothing follows `closed`, and the id is used for good.
  const std::size_t from = app().count();
  type(1, "echo after");
  send(openMessage(1));
  app().waitFor([](const CoreToApp& m) { return m.has_log(); }, "a log", from);
  auto s = app().state();
  ASSERT_EQ(s.messages.size(), from + 1);
  EXPECT_EQ(s.messages[from].log().message(), "terminal id 1 is zero or was used before");
}

// The core keeps no thread for a keeper it started: after the stop nothing
// of it runs, whether its shells were closed, detached or still open.
TEST_F(LocalShellIntegration, NoThreadOfTheCoreOutlivesItsStop) {
  // A sanitizer starts a thread of its own with the process's first new
  // thread, which would otherwise be counted against the core.
  std::thread([] {}).join();
  const auto before = base::testing::liveThreads();
  start();
  for (std::uint64_t id = 1; id <= 4; ++id) openShell(id);
  end(1, /*hangUp=*/true);
  end(2, /*hangUp=*/false);
  app_.reset();  // terminals 3 and 4 still open
  EXPECT_TRUE(eventually([&] {
    for (const auto& [tid, name] : base::testing::liveThreads())
      if (!before.contains(tid)) return false;
    return true;
  })) << base::testing::describeNewThreads(before);
}

TEST_F(LocalShellIntegration, ADetachedShellIsKeptListedAdoptedAndWatched) {
  start();
  const std::string keeperID = openShell(1);
  type(1, "printf '\\033]0;kept title\\007'; echo marker-$((1+1))");
  app().waitFor([](const CoreToApp& m) { return m.has_event() && m.event().title() == "kept title"; }, "title");
  app().waitForScreen(1, "\nmarker-2\n");
  end(1, false);

  // The keeper keeps the shell and its title.
  ASSERT_TRUE(eventually([&] {
    auto d = description(keeperID);
    return d && d->meta.title == "kept title" && !d->attached;
  })) << base::readFile(keepers_ + "/" + keeperID + ".json").value_or("no description");

  auto ready = [&] {
    restartApp();
    return start();
  }();
  ASSERT_EQ(ready.kept_size(), 1);
  const auto& kept = ready.kept(0);
  EXPECT_EQ(kept.keeper_id(), keeperID);
  EXPECT_EQ(kept.title(), "kept title");
  EXPECT_EQ(kept.held_by(), kDeviceName);
  EXPECT_FALSE(kept.attached());
  EXPECT_FALSE(kept.exited());

  // Adopting brings the screen back; joining watches it.
  auto adopted = open(adoptMessage(2, keeperID));
  EXPECT_EQ(adopted.keeper_id(), keeperID);
  app().waitForScreen(2, "\nmarker-2\n");
  {
    // Already the first frame shows the kept screen, not a blank one.
    auto s = app().state();
    const CoreToApp* first =
        s.find([](const CoreToApp& m) { return m.has_frame() && m.frame().terminal_id() == 2; });
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->frame().start_over());
    std::string text;
    for (const auto& row : first->frame().changed_rows())
      for (const auto& run : row.line().runs()) text += run.text() + "\n";
    EXPECT_NE(text.find("marker-2"), std::string::npos) << text;
  }
  app().waitFor([](const CoreToApp& m) { return m.has_event() && m.event().terminal_id() == 2 && m.event().title() == "kept title"; },
                "the kept title");
  open(adoptMessage(3, keeperID, true));
  app().waitForScreen(3, "\nmarker-2\n");
  type(2, "echo shared-$((2+2))");
  app().waitForScreen(3, "\nshared-4\n");
  // The watcher types nothing into the shell.
  type(3, "echo watcher-$((3+3))");
  type(2, "echo holder-$((4+4))");
  app().waitForScreen(2, "\nholder-8\n");
  EXPECT_EQ(app().screen(2).find("watcher-6"), std::string::npos);

  // The holder's close ends the shell for the watcher too.
  end(2, true);
  app().waitFor(
      [](const CoreToApp& m) {
        return (m.has_lost() && m.lost().terminal_id() == 3) ||
               (m.has_event() && m.event().terminal_id() == 3 && m.event().has_exited());
      },
      "the watcher sees the shell end");
  EXPECT_TRUE(app().state().frameErrors.empty());
}

// Kept shells of this device, listed and dismissed on request.
TEST_F(LocalShellIntegration, KeptShellsHereAreListedAndEndedShellsDismissed) {
  start();
  const std::string running = openShell(1);
  type(1, "sleep 300");
  const std::string ended = openShell(2);
  type(2, "exit 3");
  app().waitFor(eventFor(2, terminal::v1::TerminalEvent::kExited), "the shell's exit");
  // A foreground group whose leader has ended: what still runs in it is in front.
  const std::string leaderless = openShell(3);
  type(3, "true | sleep 301");
  end(1, false);
  end(2, false);
  end(3, false);

  auto ask = [&](const std::string& text) {
    AppToCore m;
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &m)) << text;
    const std::size_t from = app().count();
    send(m);
    return app().waitFor([](const CoreToApp& r) { return r.has_kept_on_host() || r.has_kept_removed(); }, text, from);
  };
  // The keeper writes its description on a task of its own, after the exit
  // has reached its clients: there is no event to wait on, so ask again
  // until the listing has caught up.
  core::v1::KeptOnHost listed;
  std::map<std::string, bool> exited;
  std::map<std::string, std::string> programs;
  for (const auto until = std::chrono::steady_clock::now() + kDeadline;;) {
    listed = ask("list_kept { request_id: 1 here: true }").kept_on_host();
    exited.clear();
    programs.clear();
    for (const auto& k : listed.kept()) {
      exited[k.keeper_id()] = k.exited();
      programs[k.keeper_id()] = k.program();
    }
    if ((exited[ended] && programs[running] == "sleep 300" && programs[leaderless] == "sleep 301") ||
        std::chrono::steady_clock::now() > until)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(listed.request_id(), 1u);
  EXPECT_EQ(listed.error(), "");
  EXPECT_EQ(listed.host_boot(), hostboot::id());
  EXPECT_EQ(listed.host_home(), home_);
  EXPECT_EQ(exited, (std::map<std::string, bool>{{running, false}, {ended, true}, {leaderless, false}}));
  // What runs in front of a shell is named with its words; an ended shell runs nothing.
  EXPECT_EQ(programs,
            (std::map<std::string, std::string>{{running, "sleep 300"}, {ended, ""}, {leaderless, "sleep 301"}}));
  for (int i = 1; i < listed.kept_size(); ++i) EXPECT_LE(listed.kept(i - 1).started(), listed.kept(i).started());

  struct Case {
    std::string keeperID;
    std::string error;
  };
  for (const Case& c : {Case{"0123", "no such shell"}, Case{"0123456789abcdef", "the shell is no longer there"},
                        Case{running, "the shell still runs"}, Case{ended, ""}}) {
    auto removed = ask("remove_kept { request_id: 2 here: true keeper_id: \"" + c.keeperID + "\" }").kept_removed();
    EXPECT_EQ(removed.request_id(), 2u);
    EXPECT_EQ(removed.error(), c.error) << c.keeperID;
  }
  // The dismissed shell's keeper ends, said to be closed by this device.
  ASSERT_TRUE(eventually([&] { return endRecord(ended).has_value(); }));
  EXPECT_EQ(endRecord(ended)->how, "closed");
  ASSERT_TRUE(endRecord(ended)->by);
  EXPECT_EQ(endRecord(ended)->by->clientId, kDeviceID);
  EXPECT_TRUE(description(running).has_value());
  ASSERT_TRUE(eventually([&] { return !description(ended); }));
  EXPECT_EQ(ask("remove_kept { request_id: 3 here: true keeper_id: \"" + ended + "\" }").kept_removed().error(),
            "the shell is no longer there");
}

TEST_F(LocalShellIntegration, FrontLeasesReachTheKeepers) {
  start();
  const std::string keeperID = openShell(1);
  end(1, false);
  // The core reaches the kept shell through a relay that sees every frame.
  const std::string relayed = "fedcba9876543210";
  Relay relay(socketOf(relayed), socketOf(keeperID));
  auto leases = [&] {
    std::vector<std::pair<std::size_t, std::int64_t>> out;
    for (const auto& f : relay.frames(17)) out.emplace_back(f.conn, base::Json::parse(f.payload).at("for"));
    return out;
  };
  using Leases = std::vector<std::pair<std::size_t, std::int64_t>>;
  auto setFront = [](bool front) {
    AppToCore m;
    m.mutable_set_front()->set_front(front);
    send(m);
  };
  // Whatever the core sent before the input is in once the input is.
  auto settled = [&] {
    const auto inputs = static_cast<std::ptrdiff_t>(relay.frames(10).size());
    AppToCore m;
    m.mutable_write()->set_terminal_id(2);
    m.mutable_write()->set_data(" ");
    send(m);
    EXPECT_TRUE(relay.waitUntil([&](const auto& all) {
      return std::count_if(all.begin(), all.end(), [](const auto& f) { return f.kind == 10; }) > inputs;
    }));
    return leases();
  };

  setFront(false);  // not in front first: nothing
  open(adoptMessage(2, relayed));
  app().waitForScreen(2, "nv$");
  EXPECT_EQ(settled(), Leases{}) << "attached while not in front: no lease";

  setFront(true);
  setFront(true);
  EXPECT_EQ(settled(), (Leases{{0, 90}, {0, 90}})) << "a fresh lease for each";
  setFront(false);
  setFront(false);
  EXPECT_EQ(settled(), (Leases{{0, 90}, {0, 90}, {0, 0}})) << "one end of the lease";

  // A terminal attached while in front gets its lease at once; the shell's
  // former holder is told it was taken over.
  setFront(true);
  // Terminal 2's lease is in before terminal 3 takes the shell over, or the
  // front lease could go to either.
  EXPECT_EQ(settled(), (Leases{{0, 90}, {0, 90}, {0, 0}, {0, 90}}));
  open(adoptMessage(3, relayed));
  EXPECT_TRUE(relay.waitUntil([](const auto& all) {
    return std::count_if(all.begin(), all.end(), [](const auto& f) { return f.kind == 17; }) == 5;
  }));
  EXPECT_EQ(leases(), (Leases{{0, 90}, {0, 90}, {0, 0}, {0, 90}, {1, 90}}));
  auto lost = app().waitFor([](const CoreToApp& m) { return m.has_lost() && m.lost().terminal_id() == 2; },
                            "terminal 2 taken over");
  EXPECT_TRUE(lost.lost().taken_over());
  EXPECT_EQ(lost.lost().reason(), "");
  EXPECT_FALSE(lost.lost().reconnecting());
  end(3, true);
}

TEST_F(LocalShellIntegration, TriggersAndColoursReachOpenTerminals) {
  start();
  // Colours set before a terminal exists are the ones it starts with.
  auto colors = [](std::uint32_t background) {
    AppToCore m;
    m.mutable_colors()->set_foreground(0xEEEEEE);
    m.mutable_colors()->set_background(background);
    send(m);
  };
  colors(0x102030);
  AppToCore m = openMessage(1);
  auto* alert = m.mutable_open_local()->add_triggers();
  alert->set_id("alert");
  alert->set_pattern(R"(ALERT \d+)");
  alert->set_notify(true);
  open(m);
  app().waitForScreen(1, "nv$");

  // The program asks for the background colour and prints the answer.
  const std::string askBackground =
      R"(stty raw -echo; printf '\033]11;?\007'; head -c 24 | cat -v; stty sane; echo)";
  type(1, askBackground);
  app().waitForScreen(1, "^[]11;rgb:1010/2020/3030^G");
  colors(0x405060);
  type(1, askBackground);
  app().waitForScreen(1, "^[]11;rgb:4040/5050/6060^G");

  auto triggered = [](const std::string& id) {
    return [id](const CoreToApp& x) { return x.has_event() && x.event().triggered().id() == id; };
  };
  type(1, "printf 'AL%sRT 42\\n' E");
  auto first = app().waitFor(triggered("alert"), "the alert trigger");
  EXPECT_EQ(first.event().terminal_id(), 1u);
  EXPECT_EQ(first.event().triggered().line(), "ALERT 42");

  auto setTriggers = [](std::vector<std::pair<std::string, std::string>> list) {
    AppToCore t;
    t.mutable_triggers()->set_terminal_id(1);
    for (const auto& [id, pattern] : list) {
      auto* trigger = t.mutable_triggers()->add_triggers();
      trigger->set_id(id);
      trigger->set_pattern(pattern);
      trigger->set_notify(true);
    }
    send(t);
  };
  // A new list replaces the old one whole; a list with a bad pattern
  // changes nothing.
  setTriggers({{"boom", "BO+M"}});
  const std::size_t before = app().count();
  setTriggers({{"fine", "x"}, {"bad", "(x"}});
  auto log = app().waitFor([](const CoreToApp& x) { return x.has_log(); }, "the bad pattern's log", before);
  EXPECT_EQ(log.log().level(), core::v1::Log::LEVEL_ERROR);
  EXPECT_EQ(log.log().message(), "trigger \"bad\": missing ): (x");
  type(1, "printf 'AL%sRT 7\\n' E; printf 'BO%sM\\n' O");
  auto boom = app().waitFor(triggered("boom"), "the boom trigger", before);
  EXPECT_EQ(boom.event().triggered().line(), "BOOM");
  auto s = app().state();
  EXPECT_EQ(s.find(triggered("alert"), before), nullptr) << "the replaced trigger stays quiet";
}

TEST_F(LocalShellIntegration, KeepersStartedForSSHClientsAreNotThisDevicesShells) {
  // A keeper build installed for SSH clients, and a keeper program that
  // merely lies in that folder without a build folder of its own.
  const std::string programs = home_ + "/.local/share/tovrel";
  const std::string build = programs + "/9.9.9+test/tovrel-keeper";
  const std::string loose = programs + "/tovrel-keeper";
  fs::create_directories(fs::path(build).parent_path());
  fs::copy_file(kKeeperProgram, build);
  fs::copy_file(kKeeperProgram, loose);

  std::map<std::string, std::string> keeperOf;  // program -> keeper id
  std::uint64_t id = 0;
  for (const std::string& program : {build, loose, kKeeperProgram}) {
    start(startMessage(program));
    keeperOf[program] = openShell(++id);
    end(id, false);
  }
  auto ready = [&] {
    restartApp();
    return start();
  }();
  std::set<std::string> listed;
  for (const auto& kept : ready.kept()) listed.insert(kept.keeper_id());
  EXPECT_EQ(listed, (std::set<std::string>{keeperOf[loose], keeperOf[kKeeperProgram]}));
}

TEST_F(LocalShellIntegration, WhatTheProgramReportsReachesTheAppAsEvents) {
  start();
  // A size asked for while the terminal opens is the one it starts with.
  send(openMessage(1));
  resize(1, 120, 40);
  app().waitForScreen(1, "nv$");
  type(1, "stty size");
  app().waitForScreen(1, "\n40 120\n");

  const std::size_t from = app().count();
  type(1, "printf '\\a\\a\\a\\033]9;build done\\007\\033]7;file://localhost/tmp\\007\\033]0;first\\007'; echo one-$((1+0))");
  app().waitForScreen(1, "\none-1\n");
  app().waitFor(eventFor(1, terminal::v1::TerminalEvent::kWorkingDirectory), "the folder", from);
  app().waitFor(eventFor(1, terminal::v1::TerminalEvent::kTitle), "the title", from);
  type(1, "printf '\\033]0;\\007\\033]7;file://localhost/\\007'; echo two-$((1+1))");
  app().waitForScreen(1, "\ntwo-2\n");
  app().waitFor([](const CoreToApp& m) { return m.has_event() && m.event().has_title() && m.event().title().empty(); },
                "the emptied title", from);
  type(1, "exit 7");
  auto exited = app().waitFor(eventFor(1, terminal::v1::TerminalEvent::kExited), "the exit", from);
  EXPECT_EQ(exited.event().exited().exit_code(), 7);

  std::vector<std::string> events;
  for (const auto& m : app().state().messages) {
    if (!m.has_event() || m.event().terminal_id() != 1) continue;
    const auto& e = m.event();
    switch (e.kind_case()) {
      case terminal::v1::TerminalEvent::kBell: events.push_back("bell"); break;
      case terminal::v1::TerminalEvent::kNotification:
        events.push_back("notification " + e.notification().title() + "|" + e.notification().body());
        break;
      case terminal::v1::TerminalEvent::kTitle: events.push_back("title " + e.title()); break;
      case terminal::v1::TerminalEvent::kWorkingDirectory: events.push_back("folder " + e.working_directory()); break;
      default: break;
    }
  }
  // Bells rung by one burst come as one; a title that becomes empty is
  // reported too.
  EXPECT_EQ(std::count(events.begin(), events.end(), "bell"), 1) << testing::PrintToString(events);
  std::erase(events, "bell");
  EXPECT_EQ(events, (std::vector<std::string>{"notification |build done", "title first", "folder /tmp", "title ",
                                              "folder /"}));
}

TEST_F(LocalShellIntegration, AdoptingAKeeperThatIsGoneSaysSoBeforeTheFailure) {
  start();
  const std::string closedID = openShell(1);
  end(1, true);
  ASSERT_TRUE(eventually([&] { return endRecord(closedID).has_value() && !fs::exists(socketOf(closedID)); }));

  struct Case {
    std::string adopt;
    bool withEnd;
    std::string failure;  // empty: any text
  };
  const Case cases[] = {
      {closedID, true, ""},
      {"0123456789abcdef", false, ""},
      {"../../elsewhere", false, "keeper: \"../../elsewhere\" is not a keeper identifier"},
  };
  std::uint64_t id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adopt);
    ++id;
    const std::size_t from = app().count();
    send(adoptMessage(id, c.adopt));
    type(id, "echo held");  // held while opening, then dropped with the open
    app().waitFor(eventFor(id, terminal::v1::TerminalEvent::kOpenFailed), "open failure", from);
    auto s = app().state();
    std::vector<const CoreToApp*> got;
    for (std::size_t i = from; i < s.messages.size(); ++i) got.push_back(&s.messages[i]);
    ASSERT_EQ(got.size(), 2u);
    ASSERT_TRUE(got[0]->has_keeper_gone());
    EXPECT_EQ(got[0]->keeper_gone().terminal_id(), id);
    EXPECT_EQ(got[0]->keeper_gone().has_end(), c.withEnd);
    if (c.withEnd) {
      const auto& e = got[0]->keeper_gone().end();
      EXPECT_EQ(e.how(), KeeperEnd::HOW_CLOSED);
      EXPECT_EQ(e.by(), kDeviceName);
      EXPECT_EQ(e.by_id(), kDeviceID);
      EXPECT_GT(e.ended(), 0);
    }
    EXPECT_FALSE(got[1]->event().open_failed().empty());
    if (!c.failure.empty()) {
      EXPECT_EQ(got[1]->event().open_failed(), c.failure);
    }
  }
}

TEST_F(LocalShellIntegration, OpenFailuresAndTheKeeperProgramByName) {
  start();
  struct Case {
    std::string name;
    std::function<void(TerminalOpen&)> change;
    std::string failure;
  };
  const Case cases[] = {
      {"a trigger that does not compile",
       [](TerminalOpen& o) {
         auto* ok = o.add_triggers();
         ok->set_id("fine");
         ok->set_pattern("x+");
         auto* bad = o.add_triggers();
         bad->set_id("bad");
         bad->set_pattern("(x");
       },
       "trigger \"bad\": missing ): (x"},
      {"a program that is not there",
       [](TerminalOpen& o) {
         o.clear_argv();
         o.add_argv("no-such-program-here");
       },
       "no-such-program-here: not found in PATH"},
  };
  std::uint64_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppToCore m = openMessage(++id);
    c.change(*m.mutable_open_local());
    const std::size_t from = app().count();
    send(m);
    auto failed = app().waitFor(eventFor(id, terminal::v1::TerminalEvent::kOpenFailed), "open failure", from);
    EXPECT_EQ(failed.event().open_failed(), c.failure);
  }

  // The bare name of the keeper program runs the one the app carries: here
  // its usage error ends the program with status 2.
  AppToCore m = openMessage(++id);
  m.mutable_open_local()->clear_argv();
  m.mutable_open_local()->add_argv("tovrel-keeper");
  m.mutable_open_local()->add_argv("no-such-subcommand");
  open(m);
  auto exited = app().waitFor(eventFor(id, terminal::v1::TerminalEvent::kExited), "the program's exit");
  EXPECT_EQ(exited.event().exited().exit_code(), 2);
}

TEST_F(LocalShellIntegration, TheShellsLocaleIsAlwaysInstalled) {
  struct Case {
    std::string name;
    std::vector<std::string> environment;  // of the start message
    std::vector<std::string> languages;
  };
  const std::string path = std::string("PATH=") + std::getenv("PATH");
  const std::string home = "HOME=" + home_;
  const std::string keepers = "TOVREL_RUNTIME_DIR=" + keepers_;
  const Case cases[] = {
      {"a locale that is not installed", {path, home, keepers, "LANG=xx_XX.UTF-8"}, {}},
      {"chosen from the preferred languages", {path, home, keepers}, {"de-CH", "zh-Hans-CN", "en"}},
      {"no language at all", {path, home, keepers}, {}},
  };
  std::uint64_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppToCore m = startMessage();
    for (const auto& e : c.environment) m.mutable_start()->add_environment(e);
    for (const auto& l : c.languages) m.mutable_start()->add_preferred_languages(l);
    start(m);
    openShell(++id);
    type(id, "locale charmap 2>&1 | sed 's/^/charmap=/'; locale -a | grep -qix \"$(echo \"${LC_ALL:-${LC_CTYPE:-$LANG}}\" | sed 's/UTF-8/utf8/I')\" && echo installed-$((5*5))");
    app().waitForScreen(id, "\ninstalled-25\n");
    EXPECT_NE(app().screen(id).find("\ncharmap=UTF-8\n"), std::string::npos) << app().screen(id);
  }
}

}  // namespace
}  // namespace norvo::e2e
