/*
 * Splits, joins and rewrites text without keeping any state between calls. Every path helper that
 * joins or splits goes through cleanPath first, so they agree on slashes, "." and "..".
 * scriptCommand passes each piece through quote, and fold trims with trimSpace before it compares
 * forms. trimSpace and allLines return views into the caller's text, which has to outlive them;
 * the others return values of their own.
 */
#include "core/files/names.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace norvo::files {

std::string cleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  // These are views into path and are copied only when the result is put together.
  std::vector<std::string_view> kept;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(at, end - at);
    at = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // ".." removes the ordinary element before it. With none left it is dropped under the root
      // but kept in a relative path: "a/../.." keeps "a", removes it, then keeps "..".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(element);
      }
      continue;
    }
    kept.push_back(element);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out.append(kept[i]);
  }
  return out.empty() ? "." : out;
}

// `rest` is always taken as relative: "/a" and "/b" give "/a/b". Its ".." can climb out of `base`:
// "/a" and "../b" give "/b".
std::string joinPath(std::string_view base, std::string_view rest) {
  std::string joined(base);
  joined += '/';
  joined.append(rest);
  return cleanPath(joined);
}

std::string baseName(std::string_view path) {
  std::string clean = cleanPath(path);
  if (clean == "/") return clean;
  auto slash = clean.rfind('/');
  return slash == std::string::npos ? clean : clean.substr(slash + 1);
}

std::string dirName(std::string_view path) {
  std::string clean = cleanPath(path);
  auto slash = clean.rfind('/');
  if (slash == std::string::npos) return ".";
  // A slash at the start is the only one left for the root and its children, and cutting there
  // would leave an empty text.
  return slash == 0 ? "/" : clean.substr(0, slash);
}

base::Status plainPath(std::string_view path) {
  // Below us a path ends at its first NUL: the rest would be dropped without
  // a word, and another item named.
  if (path.find('\0') != std::string_view::npos) return base::fail("a path cannot hold a NUL byte");
  return {};
}

std::string quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string scriptCommand(std::string_view script, const std::vector<std::string>& args) {
  // The last "sh" becomes the script's $0. Without it the first argument would land there and "$1"
  // would hold the second.
  std::string out = "sh -c " + quote(script) + " sh";
  for (const auto& arg : args) {
    out += ' ';
    out += quote(arg);
  }
  return out;
}

std::string firstLine(std::string_view text) {
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return std::string(text.substr(0, kFirstLineLimit));
}

std::vector<std::string> lines(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    // The last line may have no line feed; min then ends it at the end of the text.
    std::size_t end = std::min(text.find('\n', at), text.size());
    if (end > at) out.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Unlike lines, this gives one empty line for an empty text, and "a\n\nb\n" gives "a", "" and "b",
// so positions stay true.
std::vector<std::string_view> allLines(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::vector<std::string_view> out;
  for (std::size_t at = 0;;) {
    const auto end = text.find('\n', at);
    if (end == std::string_view::npos) {
      out.push_back(text.substr(at));
      return out;
    }
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
}

std::string_view trimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::string fold(std::string_view text) {
  // utf8proc_NFC reads up to a NUL, which a view does not promise to have; the copy does.
  const std::string trimmed(trimSpace(text));
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> composed(
      utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(trimmed.c_str())), &std::free);
  // utf8proc gives null for text that is not valid UTF-8.
  if (!composed) {
    std::string out = trimmed;
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  std::string out;
  const auto* at = composed.get();
  for (;;) {
    utf8proc_int32_t cp = 0;
    // The length of -1 means that the text ends at its NUL, which is read as code point 0 and
    // stops the loop.
    const auto n = utf8proc_iterate(at, -1, &cp);
    if (n <= 0 || cp == 0) break;
    at += n;
    utf8proc_uint8_t bytes[4];
    const auto written = utf8proc_encode_char(utf8proc_tolower(cp), bytes);
    out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(written));
  }
  return out;
}

// NUL bytes go first, so that a name such as "." followed by a NUL is still seen as "." and
// becomes "file".
std::string cleanName(std::string_view name) {
  std::string s;
  for (char c : name)
    if (c != '\0') s += c;
  while (!s.empty() && s.back() == '/') s.pop_back();
  auto slash = s.rfind('/');
  if (slash != std::string::npos) s.erase(0, slash + 1);
  if (s.empty() || s == "." || s == "..") return "file";
  return s;
}

std::string numbered(std::string_view name, int n) {
  if (n == 1) return std::string(name);
  auto dot = name.rfind('.');
  // A name whose only dot starts it (".bashrc") has no extension.
  if (dot == 0 || dot == std::string_view::npos) dot = name.size();
  return std::string(name.substr(0, dot)) + " " + std::to_string(n) + std::string(name.substr(dot));
}

}  // namespace norvo::files
