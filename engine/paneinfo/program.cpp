/*
 * Turns a process's argument list into the words shown to the user. displayArgs rewrites the
 * words, and programText and processName both start from its result, so a tab and a port's holder
 * name a program alike. The rewriting works on a copy, and only the joined text is cut to length.
 */
#include "engine/paneinfo/program.h"

#include <re2/re2.h>

namespace norvo::paneinfo {

namespace {

const RE2& interpreters() {
  static const RE2 re("^(node|nodejs|bun|python[0-9.]*|ruby|perl)$");
  return re;
}

std::string_view dirName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  // A bare name gives ".", never "bin", so "node server.js" keeps its interpreter.
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Byte offset where the code point numbered `n` (from 0) starts; npos when
// the text has no more than n code points.
std::size_t codePointOffset(std::string_view text, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (seen == n) return i;
    ++seen;
  }
  // Text of exactly n code points also ends here, which leaves a 120-character text uncut.
  return std::string_view::npos;
}

}  // namespace

std::string_view baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  // The size test keeps "/" as it is; taking what follows its slash would give an empty name.
  if (slash == std::string_view::npos || path.size() == 1) return path;
  return path.substr(slash + 1);
}

std::vector<std::string> displayArgs(const std::vector<std::string>& args, const std::string& comm) {
  if (args.empty()) return comm.empty() ? std::vector<std::string>{} : std::vector<std::string>{comm};
  std::vector<std::string> out = args;
  std::string_view first = baseName(out[0]);
  if (!first.empty() && first.front() == '-') first.remove_prefix(1);
  out[0] = std::string(first);
  // out[0] has already lost its folder, so "/usr/bin/python3.11" matches, while out[1] still has
  // the path that is tested for "bin".
  if (out.size() >= 2 && RE2::FullMatch(out[0], interpreters()) && baseName(dirName(out[1])) == "bin") {
    out.erase(out.begin());
    out[0] = std::string(baseName(out[0]));
  }
  return out;
}

std::string programText(const std::vector<std::string>& args, const std::string& comm) {
  std::string text;
  for (const std::string& word : displayArgs(args, comm)) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  std::size_t cut = codePointOffset(text, kMaxProgram);
  // Keeps 119 code points and adds the ellipsis, 120 in all; cutting where a code point starts
  // never splits a UTF-8 sequence.
  if (cut != std::string::npos) text = text.substr(0, codePointOffset(text, kMaxProgram - 1)) + "…";
  return text;
}

std::string processName(const std::vector<std::string>& args, const std::string& comm) {
  std::vector<std::string> words = displayArgs(args, comm);
  return words.empty() ? std::string() : words.front();
}

}  // namespace norvo::paneinfo
