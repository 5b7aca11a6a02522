// Ghostty theme files: UTF-8 lines of key = value; "palette = N=#rrggbb"
// sets ANSI colour N, a few keys set the theme's colours, every other key is
// reported back as not used.
#include <utf8proc.h>

#include <array>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "terminalkit/detail/theme_readers.h"

namespace norvo::terminalkit::detail {
namespace {

// Longer digit strings than this cannot be a palette index.
constexpr std::size_t kMaxIndexDigits = 3;

// Lines split at every line break, Unicode's included; nothing when the
// bytes are not UTF-8.
std::optional<std::vector<std::string>> splitLines(std::string_view data) {
  std::vector<std::string> lines;
  std::string line;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(data.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(data.size());
  while (left > 0) {
    utf8proc_int32_t c;
    const utf8proc_ssize_t n = utf8proc_iterate(p, left, &c);
    // Zero or less means broken UTF-8, which fails the whole text. Going on would also mean moving
    // forward by nothing or backwards.
    if (n <= 0) return std::nullopt;
    const bool lineBreak = c == '\n' || c == '\r' || c == 0x0b || c == 0x0c || c == 0x85 || c == 0x2028 || c == 0x2029;
    if (lineBreak) {
      // Empty lines are dropped, so "\r\n" acts as one break: \r ends the line and \n finds
      // nothing to store. The clear() then puts the moved-from string back into a known state.
      if (!line.empty()) lines.push_back(std::move(line));
      line.clear();
    } else {
      line.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
    }
    p += n;
    left -= n;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(" \t") - first + 1));
}

base::Result<Rgb> readColor(const std::string& key, const std::string& value) {
  std::string_view digits = value;
  if (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
  Rgb color = 0;
  // The length is settled before a digit is read, so short forms such as #fff fail here and six
  // digits fill exactly 24 bits.
  bool ok = digits.size() == 6;
  for (char c : digits) {
    if (!ok) break;
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    ok = d >= 0;
    // Shifts in one hex digit: "#0a0b0c" ends as 0x0a0b0c. After a bad digit the value is
    // meaningless, but ok is already false and it is dropped.
    color = color * 16 + static_cast<Rgb>(d);
  }
  if (!ok) return base::fail(key + " = " + value + " is not a #rrggbb colour");
  return color;
}

std::optional<int> paletteIndex(const std::string& text) {
  // Three digits reach 999 at most, so the sum below cannot overflow. "007" gives 7 and "256"
  // gives nothing.
  if (text.empty() || text.size() > kMaxIndexDigits) return std::nullopt;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n <= 255 ? std::optional<int>(n) : std::nullopt;
}

// What has been read so far. Colours are optional so that one never set can be told from black,
// which is 0.
struct Reading {
  std::array<std::optional<Rgb>, 16> palette;
  std::optional<Rgb> background, foreground;
  TerminalTheme::Fields fields;
  std::vector<std::string> ignored;
};

base::Status readPalette(Reading& r, const std::string& value) {
  std::vector<std::string> parts;
  const auto eq = value.find('=');
  if (eq == std::string::npos) {
    parts.push_back(value);
  } else {
    for (std::string part : {value.substr(0, eq), value.substr(eq + 1)}) {
      // The value here is what follows the line's first =, such as "4=#0a0b0c". An empty half is
      // left out, so "4=" has one part and fails as not N=colour.
      if (!part.empty()) parts.push_back(trimmed(part));
    }
  }
  std::optional<int> index = parts.size() == 2 ? paletteIndex(parts[0]) : std::nullopt;
  if (!index) return base::fail("palette = " + value + " is not N=colour");
  // Indices 16 to 255 are reported as not used without their colour being looked at; 256 and up
  // have already failed above.
  if (*index >= 16) {
    r.ignored.push_back(fmt::format("palette {}", *index));
    return {};
  }
  NORVO_ASSIGN_OR_RETURN(Rgb color, readColor(fmt::format("palette {}", *index), parts[1]));
  r.palette[static_cast<std::size_t>(*index)] = color;
  return {};
}

base::Status readLine(Reading& r, const std::string& line) {
  const auto eq = line.find('=');
  const std::string key = trimmed(std::string_view(line).substr(0, eq));
  const std::string value = trimmed(std::string_view(line).substr(eq + 1));
  if (key == "palette") return readPalette(r, value);
  // A known key becomes a pointer to its slot, so one read below serves the six colours. A key
  // given twice keeps the later colour.
  std::optional<Rgb>* target = key == "background"             ? &r.background
                               : key == "foreground"           ? &r.foreground
                               : key == "cursor-color"         ? &r.fields.cursor
                               : key == "cursor-text"          ? &r.fields.cursorText
                               : key == "selection-background" ? &r.fields.selectionBackground
                               : key == "selection-foreground" ? &r.fields.selectionForeground
                                                               : nullptr;
  if (target == nullptr) {
    r.ignored.push_back(key);
    return {};
  }
  NORVO_ASSIGN_OR_RETURN(*target, readColor(key, value));
  return {};
}

}  // namespace

base::Result<ReadTheme> readGhosttyTheme(std::string_view data, const std::string& name) {
  auto lines = splitLines(data);
  if (!lines) return base::fail("neither an .itermcolors file nor a Ghostty theme");
  Reading r;
  for (const std::string& raw : *lines) {
    const std::string line = trimmed(raw);
    // Lines without = are skipped silently and not reported as ignored, which also ensures
    // readLine finds the = it splits at. A # starts a comment only at the front of a line; later
    // ones are part of the value.
    if (line.empty() || line.front() == '#' || line.find('=') == std::string::npos) continue;
    NORVO_TRY(readLine(r, line));
  }
  // The palette must be complete: one missing index of the sixteen fails the theme, and the copy
  // below relies on that.
  for (const auto& entry : r.palette) {
    if (!entry) return base::fail("palette is not colours 0 to 15");
  }
  if (!r.background || !r.foreground) return base::fail("no background or foreground");
  for (std::size_t i = 0; i < 16; ++i) r.fields.ansi[i] = *r.palette[i];
  r.fields.background = *r.background;
  r.fields.foreground = *r.foreground;
  r.fields.source = name;
  return ReadTheme{std::move(r.fields), std::move(r.ignored)};
}

}  // namespace norvo::terminalkit::detail
