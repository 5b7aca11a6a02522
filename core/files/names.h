// The texts that every file operation builds on: paths cleaned lexically,
// values quoted for `sh -c` commands, the lines of a command's output, and
// the names given to new items.
//
// Paths are byte strings with "/" between elements; nothing here looks at the
// file system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace norvo::files {

// The most of a failed command's error output that travels on.
inline constexpr std::size_t kFirstLineLimit = 4096;

// The path with repeated slashes collapsed, "." elements removed, ".."
// elements resolved (at the root they stay at the root) and no trailing
// slash; "." for an empty relative path.
std::string cleanPath(std::string_view path);
// `base` and `rest` joined by a slash, cleaned.
std::string joinPath(std::string_view base, std::string_view rest);
// The last element of a cleaned path ("/" for the root).
std::string baseName(std::string_view path);
// The cleaned path without its last element: "." when it has none, "/" for
// the root and its children.
std::string dirName(std::string_view path);
// Fails for a path holding a NUL byte, which the systems below would cut short.
base::Status plainPath(std::string_view path);

// The text in single quotes, each single quote inside written '\'' so that
// sh reads the text back byte for byte: it's -> 'it'\''s'.
std::string quote(std::string_view text);
// "sh -c <script> sh <arg>...": the script reads its arguments as "$1",
// "$2", "$@" and never as shell text.
std::string scriptCommand(std::string_view script, const std::vector<std::string>& args = {});

// The text up to the first line feed, without a carriage return before it,
// at most kFirstLineLimit bytes.
std::string firstLine(std::string_view text);
// The text split at line feeds, the ones at the end dropped, without empty lines.
std::vector<std::string> lines(std::string_view text);
// The text without the line feeds at its end, split at every other line
// feed; empty lines are kept.
std::vector<std::string_view> allLines(std::string_view text);
// The text without white space at either end.
std::string_view trimSpace(std::string_view text);

// The form in which a search compares names: trimmed, in Unicode normal
// form C, lower case. Text that is not UTF-8 is only trimmed and has its
// ASCII letters lowered.
std::string fold(std::string_view text);

// The last element of a name, without NUL bytes; "file" for an empty name,
// "/", "." and "..".
std::string cleanName(std::string_view name);
// The name for the n-th copy: "report 2.pdf" for ("report.pdf", 2); the name
// itself for n = 1.
std::string numbered(std::string_view name, int n);

}  // namespace norvo::files
