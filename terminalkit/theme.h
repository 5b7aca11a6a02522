// Colour themes: the theme record, its drawing colours with the 256-entry
// palette, the JSON theme file, and the colours handed to the core.
//
// The palette's entries 0 to 15 are the theme's ANSI colours; 16 to 231 are
// the xterm 6x6x6 colour cube and 232 to 255 its grey ramp, the same for
// every theme. Every reader of theme files fails with a FileError: one
// message that names the offending key.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "terminalkit/color.h"

namespace terminal::v1 {
class TerminalColors;
}

namespace norvo::terminalkit {

// A theme's drawing colours, made once per theme and shared by its copies.
struct TerminalThemeColors {
  Rgb foreground = 0;
  Rgb background = 0;
  std::optional<Rgb> cursor;
  std::optional<Rgb> cursorText;
  std::optional<Rgb> selection;
  std::optional<Rgb> selectionText;
  std::array<Rgb, 256> palette{};
};

// Entries 16 to 255 of every theme's palette.
Rgb fixedPaletteColor(int index);

class TerminalTheme {
 public:
  enum class Appearance { light, dark };
  // The error of every theme reader: its message is the whole description.
  using FileError = base::Error;

  struct Fields {
    std::string id;
    std::string name;
    std::string family;
    Appearance appearance = Appearance::dark;
    Rgb background = 0;
    Rgb foreground = 0;
    std::optional<Rgb> cursor;
    std::optional<Rgb> cursorText;
    std::optional<Rgb> selectionBackground;
    std::optional<Rgb> selectionForeground;
    std::array<Rgb, 16> ansi{};
    std::string source;
    std::string converted;
  };

  explicit TerminalTheme(Fields fields);

  // Reads a JSON theme file.
  [[nodiscard]] static base::Result<TerminalTheme> fromJson(std::string_view data);
  // The fixed-layout JSON form, UTF-8.
  std::string json() const;
  // The colours the core needs: cursor falls back to the foreground, and the
  // palette is the 16 ANSI colours only.
  terminal::v1::TerminalColors terminalColors() const;
  // Background, foreground and palette 1 to 6, for the theme list's preview.
  std::array<Rgb, 8> swatch() const;
  TerminalTheme copy(std::string id, std::string name) const;

  // Dark when the background's relative luminance is below 0.1791.
  static Appearance appearanceFor(Rgb background);
  static std::string_view appearanceText(Appearance appearance);

  const Fields& fields() const { return fields_; }
  const std::string& id() const { return fields_.id; }
  const std::string& name() const { return fields_.name; }
  const std::string& family() const { return fields_.family; }
  Appearance appearance() const { return fields_.appearance; }
  Rgb background() const { return fields_.background; }
  Rgb foreground() const { return fields_.foreground; }
  const std::optional<Rgb>& cursor() const { return fields_.cursor; }
  const std::optional<Rgb>& cursorText() const { return fields_.cursorText; }
  const std::optional<Rgb>& selectionBackground() const { return fields_.selectionBackground; }
  const std::optional<Rgb>& selectionForeground() const { return fields_.selectionForeground; }
  const std::array<Rgb, 16>& ansi() const { return fields_.ansi; }
  const std::string& source() const { return fields_.source; }
  const std::string& converted() const { return fields_.converted; }
  const TerminalThemeColors& colors() const { return *colors_; }

  // source, converted and colors take no part.
  bool operator==(const TerminalTheme& other) const;

 private:
  Fields fields_;
  std::shared_ptr<const TerminalThemeColors> colors_;
};

// The light and the dark theme a pane chooses from.
struct TerminalThemePair {
  TerminalTheme light;
  TerminalTheme dark;

  TerminalThemePair(TerminalTheme light, TerminalTheme dark) : light(std::move(light)), dark(std::move(dark)) {}
  explicit TerminalThemePair(const TerminalTheme& theme) : light(theme), dark(theme) {}
  // The pair of the shipped basic themes.
  static const TerminalThemePair& basic();

  const TerminalTheme& theme(bool wantDark) const { return wantDark ? dark : light; }
  bool operator==(const TerminalThemePair&) const = default;
};

}  // namespace norvo::terminalkit
