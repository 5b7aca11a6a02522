// TerminalViewCore: the controller behind one terminal view. The view is a
// thin widget that forwards drawing, keys, composed text, mouse, wheel,
// focus and size changes here; the controller answers through its closures
// (redraw a rectangle, send input, report a grid size, play the alert
// sound, write the clipboard).
//
// Coordinates are points in the view, origin top left, y downwards. The
// cells start kInset points from the left and top edges; cw and ch are the
// cell width and height of the current font. Lines are indices over the
// model's history then screen (0 the oldest kept line); selections hold
// absolute lines (historyBase plus index), so they stay on their text while
// output scrolls.
//
// The controller knows the font only by its cell metrics; the drawing pass
// makes its renderer from `font()` and rebuilds it when `font().serial`
// changes. Everything runs on the main thread; deferred work (the end of a
// visual bell, the local-echo deadline) goes through the main queue and holds
// the controller weakly.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <map>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/main_queue.h"
#include "terminalkit/font_choice.h"
#include "terminalkit/records.h"
#include "terminalkit/terminal_grid.h"
#include "terminalkit/terminal_hooks.h"
#include "terminalkit/terminal_links.h"
#include "terminalkit/terminal_model.h"
#include "terminalkit/terminal_scroll_state.h"
#include "terminalkit/terminal_settings.h"
#include "terminalkit/terminal_menu.h"
#include "terminalkit/terminal_paste_history.h"
#include "terminalkit/terminal_search.h"
#include "terminalkit/theme.h"

namespace norvo::terminalkit {

class TerminalFind;

struct TerminalPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const TerminalPoint&, const TerminalPoint&) = default;
};

struct TerminalRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool isEmpty() const { return width <= 0 || height <= 0; }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  TerminalRect intersected(const TerminalRect& other) const;
  bool intersects(const TerminalRect& other) const { return !intersected(other).isEmpty(); }
  friend bool operator==(const TerminalRect&, const TerminalRect&) = default;
};

// A grid position: columns and rows.
struct TerminalGridSize {
  int columns = 0;
  int rows = 0;
  friend bool operator==(const TerminalGridSize&, const TerminalGridSize&) = default;
};

// The selection: anchor and head in absolute lines and cell-boundary columns.
struct TerminalSelection {
  enum class Granularity { character, word, line };
  struct Position {
    std::int64_t line = 0;
    int column = 0;
    friend bool operator==(const Position&, const Position&) = default;
  };
  Position anchor;
  Position head;
  Granularity granularity = Granularity::character;
  friend bool operator==(const TerminalSelection&, const TerminalSelection&) = default;
};

// The selection in reading order, widened by its granularity.
struct TerminalSelectionRange {
  std::int64_t startLine = 0;
  int startColumn = 0;
  std::int64_t endLine = 0;
  int endColumn = 0;
  friend bool operator==(const TerminalSelectionRange&, const TerminalSelectionRange&) = default;
};

class TerminalViewCore : public std::enable_shared_from_this<TerminalViewCore> {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  // One piece of input, without its terminal: the pane fills terminal_id.
  using InputKind = v1::TerminalInput;

  // Margin between the view's edge and the cells on every side.
  static constexpr double kInset = TerminalGrid::kInset;
  // Wheel or pointer distance from the top or bottom edge that scrolls while dragging.
  static constexpr double kDragScrollMargin = 6;
  static constexpr std::chrono::milliseconds kBeepGap{150};
  static constexpr std::chrono::milliseconds kFlashLength{120};
  static constexpr std::chrono::milliseconds kFlashRedraw{130};
  static constexpr std::chrono::seconds kEchoDeadline{1};
  static constexpr double kDefaultMinimumContrast = 1.5;
  static constexpr double kMinimumZoom = 0.05;

  // The font the view draws with, as far as the grid needs it; the drawing
  // pass makes its renderer from it. `serial` grows with every new font.
  struct Font {
    TerminalTypeface typeface;
    double fontSize = 0;
    double scale = 1;
    TerminalCellMetrics metrics;
    std::uint64_t serial = 0;
  };
  // Measures a typeface at a size and scale; the default loads its regular face.
  using Measure = std::function<TerminalCellMetrics(const TerminalTypeface&, double fontSize, double scale)>;

  // Typed text shown before the terminal echoes it.
  struct Unechoed {
    std::string text;
    int startColumn = 0;
    int startRow = 0;
    bool keysAfter = false;  // a key or paste went after it
  };

  struct Options {
    std::shared_ptr<platform::MainQueue> queue = platform::mainQueue();
    std::function<TimePoint()> clock = [] { return Clock::now(); };
    Measure measure;  // empty: TerminalCellMetrics::forTypeface
  };

  // A controller with the default typeface for the user's languages.
  static std::shared_ptr<TerminalViewCore> make(double fontSize, double scale);
  static std::shared_ptr<TerminalViewCore> make(double fontSize, double scale, Options options);
  TerminalViewCore(const TerminalViewCore&) = delete;
  TerminalViewCore& operator=(const TerminalViewCore&) = delete;

  // ---- Set by the view

  std::function<void(std::optional<TerminalRect>)> invalidate = [](std::optional<TerminalRect>) {};
  std::function<void()> playAlertSound = [] {};
  std::function<void(const std::string&)> writeClipboard = [](const std::string&) {};
  std::function<void()> hoverChanged = [] {};
  std::function<void()> focusView = [] {};
  TerminalSize bounds;

  // ---- Set by the pane

  TerminalTheme theme;
  bool optionAsMeta = false;
  TerminalBell bell = TerminalBell::sound;
  bool drawsScrollPosition = true;
  bool fitsScreen = false;
  std::weak_ptr<TerminalFind> find;
  std::function<void(bool)> focusChanged = [](bool) {};
  std::function<bool(std::string_view characters, std::uint32_t modifiers)> isAppShortcut =
      [](std::string_view, std::uint32_t) { return false; };
  std::function<void(const InputKind&)> send = [](const InputKind&) {};
  std::function<void(int columns, int rows)> reportSize = [](int, int) {};
  std::function<void(const TerminalLinkTarget&)> openLink = [](const TerminalLinkTarget&) {};
  std::function<void(const std::string& directory, const std::vector<std::string>& paths,
                     TerminalHooks::PathsAnswer answer)>
      askPaths = [](const std::string&, const std::vector<std::string>&, TerminalHooks::PathsAnswer) {};
  std::function<std::vector<TerminalMenuItem>(TerminalRowKey)> rowMenu = [](TerminalRowKey) {
    return std::vector<TerminalMenuItem>{};
  };
  std::function<std::function<void()>(TerminalRowKey)> rowOpens = [](TerminalRowKey) {
    return std::function<void()>();
  };

  double minimumContrast() const { return minimumContrast_; }
  void setMinimumContrast(double value) { minimumContrast_ = value; }
  const std::shared_ptr<TerminalScrollState>& scrollState() const { return scrollState_; }
  // Hands over the shared scroll state; the same object again does nothing.
  void setScrollState(std::shared_ptr<TerminalScrollState> state);

  // ---- The model and the font

  // Attaches a model (none detaches); the same model again does nothing.
  void setModel(std::shared_ptr<TerminalModel> model);
  const std::shared_ptr<TerminalModel>& model() const { return model_; }
  // The model's observer: called after every applied frame.
  void modelChanged(const TerminalChange& change);
  // Makes a new font when the size, the typeface (none: the current one) or
  // the scale (beyond 0.01) changed.
  void apply(const std::optional<TerminalTypeface>& typeface, double fontSize, double scale);
  const Font& font() const { return font_; }
  double cellWidth() const { return font_.metrics.cellWidth; }
  double cellHeight() const { return font_.metrics.cellHeight; }

  // ---- Geometry

  // Columns and rows that fit `bounds`; what is reported to the app.
  TerminalGridSize gridSize() const;
  // Below 1 when `fitsScreen` must shrink the model's screen into the view.
  double zoom() const;
  TerminalGridSize visibleGrid() const;
  // The line in the first visible row at the live screen.
  std::int64_t liveTop() const;
  // The line in the first visible row.
  std::int64_t topLine() const;
  std::int64_t historyCount() const;
  TerminalSelection::Position position(TerminalPoint point) const;
  // The screen cell under a point (column, row), none outside the screen.
  std::optional<std::pair<int, int>> cell(TerminalPoint point) const;
  TerminalRect cursorRect() const;
  void reportSizeIfChanged();
  void updateScrollState();

  // ---- Scrolling

  std::int64_t scrollOffset() const { return scrollOffset_; }
  double scrollFraction() const { return scrollFraction_; }
  // Positive goes back into the history.
  void scrollBy(std::int64_t lines);
  void scrollTo(std::int64_t top);
  // Positive goes back into the history; moves by whole device pixels.
  void scrollPixels(double distance);
  // Scrolls a find match's first line into view, a third down, unless it
  // shows already; redraws.
  void reveal(const TerminalMatch& match);

  // ---- Bell

  // True when a visual bell started.
  bool ringBell();
  std::optional<TimePoint> bellUntil() const { return bellUntil_; }
  TimePoint now() const { return clock_(); }

  // ---- Keys, text and local echo

  void sendKey(v1::TerminalKeyCode code, std::uint32_t modifiers, const std::string& text);
  // Takes its own copy: callers commit `markedText`, which this clears.
  void sendText(std::string text);
  // Sends the text as one paste; `record` false keeps it out of the paste
  // history (a password manager's secret).
  void paste(const std::string& text, bool record = true);
  void setFocused(bool focused);
  bool focused() const { return focused_; }
  // The input method's uncommitted text; the view sets it and redraws.
  std::string markedText;
  const std::optional<Unechoed>& unechoed() const { return unechoed_; }
  // Columns a text takes, as the terminal counts them.
  static int textWidth(std::string_view text);
  std::vector<TerminalMenuItem> pasteHistoryMenu();

  // ---- Selection and wheel

  std::optional<TerminalSelection> selection;
  std::optional<TerminalSelectionRange> selectionRange() const;
  int wordBoundary(std::int64_t line, int column, bool forward) const;
  static bool isWordCharacter(std::string_view cellText);
  void extendSelection(TerminalPoint point);
  std::optional<std::string> selectedText() const;
  // Selects every line held, history and screen; nothing without a model.
  void selectAll();
  void scrollWheel(std::uint32_t modifiers, double delta, TerminalPoint point);
  double wheelRemainder() const { return wheelRemainder_; }

  // ---- Links and path mentions

  // Rows joined by their wrap flags before and after the pointed one.
  static constexpr int kLogicalLineReach = 32;
  static constexpr std::chrono::seconds kFileAnswerLife{60};
  static constexpr std::chrono::seconds kMissingAnswerLife{5};
  static constexpr std::size_t kPathAnswerLimit = 511;
  struct LogicalLine {
    std::vector<TerminalLine> lines;  // read out of the model
    std::int64_t firstLine = 0;  // absolute
    int row = 0;                 // the pointed row among `lines`
    int column = 0;
  };
  // A path mention and its key: the prompt's directory, a NUL, the path.
  struct Mention {
    std::string key;
    TerminalPathMention mention;
  };
  struct PathAnswer {
    enum class Kind { unresolved, missing, file };
    Kind kind = Kind::unresolved;
    std::string file;
  };
  std::optional<LogicalLine> logicalLine(TerminalPoint point) const;
  // The link under a point: a hyperlink or address, else a mention whose
  // file the host confirmed (an unanswered one is asked about).
  std::optional<TerminalLink> link(TerminalPoint point);
  std::optional<Mention> mention(TerminalPoint point) const;
  PathAnswer pathAnswer(const std::string& key);
  void askPath(const std::string& key);
  // The completion of askPaths for `key`.
  void pathsAnswered(std::optional<std::vector<std::string>> answer, const std::string& key);
  bool hasUnresolvedMention(TerminalPoint point);
  // The pointer moved over the view (none: it left).
  void setHoverPoint(std::optional<TerminalPoint> point);
  const std::optional<TerminalPoint>& hoverPoint() const { return hoverPoint_; }
  const std::optional<TerminalLink>& hoveredLink() const { return hoveredLink_; }
  // A link click; false when there was nothing to open and the click is an
  // ordinary one.
  bool activateLink(TerminalPoint point);
  // The context menu's first entries, for the link or mention at a point.
  std::vector<TerminalMenuItem> linkMenuItems(TerminalPoint point, std::function<void(const std::string&)> copy);
  std::size_t pathAnswerCount() const { return pathAnswers_.size(); }

  // ---- Prompts and commands

  // Absolute line of the prompt the keyboard last jumped to.
  std::optional<std::int64_t> jumpedPrompt;
  // Scrolls the previous or next prompt to the top; the absolute line
  // jumped to, or none.
  std::optional<std::int64_t> jumpToPrompt(bool previous);
  // The command an action applies to: from the keyboard the jumped prompt's
  // command or the last one with output, else the one under the point; none
  // unless it has output text.
  std::optional<TerminalCommand> command(TerminalPoint point, bool keyboard) const;
  // Selects that command's output, bringing its first line into view.
  bool selectOutput(TerminalPoint point, bool keyboard);
  // The bar beside a prompt row (a model row), or none.
  struct PromptBar {
    TerminalRect rect;
    TerminalDrawColor color;
  };
  static constexpr TerminalDrawColor kFailureColor{0xDB332E, 1.0};
  static constexpr double kFaintAlpha = 0.3;
  std::optional<PromptBar> promptBar(std::int64_t row, double y) const;
  // The tooltip beside a prompt row: command line, exit status, duration.
  std::optional<std::string> commandSummary(TerminalPoint point) const;
  static std::string durationText(double seconds);

 private:
  TerminalViewCore(double fontSize, double scale, Options options);

  void redrawAll() { invalidate(std::nullopt); }
  void returnToLive();
  void storeOffset(std::int64_t offset);
  void recordUnechoed(const std::string& text);
  void armEchoDeadline();
  void checkUnechoed(const TerminalChange& change);
  void dropUnechoed();
  // Runs `fn` on this controller after `delay`, if it still exists then.
  void later(std::chrono::milliseconds delay, std::function<void(TerminalViewCore&)> fn);

  std::shared_ptr<platform::MainQueue> queue_;
  std::function<TimePoint()> clock_;
  Measure measure_;
  Font font_;
  double minimumContrast_ = kDefaultMinimumContrast;
  TimePoint lastBeep_ = TerminalScrollState::kDistantPast;
  std::shared_ptr<TerminalModel> model_;
  TerminalModel::Observation observation_;
  std::int64_t scrollOffset_ = 0;
  double scrollFraction_ = 0;
  double scrollResidue_ = 0;
  std::shared_ptr<TerminalScrollState> scrollState_;
  std::optional<Unechoed> unechoed_;
  bool focused_ = false;
  std::optional<TimePoint> bellUntil_;
  double wheelRemainder_ = 0;
  std::optional<TerminalGridSize> lastReported_;
  int lastCursorRow_ = 0;
  double drawnZoom_ = 1;
  std::uint64_t unechoedDeadline_ = 0;

  struct CachedAnswer {
    std::optional<std::string> file;  // none: known missing
    TimePoint at;
  };
  static TerminalLinkTarget fileTarget(const std::string& file, const TerminalPathMention& mention);
  std::map<std::string, CachedAnswer> pathAnswers_;
  std::set<std::string> pathsAsked_;
  std::optional<Mention> openWhenAnswered_;
  std::optional<TerminalPoint> hoverPoint_;
  std::optional<TerminalLink> hoveredLink_;
  // Counts attached models, so that a late answer about another model's
  // host is dropped.
  std::uint64_t modelGeneration_ = 0;
};

}  // namespace norvo::terminalkit
