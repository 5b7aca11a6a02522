// What the app's session adds to the road of a local shell, side by side in
// one run with the bare road of local_bench and with tmux:
//
//   echo      a keystroke sent through TerminalSession until the frame that
//             shows its echo has been applied to the handle's model and
//             acknowledged, on a main queue run as the app's would be;
//             beside the same keystroke through norvocore_send until the
//             frame reaches the callback, and beside an attached tmux
//             client redrawing it. One core runs per process, so the bare
//             road and the session take turns in blocks, each block
//             alternating its keystrokes with tmux.
//   dispatch  the session's handling of one frame among 50 busy terminals
//             (find the handle, apply, size, state, acknowledgement) less
//             the model's own apply of the same frame.
//
// Goals: the session adds at most 0.5 ms to the bare road's 99th percentile,
// and at most 5 us per message.
#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/local_sides.h"
#include "bench/support.h"
#include "platform/defaults.h"
#include "platform/main_queue.h"
#include "session/terminal_session.h"

namespace norvo::bench {
namespace {

constexpr int kBlocks = 4;
constexpr int kEchoesPerBlock = 60;
constexpr int kBusyTerminals = 50;
constexpr int kFrames = 20000;

// The app's side: a session on a main queue that this thread runs.
class SessionSide {
 public:
  SessionSide() {
    session::TerminalSession::Options options;
    options.queue = queue_;
    options.defaults = std::make_shared<platform::MemoryDefaults>(std::map<std::string, platform::Defaults::Value>{
        {"app.deviceName", std::string("bench")}, {"app.deviceID", std::string("bench-device")}});
    options.bundle = session::AppBundle{"0.1.0", "1", {kKeeperProgram}};
    session_ = session::TerminalSession::make(std::move(options));
    bool ready = false;
    session_->onReady = [&](const auto&, const auto&) { ready = true; };
    session_->start();
    run([&] { return ready; }, "ready");
    session_->onReady = nullptr;
  }
  ~SessionSide() { session_->stop(); }

  void open(std::uint64_t id) {
    handle_ = session_->makeHandle(id, std::nullopt);
    session_->terminals()[id] = handle_;
    AppToCore m;
    auto* o = m.mutable_open_local();
    o->set_terminal_id(id);
    o->set_columns(80);
    o->set_rows(24);
    for (const char* a : {"/bin/bash", "--norc", "--noprofile"}) o->add_argv(a);
    (*o->mutable_environment())["PS1"] = kPrompt;
    session_->send(m);
    run([&] { return cursorRow() == "nv$"; }, "the prompt");
  }
  void close() {
    AppToCore m;
    m.mutable_close()->set_terminal_id(handle_->id());
    session_->send(m);
    run([&] { return !session_->terminal(handle_->id()); }, "the close");
  }
  void type(const std::string& text) {
    AppToCore m;
    m.mutable_input()->set_terminal_id(handle_->id());
    m.mutable_input()->set_text(text);
    session_->send(m);
  }
  // One keystroke until the session has applied and acknowledged the frame
  // whose cursor row reads `expect`: the predicate is checked after each
  // work item, and a frame's acknowledgement leaves in its own item.
  double echoOnce(const std::string& key, const std::string& expect) {
    const auto start = Clock::now();
    type(key);
    run([&] { return cursorRow() == expect; }, "the echo of " + key);
    return micros(Clock::now() - start);
  }

 private:
  std::string cursorRow() const {
    const auto& model = handle_->model();
    const auto row = static_cast<std::size_t>(model.cursor().row);
    if (row >= model.screen().size()) return "";
    std::string text;
    for (const auto& run : model.screen()[row].runs) text += run.text;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
  void run(const std::function<bool()>& done, const std::string& what) {
    if (!queue_->runUntil(done, 30s)) die("no " + what);
  }

  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<session::TerminalSession> session_;
  std::shared_ptr<session::TerminalHandle> handle_;
};

// A door that takes everything and sends nothing: the dispatch figure is the
// session's own work, not the bridge's encoding.
class NullLink final : public session::CoreLink {
 public:
  void start(core::v1::Start) override {}
  void send(const AppToCore&) override {}
  void stop() override {}
  bool running() const override { return true; }
};

// Frames as a busy terminal sends them: one or two rows of 80 columns changed.
std::vector<CoreToApp> busyFrames() {
  std::vector<CoreToApp> frames;
  std::vector<std::uint64_t> seq(kBusyTerminals + 1, 0);
  for (int i = 0; i < kFrames; ++i) {
    const std::uint64_t id = 1 + static_cast<std::uint64_t>(i % kBusyTerminals);
    CoreToApp m;
    auto* f = m.mutable_frame();
    f->set_terminal_id(id);
    f->set_seq(++seq[id]);
    f->set_columns(80);
    f->set_rows(24);
    for (int r = 0; r < 1 + i % 2; ++r) {
      auto* row = f->add_changed_rows();
      row->set_index(static_cast<std::uint32_t>((i + r) % 24));
      row->mutable_line()->add_runs()->set_text(fmt::format("{:<80}", fmt::format("line {} of terminal {}", i, id)));
    }
    f->mutable_cursor()->set_row(static_cast<std::uint32_t>(i % 24));
    frames.push_back(std::move(m));
  }
  return frames;
}

// Nanoseconds per message: the whole dispatch, and the models' apply alone.
std::pair<double, double> dispatchCost(const std::vector<CoreToApp>& frames) {
  auto queue = std::make_shared<platform::ManualMainQueue>();
  session::TerminalSession::Options options;
  options.queue = queue;
  options.makeLink = [](session::CoreLink::Handler) { return std::make_unique<NullLink>(); };
  auto session = session::TerminalSession::make(std::move(options));
  std::vector<std::unique_ptr<terminalkit::TerminalModel>> models;
  for (std::uint64_t id = 1; id <= kBusyTerminals; ++id) {
    session->terminals()[id] = session->makeHandle(id, std::nullopt);
    models.push_back(std::make_unique<terminalkit::TerminalModel>(terminalkit::TerminalID{id}, queue));
  }
  auto start = Clock::now();
  for (const auto& m : frames) session->handle(m);
  const double whole = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / frames.size();
  start = Clock::now();
  for (const auto& m : frames) (void)models[m.frame().terminal_id() - 1]->apply(m.frame());
  const double apply = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / frames.size();
  return {whole, apply};
}

int main() {
  const std::string dir = makeTempDir("session-bench");
  const std::string home = dir + "/home";
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
  ::setenv("TOVREL_RUNTIME_DIR", (dir + "/keepers").c_str(), 1);

  Figures bare, app, tmuxEcho;
  {
    TmuxSide tmux(dir, home);
    tmux.attach("$");
    tmux.settle();
    std::uint64_t next = 1;
    auto block = [&](auto& side, Figures& figures, auto echo) {
      std::string line;
      for (int i = 0; i < kEchoesPerBlock; ++i) {
        const std::string key(1, static_cast<char>('a' + i % 26));
        line += key;
        figures.us.push_back(echo(side, key, kPrompt + line));
        std::this_thread::sleep_for(kTypingGap);
        tmuxEcho.us.push_back(tmux.echoOnce(key));
        std::this_thread::sleep_for(kTypingGap);
      }
      tmux.type("\x15");
      tmux.settle(50ms);
    };
    for (int b = 0; b < kBlocks; ++b) {
      {
        CoreSide core(dir);
        const std::uint64_t id = next++;
        core.open(id, "", "nv$");
        block(core, bare, [id](CoreSide& c, const std::string& k, const std::string& e) { return c.echoOnce(id, k, e); });
        core.end(id, true);
      }
      {
        SessionSide side;
        side.open(next++);
        block(side, app, [](SessionSide& s, const std::string& k, const std::string& e) { return s.echoOnce(k, e); });
        side.close();
      }
    }
  }

  const auto frames = busyFrames();
  std::vector<double> wholes, applies;
  for (int round = 0; round < 5; ++round) {
    auto [whole, apply] = dispatchCost(frames);
    wholes.push_back(whole);
    applies.push_back(apply);
  }
  std::sort(wholes.begin(), wholes.end());
  std::sort(applies.begin(), applies.end());
  const double whole = wholes[2], apply = applies[2];
  std::filesystem::remove_all(dir);

  const double added = app.p99() - bare.p99();
  fmt::print("session benchmark: bash in 80x24, {} keystrokes per road {} ms apart, {} frames over {} terminals\n",
             kBlocks * kEchoesPerBlock, std::chrono::milliseconds(kTypingGap).count(), kFrames, kBusyTerminals);
  fmt::print("  keystroke to echo        median  session {:8.1f} us   bare {:8.1f} us   tmux {:8.1f} us\n",
             app.median(), bare.median(), tmuxEcho.median());
  fmt::print("                           p99     session {:8.1f} us   bare {:8.1f} us   tmux {:8.1f} us\n", app.p99(),
             bare.p99(), tmuxEcho.p99());
  fmt::print("  session adds at p99      {:8.1f} us   goal <= 500 us: {}\n", added, verdict(added <= 500));
  fmt::print("  dispatch per frame       {:8.2f} us   model apply alone {:8.2f} us   session adds {:6.2f} us   goal <= 5 us: {}\n",
             whole / 1000, apply / 1000, (whole - apply) / 1000, verdict(whole - apply <= 5000));
  return 0;
}

}  // namespace
}  // namespace norvo::bench

int main() { return norvo::bench::main(); }
