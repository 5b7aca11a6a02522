// Notifications: the desktop's notification server (the freedesktop
// Notifications interface on the session bus) as the app's user-notification
// centre.
//
// - Adding a request is `Notify` with the one action "default" and the hint
//   "desktop-entry" "norvo". A request keeps its identifier across posts: a
//   second request with the identifier of one still delivered replaces it on
//   the server (its server id goes as `replaces_id`).
// - The server cannot list what it shows, so this layer keeps its own list of
//   what this process delivered (the request, the server's id, the delivery
//   date) and drops an entry when the server reports it closed by the user or
//   by a call. Expired notifications stay: the server's history still holds
//   them.
// - Whether the app may notify at all is whether a server answers
//   (`GetServerInformation`).
// - A click is the server's `ActionInvoked` with "default" for a delivered
//   entry; signals from any other sender are not listened to.
// - The notices the notification service delivered while the app was closed
//   (the shared list of platform/delivered_list.h) count among the delivered
//   ones, and are closed like them; their clicks reach the service, which
//   hands them to the app.
//
// The bus is worked on a thread of the layer's own, in the order of the
// calls; every answer and click reaches the main thread through the main
// queue. Titles and bodies never go into the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/main_queue.h"

namespace norvo::platform {

class Notifications {
 public:
  using Clock = std::chrono::system_clock;

  static constexpr const char* kService = "org.freedesktop.Notifications";
  static constexpr const char* kPath = "/org/freedesktop/Notifications";
  static constexpr const char* kDesktopEntry = "norvo";
  static constexpr const char* kDefaultAction = "default";
  // NotificationClosed's reasons that take an entry off the list.
  static constexpr std::uint32_t kDismissedByUser = 2;
  static constexpr std::uint32_t kClosedByCall = 3;

  struct Options {
    // The bus address; empty: the process's own session bus.
    std::string sessionBus;
    std::shared_ptr<MainQueue> queue = mainQueue();
    // The list the notification service keeps of what it delivered; empty: none.
    std::string sharedList;
  };

  struct Request {
    std::string identifier;
    std::string title;
    std::string body;
    // Kept with the entry for the app (keeper, terminal, state, hostRef); it
    // is not sent to the server.
    nlohmann::json userInfo = nlohmann::json::object();
  };

  struct Delivered {
    Request request;
    Clock::time_point at;
    std::uint32_t serverID = 0;
  };

  explicit Notifications(Options options);
  ~Notifications();
  Notifications(const Notifications&) = delete;
  Notifications& operator=(const Notifications&) = delete;

  // Asks whether a notification server answers; `done` gets the answer on the
  // main thread.
  void authorize(std::function<void(bool)> done);
  // Posts `request`; `done`, when given, learns on the main thread whether
  // the server took it.
  void add(Request request, std::function<void(bool)> done = {});
  // What this process delivered and the server still holds, oldest first,
  // after every call made before this one.
  void delivered(std::function<void(std::vector<Delivered>)> done);
  // Closes the delivered notifications with these identifiers.
  void remove(std::vector<std::string> identifiers);

  // The user clicked a delivered notification; main thread.
  std::function<void(const Delivered&)> onClick;

  struct Worker;

 private:
  Options options_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<Worker> worker_;
};

}  // namespace norvo::platform
