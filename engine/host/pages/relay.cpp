// The relay on an SSH host: the device socket there, carried over the
// relay's standard input and output to the core, which answers each
// request envelope with a reply envelope of the same id.
//
// Two locks, never held together: the output lock (one envelope written at
// a time) and the relay lock (next id, waiters, ended). The input reader
// finds a waiter under the relay lock and hands the reply over after
// releasing it; a waiter holds one reply, so the hand-over never waits.
#include <condition_variable>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "base/quote.h"
#include "engine/host/pages/detail/io.h"
#include "engine/host/pages/pages.h"

namespace norvo::pages {
namespace {

Reply failure(std::string error) {
  Reply r;
  r.error = std::move(error);
  return r;
}

// A request's place to wait for its reply; the first reply given counts.
class Waiter {
 public:
  void give(Reply reply) {
    std::lock_guard lock(mu_);
    if (reply_) return;
    reply_ = std::move(reply);
    cv_.notify_all();
  }
  std::optional<Reply> wait(Clock::duration limit) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return reply_.has_value(); });
    return reply_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Reply> reply_;
};

class RelayState {
 public:
  RelayState(int out, Clock::duration replyWait) : out_(out), replyWait_(replyWait) {}

  // Writes the envelope whole. Envelopes that come while another task
  // writes go out together in its next write, and each caller hears how
  // the write that carried its envelope went.
  base::Status write(const Envelope& e) {
    const std::string bytes = line(toJson(e));
    std::unique_lock lock(outMu_);
    pending_ += bytes;
    const std::uint64_t mine = ++queued_;
    if (writing_) {
      written_.wait(lock, [&] { return done_ >= mine; });
    } else {
      writing_ = true;
      while (!pending_.empty()) {
        std::string batch = std::exchange(pending_, std::string());
        const std::uint64_t upTo = queued_;
        const bool broken = broken_;
        lock.unlock();
        // Once the output failed, the core is gone: nothing more is tried.
        const bool wrote = !broken && detail::writeAll(out_, batch, std::nullopt).has_value();
        lock.lock();
        if (!wrote) broken_ = true;
        done_ = upTo;
        written_.notify_all();
      }
      writing_ = false;
    }
    if (broken_) return base::fail("the relay's output failed");
    return {};
  }

  Reply handle(const Request& request) {
    auto waiter = std::make_shared<Waiter>();
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mu_);
      if (ended_) return failure(kConnectionEnded);
      id = ++next_;
      waiters_[id] = waiter;
    }
    Reply reply;
    Envelope asked;
    asked.id = id;
    asked.request = request;
    if (!write(asked)) {
      reply.error = kConnectionEnded;
    } else if (auto got = waiter->wait(replyWait_)) {
      reply = std::move(*got);
    } else {
      reply.error = kNoAnswer;
    }
    std::lock_guard lock(mu_);
    waiters_.erase(id);
    return reply;
  }

  // Hands a reply to the request waiting under `id`; dropped when none waits.
  void deliver(std::uint64_t id, Reply reply) {
    std::shared_ptr<Waiter> waiter;
    {
      std::lock_guard lock(mu_);
      auto it = waiters_.find(id);
      if (it == waiters_.end()) return;
      waiter = it->second;
    }
    waiter->give(std::move(reply));
  }

  // Marks the relay ended: every waiting request is answered at once.
  void end() {
    std::map<std::uint64_t, std::shared_ptr<Waiter>> waiting;
    {
      std::lock_guard lock(mu_);
      ended_ = true;
      waiting = waiters_;
    }
    for (auto& [id, w] : waiting) w->give(failure(kConnectionEnded));
  }

 private:
  const int out_;
  const Clock::duration replyWait_;
  std::mutex outMu_;
  std::condition_variable written_;
  std::string pending_;         // outMu_: whole envelopes not yet written
  std::uint64_t queued_ = 0;    // outMu_: envelopes given to write so far
  std::uint64_t done_ = 0;      // outMu_: of those, how many a write has carried
  bool writing_ = false;        // outMu_: a task is writing
  bool broken_ = false;         // outMu_: a write failed
  std::mutex mu_;
  std::uint64_t next_ = 0;                                     // mu_
  std::map<std::uint64_t, std::shared_ptr<Waiter>> waiters_;  // mu_
  bool ended_ = false;                                         // mu_
};

}  // namespace

base::Status relay(const std::string& keepers, const std::string& device, int in, int out,
                   const RelayOptions& options) {
  auto state = std::make_shared<RelayState>(out, options.replyWait);
  auto failed = [&](const base::Error& e) -> base::Status {
    Envelope said;
    said.error = e.text();
    (void)state->write(said);
    return std::unexpected(e);
  };
  if (!validDeviceName(device)) return failed(base::Error(base::quote(device) + " is not a device's name"));
  auto pagesDir = dir(keepers);
  if (!pagesDir) return failed(pagesDir.error());
  auto listener = Listener::listen(
      *pagesDir + "/" + device + ".sock", [state](const Request& r) { return state->handle(r); }, options.listener);
  if (!listener) return failed(listener.error());
  Envelope ready;
  ready.ready = (*listener)->path();
  if (auto written = state->write(ready); !written) {
    (*listener)->close();
    return written;
  }

  ValueReader reader = detail::readerOf(in, std::nullopt, kEnvelopeDepth);
  base::Status ended = eachEnvelope(reader, [&](Envelope e) {
    if (e.reply) state->deliver(e.id, std::move(*e.reply));
  });
  state->end();
  (*listener)->close();
  return ended;
}

}  // namespace norvo::pages
