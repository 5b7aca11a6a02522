// PageAgents: the app's one handler of the page commands that coding agents
// in kept shells send (the `page` command, the MCP server). It finds the
// desk that shows the asking shell, applies the user's refusals, picks the
// page the command is about, acts on it and answers with exactly one reply.
//
// Main thread only. Each command runs as a task on the main queue; commands
// interleave at their waits (loads, settling, script calls), so every wait
// looks at the page afresh. Refusals are PageCommandError exceptions inside
// this library; `answer` turns every outcome into the reply.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/hooks.h"
#include "connect/connect_model.h"
#include "desks/web_page.h"
#include "desks/window_model.h"
#include "desks/window_tab.h"
#include "platform/main_task.h"
#include "platform/main_queue.h"
#include "session/terminal_handle.h"
#include "session/terminal_session.h"

namespace norvo::pageagents {

namespace cv1 = ::norvo::core::v1;
using desks::WebPage;
using platform::Completion;
using platform::Sleep;
using platform::Task;
using Clock = platform::MainQueue::Clock;
using Arguments = nlohmann::json;  // always an object

// A refusal of a page command: a sentence for the agent, sent as it stands.
class PageCommandError : public std::runtime_error {
 public:
  explicit PageCommandError(const std::string& message) : std::runtime_error(message) {}
  std::string message() const { return what(); }
};

// A script call of the page's view failed: carries the exception's message.
class ScriptError : public std::runtime_error {
 public:
  explicit ScriptError(const std::string& message) : std::runtime_error(message) {}
};

// The view's two asynchronous calls as awaitables.
Completion<desks::PageWebView::ScriptResult> scriptCall(platform::MainQueue& queue,
                                                        std::shared_ptr<desks::PageWebView> view, std::string body,
                                                        nlohmann::json arguments, desks::PageWebView::World world);
Completion<desks::PageWebView::Snapshot> snapshotCall(platform::MainQueue& queue,
                                                      std::shared_ptr<desks::PageWebView> view,
                                                      std::optional<desks::PageWebView::Rect> rect, double width);

class PageAgents : public std::enable_shared_from_this<PageAgents> {
 public:
  // The result of one command.
  struct Done {
    std::string text;
    std::optional<std::string> image;  // PNG; only screenshot
    std::shared_ptr<WebPage> page;     // none for pages and close
  };
  using Place = std::pair<desks::WindowModel*, desks::WindowTab*>;

  // The agent words the page's agent script carries out.
  static constexpr std::array<std::string_view, 15> kAgentWords = {
      "snapshot", "click", "dblclick", "hover", "focus", "fill", "type", "press",
      "select",   "check", "uncheck",  "scroll", "wait", "get",  "rect"};
  static constexpr auto kOpenTimeout = std::chrono::seconds(20);
  static constexpr auto kSettlePause = std::chrono::milliseconds(60);
  static constexpr auto kSettleTimeout = std::chrono::seconds(10);
  static constexpr auto kLoadLook = std::chrono::milliseconds(50);
  static constexpr auto kQuieting = std::chrono::seconds(10);
  static constexpr int kDefaultWaitMs = 5000;
  static constexpr int kLongestWaitMs = 30000;
  static constexpr auto kWaitPoll = std::chrono::milliseconds(100);
  static constexpr std::size_t kLevelWidth = 9;

  // Makes the handler and makes it the session's handler of page commands;
  // `place` gives none until the app sets it. `connect` outlives the handler.
  static std::shared_ptr<PageAgents> make(const std::shared_ptr<session::TerminalSession>& session,
                                          connect::ConnectModel& connect,
                                          std::shared_ptr<platform::MainQueue> queue = platform::mainQueue());

  PageAgents(connect::ConnectModel& connect, std::shared_ptr<platform::MainQueue> queue);
  PageAgents(const PageAgents&) = delete;
  PageAgents& operator=(const PageAgents&) = delete;

  // The window and the desk that show a terminal.
  std::function<std::optional<Place>(std::uint64_t terminalID)> place = [](std::uint64_t) {
    return std::optional<Place>();
  };
  // The clock the waits read; the main queue's own in tests.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  // The page agent script, put into a page that lacks it.
  std::string agentScript;
  // What the app fills, for the start-up test (the clock is the tests' own).
  base::Hooks hooks() const {
    return {base::hookOf("place", place), base::HookState{"agentScript", !agentScript.empty(), nullptr}};
  }

  // The session's hook: answers the command in a task of its own.
  void receive(const cv1::PageCommand& command, std::weak_ptr<session::TerminalSession> session);
  Task<void> answer(cv1::PageCommand command, std::weak_ptr<session::TerminalSession> session);
  // The dispatcher; throws PageCommendError and the view's ScriptError.
  Task<Done> run(cv1::PageCommand command);

  std::vector<std::shared_ptr<WebPage>> pagesBeside(const desks::WindowTab& desk, const std::string& hostKey) const;
  std::shared_ptr<WebPage> pageFor(std::uint32_t port, const desks::WindowTab& desk, const std::string& hostKey) const;
  void admit(const std::shared_ptr<WebPage>& page, const std::string& agentName, const desks::WindowTab& desk);
  std::string listPages(const std::vector<std::shared_ptr<WebPage>>& pages, const desks::WindowTab& desk) const;
  static cv1::PageState pageState(const WebPage& page);
  static std::string titleNote(const WebPage& page);
  static std::string agentName(const session::TerminalHandle& terminal);
  static std::string errorText(const std::exception& error);

  // What a command does on the page.
  Task<void> waitForLoad(std::shared_ptr<WebPage> page, Clock::duration timeout);
  Task<void> settle(std::shared_ptr<WebPage> page);
  Task<void> goTo(std::string address, std::shared_ptr<WebPage> page);
  Task<std::string> eval(std::string script, std::shared_ptr<WebPage> page);
  Task<nlohmann::json> runAgent(std::string word, Arguments arguments, std::shared_ptr<WebPage> page);
  static std::string hostAddresses(std::string text, const WebPage& page);

  // Pictures, the console and waiting for an address.
  Task<Done> screenshot(std::shared_ptr<WebPage> page, Arguments arguments);
  static std::string consoleText(const desks::PageConsole& lines);
  Task<void> waitForAddress(Arguments arguments, std::shared_ptr<WebPage> page);

  // The eval wrappers and the agent's two call scripts.
  static std::string expressionForm(const std::string& script);
  static std::string statementForm(const std::string& script);
  static std::string firstAgentCall();
  std::string secondAgentCall() const;

 private:
  // A script call of the page's view, resumed on the main queue.
  Task<nlohmann::json> call(std::shared_ptr<WebPage> page, std::string body, nlohmann::json arguments,
                            desks::PageWebView::World world);
  Task<Done> carryOut(const std::string& word, Arguments arguments, std::shared_ptr<WebPage> page,
                      desks::WindowModel& window);

  connect::ConnectModel& connect_;
  std::shared_ptr<platform::MainQueue> queue_;
  // Desk id → the page its agents used last; set, never removed.
  std::map<hosts::Uuid, std::uint64_t> lastUsed_;
  // Page id → the cancel flag of the task that clears its agent name.
  std::map<std::uint64_t, std::shared_ptr<bool>> quieting_;
};

}  // namespace norvo::pageagents
