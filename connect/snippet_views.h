// What the snippet editor and the Snippets page decide, apart from their
// widgets: when a snippet can be saved, which hosts and groups are offered,
// the footer and titles they show, the sections a search leaves and which
// drops are taken.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connect/connect_model.h"
#include "snippets/snippet_book.h"

namespace norvo::connect {

// ---- The editor

// A text with more than white space and line breaks, and, for chosen hosts,
// at least one.
bool canSave(const snippets::Snippet& copy, bool chosen);
// The hosts "+ Add" offers: the saved hosts in book order, then the
// configuration's entries, less those already chosen.
std::vector<std::pair<snippets::SnippetHost, std::string>> candidates(const snippets::Snippet& copy,
                                                                      const ConnectModel& connect);
// The book's groups, then the copy's own group when no stored snippet has it.
std::vector<std::string> groupChoices(const snippets::SnippetBook& book, const snippets::Snippet& copy);
// The footer of "Where it shows".
std::string whereText(const snippets::Snippet& copy, bool chosen, const ConnectModel& connect);
// "Delete " and the snippet's title and "?".
std::string deleteTitle(const snippets::Snippet& copy);

// ---- The page

// "3 snippets · on this device".
std::string countLine(std::size_t count, bool syncing);
// The empty page's invitation; it says that snippets sync only while they do.
std::string snippetsEmptyText(bool syncing);
// The sections a search leaves, each with the snippets it keeps.
std::vector<snippets::SnippetSection> shownGroups(const snippets::SnippetBook& book, std::string_view search);
// The snippets of `list` whose title, text or group holds the search, in
// their order; all of them for a blank search.
std::vector<snippets::Snippet> shownSnippets(std::vector<snippets::Snippet> list, std::string_view search);
// Where a drop on the foot of `group` goes: in front of the snippet after
// the group's last one, the dragged snippet left out; none for the end.
std::optional<snippets::Uuid> endOfGroup(const snippets::SnippetBook& book, const std::string& group,
                                         const std::optional<snippets::Uuid>& excluding);
// The snippet a drop moves, or none when the drop is refused: while
// searching, without a text, for a text that is not a snippet of the book,
// and onto the snippet's own row.
std::optional<snippets::Uuid> droppedSnippet(const snippets::SnippetBook& book, std::string_view search,
                                             const std::vector<std::string>& texts,
                                             const std::optional<snippets::Uuid>& before);

}  // namespace norvo::connect
