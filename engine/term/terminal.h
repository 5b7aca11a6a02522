// The terminal emulator: program output in, a model of a terminal out.
//
// A Terminal turns the bytes a program writes to its pseudo-terminal into
// two screens of styled cells (main and alternate), a scrollback history of
// the main screen, a cursor, modes and side information (title, working
// directory, marks, agent status). It draws nothing and touches no
// pseudo-terminal: its owner feeds bytes with write(), reads the model back
// and receives the emulator's answers to the program through callbacks.
//
// Coordinates are 0-based: column from the left, row from the top of the
// active screen. Lines carry change stamps (Line::version, see cell.h).
// Decor and cluster ids in cells are looked up with decor() (or the whole
// look with style()) and cluster(); they stay valid until the next write()
// or resize().
//
// Threading: no lock and no thread of its own. One thread at a time; every
// callback runs synchronously inside the call that caused it, and must not
// call back into the same Terminal (except reading status() from
// statusChanged). Sequences understood: VT and xterm controls, DEC private
// modes, SGR and the OSC commands the system uses.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/term/cell.h"
#include "engine/term/color.h"
#include "engine/term/mark.h"
#include "engine/term/status.h"
#include "engine/term/style.h"
#include "engine/term/trigger.h"

namespace norvo::term {

namespace detail {
struct Emulator;
}

inline constexpr int64_t kDefaultColumns = 80;
inline constexpr int64_t kDefaultRows = 24;
inline constexpr int64_t kDefaultHistoryLimit = 10000;

using Time = std::chrono::system_clock::time_point;

enum CursorShape : uint8_t {
  kCursorBlock = 0,
  kCursorUnderline = 1,
  kCursorBar = 2,
};

enum MouseTracking : uint8_t {
  kMouseNone = 0,
  kMousePress = 1,
  kMousePressRelease = 2,
  kMouseDrag = 3,
  kMouseMotion = 4,
};

// The DECSCUSR parameter that sets a cursor's shape and blinking.
constexpr int cursorStyleParam(CursorShape shape, bool blink) {
  const int steady = shape == kCursorUnderline ? 4 : shape == kCursorBar ? 6 : 2;
  return steady - (blink ? 1 : 0);
}

// The private mode that turns a kind of mouse tracking on; 0 for none.
constexpr int mouseTrackingMode(MouseTracking m) {
  constexpr int kModes[] = {0, 9, 1000, 1002, 1003};
  return m < std::size(kModes) ? kModes[m] : 0;
}

// How a terminal is made. Every field is optional.
struct Options {
  int64_t columns = 0;  // 0 or less: 80
  int64_t rows = 0;     // 0 or less: 24
  // 0: 10000; negative: no history; otherwise the most history lines kept.
  int64_t historyLimit = 0;
  // Answers to the program (device attributes, reports, colour queries).
  std::function<void(std::string_view bytes)> reply{};
  // Texts the program puts on the clipboard (OSC 52); absent: ignored.
  std::function<void(std::string_view text)> clipboard{};
  // All zero: kDefaultColors.
  Colors colors{};
  // Desktop notifications.
  std::function<void(std::string_view title, std::string_view body)> notify{};
  // Every BEL.
  std::function<void()> bell{};
  // The folded agent status may have changed; read it with status().
  std::function<void()> statusChanged{};
  // A shell command ended.
  std::function<void(const CommandFinished&)> commandFinished{};
  // Clock for command and status times; absent: the zero time, no durations.
  std::function<Time()> now{};
  // This machine's host name (kept in lower case); tells local from remote directories.
  std::string hostname{};
  // The name reported to a version query; empty: "tovrel".
  std::string name{};
  // An output trigger matched.
  std::function<void(const Triggered&)> triggered{};
};

// The cursor as readers see it.
struct Cursor {
  int64_t column = 0;
  int64_t row = 0;
  bool hidden = false;
  CursorShape shape = kCursorBlock;
  bool blink = false;

  bool operator==(const Cursor&) const = default;
};

class Terminal {
 public:
  explicit Terminal(Options options = {});
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  Terminal(Terminal&&) noexcept;
  Terminal& operator=(Terminal&&) noexcept;

  // Feeds program output; returns bytes.size(), always. An incomplete
  // sequence at the end continues with the next write.
  size_t write(std::string_view bytes);
  // New size; values below 1 become 1. No reflow.
  void resize(int64_t columns, int64_t rows);

  int64_t columns() const;
  int64_t rows() const;

  // The line at row y of the active screen, 0 <= y < rows(). The reference
  // stays valid until the next write() or resize().
  const Line& line(int64_t y) const;
  // The text of a cell: a cluster's text, the character as UTF-8, or empty
  // for a blank cell (readers write a space for it).
  std::string cellText(const Cell& cell) const;
  // The whole look of a cell: its colours and its decor.
  Style style(const Cell& cell) const;
  // The decor with this id; no decor for an unknown id.
  const Decor& decor(uint32_t id) const;
  // The hyperlink target a decor's link id names; empty for none or an
  // unknown id.
  const std::string& link(uint32_t id) const;
  // The cluster text with this id; empty for an unknown id.
  std::string cluster(uint32_t id) const;

  // History: historyLen() lines are kept; historyLine(0) is the oldest. The
  // line with absolute number n (0-based, in push order) is kept when
  // scrolled() - historyLen() <= n < scrolled(). A line read back names its
  // clusters by ids valid until the next write() or resize(), as the
  // screen's do (the history keeps their text, not their ids).
  int64_t historyLen() const;
  int64_t historyLimit() const;
  Line historyLine(int64_t i) const;
  // Writes history line i into `into`, reusing its cells' storage: for
  // readers of many lines.
  void readHistoryLine(int64_t i, Line& into) const;
  // Writes history line i into `into` as runs of text and returns true when
  // all its cells are plain ASCII or blanks (most output): for readers that
  // want its text, without making its cells. False, leaving `into`
  // unspecified, for any other line. The text stays valid until the next
  // write() or resize().
  bool readHistoryPlain(int64_t i, PlainLine& into) const;
  // Lines that have left the top of the main screen since construction.
  uint64_t scrolled() const;
  // Clears of the history (ED 3).
  uint64_t historyClears() const;
  // Frees the history's storage that holds no line (the chunk it keeps for
  // the next lines of a scroll): for a pause in the output.
  void releaseHistorySlack();

  Cursor cursor() const;
  bool altScreen() const;
  // The program holds synchronized output (mode 2026).
  bool syncOutput() const;
  uint64_t bells() const;

  // Modes the input encoders read.
  MouseTracking mouse() const;
  bool mouseSGR() const;
  bool cursorKeysApp() const;
  bool keypadApp() const;
  bool newlineMode() const;
  bool bracketedPaste() const;
  bool focusEvents() const;
  // The keyboard enhancement flags of the active screen's stack (0 when empty).
  int64_t keyboardFlags() const;

  const std::string& title() const;
  // The last local working directory the shell reported.
  const std::string& workingDirectory() const;
  // The whole OSC 7 text when the shell last reported a directory on
  // another host; empty otherwise.
  const std::string& remoteDirectory() const;

  const Colors& colors() const;
  // New colours apply to the next colour query.
  void setColors(const Colors& colors);
  // New triggers apply from the next line feed.
  void setTriggers(std::vector<Trigger> triggers);

  // Escape sequences that bring a fresh terminal into this one's modes,
  // title, directories, status and running commands; empty for a new one.
  std::string modeSequences() const;
  // The folded agent status.
  Status status() const;
  // Removes the "working" and "blocked" agent records.
  void endActive();

  // The emulator's internals, for the sequence handlers of this library.
  detail::Emulator& emulator() { return *emu_; }
  const detail::Emulator& emulator() const { return *emu_; }

 private:
  std::unique_ptr<detail::Emulator> emu_;
};

}  // namespace norvo::term
