// The text viewer's syntaxes and the coloured runs of a text.
//
// `FileSyntax::detect` picks a syntax from a file's name and, failing that,
// from a "#!" first line; `FileSyntax::tokens` cuts UTF-16 text into spans,
// each naming a `FileToken` (colours are chosen by whoever shows the text).
// The scanners are small single-pass lexers, not grammars: comments,
// strings, numbers, keys, variables and keywords for shell, python, json,
// yaml, config and Dockerfile text; time stamps, quoted strings and level
// words for logs. Everything here is pure and runs on any thread.
//
// Offsets count UTF-16 code units; only U+000A ends a line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvo::textviewer {

enum class FileToken : std::uint8_t {
  comment = 0,
  string = 1,
  number = 2,
  keyword = 3,   // keywords, Dockerfile instructions, literal words
  key = 4,       // yaml and config keys, section headers, json object keys
  variable = 5,  // shell variables, yaml anchors and aliases, python decorators
  error = 6,
  warning = 7,
  info = 8,
  debug = 9,
  time = 10,
};
inline constexpr int kFileTokenCount = 11;

// The token of a raw value; none above 10.
std::optional<FileToken> fileToken(std::uint8_t raw);

// One coloured run: `length` (at least 1) units from `location`. A run is
// never longer than the shown text, which stays far below 2^31 units; 16
// bytes rather than 24, as a dense text has a span every ten units and a
// build of megabytes writes them all to fresh memory.
struct FileSpan {
  std::int64_t location = 0;
  std::int32_t length = 0;
  FileToken token = FileToken::comment;
  friend bool operator==(const FileSpan&, const FileSpan&) = default;
};
static_assert(sizeof(FileSpan) == 16);

class FileSyntax {
 public:
  // In the order of the list of all cases.
  enum Value : std::uint8_t { shell, python, json, yaml, config, log, dockerfile, plain };
  static constexpr Value kAll[] = {shell, python, json, yaml, config, log, dockerfile, plain};

  constexpr FileSyntax(Value value = plain) : value_(value) {}
  constexpr operator Value() const { return value_; }

  // The case's name ("shell" … "plain").
  std::string_view rawValue() const;
  // The syntax of a raw value; none for any other text.
  static std::optional<FileSyntax> fromRaw(std::string_view raw);

  // The syntax of a file named `name` (its last path component) whose text
  // begins with `text` (UTF-8; empty when nothing was read yet).
  static FileSyntax detect(std::string_view name, std::string_view text);

  // The spans of `units` in this syntax, in increasing location, never
  // overlapping; plain gives none.
  std::vector<FileSpan> tokens(std::u16string_view units) const;

  // The token of a log level word, compared lower-cased; none for others.
  static std::optional<FileToken> levelToken(std::string_view word);

 private:
  Value value_;
};

}  // namespace norvo::textviewer
