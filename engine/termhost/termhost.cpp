#include "engine/termhost/termhost.h"

#include <unistd.h>

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "base/heap_trim.h"
#include "base/thread.h"
#include "engine/keeper/client_conn.h"

namespace norvo::termhost {
namespace {

// What the app holds once it has the keeper's drawing, put against the
// replayed emulator: no row of it, and a history that is not this one, so
// the next frame clears the history, sends every row and then the history
// in chunks. The sequence goes on, so a frame lost in between is still
// noticed (a second start-over would begin the count again).
Sync afterPreview(const term::Terminal& emu, const Sync& sent) {
  Sync next;
  next.started = true;
  next.scrolled = emu.scrolled();
  next.clears = emu.historyClears() + 1;
  next.oldest = emu.scrolled();
  next.bells = emu.bells();  // rung while the output first came
  next.seq = sent.seq;
  next.acked = sent.acked;
  return next;
}

std::string thisHostname() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// Where a large replay may start cleanly: at the first escape sequence or
// just after the first line end near the start, so the emulator is not fed
// the tail of a sequence or a character cut in half.
std::size_t replayStart(std::string_view out) {
  const std::string_view window = out.substr(0, std::min(out.size(), kReplayTrimWindow));
  const auto at = window.find_first_of("\x1b\n");
  if (at != std::string_view::npos) return out[at] == '\x1b' ? at : at + 1;
  std::size_t i = 0;
  while (i < out.size() && (static_cast<unsigned char>(out[i]) & 0xC0) == 0x80) ++i;
  return i;
}

}  // namespace

base::Result<std::shared_ptr<Terminal>> Terminal::attach(std::unique_ptr<Link> link, const LinkInfo& info,
                                                         Config config) {
  std::shared_ptr<Terminal> t(new Terminal(std::move(link), info, std::move(config)));
  NORVO_TRY(t->start());
  return t;
}

Terminal::Terminal(std::unique_ptr<Link> link, const LinkInfo& info, Config config)
    : link_(std::move(link)),
      info_(info),
      config_(std::move(config)),
      who_{config_.client, config_.clientId},
      meta_(info.meta),
      watching_(config_.watch) {
  joinable_ = dynamic_cast<Joinable*>(link_.get());
  const bool sized = info.columns >= 1 && info.rows >= 1;
  const std::int64_t columns = sized ? info.columns : kDefaultColumns;
  const std::int64_t rows = sized ? info.rows : kDefaultRows;

  if (joinable_ != nullptr) (void)joinable_->sayWho(who_);
  if (!config_.watch && !config_.client.empty() &&
      (meta_.client != config_.client || meta_.clientId != config_.clientId)) {
    meta_.client = config_.client;
    meta_.clientId = config_.clientId;
    (void)link_->setMeta(meta_);
  }
  makeEmulator(columns, rows);
  // A drawing that came with the greeting is shown from the first frame on,
  // without waiting for the reader task.
  if (info_.screen) {
    preview_ = makePreview(info_.screen->columns, info_.screen->rows, info_.screen->drawing);
    shown_ = preview_ != nullptr;
    info_.screen.reset();
  }
}

// The emulator's callbacks run inside its write, so under mu_; while the
// replay is collected they stay quiet: the user heard those bells and saw
// those notifications when the output first came.
term::Options Terminal::emulatorOptions(std::int64_t columns, std::int64_t rows) const {
  term::Options opts;
  opts.columns = columns;
  opts.rows = rows;
  opts.historyLimit = config_.historyLimit;
  opts.colors = config_.colors;
  opts.name = config_.name;
  return opts;
}

void Terminal::makeEmulator(std::int64_t columns, std::int64_t rows) {
  term::Options opts = emulatorOptions(columns, rows);
  opts.hostname = config_.hostname.empty() ? thisHostname() : config_.hostname;
  opts.reply = [this](std::string_view bytes) {
    if (!replaying_ && !watching_) queueInput(std::string(bytes));
  };
  opts.clipboard = [this](std::string_view text) {
    if (!replaying_ && config_.onClipboard) config_.onClipboard(text);
  };
  opts.notify = [this](std::string_view title, std::string_view body) {
    if (!replaying_ && config_.onNotify) config_.onNotify(title, body);
  };
  opts.bell = [this] {
    if (!replaying_ && config_.onBell) config_.onBell();
  };
  opts.statusChanged = [this] {
    if (!replaying_ && config_.onStatus) config_.onStatus(emu_->status(), false);
  };
  opts.commandFinished = [this](const term::CommandFinished& finished) {
    if (!replaying_ && config_.onCommandFinished) config_.onCommandFinished(finished);
  };
  opts.triggered = [this](const term::Triggered& triggered) {
    if (!replaying_ && config_.onTriggered) config_.onTriggered(triggered);
  };
  opts.now = [this] { return replaying_ ? term::Time{} : std::chrono::system_clock::now(); };
  emu_ = std::make_unique<term::Terminal>(std::move(opts));
  emu_->setTriggers(config_.triggers);
}

// Each task holds the terminal alive until it ends. The writer goes first:
// without its reader it is ended quietly, while a reader alone would already
// be reporting the link's events.
base::Status Terminal::start() {
  base::Status started = base::startThread([self = shared_from_this()] {
    base::nameThisThread("termhost-write");
    self->writeLoop();
  });
  if (started) {
    started = base::startThread([self = shared_from_this()] {
      base::nameThisThread("termhost-read");
      self->readLoop();
    });
  }
  if (!started) detach();
  return started;
}

Terminal::~Terminal() {
  std::lock_guard lock(timerMu_);
  settleTimer_.stop();
  quietTimer_.stop();
}

// ---- Reader task ----

void Terminal::readLoop() {
  Events events;
  events.output = [this](std::string_view bytes) { onOutput(bytes); };
  events.size = [this](std::int64_t columns, std::int64_t rows) { onSize(columns, rows); };
  events.replayEnd = [this] { onReplayEnd(); };
  events.exit = [this](const keeper::Exit& exit) {
    exitSeen_ = true;
    if (config_.onExit) config_.onExit(exit.code, exit.signal);
  };
  events.info = [this](const keeper::Info& info) {
    if (config_.onInfo) config_.onInfo(info);
  };
  events.present = [this](const keeper::Present& present) { onPresent(present); };
  events.screen = [this](std::int64_t columns, std::int64_t rows, std::string_view drawing) {
    onScreen(columns, rows, drawing);
  };

  base::Error error = link_->readEvents(events);
  {
    std::lock_guard lock(shownMu_);
    shown_ = true;
    shownCv_.notify_all();
  }
  stopInput();
  if (exitSeen_ || !config_.onLost) return;
  config_.onLost(error.has(keeper::kTakenOver), error);
}

void Terminal::onOutput(std::string_view bytes) {
  bool arm = false;
  {
    std::lock_guard lock(mu_);
    if (replaying_) {
      if (replayStreaming_) {
        emu_->write(bytes);
        return;
      }
      if (parts_.empty()) parts_.push_back({});
      // A keeper replays up to about 1 MiB; room for that up front spares
      // copying it again and again as it grows (pages not reached cost
      // nothing).
      if (parts_.size() == 1 && parts_.back().out.empty()) parts_.back().out.reserve(kReplayTrimAbove + kReplayTrimWindow);
      parts_.back().out.append(bytes);
      replayBytes_ += bytes.size();
      streamReplayLocked(false);
      return;
    }
    emu_->write(bytes);
    lastOutput_ = base::Clock::now();
    arm = !quietDue_ && emu_->scrolled() != releasedAt_;
    quietDue_ = quietDue_ || arm;
  }
  if (arm) armQuietCheck(kHistoryQuiet);
  notifyChange();
}

void Terminal::onSize(std::int64_t columns, std::int64_t rows) {
  {
    std::lock_guard lock(mu_);
    if (replaying_) {
      if (replayStreaming_) {
        if (validSize(columns, rows)) emu_->resize(columns, rows);
        return;
      }
      parts_.push_back({columns, rows, {}});
      streamReplayLocked(false);
      return;
    }
    if (!validSize(columns, rows) || (columns == emu_->columns() && rows == emu_->rows())) return;
    emu_->resize(columns, rows);
  }
  notifyChange();
}

void Terminal::onReplayEnd() {
  term::Status status;
  std::unique_ptr<term::Terminal> preview;
  {
    std::lock_guard lock(mu_);
    writeReplayLocked();
    status = emu_->status();
    std::lock_guard shown(shownMu_);
    preview = std::move(preview_);
  }
  markReplayDone();
  if (config_.onStatus && (!status.state.empty() || status.progress >= 0 || status.indeterminate)) {
    config_.onStatus(status, true);
  }
  notifyChange();
}

// The keeper's drawing goes into an emulator of its own, which frames show
// until the replay is in: parsing a large replay takes far longer than the
// drawing, and the first frame need not wait for it. Only the view's size
// is applied to it; everything else arrives with the replay.
std::unique_ptr<term::Terminal> Terminal::makePreview(std::int64_t columns, std::int64_t rows,
                                                      std::string_view drawing) const {
  if (!validSize(columns, rows)) return nullptr;
  auto preview = std::make_unique<term::Terminal>(emulatorOptions(columns, rows));
  preview->write(drawing);
  return preview;
}

void Terminal::onScreen(std::int64_t columns, std::int64_t rows, std::string_view drawing) {
  auto preview = makePreview(columns, rows, drawing);
  if (!preview) return;
  {
    std::lock_guard lock(mu_);
    if (!replaying_) return;
    if (!watching_ && validSize(viewCols_, viewRows_)) preview->resize(viewCols_, viewRows_);
    std::lock_guard shown(shownMu_);
    preview_ = std::move(preview);
    shown_ = true;
    shownCv_.notify_all();
  }
  notifyChange();
}

// The replay goes into the emulator while it still arrives, as soon as the
// cut at its start is settled: a replay of 1 MiB or more starts at a clean
// point near the start of its first part, a smaller one at its first byte.
// Until the replay has reached that size the cut is settled only when it
// cannot matter: the first part begins with an escape sequence, or ended
// empty. Otherwise the parts are collected and written once the size is
// reached or the replay ends.
void Terminal::streamReplayLocked(bool ended) {
  if (replayStreaming_) return;
  const bool large = replayBytes_ >= kReplayTrimAbove;
  if (!ended && !large) {
    if (parts_.empty()) return;
    const std::string& first = parts_.front().out;
    const bool settled = first.empty() ? parts_.size() > 1 : first.front() == '\x1b';
    if (!settled) return;
  }
  if (large && !parts_.empty()) {
    auto& first = parts_.front().out;
    first.erase(0, replayStart(first));
  }
  // The size the emulator returns to once the replay is in: the view may
  // change it meanwhile (applyViewSizeLocked).
  backCols_ = emu_->columns();
  backRows_ = emu_->rows();
  for (const auto& part : parts_) {
    if (validSize(part.columns, part.rows)) emu_->resize(part.columns, part.rows);
    emu_->write(part.out);
  }
  parts_.clear();
  parts_.shrink_to_fit();
  replayStreaming_ = true;
}

void Terminal::writeReplayLocked() {
  streamReplayLocked(true);
  emu_->resize(backCols_, backRows_);
}

// A full-screen program restored from a replay draws again when its size
// changes; nudging the size makes it repaint what the replay left out.
void Terminal::markReplayDone() {
  std::lock_guard lock(mu_);
  replaying_ = false;
  {
    std::lock_guard shown(shownMu_);
    shown_ = true;
    shownCv_.notify_all();
  }
  if (emu_->altScreen() && !watching_) {
    const std::int64_t columns = emu_->columns();
    const std::int64_t rows = emu_->rows();
    (void)link_->resize(columns, std::max<std::int64_t>(rows - 1, 1));
    (void)link_->resize(columns, rows);
  }
}

void Terminal::onPresent(const keeper::Present& present) {
  {
    std::lock_guard lock(mu_);
    const bool wasWatching = watching_.exchange(!present.holding);
    if (wasWatching && present.holding && validSize(viewCols_, viewRows_)) (void)applyViewSizeLocked();
  }
  if (config_.onPresent) config_.onPresent(present);
  notifyChange();
}

// ---- Input ----

void Terminal::input(const InputEvent& event) {
  std::string bytes;
  {
    std::lock_guard lock(mu_);
    bytes = encodeInput(inputModes(*emu_), event);
  }
  queueInput(std::move(bytes));
}

void Terminal::paste(std::string_view text) { input(PasteInput{std::string(text)}); }

void Terminal::write(std::string_view bytes) { queueInput(std::string(bytes)); }

void Terminal::queueInput(std::string bytes) {
  if (bytes.empty() || watching_) return;
  bool report = false;
  const std::size_t size = bytes.size();
  {
    std::lock_guard lock(inMu_);
    if (inClosed_) return;
    if (auto sent = sendNowLocked(bytes)) {
      if (!*sent) closeInputLocked();
      return;
    }
    if (inBytes_ + size > kMaxPendingInput) {
      // One report per stretch of dropping: a user typing into a stuck
      // program should hear it once, not once per key.
      report = !inDropping_;
      inDropping_ = true;
    } else {
      inBytes_ += size;
      inPending_.push_back(std::move(bytes));
      inCond_.notify_one();
    }
  }
  if (!report) return;
  const std::string message = fmt::format(
      "input of {} bytes was dropped: more than 4 MiB is already waiting to be written to the program", size);
  if (config_.onLog) config_.onLog(base::LogLevel::Warning, message);
  else base::log(base::LogLevel::Warning, "termhost", message);
}

std::optional<bool> Terminal::sendNowLocked(const std::string& bytes) {
  // Nothing waits and the writer is idle: a link that takes the bytes
  // without waiting gets them now, a thread hand-off sooner.
  if (!inPending_.empty() || inFlight_) return std::nullopt;
  auto sent = link_->tryInput(bytes);
  if (!sent) return false;
  if (!*sent) return std::nullopt;
  return true;
}

bool Terminal::tryInput(const terminal::v1::TerminalInput& message) {
  std::string bytes;
  {
    std::unique_lock lock(mu_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    bytes = encodeInput(inputModes(*emu_), inputEvent(message));
  }
  if (bytes.empty() || watching_) return true;  // what input() would drop
  std::lock_guard lock(inMu_);
  if (inClosed_) return true;
  // A broken link is left to input(), which closes the queue.
  const auto sent = sendNowLocked(bytes);
  return sent && *sent;
}

void Terminal::writeLoop() {
  for (;;) {
    std::vector<std::string> batch;
    {
      std::unique_lock lock(inMu_);
      inFlight_ = false;
      inCond_.wait(lock, [&] { return !inPending_.empty() || inClosed_; });
      if (inClosed_) return;
      batch.swap(inPending_);
      inBytes_ = 0;
      inDropping_ = false;
      inFlight_ = true;
    }
    for (const auto& bytes : batch) {
      if (!link_->input(bytes)) {
        // The link is broken: later input would only pile up behind it.
        stopInput();
        return;
      }
    }
  }
}

void Terminal::stopInput() {
  std::lock_guard lock(inMu_);
  closeInputLocked();
}

void Terminal::closeInputLocked() {
  inClosed_ = true;
  inPending_.clear();
  inBytes_ = 0;
  inCond_.notify_all();
}

// ---- Size ----

void Terminal::resize(std::int64_t columns, std::int64_t rows) {
  if (!validSize(columns, rows)) return;
  bool changed = false;
  std::uint64_t generation;
  {
    std::lock_guard lock(mu_);
    viewCols_ = columns;
    viewRows_ = rows;
    generation = ++resizeGen_;
    if (!settling_) changed = applyViewSizeLocked();
    settling_ = true;
  }
  {
    // A newer timer replaces the older one: only the latest size settles.
    // The settled work runs on a task of its own, as it writes to the link.
    std::weak_ptr<Terminal> weak = weak_from_this();
    std::lock_guard lock(timerMu_);
    settleTimer_ = base::Timer(kResizeSettle, [weak, generation] {
      auto settle = [weak, generation] {
        if (auto self = weak.lock()) self->settled(generation);
      };
      // Without a task of its own the size still settles, on the timer's.
      if (!base::startThread([settle] {
            base::nameThisThread("termhost-size");
            settle();
          }))
        settle();
    });
  }
  if (changed) notifyChange();
}

void Terminal::armQuietCheck(base::Clock::duration delay) {
  std::weak_ptr<Terminal> weak = weak_from_this();
  std::lock_guard lock(timerMu_);
  quietTimer_ = base::Timer(delay, [weak] {
    if (auto self = weak.lock()) self->quietCheck();
  });
}

// The timer thread must not wait, so a terminal busy with output is looked
// at again later.
void Terminal::quietCheck() {
  base::Clock::duration delay = kHistoryQuiet;
  {
    std::unique_lock lock(mu_, std::try_to_lock);
    if (lock.owns_lock()) {
      const auto quiet = base::Clock::now() - lastOutput_;
      if (quiet >= kHistoryQuiet) {
        emu_->releaseHistorySlack();
        releasedAt_ = emu_->scrolled();
        quietDue_ = false;
        return;
      }
      delay = kHistoryQuiet - quiet;
    }
  }
  armQuietCheck(delay);
}

void Terminal::settled(std::uint64_t generation) {
  bool changed = false;
  {
    std::lock_guard lock(mu_);
    if (generation != resizeGen_ || ended_) return;
    settling_ = false;
    changed = applyViewSizeLocked();
  }
  if (changed) notifyChange();
}

bool Terminal::resizePreviewLocked() {
  std::lock_guard shown(shownMu_);
  if (!preview_ || (viewCols_ == preview_->columns() && viewRows_ == preview_->rows())) return false;
  preview_->resize(viewCols_, viewRows_);
  return true;
}

bool Terminal::applyViewSizeLocked() {
  if (!watching_) {
    const bool previewChanged = replaying_ && resizePreviewLocked();
    if (replaying_ && replayStreaming_) {
      // Mid-replay the emulator is at the size the replayed output was
      // written at; the view's size is where it goes once the replay is in.
      if (viewCols_ == backCols_ && viewRows_ == backRows_) return false;
      backCols_ = viewCols_;
      backRows_ = viewRows_;
      (void)link_->resize(viewCols_, viewRows_);
      return previewChanged;
    }
    if (viewCols_ == emu_->columns() && viewRows_ == emu_->rows()) return false;
    emu_->resize(viewCols_, viewRows_);
    (void)link_->resize(viewCols_, viewRows_);
    return true;
  }
  // A watcher's emulator keeps the holder's size, which comes as size events.
  if (viewCols_ != toldCols_ || viewRows_ != toldRows_) {
    toldCols_ = viewCols_;
    toldRows_ = viewRows_;
    (void)link_->resize(viewCols_, viewRows_);
  }
  return false;
}

// ---- Holding, state and remembered facts ----

void Terminal::take() {
  if (joinable_ != nullptr && watching_) (void)joinable_->take();
}

void Terminal::setFront(std::chrono::milliseconds duration) {
  if (joinable_ != nullptr) (void)joinable_->front(duration);
}

void Terminal::setColors(const term::Colors& colors) {
  std::lock_guard lock(mu_);
  emu_->setColors(colors);
}

void Terminal::setTriggers(std::vector<term::Trigger> triggers) {
  std::lock_guard lock(mu_);
  emu_->setTriggers(std::move(triggers));
}

void Terminal::endActive() {
  std::lock_guard lock(mu_);
  emu_->endActive();
}

std::pair<std::string, std::string> Terminal::info() const {
  std::lock_guard lock(mu_);
  return {emu_->title(), emu_->workingDirectory()};
}

bool Terminal::replaying() const {
  std::lock_guard lock(mu_);
  return replaying_;
}

bool Terminal::waitShown(std::chrono::milliseconds limit) {
  {
    std::unique_lock shown(shownMu_);
    shownCv_.wait_for(shown, limit, [&] { return shown_; });
    if (preview_) return true;
  }
  return !replaying();
}

bool Terminal::syncHeld() {
  {
    std::lock_guard shown(shownMu_);
    if (preview_) return false;  // a drawing is whole
  }
  std::lock_guard lock(mu_);
  return emu_->syncOutput();
}

BuiltFrame Terminal::frame(Sync& sync) {
  {
    std::lock_guard shown(shownMu_);
    if (preview_) {
      previewSent_ = true;
      return buildFrame(*preview_, sync);
    }
  }
  BuiltFrame built;
  bool historySent = false;
  {
    std::lock_guard lock(mu_);
    {
      std::lock_guard shown(shownMu_);
      if (std::exchange(previewSent_, false)) sync = afterPreview(*emu_, sync);
    }
    built = buildFrame(*emu_, sync);
    if (built.more) {
      sendingHistory_ = true;
    } else if (std::exchange(sendingHistory_, false)) {
      historySent = true;
      quietDue_ = true;
    }
  }
  // The replay and the frames of a long history used megabytes for a moment
  // on this terminal's threads; once the last of it is out they go back, and
  // the timer gives back the unused storage of the history the replay
  // filled, as after any pause in the output.
  if (historySent) {
    base::trimHeapSoon();
    armQuietCheck(kAfterHistory);
  }
  return built;
}

void Terminal::remember(std::string_view title, std::string_view directory) {
  std::lock_guard lock(mu_);
  if (watching_ || (meta_.title == title && meta_.directory == directory)) return;
  meta_.title = title;
  meta_.directory = directory;
  rememberLocked();
}

void Terminal::rememberRestorationId(std::string_view id) {
  std::lock_guard lock(mu_);
  if (watching_ || meta_.restorationId == id) return;
  meta_.restorationId = id;
  rememberLocked();
}

void Terminal::rememberArrangement(std::string_view arrangement) {
  std::lock_guard lock(mu_);
  if (watching_ || meta_.arrangement == arrangement) return;
  meta_.arrangement = arrangement;
  rememberLocked();
}

void Terminal::rememberLocked() { (void)link_->setMeta(meta_); }

void Terminal::notifyChange() {
  if (config_.onChange) config_.onChange();
}

// ---- Ending ----

void Terminal::close() {
  {
    std::lock_guard lock(mu_);
    ended_ = true;
  }
  std::call_once(closeOnce_, [this] {
    stopInput();
    link_->hangup(who_);
  });
}

void Terminal::detach() {
  {
    std::lock_guard lock(mu_);
    ended_ = true;
  }
  std::call_once(closeOnce_, [this] {
    stopInput();
    link_->close();
  });
}

}  // namespace norvo::termhost
