// The user's snippets: pieces of text sent into a terminal, optionally
// followed by Return, meant for every host or for chosen ones, placed in an
// optional group and kept in an order the user sets by dragging.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "hosts/uuid.h"

namespace norvo::snippets {

// The host book's identifiers: a saved host is named by its own.
using hosts::Uuid;

// A point in time as the library stores it: seconds since 2001-01-01
// 00:00:00 UTC, fractions allowed.
using Time = double;
// 1970-01-01 00:00:00 UTC, the time a snippet without one reads as.
inline constexpr Time kUnixEpoch = -978307200.0;
Time now();

// One host a snippet is meant for: a saved host by its identifier, or a host
// given by name.
class SnippetHost {
 public:
  static SnippetHost saved(Uuid id) { return SnippetHost(id); }
  static SnippetHost named(std::string name) { return SnippetHost(std::move(name)); }

  // "id:" and the upper-case UUID, or "name:" and the name unchanged.
  std::string coded() const;
  // The host of a one-string form; none for a malformed "id:", the bare
  // "name:" or any other prefix (letter case counts).
  static std::optional<SnippetHost> fromCoded(std::string_view text);

  const Uuid* savedID() const { return std::get_if<Uuid>(&value_); }
  const std::string* name() const { return std::get_if<std::string>(&value_); }

  // The same case and equal payloads (names as canonically equal text).
  friend bool operator==(const SnippetHost& a, const SnippetHost& b);

 private:
  explicit SnippetHost(Uuid id) : value_(id) {}
  explicit SnippetHost(std::string name) : value_(std::move(name)) {}

  std::variant<Uuid, std::string> value_;
};

// A host as JSON: its one-string form. Reading fails with "host <text>"
// when the text is not a host.
base::Json snippetHostJson(const SnippetHost& host);
[[nodiscard]] base::Result<SnippetHost> snippetHostFromJson(const base::Json& value);

struct Snippet {
  Uuid id;                         // set when made, never changed
  std::string name;                // may be empty
  std::string text;                // what is sent; may hold several lines
  bool pressReturn = true;         // Return is sent after the text
  std::vector<SnippetHost> hosts;  // empty: every host, unless `noHost`
  // Every host it was meant for was forgotten: it is kept, for no host, and
  // never becomes one for every host by losing its last host.
  bool noHost = false;
  std::string group;               // empty: no group
  double order = 0;                // smaller first; not necessarily whole or distinct
  Time created = kUnixEpoch;
  Time modified = kUnixEpoch;      // when the library last changed it

  // The name trimmed of spaces and tabs, or else the first line.
  std::string title() const;
  // The first line of the text with something in it, trimmed of spaces and
  // tabs; empty when there is none.
  std::string firstLine() const;
  // The first line when the snippet has a name, else empty.
  std::string subtitle() const;
  // Whether the text holds anything but white space and line ends.
  bool hasText() const;
  // Whether the snippet is meant for the host with this identifier or name:
  // one for no host never is, one for every host always is; otherwise the
  // first entry that hits decides
  // (a name hits only a non-empty, canonically equal name).
  bool matches(const std::optional<Uuid>& hostID, std::string_view hostName) const;

  friend bool operator==(const Snippet&, const Snippet&) = default;
};

// The text less its spaces and tabs at both ends; line breaks stay.
std::string trimmedSpaces(std::string_view text);

// Equality of host and group names: canonically equivalent Unicode
// sequences are equal.
bool sameText(std::string_view a, std::string_view b);
// The one spelling all texts `sameText` to this one share (its canonical
// composition; text that is not UTF-8 stands for itself), for keying.
std::string sameTextKey(std::string_view text);

}  // namespace norvo::snippets
