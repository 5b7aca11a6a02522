// One client of the keeper, from its connection to its departure.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "base/thread.h"
#include "engine/keeper/detail/keeper_impl.h"
#include "engine/keeper/screen_drawing.h"

namespace norvo::keeper::detail {

void Keeper::session(UniqueFd conn, bool join) {
  auto made = Peer::create(std::move(conn), /*aware=*/join);
  if (!made) {
    // Refused before it counts as connected: the holder it would replace keeps holding.
    note("a client was refused: " + made.error().text());
    return;
  }
  std::shared_ptr<Peer> peer = std::move(*made);
  {
    std::lock_guard lock(out_);
    if (!join && holder_) {
      takenOver(holder_);
      holder_.reset();
    }
    idle_.stop();
    // The greeting goes out while the replay is built, which can take a
    // while after a flood (the modes terminal catches up first).
    auto greeting = greet();
    if (!greeting) {
      peer->close();
      return;
    }
    peer->push(*greeting);
    // Queued under the same lock as every live delivery: the client sees
    // each byte from the replay's start on exactly once.
    peer->push(replay());
    if (join) {
      watchers_.push_back(peer);
      note("a client joined to watch");
    } else {
      holder_ = peer;
      note("a client attached");
    }
    describe();
    tellPresent();
  }
  // What a holder types reaches the shell only once the description says
  // who holds it: an agent it starts there must find its device (this
  // thread reads the client's frames only after this).
  if (!join) description_.flush();
  if (info_) info_->checkNow();  // a new client has no Info yet: send one at once
  FrameReader reader = FrameReader::forFd(peer->fd(), kKeeperReadBuffer);
  for (;;) {
    auto frame = reader.readFrame();
    if (!frame) break;  // the client closed, or sent a bad length
    if (!handleFrame(peer, *frame)) return;
  }
  std::lock_guard lock(out_);
  dropConn(peer);
}

bool Keeper::handleFrame(const std::shared_ptr<Peer>& peer, const Frame& frame) {
  bool holding;
  {
    std::lock_guard lock(out_);
    holding = holder_ == peer;
  }
  switch (frame.kind) {
    case kFrameInput:
      // Written without waiting: neither output nor a program that reads
      // nothing keeps this client's later frames (Stop, Hangup) waiting.
      if (holding) writeInput(frame.payload);
      return true;
    case kFrameResize: {
      auto size = sizeOf(frame.payload);
      if (!size) return true;
      std::lock_guard lock(out_);
      peer->columns = size->columns;
      peer->rows = size->rows;
      if (holder_ == peer) resize(*size);
      return true;
    }
    case kFrameMeta: {
      if (!holding) return true;
      auto meta = parseRecord<Meta>(frame.payload);
      if (!meta) return true;
      capFields(*meta);
      {
        std::lock_guard lock(out_);
        meta->startedBy = meta_.startedBy;
        meta_ = std::move(*meta);
        describe();
      }
      // The device's name is on disk before what it types next is read.
      description_.flush();
      return true;
    }
    case kFrameHangup: {
      if (holding) {
        std::optional<Who> by;
        if (auto who = parseRecord<Who>(frame.payload); who && !who->empty()) {
          capFields(*who);
          by = std::move(*who);
        }
        finish("closed", std::move(by));
        return false;
      }
      std::lock_guard lock(out_);
      dropConn(peer);
      return false;
    }
    case kFrameStop: {
      if (!holding) return true;
      {
        std::lock_guard lock(out_);
        if (stopping_) return true;
        stopping_ = true;
      }
      // Without a thread of its own, the stop runs here: this client's frames
      // wait, but the keeper ends with it anyway.
      if (!base::startThread([this] { stop(); })) stop();
      return true;
    }
    case kFrameWho: {
      auto who = parseRecord<Who>(frame.payload);
      if (!who) return true;
      capFields(*who);
      note(fmt::format("the client is {} ({})", quote(who->client), who->clientId));
      std::lock_guard lock(out_);
      peer->who = std::move(*who);
      peer->aware = true;
      describe();
      tellPresent();
      return true;
    }
    case kFrameTake: {
      std::lock_guard lock(out_);
      take(peer);
      return true;
    }
    case kFrameFront:
      lease(peer, frame.payload);
      return true;
    default:
      return true;  // kinds this keeper does not handle are skipped
  }
}

base::Result<std::vector<EncodedFrame>> Keeper::greet() {
  std::vector<std::string> frames;
  Hello hello{kVersion,    cfg_.keeperId, pid_, size_.columns, size_.rows, started_, meta_, exit_.has_value(),
              observer_ != nullptr};
  NORVO_ASSIGN_OR_RETURN(std::string first, encodeJson(kFrameHello, toJson(hello)));
  frames.push_back(std::move(first));
  // A screen too large for one frame is left to the replay alone.
  if (auto screen = encodeFrame(kFrameScreen, screenPayload(screen_))) frames.push_back(std::move(*screen));
  return share(std::move(frames));
}

std::vector<EncodedFrame> Keeper::replay() {
  std::vector<std::string> frames;
  for (auto& part : kept_.keptOutput()) {
    frames.push_back(*encodeFrame(kFrameSize, sizePayload(part.size.columns, part.size.rows)));
    for (auto& f : encodeBytes(kFrameOutput, part.out)) frames.push_back(std::move(f));
  }
  frames.push_back(*encodeFrame(kFrameReplayEnd, ""));
  if (exit_) frames.push_back(*encodeJson(kFrameExit, toJson(*exit_)));
  return share(std::move(frames));
}

std::vector<std::shared_ptr<Peer>> Keeper::peers() const {
  std::vector<std::shared_ptr<Peer>> all;
  all.reserve(watchers_.size() + 1);
  if (holder_) all.push_back(holder_);
  all.insert(all.end(), watchers_.begin(), watchers_.end());
  return all;
}

void Keeper::deliver(const std::vector<EncodedFrame>& frames) {
  std::vector<std::shared_ptr<Peer>> behind;
  for (const auto& p : peers()) {
    p->push(frames);
    // The holder is never dropped for being slow; the output loop waits for it instead.
    if (p != holder_ && p->waiting() > kWatcherQueued) behind.push_back(p);
  }
  for (const auto& p : behind) dropConn(p);
}

void Keeper::resize(TermSize size) {
  size = clampSize(size);
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(size.columns);
  ws.ws_row = static_cast<unsigned short>(size.rows);
  ::ioctl(ptmx_.get(), TIOCSWINSZ, &ws);
  size_ = size;
  kept_.markSize(size);
  screen_.resize(size.columns, size.rows);
  markDrawn();
  auto frame = share({*encodeFrame(kFrameSize, sizePayload(size.columns, size.rows))});
  for (const auto& w : watchers_) w->push(frame);
}

void Keeper::take(const std::shared_ptr<Peer>& peer) {
  // Only a watcher can take; the holder's own take changes nothing.
  auto it = std::find(watchers_.begin(), watchers_.end(), peer);
  if (it == watchers_.end()) return;
  watchers_.erase(it);
  if (holder_) {
    // A holder that understands Present frames stays on as a watcher and
    // learns of it from the Present below; any other is let go.
    if (holder_->aware) watchers_.push_back(holder_);
    else takenOver(holder_);
  }
  holder_ = peer;
  if (peer->columns > 0 && (peer->columns != size_.columns || peer->rows != size_.rows))
    resize({peer->columns, peer->rows});
  describe();
  tellPresent();
}

void Keeper::tellPresent() {
  Present p;
  if (holder_) p.holder = holder_->who;
  for (const auto& w : watchers_) p.watchers.push_back(w->who);
  auto others = encodeJson(kFramePresent, toJson(p));
  if (!others) {
    // Too many named watchers for one frame: each is still counted, unnamed.
    for (auto& w : p.watchers) w = Who{};
    others = encodeJson(kFramePresent, toJson(p));
  }
  p.holding = true;
  auto holding = encodeJson(kFramePresent, toJson(p));
  if (!others || !holding) return;
  const auto frames = share({std::move(*holding), std::move(*others)});
  for (const auto& r : peers()) {
    if (r->aware) r->push(frames[r == holder_ ? 0 : 1]);
  }
}

void Keeper::lease(const std::shared_ptr<Peer>& peer, std::string_view payload) {
  auto front = parseRecord<FrontLease>(payload);
  if (!front || front->seconds < 0) return;
  const auto seconds = std::chrono::seconds(std::min<std::int64_t>(front->seconds, kLeaseLimitSeconds));
  std::lock_guard lock(out_);
  peer->leaseUntil = seconds.count() > 0 ? clock_->now() + seconds
                                         : std::chrono::system_clock::time_point{};
}

void Keeper::takenOver(const std::shared_ptr<Peer>& peer) {
  note(fmt::format("client {} taken over", quote(peer->who.client)));
  peer->push(share({*encodeFrame(kFrameTakenOver, "")}));
  peer->closeAfter();
}

void Keeper::dropConn(const std::shared_ptr<Peer>& peer) {
  peer->close();
  if (holder_ == peer) {
    holder_.reset();
  } else {
    auto it = std::find(watchers_.begin(), watchers_.end(), peer);
    if (it == watchers_.end()) return;  // already replaced or dropped
    watchers_.erase(it);
  }
  note(fmt::format("client {} gone", quote(peer->who.client)));
  trimSoon();
  describe();
  tellPresent();
  if (exit_ && !idle_.pending() && !connected()) startExpiry();
}

}  // namespace norvo::keeper::detail
