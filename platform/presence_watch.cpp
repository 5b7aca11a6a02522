/*
 * Runs one thread that listens for D-Bus signals and polls the idle time and the displays' power,
 * and turns changes into begin and end calls on a UserPresence. The thread opens its connections,
 * reads the starting state and settles on one idle source before it enters its loop; the signal
 * handlers run inside that loop, as a bus is processed. Changes travel through the main queue,
 * while the idle time is an atomic and the source names sit behind a mutex, so both can be read
 * from other threads. Stopping joins the thread before the shared state is dropped.
 */
#include "platform/presence_watch.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <poll.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdlib>

namespace norvo::platform {

namespace {

using Reason = UserPresence::Reason;
using namespace std::chrono_literals;

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindSession = "org.freedesktop.login1.Session";
// One second: it bounds how long a single unanswered call holds up the thread, and with it a
// caller waiting in start().
constexpr std::uint64_t kCallTimeoutUsec = 1'000'000;
// How often the thread reads the idle time and the displays' power.
constexpr auto kReadEvery = 1s;

// Returns a started connection, or null on failure. With an address given, the connection is set
// up by hand and `system` plays no part.
sd_bus* openBus(const std::string& address, bool system) {
  sd_bus* bus = nullptr;
  if (address.empty()) {
    if ((system ? sd_bus_open_system(&bus) : sd_bus_open_user(&bus)) < 0) return nullptr;
  } else if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 ||
             sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    // sd_bus_unref accepts null, so this also covers a failed sd_bus_new.
    sd_bus_unref(bus);
    return nullptr;
  }
  sd_bus_set_method_call_timeout(bus, kCallTimeoutUsec);
  return bus;
}

// A failed call counts as no owner: `has` stays 0, and the unref accepts a null reply.
bool nameHasOwner(sd_bus* bus, const char* name) {
  sd_bus_message* reply = nullptr;
  int has = 0;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         nullptr, &reply, "s", name) >= 0)
    sd_bus_message_read(reply, "b", &has);
  sd_bus_message_unref(reply);
  return has != 0;
}

}  // namespace

// The state of one run, from begin() to stop(). Once the thread runs, the buses, the X connection
// and the plain fields belong to it alone; only `idle` and `sources` are read from outside.
struct PresenceWatch::Detail {
  enum class Idle { kNone, kXss, kMutter, kKde, kLogind };

  std::shared_ptr<MainQueue> queue;
  // Weak, so that a post still queued when the watch stops finds it expired and leaves `presence`
  // alone.
  std::weak_ptr<bool> alive;
  UserPresence* presence = nullptr;

  sd_bus* system = nullptr;
  sd_bus* session = nullptr;
  std::string sessionPath;
  Display* x = nullptr;
  bool dpms = false;
  // The state last told. It starts false, so displays already asleep at the first reading are told
  // as a change.
  bool displayAsleep = false;
  Idle idleSource = Idle::kNone;
  std::atomic<double> idle{-1};  // below zero: none

  mutable std::mutex mutex;
  std::vector<std::string> sources;  // guarded by mutex

  ~Detail() {
    sd_bus_flush_close_unref(system);
    sd_bus_flush_close_unref(session);
    if (x != nullptr) XCloseDisplay(x);
  }

  void found(std::string name) {
    std::lock_guard lock(mutex);
    sources.push_back(std::move(name));
  }

  // A reason begins or ends, on the main thread, while the watch lives.
  void tell(Reason reason, bool begins) {
    // The post copies what it needs instead of capturing `this`, as it may run after the Detail is
    // gone. The check holds only if stop() is called on the thread that runs the queue.
    queue->post([alive = alive, presence = presence, reason, begins] {
      if (alive.expired()) return;
      if (begins) {
        presence->begin(reason);
      } else {
        presence->end(reason);
      }
    });
  }

  static int onLock(sd_bus_message*, void* self, sd_bus_error*) {
    static_cast<Detail*>(self)->tell(Reason::kLocked, true);
    // Zero lets sd-bus pass the message on to other matches.
    return 0;
  }
  static int onUnlock(sd_bus_message*, void* self, sd_bus_error*) {
    static_cast<Detail*>(self)->tell(Reason::kLocked, false);
    return 0;
  }
  static int onSleep(sd_bus_message* m, void* self, sd_bus_error*) {
    int sleeping = 0;
    // The signal carries true before the sleep and false after waking, so one handler both begins
    // and ends the reason.
    if (sd_bus_message_read(m, "b", &sleeping) >= 0) static_cast<Detail*>(self)->tell(Reason::kSleep, sleeping != 0);
    return 0;
  }
  static int onScreenSaver(sd_bus_message* m, void* self, sd_bus_error*) {
    int active = 0;
    if (sd_bus_message_read(m, "b", &active) >= 0)
      static_cast<Detail*>(self)->tell(Reason::kScreenSaver, active != 0);
    return 0;
  }

  void watchLogind(const std::string& sessionID) {
    // A null slot ties the match to the bus, so `this` must last as long as the connection does.
    // This match comes before the session lookup, so sleep is still noticed when GetSession fails.
    sd_bus_match_signal(system, nullptr, kLogind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                        "PrepareForSleep", onSleep, this);
    sd_bus_message* reply = nullptr;
    const char* path = nullptr;
    if (sd_bus_call_method(system, kLogind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "GetSession",
                           nullptr, &reply, "s", sessionID.c_str()) >= 0 &&
        sd_bus_message_read(reply, "o", &path) >= 0)
      sessionPath = path;
    // `path` points into the reply, so the copy into sessionPath has to be made before this
    // release.
    sd_bus_message_unref(reply);
    if (sessionPath.empty()) return;
    // Both matches are in place before LockedHint is read, so a lock that falls in between is
    // delivered by the loop instead of being lost.
    sd_bus_match_signal(system, nullptr, kLogind, sessionPath.c_str(), kLogindSession, "Lock", onLock, this);
    sd_bus_match_signal(system, nullptr, kLogind, sessionPath.c_str(), kLogindSession, "Unlock", onUnlock, this);
    // Started while locked: away from the start, not once the next lock comes.
    int locked = 0;
    if (sd_bus_get_property_trivial(system, kLogind, sessionPath.c_str(), kLogindSession, "LockedHint", nullptr, 'b',
                                    &locked) >= 0) {
      found("logind");
      if (locked != 0) tell(Reason::kLocked, true);
    }
  }

  void watchScreenSaver() {
    bool any = false;
    for (const char* name : {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"}) {
      // No sender or path is given, so the interface alone selects the signal. The match is added
      // even when nobody owns the name yet: a screen saver started later is heard, though
      // sources() does not list it.
      sd_bus_match_signal(session, nullptr, nullptr, nullptr, name, "ActiveChanged", onScreenSaver, this);
      any = any || nameHasOwner(session, name);
    }
    if (any) found("screen saver");
  }

  void openX11() {
    if (std::getenv("DISPLAY") == nullptr) return;
    x = XOpenDisplay(nullptr);
    if (x == nullptr) return;
    int event = 0, error = 0;
    // Without DPMS the connection stays open, since the idle time may still be read from it.
    if (DPMSQueryExtension(x, &event, &error) && DPMSCapable(x)) {
      dpms = true;
      found("dpms");
    }
  }

  std::optional<double> readXss() {
    int event = 0, error = 0;
    if (x == nullptr || !XScreenSaverQueryExtension(x, &event, &error)) return std::nullopt;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    std::optional<double> out;
    // The extension counts in milliseconds: 2500 becomes 2.5 seconds.
    if (info != nullptr && XScreenSaverQueryInfo(x, DefaultRootWindow(x), info)) out = info->idle / 1000.0;
    if (info != nullptr) XFree(info);
    return out;
  }

  std::optional<double> readMutter() {
    if (session == nullptr) return std::nullopt;
    sd_bus_message* reply = nullptr;
    std::uint64_t ms = 0;
    std::optional<double> out;
    if (sd_bus_call_method(session, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                           "org.gnome.Mutter.IdleMonitor", "GetIdletime", nullptr, &reply, "") >= 0 &&
        sd_bus_message_read(reply, "t", &ms) >= 0)
      out = ms / 1000.0;
    sd_bus_message_unref(reply);
    return out;
  }

  // The freedesktop screen saver interface counts in seconds.
  std::optional<double> readKde() {
    if (session == nullptr) return std::nullopt;
    sd_bus_message* reply = nullptr;
    std::uint32_t seconds = 0;
    std::optional<double> out;
    if (sd_bus_call_method(session, "org.freedesktop.ScreenSaver", "/ScreenSaver", "org.freedesktop.ScreenSaver",
                           "GetSessionIdleTime", nullptr, &reply, "") >= 0 &&
        sd_bus_message_read(reply, "u", &seconds) >= 0)
      out = seconds;
    sd_bus_message_unref(reply);
    return out;
  }

  // IdleSinceHint is on the realtime clock, in microseconds.
  std::optional<double> readLogind() {
    if (system == nullptr || sessionPath.empty()) return std::nullopt;
    int hint = 0;
    if (sd_bus_get_property_trivial(system, kLogind, sessionPath.c_str(), kLogindSession, "IdleHint", nullptr, 'b',
                                    &hint) < 0)
      return std::nullopt;
    // An active user is an answer of zero seconds, not a missing source, so findIdleSource() can
    // settle on logind while the user is typing.
    if (hint == 0) return 0.0;
    std::uint64_t since = 0;
    if (sd_bus_get_property_trivial(system, kLogind, sessionPath.c_str(), kLogindSession, "IdleSinceHint", nullptr,
                                    't', &since) < 0)
      return std::nullopt;
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // Idle since 100,000,000 and read at 190,000,000 gives 90.0 seconds. A clock set back behind
    // `since` gives 0, because a negative value would read as no idle time.
    return now > static_cast<std::int64_t>(since) ? (now - static_cast<std::int64_t>(since)) / 1e6 : 0.0;
  }

  std::optional<double> read(Idle source) {
    switch (source) {
      case Idle::kNone: return std::nullopt;
      case Idle::kXss: return readXss();
      case Idle::kMutter: return readMutter();
      case Idle::kKde: return readKde();
      case Idle::kLogind: return readLogind();
    }
    return std::nullopt;
  }

  void findIdleSource() {
    const std::pair<Idle, const char*> order[] = {
        {Idle::kXss, "xss idle"}, {Idle::kMutter, "mutter idle"}, {Idle::kKde, "kde idle"}, {Idle::kLogind, "logind idle"}};
    for (const auto& [source, name] : order) {
      // Tests whether an answer came, not its size: 0.0 seconds still selects the source. The
      // choice then stands for the whole run, and a later failure does not move on to the next
      // source.
      if (auto seconds = read(source)) {
        idleSource = source;
        idle = *seconds;
        found(name);
        return;
      }
    }
  }

  void readNow() {
    // A failed reading stores -1, which idle() reports as none until a later reading succeeds.
    if (idleSource != Idle::kNone) idle = read(idleSource).value_or(-1);
    if (!dpms) return;
    CARD16 level = 0;
    BOOL enabled = 0;
    if (!DPMSInfo(x, &level, &enabled)) return;
    // Standby, suspend and off all count as asleep; with DPMS disabled the level is ignored.
    const bool asleep = enabled && level != DPMSModeOn;
    // Only a change is posted, so a steady state does not fill the queue once a second.
    if (asleep == displayAsleep) return;
    displayAsleep = asleep;
    tell(Reason::kDisplaySleep, asleep);
  }
};

PresenceWatch::PresenceWatch(UserPresence& presence, std::shared_ptr<MainQueue> queue, Options options)
    : presence_(presence), queue_(std::move(queue)), options_(std::move(options)) {}

PresenceWatch::~PresenceWatch() { stop(); }

void PresenceWatch::start() {
  if (thread_.joinable()) return;
  std::promise<void> ready;
  auto started = ready.get_future();
  begin(&ready, {});
  // The thread holds a pointer to `ready`, which lives in this frame, so returning has to wait for
  // it.
  started.wait();
}

void PresenceWatch::startInBackground(std::function<void()> found) {
  if (thread_.joinable()) return;
  begin(nullptr, std::move(found));
}

void PresenceWatch::begin(std::promise<void>* ready, std::function<void()> found) {
  detail_ = std::make_shared<Detail>();
  detail_->queue = queue_;
  detail_->alive = alive_;
  detail_->presence = &presence_;
  // The lambda also uses `this`, for the options and run(), which is why stop() must join before
  // the members go.
  thread_ = std::jthread([this, detail = detail_, ready, found = std::move(found)](std::stop_token stop) mutable {
    Options o = options_;
    if (o.sessionID.empty()) {
      const char* id = std::getenv("XDG_SESSION_ID");
      o.sessionID = id != nullptr && *id != '\0' ? id : "auto";
    }
    detail->system = openBus(o.systemBus, true);
    detail->session = openBus(o.sessionBus, false);
    if (detail->system != nullptr) detail->watchLogind(o.sessionID);
    if (detail->session != nullptr) detail->watchScreenSaver();
    if (o.x11) detail->openX11();
    detail->findIdleSource();
    // Displays already asleep are posted here, ahead of `found` as well.
    detail->readNow();
    // After the lock state's own post, so `found` sees it told.
    if (found) {
      detail->queue->post([alive = detail->alive, found = std::move(found)] {
        if (!alive.expired()) found();
      });
    }
    if (ready != nullptr) ready->set_value();
    run(stop);
  });
}

void PresenceWatch::run(std::stop_token stop) {
  Detail& d = *detail_;
  auto next = std::chrono::steady_clock::now() + kReadEvery;
  while (!stop.stop_requested()) {
    for (sd_bus** bus : {&d.system, &d.session}) {
      if (*bus == nullptr) continue;
      int r = 0;
      // Handles all that is queued: a positive result means there may be more, zero that nothing
      // is left, a negative one that the connection failed.
      while ((r = sd_bus_process(*bus, nullptr)) > 0) {
      }
      // A bus that went away stays away: its socket would wake the wait at once.
      if (r < 0) *bus = sd_bus_flush_close_unref(*bus);
    }
    std::vector<pollfd> fds;
    for (sd_bus* bus : {d.system, d.session})
      if (bus != nullptr) fds.push_back({sd_bus_get_fd(bus), POLLIN, 0});
    // A short wait, so that a stop is seen soon.
    ::poll(fds.data(), fds.size(), 200);
    if (std::chrono::steady_clock::now() >= next) {
      d.readNow();
      // Counted from the end of the reading, so a slow one is not followed by a burst to catch up.
      next = std::chrono::steady_clock::now() + kReadEvery;
    }
  }
}

void PresenceWatch::stop() {
  // Posts already queued expire here, before the join; the fresh token serves the next start.
  alive_.reset();
  alive_ = std::make_shared<bool>(true);
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  thread_ = std::jthread();
  // The buses and the X connection close now, not when the watch goes.
  detail_.reset();
}

std::optional<double> PresenceWatch::idle() const {
  if (!detail_) return std::nullopt;
  // Loaded once, so the value tested is the value returned even if the thread stores a new one
  // meanwhile.
  const double seconds = detail_->idle;
  return seconds < 0 ? std::nullopt : std::optional(seconds);
}

std::vector<std::string> PresenceWatch::sources() const {
  if (!detail_) return {};
  std::lock_guard lock(detail_->mutex);
  return detail_->sources;
}

}  // namespace norvo::platform
