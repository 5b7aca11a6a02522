// Operating-system commands: title, palette and colour queries, working
// directory, hyperlinks and clipboard writes. Notifications, progress,
// agent status and shell marks have files of their own.
#include "engine/term/detail/osc.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <vector>

#include "engine/term/detail/codec.h"
#include "engine/term/detail/handlers.h"
#include "engine/term/detail/utf8.h"

namespace norvo::term::detail {
namespace {

// Splits at the first ";": the part before and the part after it (empty
// when there is none).
std::pair<std::string_view, std::string_view> splitFirst(std::string_view s) {
  const size_t semi = s.find(';');
  if (semi == std::string_view::npos) return {s, {}};
  return {s.substr(0, semi), s.substr(semi + 1)};
}

void colorQuery(Emulator& e, std::string_view number, uint32_t rgb, std::string_view arg, bool bel) {
  if (arg != "?") return;  // setting a colour is not for programs
  oscReply(e, fmt::format("{};{}", number, xrgb(rgb)), bel);
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The parts of a URL that OSC 7 needs.
struct FileUrl {
  std::string scheme;
  std::string host;  // without user information
  std::string path;  // percent escapes decoded
  bool absolute = false;  // the path as written begins with "/": "%2F" decodes to one but is not
};

bool isSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

std::optional<FileUrl> parseUrl(std::string_view url) {
  for (char c : url)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || std::isalpha(static_cast<unsigned char>(url[0])) == 0)
    return std::nullopt;
  if (!std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), isSchemeChar)) return std::nullopt;
  FileUrl out;
  out.scheme = lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  rest = rest.substr(0, rest.find('#'));
  rest = rest.substr(0, rest.find('?'));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    auto host = percentDecode(authority);
    if (!host) return std::nullopt;
    out.host = *host;
  }
  auto path = percentDecode(rest);
  if (!path) return std::nullopt;
  out.path = std::move(*path);
  out.absolute = rest.starts_with('/');
  return out;
}

}  // namespace

void oscReply(Emulator& e, std::string_view body, bool endedByBel) {
  std::string r = "\x1b]";
  r += body;
  r += endedByBel ? "\x07" : "\x1b\\";
  e.replyBytes(r);
}

std::string sanitizeTitle(std::string_view arg) {
  std::string out;
  size_t kept = 0;
  for (size_t i = 0; i < arg.size() && kept < kMaxTitle;) {
    const char32_t c = nextUtf8(arg, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    appendUtf8(out, c);
    ++kept;
  }
  return out;
}

std::string xrgb(uint32_t rgb) {
  return fmt::format("rgb:{:04x}/{:04x}/{:04x}", ((rgb >> 16) & 0xFF) * 257, ((rgb >> 8) & 0xFF) * 257,
                     (rgb & 0xFF) * 257);
}

void oscSequences(const Emulator& e, std::string& out) {
  if (!e.title.empty()) out += "\x1b]2;" + e.title + "\x07";
  // An absolute path gives "file://" and the path: the host part stays empty.
  if (!e.workingDirectory.empty())
    out += "\x1b]7;file://" + percentEncode(e.workingDirectory, "-_.~$&+,/:;=@") + "\x07";
  if (!e.remoteDirectory.empty()) out += "\x1b]7;" + e.remoteDirectory + "\x07";
  statusSequences(e, out);
  commandSequences(e, out);
}

std::optional<int64_t> parseInteger(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  }
  return negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
}

void setTitle(Emulator& e, std::string_view arg, bool) { e.title = sanitizeTitle(arg); }

void paletteQuery(Emulator& e, std::string_view arg, bool bel) {
  // Pairs of index and colour (or "?"), in order; a lone last element is no pair.
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    const size_t semi = arg.find(';', start);
    fields.push_back(arg.substr(start, semi - start));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  for (size_t i = 0; i + 1 < fields.size(); i += 2) {
    if (fields[i + 1] != "?") continue;  // the palette is never changed by a program
    const auto index = parseInteger(fields[i]);
    if (!index || *index < 0 || *index > 255) continue;
    const auto idx = static_cast<uint8_t>(*index);
    oscReply(e, fmt::format("4;{};{}", idx, xrgb(idx < 16 ? e.colors.palette[idx] : paletteColor(idx))), bel);
  }
}

void foregroundQuery(Emulator& e, std::string_view arg, bool bel) { colorQuery(e, "10", e.colors.foreground, arg, bel); }
void backgroundQuery(Emulator& e, std::string_view arg, bool bel) { colorQuery(e, "11", e.colors.background, arg, bel); }
void cursorColorQuery(Emulator& e, std::string_view arg, bool bel) { colorQuery(e, "12", e.colors.cursor, arg, bel); }

void workingDirectoryOsc(Emulator& e, std::string_view arg, bool) {
  auto url = parseUrl(arg);
  if (!url || url->scheme != "file" || !url->absolute) return;
  const std::string host = lower(url->host);
  if (host.empty() || host == "localhost" || (!e.hostname.empty() && host == e.hostname)) {
    e.workingDirectory = std::move(url->path);
    e.remoteDirectory.clear();
  } else {
    e.remoteDirectory = std::string(arg);
  }
}

void hyperlink(Emulator& e, std::string_view arg, bool) {
  const size_t semi = arg.find(';');
  Style s = e.pen;
  s.link = semi == std::string_view::npos ? 0 : e.links.intern(arg.substr(semi + 1));
  e.setPen(s);
}

void clipboardWrite(Emulator& e, std::string_view arg, bool) {
  if (!e.clipboard) return;
  // The whole string was "52;" and the argument; at the collection limit it
  // may have been cut, and half a text is worse than none.
  if (arg.size() + 3 >= kMaxOsc) return;
  const std::string_view data = splitFirst(arg).second;
  if (data.empty() || data == "?") return;  // reading the clipboard is never answered
  auto text = decodeBase64Strict(data, true);
  if (!text) text = decodeBase64Strict(data, false);
  if (!text || text->empty() || text->size() > kMaxClipboard || !isUtf8(*text)) return;
  e.clipboard(*text);
}

}  // namespace norvo::term::detail

namespace norvo::term {

const std::string& Terminal::remoteDirectory() const { return emu_->remoteDirectory; }

}  // namespace norvo::term
