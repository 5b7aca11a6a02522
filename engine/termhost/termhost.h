// The terminal host: one link to a shell bound to one emulator in the core.
//
// The host feeds the link's output into its emulator: first the output a
// keeper replays (written while it arrives once the cut at its start is
// settled, collected until then), then live output. A keeper that draws its
// screen before the replay gives the host a preview: frames show that
// drawing until the replay is in, and then start over from the emulator. It encodes the user's input by the emulator's modes and
// writes it to the link from a writer task of its own, in batches. It
// applies the app's view size to the emulator and the link, acting on the
// first size of a burst at once and on the last one after a settle time. It
// follows whether this app holds a kept shell or only watches it (a watcher
// sends no input and keeps the holder's size), and stores titles, folders
// and other remembered facts with the keeper.
//
// Tasks: the reader task runs the link's readEvents; the writer task writes
// queued input. Both end when the link ends, or on close() or detach().
// Input that finds nothing queued and the writer idle goes to the link at
// once when the link takes it without waiting (a keystroke, mostly); input
// never waits for the link on the caller's task.
//
// Locks: the terminal lock guards the emulator and the host's state; the
// input queue has a lock of its own, always taken after the terminal lock
// and held across the link's tryInput.
// The emulator's callbacks (replies, clipboard, notifications, bell, status,
// finished commands, triggers, clock) run inside the terminal lock: their
// receivers must not call back into the same host. onChange, onExit,
// onInfo, onPresent and onLost are called with the lock released. Whoever
// paces frames takes its own lock before the terminal lock (syncHeld(),
// withEmulator()). The preview has a lock of its own, taken after the
// terminal lock or alone: frames of the preview do not wait for the replay
// being parsed under the terminal lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "base/timer.h"
#include "engine/keeper/records.h"
#include "engine/term/terminal.h"
#include "engine/termhost/input.h"
#include "engine/termhost/link.h"
#include "engine/termhost/pacer.h"

namespace norvo::termhost {

// The most input bytes that may wait for the link. Input that would go past
// it is dropped whole and reported.
inline constexpr std::size_t kMaxPendingInput = 4 * 1024 * 1024;
// How long a burst of resizes must pause before its last size is applied.
inline constexpr std::chrono::milliseconds kResizeSettle{100};
// Live output that has scrolled lines into the history and then paused this
// long gives the history's unused storage back to the system.
inline constexpr std::chrono::seconds kHistoryQuiet{2};
// How long after a start-over's last history frame its history's unused
// storage is looked at (and given back once output is quiet).
inline constexpr std::chrono::milliseconds kAfterHistory{100};
// A replay this large is cut at a clean point near its start (see below).
inline constexpr std::size_t kReplayTrimAbove = 1024 * 1024;
inline constexpr std::size_t kReplayTrimWindow = 64 * 1024;
// Sizes outside 1..kMaxSize are ignored.
inline constexpr std::int64_t kMaxSize = 1000;
inline constexpr std::int64_t kDefaultColumns = 80;
inline constexpr std::int64_t kDefaultRows = 24;

// Whether both columns and rows lie in 1..kMaxSize.
constexpr bool validSize(std::int64_t columns, std::int64_t rows) {
  return columns >= 1 && columns <= kMaxSize && rows >= 1 && rows <= kMaxSize;
}

// What the attaching code gives. onChange and onExit are required; every
// other action is called only when set.
struct Config {
  std::string client;    // this app's client name, told to the keeper
  std::string clientId;  // this app's client id (the device id)
  std::int64_t historyLimit = 0;
  term::Colors colors{};
  std::string name;      // the terminal name given to the emulator
  std::string hostname;  // empty: this machine's host name

  std::function<void()> onChange;  // the screen or the terminal's state changed
  std::function<void(std::int64_t code, std::string_view signal)> onExit;
  // The link ended without an exit; takenOver when another client took the shell.
  std::function<void(bool takenOver, const base::Error& error)> onLost;
  std::function<void(std::string_view text)> onClipboard;
  std::function<void(std::string_view title, std::string_view body)> onNotify;
  std::function<void()> onBell;
  std::function<void(const term::Status& status, bool restored)> onStatus;
  std::function<void(const term::CommandFinished&)> onCommandFinished;
  std::vector<term::Trigger> triggers;
  std::function<void(const term::Triggered&)> onTriggered;
  std::function<void(const keeper::Info&)> onInfo;
  bool watch = false;  // attach as a watcher, not as the holder
  std::function<void(const keeper::Present&)> onPresent;
  // Something the user should hear about that is no error of the terminal
  // (input dropped because too much was waiting). Unset: the process log.
  std::function<void(base::LogLevel level, std::string_view message)> onLog;
};

class Terminal final : public PacedTerminal, public std::enable_shared_from_this<Terminal> {
 public:
  // Makes the terminal and its emulator and starts its tasks. The tasks keep
  // the terminal alive until they end: call close() or detach() when done.
  // Without a thread for its tasks it detaches the link and says why.
  [[nodiscard]] static base::Result<std::shared_ptr<Terminal>> attach(std::unique_ptr<Link> link,
                                                                      const LinkInfo& info, Config config);

  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Encodes one piece of user input by the emulator's modes and queues it.
  void input(const InputEvent& event);
  void input(const terminal::v1::TerminalInput& message) { input(inputEvent(message)); }
  // The same, only when it needs no waiting at all: the terminal lock is
  // free, no input is queued or being written, and the link takes the bytes
  // without waiting. False, with nothing sent, otherwise (input() then
  // queues it). For a caller that must not wait behind output.
  bool tryInput(const terminal::v1::TerminalInput& message);
  // Encodes pasted text and queues it.
  void paste(std::string_view text);
  // Queues bytes unchanged.
  void write(std::string_view bytes);
  // The app's view size; settled as described above. Invalid sizes are ignored.
  void resize(std::int64_t columns, std::int64_t rows);
  // Asks to become the holder of a watched shell.
  void take();
  // Tells a keeper that this app is in front for `duration`.
  void setFront(std::chrono::milliseconds duration);
  void setColors(const term::Colors& colors);
  void setTriggers(std::vector<term::Trigger> triggers);
  // Ends the emulator's active agent statuses.
  void endActive();
  // The emulator's title and working directory.
  std::pair<std::string, std::string> info() const;
  // Store facts with the kept shell (unless watching or unchanged).
  void remember(std::string_view title, std::string_view directory);
  void rememberRestorationId(std::string_view id);
  void rememberArrangement(std::string_view arrangement);
  // Whether the program holds synchronized output.
  bool syncHeld() override;
  // Builds the next frame against the pacer's record (frame.h).
  BuiltFrame frame(Sync& sync) override;
  // Runs fn with the emulator, under the terminal lock.
  template <class F>
  auto withEmulator(F&& fn) const {
    std::lock_guard lock(mu_);
    return std::forward<F>(fn)(static_cast<const term::Terminal&>(*emu_));
  }
  // Hangs up the shell. Once in all with detach().
  void close();
  // Lets go of the shell and leaves it running. Once in all with close().
  void detach();

  // Whether this app only watches the shell.
  bool watching() const { return watching_; }
  // Whether the link's replay is still being collected: until it ends the
  // emulator does not show the shell's screen, title or folder yet.
  bool replaying() const;
  // Waits until there is a screen to show (the keeper's drawing of it, or
  // the replay in the emulator), the link has ended or `limit` has passed;
  // true when there is a screen to show.
  bool waitShown(std::chrono::milliseconds limit);

 private:
  // A piece of replayed output, with the size in force while it was written
  // (0 x 0 for output before any size).
  struct ReplayPart {
    std::int64_t columns = 0;
    std::int64_t rows = 0;
    std::string out;
  };

  Terminal(std::unique_ptr<Link> link, const LinkInfo& info, Config config);
  // Size, history, colours and name from the config; no callbacks.
  term::Options emulatorOptions(std::int64_t columns, std::int64_t rows) const;
  void makeEmulator(std::int64_t columns, std::int64_t rows);
  [[nodiscard]] base::Status start();

  // Reader task and its event handlers.
  void readLoop();
  void onOutput(std::string_view bytes);
  void onSize(std::int64_t columns, std::int64_t rows);
  void onReplayEnd();
  void onScreen(std::int64_t columns, std::int64_t rows, std::string_view drawing);
  // An emulator showing the drawing; none for an invalid size.
  std::unique_ptr<term::Terminal> makePreview(std::int64_t columns, std::int64_t rows, std::string_view drawing) const;
  bool resizePreviewLocked();
  void onPresent(const keeper::Present& present);
  void streamReplayLocked(bool ended);
  void writeReplayLocked();
  void markReplayDone();

  // Writer task and the input queue.
  void writeLoop();
  void queueInput(std::string bytes);
  // Under the input lock: sends bytes to the link now when nothing is
  // queued, the writer is idle and the link takes them without waiting.
  // Empty when they were not sent; false when the link is broken.
  std::optional<bool> sendNowLocked(const std::string& bytes);
  void stopInput();
  void closeInputLocked();

  void settled(std::uint64_t generation);
  // Looks again kHistoryQuiet, or `delay`, after live output.
  void armQuietCheck(base::Clock::duration delay);
  // On the timer thread: releases the history's slack once the output has
  // been quiet for kHistoryQuiet.
  void quietCheck();
  bool applyViewSizeLocked();
  void rememberLocked();
  void notifyChange();

  mutable std::mutex mu_;  // the terminal lock; before inMu_
  std::unique_ptr<term::Terminal> emu_;
  std::unique_ptr<Link> link_;
  Joinable* joinable_ = nullptr;  // link_ as a Joinable, when it is one
  LinkInfo info_;
  Config config_;
  keeper::Who who_;

  bool replaying_ = true;
  std::vector<ReplayPart> parts_;
  std::size_t replayBytes_ = 0;   // output bytes of the replay so far
  bool replayStreaming_ = false;  // the replay goes straight into the emulator
  std::int64_t backCols_ = 0;     // the size the emulator returns to after it
  std::int64_t backRows_ = 0;
  keeper::Meta meta_;
  std::atomic<bool> watching_;
  std::int64_t viewCols_ = 0;
  std::int64_t viewRows_ = 0;
  bool settling_ = false;
  std::uint64_t resizeGen_ = 0;
  std::int64_t toldCols_ = 0;
  std::int64_t toldRows_ = 0;
  bool ended_ = false;
  std::atomic<bool> exitSeen_ = false;
  bool sendingHistory_ = false;  // the frames of a start-over still have older history to send
  base::Clock::time_point lastOutput_{};  // of live output
  bool quietDue_ = false;                 // a quiet check is set
  std::uint64_t releasedAt_ = 0;          // the emulator's scrolled() at the last release

  // The keeper's drawing of the screen, shown until the replay is in.
  mutable std::mutex shownMu_;  // after mu_, or alone
  std::condition_variable shownCv_;  // on shownMu_: shown_ changed
  std::unique_ptr<term::Terminal> preview_;
  bool previewSent_ = false;  // a frame was built from the preview since the pacer's record started over
  bool shown_ = false;        // there is a screen to show, or the reader task has ended

  std::mutex timerMu_;  // guards settleTimer_ and quietTimer_; never held with mu_
  base::Timer settleTimer_;
  base::Timer quietTimer_;

  std::mutex inMu_;
  std::condition_variable inCond_;
  std::vector<std::string> inPending_;
  std::size_t inBytes_ = 0;
  bool inClosed_ = false;
  bool inDropping_ = false;  // input was dropped since the writer last took a batch
  bool inFlight_ = false;    // the writer is writing a batch

  std::once_flag closeOnce_;
};

}  // namespace norvo::termhost
