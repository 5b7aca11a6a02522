/*
 * Turns a folder of Markdown files into a searchable book and resolves the links written in it.
 * HelpLibrary::load has readContents split "contents.md" into groups of file names and builds one
 * HelpDocument from each listed file that reads as UTF-8. HelpDocument::make does the costly work
 * once (title, byline, blocks, search fold), so a search only folds its query and looks for
 * substrings. Links are matched against the names as listed, by way of HelpLibrary::document.
 */
#include "helpbook/help_library.h"

#include "base/private_file.h"
#include "helpbook/text.h"

namespace norvo::helpbook {
namespace {

constexpr std::string_view kGroupPrefix = "## ";
constexpr std::string_view kEntryPrefix = "- [";
constexpr std::string_view kBylinePrefix = "> Author:";
constexpr std::string_view kUpdatedMarker = "Last updated: ";
// A middle dot between spaces.
constexpr std::string_view kSeparator = " \u00B7 ";

// Yields at least one piece, even for empty text, so callers may use front() unchecked. "a\n"
// gives "a" and "". The pieces are views and live only as long as the text behind them.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t end = text.find('\n');
    out.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return out;
    text.remove_prefix(end + 1);
  }
}

// The words of a query: pieces between white-space characters.
std::vector<std::string> words(std::string_view query) {
  std::vector<std::string> out;
  std::string word;
  forEachCharacter(query, [&](std::string_view character, char32_t first) {
    if (!isWhiteSpace(first)) {
      word += character;
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      // A moved-from string has an unspecified value; clear makes it surely empty before the next
      // word is gathered.
      word.clear();
    }
  });
  // The last word has no white space after it to trigger the push above.
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

// Folds with the same function that made Body::folded; without that the plain substring search in
// holdsAll would miss words that differ in case or accents.
std::vector<std::string> foldedWords(std::string_view query) {
  std::vector<std::string> out = words(query);
  for (std::string& word : out) word = folded(word);
  return out;
}

// The run of numbers and hyphens at the start of `text`.
std::string_view dateAtStart(std::string_view text) {
  std::size_t length = 0;
  // The walk goes on to the end of the text, so this flag latches: once a character is neither
  // number nor hyphen, later digits no longer count. "2026-01-31 (revision 3)" gives "2026-01-31".
  bool going = true;
  forEachCharacter(text, [&](std::string_view character, char32_t first) {
    going = going && (first == '-' || isNumeric(first));
    // Counts bytes, not characters, so that the cut below falls on a character boundary for digits
    // of several bytes too.
    if (going) length += character.size();
  });
  return text.substr(0, length);
}

// The byline for this build, or nothing when the third line is no byline
// with a date.
std::optional<std::pair<std::string, std::string>> rewrittenByline(std::string_view line, std::string_view version) {
  if (!line.starts_with(kBylinePrefix)) return std::nullopt;
  // The marker ends in a space, so "Last updated:2026-01-31" is not found and the line stays as
  // written.
  const std::size_t marker = line.find(kUpdatedMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  const std::string_view date = dateAtStart(line.substr(marker + kUpdatedMarker.size()));
  if (date.empty()) return std::nullopt;
  // Built afresh: the author and whatever follows the date are dropped. With version "V" the
  // result is "> Norvo · For V · Last updated: 2026-01-31"; an empty version leaves out the middle
  // part.
  std::string byline = "> Norvo";
  if (!version.empty()) byline += std::string(kSeparator) + "For " + std::string(version);
  byline += std::string(kSeparator) + std::string(kUpdatedMarker) + std::string(date);
  return std::pair{std::move(byline), std::string(date)};
}

// Text that percentDecoded rejects is kept unchanged, so "bad%zz" stays "bad%zz" rather than
// making the link fail.
std::string decodedOrAsWritten(std::string_view text) { return percentDecoded(text).value_or(std::string(text)); }

// A scheme as URLs write one: a letter, then letters, digits, "+", "-" or
// ".", then a colon.
bool hasScheme(std::string_view text) {
  auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.empty() || !isLetter(text.front())) return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return true;
    // A character that no scheme may hold before the first colon settles it: "docs/a:b" stops at
    // the slash and counts as a path.
    if (!isLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

// The last "/"-separated component, a trailing "/" ignored.
std::string_view lastComponent(std::string_view path) {
  // One trailing slash goes, so "dir/" gives "dir" while "/" gives an empty name, which link turns
  // into no link.
  if (path.ends_with('/')) path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool sameOptional(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  // When a holds a value, the check above has made sure that b does too, so both may be
  // dereferenced.
  return !a || sameText(*a, *b);
}

}  // namespace

HelpDocument HelpDocument::make(std::string file, std::string_view text, std::string_view version) {
  auto body = std::make_shared<Body>();
  body->file = std::move(file);
  std::vector<std::string_view> split = lines(text);

  std::string_view first = split.front();
  // Just a single number sign followed by a space is a title mark; "#Hello" and "## Hello" keep
  // theirs in the title.
  if (first.starts_with("# ")) first.remove_prefix(2);
  body->title = std::string(trimHorizontal(first));

  // Declared outside the block because split[2] becomes a view of it, which the joining loop below
  // still reads.
  std::string byline;
  if (split.size() >= 3) {
    if (auto rewritten = rewrittenByline(split[2], version)) {
      byline = std::move(rewritten->first);
      body->updated = std::move(rewritten->second);
      split[2] = byline;
    }
  }
  // Puts line feeds back between the pieces only, so a text without a byline comes out byte for
  // byte as it went in, a final line feed included.
  for (std::size_t i = 0; i < split.size(); ++i) {
    if (i > 0) body->text += '\n';
    body->text += split[i];
  }
  // Blocks and fold are made after the rewrite, so what is shown and what is searched agree with
  // text(), and a replaced author is not found.
  body->blocks = MarkdownDocument::parse(body->text);
  body->folded = folded(body->title + "\n" + body->text);
  return HelpDocument(std::move(body));
}

// Looks for substrings, not whole words: "sh" is found in "share" and in "shells". An empty list
// holds for any document.
bool HelpDocument::holdsAll(const std::vector<std::string>& foldedWords) const {
  for (const std::string& word : foldedWords) {
    if (body_->folded.find(word) == std::string::npos) return false;
  }
  return true;
}

bool HelpDocument::matches(std::string_view query) const { return holdsAll(foldedWords(query)); }

bool HelpDocument::operator==(const HelpDocument& other) const {
  // Copies share one body, so the pointer test spares them the comparison of whole texts.
  return body_ == other.body_ || (sameText(file(), other.file()) && sameText(text(), other.text()));
}

bool HelpGroup::operator==(const HelpGroup& other) const {
  return sameText(name, other.name) && documents == other.documents;
}

bool HelpLink::Anchor::operator==(const Anchor& other) const { return sameText(name, other.name); }
bool HelpLink::Document::operator==(const Document& other) const {
  return sameText(file, other.file) && sameOptional(anchor, other.anchor);
}
bool HelpLink::Missing::operator==(const Missing& other) const { return sameText(path, other.path); }
bool HelpLink::Outside::operator==(const Outside& other) const { return sameText(url, other.url); }

std::vector<std::pair<std::string, std::vector<std::string>>> readContents(std::string_view contents) {
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  for (std::string_view line : lines(contents)) {
    if (line.starts_with(kGroupPrefix)) {
      groups.emplace_back(std::string(trimHorizontal(line.substr(kGroupPrefix.size()))), std::vector<std::string>{});
      continue;
    }
    // The check for an open group also guards groups.back() below, which is undefined on an empty
    // vector.
    if (!line.starts_with(kEntryPrefix) || groups.empty()) continue;
    const std::size_t open = line.find("](");
    if (open == std::string_view::npos) continue;
    const std::size_t close = line.find(')', open + 2);
    if (close == std::string_view::npos) continue;
    // The name lies between "](" and the first ")" after it. In "- [A](a.md)" open is 4 and close
    // is 10, so 4 characters are taken from position 6: "a.md".
    groups.back().second.emplace_back(line.substr(open + 2, close - open - 2));
  }
  return groups;
}

base::Result<HelpLibrary> HelpLibrary::load(const std::filesystem::path& folder, std::string_view version) {
  auto contents = base::readFile(folder / "contents.md");
  if (!contents) return base::fail("could not read the help's table of contents", contents.error());
  if (!isUtf8(*contents)) return base::fail("the help's table of contents is not UTF-8");

  HelpLibrary library;
  // The list is a temporary that the loop keeps alive; binding by non-const reference lets the
  // names be moved out of it.
  for (auto& [name, files] : readContents(*contents)) {
    HelpGroup group{std::move(name), {}};
    for (std::string& file : files) {
      // Joined as text: a listed name that starts with "/" stays inside the
      // folder, where path joining would take it as the whole path.
      auto text = base::readFile(folder.string() + "/" + file);
      if (!text || !isUtf8(*text)) continue;
      // The file name is moved away here, so it has to be used for the path first.
      group.documents.push_back(HelpDocument::make(std::move(file), *text, version));
    }
    if (!group.documents.empty()) library.groups.push_back(std::move(group));
  }
  return library;
}

// The pointers lead into the vectors in groups and are valid only while those vectors and the
// library stay unchanged.
std::vector<const HelpDocument*> HelpLibrary::allDocuments() const {
  std::vector<const HelpDocument*> out;
  for (const HelpGroup& group : groups) {
    for (const HelpDocument& document : group.documents) out.push_back(&document);
  }
  return out;
}

const HelpDocument* HelpLibrary::firstDocument() const {
  for (const HelpGroup& group : groups) {
    // load leaves no group empty, but groups is public and can be filled in other ways, so front()
    // is guarded.
    if (!group.documents.empty()) return &group.documents.front();
  }
  return nullptr;
}

const HelpDocument* HelpLibrary::document(std::string_view name) const {
  for (const HelpGroup& group : groups) {
    for (const HelpDocument& document : group.documents) {
      // Compares the whole listed name, folders included. A name listed twice gives its first
      // entry.
      if (sameText(document.file(), name)) return &document;
    }
  }
  return nullptr;
}

std::vector<HelpGroup> HelpLibrary::search(std::string_view query) const {
  if (trimHorizontal(query).empty()) return groups;
  // Folded once for the whole search, where calling matches would fold the query again for each
  // document.
  const std::vector<std::string> wanted = foldedWords(query);
  std::vector<HelpGroup> out;
  for (const HelpGroup& group : groups) {
    HelpGroup found{group.name, {}};
    for (const HelpDocument& document : group.documents) {
      // One document has to hold all the words by itself; they do not add up across a group. The
      // copy pushed here shares its body with the original.
      if (document.holdsAll(wanted)) found.documents.push_back(document);
    }
    if (!found.documents.empty()) out.push_back(std::move(found));
  }
  return out;
}

std::optional<HelpLink> HelpLibrary::link(std::string_view destination) const {
  const std::string_view d = trimHorizontal(destination);
  if (d.starts_with('#')) {
    const std::string_view name = d.substr(1);
    if (name.empty()) return std::nullopt;
    return HelpLink{HelpLink::Anchor{decodedOrAsWritten(name)}};
  }
  if (hasScheme(d)) return HelpLink{HelpLink::Outside{std::string(d)}};

  std::string_view path = d;
  std::optional<std::string> anchor;
  // Split before decoding, so an encoded "%23" stays part of the file name instead of starting an
  // anchor.
  if (const std::size_t hash = d.find('#'); hash != std::string_view::npos) {
    path = d.substr(0, hash);
    if (hash + 1 < d.size()) anchor = decodedOrAsWritten(d.substr(hash + 1));
  }
  const std::string decoded = decodedOrAsWritten(path);
  // A view into decoded, which must outlive it. Leading folders do not count: "docs/deeper/a.md"
  // and "../a.md" both look up "a.md".
  const std::string_view name = lastComponent(decoded);
  if (name.empty()) return std::nullopt;
  if (document(name) != nullptr) return HelpLink{HelpLink::Document{std::string(name), std::move(anchor)}};
  // Carries the full decoded path, not just the last component, and drops the anchor.
  return HelpLink{HelpLink::Missing{decoded}};
}

}  // namespace norvo::helpbook
