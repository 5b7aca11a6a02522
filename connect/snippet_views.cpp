#include "connect/snippet_views.h"

#include <algorithm>

#include "connect/known_hosts_list.h"
#include "connect/snippet_hosts.h"

namespace norvo::connect {

using snippets::Snippet;
using snippets::SnippetHost;

namespace {

bool chosenAlready(const Snippet& copy, const SnippetHost& host) {
  return std::find(copy.hosts.begin(), copy.hosts.end(), host) != copy.hosts.end();
}

bool ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Plain ASCII, the usual case, is compared in place: folding every title
// and text anew for each keystroke costs far more than the search itself.
bool contains(std::string_view haystack, std::string_view folded) {
  if (ascii(haystack) && ascii(folded)) {
    auto hit = std::search(haystack.begin(), haystack.end(), folded.begin(), folded.end(),
                           [](char a, char b) { return lowered(a) == b; });
    return hit != haystack.end() || folded.empty();
  }
  return caseFolded(haystack).find(folded) != std::string::npos;
}

}  // namespace

bool canSave(const Snippet& copy, bool chosen) {
  return copy.hasText() && (!chosen || !copy.hosts.empty());
}

std::vector<std::pair<SnippetHost, std::string>> candidates(const Snippet& copy, const ConnectModel& connect) {
  std::vector<std::pair<SnippetHost, std::string>> out;
  for (const hosts::SavedHost& host : connect.book().hosts) {
    SnippetHost candidate = SnippetHost::saved(host.id);
    if (!chosenAlready(copy, candidate)) out.emplace_back(std::move(candidate), host.title());
  }
  for (const auto& entry : connect.configHosts()) {
    SnippetHost candidate = SnippetHost::named(entry.alias());
    if (!chosenAlready(copy, candidate)) out.emplace_back(std::move(candidate), entry.alias());
  }
  return out;
}

std::vector<std::string> groupChoices(const snippets::SnippetBook& book, const Snippet& copy) {
  std::vector<std::string> groups = book.groups();
  if (!copy.group.empty() && std::find(groups.begin(), groups.end(), copy.group) == groups.end())
    groups.push_back(copy.group);
  return groups;
}

std::string whereText(const Snippet& copy, bool chosen, const ConnectModel& connect) {
  if (!chosen) return "Shown in every pane.";
  std::vector<std::string> labels;
  for (const SnippetHost& host : copy.hosts) labels.push_back(hostLabel(host, connect));
  if (labels.empty()) return "Choose the hosts it shows on.";
  std::string text = "Shown only in panes on ";
  for (std::size_t i = 0; i + 1 < labels.size(); ++i) {
    if (i > 0) text += ", ";
    text += labels[i];
  }
  if (labels.size() > 1) text += " and ";
  return text + labels.back() + ".";
}

std::string deleteTitle(const Snippet& copy) { return "Delete " + copy.title() + "?"; }

std::string countLine(std::size_t count, bool syncing) {
  return std::to_string(count) + (count == 1 ? " snippet" : " snippets") +
         (syncing ? " · synced through your sync service" : " · on this device");
}

std::string snippetsEmptyText(bool syncing) {
  std::string text = "Save the commands you type often. Run one from the terminal's side panel or the Snippets menu.";
  if (syncing) text += " Snippets sync to your other devices.";
  return text;
}

std::vector<snippets::SnippetSection> shownGroups(const snippets::SnippetBook& book, std::string_view search) {
  std::vector<snippets::SnippetSection> sections = book.sections();
  const std::string query = snippets::trimmedSpaces(search);
  if (query.empty()) return sections;
  const std::string folded = caseFolded(query);
  std::vector<snippets::SnippetSection> shown;
  for (snippets::SnippetSection& section : sections) {
    const bool groupHits = contains(section.group, folded);
    std::erase_if(section.snippets, [&](const Snippet& s) {
      return !groupHits && !contains(s.title(), folded) && !contains(s.text, folded);
    });
    if (!section.snippets.empty()) shown.push_back(std::move(section));
  }
  return shown;
}

std::vector<Snippet> shownSnippets(std::vector<Snippet> list, std::string_view search) {
  const std::string query = snippets::trimmedSpaces(search);
  if (query.empty()) return list;
  const std::string folded = caseFolded(query);
  std::erase_if(list, [&](const Snippet& s) {
    return !contains(s.title(), folded) && !contains(s.text, folded) && !contains(s.group, folded);
  });
  return list;
}

std::optional<snippets::Uuid> endOfGroup(const snippets::SnippetBook& book, const std::string& group,
                                         const std::optional<snippets::Uuid>& excluding) {
  std::vector<const Snippet*> order;
  for (const Snippet& s : book.snippets)
    if (!excluding || s.id != *excluding) order.push_back(&s);
  for (std::size_t i = order.size(); i-- > 0;) {
    if (order[i]->group != group) continue;
    if (i + 1 < order.size()) return order[i + 1]->id;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<snippets::Uuid> droppedSnippet(const snippets::SnippetBook& book, std::string_view search,
                                             const std::vector<std::string>& texts,
                                             const std::optional<snippets::Uuid>& before) {
  if (!search.empty() || texts.empty()) return std::nullopt;
  std::optional<snippets::Uuid> id = snippets::Uuid::parse(texts.front());
  if (!id || book.snippet(*id) == nullptr) return std::nullopt;
  if (before && *before == *id) return std::nullopt;
  return id;
}

}  // namespace norvo::connect
