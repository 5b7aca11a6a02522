// Tests only: a page view whose scripts run in a real JavaScript engine
// (node, one process per call) and whose pictures a test scripts.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desks/page_web_view.h"
#include "platform/main_queue.h"

namespace norvo::pageagents::testing {

using desks::PageWebView;

// Runs `body` as an async function's body with `arguments` as its locals,
// after `preamble` in the same global scope; the value, or String() of the
// exception (as a browser reports it: "Error: boom").
inline PageWebView::ScriptResult runScript(const std::string& preamble, const std::string& body,
                                           const nlohmann::json& arguments) {
  static constexpr const char* kRunner = R"JS(
const AsyncFunction = (async () => {}).constructor;
const args = JSON.parse(process.argv[1]);
(0, eval)(process.argv[3]);
(async () => await new AsyncFunction(...Object.keys(args), process.argv[2])(...Object.values(args)))()
  .then(v => process.stdout.write(JSON.stringify({ ok: v === undefined ? null : v })),
        e => process.stdout.write(JSON.stringify({ error: String(e) })));
)JS";
  int out[2];
  if (pipe(out) != 0) return std::unexpected("no pipe");
  const std::string argsText = arguments.dump();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execlp("node", "node", "-e", kRunner, argsText.c_str(), body.c_str(), preamble.c_str(), nullptr);
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  auto answer = nlohmann::json::parse(text, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) {
    ADD_FAILURE() << "node gave no answer: " << text;
    return std::unexpected("node gave no answer");
  }
  if (answer.contains("error")) return std::unexpected(answer["error"].get<std::string>());
  return answer["ok"];
}

struct ScriptedView : PageWebView {
  explicit ScriptedView(platform::MainQueue& queue) : queue(queue) {}

  std::optional<std::string> url() const override { return address; }
  std::string title() const override { return shownTitle; }
  bool isLoading() const override { return loading; }
  Rect bounds() const override { return size; }
  void goBack() override { ++backs; }
  void goForward() override { ++forwards; }
  void reload() override { ++reloads; }
  void load(const std::string& target) override { loaded.push_back(target); }
  void stop() override {}
  void callScript(const std::string& body, const nlohmann::json& arguments, World world,
                  std::function<void(ScriptResult)> done) override {
    calls.push_back({body, arguments, world});
    ScriptResult result = script ? script(body, arguments, world) : runScript(preamble, body, arguments);
    queue.post([done = std::move(done), result = std::move(result)] { done(result); });
  }
  void snapshot(std::optional<Rect> rect, double width, std::function<void(Snapshot)> done) override {
    shots.push_back({rect, width});
    queue.post([done = std::move(done), picture = picture] { done(picture); });
  }

  struct Call {
    std::string body;
    nlohmann::json arguments;
    World world;
  };
  struct Shot {
    std::optional<Rect> rect;
    double width;
  };
  platform::MainQueue& queue;
  std::optional<std::string> address;
  std::string shownTitle;
  bool loading = false;
  Rect size{0, 0, 1024, 640};
  int backs = 0, forwards = 0, reloads = 0;
  std::vector<std::string> loaded;
  // Run before each script in node's global scope.
  std::string preamble;
  // In place of node, when set.
  std::function<ScriptResult(const std::string&, const nlohmann::json&, World)> script;
  Snapshot picture = std::string("\x89PNG picture");
  std::vector<Call> calls;
  std::vector<Shot> shots;
};

}  // namespace norvo::pageagents::testing
