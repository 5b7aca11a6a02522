// The terminal font the user picks, with its stable string form, and the
// typeface: that font with ligatures, line spacing and a font for Chinese.
//
// String forms: "sf-mono", "d2coding", "jetbrains-mono", "fira-code",
// "cascadia-code", "udev-gothic", "vt323", "installed:<PostScript name>" and
// "family:<id>:<name>" (the id ends at the first colon; the name may hold
// more). Any other string reads as the default for the user's languages.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminalkit/face.h"

namespace norvo::terminalkit {

class TerminalFontChoice {
 public:
  enum class Kind { sfMono, d2Coding, jetBrainsMono, firaCode, cascadiaCode, udevGothic, vt323, installed, family };

  TerminalFontChoice() = default;
  explicit TerminalFontChoice(Kind kind) : kind_(kind) {}
  static TerminalFontChoice installed(std::string postScriptName);
  static TerminalFontChoice family(std::string name, std::string id);

  // Never fails: anything unknown gives the default for `languages`.
  static TerminalFontChoice fromRawValue(std::string_view raw, const std::vector<std::string>& languages);
  static TerminalFontChoice fromRawValue(std::string_view raw);
  std::string rawValue() const;
  // "System Monospace" for the system's monospaced font; the family name of
  // an installed font as fontconfig matches it.
  std::string displayName() const;

  // The first Korean or Japanese language decides; else JetBrains Mono.
  static TerminalFontChoice defaultForLanguages(const std::vector<std::string>& languages);
  static TerminalFontChoice defaultForLanguages();
  static std::string defaultRawValue();

  Kind kind() const { return kind_; }
  const std::string& postScriptName() const { return first_; }
  const std::string& name() const { return first_; }
  const std::string& id() const { return second_; }

  // Faces of the choice (regular, bold, italic, bold italic) at a size in
  // points; the system's monospaced faces wherever the font cannot be found.
  TerminalFaces faces(double size) const;
  // The same, or nothing when the font cannot be found.
  std::optional<TerminalFaces> availableFaces(double size) const;
  TerminalFace font(double size) const;
  bool isAvailable() const;
  // Whether the regular face holds 漢, 们 and 這.
  bool coversChinese() const;

  bool operator==(const TerminalFontChoice&) const = default;

 private:
  Kind kind_ = Kind::sfMono;
  std::string first_;   // PostScript name, or a family's name
  std::string second_;  // a family's id
};

// The type settings that shape the cell grid.
struct TerminalTypeface {
  // Line spacings the settings offer: 0.9 to 1.2 in steps of 0.05.
  static constexpr double kLineSpacingMin = 0.9;
  static constexpr double kLineSpacingMax = 1.2;
  static constexpr double kLineSpacingStep = 0.05;

  TerminalFontChoice font;
  bool ligatures = false;
  double lineSpacing = 1.0;
  std::optional<TerminalFontChoice> chinese;

  // A spacing that is not a number is never equal, not even to itself.
  bool operator==(const TerminalTypeface&) const = default;
};

}  // namespace norvo::terminalkit

template <>
struct std::hash<norvo::terminalkit::TerminalFontChoice> {
  std::size_t operator()(const norvo::terminalkit::TerminalFontChoice& c) const noexcept {
    return std::hash<std::string>()(c.rawValue());
  }
};
