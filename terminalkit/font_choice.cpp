/*
 * Turns a font choice into its string and back, and picks the default from the user's languages.
 * Parsing tries the fixed strings of kBuiltIns, then the two prefixes, and ends in
 * defaultForLanguages(), so every input gives a choice. No font is looked up while parsing, so a
 * choice may name a font that cannot be found.
 */
#include "terminalkit/font_choice.h"

#include <array>
#include <utility>

#include "platform/preferred_languages.h"

namespace norvo::terminalkit {
namespace {

using Kind = TerminalFontChoice::Kind;

struct BuiltIn {
  Kind kind;
  std::string_view raw;
  std::string_view display;
};

// Every kind but installed and family needs an entry here; the first entry also serves as the last
// resort of rawValue() and displayName().
constexpr std::array<BuiltIn, 7> kBuiltIns = {{
    {Kind::sfMono, "sf-mono", "System Monospace"},
    {Kind::d2Coding, "d2coding", "D2Coding"},
    {Kind::jetBrainsMono, "jetbrains-mono", "JetBrains Mono"},
    {Kind::firaCode, "fira-code", "Fira Code"},
    {Kind::cascadiaCode, "cascadia-code", "Cascadia Code"},
    {Kind::udevGothic, "udev-gothic", "UDEV Gothic"},
    {Kind::vt323, "vt323", "VT323"},
}};

constexpr std::string_view kInstalledPrefix = "installed:";
constexpr std::string_view kFamilyPrefix = "family:";

bool isLanguage(std::string_view language, std::string_view code) {
  // The comparison is case-sensitive and wants the code to end at a hyphen or at the end of the
  // tag: "ko-KR" is Korean, "KO-KR" and "kok-IN" are not.
  return language == code || (language.size() > code.size() && language.starts_with(code) &&
                              language[code.size()] == '-');
}

}  // namespace

TerminalFontChoice TerminalFontChoice::installed(std::string postScriptName) {
  TerminalFontChoice c(Kind::installed);
  c.first_ = std::move(postScriptName);
  return c;
}

TerminalFontChoice TerminalFontChoice::family(std::string name, std::string id) {
  TerminalFontChoice c(Kind::family);
  c.first_ = std::move(name);
  c.second_ = std::move(id);
  return c;
}

TerminalFontChoice TerminalFontChoice::fromRawValue(std::string_view raw, const std::vector<std::string>& languages) {
  for (const BuiltIn& b : kBuiltIns) {
    if (raw == b.raw) return TerminalFontChoice(b.kind);
  }
  // An empty name after the prefix is accepted and kept.
  if (raw.starts_with(kInstalledPrefix)) return installed(std::string(raw.substr(kInstalledPrefix.size())));
  if (raw.starts_with(kFamilyPrefix)) {
    const std::string_view rest = raw.substr(kFamilyPrefix.size());
    // Splits at the first colon: "family:a:b:c" gives the id "a" and the name "b:c". An id must
    // therefore hold no colon, or its rawValue() would read back as another choice. With no colon
    // the string falls through to the default.
    if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
      return family(std::string(rest.substr(colon + 1)), std::string(rest.substr(0, colon)));
    }
  }
  return defaultForLanguages(languages);
}

TerminalFontChoice TerminalFontChoice::fromRawValue(std::string_view raw) {
  return fromRawValue(raw, platform::preferredLanguages());
}

std::string TerminalFontChoice::rawValue() const {
  switch (kind_) {
    case Kind::installed:
      return std::string(kInstalledPrefix) + first_;
    case Kind::family:
      return std::string(kFamilyPrefix) + second_ + ":" + first_;
    default:
      for (const BuiltIn& b : kBuiltIns) {
        if (b.kind == kind_) return std::string(b.raw);
      }
  }
  return std::string(kBuiltIns[0].raw);
}

std::string TerminalFontChoice::displayName() const {
  switch (kind_) {
    case Kind::installed:
      return installedFamilyName(first_);
    case Kind::family:
      return first_;
    default:
      for (const BuiltIn& b : kBuiltIns) {
        if (b.kind == kind_) return std::string(b.display);
      }
  }
  return std::string(kBuiltIns[0].display);
}

TerminalFontChoice TerminalFontChoice::defaultForLanguages(const std::vector<std::string>& languages) {
  // The order of the list decides, not the order of the two checks: {"en-US", "ja-JP", "ko-KR"}
  // gives UDEV Gothic.
  for (const std::string& language : languages) {
    if (isLanguage(language, "ko")) return TerminalFontChoice(Kind::d2Coding);
    if (isLanguage(language, "ja")) return TerminalFontChoice(Kind::udevGothic);
  }
  return TerminalFontChoice(Kind::jetBrainsMono);
}

TerminalFontChoice TerminalFontChoice::defaultForLanguages() {
  return defaultForLanguages(platform::preferredLanguages());
}

std::string TerminalFontChoice::defaultRawValue() { return defaultForLanguages().rawValue(); }

}  // namespace norvo::terminalkit
