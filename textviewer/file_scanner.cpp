// The scanners behind FileSyntax::tokens: one pass over UTF-16 units with a
// few units of look-ahead or look-behind per step. Words are looked up in
// fixed tables without being copied, log words only after cheap tests
// (length, first letter), so a multi-megabyte text costs little more than
// the pass itself.
#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <vector>
#include <utility>

#include "textviewer/file_syntax.h"

namespace norvo::textviewer {
namespace {

// A fixed set of ASCII words, looked up straight from UTF-16 units: the
// length and the first and last units pick one of a few hundred buckets, and
// only the words in that bucket are compared, so most words of a text are
// turned away without a comparison.
class WordTable {
 public:
  enum class Fold { none, upper, lower };

  WordTable(std::initializer_list<std::string_view> words, Fold fold = Fold::none,
            std::initializer_list<std::uint8_t> values = {})
      : fold_(fold) {
    auto value = values.begin();
    for (std::string_view word : words) {
      buckets_[slot(word.size(), static_cast<char16_t>(word.front()), static_cast<char16_t>(word.back()))].push_back(
          {word, value == values.end() ? std::uint8_t{0} : *value++});
      longest_ = std::max(longest_, word.size());
    }
  }

  // The value filed with `units` (folded as the table was made); none when absent.
  std::optional<std::uint8_t> find(std::u16string_view units) const {
    if (units.empty() || units.size() > longest_) return std::nullopt;
    const auto& bucket = buckets_[slot(units.size(), folded(units.front()), folded(units.back()))];
    for (const auto& [word, value] : bucket)
      if (word.size() == units.size() && matches(word, units)) return value;
    return std::nullopt;
  }
  bool contains(std::u16string_view units) const { return find(units).has_value(); }

 private:
  struct Entry {
    std::string_view word;
    std::uint8_t value;
  };
  static constexpr std::size_t kBuckets = 256;
  static std::size_t slot(std::size_t length, char16_t first, char16_t last) {
    return (length * 31 + first * 7 + last) % kBuckets;
  }
  char16_t folded(char16_t u) const {
    if (fold_ == Fold::upper && u >= 'a' && u <= 'z') return static_cast<char16_t>(u - 'a' + 'A');
    if (fold_ == Fold::lower && u >= 'A' && u <= 'Z') return static_cast<char16_t>(u - 'A' + 'a');
    return u;
  }
  bool matches(std::string_view word, std::u16string_view units) const {
    for (std::size_t i = 0; i < word.size(); ++i)
      if (folded(units[i]) != static_cast<unsigned char>(word[i])) return false;
    return true;
  }

  Fold fold_;
  std::size_t longest_ = 0;
  std::array<std::vector<Entry>, kBuckets> buckets_;
};

const WordTable& shellKeywords() {
  static const auto* const words =
      new WordTable{"if",     "then",   "else",     "elif",     "fi",      "for",   "while", "until",
                    "do",     "done",   "case",     "esac",     "in",      "function", "return", "local",
                    "export", "select", "readonly", "declare",  "set",     "unset", "shift", "exit",
                    "source", "trap",   "break",    "continue", "eval",    "exec"};
  return *words;
}

const WordTable& pythonKeywords() {
  static const auto* const words =
      new WordTable{"False", "None",     "True",  "and",    "as",     "assert", "async",    "await",
                    "break", "class",    "continue", "def", "del",    "elif",   "else",     "except",
                    "finally", "for",    "from",  "global", "if",     "import", "in",       "is",
                    "lambda", "nonlocal", "not",  "or",     "pass",   "raise",  "return",   "try",
                    "while", "with",     "yield", "match",  "case",   "self"};
  return *words;
}

// Compared upper-cased: "from" and "From" at a line's start count.
const WordTable& dockerfileInstructions() {
  static const auto* const words = new WordTable(
      {"FROM", "RUN", "CMD", "LABEL", "MAINTAINER", "EXPOSE", "ENV", "ADD", "COPY", "ENTRYPOINT", "VOLUME", "USER",
       "WORKDIR", "ARG", "ONBUILD", "STOPSIGNAL", "HEALTHCHECK", "SHELL", "AS"},
      WordTable::Fold::upper);
  return *words;
}

const WordTable& literalWords() {
  static const auto* const words = new WordTable{"true", "false", "null", "yes",  "no",   "on",   "off",
                                                 "True", "False", "Null", "NULL", "TRUE", "FALSE"};
  return *words;
}

const WordTable& monthNames() {
  static const auto* const words =
      new WordTable{"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return *words;
}

// Compared lower-cased; the value is the token's raw value.
const WordTable& levelWords() {
  using T = FileToken;
  constexpr auto raw = [](T t) { return static_cast<std::uint8_t>(t); };
  static const auto* const words = new WordTable(
      {"error", "err", "fatal", "critical", "crit", "panic", "failed", "failure", "exception", "traceback", "emerg",
       "alert", "warn", "warning", "info", "notice", "debug", "trace"},
      WordTable::Fold::lower,
      {raw(T::error), raw(T::error), raw(T::error), raw(T::error), raw(T::error), raw(T::error), raw(T::error),
       raw(T::error), raw(T::error), raw(T::error), raw(T::error), raw(T::error), raw(T::warning), raw(T::warning),
       raw(T::info), raw(T::info), raw(T::debug), raw(T::debug)});
  return *words;
}

std::optional<FileToken> levelOf(std::u16string_view units) {
  const auto raw = levelWords().find(units);
  if (!raw) return std::nullopt;
  return static_cast<FileToken>(*raw);
}

constexpr std::u16string_view kLevelInitials = u"efcpwindta";

// The classes of each ASCII unit, as bits: a digit, a letter, a unit of a
// word (those and "_"), of a number (a word's and "."), of a key (a word's
// and "-", ".", "/", "@"), of a shell word (a word's and "-"), and a unit
// that may end a quoted string (a quote, "`", "\\" or a line feed).
constexpr std::uint8_t kDigitClass = 1, kLetterClass = 2, kWordClass = 4, kNumberClass = 8, kKeyClass = 16,
                       kDashedWordClass = 32, kStringStopClass = 64;
constexpr std::array<std::uint8_t, 128> kUnitClasses = [] {
  std::array<std::uint8_t, 128> classes{};
  for (int u = 0; u < 128; ++u) {
    const bool digit = u >= '0' && u <= '9';
    const bool letter = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
    const bool word = digit || letter || u == '_';
    std::uint8_t c = 0;
    if (digit) c |= kDigitClass;
    if (letter) c |= kLetterClass;
    if (word) c |= kWordClass;
    if (word || u == '.') c |= kNumberClass;
    if (word || u == '-' || u == '.' || u == '/' || u == '@') c |= kKeyClass;
    if (word || u == '-') c |= kDashedWordClass;
    if (u == '"' || u == '\'' || u == '`' || u == '\\' || u == '\n') c |= kStringStopClass;
    classes[static_cast<std::size_t>(u)] = c;
  }
  return classes;
}();

// Units past ASCII look up DEL, which is of no class.
inline std::uint8_t classesOf(char16_t u) { return kUnitClasses[u < 128 ? u : 127]; }

// What the code scanners try at an ASCII unit, by syntax: one lookup in
// place of a test per kind of run. Units past ASCII pass.
enum class CodeStep : std::uint8_t {
  pass,       // colours nothing
  blank,      // a space or tab: the line has not begun
  feed,       // a line feed
  comment,    // "#", or ";" in config
  quote,      // a string's opening quote, "`" in shell
  dollar,     // a variable in shell and config
  anchor,     // "&" or "*" in yaml
  decorator,  // "@" in python
  digit,
  minus,      // a number's sign
  letter,     // a word's first unit, "_" too
};
using CodeSteps = std::array<CodeStep, 128>;

constexpr CodeSteps codeStepsOf(FileSyntax::Value syntax) {
  using V = FileSyntax::Value;
  const bool shellLike = syntax == V::shell || syntax == V::dockerfile;
  CodeSteps steps{};
  for (int u = 0; u < 128; ++u) {
    CodeStep step = CodeStep::pass;
    if (u == ' ' || u == '\t') step = CodeStep::blank;
    else if (u == '\n') step = CodeStep::feed;
    else if ((u == '#' && syntax != V::json) || (u == ';' && syntax == V::config)) step = CodeStep::comment;
    else if (u == '"' || u == '\'' || (u == '`' && shellLike)) step = CodeStep::quote;
    else if (u == '$' && (shellLike || syntax == V::config)) step = CodeStep::dollar;
    else if ((u == '&' || u == '*') && syntax == V::yaml) step = CodeStep::anchor;
    else if (u == '@' && syntax == V::python) step = CodeStep::decorator;
    else if (u >= '0' && u <= '9') step = CodeStep::digit;
    else if (u == '-') step = CodeStep::minus;
    else if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_') step = CodeStep::letter;
    steps[static_cast<std::size_t>(u)] = step;
  }
  return steps;
}

constexpr std::array<CodeSteps, std::size(FileSyntax::kAll)> kCodeSteps = [] {
  std::array<CodeSteps, std::size(FileSyntax::kAll)> all{};
  for (FileSyntax::Value syntax : FileSyntax::kAll) all[syntax] = codeStepsOf(syntax);
  return all;
}();


}  // namespace

// The working state of one FileSyntax::tokens call.
class FileScanner {
 public:
  // A little room first: once it is used up, growSpans() reserves for the
  // rest of the text at the rate seen, so the spans move once, while small.
  FileScanner(std::u16string_view units, FileSyntax syntax) : units_(units), n_(units.size()), syntax_(syntax) {
    spans_.reserve(std::min<std::size_t>(n_ / 8, kFirstRoom));
  }

  std::vector<FileSpan> take() { return std::move(spans_); }

  void scanCode();
  void scanLog();

 private:
  // The character classes: ASCII only; every other unit, surrogates
  // included, belongs to none of them. Only U+000A is a line feed. One
  // table lookup per test, as the scanners test nearly every unit of a text
  // several times over.
  static bool isDigit(char16_t u) { return (classesOf(u) & kDigitClass) != 0; }
  static bool isLetter(char16_t u) { return (classesOf(u) & kLetterClass) != 0; }
  static bool isWordUnit(char16_t u) { return (classesOf(u) & kWordClass) != 0; }
  static bool isNumberUnit(char16_t u) { return (classesOf(u) & kNumberClass) != 0; }
  static bool isKeyUnit(char16_t u) { return (classesOf(u) & kKeyClass) != 0; }
  static bool isBlank(char16_t u) { return u == ' ' || u == '\t'; }
  static char16_t lowerUnit(char16_t u) { return u >= 'A' && u <= 'Z' ? static_cast<char16_t>(u - 'A' + 'a') : u; }

  void add(std::size_t from, std::size_t to, FileToken token) {
    // A run longer than a span holds (a string over gigabytes) goes as several.
    for (; to - from > kLongestSpan; from += kLongestSpan) push(from, kLongestSpan, token);
    push(from, to - from, token);
  }
  void push(std::size_t from, std::size_t length, FileToken token) {
    if (spans_.size() == spans_.capacity()) growSpans();
    spans_.push_back({static_cast<std::int64_t>(from), static_cast<std::int32_t>(length), token});
  }
  static constexpr std::size_t kLongestSpan = std::numeric_limits<std::int32_t>::max();
  static constexpr std::size_t kFirstRoom = 4096;
  // Past the reserved room, room for the rest at the rate seen so far (and
  // a little more), so a dense text moves its spans once, not at every doubling.
  [[gnu::noinline]] void growSpans() {
    const std::size_t seen = std::max<std::size_t>(position_, 1);
    const std::size_t expected = spans_.size() + spans_.size() * (n_ - std::min(position_, n_)) / seen;
    spans_.reserve(std::max(expected + expected / 8, spans_.size() * 2) + 16);
  }
  char16_t at(std::size_t i) const { return i < n_ ? units_[i] : 0; }
  bool codeComment(char16_t u, bool lineStart);
  bool scanKey();
  void scanString(char16_t quote);
  void scanVariable();
  // A yaml anchor or alias ("&name", "*name") or a python decorator: its
  // mark and the units of `classes` after it, as a variable.
  void scanMarkedName(std::uint8_t classes) {
    std::size_t end = position_ + 1;
    while (end < n_ && (classesOf(units_[end]) & classes)) ++end;
    add(position_, end, FileToken::variable);
    position_ = end;
  }
  void scanNumber();
  void scanWord(bool lineStart);
  bool scanDateTime();
  bool scanSyslogStamp();
  void scanLogWord();

  std::u16string_view units_;
  std::size_t n_;
  FileSyntax syntax_;
  std::size_t position_ = 0;
  std::vector<FileSpan> spans_;
  bool atLineStart_ = true;
};

void FileScanner::scanCode() {
  const bool keyed = syntax_ == FileSyntax::yaml || syntax_ == FileSyntax::config;
  const CodeSteps& steps = kCodeSteps[syntax_];
  while (position_ < n_) {
    const char16_t u = units_[position_];
    const CodeStep step = u < 128 ? steps[u] : CodeStep::pass;
    if (step == CodeStep::blank) {
      ++position_;
      continue;
    }
    if (step == CodeStep::feed) {
      atLineStart_ = true;
      ++position_;
      continue;
    }
    const bool lineStart = std::exchange(atLineStart_, false);
    if (step == CodeStep::comment && codeComment(u, lineStart)) continue;
    if (keyed && lineStart && scanKey()) continue;
    switch (step) {
      case CodeStep::quote: scanString(u); break;
      case CodeStep::dollar: scanVariable(); break;
      case CodeStep::digit: scanNumber(); break;
      case CodeStep::letter: scanWord(lineStart); break;
      case CodeStep::anchor:
        if (isLetter(at(position_ + 1)) || at(position_ + 1) == '_') scanMarkedName(kDashedWordClass);
        else ++position_;
        break;
      case CodeStep::decorator:
        if (lineStart) scanMarkedName(kNumberClass);
        else ++position_;
        break;
      case CodeStep::minus:
        if (isDigit(at(position_ + 1)) && (position_ == 0 || !isWordUnit(units_[position_ - 1]))) {
          scanNumber();
        } else {
          ++position_;
        }
        break;
      default: ++position_; break;
    }
  }
}

// A comment from "#" (or a config line's ";") to the end of its line. A ";"
// later in a config line is passed over and nothing else is tried on it.
bool FileScanner::codeComment(char16_t u, bool lineStart) {
  const bool configSemicolon = u == ';';
  if (configSemicolon && !lineStart) {
    ++position_;
    return true;
  }
  const bool afterSpace = position_ == 0 || isBlank(units_[position_ - 1]) || units_[position_ - 1] == '\n';
  if (!afterSpace) return false;
  std::size_t end = units_.find(u'\n', position_);
  if (end == std::u16string_view::npos) end = n_;
  add(position_, end, FileToken::comment);
  position_ = end;
  return true;
}

bool FileScanner::scanKey() {
  const bool yaml = syntax_ == FileSyntax::yaml;
  std::size_t k = position_;
  if (yaml && units_[k] == '-' && isBlank(at(k + 1))) {
    k += 2;
    while (k < n_ && isBlank(units_[k])) ++k;
    if (k >= n_) return false;
  }
  if (units_[k] == '[') {
    if (yaml) return false;
    for (std::size_t i = k + 1; i < n_ && units_[i] != '\n'; ++i) {
      if (units_[i] == ']') {
        add(k, i + 1, FileToken::key);
        position_ = i + 1;
        return true;
      }
    }
    return false;
  }
  std::size_t e = k;
  while (e < n_ && isKeyUnit(units_[e])) ++e;
  if (e == k || e >= n_) return false;
  std::size_t c = e;
  while (c < n_ && isBlank(units_[c])) ++c;
  if (c >= n_) return false;
  const char16_t after = at(c + 1);
  const bool fits = yaml ? units_[c] == ':' && (c + 1 >= n_ || isBlank(after) || after == '\n')
                         : units_[c] == '=' || (units_[c] == ':' && isBlank(after));
  if (!fits) return false;
  add(k, e, FileToken::key);
  position_ = c + 1;
  return true;
}

void FileScanner::scanString(char16_t quote) {
  const std::size_t s = position_;
  const bool python = syntax_ == FileSyntax::python;
  const bool triple = python && at(s + 1) == quote && at(s + 2) == quote && s + 2 < n_;
  const bool escapes = quote != '\'' || python;
  const bool overLines = syntax_ == FileSyntax::shell || syntax_ == FileSyntax::dockerfile;
  std::size_t i = s + (triple ? 3 : 1);
  std::size_t end = n_;
  while (i < n_) {
    const char16_t c = units_[i];
    if (!(classesOf(c) & kStringStopClass)) {
      ++i;
      continue;
    }
    if (c == '\\' && escapes) {
      i += 2;
      continue;
    }
    if (triple) {
      if (c == quote && at(i + 1) == quote && at(i + 2) == quote && i + 2 < n_) {
        end = i + 3;
        break;
      }
    } else if (c == quote) {
      end = i + 1;
      break;
    } else if (c == '\n' && !overLines) {
      end = i;
      break;
    }
    ++i;
  }
  end = std::min(end, n_);
  FileToken token = FileToken::string;
  if (syntax_ == FileSyntax::json) {
    std::size_t next = end;
    while (next < n_ && (isBlank(units_[next]) || units_[next] == '\n')) ++next;
    if (at(next) == ':' && next < n_) token = FileToken::key;
  }
  add(s, end, token);
  position_ = end;
}

void FileScanner::scanVariable() {
  const std::size_t s = position_++;
  if (position_ >= n_) return;
  const char16_t c = units_[position_];
  std::size_t end;
  if (c == '{') {
    end = position_ + 1;
    while (end < n_ && units_[end] != '}' && units_[end] != '\n') ++end;
    if (end < n_ && units_[end] == '}') ++end;
  } else if (isLetter(c) || c == '_') {
    end = position_ + 1;
    while (end < n_ && isWordUnit(units_[end])) ++end;
  } else if (isDigit(c) || std::u16string_view(u"@!#$*-?").find(c) != std::u16string_view::npos) {
    end = position_ + 1;
  } else {
    return;
  }
  add(s, end, FileToken::variable);
  position_ = end;
}

void FileScanner::scanNumber() {
  const std::size_t s = position_;
  if (s != 0 && isNumberUnit(units_[s - 1])) {
    ++position_;
    return;
  }
  std::size_t end = s + 1;
  while (end < n_ && isNumberUnit(units_[end])) ++end;
  add(s, end, FileToken::number);
  position_ = end;
}

void FileScanner::scanWord(bool lineStart) {
  const std::size_t s = position_;
  const bool dashes = syntax_ == FileSyntax::shell || syntax_ == FileSyntax::dockerfile;
  const std::uint8_t wordClass = dashes ? kDashedWordClass : kWordClass;
  std::size_t end = s + 1;
  while (end < n_ && (classesOf(units_[end]) & wordClass)) ++end;
  position_ = end;
  if (s != 0) {
    const char16_t before = units_[s - 1];
    if (before == '-' || before == '.' || before == '/') return;
  }
  const std::u16string_view word = units_.substr(s, end - s);
  bool keyword = false;
  switch (syntax_) {
    case FileSyntax::shell: keyword = shellKeywords().contains(word); break;
    case FileSyntax::python: keyword = pythonKeywords().contains(word); break;
    case FileSyntax::json:
    case FileSyntax::yaml:
    case FileSyntax::config: keyword = literalWords().contains(word) && at(end) != '.'; break;
    case FileSyntax::dockerfile:
      keyword = (lineStart && dockerfileInstructions().contains(word)) || word == u"AS" ||
                shellKeywords().contains(word);
      break;
    case FileSyntax::log:
    case FileSyntax::plain: break;
  }
  if (keyword) add(s, end, FileToken::keyword);
}

void FileScanner::scanLog() {
  while (position_ < n_) {
    const char16_t u = units_[position_];
    if (u == '\n') {
      ++position_;
      atLineStart_ = true;
      continue;
    }
    if (atLineStart_ && scanSyslogStamp()) {
      atLineStart_ = false;
      continue;
    }
    atLineStart_ = false;
    const std::uint8_t classes = classesOf(u);
    if (!(classes & kWordClass)) {
      if (u == '"') {
        scanString(u);
      } else {
        ++position_;
      }
      continue;
    }
    if (position_ == 0 || !isWordUnit(units_[position_ - 1])) {
      if (!(classes & kDigitClass)) {
        scanLogWord();
        continue;
      }
      if (scanDateTime()) continue;
    }
    // The rest of a word, or a number that is no date or time: nothing in
    // it is coloured, to the next unit that is no word's.
    ++position_;
    while (position_ < n_ && isWordUnit(units_[position_])) ++position_;
  }
}

void FileScanner::scanLogWord() {
  const std::size_t s = position_;
  std::size_t end = s + 1;
  while (end < n_ && isWordUnit(units_[end])) ++end;
  position_ = end;
  const std::size_t length = end - s;
  if (length < 3 || length > 9 || kLevelInitials.find(lowerUnit(units_[s])) == std::u16string_view::npos) return;
  if (auto token = levelOf(units_.substr(s, length))) add(s, end, *token);
}

// A date (yyyy-mm-dd), a time (hh:mm:ss with an optional fraction, "Z" and
// zone), or a date with its time after "T" or a space, at `position_`.
bool FileScanner::scanDateTime() {
  const std::size_t s = position_;
  auto digits = [&](std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i)
      if (i >= n_ || !isDigit(units_[i])) return false;
    return true;
  };
  const bool date = digits(s, 4) && at(s + 4) == '-' && digits(s + 5, 2) && at(s + 7) == '-' && digits(s + 8, 2);
  std::size_t t = s;
  if (date) {
    const char16_t between = at(s + 10);
    t = (between == 'T' || between == ' ') && digits(s + 11, 2) && at(s + 13) == ':' ? s + 11 : s + 10;
  }
  const bool time = digits(t, 2) && at(t + 2) == ':' && digits(t + 3, 2) && at(t + 5) == ':' && digits(t + 6, 2);
  std::size_t e;
  if (time) {
    e = t + 8;
    if (at(e) == '.' || at(e) == ',') {
      ++e;
      while (e < n_ && isDigit(units_[e])) ++e;
    }
    if (at(e) == 'Z') ++e;
    if ((at(e) == '+' || at(e) == '-') && digits(e + 1, 2)) {
      e += 3;
      if (at(e) == ':') ++e;
      while (e < n_ && isDigit(units_[e])) ++e;
    }
  } else if (date) {
    e = s + 10;
  } else {
    return false;
  }
  add(s, e, FileToken::time);
  position_ = e;
  return true;
}

// "Jan  5 10:30:45": a month, one or two spaces, a day, a space and a date
// or time, as one span from the month.
bool FileScanner::scanSyslogStamp() {
  const std::size_t p = position_;
  if (n_ - p < 15 || !monthNames().contains(units_.substr(p, 3)) || units_[p + 3] != ' ') return false;
  std::size_t q = p + 4;
  if (units_[q] == ' ') ++q;
  const std::size_t day = q;
  while (q < n_ && isDigit(units_[q])) ++q;
  if (q == day || q >= n_ || units_[q] != ' ') return false;
  ++q;
  if (!isDigit(at(q))) return false;
  position_ = q;
  if (!scanDateTime()) {
    position_ = p;
    return false;
  }
  spans_.back().length += static_cast<std::int32_t>(q - p);
  spans_.back().location = static_cast<std::int64_t>(p);
  return true;
}

std::optional<FileToken> FileSyntax::levelToken(std::string_view word) {
  std::u16string units(word.begin(), word.end());
  return levelOf(units);
}

std::vector<FileSpan> FileSyntax::tokens(std::u16string_view units) const {
  if (value_ == plain) return {};
  FileScanner scanner(units, *this);
  if (value_ == log) {
    scanner.scanLog();
  } else {
    scanner.scanCode();
  }
  return scanner.take();
}

}  // namespace norvo::textviewer
