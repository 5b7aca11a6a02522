#include "platform/notifications.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/delivered_list.h"
#include "platform/secret_store.h"
#include "platform/session_bus.h"
#include "platform/system_log.h"

namespace norvo::platform {
namespace {

constexpr const char* kNotifyInterface = "org.freedesktop.Notifications";
constexpr const char* kNotificationsLog = "notifications";
// A server that takes longer than this to answer counts as none.
constexpr std::uint64_t kNotifyCallTimeoutUsec = 5'000'000;


std::uint64_t monotonicUsec() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000;
}

}  // namespace

// The bus and the delivered list belong to this thread alone.
struct Notifications::Worker {
  using Job = std::function<void(Worker&)>;

  Worker(std::string address, std::shared_ptr<MainQueue> q, std::weak_ptr<bool> a, Notifications* o,
         std::string sharedList)
      : queue(std::move(q)),
        alive(std::move(a)),
        owner(o),
        wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        shared(std::move(sharedList)) {
    thread = std::jthread([this, address = std::move(address)](std::stop_token stop) { run(stop, address); });
  }
  ~Worker() {
    thread.request_stop();
    poke();
    thread.join();
    if (wake >= 0) ::close(wake);
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void push(Job job) {
    {
      std::lock_guard lock(mu);
      jobs.push_back(std::move(job));
    }
    poke();
  }
  void poke() const {
    const std::uint64_t one = 1;
    if (wake >= 0) [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
  }
  // Runs `fn` on the main thread while the layer lives.
  void toMain(std::function<void(Notifications&)> fn) {
    if (!queue) return;
    queue->post([alive = alive, owner = owner, fn = std::move(fn)] {
      if (!alive.expired()) fn(*owner);
    });
  }

  void run(const std::stop_token& stop, const std::string& address);
  void runJobs();
  bool serverAnswers();
  bool notify(Request& request);
  void close(std::uint32_t serverID);
  static int closed(sd_bus_message* m, void* self, sd_bus_error*);
  static int invoked(sd_bus_message* m, void* self, sd_bus_error*);

  std::shared_ptr<MainQueue> queue;
  std::weak_ptr<bool> alive;
  Notifications* owner;
  int wake;
  std::mutex mu;  // guards jobs
  std::deque<Job> jobs;
  DeliveredList shared;  // path empty: none
  sd_bus* bus = nullptr;
  std::vector<Delivered> list;
  std::jthread thread;
};

void Notifications::Worker::run(const std::stop_token& stop, const std::string& address) {
  bus = openSessionBus(address);
  if (bus != nullptr) {
    sd_bus_match_signal(bus, nullptr, kService, kPath, kNotifyInterface, "NotificationClosed", &Worker::closed, this);
    sd_bus_match_signal(bus, nullptr, kService, kPath, kNotifyInterface, "ActionInvoked", &Worker::invoked, this);
  }
  while (!stop.stop_requested()) {
    runJobs();
    if (bus != nullptr) {
      int r;
      while ((r = sd_bus_process(bus, nullptr)) > 0) {}
      // A bus that went away: the calls after this find no server.
      if (r < 0) bus = sd_bus_flush_close_unref(bus);
    }
    pollfd fds[2] = {{wake, POLLIN, 0}, {-1, 0, 0}};
    int timeout = -1;
    if (bus != nullptr) {
      fds[1].fd = sd_bus_get_fd(bus);
      fds[1].events = static_cast<short>(sd_bus_get_events(bus));
      std::uint64_t until = 0;
      if (sd_bus_get_timeout(bus, &until) >= 0 && until != UINT64_MAX) {
        const std::uint64_t now = monotonicUsec();
        timeout = until <= now ? 0 : static_cast<int>(std::min<std::uint64_t>((until - now + 999) / 1000, 60'000));
      }
    }
    ::poll(fds, bus != nullptr ? 2 : 1, timeout);
    std::uint64_t drained = 0;
    [[maybe_unused]] auto n = ::read(wake, &drained, sizeof drained);
  }
  if (bus != nullptr) sd_bus_flush_close_unref(bus);
  bus = nullptr;
}

void Notifications::Worker::runJobs() {
  for (;;) {
    Job job;
    {
      std::lock_guard lock(mu);
      if (jobs.empty()) return;
      job = std::move(jobs.front());
      jobs.pop_front();
    }
    job(*this);
  }
}

bool Notifications::Worker::serverAnswers() {
  if (bus == nullptr) return false;
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_message_new_method_call(bus, &call, kService, kPath, kNotifyInterface, "GetServerInformation");
  if (r >= 0) r = sd_bus_call(bus, call, kNotifyCallTimeoutUsec, &error, &reply);
  if (r < 0 && error.name != nullptr)
    systemLog(SystemLogLevel::info, kAppIdentifier, kNotificationsLog,
              std::string("no notification server: ") + error.name);
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  return r >= 0;
}

bool Notifications::Worker::notify(Request& request) {
  if (bus == nullptr) return false;
  std::uint32_t replaces = 0;
  auto old = std::find_if(list.begin(), list.end(),
                          [&](const Delivered& d) { return d.request.identifier == request.identifier; });
  if (old != list.end()) replaces = old->serverID;
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_message_new_method_call(bus, &call, kService, kPath, kNotifyInterface, "Notify");
  // The action's label is what servers with menus show for a click.
  if (r >= 0)
    r = sd_bus_message_append(call, "susssasa{sv}i", kDesktopEntry, replaces, "", request.title.c_str(),
                              request.body.c_str(), 2, kDefaultAction, "Show", 1, "desktop-entry", "s", kDesktopEntry,
                              -1);
  if (r >= 0) r = sd_bus_call(bus, call, kNotifyCallTimeoutUsec, &error, &reply);
  std::uint32_t id = 0;
  if (r >= 0) r = sd_bus_message_read(reply, "u", &id);
  if (r < 0)
    systemLog(SystemLogLevel::error, kAppIdentifier, kNotificationsLog,
              std::string("could not post a notification: ") + (error.name != nullptr ? error.name : "bad answer"));
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  if (r < 0) return false;
  // A replaced entry moves to the end, as a new delivery.
  old = std::find_if(list.begin(), list.end(),
                     [&](const Delivered& d) { return d.request.identifier == request.identifier; });
  if (old != list.end()) list.erase(old);
  list.push_back(Delivered{std::move(request), Clock::now(), id});
  return true;
}

void Notifications::Worker::close(std::uint32_t serverID) {
  if (bus == nullptr) return;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_call_method(bus, kService, kPath, kNotifyInterface, "CloseNotification", &error, nullptr, "u", serverID);
  sd_bus_error_free(&error);
}

int Notifications::Worker::closed(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* w = static_cast<Worker*>(self);
  std::uint32_t id = 0, reason = 0;
  if (sd_bus_message_read(m, "uu", &id, &reason) < 0) return 0;
  if (reason == kDismissedByUser || reason == kClosedByCall)
    std::erase_if(w->list, [id](const Delivered& d) { return d.serverID == id; });
  return 0;
}

int Notifications::Worker::invoked(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* w = static_cast<Worker*>(self);
  std::uint32_t id = 0;
  const char* action = nullptr;
  if (sd_bus_message_read(m, "us", &id, &action) < 0 || action == nullptr) return 0;
  if (std::string_view(action) != kDefaultAction) return 0;
  auto it = std::find_if(w->list.begin(), w->list.end(), [id](const Delivered& d) { return d.serverID == id; });
  if (it == w->list.end()) return 0;
  w->toMain([clicked = *it](Notifications& n) {
    if (n.onClick) n.onClick(clicked);
  });
  return 0;
}

Notifications::Notifications(Options options)
    : options_(std::move(options)),
      worker_(std::make_unique<Worker>(options_.sessionBus, options_.queue, alive_, this, options_.sharedList)) {}

Notifications::~Notifications() {
  alive_.reset();
  worker_.reset();
}

void Notifications::authorize(std::function<void(bool)> done) {
  worker_->push([done = std::move(done)](Worker& w) {
    const bool yes = w.serverAnswers();
    w.toMain([done, yes](Notifications&) { done(yes); });
  });
}

void Notifications::add(Request request, std::function<void(bool)> done) {
  worker_->push([request = std::move(request), done = std::move(done)](Worker& w) mutable {
    const bool taken = w.notify(request);
    if (done) w.toMain([done, taken](Notifications&) { done(taken); });
  });
}

void Notifications::delivered(std::function<void(std::vector<Delivered>)> done) {
  worker_->push([done = std::move(done)](Worker& w) {
    std::vector<Delivered> all;
    if (!w.shared.path().empty())
      for (const ListedNotice& n : w.shared.read())
        all.push_back(Delivered{Request{n.identifier, n.title, n.body, n.userInfo}, Clock::from_time_t(n.at), n.serverID});
    all.insert(all.end(), w.list.begin(), w.list.end());
    w.toMain([done, all = std::move(all)](Notifications&) { done(all); });
  });
}

void Notifications::remove(std::vector<std::string> identifiers) {
  worker_->push([identifiers = std::move(identifiers)](Worker& w) {
    for (const std::string& identifier : identifiers) {
      auto it = std::find_if(w.list.begin(), w.list.end(),
                             [&](const Delivered& d) { return d.request.identifier == identifier; });
      if (it == w.list.end()) continue;
      const std::uint32_t id = it->serverID;
      w.list.erase(it);
      w.close(id);
    }
    if (w.shared.path().empty()) return;
    std::vector<std::uint32_t> closing;
    w.shared.change([&](std::vector<ListedNotice>& listed) {
      std::erase_if(listed, [&](const ListedNotice& n) {
        const bool named = std::find(identifiers.begin(), identifiers.end(), n.identifier) != identifiers.end();
        if (named) closing.push_back(n.serverID);
        return named;
      });
    });
    for (std::uint32_t id : closing) w.close(id);
  });
}

}  // namespace norvo::platform
