// The notices of what ships in the resource folder: for every font, glyph
// set and theme, its names, licence, copyright lines and licence text, read
// from Licences/manifest.json.
//
// The manifest is a JSON list of entries {"path", "kind", "name", "licence",
// "copyright": [...], "licenceFile"?}. Entries that share kind, licence file
// and licence become one notice; an entry without a licence file gets none.
#pragma once

#include <string>
#include <vector>

#include "terminalkit/resources.h"

namespace norvo::terminalkit {

class TerminalLicences {
 public:
  struct Notice {
    enum class Kind { font, glyphs, theme };
    Kind kind = Kind::font;
    std::vector<std::string> names;
    std::string licence;
    std::vector<std::string> copyright;
    // Empty when the licence file is missing or unreadable.
    std::string text;

    // The kind, a colon and the names joined by commas ("font:A,B").
    std::string id() const;
    bool operator==(const Notice&) const = default;
  };

  static std::string_view kindText(Notice::Kind kind);

  // The notices of the process's resource folder, read on first use.
  static const std::vector<Notice>& notices();
  // Fonts first, then glyphs, then themes, each kind in manifest order; a
  // missing or malformed manifest gives none.
  static std::vector<Notice> read(const TerminalResources& resources);
};

}  // namespace norvo::terminalkit
