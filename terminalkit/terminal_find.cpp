#include "terminalkit/terminal_find.h"

#include <algorithm>

#include "terminalkit/terminal_view_core.h"

namespace norvo::terminalkit {

std::shared_ptr<TerminalFind> TerminalFind::make(std::shared_ptr<platform::MainQueue> queue) {
  return std::shared_ptr<TerminalFind>(new TerminalFind(std::move(queue)));
}

void TerminalFind::show(TerminalViewCore& core) {
  registerCore(core);
  setActive(core.model() ? std::optional(core.model()->id()) : std::nullopt);
  assign(shown_, true);
  ++focusRequests_;
  notify();
  search();
}

void TerminalFind::search() {
  observations_.clear();
  results_.clear();
  order_.clear();
  matcher_.reset();
  assign(problem_, std::optional<std::string>());
  if (shown_ && !query_.empty()) {
    if (regex_) {
      matcher_ = TerminalSearch::Matcher::pattern(query_);
      if (!matcher_) assign(problem_, std::optional<std::string>(kNotAnExpression));
    } else {
      matcher_ = TerminalSearch::Matcher::text(query_);
    }
  }
  if (matcher_) {
    for (TerminalModel* model : terminals()) {
      if (!model || !(allTabs_ || model->id() == active_)) continue;
      const TerminalID id = model->id();
      if (results_.contains(id)) continue;
      order_.push_back(id);
      results_[id] = TerminalMatches(TerminalSearch::matches(*matcher_, *model));
      observations_[id] = model->observe([weak = weak_from_this(), id](const TerminalChange&) {
        if (auto self = weak.lock()) self->scheduleRefind(id);
      });
    }
  }
  int total = 0;
  for (const auto& [id, matches] : results_) total += static_cast<int>(matches.matches().size());
  setCount(total);
  setCurrent(defaultCurrent());
  revealCurrent();
}

void TerminalFind::step(bool older) {
  if (!shown_ || count_ < 1) return;
  if (!current_) {
    setCurrent(count_ - 1);
  } else if (older) {
    setCurrent((*current_ - 1 + count_) % count_);
  } else {
    setCurrent((*current_ + 1) % count_);
  }
  revealCurrent();
}

void TerminalFind::close() {
  const std::shared_ptr<TerminalViewCore> view = active_ ? core(*active_) : nullptr;
  assign(shown_, false);
  search();
  if (view) view->focusView();
}

void TerminalFind::registerCore(TerminalViewCore& view) {
  if (!view.model()) return;
  const TerminalID id = view.model()->id();
  cores_[id] = view.weak_from_this();
  if (pendingReveal_ != id) return;
  const auto match = currentMatch();
  if (!match || match->terminal != id) return;
  pendingReveal_.reset();
  view.reveal(match->match);
}

const TerminalMatches* TerminalFind::matches(TerminalID terminal) const {
  const auto it = results_.find(terminal);
  return it == results_.end() ? nullptr : &it->second;
}

std::optional<TerminalFind::CurrentMatch> TerminalFind::currentMatch() const {
  if (!current_) return std::nullopt;
  int index = *current_;
  for (const TerminalID id : order_) {
    const TerminalMatches* found = matches(id);
    const int n = found ? static_cast<int>(found->matches().size()) : 0;
    if (index < n) return CurrentMatch{id, index, found->matches()[static_cast<std::size_t>(index)]};
    index -= n;
  }
  return std::nullopt;
}

int TerminalFind::countOf(TerminalID terminal) const {
  const TerminalMatches* found = matches(terminal);
  return found ? static_cast<int>(found->matches().size()) : 0;
}

std::optional<int> TerminalFind::base(TerminalID terminal) const {
  int sum = 0;
  for (const TerminalID id : order_) {
    if (id == terminal) return sum;
    sum += countOf(id);
  }
  return std::nullopt;
}

std::optional<int> TerminalFind::defaultCurrent() const {
  if (count_ < 1) return std::nullopt;
  if (active_) {
    const int n = countOf(*active_);
    if (const auto b = base(*active_); n > 0 && b) return *b + n - 1;
  }
  return count_ - 1;
}

std::shared_ptr<TerminalViewCore> TerminalFind::core(TerminalID terminal) const {
  const auto it = cores_.find(terminal);
  if (it == cores_.end()) return nullptr;
  auto view = it->second.lock();
  if (!view || !view->model() || view->model()->id() != terminal) return nullptr;
  return view;
}

void TerminalFind::revealCurrent() {
  if (const auto match = currentMatch()) {
    if (active_ != match->terminal) {
      setActive(match->terminal);
      showTerminal(match->terminal);
    }
    if (const auto view = core(match->terminal)) {
      view->reveal(match->match);
    } else {
      pendingReveal_ = match->terminal;
    }
  }
  invalidateViews();
}

void TerminalFind::scheduleRefind(TerminalID terminal) {
  if (!refindScheduled_.insert(terminal).second || !queue_) return;
  queue_->postAfter(kRefindDelay, [weak = weak_from_this(), terminal] {
    auto self = weak.lock();
    if (!self) return;
    self->refindScheduled_.erase(terminal);
    self->refind(terminal);
  });
}

void TerminalFind::refind(TerminalID terminal) {
  if (!shown_ || !matcher_ || !results_.contains(terminal)) return;
  TerminalModel* model = nullptr;
  for (TerminalModel* candidate : terminals()) {
    if (candidate && candidate->id() == terminal) model = candidate;
  }
  if (!model) return;
  const auto remembered = currentMatch();
  results_[terminal] = TerminalMatches(TerminalSearch::matches(*matcher_, *model));
  int total = 0;
  for (const TerminalID id : order_) total += countOf(id);
  setCount(total);
  std::optional<int> kept;
  if (remembered) {
    if (const TerminalMatches* found = matches(remembered->terminal)) {
      const auto& list = found->matches();
      const auto it = std::find(list.begin(), list.end(), remembered->match);
      if (it != list.end()) kept = *base(remembered->terminal) + static_cast<int>(it - list.begin());
    }
  }
  setCurrent(kept ? kept : defaultCurrent());
  invalidateViews();
}

void TerminalFind::invalidateViews() {
  for (const auto& [id, weak] : cores_) {
    if (auto view = weak.lock()) view->invalidate(std::nullopt);
  }
}

}  // namespace norvo::terminalkit
