// The snippet library: its snippets in library order (by `order`, then by
// `created`, then by the upper-case id) after every change. Operations that
// mark a snippet changed take the time to stamp, the current time when left
// out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "snippets/snippet.h"

namespace norvo::snippets {

struct SnippetSection {
  std::string group;  // empty for the snippets without a group
  std::vector<Snippet> snippets;

  friend bool operator==(const SnippetSection&, const SnippetSection&) = default;
};

struct SnippetBook {
  std::vector<Snippet> snippets;

  // The same snippets in library order (a stable sort).
  static std::vector<Snippet> sorted(std::vector<Snippet> snippets);

  // The first snippet in library order with this id.
  const Snippet* snippet(const Uuid& id) const;
  // Each non-empty group once, in the order the groups first occur.
  std::vector<std::string> groups() const;
  // One section per group in that order, then one without a name for the
  // snippets without a group when there are any.
  std::vector<SnippetSection> sections() const;
  // The snippets meant for this host, in library order.
  std::vector<Snippet> snippetsFor(const std::optional<Uuid>& hostID, std::string_view hostName) const;

  // The snippet editor's save: stamps `modified`; a new snippet goes last.
  void upsert(Snippet snippet, Time at = now());
  // Stores the snippet as it is, in place of every one with its id (for
  // snippets that arrive from the user's other devices).
  void put(Snippet snippet);
  // Removes every snippet with this id.
  void remove(const Uuid& id);
  // The drop of a drag: puts the snippet just before `before` (at the end
  // when none is given or it is not in the book) and into `group`. Takes
  // the midpoint of its new neighbours' orders, or when there is no number
  // between them numbers the whole book 1, 2, 3, ... afresh.
  void move(const Uuid& id, const std::optional<Uuid>& before, const std::string& group, Time at = now());
  // Removes the host from every snippet that names it. A snippet left
  // without hosts is meant for no host, never for every host: a command
  // meant for one machine must not be offered on all of them.
  void forgetHost(const SnippetHost& host, Time at = now());

  friend bool operator==(const SnippetBook&, const SnippetBook&) = default;
};

}  // namespace norvo::snippets
