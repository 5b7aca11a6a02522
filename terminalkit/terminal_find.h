// TerminalFind: the find model of one window, the state behind the find bar
// and the steps through its matches. A search covers the active terminal
// (the one whose find bar shows) or, with allTabs, every terminal of the
// window. Each searched model is observed; a change schedules one refind of
// that terminal kRefindDelay later, so a burst of frames costs one search.
//
// Matches are numbered across the searched terminals in search order, each
// terminal's oldest first: `current` is such a global index.
//
// Nothing here keeps a model or a view alive: view controllers are held
// weakly, the models' observers and the delayed refind hold the find model
// weakly, and `terminals`/`showTerminal` come from the window model, which
// holds its window weakly. Main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/observable.h"
#include "platform/main_queue.h"
#include "terminalkit/records.h"
#include "terminalkit/terminal_model.h"
#include "terminalkit/terminal_search.h"

namespace norvo::terminalkit {

class TerminalViewCore;

class TerminalFind : public base::Observable, public std::enable_shared_from_this<TerminalFind> {
 public:
  static constexpr std::chrono::milliseconds kRefindDelay{250};
  static constexpr const char* kNotAnExpression = "Not a regular expression";

  struct CurrentMatch {
    TerminalID terminal;
    int index = 0;  // among that terminal's matches
    TerminalMatch match;
  };

  // The refind is posted on `queue` (the process's main queue by default).
  static std::shared_ptr<TerminalFind> make(std::shared_ptr<platform::MainQueue> queue = platform::mainQueue());
  TerminalFind(const TerminalFind&) = delete;
  TerminalFind& operator=(const TerminalFind&) = delete;

  // ---- Set by the window model: its terminals in window order (desk by
  // desk, pane by pane), and bringing one forward.
  std::function<std::vector<TerminalModel*>()> terminals = [] { return std::vector<TerminalModel*>{}; };
  std::function<void(TerminalID)> showTerminal = [](TerminalID) {};

  // ---- Observed: every change of these notifies; storing the value held
  // already does not.
  bool shown() const { return shown_; }
  const std::string& query() const { return query_; }
  bool regex() const { return regex_; }
  bool allTabs() const { return allTabs_; }
  int count() const { return count_; }
  std::optional<int> current() const { return current_; }
  const std::optional<std::string>& problem() const { return problem_; }
  int focusRequests() const { return focusRequests_; }
  std::optional<TerminalID> active() const { return active_; }
  // The find bar sets these and then calls search().
  void setQuery(std::string query) { assign(query_, std::move(query)); }
  void setRegex(bool regex) { assign(regex_, regex); }
  void setAllTabs(bool allTabs) { assign(allTabs_, allTabs); }

  // ---- Operations

  // Shows the bar on the view's terminal and searches.
  void show(TerminalViewCore& core);
  // One step toward older (true) or newer output, wrapping, then reveals.
  void step(bool older);
  // Hides the bar, clears the search and gives the keyboard back.
  void close();
  // A full search of the terminals in scope.
  void search();
  // A view hands itself over each time the pane updates it.
  void registerCore(TerminalViewCore& core);

  // ---- Read by the drawing pass

  // The matches of a searched terminal, else null.
  const TerminalMatches* matches(TerminalID terminal) const;
  std::optional<CurrentMatch> currentMatch() const;

  // For tests and the find bar.
  std::optional<TerminalID> pendingReveal() const { return pendingReveal_; }
  const std::vector<TerminalID>& order() const { return order_; }

 private:
  explicit TerminalFind(std::shared_ptr<platform::MainQueue> queue) : queue_(std::move(queue)) {}

  void revealCurrent();
  void scheduleRefind(TerminalID terminal);
  void refind(TerminalID terminal);
  std::optional<int> defaultCurrent() const;
  std::optional<int> base(TerminalID terminal) const;
  int countOf(TerminalID terminal) const;
  std::shared_ptr<TerminalViewCore> core(TerminalID terminal) const;
  void invalidateViews();
  void setCount(int count) { assign(count_, count); }
  void setCurrent(std::optional<int> current) { assign(current_, current); }
  void setActive(std::optional<TerminalID> active) { assign(active_, active); }

  std::shared_ptr<platform::MainQueue> queue_;
  bool shown_ = false;
  std::string query_;
  bool regex_ = false;
  bool allTabs_ = false;
  int count_ = 0;
  std::optional<int> current_;
  std::optional<std::string> problem_;
  int focusRequests_ = 0;
  std::optional<TerminalID> active_;

  std::map<TerminalID, std::weak_ptr<TerminalViewCore>> cores_;
  std::optional<TerminalSearch::Matcher> matcher_;
  std::vector<TerminalID> order_;
  std::map<TerminalID, TerminalMatches> results_;
  std::map<TerminalID, TerminalModel::Observation> observations_;
  std::set<TerminalID> refindScheduled_;
  std::optional<TerminalID> pendingReveal_;
};

}  // namespace norvo::terminalkit
