// The records of one terminal's screen as the app keeps it: the terminal's
// identifier, colours, styles, runs of styled text, lines with their prompt
// marks, the cursor, what one applied frame changed and why a frame could
// not be applied; and how each record is made from its terminal.v1 message.
//
// Columns count cells from 0. A run covers the columns from its `column` up
// to, not including, `column + width()`; a wide run takes two columns per
// character, a cluster run is one character (a grapheme cluster) in one
// cell. Records are values: copying one copies its contents.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/v1/terminal.pb.h"

namespace norvo::terminalkit {

namespace v1 = ::terminal::v1;

// Feeds record fields into one hash value, in the order a record names them,
// so that equal records hash alike.
class Hasher {
 public:
  void feed(std::uint64_t value);
  void feed(std::string_view text);
  std::size_t value() const { return static_cast<std::size_t>(state_); }

 private:
  std::uint64_t state_ = 0xcbf29ce484222325ull;
};

// The identifier of one terminal, chosen by the app: never 0, never reused
// within a core's life.
struct TerminalID {
  std::uint64_t rawValue = 0;

  // The raw value in decimal digits.
  std::string text() const { return std::to_string(rawValue); }
  friend auto operator<=>(const TerminalID&, const TerminalID&) = default;
};

// A palette index (0 to 255) or a direct colour 0xRRGGBB.
struct TerminalColor {
  enum class Kind : std::uint8_t { kIndex = 0, kRgb = 1 };

  Kind kind = Kind::kIndex;
  std::uint32_t value = 0;

  static constexpr TerminalColor index(std::uint8_t i) { return {Kind::kIndex, i}; }
  // Bits 24 to 31 are dropped.
  static constexpr TerminalColor rgb(std::uint32_t v) { return {Kind::kRgb, v & 0xFFFFFFu}; }

  // Absent when the message has no kind; an index above 255 becomes 255.
  static std::optional<TerminalColor> from(const v1::TerminalColor& message);

  void hash(Hasher& h) const;
  friend bool operator==(const TerminalColor&, const TerminalColor&) = default;
};

// How a run of text is drawn. The style with every field at its default is
// the default style, style 0 of every model.
struct TerminalStyle {
  // Attribute bits with the values of terminal.v1's TerminalStyleFlag; bits
  // outside the nine named ones travel along unchanged.
  class Flags {
   public:
    constexpr Flags() = default;
    constexpr explicit Flags(std::uint32_t raw) : rawValue(raw) {}
    constexpr Flags(std::initializer_list<Flags> members) {
      for (Flags f : members) rawValue |= f.rawValue;
    }

    static const Flags kBold, kFaint, kItalic, kBlink, kInverse, kInvisible, kStrikethrough, kOverline,
        kHighlight;

    constexpr Flags unionWith(Flags o) const { return Flags(rawValue | o.rawValue); }
    constexpr Flags intersection(Flags o) const { return Flags(rawValue & o.rawValue); }
    constexpr Flags subtracting(Flags o) const { return Flags(rawValue & ~o.rawValue); }
    constexpr Flags symmetricDifference(Flags o) const { return Flags(rawValue ^ o.rawValue); }
    constexpr void insert(Flags o) { rawValue |= o.rawValue; }
    constexpr void remove(Flags o) { rawValue &= ~o.rawValue; }
    constexpr bool contains(Flags o) const { return (rawValue & o.rawValue) == o.rawValue; }
    constexpr bool isSubset(Flags of) const { return (rawValue & ~of.rawValue) == 0; }
    constexpr bool isDisjoint(Flags with) const { return (rawValue & with.rawValue) == 0; }
    constexpr bool isEmpty() const { return rawValue == 0; }
    friend constexpr bool operator==(Flags, Flags) = default;

    std::uint32_t rawValue = 0;
  };

  enum class Underline : std::uint8_t { kNone = 0, kSingle = 1, kDouble = 2, kCurly = 3, kDotted = 4, kDashed = 5 };
  // The kind with that raw value; none for a value outside 0 to 5.
  static std::optional<Underline> underlineFrom(std::int64_t raw);

  std::optional<TerminalColor> foreground;      // absent: the theme's text colour
  std::optional<TerminalColor> background;      // absent: the terminal's background shows
  std::optional<TerminalColor> underlineColor;  // absent: the underline has no colour of its own
  Flags flags;
  Underline underline = Underline::kNone;
  std::string link;  // a hyperlink's address, or empty

  static TerminalStyle from(const v1::TerminalStyle& message);

  void hash(Hasher& h) const;
  friend bool operator==(const TerminalStyle&, const TerminalStyle&) = default;
};

inline constexpr TerminalStyle::Flags TerminalStyle::Flags::kBold(1);
inline constexpr TerminalStyle::Flags TerminalStyle::Flags::kFaint(2);
inline constexpr TerminalStyle::Flags TerminalStyle::Flags::kItalic(4);
inline constexpr TerminalStyle::Flags TerminalStyle::Flags::kBlink(8);
inline constexpr TerminalStyle::Flags TerminalStyle::Flags::kInverse(16);
inline constexpr TerminalStyle::Flags TerminalStyle::Flags::kInvisible(32);
inline constexpr TerminalStyle::Flags TerminalStyle::Flags::kStrikethrough(64);
inline constexpr TerminalStyle::Flags TerminalStyle::Flags::kOverline(128);
inline constexpr TerminalStyle::Flags TerminalStyle::Flags::kHighlight(256);

// A stretch of one line drawn in one style.
struct TerminalRun {
  std::string text;
  int style = 0;  // index into the model's styles; 0 is the default style
  bool wide = false;
  bool cluster = false;
  int column = 0;  // first column
  int cells = 0;   // Unicode scalars of text, or 1 for a cluster

  // Columns the run takes.
  int width() const { return wide ? cells * 2 : cells; }
};

// Where a command ended, as the shell integration reported it.
struct TerminalCommandEnd {
  int column = 0;
  std::optional<std::int32_t> exitCode;
  std::optional<double> duration;  // seconds

  friend bool operator==(const TerminalCommandEnd&, const TerminalCommandEnd&) = default;
};

// The prompt and command mark of one line.
struct TerminalMark {
  bool prompt = false;       // a prompt begins on this line
  bool output = false;       // a command's output begins on this line
  int outputColumn = 0;      // where the output begins
  std::string command;       // the command line that produced the output
  std::optional<TerminalCommandEnd> end;  // a command ended on this line
  std::string directory;

  static TerminalMark from(const v1::TerminalMark& message);
  friend bool operator==(const TerminalMark&, const TerminalMark&) = default;
};

// An optional value kept on the heap, for a large value most owners lack:
// the owner holds one pointer instead of room for the value. Copies copy
// the value.
template <class T>
class Boxed {
 public:
  Boxed() = default;
  Boxed(std::nullopt_t) {}
  Boxed(T value) : value_(std::make_unique<T>(std::move(value))) {}
  Boxed(const Boxed& o) : value_(o.value_ ? std::make_unique<T>(*o.value_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& o) {
    if (this != &o) value_ = o.value_ ? std::make_unique<T>(*o.value_) : nullptr;
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;

  bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const T& operator*() const { return *value_; }
  T& operator*() { return *value_; }
  const T* operator->() const { return value_.get(); }
  T* operator->() { return value_.get(); }
  void reset() { value_.reset(); }

  friend bool operator==(const Boxed& a, const Boxed& b) {
    return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
  }
  friend bool operator==(const Boxed& a, std::nullopt_t) { return !a.has_value(); }

 private:
  std::unique_ptr<T> value_;
};

// An end column that stands for the end of the line.
inline constexpr int kEndOfLine = std::numeric_limits<int>::max();

// One line of the screen or of the history. It need not fill the screen's
// width: the columns after its last run hold nothing.
struct TerminalLine {
  // The character under a column.
  struct Character {
    std::string text;
    int column = 0;  // where it begins
    int width = 1;   // 1 or 2
    friend bool operator==(const Character&, const Character&) = default;
  };

  std::vector<TerminalRun> runs;  // left to right, each starting where the previous one ends
  bool wrapped = false;           // the text goes on in the next line
  // Few lines have a mark, and a model keeps tens of thousands of lines:
  // boxed, a line takes 40 bytes instead of 152.
  Boxed<TerminalMark> mark;

  // Makes a line from its message; run style k means styleMap[k - 1], and 0
  // or a style beyond the map the default style.
  static TerminalLine from(const v1::TerminalLine& message, std::span<const int> styleMap);

  // The column just after the last run; 0 without runs.
  int width() const;
  // The character under `column`: the empty text and width 1 where no run is.
  Character run(int column) const;
  // The text of the cells from `from` up to `to` (exclusive), trailing spaces
  // removed. A cluster counts only when it begins at `from` or later.
  std::string text(int from = 0, int to = kEndOfLine) const;
};

enum class TerminalMouseTracking : std::uint8_t { kNone, kPress, kPressRelease, kDrag, kMotion };
enum class TerminalCursorShape : std::uint8_t { kBlock, kUnderline, kBar };

struct TerminalCursor {
  int column = 0;
  int row = 0;
  bool hidden = false;
  TerminalCursorShape shape = TerminalCursorShape::kBlock;
  bool blink = false;

  friend bool operator==(const TerminalCursor&, const TerminalCursor&) = default;
};

// What one applied frame, or closing, changed.
struct TerminalChange {
  bool all = false;             // draw everything again
  std::set<int> rows;           // screen rows replaced
  int scrolled = 0;             // lines the screen scrolled up
  int appended = 0;             // lines added at the end of the history
  bool historyReshaped = false; // history lines left or arrived at the front
  std::int64_t bells = 0;
  bool cursorChanged = false;

  bool isEmpty() const {
    return !all && rows.empty() && scrolled == 0 && appended == 0 && !historyReshaped && bells == 0 &&
           !cursorChanged;
  }
  friend bool operator==(const TerminalChange&, const TerminalChange&) = default;
};

// Why a frame could not be applied.
struct TerminalFrameError {
  std::string description;  // lower case, no final full stop

  const std::string& text() const { return description; }
};

// The number of Unicode scalars in UTF-8 text.
int scalarCount(std::string_view text);

}  // namespace norvo::terminalkit

template <>
struct std::hash<norvo::terminalkit::TerminalID> {
  std::size_t operator()(norvo::terminalkit::TerminalID id) const { return std::hash<std::uint64_t>()(id.rawValue); }
};
template <>
struct std::hash<norvo::terminalkit::TerminalColor> {
  std::size_t operator()(const norvo::terminalkit::TerminalColor& c) const {
    norvo::terminalkit::Hasher h;
    c.hash(h);
    return h.value();
  }
};
template <>
struct std::hash<norvo::terminalkit::TerminalStyle> {
  std::size_t operator()(const norvo::terminalkit::TerminalStyle& s) const {
    norvo::terminalkit::Hasher h;
    s.hash(h);
    return h.value();
  }
};
template <>
struct std::hash<norvo::terminalkit::TerminalStyle::Flags> {
  std::size_t operator()(norvo::terminalkit::TerminalStyle::Flags f) const {
    return std::hash<std::uint32_t>()(f.rawValue);
  }
};
