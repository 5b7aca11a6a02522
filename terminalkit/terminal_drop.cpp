#include "terminalkit/terminal_drop.h"

#include <utf8proc.h>

#include <cstdio>

namespace norvo::terminalkit {
namespace {

constexpr std::string_view kSpecial = " !\"#$&'()*,;<=>?[\\]^`{|}~";

bool isControl(utf8proc_int32_t c) { return c < 0x20 || (c >= 0x7f && c < 0xa0); }

// The next scalar at `at` and its length; -1 for a byte that starts no
// valid UTF-8 sequence (its length is then 1).
std::pair<utf8proc_int32_t, std::size_t> next(std::string_view text, std::size_t at) {
  utf8proc_int32_t c = -1;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                  static_cast<utf8proc_ssize_t>(text.size() - at), &c);
  if (n <= 0) return {-1, 1};
  return {c, static_cast<std::size_t>(n)};
}

// Single-quoted parts for the printable runs, `$'\NNN'` pieces for each
// byte of a control character or of broken UTF-8.
std::string quotedWithoutControlBytes(std::string_view path) {
  std::string out;
  bool open = false;
  for (std::size_t at = 0; at < path.size();) {
    const auto [c, n] = next(path, at);
    if (c < 0 || isControl(c)) {
      if (open) out += '\'';
      open = false;
      out += "$'";
      for (std::size_t i = 0; i < n; ++i) {
        char piece[5];
        std::snprintf(piece, sizeof piece, "\\%03o", static_cast<unsigned char>(path[at + i]));
        out += piece;
      }
      out += '\'';
    } else {
      if (!open) out += '\'';
      open = true;
      if (c == '\'') {
        out += "'\\''";
      } else {
        out.append(path.substr(at, n));
      }
    }
    at += n;
  }
  if (open) out += '\'';
  return out;
}

}  // namespace

std::string TerminalDrop::escape(std::string_view path) {
  for (std::size_t at = 0; at < path.size();) {
    const auto [c, n] = next(path, at);
    if (c < 0 || isControl(c)) return quotedWithoutControlBytes(path);
    at += n;
  }
  // Scalar by scalar: a space that starts a cluster (a space and a combining
  // mark) still splits words, so it is escaped too.
  std::string out;
  out.reserve(path.size() + 8);
  for (char ch : path) {
    if (kSpecial.find(ch) != std::string_view::npos) out += '\\';
    out += ch;
  }
  return out;
}

std::string TerminalDrop::escapedPaths(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& path : paths) {
    out += escape(path);
    out += ' ';
  }
  return out;
}

}  // namespace norvo::terminalkit
