/*
 * Implements the text rules of snippets: trimming by Unicode code point, comparing names by
 * canonical composition, and choosing the lines shown as title and subtitle. Hosts are turned into
 * one-string forms and back, and the JSON functions only wrap those forms. Trimming works on views
 * into the caller's text and copies only the final result.
 */
#include "snippets/snippet.h"

#include <utf8proc.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace norvo::snippets {
namespace {

constexpr std::string_view kSavedPrefix = "id:";
constexpr std::string_view kNamedPrefix = "name:";

// The code point at `at` and its length; an invalid byte counts as itself.
std::pair<utf8proc_int32_t, std::size_t> codePointAt(std::string_view s, std::size_t at) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + at),
                            static_cast<utf8proc_ssize_t>(s.size() - at), &cp);
  // A length of 1 keeps the callers' loops advancing past a bad byte. The value -1 matches neither
  // blank test below, so trimming keeps such bytes.
  if (n <= 0) return {-1, 1};
  return {cp, static_cast<std::size_t>(n)};
}

bool isSpaceOrTab(utf8proc_int32_t cp) {
  // Category Zs takes in the no-break space and the ideographic space as well as the plain one.
  // The tab is a control character and has to be named.
  return cp == 0x09 || (cp >= 0 && utf8proc_category(cp) == UTF8PROC_CATEGORY_ZS);
}

bool isBlankOrLineEnd(utf8proc_int32_t cp) {
  // U+2028 and U+2029 have categories of their own, not Zs, so they are listed here.
  return isSpaceOrTab(cp) || (cp >= 0x0A && cp <= 0x0D) || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

// Scans forward only, since code points are decoded from their first byte. For "  a b " `begin`
// stops at 2, `end` moves to 3 after "a" and to 5 after "b", and the last space leaves it there,
// giving "a b". Text that is all blank gives an empty view.
template <class Pred>
std::string_view trim(std::string_view s, Pred strip) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    auto [cp, n] = codePointAt(s, begin);
    if (!strip(cp)) break;
    begin += n;
  }
  std::size_t end = begin;  // just past the last kept code point
  for (std::size_t at = begin; at < s.size();) {
    auto [cp, n] = codePointAt(s, at);
    at += n;
    if (!strip(cp)) end = at;
  }
  return s.substr(begin, end - begin);
}

std::string nfc(std::string_view s) {
  // utf8proc wants a terminated string, which a view need not be, hence the copy. The result is
  // allocated with malloc and so is released with free.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> out(
      utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(std::string(s).c_str())), &std::free);
  // Text that is not UTF-8 has no normal form: it equals only itself.
  if (!out) return std::string(s);
  return reinterpret_cast<const char*>(out.get());
}

}  // namespace

Time now() {
  using namespace std::chrono;
  // kUnixEpoch is negative, so adding it moves the zero point forward: 978307200 Unix seconds
  // become 0.
  return duration<double>(system_clock::now().time_since_epoch()).count() + kUnixEpoch;
}

// Equal bytes settle it without the cost of normalising both texts.
bool sameText(std::string_view a, std::string_view b) { return a == b || nfc(a) == nfc(b); }

std::string sameTextKey(std::string_view text) { return nfc(text); }

bool operator==(const SnippetHost& a, const SnippetHost& b) {
  // A saved host never equals a named one. Past this branch neither side has an identifier, so
  // both names are present and may be dereferenced.
  if (a.savedID() != nullptr || b.savedID() != nullptr)
    return a.savedID() != nullptr && b.savedID() != nullptr && *a.savedID() == *b.savedID();
  return sameText(*a.name(), *b.name());
}

std::string SnippetHost::coded() const {
  if (const Uuid* id = savedID()) return std::string(kSavedPrefix) + id->text();
  return std::string(kNamedPrefix) + *name();
}

std::optional<SnippetHost> SnippetHost::fromCoded(std::string_view text) {
  if (text.starts_with(kSavedPrefix)) {
    auto id = Uuid::parse(text.substr(kSavedPrefix.size()));
    if (!id) return std::nullopt;
    return saved(*id);
  }
  if (text.starts_with(kNamedPrefix) && text.size() > kNamedPrefix.size())
    return named(std::string(text.substr(kNamedPrefix.size())));
  return std::nullopt;
}

base::Json snippetHostJson(const SnippetHost& host) { return host.coded(); }

base::Result<SnippetHost> snippetHostFromJson(const base::Json& value) {
  if (!value.is_string()) return base::fail("host " + base::dumpLine(value));
  const auto text = value.get<std::string>();
  auto host = SnippetHost::fromCoded(text);
  if (!host) return base::fail("host " + text);
  return *host;
}

// For "\r\n  ls \nx" the first piece is empty once its CR is gone and is skipped, and the second
// gives "ls". Without a further line feed `rest` becomes empty and the loop ends.
std::string Snippet::firstLine() const {
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view piece = rest.substr(0, end);
    // Text pasted from elsewhere may end its lines with CR LF.
    if (piece.ends_with('\r')) piece.remove_suffix(1);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::string_view trimmed = trim(piece, isSpaceOrTab);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return {};
}

std::string trimmedSpaces(std::string_view text) { return std::string(trim(text, isSpaceOrTab)); }

std::string Snippet::title() const {
  const std::string_view trimmed = trim(name, isSpaceOrTab);
  return trimmed.empty() ? firstLine() : std::string(trimmed);
}

// With a blank name the title already shows the first line, so the subtitle stays empty and the
// line is not shown twice.
std::string Snippet::subtitle() const { return trim(name, isSpaceOrTab).empty() ? std::string() : firstLine(); }

bool Snippet::hasText() const { return !trim(text, isBlankOrLineEnd).empty(); }

bool Snippet::matches(const std::optional<Uuid>& hostID, std::string_view hostName) const {
  // Must come before the test for empty hosts: a snippet whose hosts were all forgotten also has
  // an empty list, and would otherwise match every host.
  if (noHost) return false;
  if (hosts.empty()) return true;
  for (const auto& host : hosts) {
    // A saved entry is compared by identifier alone; a host that merely has a matching name does
    // not hit it.
    if (const Uuid* id = host.savedID()) {
      if (hostID && *hostID == *id) return true;
    } else if (!hostName.empty() && sameText(*host.name(), hostName)) {
      return true;
    }
  }
  return false;
}

}  // namespace norvo::snippets
