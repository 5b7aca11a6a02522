// The keeper record and its tasks; shared by the keeper's own sources only.
//
// Threads: the main loop (the main thread: signals, both accept loops, the
// program's end, the upkeep of preview, reachability and the hourly touch,
// the description writer and input the program was not ready for), the
// output loop, the pane-info task while it has someone to tell, the modes
// terminal's feeder while output is cut, a reader and a writer per client,
// `stop` while it runs, and timer callbacks.
//
// Locks: `out_` guards the program's kept output, both emulators, the
// clients, the size, the Meta and the exit; `lnMu_` guards the listeners and
// `finishing_`. The two are never held together. A peer's queue lock and the
// event log's lock may be taken inside `out_`, never the other way round.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/quote.h"
#include "base/timer.h"
#include "engine/keeper/description_writer.h"
#include "engine/keeper/detail/async_modes.h"
#include "engine/keeper/event_log.h"
#include "engine/keeper/event_loop.h"
#include "engine/keeper/info_watch.h"
#include "engine/keeper/keeper.h"
#include "engine/keeper/kept_output.h"
#include "engine/keeper/listing.h"
#include "engine/keeper/notices.h"
#include "engine/keeper/observer.h"
#include "engine/keeper/paged_thread.h"
#include "engine/keeper/peer.h"
#include "engine/keeper/spawn.h"
#include "engine/keeper/state_files.h"
#include "engine/keeper/unique_fd.h"
#include "engine/term/terminal.h"

namespace norvo::keeper::detail {

struct Endpoint {
  std::string path;
  bool join = false;
  UniqueFd ln;
};

class KeeperView;

class Keeper : public InfoKeeper {
 public:
  // Builds the keeper: both listeners and the running program.
  [[nodiscard]] static base::Result<Keeper*> start(Config cfg);

  // Starts the output loop and sets up the main loop, which takes
  // `signals` (blocked in every thread) from then on; fails when the system
  // refuses a thread or a descriptor, and the keeper then cannot run (see abandon).
  [[nodiscard]] base::Status begin(const sigset_t& signals);
  // Ends the program and removes the keeper's files, for a keeper that could not begin.
  void abandon();
  // Runs the main loop, which accepts clients; never returns.
  [[noreturn]] void serve();
  // Ends the keeper with this record; the first call never returns.
  void finishWith(End end);
  void finish(std::string how, std::optional<Who> by = std::nullopt) {
    End e;
    e.how = std::move(how);
    e.by = std::move(by);
    finishWith(std::move(e));
  }
  // Stops the program (SIGTERM, then SIGKILL after the grace) and finishes "stopped".
  void stop();

  void note(std::string_view message) { events_.note(message); }
  // Hands the description to its writer task; under out_.
  void describe();
  // Writes the description handed over last, in the calling thread; without out_.
  void publish() { description_.flush(); }
  std::mutex& out() { return out_; }
  pid_t programPid() const { return pid_; }
  // Puts the keeper on `clock`; once, before its tasks start.
  void useClock(const Clock& clock) { clock_ = &clock; }

  // keeper_view.cpp: the observer, the View and the pane-info task.
  // Makes the observer from this keeper's View; under out_, once, at start.
  void observeWith(const Observe& observe);
  // Makes the pane-info task, which starts once a client comes or an agent works.
  void watchInfo();

 private:
  friend class KeeperView;
  // The pane-info task's side (keeper_view.cpp); each takes out_.
  Look look() override;
  void endStaleStatus() override;
  void offer(const Info& info, const EncodedFrame& frame) override;

  Keeper(Config cfg, PtyProcess program, std::vector<Endpoint> endpoints, EventLoop loop, Wake wake);

  // keeper.cpp
  base::Status watchListener(std::size_t endpoint);  // main loop
  void accept(std::size_t endpoint);  // main loop
  void takeSignals();  // main loop
  // The output loop: a thread while the program writes, resting (ended)
  // once it has been quiet for kOutputRest; the main loop starts it again.
  void outputLoop();
  std::size_t readOutput(std::span<char> buf);  // kRested: quiet for kOutputRest
  std::size_t readReady(std::span<char> buf, bool& ended);  // without waiting
  void outputQuiet(std::span<char> buf);
  std::shared_ptr<Peer> takeOutput(std::string_view bytes);  // without out_; returns the holder
  void outputEnded();
  void resumeOutput();  // main loop: the program wrote, or ended
  void restOutput();    // main loop: joins an output loop that rested
  bool resting();       // main loop: no client, and the output loop rests
  base::Status watchExit();
  void reapProgram(bool wait);  // the exit watcher: reaps the program and tells of its end
  void startExpiry();  // under out_
  bool waitForGroupGone(std::chrono::milliseconds within);

  // upkeep.cpp: what keeps the keeper's files usable and its description current.
  // Main loop: does what is due, and tells when to look again.
  base::Clock::time_point upkeep();
  void refreshTimes();
  void stayReachable();
  base::Status relisten(std::size_t endpoint);
  // Under out_: the screen changed, so the upkeep writes a preview within kPreviewEvery.
  void markDrawn();
  // Any thread: the heap is trimmed once kQuietBeforeTrim passes without another call.
  void trimSoon();
  // Under out_; true when the screen now shows an agent at work and did not before.
  bool writePreviews();

  // session.cpp: one client, from connection to departure.
  void session(UniqueFd conn, bool join);
  // Under out_: what a new client is sent first (Hello and the screen's
  // drawing), then its replay.
  base::Result<std::vector<EncodedFrame>> greet();
  std::vector<EncodedFrame> replay();
  void deliver(const std::vector<EncodedFrame>& frames);  // under out_
  void resize(TermSize size);  // under out_
  void dropConn(const std::shared_ptr<Peer>& peer);  // under out_
  void takenOver(const std::shared_ptr<Peer>& peer);  // under out_
  void take(const std::shared_ptr<Peer>& peer);  // under out_: a watcher becomes the holder
  void tellPresent();  // under out_: a Present for every aware client
  void lease(const std::shared_ptr<Peer>& peer, std::string_view payload);  // without out_
  std::vector<std::shared_ptr<Peer>> peers() const;  // under out_: holder first
  bool connected() const { return holder_ != nullptr || !watchers_.empty(); }
  // input.cpp: writes the holder's input, or queues what the program is
  // not ready for, which the main loop writes once it is; drops it when
  // kMaxQueuedInput would be passed.
  void writeInput(std::string_view bytes);  // without out_
  void flushInput();  // main loop
  // Under inMu_: writes what it can of input_; false once the program's side is gone.
  bool writeQueued();
  // Handles one client frame; false when the session ends with it.
  bool handleFrame(const std::shared_ptr<Peer>& peer, const Frame& frame);

  const Config cfg_;
  const std::int64_t started_;
  const Clock* clock_ = &systemClock();
  const ProcessIdentity identity_;  // what listings tell this process by
  UniqueFd ptmx_;
  const pid_t pid_;

  EventLoop loop_;
  Wake wake_;  // the main loop looks at previewDue_ and the description
  UniqueFd signals_;
  UniqueFd exitFd_;  // readable once the program has ended

  std::mutex lnMu_;
  std::vector<Endpoint> endpoints_;  // guarded by lnMu_; holder socket first
  bool finishing_ = false;           // guarded by lnMu_

  std::mutex out_;
  AsyncModes modes_;
  KeptOutput kept_;
  Notices notices_;  // before screen_, whose callbacks it takes
  term::Terminal screen_;
  std::unique_ptr<Observer> observer_;  // set once at start, before any task
  std::unique_ptr<View> view_;
  // What the description last published of the screen (writePreviews).
  std::vector<std::string> preview_;
  bool fullScreen_ = false;
  std::string title_;
  term::Status status_;
  bool ending_ = false;
  bool drawn_ = false;
  std::shared_ptr<Peer> holder_;
  std::vector<std::shared_ptr<Peer>> watchers_;
  std::optional<Exit> exit_;
  TermSize size_;
  Meta meta_;
  base::Timer idle_;
  bool readDone_ = false;
  // The output loop's (or the main loop's while none runs):
  std::span<char> readBuf_;
  std::unique_ptr<char[]> readHeap_;  // the read buffer when no mapping could be had
  std::size_t sinceTrim_ = 0;  // bytes read since the heap was last trimmed
  bool readPagesOwn_ = false;  // the read buffer is a mapping of its own
  bool bufferUsed_ = false;    // read into since its pages last went back
  PagedThread output_;         // main loop only
  UniqueFd outputFd_;          // the terminal, for the main loop's watch while the output loop rests
  std::atomic<bool> outputRested_{false};  // the output loop ended for quiet; the main loop joins it
  static constexpr std::size_t kTrimAfter = std::size_t{1} << 20;
  static constexpr std::chrono::milliseconds kQuietBeforeTrim{500};
  static constexpr std::chrono::seconds kOutputRest{2};
  static constexpr std::size_t kRested = SIZE_MAX;
  bool stopping_ = false;  // a stop task runs; later stop frames add none
  std::condition_variable readDoneCv_;

  EventLog events_;
  DescriptionWriter description_;

  std::mutex inMu_;  // taken alone, or before the event log's
  std::string input_;       // guarded by inMu_: the holder's input the program was not ready for
  std::size_t inputAt_ = 0;  // guarded by inMu_: how much of input_ is written
  bool inputFull_ = false;  // guarded by inMu_: input was dropped since the last write
  bool inputGone_ = false;  // guarded by inMu_: the program's side is closed

  // The upkeep's schedule (main loop only).
  base::Clock::time_point nextTouch_;
  base::Clock::time_point nextReach_;
  base::Clock::time_point nextPreview_ = base::Clock::time_point::max();
  base::Clock::time_point nextTrim_ = base::Clock::time_point::max();
  bool reachNow_ = false;
  std::atomic<bool> previewDue_{false};  // drawn since the last preview was planned
  std::atomic<bool> trimDue_{false};     // a client left: what it used goes back once things are quiet
  std::unique_ptr<InfoWatcher> info_;  // last: its task reads the fields above
};

// The largest terminal side the keeper applies; larger sizes are clamped to it.
inline constexpr int kMaxTermSide = 1000;
inline TermSize clampSize(TermSize s) {
  return {std::clamp(s.columns, 1, kMaxTermSide), std::clamp(s.rows, 1, kMaxTermSide)};
}

using base::quote;
// "SIGTERM" and so on; "signal N" for a number without a name.
std::string signalName(int sig);

}  // namespace norvo::keeper::detail
