// The app's hold on the push channel while it runs. The notification service
// holds the channel while the app is closed; the app takes its turn
// (extension/channel_turn.h) on a thread of its own, since the service lets
// go only once its poll has ended, and then polls the relay that the data
// folder's relay settings name. A challenge goes to the main thread, for the
// device's registration; a host's notice is checked, opened and shown where
// it arrives, as the service shows it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/main_queue.h"
#include "platform/push_channel.h"
#include "platform/secret_store.h"

namespace norvo::app_windows {

class AppPushChannel {
 public:
  using Handler = std::function<void(const std::string& payload)>;

  // Null when the data folder names no relay; settings that cannot be read
  // are logged and likewise give none. `onChallenge` runs on `queue`.
  static std::unique_ptr<AppPushChannel> open(const std::string& supportFolder,
                                              std::shared_ptr<platform::SecretStore> secrets,
                                              std::shared_ptr<platform::MainQueue> queue, Handler onChallenge);
  // Ends the poll, then gives the turn back to the service.
  ~AppPushChannel();
  AppPushChannel(const AppPushChannel&) = delete;
  AppPushChannel& operator=(const AppPushChannel&) = delete;

  // Whether the app has its turn and polls the relay.
  bool holding() const;
  const platform::PushChannelOptions& relay() const;

  struct Held;  // shared with the thread that waits for the turn

 private:
  explicit AppPushChannel(std::shared_ptr<Held> held) : held_(std::move(held)) {}
  std::shared_ptr<Held> held_;
};

}  // namespace norvo::app_windows
