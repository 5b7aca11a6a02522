#include "terminalkit/terminal_links.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <memory>

#include "base/text.h"

namespace norvo::terminalkit {

namespace {

constexpr std::u16string_view kAddressTrimmed = u".,;:!?'\"";
constexpr std::u16string_view kMentionTrimmed = u".,:;!?";
constexpr std::u16string_view kMentionSeparators = u"\"'`<>()[]{}|;,=";
constexpr int kMaxDigits = 9;

// Compiled once, read only afterwards.
const icu::RegexPattern* addressPattern() {
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError error{};
    std::unique_ptr<icu::RegexPattern> made(icu::RegexPattern::compile(
        icu::UnicodeString(u"(?:https?|ftp|file)://[^\\s<>\"'`\\x{7F}-\\x{9F}]+"), UREGEX_CASE_INSENSITIVE, error,
        status));
    return U_SUCCESS(status) ? std::move(made) : nullptr;
  }();
  return pattern.get();
}

bool isSeparator(char16_t u) {
  if (u >= 0xD800 && u <= 0xDFFF) return false;
  if (kMentionSeparators.find(u) != std::u16string_view::npos) return true;
  // White space and newlines: space separators, tab, the line breaks.
  return u == 0x09 || (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029 ||
         u_charType(u) == U_SPACE_SEPARATOR;
}

// The count of ASCII digits at `at`.
std::size_t digitsAt(std::u16string_view text, std::size_t at) {
  std::size_t n = 0;
  while (at + n < text.size() && text[at + n] >= u'0' && text[at + n] <= u'9') ++n;
  return n;
}

int number(std::u16string_view digits) {
  int value = 0;
  for (char16_t d : digits) value = value * 10 + (d - u'0');
  return value;
}

// A colon and 1 to 9 digits at `at`, followed by the end or another colon.
std::optional<std::u16string_view> colonNumber(std::u16string_view token, std::size_t at) {
  if (at >= token.size() || token[at] != u':') return std::nullopt;
  const std::size_t n = digitsAt(token, at + 1);
  if (n < 1 || n > kMaxDigits) return std::nullopt;
  if (at + 1 + n < token.size() && token[at + 1 + n] != u':') return std::nullopt;
  return token.substr(at + 1, n);
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

constexpr std::string_view kSubDelims = "!$&'()*+,;=";
constexpr std::string_view kGenDelims = ":/?#[]@";

void appendEscaped(std::string& out, unsigned char c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += '%';
  out += kDigits[c >> 4];
  out += kDigits[c & 15];
}

// An address with every byte RFC 3986 does not allow escaped, and a "%"
// that starts no escape escaped itself.
std::string escapeStray(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '%' && i + 2 < text.size() + 0 && isHex(text[i + 1]) && isHex(text[i + 2])) {
      out += text.substr(i, 3);
      i += 2;
    } else if (isUnreserved(c) || kSubDelims.find(static_cast<char>(c)) != std::string_view::npos ||
               kGenDelims.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

bool isLineFragment(std::string_view fragment) {
  // "L[1-9][0-9]*(C[1-9][0-9]*)?"
  auto digits = [&](std::size_t& at) {
    if (at >= fragment.size() || fragment[at] < '1' || fragment[at] > '9') return false;
    while (at < fragment.size() && fragment[at] >= '0' && fragment[at] <= '9') ++at;
    return true;
  };
  std::size_t at = 0;
  if (fragment.empty() || fragment[at++] != 'L' || !digits(at)) return false;
  if (at == fragment.size()) return true;
  return fragment[at++] == 'C' && digits(at) && at == fragment.size();
}

// The pointer's offset in the joined text; none past the row's last cell.
std::optional<int> pointerOffset(const TerminalSearch::Joined& joined, int row, int column) {
  if (row < 0 || row >= static_cast<int>(joined.lines.size())) return std::nullopt;
  const auto offset = joined.lines[static_cast<std::size_t>(row)].offset(column);
  if (!offset) return std::nullopt;
  return *offset + joined.starts[static_cast<std::size_t>(row)];
}

}  // namespace

// ---- RFC 3986 pieces

std::string percentEncodePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c) || kSubDelims.find(ch) != std::string_view::npos || c == ':' || c == '@' || c == '/') {
      out += ch;
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() + 0 && isHex(text[i + 1]) && isHex(text[i + 2])) {
      int value = 0;
      std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
      out += static_cast<char>(value);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// ---- Targets

std::optional<TerminalLinkTarget> TerminalLinkTarget::make(std::string_view link) {
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
  const std::size_t colon = link.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!isAlpha(link[0])) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = link[i];
    if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  const std::string scheme = base::asciiLowered(link.substr(0, colon));
  const std::string rest = escapeStray(link.substr(colon + 1));
  if (scheme == "http" || scheme == "https" || scheme == "ftp") return TerminalLinkTarget{Kind::web, scheme + ":" + rest};
  if (scheme != "file") return std::nullopt;

  std::string_view r = rest;
  std::string_view fragment;
  if (const std::size_t hash = r.find('#'); hash != std::string_view::npos) {
    fragment = r.substr(hash + 1);
    r = r.substr(0, hash);
  }
  if (const std::size_t query = r.find('?'); query != std::string_view::npos) r = r.substr(0, query);
  if (r.starts_with("//")) {
    const std::size_t slash = r.find('/', 2);
    r = slash == std::string_view::npos ? std::string_view() : r.substr(slash);
  }
  const std::string path = percentDecode(r);
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::string url = "file://" + percentEncodePath(path);
  if (isLineFragment(fragment)) url += "#" + std::string(fragment);
  return TerminalLinkTarget{Kind::hostFile, std::move(url)};
}

std::string TerminalPathMention::fileURLString(std::string_view path, int line, int column) {
  if (!path.starts_with('/')) return "file://" + std::string(path);
  std::string url = "file://" + percentEncodePath(path);
  if (line > 0) {
    url += "#L" + std::to_string(line);
    if (column >= 1) url += "C" + std::to_string(column);
  }
  return url;
}

// ---- Links

std::optional<TerminalLink> TerminalLink::find(std::span<const TerminalLine> lines, std::int64_t firstLine, int row,
                                               int column, std::span<const TerminalStyle> styles) {
  if (row < 0 || row >= static_cast<int>(lines.size())) return std::nullopt;

  // A styled hyperlink, continued over neighbouring runs with the same target.
  struct Listed {
    const TerminalRun* run;
    int row;
  };
  std::vector<Listed> listing;
  std::size_t hit = 0;
  bool found = false;
  for (std::size_t r = 0; r < lines.size(); ++r) {
    for (const TerminalRun& run : lines[r].runs) {
      if (!found && static_cast<int>(r) == row && run.column <= column && column < run.column + run.width()) {
        hit = listing.size();
        found = true;
      }
      listing.push_back({&run, static_cast<int>(r)});
    }
  }
  auto linkOf = [&](const Listed& entry) -> const std::string* {
    const int style = entry.run->style;
    if (style < 0 || style >= static_cast<int>(styles.size())) return nullptr;
    const std::string& link = styles[static_cast<std::size_t>(style)].link;
    return link.empty() ? nullptr : &link;
  };
  if (found) {
    if (const std::string* url = linkOf(listing[hit])) {
      std::size_t first = hit, last = hit;
      auto same = [&](std::size_t k) {
        const std::string* other = linkOf(listing[k]);
        return other && *other == *url;
      };
      while (first > 0 && same(first - 1)) --first;
      while (last + 1 < listing.size() && same(last + 1)) ++last;
      TerminalLink link{*url, {}, std::nullopt};
      for (std::size_t k = first; k <= last; ++k) {
        const std::int64_t line = firstLine + listing[k].row;
        const int end = listing[k].run->column + listing[k].run->width();
        if (!link.spans.empty() && link.spans.back().line == line) {
          link.spans.back().end = end;
        } else {
          link.spans.push_back({line, listing[k].run->column, end});
        }
      }
      return link;
    }
  }

  // An address written in the text.
  const TerminalSearch::Joined joined = TerminalSearch::join(lines);
  const auto offset = pointerOffset(joined, row, column);
  const icu::RegexPattern* pattern = addressPattern();
  if (!offset || !pattern) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString input(false, joined.text.data(), static_cast<int32_t>(joined.text.size()));
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
  if (U_FAILURE(status)) return std::nullopt;
  const std::u16string_view text = joined.text;
  while (matcher->find(status) && U_SUCCESS(status)) {
    const int location = matcher->start(status);
    int length = matcher->end(status) - location;
    while (length >= 1) {
      const char16_t last = text[static_cast<std::size_t>(location + length - 1)];
      if (kAddressTrimmed.find(last) != std::u16string_view::npos) {
        --length;
        continue;
      }
      const char16_t open = last == u')' ? u'(' : last == u']' ? u'[' : last == u'}' ? u'{' : 0;
      if (!open) break;
      const std::u16string_view match = text.substr(static_cast<std::size_t>(location), static_cast<std::size_t>(length));
      if (std::count(match.begin(), match.end(), last) <= std::count(match.begin(), match.end(), open)) break;
      --length;
    }
    if (length < 1) continue;
    if (location <= *offset && *offset < location + length) {
      const std::u16string_view address =
          text.substr(static_cast<std::size_t>(location), static_cast<std::size_t>(length));
      return TerminalLink{toUTF8(address), TerminalSearch::spans({location, length}, joined, firstLine), std::nullopt};
    }
  }
  return std::nullopt;
}

// ---- Path mentions

bool TerminalPathMention::isPlausiblePath(std::string_view candidate) {
  if (candidate.starts_with('-')) return false;
  if (candidate.find("://") != std::string_view::npos) return false;
  if (candidate.size() > kLongestPath) return false;
  if (candidate == "~" || candidate.starts_with("~/") || candidate.find('/') != std::string_view::npos) {
    return candidate != "/" && candidate != "//";
  }
  const std::size_t dot = candidate.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::u16string extension = toUTF16(candidate.substr(dot + 1));
  int count = 0;
  bool letter = false;
  for (std::size_t i = 0; i < extension.size(); ++count) {
    UChar32 c = 0;
    U16_NEXT(extension.data(), i, extension.size(), c);
    const auto mask = U_GET_GC_MASK(c);
    if (mask & U_GC_L_MASK) {
      letter = true;
    } else if (!(mask & U_GC_N_MASK) && c != '_') {
      return false;
    }
  }
  return count >= 1 && count <= 10 && letter;
}

std::optional<TerminalPathMention> TerminalPathMention::find(std::span<const TerminalLine> lines, std::int64_t firstLine,
                                                             int row, int column) {
  const TerminalSearch::Joined joined = TerminalSearch::join(lines);
  const auto at = pointerOffset(joined, row, column);
  if (!at) return std::nullopt;
  const std::u16string_view text = joined.text;
  const auto offset = static_cast<std::size_t>(*at);
  if (isSeparator(text[offset])) return std::nullopt;

  std::size_t start = offset;
  while (start > 0 && !isSeparator(text[start - 1])) --start;
  const bool quoted = start > 0 && text[start - 1] == u'"';
  std::size_t end = offset + 1;
  while (end < text.size() && !isSeparator(text[end])) ++end;
  while (end > start && kMentionTrimmed.find(text[end - 1]) != std::u16string_view::npos) --end;
  if (end == start) return std::nullopt;
  const std::u16string_view token = text.substr(start, end - start);

  // The path runs to the first colon after the first character; a line and
  // a column may follow, each a colon and 1 to 9 digits.
  const std::size_t firstLength = U16_IS_LEAD(token[0]) && token.size() > 1 ? 2 : 1;
  const std::size_t colon = token.find(u':', firstLength);
  const std::u16string_view path = token.substr(0, colon);
  std::optional<std::u16string_view> lineDigits, columnDigits;
  if (colon != std::u16string_view::npos) {
    lineDigits = colonNumber(token, colon);
    if (lineDigits) columnDigits = colonNumber(token, colon + 1 + lineDigits->size());
  }
  TerminalPathMention mention;
  mention.path = toUTF8(path);
  if (!isPlausiblePath(mention.path)) return std::nullopt;
  mention.line = lineDigits ? number(*lineDigits) : 0;
  mention.column = columnDigits ? number(*columnDigits) : 0;
  std::size_t length = path.size() + (lineDigits ? 1 + lineDigits->size() : 0) +
                       (columnDigits ? 1 + columnDigits->size() : 0);
  const std::u16string_view rest = text.substr(start + length);

  if (mention.line == 0) {
    bool placed = false;
    if (start + length == end && rest.starts_with(u'(')) {
      // "(line)" or "(line,column)", the form some compilers print.
      const std::size_t n = digitsAt(rest, 1);
      if (n >= 1 && n <= kMaxDigits) {
        std::size_t at2 = 1 + n;
        int col = 0;
        if (at2 < rest.size() && rest[at2] == u',') {
          std::size_t k = at2 + 1;
          if (k < rest.size() && rest[k] == u' ') ++k;
          const std::size_t m = digitsAt(rest, k);
          if (m >= 1 && m <= kMaxDigits) {
            col = number(rest.substr(k, m));
            at2 = k + m;
          }
        }
        if (at2 < rest.size() && rest[at2] == u')') {
          mention.line = number(rest.substr(1, n));
          mention.column = col;
          length += at2 + 1;
          placed = true;
        }
      }
    }
    constexpr std::u16string_view kTraceback = u"\", line ";
    if (!placed && quoted && rest.starts_with(kTraceback)) {
      const std::size_t n = std::min<std::size_t>(digitsAt(rest, kTraceback.size()), kMaxDigits);
      if (n >= 1) mention.line = number(rest.substr(kTraceback.size(), n));
    }
  }
  if (offset < start || offset >= start + length) return std::nullopt;
  mention.spans = TerminalSearch::spans({static_cast<int>(start), static_cast<int>(length)}, joined, firstLine);
  return mention;
}

}  // namespace norvo::terminalkit
