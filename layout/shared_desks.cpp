/*
 * Cuts a desk's tab down to what may be shared, turns it into JSON text and back, and rebuilds
 * desks from the texts listed with the shells. On the publishing side make() cuts the tab,
 * ArrangementClock sets its time and json() writes the text. On the reading side desks() parses
 * each text, groups them by desk id, picks one winner per id and keeps the panes whose shells are
 * listed. Pane order is that of the tree and its stacks throughout.
 */
#include "layout/shared_desks.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "layout/json_fields.h"
#include "layout/layout_json.h"

namespace norvo::layout {
namespace {

// Copies the shared fields into a new pane instead of clearing the private ones, so a field added
// to SavedPane stays unshared until it is copied here.
std::optional<SavedPane> cutTerminal(const SavedPane& p) {
  if (p.page || p.keeper.empty()) return std::nullopt;
  SavedPane out;
  out.keeper = p.keeper;
  out.tabName = p.tabName;
  return out;
}

}  // namespace

std::optional<SavedPane> SavedPane::forSharing() const {
  if (tabs.empty()) return cutTerminal(*this);
  SavedPane out;
  for (std::size_t k = 0; k < tabs.size(); ++k) {
    auto cut = cutTerminal(tabs[k]);
    if (!cut) continue;
    // Must run before the push: the current size is the index this tab is about to get. With tabs
    // shell, page, shell and selected 2, the page is skipped and selected becomes 1.
    if (static_cast<std::int64_t>(k) == selected) out.selected = static_cast<std::int64_t>(out.tabs.size());
    out.tabs.push_back(std::move(*cut));
  }
  if (out.tabs.empty()) return std::nullopt;
  // A single tab left is returned as a plain pane, not as a stack of one.
  if (out.tabs.size() == 1) return std::move(out.tabs.front());
  return out;
}

std::optional<SharedArrangement> SharedArrangement::make(const SavedTab& tab, std::string id, std::string device) {
  auto tree = tab.root.tree();
  if (!tree) return std::nullopt;
  auto cut = tree->compactMap([](const SavedPane& p) { return p.forSharing(); });
  if (!cut) return std::nullopt;
  std::vector<std::string> keepers;
  for (const auto& leaf : cut->leaves())
    for (const auto& pane : leaf.stack()) keepers.push_back(pane.keeper);
  // Counts panes and not leaves, so a lone stack of two terminals passes.
  if (keepers.size() < 2) return std::nullopt;
  const bool kept = std::find(keepers.begin(), keepers.end(), tab.focus) != keepers.end();
  return SharedArrangement{std::move(id), std::move(device), 0,
                           SavedTab{SavedPane::fromTree(*cut), kept ? tab.focus : keepers.front(), tab.name}};
}

std::vector<std::string> SharedArrangement::keepers() const {
  std::vector<std::string> out;
  auto tree = tab.root.tree();
  if (!tree) return out;
  for (const auto& leaf : tree->leaves())
    for (const auto& pane : leaf.stack()) out.push_back(pane.keeper);
  return out;
}

std::string SharedArrangement::json() const {
  const base::Json j{{"at", at}, {"device", device}, {"id", id}, {"tab", savedTabJson(tab)}};
  // The empty text returned here is one that fromJson() reads as no arrangement.
  if (!json::allFinite(j)) return {};
  return base::dumpLine(j);
}

std::optional<SharedArrangement> SharedArrangement::fromJson(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto j = base::parseJson(text);
  if (!j || !j->is_object()) return std::nullopt;
  // The field helpers report a missing or mistyped member by throwing Unreadable; it is turned
  // into an empty result here, so one bad text cannot stop desks().
  try {
    SharedArrangement a;
    a.at = json::asNumber(json::required(*j, "at"), "at");
    a.device = json::asText(json::required(*j, "device"), "device");
    a.id = json::asText(json::required(*j, "id"), "id");
    auto tab = savedTabFromJson(json::required(*j, "tab"));
    if (!tab) return std::nullopt;
    a.tab = std::move(*tab);
    return a;
  } catch (const json::Unreadable&) {
    return std::nullopt;
  }
}

SharedArrangement ArrangementClock::stamp(SharedArrangement arrangement, double now) {
  // Cleared first so that the comparison below sees content alone. If X is stamped at 100 and
  // again at 200 it keeps 100; Y at 300 gets 300, and X again at 400 gets 400, since just the last
  // content is remembered.
  arrangement.at = 0;
  auto it = last_.find(arrangement.id);
  if (it != last_.end() && it->second.content == arrangement) {
    arrangement.at = it->second.at;
    return arrangement;
  }
  // Stored while `at` is still 0; storing it after the next line would make every later comparison
  // fail.
  last_.insert_or_assign(arrangement.id, Stamp{arrangement, now});
  arrangement.at = now;
  return arrangement;
}

void ArrangementClock::keepOnly(const std::set<std::string>& ids) {
  std::erase_if(last_, [&](const auto& entry) { return !ids.contains(entry.first); });
}

namespace SharedDesks {
namespace {

struct Group {
  std::vector<SharedArrangement> arrangements;  // in input order
  std::unordered_set<std::string> keepers;      // of the shells listed with them
};

// The newest; between equal stamps the greater text, whatever the order.
const SharedArrangement& winner(const std::vector<SharedArrangement>& arrangements) {
  // Needs at least one arrangement; desks() creates a group only when it has one to add.
  const SharedArrangement* best = &arrangements.front();
  std::string bestText = best->json();
  for (std::size_t i = 1; i < arrangements.size(); ++i) {
    const SharedArrangement& a = arrangements[i];
    if (a.at > best->at) {
      best = &a;
      bestText = a.json();
    } else if (a.at == best->at) {
      std::string text = a.json();
      if (bestText < text) {
        best = &a;
        bestText = std::move(text);
      }
    }
  }
  return *best;
}

}  // namespace

std::vector<ArrangedDesk> desks(const std::vector<std::pair<std::string, std::string>>& listed) {
  std::unordered_map<std::string, Group> groups;
  for (const auto& [keeper, text] : listed) {
    auto a = SharedArrangement::fromJson(text);
    if (!a) continue;
    Group& g = groups[a->id];
    // The keeper counts for the desk even if its text is an older one than the winner's.
    g.keepers.insert(keeper);
    g.arrangements.push_back(std::move(*a));
  }
  std::vector<ArrangedDesk> out;
  for (const auto& [id, group] : groups) {
    const SharedArrangement& best = winner(group.arrangements);
    std::vector<std::string> members;
    // If the winner names b, c and d while a, b and c are listed for this desk, the members are b
    // and c.
    for (auto& k : best.keepers())
      if (group.keepers.contains(k)) members.push_back(std::move(k));
    // With fewer than two members the desk is left out; an older arrangement is not tried instead.
    if (members.size() >= 2) out.push_back(ArrangedDesk{best, std::move(members)});
  }
  // The map's order is unspecified. Ids are unique here, one per group, so time and then id give a
  // fixed order.
  std::sort(out.begin(), out.end(), [](const ArrangedDesk& a, const ArrangedDesk& b) {
    if (a.arrangement.at != b.arrangement.at) return a.arrangement.at > b.arrangement.at;
    return a.arrangement.id < b.arrangement.id;
  });
  return out;
}

}  // namespace SharedDesks
}  // namespace norvo::layout
