/*
 * Keeps a flat list of snippets sorted and derives groups, sections and host lists from it on
 * demand. Changes that can affect the order either go through put(), which sorts again, or number
 * the whole list in its final order. Group names are compared by their normalised key, while the
 * spelling met first is the one shown.
 */
#include "snippets/snippet_book.h"

#include <algorithm>
#include <unordered_map>

namespace norvo::snippets {
namespace {

bool before(const Snippet& a, const Snippet& b) {
  if (a.order != b.order) return a.order < b.order;
  if (a.created != b.created) return a.created < b.created;
  // Byte order is the order of the upper-case hexadecimal texts.
  return a.id < b.id;
}

// The largest size_t, which no index into `groups` can reach.
constexpr std::size_t kNoGroup = static_cast<std::size_t>(-1);

struct Grouping {
  std::vector<std::string> groups;  // each once, in the order they first occur
  std::vector<std::size_t> place;   // each snippet's index into groups, or kNoGroup
};

// Groups are told apart by canonical equivalence. The page groups the whole
// book on every draw, so each distinct spelling is normalised once, not once
// for every pair of snippet and group compared.
Grouping grouping(const std::vector<Snippet>& snippets) {
  Grouping out;
  out.place.reserve(snippets.size());
  // The keys are views into the snippets' own group strings, so the snippets must not change while
  // this map is in use.
  std::unordered_map<std::string_view, std::size_t> bySpelling;
  std::unordered_map<std::string, std::size_t> byKey;
  for (const auto& s : snippets) {
    if (s.group.empty()) {
      out.place.push_back(kNoGroup);
      continue;
    }
    auto spelled = bySpelling.find(s.group);
    if (spelled == bySpelling.end()) {
      // The size of `groups` is the index the new name is about to get. If "é" occurs composed and
      // then decomposed, the second spelling finds the first one's key, takes its index and adds
      // no group.
      const auto [keyed, added] = byKey.try_emplace(sameTextKey(s.group), out.groups.size());
      if (added) out.groups.push_back(s.group);
      spelled = bySpelling.emplace(s.group, keyed->second).first;
    }
    out.place.push_back(spelled->second);
  }
  return out;
}

}  // namespace

std::vector<Snippet> SnippetBook::sorted(std::vector<Snippet> snippets) {
  std::stable_sort(snippets.begin(), snippets.end(), before);
  return snippets;
}

const Snippet* SnippetBook::snippet(const Uuid& id) const {
  for (const auto& s : snippets)
    if (s.id == id) return &s;
  return nullptr;
}

std::vector<std::string> SnippetBook::groups() const { return grouping(snippets).groups; }

std::vector<SnippetSection> SnippetBook::sections() const {
  Grouping grouped = grouping(snippets);
  std::vector<SnippetSection> out;
  out.reserve(grouped.groups.size() + 1);
  // Sections are made in the order of `groups`, so the indices in `place` serve for `out` too. The
  // loose snippets are gathered apart and can go last.
  for (auto& group : grouped.groups) out.push_back({std::move(group), {}});
  SnippetSection loose;
  for (std::size_t i = 0; i < snippets.size(); ++i)
    (grouped.place[i] == kNoGroup ? loose : out[grouped.place[i]]).snippets.push_back(snippets[i]);
  if (!loose.snippets.empty()) out.push_back(std::move(loose));
  return out;
}

std::vector<Snippet> SnippetBook::snippetsFor(const std::optional<Uuid>& hostID, std::string_view hostName) const {
  std::vector<Snippet> out;
  for (const auto& s : snippets)
    if (s.matches(hostID, hostName)) out.push_back(s);
  return out;
}

void SnippetBook::upsert(Snippet snippet, Time at) {
  snippet.modified = at;
  if (this->snippet(snippet.id) == nullptr) {
    // Starting from 0 means a new snippet gets at least 1, even when all the orders in the book
    // are negative. A snippet already in the book keeps the order it was passed with.
    double highest = 0;
    for (const auto& s : snippets) highest = std::max(highest, s.order);
    snippet.order = snippets.empty() ? 1 : highest + 1;
  }
  put(std::move(snippet));
}

void SnippetBook::put(Snippet snippet) {
  // The snippet was taken by value, so its id stays valid while the stored ones are erased.
  remove(snippet.id);
  snippets.push_back(std::move(snippet));
  snippets = sorted(std::move(snippets));
}

void SnippetBook::remove(const Uuid& id) {
  std::erase_if(snippets, [&](const Snippet& s) { return s.id == id; });
}

void SnippetBook::move(const Uuid& id, const std::optional<Uuid>& beforeID, const std::string& group, Time at) {
  const Snippet* found = snippet(id);
  // A snippet dropped just before itself stays as it is, without a new `modified` time.
  if (found == nullptr || beforeID == id) return;
  Snippet moved = *found;
  std::vector<Snippet> rest;
  for (const auto& s : snippets)
    if (s.id != id) rest.push_back(s);

  std::size_t place = rest.size();
  if (beforeID)
    for (std::size_t i = 0; i < rest.size(); ++i)
      if (rest[i].id == *beforeID) {
        place = i;
        break;
      }
  moved.group = group;
  // The ends get a made-up neighbour. With orders 1, 2, 3 in `rest`, the front lies between 0 and
  // 1 and gets 0.5, place 1 gets 1.5, and the end lies between 3 and 5 and gets 4. An empty `rest`
  // gives 1.
  const double below = rest.empty() ? 0 : place == 0 ? rest.front().order - 1 : rest[place - 1].order;
  const double above = place == rest.size() ? below + 2 : rest[place].order;
  const double mid = (below + above) * 0.5;
  // Fails when the neighbours share an order, such as 2 and 2, or lie so close that the midpoint
  // rounds to one of them.
  if (below < mid && mid < above) {
    moved.order = mid;
    moved.modified = at;
    put(std::move(moved));
    return;
  }
  // Every snippet is stamped here, not just the moved one, because each is given a new order. The
  // numbers rise with the position, so no sort is needed.
  rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(place), std::move(moved));
  for (std::size_t i = 0; i < rest.size(); ++i) {
    rest[i].order = static_cast<double>(i + 1);
    rest[i].modified = at;
  }
  snippets = std::move(rest);
}

void SnippetBook::forgetHost(const SnippetHost& host, Time at) {
  for (auto& s : snippets) {
    // Skipping snippets that did not name the host matters: one meant for every host has an empty
    // list already and must not be marked `noHost` below.
    if (std::erase(s.hosts, host) == 0) continue;
    s.modified = at;
    if (s.hosts.empty()) s.noHost = true;
  }
}

}  // namespace norvo::snippets
