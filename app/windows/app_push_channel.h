// The app's hold on the push channel while it runs and notifications are
// on. The notification service holds the channel while the app is closed;
// the app takes its turn (extension/channel_turn.h) on a thread of its own,
// since the service lets go only once its poll has ended, and then polls
// the relay in use. A challenge goes to the main thread, for the device's
// registration; a host's notice is checked and opened where it arrives and
// goes to the main thread for the app's own notices. Nothing that does not
// verify and open goes anywhere.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "extension/notice_opener.h"
#include "platform/main_queue.h"
#include "platform/push_channel.h"
#include "platform/secret_store.h"

namespace norvo::app_windows {

class AppPushChannel {
 public:
  struct Handlers {
    // A challenge's payload, on the queue.
    std::function<void(const std::string& payload)> challenge;
    // A host's notice, opened, on the queue.
    std::function<void(const extension::NoticeContent& notice)> pushed;
    // Why the relay cannot be reached (empty once it can), on the queue.
    std::function<void(const std::string& problem)> problem;
  };

  // Starts taking the turn and polling `relay`.
  static std::unique_ptr<AppPushChannel> open(const platform::PushChannelOptions& relay, const std::string& supportFolder,
                                              std::shared_ptr<platform::SecretStore> secrets,
                                              std::shared_ptr<platform::MainQueue> queue, Handlers handlers);
  // Ends the poll, then gives the turn back to the service.
  ~AppPushChannel();
  AppPushChannel(const AppPushChannel&) = delete;
  AppPushChannel& operator=(const AppPushChannel&) = delete;

  // Whether the app has its turn and polls the relay.
  bool holding() const;
  const platform::PushChannelOptions& relay() const;
  // Polls again at once: the device has just registered its token.
  void poke();
  // The bytes of the channel's token, as the device registers them.
  base::Result<std::string> deviceTokenBytes();

  struct Held;  // shared with the thread that waits for the turn

 private:
  explicit AppPushChannel(std::shared_ptr<Held> held) : held_(std::move(held)) {}
  std::shared_ptr<Held> held_;
};

}  // namespace norvo::app_windows
