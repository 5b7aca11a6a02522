/*
 * Maps file names, raw names and raw bytes to syntaxes and tokens. Detection is a chain in which
 * the first match returns: the extension lists, then whole names and parts of names, then the
 * interpreter on a "#!" line, then plain. The file name is lower-cased once at the top, so the
 * lists it is compared with must be written in lower case. The functions share no mutable state
 * and need no order of calls; an unknown raw value gives nullopt rather than a default.
 */
#include "textviewer/file_syntax.h"

#include <algorithm>
#include <array>

namespace norvo::textviewer {
namespace {

// Indexed by `FileSyntax::Value`, so the entries must stand in the order of the enumerators.
constexpr std::array<std::string_view, 8> kSyntaxNames = {"shell",  "python", "json",       "yaml",
                                                          "config", "log",    "dockerfile", "plain"};

std::string lowerNameASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool nameIsOneOf(std::string_view value, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The characters before the first line feed. A carriage return and line
// feed pair is one character that is not a line feed, so it does not end
// the line.
std::string_view shebangLine(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return text.substr(0, i);
  return text;
}

std::optional<FileSyntax> syntaxOfExtension(std::string_view ext) {
  if (nameIsOneOf(ext, {"sh", "bash", "zsh", "ksh", "command"})) return FileSyntax::shell;
  if (nameIsOneOf(ext, {"py", "pyw", "pyi"})) return FileSyntax::python;
  if (nameIsOneOf(ext, {"json", "jsonl", "geojson", "ipynb"})) return FileSyntax::json;
  if (nameIsOneOf(ext, {"yaml", "yml"})) return FileSyntax::yaml;
  if (nameIsOneOf(ext, {"conf", "cfg", "ini", "toml", "env", "properties", "service", "desktop"})) return FileSyntax::config;
  if (nameIsOneOf(ext, {"log", "out", "err"})) return FileSyntax::log;
  return std::nullopt;
}

}  // namespace

std::optional<FileToken> fileToken(std::uint8_t raw) {
  // The cast below is valid because the enumerators run from 0 to 10 without a gap.
  if (raw >= kFileTokenCount) return std::nullopt;
  return static_cast<FileToken>(raw);
}

std::string_view FileSyntax::rawValue() const { return kSyntaxNames[value_]; }

std::optional<FileSyntax> FileSyntax::fromRaw(std::string_view raw) {
  for (Value v : kAll)
    if (kSyntaxNames[v] == raw) return FileSyntax(v);
  return std::nullopt;
}

FileSyntax FileSyntax::detect(std::string_view fileName, std::string_view text) {
  // Must outlive `ext`, which is a view into this string.
  const std::string name = lowerNameASCII(fileName);
  const auto dot = name.rfind('.');
  // ".bashrc" has no extension: its only "." is its first character.
  const std::string_view ext =
      dot == std::string::npos || dot == 0 ? std::string_view() : std::string_view(name).substr(dot + 1);
  // An unknown extension falls through: "app.log.1" gives "1", which no list holds, and the
  // ".log." test below settles it.
  if (!ext.empty())
    if (auto byExtension = syntaxOfExtension(ext)) return *byExtension;
  if (nameIsOneOf(name, {"dockerfile", "containerfile"}) || name.starts_with("dockerfile.") ||
      nameIsOneOf(ext, {"dockerfile", "containerfile"}))
    return dockerfile;
  if (nameIsOneOf(name, {".bashrc", ".zshrc", ".profile", ".bash_profile", ".bash_logout", ".zprofile", ".zshenv"}))
    return shell;
  if (name.ends_with(".log") || name.find(".log.") != std::string::npos || nameIsOneOf(name, {"syslog", "messages"}))
    return log;
  if (name == ".env" || name.ends_with("config") || name == "authorized_keys") return config;
  const std::string_view line = shebangLine(text);
  if (line.starts_with("#!")) {
    // Tested before "sh", so a line holding both is python. Both are case-sensitive substring
    // searches, which lets "sh" cover "bash" and "zsh".
    if (line.find("python") != std::string_view::npos) return python;
    if (line.find("sh") != std::string_view::npos) return shell;
  }
  return plain;
}

}  // namespace norvo::textviewer
