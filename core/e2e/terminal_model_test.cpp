// The app's terminal model fed by the real core: programs run as local
// shells through the C entry points, every frame goes to a TerminalModel on
// the test's main thread, and the same programs run in a tmux pane of the
// same size. The model's history and screen must read as tmux's do.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "base/private_file.h"
#include "core/cmd/norvocore/norvocore.h"
#include "core/e2e/sandbox.h"
#include "norvo/core/v1/core.pb.h"
#include "platform/main_queue.h"
#include "proto/decode.h"
#include "terminalkit/terminal_model.h"

extern char** environ;

namespace norvo::e2e {
namespace {

using core::v1::AppToCore;
using core::v1::CoreToApp;
using terminalkit::TerminalModel;
using namespace std::chrono_literals;

constexpr auto kDeadline = 60s;
const std::string kModelKeeperProgram = NORVO_BINARY_DIR "/engine/cmd/tovrel-keeper/tovrel-keeper";

void send(const AppToCore& m) {
  const std::string bytes = m.SerializeAsString();
  norvocore_send(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Runs a program and gives what it printed; fails the test when it fails.
std::string output(const std::vector<std::string>& argv) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return ADD_FAILURE() << "pipe", "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << " failed";
  }
  return out;
}

// Text lines with trailing blanks trimmed and blank lines at the end dropped.
std::vector<std::string> trimmedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// History and screen of a model, every line, as tmux's capture prints them.
std::vector<std::string> modelLines(const TerminalModel& m) {
  return trimmedLines(m.text({0, 0}, {m.lineCount() - 1, terminalkit::kEndOfLine}));
}

std::string joined(const std::vector<std::string>& lines, std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) out += lines[i] + "\n";
  return out;
}

// tmux as the oracle: one server on a private socket per test, panes without
// a status line.
class Tmux {
 public:
  // What every script prints last, so that a reader knows the terminal has
  // taken in all the rest.
  static constexpr const char* kEnd = "nv-end";

  Tmux(const std::string& dir, int columns, int rows, std::int64_t historyLimit)
      : socket_(dir + "/tmux.sock"), conf_(dir + "/tmux.conf"), columns_(columns), rows_(rows) {
    EXPECT_TRUE(base::writePrivateFile(conf_, "set -g history-limit " + std::to_string(historyLimit) +
                                                  "\nset -g status off\nset -g default-shell /bin/sh\n"));
  }
  ~Tmux() {
    if (started_) output({"tmux", "-S", socket_, "kill-server"});
  }

  // The script as both sides run it: the end text after it, and then the
  // program stays, since a terminal may drop what a program wrote just
  // before it ended (tmux does).
  static std::string program(const std::string& script) {
    return script + "; printf " + kEnd + "; exec sleep 100000";
  }

  // Runs program(script) in a new pane and returns once tmux shows its end.
  void run(const std::string& script) {
    start(script);
    EXPECT_TRUE(waitFor(kEnd));
  }
  // Runs program(script) in a new pane and returns at once.
  void start(const std::string& script) {
    output({"tmux", "-u", "-S", socket_, "-f", conf_, "new-session", "-d", "-x", std::to_string(columns_), "-y",
            std::to_string(rows_), program(script)});
    started_ = true;
  }
  void resize(int columns, int rows) {
    output({"tmux", "-S", socket_, "resize-window", "-x", std::to_string(columns), "-y", std::to_string(rows)});
  }
  void type(const std::string& text) {
    output({"tmux", "-S", socket_, "send-keys", "-l", text});
    output({"tmux", "-S", socket_, "send-keys", "Enter"});
  }
  std::vector<std::string> lines() {
    return trimmedLines(output({"tmux", "-u", "-S", socket_, "capture-pane", "-p", "-J", "-S", "-"}));
  }
  // Polls the pane until it shows `text`: tmux offers no event for that.
  bool waitFor(const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < end) {
      if (joined(lines()).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

 private:
  std::string socket_;
  std::string conf_;
  int columns_;
  int rows_;
  bool started_ = false;
};

// The app's side as the app wires it: the core's callback decodes each
// message on the core's thread and hands it to the main queue; on the main
// thread (the test's) each frame goes to its terminal's model and is
// acknowledged when it applied cleanly.
class ModelApp {
 public:
  struct State {
    std::map<std::uint64_t, std::unique_ptr<TerminalModel>> models;
    std::vector<std::shared_ptr<const CoreToApp>> messages;
    std::vector<std::string> frameErrors;
    std::set<std::uint64_t> dropNext;  // terminals whose next frame is lost on the way
    int dropped = 0;
    std::vector<std::string> textAtDrop;  // the model's lines when the frame was lost
  };

  explicit ModelApp(std::shared_ptr<platform::ManualMainQueue> queue)
      : queue_(std::move(queue)), state_(std::make_shared<State>()) {
    norvocore_start(&ModelApp::callback, this);
  }
  ~ModelApp() { norvocore_stop(); }
  ModelApp(const ModelApp&) = delete;
  ModelApp& operator=(const ModelApp&) = delete;

  State& state() { return *state_; }
  TerminalModel& model(std::uint64_t id) {
    auto& slot = state_->models[id];
    if (!slot) slot = std::make_unique<TerminalModel>(terminalkit::TerminalID{id}, queue_);
    return *slot;
  }
  // Runs the main queue until `done` holds; a test failure at the deadline.
  bool waitUntil(const std::function<bool()>& done, const std::string& what) {
    if (queue_->runUntil(done, kDeadline)) return true;
    ADD_FAILURE() << "not within the deadline: " << what;
    return false;
  }
  const CoreToApp* find(const std::function<bool(const CoreToApp&)>& match) {
    for (const auto& m : state_->messages)
      if (match(*m)) return m.get();
    return nullptr;
  }

 private:
  static void callback(void* context, const unsigned char* data, unsigned long length) {
    auto* app = static_cast<ModelApp*>(context);
    auto decoded = proto::decodeCoreToApp(std::string_view(reinterpret_cast<const char*>(data), length));
    std::weak_ptr<State> state = app->state_;
    if (!decoded) {
      app->queue_->post([state, error = decoded.error().text()] {
        if (auto s = state.lock()) s->frameErrors.push_back("decode: " + error);
      });
      return;
    }
    app->queue_->post([app, state, message = std::make_shared<const CoreToApp>(std::move(*decoded))] {
      if (state.lock()) app->receive(message);
    });
  }

  void receive(const std::shared_ptr<const CoreToApp>& message) {
    state_->messages.push_back(message);
    if (!message->has_frame()) return;
    const auto& frame = message->frame();
    if (state_->dropNext.erase(frame.terminal_id()) != 0) {
      ++state_->dropped;
      state_->textAtDrop = modelLines(model(frame.terminal_id()));
      return;
    }
    if (auto applied = model(frame.terminal_id()).apply(frame); !applied) {
      state_->frameErrors.push_back(applied.error().text());
      return;
    }
    AppToCore ack;
    ack.mutable_ack()->set_terminal_id(frame.terminal_id());
    ack.mutable_ack()->set_seq(frame.seq());
    send(ack);
  }

  std::shared_ptr<platform::ManualMainQueue> queue_;
  std::shared_ptr<State> state_;
};

class TerminalModelIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_ = std::make_unique<Sandbox>("nv-model");
    root_ = sandbox_->root();
    ::setenv("SHELL", "/bin/bash", 1);
    queue_ = std::make_shared<platform::ManualMainQueue>();
    app_ = std::make_unique<ModelApp>(queue_);
    AppToCore m;
    auto* s = m.mutable_start();
    s->set_app_name("Norvo");
    s->set_app_version("0.1.0");
    s->set_keeper_path(kModelKeeperProgram);
    s->set_keepers_folder("tovrel");
    s->set_keepers_override("TOVREL_RUNTIME_DIR");
    s->set_integration_dir(root_ + "/integration");
    s->set_build("test-build");
    send(m);
    app_->waitUntil([&] { return app_->find([](const CoreToApp& r) { return r.has_ready(); }) != nullptr; },
                    "ready");
  }

  void TearDown() override {
    app_.reset();
    sandbox_.reset();
  }

  // Opens a terminal that runs `argv` (a login shell when empty) and waits
  // for its first frame.
  TerminalModel& open(std::uint64_t id, const std::vector<std::string>& argv, int columns = 80, int rows = 24,
                      bool integration = false) {
    AppToCore m;
    auto* o = m.mutable_open_local();
    o->set_terminal_id(id);
    for (const auto& a : argv) o->add_argv(a);
    (*o->mutable_environment())["PS1"] = "nv$ ";
    o->set_columns(columns);
    o->set_rows(rows);
    o->set_shell_integration(integration);
    send(m);
    TerminalModel& model = app_->model(id);
    app_->waitUntil([&] { return !model.empty(); }, "the first frame of terminal " + std::to_string(id));
    return model;
  }
  // The same program in both.
  TerminalModel& runBoth(std::uint64_t id, const std::string& script, Tmux& tmux, int columns = 80, int rows = 24) {
    TerminalModel& model = open(id, {"/bin/sh", "-c", Tmux::program(script)}, columns, rows);
    tmux.run(script);
    return model;
  }
  // Waits until the model reads as tmux's pane; on failure shows both.
  void expectSameText(TerminalModel& model, Tmux& tmux) {
    const std::vector<std::string> want = tmux.lines();
    const bool same = queue_->runUntil([&] { return modelLines(model) == want; }, kDeadline);
    EXPECT_TRUE(same) << "tmux:\n" << joined(want) << "model:\n" << joined(modelLines(model));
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

  std::unique_ptr<Sandbox> sandbox_;
  std::string root_;
  std::shared_ptr<platform::ManualMainQueue> queue_;
  std::unique_ptr<ModelApp> app_;
};

TEST_F(TerminalModelIntegration, WrappingWideCombiningAndColoursReadAsTmux) {
  Tmux tmux(root_, 80, 24, TerminalModel::kDefaultHistoryLimit);
  const std::string script =
      "printf 'plain line\\n';"
      "i=0; while [ $i -lt 130 ]; do printf x; i=$((i+1)); done; printf '\\n';"      // wraps once
      "i=0; while [ $i -lt 79 ]; do printf y; i=$((i+1)); done; printf '日本語\\n';"  // a wide one at the edge
      "printf 'cafe\\314\\201 na\\314\\210ive\\n';"                                   // combining marks
      "printf '\\033[1;31mred\\033[0m \\033[38;2;10;20;30;48;5;200mrgb\\033[4:3mcurly\\033[0m end\\n';"
      "printf '漢字 and 한국어 mixed\\n'";
  TerminalModel& model = runBoth(1, script, tmux);
  expectSameText(model, tmux);
  EXPECT_GT(model.styles().size(), 2u);
  EXPECT_TRUE(model.line(1).wrapped);
  EXPECT_TRUE(app_->state().frameErrors.empty()) << app_->state().frameErrors.front();
}

TEST_F(TerminalModelIntegration, HistoryIsTrimmedToTheLimitLikeTmux) {
  TerminalModel& model = open(1, {"/bin/sh", "-c", Tmux::program("seq 1 20000")});
  const std::int64_t limit = model.historyLimit();
  Tmux tmux(root_, 80, 24, limit);
  tmux.run("seq 1 20000");
  const std::vector<std::string> want = tmux.lines();
  // The model keeps exactly its limit; tmux trims in blocks, so it may hold
  // fewer of the oldest lines. What tmux holds must be the model's last lines.
  const bool same = queue_->runUntil(
      [&] {
        const auto got = modelLines(model);
        return model.lineCount() == limit + 24 && got.size() >= want.size() &&
               std::equal(want.begin(), want.end(), got.end() - static_cast<std::ptrdiff_t>(want.size()));
      },
      kDeadline);
  ASSERT_TRUE(same) << "tmux's last lines:\n"
                    << joined(want, want.size() - 5) << "model's last lines:\n"
                    << joined(modelLines(model), modelLines(model).size() - 5);
  EXPECT_EQ(model.historySize(), limit);
  // 20000 lines and the end text on the last row: the first kept line is
  // the one limit + rows - 1 lines before the last.
  EXPECT_EQ(model.line(0).text(), std::to_string(20000 - (limit + 24 - 1) + 1));
}

TEST_F(TerminalModelIntegration, AlternateScreenProgramsReadAsTmux) {
  Tmux leftAlone(root_, 60, 12, TerminalModel::kDefaultHistoryLimit);
  TerminalModel& model = runBoth(1,
                                 "printf 'before\\n'; printf '\\033[?1049h\\033[Hfull screen\\033[5;7Hthere\\033[12;1Hbottom'",
                                 leftAlone, 60, 12);
  expectSameText(model, leftAlone);
  EXPECT_TRUE(model.alternateScreen());
}

TEST_F(TerminalModelIntegration, AnAlternateScreenLeftRestoresTheMainOne) {
  Tmux tmux(root_, 60, 12, TerminalModel::kDefaultHistoryLimit);
  TerminalModel& model = runBoth(1,
                                 "printf 'one\\ntwo\\n'; printf '\\033[?1049h\\033[2J\\033[Hdrawn'; "
                                 "printf '\\033[?1049l'; printf 'three\\n'",
                                 tmux, 60, 12);
  expectSameText(model, tmux);
  EXPECT_FALSE(model.alternateScreen());
}

TEST_F(TerminalModelIntegration, AResizedTerminalReadsAsTmux) {
  Tmux tmux(root_, 80, 24, TerminalModel::kDefaultHistoryLimit);
  const std::string script = "printf 'ready\\n'; read x; printf '%0110d\\n' 7; stty size";
  TerminalModel& model = open(1, {"/bin/sh", "-c", Tmux::program(script)});
  tmux.start(script);
  app_->waitUntil([&] { return model.line(0).text() == "ready"; }, "ready");
  ASSERT_TRUE(tmux.waitFor("ready"));

  AppToCore resize;
  resize.mutable_resize()->set_terminal_id(1);
  resize.mutable_resize()->set_columns(120);
  resize.mutable_resize()->set_rows(30);
  send(resize);
  tmux.resize(120, 30);
  app_->waitUntil([&] { return model.columns() == 120 && model.rows() == 30; }, "the new size");
  type(1, "go");
  tmux.type("go");
  ASSERT_TRUE(tmux.waitFor(Tmux::kEnd));
  expectSameText(model, tmux);
  EXPECT_EQ(model.screen().size(), 30u);
}

TEST_F(TerminalModelIntegration, ADroppedFrameIsRefusedUntilTheCoreStartsOver) {
  Tmux tmux(root_, 80, 24, TerminalModel::kDefaultHistoryLimit);
  const std::string script = "printf 'first\\n'; read a; printf 'second\\n'; read b; seq 1 50";
  TerminalModel& model = open(1, {"/bin/sh", "-c", Tmux::program(script)});
  app_->waitUntil([&] { return model.line(0).text() == "first"; }, "first");

  auto& state = app_->state();
  state.dropNext.insert(1);
  type(1, "a");
  // The frames that fail still arrive: "second" in one of them says the
  // program reads again, so that "b" is echoed after it, as in tmux.
  app_->waitUntil(
      [&] {
        return state.dropped == 1 && app_->find([](const CoreToApp& m) {
          for (const auto& row : m.frame().changed_rows())
            for (const auto& run : row.line().runs())
              if (run.text().find("second") != std::string::npos) return true;
          return false;
        }) != nullptr;
      },
      "the lost frame and \"second\"");
  type(1, "b");
  ASSERT_TRUE(app_->waitUntil([&] { return !state.frameErrors.empty(); }, "the frame after the lost one"));
  const std::uint64_t last = model.lastSeq();
  EXPECT_EQ(state.frameErrors[0], "terminal frame " + std::to_string(last + 2) + " after " + std::to_string(last));
  EXPECT_EQ(modelLines(model), state.textAtDrop);

  AppToCore startOver;
  startOver.mutable_start_over()->set_terminal_id(1);
  send(startOver);
  tmux.start(script);
  ASSERT_TRUE(tmux.waitFor("first"));
  tmux.type("a");
  ASSERT_TRUE(tmux.waitFor("second"));
  tmux.type("b");
  ASSERT_TRUE(tmux.waitFor(Tmux::kEnd));
  expectSameText(model, tmux);
  EXPECT_EQ(state.frameErrors.size(), 1u);  // unacknowledged frames held the rest back
}

TEST_F(TerminalModelIntegration, CommandsFromTheShellsMarks) {
  TerminalModel& model = open(1, {}, 80, 24, true);
  // Each command is typed at its own prompt, so that no echo of typing ahead
  // lands between the marks.
  const char* typed[] = {"true", "false", "printf 'one\\ntwo\\nthree\\n'", "sleep 100000"};
  for (std::size_t i = 0; i < std::size(typed); ++i) {
    app_->waitUntil([&] { return model.promptRows().size() == i + 1; }, "prompt " + std::to_string(i + 1));
    type(1, typed[i]);
  }
  app_->waitUntil(
      [&] {
        const auto& list = model.commands();
        return list.size() == 4 && list[3].outputStart.has_value();
      },
      "four commands, the last one running");
  const auto& list = model.commands();
  ASSERT_EQ(list.size(), 4u) << joined(modelLines(model));
  for (const auto& c : list) EXPECT_TRUE(c.prompt.has_value());
  ASSERT_TRUE(list[0].end && list[1].end && list[2].end);
  EXPECT_EQ(list[0].end->exitCode, 0);
  EXPECT_EQ(list[1].end->exitCode, 1);
  EXPECT_EQ(list[2].end->exitCode, 0);
  EXPECT_EQ(model.outputText(list[0]), std::nullopt);
  EXPECT_EQ(model.outputText(list[2]), "one\ntwo\nthree");
  EXPECT_FALSE(list[3].end.has_value());
  EXPECT_EQ(list[3].outputEnd, (terminalkit::TerminalPosition{model.historySize() + 24, 0}));
  EXPECT_EQ(model.lastCommand(), list[3]);
  EXPECT_EQ(model.command(*list[2].prompt + 1), list[2]);
}

}  // namespace
}  // namespace norvo::e2e
