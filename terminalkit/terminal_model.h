// TerminalModel: the app's copy of one terminal's screen and history, kept
// up to date by the core's frames.
//
// A frame carries what changed since the previous one (new history lines,
// replaced screen rows, the styles those lines use) plus the size, cursor
// and modes as they now are. Frames apply in sequence: a frame whose number
// does not follow the last one fails and changes nothing, and the caller
// asks the core to start over; a start-over frame replaces everything.
// Observers learn once per applied frame what changed.
//
// Line indices: 0 is the oldest kept history line, then the screen rows.
// The absolute line number, historyBase() plus the index, stays with its
// line while history is trimmed, cleared or put in front.
//
// A model keeps tens of thousands of history lines, and as TerminalLines
// each would take three heap blocks (its runs, their texts). So history
// lines are kept packed, runs and texts in one block the size of the text,
// and read out as TerminalLines; their marks stay beside, since the
// commands are rebuilt from them.
//
// The model lives on the main thread. The one thing allowed elsewhere is
// cancelling an Observation: it then removes the observer through the main
// queue, and changes keep coming until the main thread has run it.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/main_queue.h"
#include "terminal/v1/terminal.pb.h"
#include "terminalkit/records.h"
#include "terminalkit/terminal_commands.h"

namespace norvo::terminalkit {

namespace detail {
struct ModelProbe;
}

class TerminalModel {
 public:
  static constexpr int kDefaultColumns = 80;
  static constexpr int kDefaultRows = 24;
  static constexpr int kDefaultHistoryLimit = 10000;
  // The most columns and rows a frame can set; the core never sends more.
  static constexpr int kMaxSize = 1000;

  using ChangeHandler = std::function<void(const TerminalChange&)>;

  // Keeps an observer registered while it lives.
  class Observation {
   public:
    Observation() = default;
    explicit Observation(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    ~Observation() { invalidate(); }
    Observation(Observation&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    Observation& operator=(Observation&& other) noexcept;
    Observation(const Observation&) = delete;
    Observation& operator=(const Observation&) = delete;

    // Stops the observing; a second call does nothing. From another thread
    // the removal waits for the main queue.
    void invalidate();

   private:
    std::function<void()> cancel_;
  };

  // `queue` carries cancels made off the main thread; without one the model
  // must be used on a single thread.
  explicit TerminalModel(TerminalID id, std::shared_ptr<platform::MainQueue> queue = platform::mainQueue());
  TerminalModel(const TerminalModel&) = delete;
  TerminalModel& operator=(const TerminalModel&) = delete;

  // Applies one frame and notifies the observers, or fails with
  // "terminal frame N after M" (nothing changed) or "row I of R" (what came
  // before that row stays, nobody is told).
  std::expected<void, TerminalFrameError> apply(const v1::TerminalFrame& frame);
  // The terminal ended or was let go; its content stays readable.
  void markClosed();
  // Registers `handler` until the returned observation goes.
  [[nodiscard]] Observation observe(ChangeHandler handler);

  // History line i, then screen row i - history length; blank elsewhere.
  TerminalLine line(std::int64_t index) const;
  // The mark of line i, as line(i).mark; null for none.
  const TerminalMark* mark(std::int64_t index) const;
  std::int64_t lineCount() const { return historySize() + rows_; }
  // The text from one position to another (exclusive), a newline after
  // every line that does not wrap into the next.
  std::string text(TerminalPosition from, TerminalPosition to) const;

  // The commands rebuilt from the lines' marks, cached until the next frame.
  const std::vector<TerminalCommand>& commands() const;
  std::vector<std::int64_t> promptRows() const;
  // The last command whose row is at or before `row`.
  std::optional<TerminalCommand> command(std::int64_t row) const;
  // The last command whose output started.
  std::optional<TerminalCommand> lastCommand() const;
  // The text of a command's output, trailing newlines removed; none when it
  // has no output or the output is empty.
  std::optional<std::string> outputText(const TerminalCommand& command) const;

  TerminalID id() const { return id_; }
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  const std::vector<TerminalLine>& screen() const { return screen_; }
  std::int64_t historySize() const { return static_cast<std::int64_t>(history_.size()); }
  std::int64_t historyLimit() const { return historyLimit_; }
  std::int64_t historyBase() const { return historyBase_; }
  const TerminalCursor& cursor() const { return cursor_; }
  TerminalMouseTracking mouseTracking() const { return mouseTracking_; }
  bool alternateScreen() const { return alternateScreen_; }
  bool closed() const { return closed_; }
  bool empty() const { return empty_; }
  const std::vector<TerminalStyle>& styles() const { return styles_; }
  std::uint64_t lastSeq() const { return lastSeq_; }

 private:
  friend struct detail::ModelProbe;
  // A history line, packed; no bytes for a line without runs that does not
  // wrap.
  struct KeptLine {
    std::unique_ptr<std::uint8_t[]> bytes;
    Boxed<TerminalMark> mark;

    static KeptLine pack(TerminalLine line);
    TerminalLine unpack() const;
  };
  using Observers = std::map<std::uint64_t, std::shared_ptr<const ChangeHandler>>;

  void startOver(const v1::TerminalFrame& frame, TerminalChange& change);
  std::vector<int> internStyles(const v1::TerminalFrame& frame);
  int intern(const TerminalStyle& style);
  void resize(const v1::TerminalFrame& frame, TerminalChange& change);
  void scroll(std::uint64_t lines, TerminalChange& change);
  void addHistory(const v1::TerminalFrame& frame, const std::vector<int>& styleMap, TerminalChange& change);
  std::expected<void, TerminalFrameError> replaceRows(const v1::TerminalFrame& frame,
                                                       const std::vector<int>& styleMap, TerminalChange& change);
  void takeCursor(const v1::TerminalFrame& frame, TerminalChange& change);
  void takeModes(const v1::TerminalFrame& frame);
  void trimHistory(TerminalChange& change);
  void notify(const TerminalChange& change);
  std::vector<TerminalCommand> buildCommands() const;

  const TerminalID id_;
  int columns_ = kDefaultColumns;
  int rows_ = kDefaultRows;
  std::vector<TerminalLine> screen_;
  std::deque<KeptLine> history_;
  std::int64_t historyLimit_ = kDefaultHistoryLimit;
  std::int64_t historyBase_ = 0;
  TerminalCursor cursor_;
  TerminalMouseTracking mouseTracking_ = TerminalMouseTracking::kNone;
  bool alternateScreen_ = false;
  bool closed_ = false;
  bool empty_ = true;
  std::vector<TerminalStyle> styles_;
  std::uint64_t lastSeq_ = 0;
  std::unordered_map<TerminalStyle, int> styleIDs_;
  // Shared with the observations, which hold it weakly: a cancel that finds
  // it gone does nothing.
  std::shared_ptr<Observers> observers_;
  std::uint64_t lastObserver_ = 0;
  std::shared_ptr<platform::MainQueue> queue_;
  mutable std::optional<std::vector<TerminalCommand>> commandsCache_;
};

}  // namespace norvo::terminalkit
