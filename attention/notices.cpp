/*
 * Keeps a list of notices fed by two paths: add puts a notice at the front or refreshes a recent
 * match, and addPushed sorts a pushed one in by time. Both draw identifiers from one counter and
 * trim the back after an insertion that grows the list, so it stays within kLimit. The marking
 * methods go through the whole list and notify observers once, and only if a flag changed. Two
 * free functions word a notice's detail line and its age.
 */
#include "attention/notices.h"

#include <algorithm>

namespace norvo::attention {

void Notices::add(Notice::Kind kind, std::string title, std::string body, std::string place, std::uint64_t terminal,
                  std::string keeper, TimePoint at) {
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->terminal != terminal || it->kind != kind || it->read) continue;
    // The first unread match decides: refreshed when recent, else a new notice.
    if (at - it->at < kMergeWindow) {
      // Moved out first because the erase destroys the element and invalidates the iterator; the
      // return below keeps the loop from using it again. Identifier, place and keeper stay those
      // of the first notice.
      Notice refreshed = std::move(*it);
      items_.erase(it);
      refreshed.title = std::move(title);
      refreshed.body = std::move(body);
      refreshed.at = at;
      items_.insert(items_.begin(), std::move(refreshed));
      notify();
      return;
    }
    break;
  }
  Notice made;
  made.id = nextID_++;
  made.kind = kind;
  made.title = std::move(title);
  made.body = std::move(body);
  made.place = std::move(place);
  made.at = at;
  made.terminal = terminal;
  made.keeper = std::move(keeper);
  items_.insert(items_.begin(), std::move(made));
  trim();
  notify();
}

Notice::Kind Notices::kindOfPushed(std::string_view state) {
  if (state == "blocked") return Notice::Kind::waiting;
  if (state == "done" || state == "command") return Notice::Kind::finished;
  return Notice::Kind::message;
}

void Notices::addPushed(const Pushed& pushed) {
  // The identifier is recorded before anything else, so a push that is later trimmed or cleared
  // away still can't come in again.
  if (!pushes_.insert(pushed.identifier).second) return;
  Notice made;
  made.id = nextID_++;
  made.kind = kindOfPushed(pushed.state);
  made.title = pushed.title;
  made.body = pushed.body;
  const auto cut = pushed.title.find(kPlaceSeparator);
  // Cut at the first separator: "a · b · c" gives the place "a". Either way the title begins with
  // the place, so detailLine doesn't repeat it.
  made.place = cut == std::string::npos ? pushed.title : pushed.title.substr(0, cut);
  made.at = pushed.at;
  made.keeper = pushed.keeper;
  made.hostRef = pushed.hostRef;
  // Before the first older notice; notices of the same time stay in front.
  auto at = std::find_if(items_.begin(), items_.end(), [&](const Notice& n) { return n.at < made.at; });
  items_.insert(at, std::move(made));
  trim();
  notify();
}

void Notices::markRead(std::uint64_t terminal, const std::string& keeper) {
  bool changed = false;
  for (auto& n : items_) {
    // Either match is enough. Zero and an empty keeper mean that there is none, so they must not
    // match notices that lack one as well.
    const bool match = (terminal != 0 && n.terminal == terminal) || (!keeper.empty() && n.keeper == keeper);
    if (match && !n.read) n.read = changed = true;
  }
  if (changed) notify();
}

void Notices::markPassed(const std::string& keeper) {
  if (keeper.empty()) return;
  bool changed = false;
  for (auto& n : items_)
    if (n.kind == Notice::Kind::waiting && n.keeper == keeper && !n.passed) n.passed = changed = true;
  if (changed) notify();
}

void Notices::markAllRead() {
  bool changed = false;
  for (auto& n : items_)
    if (!n.read) n.read = changed = true;
  if (changed) notify();
}

void Notices::clear() {
  if (items_.empty()) return;
  items_.clear();
  notify();
}

std::size_t Notices::unreadCount() const {
  return static_cast<std::size_t>(std::count_if(items_.begin(), items_.end(), [](const Notice& n) { return !n.read; }));
}

bool Notices::hasUrgent() const {
  return std::any_of(items_.begin(), items_.end(), [](const Notice& n) {
    // Reading a waiting notice ends its urgency, while waitingKeepers still lists its keeper.
    return !n.read && ((n.kind == Notice::Kind::waiting && !n.passed) || n.kind == Notice::Kind::connection);
  });
}

std::set<std::string> Notices::waitingKeepers() const {
  std::set<std::string> keepers;
  for (const auto& n : items_)
    if (n.kind == Notice::Kind::waiting && !n.passed && !n.keeper.empty()) keepers.insert(n.keeper);
  return keepers;
}

void Notices::trim() {
  if (items_.size() > kLimit) items_.resize(kLimit);
}

std::optional<std::string> detailLine(const Notice& notice) {
  if (notice.passed) return "No longer waiting";
  if (notice.place.empty() || notice.title.starts_with(notice.place)) return std::nullopt;
  return notice.place;
}

std::string relativeTime(TimePoint at, TimePoint now) {
  using std::chrono::duration_cast;
  const bool ahead = at > now;
  const auto seconds = duration_cast<std::chrono::seconds>(ahead ? at - now : now - at).count();
  struct Unit {
    std::int64_t seconds;
    const char* one;
    const char* many;
  };
  // Largest first; a unit is used from one whole of it on.
  static constexpr Unit kRelativeUnits[] = {{365 * 86400, "yr.", "yr."}, {30 * 86400, "mo.", "mo."},
                                            {7 * 86400, "wk.", "wk."},   {86400, "day", "days"},
                                            {3600, "hr.", "hr."},        {60, "min.", "min."}};
  std::string text = std::to_string(seconds) + " sec.";
  for (const Unit& u : kRelativeUnits)
    if (seconds >= u.seconds) {
      // Whole units, cut rather than rounded: 13 days are 13 / 7 = 1, so "1 wk.", and 61 days are
      // 61 / 30 = 2, so "2 mo."
      const auto n = seconds / u.seconds;
      text = std::to_string(n) + " " + (n == 1 ? u.one : u.many);
      break;
    }
  return ahead ? "in " + text : text + " ago";
}

}  // namespace norvo::attention
