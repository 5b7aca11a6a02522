// The text test: whether looking at a file opens the text viewer at once
// (`text`), reads the file first and opens the viewer only when the host
// finds text (`undecided`), or fetches the file for the in-app preview
// (`notText`). Files panes and terminal panes ask the same test.
//
// The name decides, never the contents: a syntax the text viewer knows by
// name or extension, else the file's type in the desktop's shared MIME
// database, matched by name alone. The database is the caller's
// (app/panes/file_text_kind.h reads it through Qt); the rule is here.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "filebrowser/file_item.h"

namespace norvo::filebrowser {

enum class FileTextKind : std::uint8_t { notText, text, undecided };

// Types that are text, as themselves or through a type they inherit.
inline constexpr std::array<std::string_view, 7> kTextTypes = {
    "text/plain", "application/json", "application/x-yaml", "application/x-shellscript",
    "text/x-log", "application/xml",  "text/csv"};
// Types that say nothing about the contents: a name the database does not
// know, and executables (a script or a program).
inline constexpr std::array<std::string_view, 2> kUndecidedTypes = {"application/octet-stream",
                                                                    "application/x-executable"};

// What the MIME database makes of a file's name.
struct NamedType {
  bool known = false;  // a type the name gives, other than the database's default
  std::string name;    // that type
  // Whether the type is the one named, inherits it at any depth, or is
  // known by it as an alias.
  std::function<bool(std::string_view type)> inherits;
};
using TypeOfName = std::function<NamedType(std::string_view fileName)>;

FileTextKind textKind(const FileItem& item, const TypeOfName& typeOf);

}  // namespace norvo::filebrowser
