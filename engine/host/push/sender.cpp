/*
 * Turns a kept shell's notices into sealed and signed pushes, sent from one background thread that
 * starts when a notice arrives and ends when nothing is left to do. notice() only queues; run()
 * moves each notice into held_, as one Pending for each device that wants it, and calls send()
 * once it is due. send() posts it, and answered() turns the relay's status into "drop" or "try
 * again later". queueMu_ guards notices_, running_ and stopping_, timeMu_ guards the relay clock
 * offsets, and held_ and last_ belong to the loop.
 */
#include "engine/host/push/sender.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "base/base64.h"
#include "engine/host/pushwire/crypto.h"
#include "engine/host/pushwire/pushwire.h"

namespace norvo::push {
namespace {

class SystemSenderClock final : public SenderClock {
 public:
  TimePoint now() const override { return std::chrono::system_clock::now(); }
  void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint until) const override {
    // On the steady clock, so that a step of the wall clock cannot stretch
    // the wait; the caller looks at the wall clock again when it returns.
    cv.wait_for(lock, until - now());
  }
};

// These kinds describe a state the agent can leave again, so send() may hold them back and drops
// them once the state has changed; the others report a single event.
bool isStateful(std::string_view kind) { return kind == keeper::kNoticeBlocked || kind == keeper::kNoticeDone; }

bool wants(const Events& e, const keeper::Notice& n) {
  if (n.kind == keeper::kNoticeDone) return e.done;
  if (n.kind == keeper::kNoticeNotify) return e.notify;
  if (n.kind == keeper::kNoticeBlocked) return e.blocked;
  // With commandSeconds at 30, a command of 29 seconds is passed over and one of 30 is sent.
  if (n.kind == keeper::kNoticeCommand)
    return e.commandSeconds > 0 && n.duration >= std::chrono::seconds(e.commandSeconds);
  return false;
}

// Cuts the characters in `strip` from both ends; text made of nothing else becomes empty.
std::string trimmed(std::string_view s, std::string_view strip) {
  const auto begin = s.find_first_not_of(strip);
  if (begin == std::string_view::npos) return {};
  return std::string(s.substr(begin, s.find_last_not_of(strip) - begin + 1));
}

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

// A program's notification as one line: "title: body", without the colon
// and blanks that an empty title or body leaves at either end.
std::string notifyText(const keeper::Notice& n) {
  // The title "Build" with an empty body gives "Build: " and then "Build"; an empty title with the
  // body "ok" gives ": ok" and then "ok".
  return trimmed(trimmed(n.title + ": " + n.body, ": "), kWhiteSpace);
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Retry-After in whole seconds above 0; 0 for anything else (a date included).
std::int64_t retryAfter(const std::string& value) {
  // At most nine digits, so the value always fits and stoll cannot throw; "120" gives 120, while
  // an empty value or "-5" gives 0.
  if (value.size() > 9 || !allDigits(value)) return 0;
  return std::stoll(value);
}

std::int64_t wholeSeconds(TimePoint t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

const SenderClock& systemSenderClock() {
  // Made on first use and kept until the program ends, since senders hold a reference to it.
  static const SystemSenderClock clock;
  return clock;
}

// The other members are set up from options_, because the parameter has already been moved from.
Sender::Sender(keeper::View& view, SenderOptions options)
    : view_(view), options_(std::move(options)), clock_(options_.clock ? *options_.clock : systemSenderClock()),
      client_(options_.roots) {}

Sender::~Sender() {
  {
    // Set under the lock, so the loop cannot find stopping_ false, begin to wait and miss the
    // wake-up that follows.
    std::lock_guard lock(queueMu_);
    stopping_ = true;
  }
  queueCv_.notify_all();
  // Cuts short an exchange under way, whose context derives from stop_; otherwise the join could
  // last as long as the exchange limit.
  stop_.cancel();
  std::lock_guard lock(loopMu_);
  loop_.join();
}

// Does no file or network work, so the caller is not held up by a relay. A notice that finds the
// queue full is dropped.
void Sender::notice(const keeper::Notice& notice) {
  bool start;
  {
    std::lock_guard lock(queueMu_);
    if (stopping_ || notices_.size() >= kNoticeQueue) return;
    notices_.push_back(notice);
    // running_ becomes true under the lock, before the thread exists, so of several notices
    // arriving together only one starts a loop.
    start = !std::exchange(running_, true);
  }
  if (start) startLoop();
  else queueCv_.notify_one();
}

void Sender::startLoop() {
  // Held across the join and the start, so two starts, or a start and the destructor, cannot
  // handle the thread at once. The loop never takes loopMu_, so joining it here cannot deadlock.
  std::lock_guard lock(loopMu_);
  loop_.join();  // one that rested: it has ended, or is returning
  if (loop_.start("push", [this] { run(); })) return;
  // Without a thread the keeper runs on without pushes: notices fill the
  // queue and are dropped, and the next one tries for a thread again.
  std::lock_guard queue(queueMu_);
  running_ = false;
}

// Counts what the loop has not picked up yet; notices already in held_ are not included.
std::size_t Sender::queued() const {
  std::lock_guard lock(queueMu_);
  return notices_.size();
}

bool Sender::resting() const {
  std::lock_guard lock(queueMu_);
  return !running_;
}

// The caller must hold queueMu_. The check and the change of running_ then form one step: a notice
// comes either before it and keeps the loop going, or after it and starts a new one.
bool Sender::rest() {
  if (!stopping_ && (!held_.empty() || !notices_.empty())) return false;
  running_ = false;
  return true;
}

void Sender::run() {
  // Before anything seals. OpenSSL's state waits for the first notice,
  // since most kept shells never send one.
  HttpClient::initLibrary();
  for (;;) {
    {
      std::lock_guard lock(queueMu_);
      if (rest()) return;
    }
    // Sleeps until the earliest due time, but no longer than kWakeCap, so the wall clock is looked
    // at again even when every held notice is far off.
    TimePoint until = clock_.now() + kWakeCap;
    for (const Pending& p : held_) until = std::min(until, p.due);
    std::optional<keeper::Notice> arrived = next(until);
    if (stop_.done()) return;
    if (arrived) hold(*arrived, clock_.now());
    const TimePoint now = clock_.now();
    for (auto it = held_.begin(); it != held_.end() && !stop_.done();) {
      // An entry stays when it is not due yet or when send() asks for another try; send() has then
      // set a new due time.
      if (it->due > now || send(*it)) {
        ++it;
      } else {
        it = held_.erase(it);
        last_ = now;
      }
    }
    if (options_.handled) options_.handled();
  }
}

// Empty when the time is up or the sender is stopping. The conditions are tested again after each
// wake-up, because a condition variable can wake without cause.
std::optional<keeper::Notice> Sender::next(TimePoint until) {
  std::unique_lock lock(queueMu_);
  while (!stopping_ && notices_.empty() && clock_.now() < until) clock_.waitUntil(lock, queueCv_, until);
  if (stopping_ || notices_.empty()) return std::nullopt;
  keeper::Notice n = std::move(notices_.front());
  notices_.pop_front();
  return n;
}

void Sender::hold(const keeper::Notice& notice, TimePoint now) {
  // Read afresh for each notice, so a device added or removed meanwhile counts without a restart.
  auto all = registrations();
  if (!all) return;
  const auto interval = options_.interval.count() > 0 ? options_.interval : kInterval;
  for (const Registration& r : *all) {
    if (!wants(r.events, notice)) continue;
    // Only a blocked agent is worth telling at once; the rest keep their distance.
    const TimePoint due = notice.kind == keeper::kNoticeBlocked ? now : std::max(now, last_ + interval);
    // A newer notice of the same kind for the same device replaces the waiting one, along with its
    // attempts and its first time.
    std::erase_if(held_, [&](const Pending& p) { return p.tag == r.tag && p.notice.kind == notice.kind; });
    held_.push_back(Pending{r.tag, notice, due, now, 0});
  }
}

// True keeps the notice for another try at p.due, false drops it, whether it was sent or is no
// longer wanted. The registration and the state are read again each time, since either may have
// changed while the notice waited.
bool Sender::send(Pending& p) {
  const std::optional<Registration> r = registration(p.tag);
  if (!r) return false;
  const State state = loadState(p.tag);
  TimePoint now = clock_.now();
  if (state.givenUp || wholeSeconds(now) < state.nextTry) return false;
  if (!r->owners.empty()) {
    // With owners given, a shell started by another client is none of theirs. If the starter is
    // unknown or has no client id, the notice goes on.
    const auto by = view_.startedBy();
    if (by && !by->clientId.empty() && std::find(r->owners.begin(), r->owners.end(), by->clientId) == r->owners.end())
      return false;
  }
  const bool stateful = isStateful(p.notice.kind);
  if (r->events.whenLooking != "send" && view_.looking(r->owners, now)) {
    // While an owner looks at the shell, a single event is dropped at once. A state is checked
    // again every so often until kHoldFor has passed since it was first held, and goes out if the
    // owner stops looking while it still lasts.
    if (!stateful || now - p.first >= kHoldFor) return false;
    p.due = now + (options_.lookEvery.count() > 0 ? options_.lookEvery : kLookEvery);
    return true;
  }
  // The moment has passed when the agent moved on.
  if (stateful && view_.status().state != p.notice.kind) return false;
  const Posted posted = post(*r, p.notice);
  return answered(p, r->tag, state, posted, clock_.now());
}

bool Sender::answered(Pending& p, const std::string& tag, State state, const Posted& posted, TimePoint now) {
  const std::int64_t nowS = wholeSeconds(now);
  // Limits the retries by time: the next try must fall no later than kGiveUp after the notice was
  // first held.
  const auto within = [&] { return p.due <= p.first + kGiveUp; };
  const int status = posted.status;
  if (status == 202) {
    // The relay knows the device again, so the record of it being unknown is cleared.
    if (state.unknownSince != 0) saveState(tag, State{});
    return false;
  }
  if (status == 404) {
    if (state.unknownSince == 0) state.unknownSince = nowS;
    const std::int64_t age = nowS - state.unknownSince;
    // The wait grows with the time the device has been unknown. The first 404 has age 0 and waits
    // kUnknownWaitMin; later ones wait as long as the age, up to kUnknownWaitMax. This notice is
    // dropped, and send() drops others until nextTry.
    state.nextTry = nowS + std::clamp(age, kUnknownWaitMin, kUnknownWaitMax);
    state.givenUp = age >= kUnknownGiveUp;
    saveState(tag, state);
    return false;
  }
  if (status == 410) {
    // 410 removes the registration and its state, so later notices find no such device.
    forget(tag);
    return false;
  }
  if (status == 429 && posted.retryAfter > 0) {
    ++p.attempts;
    p.due = now + std::chrono::seconds(posted.retryAfter);
    return within();
  }
  if (status == 401) {
    // The answer taught us the relay's clock: one more try with it.
    ++p.attempts;
    p.due = now;
    // The count was raised just above, so this holds only if no earlier attempt was counted; a
    // second 401 ends it.
    return p.attempts == 1 && within();
  }
  if (status == 0 || status == 429 || status >= 500) {
    const auto backoff = options_.backoff.count() > 0 ? options_.backoff : kBackoff;
    // The wait doubles with each attempt: one, two, then four times the backoff, until the cap on
    // the power. The count is raised afterwards, so the first failure waits a single backoff.
    p.due = now + backoff * (1 << std::min(p.attempts, kBackoffPowerCap));
    ++p.attempts;
    return within();
  }
  return false;
}

std::string Sender::shellName() const {
  std::string name = trimmed(view_.title(), kWhiteSpace);
  return name.empty() ? view_.program() : name;
}

// Goes through registrations(), so a file that has become invalid counts as removed.
std::optional<Registration> Sender::registration(const std::string& tag) const {
  auto all = registrations();
  if (!all) return std::nullopt;
  for (Registration& r : *all)
    if (r.tag == tag) return std::move(r);
  return std::nullopt;
}

Sender::Posted Sender::post(const Registration& r, const keeper::Notice& notice) {
  // Asked until some answer has told the relay's time. If that fails, the offset is 0 and this
  // computer's own time is used.
  if (!knowsTime(r.relay)) askTime(r);
  const std::int64_t at = wholeSeconds(clock_.now()) + relayTime(r.relay);
  pushwire::Notification n;
  n.hostRef = r.hostRef;
  n.keeper = view_.keeperId();
  n.shell = shellName();
  n.program = notice.status.app;
  n.state = notice.kind;
  n.at = at;
  if (notice.kind == keeper::kNoticeNotify) {
    // What the text holds depends on the kind: the program's own words, the agent's message or the
    // command line.
    n.text = notifyText(notice);
  } else if (notice.kind == keeper::kNoticeBlocked) {
    n.kind = notice.status.kind;
    n.text = notice.status.message;
  } else if (notice.kind == keeper::kNoticeDone) {
    n.text = notice.status.message;
  } else if (notice.kind == keeper::kNoticeCommand) {
    n.text = notice.command;
  }
  auto sealed = pushwire::seal(r.sealKeyBytes, r.keyId, n);
  auto tag = pushwire::tag(r.seed, n.keeper);
  // Nothing the relay could say would mend it: answered as a refusal.
  if (!sealed || !tag) return Posted{400, 0};
  const std::string body = pushwire::toJson(pushwire::pushRequest(r.keyId, *tag, notice.kind, *sealed));
  const std::optional<HttpAnswer> answer = doRequest(r, std::string(pushwire::kPushPath), body, at);
  if (!answer) return Posted{};
  return Posted{answer->status, retryAfter(answer->header("retry-after"))};
}

// Signs the body together with the method, path, time and a fresh nonce, so the headers must carry
// exactly the time and nonce that were signed. Empty when something could not be prepared or no
// answer came.
std::optional<HttpAnswer> Sender::doRequest(const Registration& r, const std::string& path, const std::string& body,
                                            std::int64_t at) {
  auto nonce = pushwire::crypto::randomBytes(pushwire::kRequestNonceSize);
  auto relay = parseRelay(r.relay);
  if (!nonce || !relay) return std::nullopt;
  const std::string nonceText = base::encodeBase64(*nonce);
  const std::string time = std::to_string(at);
  auto signature = pushwire::sign(r.seed, body, "POST", path, time, nonceText);
  if (!signature) return std::nullopt;
  HttpRequest request{"POST", path,
                      {{"Content-Type", "application/json"},
                       {"User-Agent", options_.userAgent.empty() ? std::string(kUserAgent) : options_.userAgent},
                       {"X-Push-Key", r.keyId},
                       {"X-Push-Time", time},
                       {"X-Push-Nonce", nonceText},
                       {"X-Push-Signature", base::encodeBase64(*signature)}},
                      body};
  auto answer = client_.exchange(*relay, r.relayPin, request, base::Context::withTimeout(stop_, kExchangeLimit));
  if (!answer) return std::nullopt;
  // Learned from any answer, refusals included; that is what lets the retry after a 401 use the
  // corrected time.
  learnTime(r.relay, answer->header("x-push-server-time"));
  return std::move(*answer);
}

void Sender::askTime(const Registration& r) {
  auto relay = parseRelay(r.relay);
  if (!relay) return;
  HttpRequest request{"GET", std::string(kTimePath),
                      {{"User-Agent", options_.userAgent.empty() ? std::string(kUserAgent) : options_.userAgent}},
                      {}};
  if (auto answer = client_.exchange(*relay, r.relayPin, request, base::Context::withTimeout(stop_, kExchangeLimit)))
    learnTime(r.relay, answer->header("x-push-server-time"));
}

void Sender::learnTime(const std::string& relay, const std::string& said) {
  const auto seconds = pushwire::parseSeconds(said);
  if (!seconds) return;
  // The relay's time minus ours: if it says 1000 while the clock here shows 940, the offset is 60,
  // and post() adds it to later times. A header that cannot be read leaves the earlier offset in
  // place.
  const std::int64_t offset = *seconds - wholeSeconds(clock_.now());
  std::lock_guard lock(timeMu_);
  offsets_[relay] = offset;
  known_[relay] = true;
}

bool Sender::knowsTime(const std::string& relay) const {
  std::lock_guard lock(timeMu_);
  auto it = known_.find(relay);
  return it != known_.end() && it->second;
}

std::int64_t Sender::relayTime(const std::string& relay) const {
  std::lock_guard lock(timeMu_);
  auto it = offsets_.find(relay);
  return it == offsets_.end() ? 0 : it->second;
}

std::unique_ptr<Sender> newSender(keeper::View& view, SenderOptions options) {
  return std::make_unique<Sender>(view, std::move(options));
}

keeper::Observe observer(std::string build) {
  // The build text is kept inside the returned function, which makes a separate Sender, with its
  // own queue and thread, for each view.
  return [build = std::move(build)](keeper::View& view) -> std::unique_ptr<keeper::Observer> {
    SenderOptions options;
    options.userAgent = std::string(kUserAgent) + "/" + build;
    return newSender(view, std::move(options));
  };
}

}  // namespace norvo::push
