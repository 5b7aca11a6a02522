// What the running page derives from a list of shells: urgency, badge count
// and summary, the groups by host with their open state, the desks, and the
// filters of one host and of ended kept shells.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "hosts/destination.h"
#include "session/running_shells.h"

namespace norvo::session {
namespace {

// The exit code plays no part: an ended shell counts as crashed when its signal is in
// crashSignals(), so one that ended with code 1 and a signal outside that set is no crash.
bool isCrash(const RunningShell::State& state) {
  const auto* ended = std::get_if<RunningShell::Ended>(&state);
  // The null test has to come first, because get_if gives null for a shell in another state.
  return ended != nullptr && crashSignals().contains(ended->signal);
}

// Reconnecting is left out on purpose of the count of troubles: a shell enters it with
// StillTrying, Lost or a crash.
bool inTrouble(const RunningShell::State& state) {
  return isCrash(state) || std::holds_alternative<RunningShell::Lost>(state) ||
         std::holds_alternative<RunningShell::StillTrying>(state);
}

// True when the state is one of the listed cases. Each instance is a plain function of one shell,
// so it can be passed to any_of and countOf by name, as in is<RunningShell::Waiting>.
template <class... Cases>
bool is(const RunningShell& shell) {
  return (std::holds_alternative<Cases>(shell.state) || ...);
}

// Waiting is among these cases, so urgency has to test for Waiting before it tests for a live
// shell.
bool isLive(const RunningShell& shell) {
  return is<RunningShell::Running, RunningShell::HeldElsewhere, RunningShell::AtPrompt, RunningShell::Waiting>(shell);
}

// The test is a plain function pointer, so a lambda passed here must not capture anything.
int countOf(const std::vector<RunningShell>& shells, bool (*test)(const RunningShell&)) {
  return static_cast<int>(std::count_if(shells.begin(), shells.end(), test));
}

// A terminal whose shell another device took still counts as open here. endedKept, canWatch and
// before look at the handle alone, so the two tests are not interchangeable.
bool openHere(const RunningShell& shell) { return shell.handle || shell.takenFrom; }

}  // namespace

// ---- Urgency and summary

int RunningShells::urgency(const std::vector<RunningShell>& shells) {
  // The levels are tested from the highest down and the first match wins: one lost and five
  // waiting shells give 3. An empty list matches nothing and gives 0, as does a list of shells
  // that are merely reconnecting or ended without a crash.
  if (std::any_of(shells.begin(), shells.end(), [](const RunningShell& s) { return inTrouble(s.state); })) return 3;
  if (std::any_of(shells.begin(), shells.end(), is<RunningShell::Waiting>)) return 2;
  if (std::any_of(shells.begin(), shells.end(), isLive)) return 1;
  return 0;
}

int RunningShells::badgeCount(const std::vector<RunningShell>& shells) {
  return urgency(shells) == 3 ? countOf(shells, is<RunningShell::Waiting>) : 0;
}

std::string RunningShells::summary(const std::vector<RunningShell>& shells) {
  const int lost = countOf(shells, is<RunningShell::Lost>);
  // The order here is the order of the text. A shell falls in at most one part, because its state
  // holds one case; reconnecting shells and those that ended without a crash signal fall in none.
  const std::pair<int, std::string_view> parts[] = {
      {lost, lost == 1 ? "connection lost" : "connections lost"},
      {countOf(shells, is<RunningShell::StillTrying>), "host not reached"},
      {countOf(shells, [](const RunningShell& s) { return isCrash(s.state); }), "crashed or killed"},
      {countOf(shells, is<RunningShell::Waiting>), "waiting for you"},
      {countOf(shells, is<RunningShell::Running, RunningShell::HeldElsewhere, RunningShell::AtPrompt>), "running"},
  };
  std::string out;
  for (const auto& [count, text] : parts) {
    if (count == 0) continue;
    // The separator goes in front of every part but the first one written, so skipped zero counts
    // leave no stray comma.
    if (!out.empty()) out += ", ";
    out += std::to_string(count) + " " + std::string(text);
  }
  return out.empty() ? "No shell running" : out;
}

// ---- Groups

bool operator==(const RunningGroup& a, const RunningGroup& b) {
  // This form of std::equal takes both ends, so groups of different length compare unequal instead
  // of reading past the shorter one.
  return a.id == b.id && std::equal(a.shells.begin(), a.shells.end(), b.shells.begin(), b.shells.end(),
                                    [](const RunningShell& x, const RunningShell& y) { return x.id == y.id; });
}

// Three shells of which one waits and one is lost give "3 shells · 1 waiting · 1 need you". The
// two counts never overlap, since a waiting shell is not in trouble.
std::string RunningGroup::subtitle() const {
  std::string out = shells.size() == 1 ? "1 shell" : std::to_string(shells.size()) + " shells";
  const int waiting = countOf(shells, is<RunningShell::Waiting>);
  if (waiting > 0) out += " \u00b7 " + std::to_string(waiting) + " waiting";
  const int needYou = countOf(shells, [](const RunningShell& s) { return inTrouble(s.state); });
  if (needYou > 0) out += " \u00b7 " + std::to_string(needYou) + " need you";
  return out;
}

std::vector<RunningGroup> RunningShells::groups(const std::vector<RunningShell>& shells) {
  std::vector<RunningGroup> out;
  // Maps a group's key to its position in out, which stays valid because groups are only appended
  // while the map is in use.
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& shell : shells) {
    // The prefixes keep a saved host whose id is "alpha" apart from an unsaved place named
    // "alpha". The key becomes the group's id, under which RunningGroupChoices stores the open
    // state, so changing its form orphans stored choices.
    std::string key = shell.hostID.empty() ? "place:" + shell.host : "host:" + shell.hostID;
    // out.size() is read before the push below, so a new key gets the position its group is about
    // to take.
    auto [it, fresh] = index.try_emplace(key, out.size());
    // Host name and look come from the first shell of the group; later shells add only themselves.
    if (fresh) out.push_back(RunningGroup{.id = key, .host = shell.host, .look = shell.look, .shells = {}});
    out[it->second].shells.push_back(shell);
  }
  // Urgencies are worked out once per group, so the sort compares numbers and does not scan the
  // shells at each comparison.
  std::vector<int> urgencies;
  for (const auto& group : out) urgencies.push_back(urgency(group.shells));
  std::vector<std::size_t> order(out.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Positions are sorted rather than groups, which keeps urgencies[i] matched to out[i]. The sort
  // must be stable for equal groups to stay in order of appearance: urgencies 1, 3, 1 give the
  // order 1, 0, 2.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return urgencies[a] > urgencies[b]; });
  std::vector<RunningGroup> sorted;
  sorted.reserve(out.size());
  for (std::size_t i : order) sorted.push_back(std::move(out[i]));
  return sorted;
}

RunningGroupChoices::RunningGroupChoices(std::shared_ptr<platform::Defaults> defaults) : defaults_(std::move(defaults)) {
  if (!defaults_) return;
  auto stored = defaults_->getData(kDefaultsKey);
  if (!stored) return;
  // With the last argument false, malformed text yields a discarded value instead of an exception,
  // and the object test below turns it away.
  const auto json = nlohmann::json::parse(stored->bytes, nullptr, false);
  if (!json.is_object()) return;
  // Entries gather in a local map that replaces choices_ at the very end, so one malformed entry
  // leaves no choices at all rather than a part of them.
  std::map<std::string, Choice> read;
  for (const auto& [id, entry] : json.items()) {
    if (!entry.is_object()) return;
    auto open = entry.find("open");
    auto urgency = entry.find("urgency");
    // The types are checked before get is called, because get throws on a value of the wrong kind.
    if (open == entry.end() || !open->is_boolean() || urgency == entry.end() || !urgency->is_number_integer()) return;
    read[id] = Choice{open->get<bool>(), urgency->get<int>()};
  }
  choices_ = std::move(read);
}

bool RunningGroupChoices::isOpen(const RunningGroup& group) const {
  const int u = RunningShells::urgency(group.shells);
  // A choice holds while the urgency is at or below the one it was made at. A group closed at 1
  // opens by itself when a shell starts waiting, since 1 < 2 falls through to the default; back at
  // 1 the choice applies again, as nothing erased it.
  if (auto it = choices_.find(group.id); it != choices_.end() && it->second.urgency >= u) return it->second.open;
  return u > 1;
}

void RunningGroupChoices::toggle(const RunningGroup& group) {
  // The right side is evaluated before choices_[group.id] can insert an entry, so isOpen still
  // sees the old choice or none. Storing the present urgency makes the new choice hold until the
  // group gets more urgent.
  choices_[group.id] = Choice{!isOpen(group), RunningShells::urgency(group.shells)};
  notify();
  if (!defaults_) return;
  nlohmann::json json = nlohmann::json::object();
  for (const auto& [id, choice] : choices_) json[id] = {{"open", choice.open}, {"urgency", choice.urgency}};
  try {
    defaults_->set(kDefaultsKey, platform::Defaults::Data{json.dump()});
  } catch (const nlohmann::json::exception&) {
    // A group id that is not UTF-8 cannot be written; the choice holds in memory.
  }
}

// ---- Filters and desks

std::string RunningShells::destinationKey(const cv1::Destination& destination) {
  if (destination.this_device()) return std::string(hosts::kThisDeviceKey);
  return hosts::destinationKey(destination.user(), destination.host(), destination.port());
}

bool RunningShells::belongsToHost(const RunningShell& shell, std::string_view key, std::string_view hostID) {
  // A shell tied to a saved host is judged by that id alone, even if its destination has the same
  // key as the one asked for.
  if (!shell.hostID.empty()) return shell.hostID == hostID;
  return shell.destination && destinationKey(*shell.destination) == key;
}

std::vector<RunningShell> RunningShells::shellsOfHost(const std::vector<RunningShell>& shells,
                                                      const cv1::Destination& destination, std::string_view hostID) {
  const std::string key = destinationKey(destination);
  std::vector<RunningShell> out;
  for (const auto& shell : shells) {
    if (!is<RunningShell::Ended>(shell) && belongsToHost(shell, key, hostID)) out.push_back(shell);
  }
  return out;
}

std::vector<layout::ArrangedDesk> RunningShells::arrangedDesks(const std::vector<RunningShell>& shells,
                                                               const std::vector<layout::SharedArrangement>& here) {
  // Shells without an id are left out, since a desk names its members by keeper id.
  std::set<std::string> open;
  for (const auto& shell : shells)
    if (openHere(shell) && !shell.id.empty()) open.insert(shell.id);
  std::vector<layout::ArrangedDesk> out;
  for (const auto& arrangement : here) {
    // Members keep the arrangement's own order. A desk of a, b and c with b not open here becomes
    // a and c; with a alone open it is dropped.
    std::vector<std::string> members;
    for (auto& keeper : arrangement.keepers())
      if (open.contains(keeper)) members.push_back(std::move(keeper));
    if (members.size() >= 2) out.push_back({arrangement, std::move(members)});
  }
  // Shells open here are kept out of this list, as the desks above already cover them.
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& shell : shells)
    if (shell.kept && !openHere(shell) && !is<RunningShell::Ended>(shell))
      listed.emplace_back(shell.id, shell.kept->arrangement());
  for (auto& desk : layout::SharedDesks::desks(listed)) out.push_back(std::move(desk));
  return out;
}

std::vector<layout::ArrangedDesk> RunningShells::desksOfGroup(const std::vector<layout::ArrangedDesk>& desks,
                                                              const RunningGroup& group) {
  std::vector<layout::ArrangedDesk> out;
  for (const auto& desk : desks) {
    if (desk.members.empty()) continue;
    // Matching on the first member alone puts a desk that spans several hosts under one of them
    // instead of repeating it in each group.
    if (std::any_of(group.shells.begin(), group.shells.end(),
                    [&](const RunningShell& s) { return s.id == desk.members.front(); }))
      out.push_back(desk);
  }
  return out;
}

std::vector<RunningShell> RunningShells::outsideDesks(const std::vector<RunningShell>& shells,
                                                      const std::vector<layout::ArrangedDesk>& desks) {
  // Gathers the members of all desks first, so each shell needs one lookup however many desks
  // there are.
  std::set<std::string, std::less<>> members;
  for (const auto& desk : desks) members.insert(desk.members.begin(), desk.members.end());
  std::vector<RunningShell> out;
  for (const auto& shell : shells)
    if (!members.contains(shell.id)) out.push_back(shell);
  return out;
}

std::vector<RunningShell> RunningShells::endedKept(const std::vector<RunningShell>& shells) {
  std::vector<RunningShell> out;
  for (const auto& shell : shells)
    if (is<RunningShell::Ended>(shell) && !shell.handle && shell.kept) out.push_back(shell);
  return out;
}

}  // namespace norvo::session
