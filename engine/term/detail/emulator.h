// The emulator's state and the screen operations the sequence handlers
// share. Internal to this library: the public face is Terminal.
//
// Each family of sequences (cursor, erase, modes, SGR, scrolling, OSC, ...)
// lives in a file of its own as free functions on Emulator, registered in
// the one sequence table (sequences.cpp). What more than one family needs
// is a member here.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/term/cell.h"
#include "engine/term/history.h"
#include "engine/term/intern_table.h"
#include "engine/term/parser.h"
#include "engine/term/detail/side_records.h"
#include "engine/term/terminal.h"

namespace norvo::term::detail {

// Decor-table size past which the tables are first compacted at the end of
// a write (later limits follow what is still in use).
inline constexpr size_t kMaxDecors = 65536;
// Cluster-table size likewise.
inline constexpr size_t kMaxClusters = 16384;
// Entries of one keyboard flag stack.
inline constexpr size_t kKeyboardStackLimit = 16;
// Keyboard flags kept: only "disambiguate escape codes".
inline constexpr int64_t kKeyboardDisambiguate = 1;
inline constexpr int64_t kKeyboardSupported = kKeyboardDisambiguate;
// REP repeats at most this many characters.
inline constexpr int64_t kMaxRepeat = 65535;

enum Charset : uint8_t {
  kCharsetAscii = 0,
  kCharsetDecGraphics = 1,
};

// What DECSC and the saving modes keep; one per screen.
struct SavedCursor {
  int64_t x = 0;
  int64_t y = 0;
  bool wrapNext = false;
  Style pen;
  bool originMode = false;
  std::array<Charset, 2> charsets{kCharsetAscii, kCharsetAscii};
  int gl = 0;
  bool valid = false;  // false: nothing saved; restoring gives this zero record
};

using Screen = std::vector<std::unique_ptr<Line>>;

// A cache from (character, zero-width character) to the cluster id of the
// joined text: sets of four slots, one 64-bit word a slot (21 bits of
// character, 21 bits of mark, 21 bits of result), the join remembered last
// first. Its size is fixed so that it stays in the cache; a join it forgot is
// found again in the cluster table's index, a probe further out of the
// cache. Four slots a set keep the thousands of joins that recur
// (every letter with every mark) where one slot a set let them push each
// other out: text with random marks missed it three times as often, each
// miss two loads from far out of the cache. Joins onto a cluster are not
// remembered: text with marks on marks makes a new cluster at nearly every
// such join, and remembering those would only push out the joins onto
// characters, which recur. Joins whose ids do not fit are not remembered
// either.
class CombineMemo {
 public:
  static constexpr uint32_t kIdLimit = 1u << 21;

  // The key of a join onto character ch (not 0); 0 when it cannot be
  // remembered.
  static uint64_t key(int32_t ch, char32_t mark) {
    if (static_cast<uint32_t>(ch) >= kIdLimit || mark >= kIdLimit) return 0;
    return uint64_t{static_cast<uint32_t>(ch)} << 21 | mark;
  }
  // The id stored for k (not 0), or -1.
  int64_t find(uint64_t k) const {
    if (slots_.empty()) return -1;
    const uint64_t* set = &slots_[setOf(k)];
    for (size_t w = 0; w < kWays; ++w)
      if (set[w] >> 21 == k) return static_cast<int64_t>(set[w] & (kIdLimit - 1));
    return -1;
  }
  // Remembers k (not 0, not remembered yet) when the id fits, first in its
  // set; the set's oldest join goes.
  void insert(uint64_t k, uint32_t id) {
    if (k == 0 || id >= kIdLimit) return;
    if (slots_.empty()) slots_.assign(kSlots, 0);
    uint64_t* set = &slots_[setOf(k)];
    for (size_t w = kWays - 1; w > 0; --w) set[w] = set[w - 1];
    set[0] = k << 21 | id;
  }
  // Renumbers the cluster ids of every join through f (old id to new, or
  // UINT32_MAX for a cluster gone), forgetting joins that name a cluster gone.
  template <class F>
  void remap(F&& f) {
    if (slots_.empty()) return;
    std::vector<uint64_t> old(kSlots, 0);
    old.swap(slots_);
    // The oldest join of each set first, so that each set keeps its order.
    for (size_t i = 0; i < kSlots; i += kWays) {
      for (size_t w = kWays; w-- > 0;) {
        const uint64_t s = old[i + w];
        if (s == 0) continue;
        const uint32_t id = f(static_cast<uint32_t>(s & (kIdLimit - 1)));
        if (id != UINT32_MAX) insert(s >> 21, id);
      }
    }
  }

 private:
  static constexpr size_t kSlots = 16384;  // 128 KiB
  static constexpr size_t kWays = 4;
  static constexpr size_t kSets = kSlots / kWays;
  // The first slot of k's set. Fibonacci hashing: the top bits of the
  // product depend on every key bit.
  static size_t setOf(uint64_t k) {
    return kWays * static_cast<size_t>((k * 0x9E3779B97F4A7C15ULL) >> (64 - std::countr_zero(kSets)));
  }

  std::vector<uint64_t> slots_;
};

struct Emulator final : ParserHandler {
  explicit Emulator(Options options);

  // --- feeding -----------------------------------------------------------
  void write(std::string_view bytes);

  // ParserHandler
  void print(char32_t r) override;
  void printAscii(std::string_view text) override;
  void printRun(std::u32string_view text) override;
  const char* printLines(const char* p, const char* end) override;
  void execute(uint8_t c) override;
  void escDispatch(const Sequence& seq, uint8_t final) override;
  void csiDispatch(const Sequence& seq, uint8_t final) override;
  bool sgr(std::span<const int32_t> params) override;
  void oscDispatch(std::string_view data, bool endedByBel) override;

  // --- lines and stamps --------------------------------------------------
  uint64_t nextVersion() { return ++version; }
  void touch(Line& l) { l.version = nextVersion(); }
  // Records, for the stamp l has now, that its first `end` cells are plain
  // ASCII of one look and the rest zero cells (see Line::plainEnd).
  static void markPlain(Line& l, int64_t end) {
    l.plainVersion = l.version;
    l.plainEnd = static_cast<uint32_t>(end);
  }
  // Whether that record, where l has one, is true of its cells.
  static bool plainRecordHolds(const Line& l) {
    if (!l.plainKnown()) return true;
    if (l.plainEnd > l.cells.size()) return l.plainEnd == 0;
    for (size_t x = 0; x < l.cells.size(); ++x) {
      const Cell& c = l.cells[x];
      if (x >= l.plainEnd ? !c.isZero()
                          : c.flags != 0 || c.ch < 0x20 || c.ch > 0x7E || c.foreground != l.cells[0].foreground ||
                                c.background != l.cells[0].background || c.decor != l.cells[0].decor)
        return false;
    }
    return true;
  }
  // The cursor's line as it is: it may hold no cells (see made()).
  Line& cursorLine() { return *(*lines)[static_cast<size_t>(cy)]; }
  // l with its `cols` cells: a blank row that held none gets them, zero
  // cells, before anything writes to them.
  Line& made(Line& l) const {
    if (l.cells.empty()) l.cells.resize(static_cast<size_t>(cols));
    return l;
  }
  // A blank line with a fresh stamp; it holds no cells until written.
  std::unique_ptr<Line> newLine();
  // A line of `cols` erase cells with a fresh stamp.
  std::unique_ptr<Line> newEraseLine();
  // `rows` new zero lines.
  Screen blankLines();
  // The cell that erasing, inserting, deleting, scrolling and clearing leave:
  // no character, and the pen's background.
  Cell eraseCell() const { return Cell{.background = pen.background}; }
  // Empties the other half of the wide pair the cell at x belongs to.
  static void clearCell(Line& l, int64_t x) {
    if (l.cells.empty()) return;  // a blank row has no pairs
    const Cell& c = l.cells[static_cast<size_t>(x)];
    if ((c.flags & (kCellWide | kCellWideTail)) == 0) return;
    if ((c.flags & kCellWide) != 0 && x + 1 < static_cast<int64_t>(l.cells.size())) {
      Cell& t = l.cells[static_cast<size_t>(x + 1)];
      t.ch = 0;
      t.flags = 0;
    } else if ((c.flags & kCellWideTail) != 0 && x > 0) {
      Cell& h = l.cells[static_cast<size_t>(x - 1)];
      h.ch = 0;
      h.flags = 0;
    }
  }
  // The id of the pen's decor, interning it when it changed.
  uint32_t penDecor() {
    if (!penDecorValid) {
      penDecorID = decors.intern(pen.decor());
      penDecorValid = true;
    }
    return penDecorID;
  }
  // A cell of character ch and flags in the pen's look.
  Cell penCell(int32_t ch, uint32_t decor, uint8_t flags) const {
    return Cell{ch, pen.foreground, pen.background, decor, flags};
  }
  void compactLinks();
  void setPen(const Style& s) {
    if (!(s.decor() == pen.decor())) penDecorValid = false;
    pen = s;
  }
  // Text of a cell (see Terminal::cellText).
  std::string cellText(const Cell& c) const;
  // Sends an answer to the program.
  void replyBytes(std::string_view bytes) {
    if (reply) reply(bytes);
  }

  // --- printing ----------------------------------------------------------
  void combine(char32_t r);
  void combineAt(Line& l, int64_t x, char32_t r);
  // The cluster id of cell c's text followed by r, or -1 when the text
  // would be too long.
  int64_t joinedId(const Cell& c, char32_t r) {
    if ((c.flags & kCellCluster) != 0) return clusters.join(static_cast<uint32_t>(c.ch), true, r);
    const uint64_t key = CombineMemo::key(c.ch, r);
    if (key != 0) {
      if (const int64_t id = combineMemo.find(key); id >= 0) return id;
    }
    return joinSlow(c.ch, r, key);
  }
  int64_t joinSlow(int32_t ch, char32_t r, uint64_t key);
  void printWide(char32_t r, int w);
  void wrapBeforePrint();
  // Inserts n erase cells at column x of the cursor's line.
  void insertCells(int64_t x, int64_t n);
  // Deletes n cells at column x of the cursor's line.
  void deleteCells(int64_t x, int64_t n);

  // --- cursor ------------------------------------------------------------
  void saveCursor();
  void restoreCursor();
  void resetTabs();
  void tabForward(int64_t n);
  // CUP and VPA: row r and column c, both 1-based; the row counts from the
  // region's top in origin mode. Everything is held inside the screen.
  void moveTo(int64_t r, int64_t c);

  // --- scrolling, screens, resets ----------------------------------------
  void lineFeed();
  void reverseIndex();
  void scrollUp(int64_t top, int64_t bottom, int64_t n, bool keep);
  void scrollDown(int64_t top, int64_t bottom, int64_t n);
  void altScreen(bool on, bool clear);
  void clearLines(Screen& screen);
  void resetState();
  // DECSTR.
  void softReset();
  void fullReset();
  void decaln();
  void resize(int64_t columns, int64_t rows);
  void maybeCompact();
  void compactDecors();
  void compactClusters();
  // Line-feed hook of the output triggers, for the cursor's row.
  void checkTriggers(int64_t row);
  // Agent status: forget every record and the progress bar.
  void clearStatus();

  // The keyboard flag stack of the active screen.
  std::vector<int64_t>& keyboardStack() { return alt ? keyboardAlt : keyboardMain; }
  const std::vector<int64_t>& keyboardStack() const { return alt ? keyboardAlt : keyboardMain; }

  // --- state, in the order the model lists it ----------------------------
  // Size.
  int64_t cols = kDefaultColumns;
  int64_t rows = kDefaultRows;
  // Callbacks.
  std::function<void(std::string_view)> reply;
  std::function<void(std::string_view)> clipboard;
  Colors colors;
  // Screens.
  Screen mainLines;
  // Made at the first switch to it: most shells never use it, and an idle
  // kept shell should not hold a screen of cells it never shows.
  Screen altLines;
  Screen* lines = &mainLines;
  bool alt = false;
  // Its cluster cells name clusters of `clusters` below.
  History hist;
  // Cursor and pen.
  int64_t cx = 0;
  int64_t cy = 0;
  bool wrapNext = false;
  Style pen;
  // The id of the pen's decor while penDecorValid: a change of colours
  // alone keeps it.
  uint32_t penDecorID = 0;
  bool penDecorValid = false;
  int32_t lastChar = 0;
  // Scroll region, inclusive.
  int64_t top = 0;
  int64_t bottom = 0;
  std::vector<bool> tabs;
  // Modes.
  bool originMode = false;
  bool autowrap = true;
  bool insertMode = false;
  bool newlineMode = false;
  bool cursorKeysApp = false;
  bool keypadApp = false;
  bool cursorHidden = false;
  bool cursorBlink = false;
  CursorShape cursorShape = kCursorBlock;
  bool bracketedPaste = false;
  bool focusEvents = false;
  MouseTracking mouse = kMouseNone;
  bool mouseSGR = false;
  bool syncOutput = false;
  // Keyboard enhancement flag stacks, one per screen.
  std::vector<int64_t> keyboardMain;
  std::vector<int64_t> keyboardAlt;
  // Character sets G0 and G1, and the one in use.
  std::array<Charset, 2> charsets{kCharsetAscii, kCharsetAscii};
  int gl = 0;
  SavedCursor savedMain;
  SavedCursor savedAlt;
  // Texts.
  std::string title;
  std::string workingDirectory;
  std::string hostname;
  std::string name;
  std::string remoteDirectory;
  uint64_t bells = 0;
  // Callbacks and state of notifications, triggers and agent status.
  std::function<void(std::string_view, std::string_view)> onNotify;
  std::function<void()> onBell;
  std::function<void(const Triggered&)> onTriggered;
  std::vector<Trigger> triggers;
  std::function<void()> onStatus;
  // Pending notifications, agent records, the progress bar and shell entries.
  SideRecords side;
  // Counters.
  uint64_t scrolled = 0;
  uint64_t historyClears = 0;
  uint64_t version = 0;
  std::function<void(const CommandFinished&)> onCommand;
  std::function<Time()> clock;
  // Intern tables, and the sizes past which they are compacted next. A
  // compaction raises a limit to twice what is still in use, so output that
  // keeps more distinct decors alive than kMaxDecors (a link or underline
  // colour per cell in a long history) compacts once per doubling instead
  // of after every write.
  DecorTable decors;
  ClusterTable clusters;
  // Renumbered with the decors, the only holders of its ids.
  LinkTable links;
  size_t decorLimit = kMaxDecors;
  size_t clusterLimit = kMaxClusters;
  uint64_t compactions = 0;
  // Joins of a zero-width character to a character already made, so that
  // the common ones skip the cluster table's index; renumbered with the
  // cluster table on compaction.
  CombineMemo combineMemo;
  // The parser, whose state carries over between writes.
  Parser parser{*this};
};

// Handlers of the sequence table. A CSI handler gets the collected sequence;
// an ESC handler the sequence and its final byte; an OSC handler the
// argument after the command number and whether BEL ended the string.
using CsiHandler = void (*)(Emulator&, const Sequence&);
using EscHandler = void (*)(Emulator&, const Sequence&, uint8_t final);
using OscHandler = void (*)(Emulator&, std::string_view arg, bool endedByBel);

}  // namespace norvo::term::detail
