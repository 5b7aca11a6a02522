#include "app/windows/app_push_channel.h"

#include <mutex>
#include <optional>
#include <thread>

#include "base/log.h"
#include "extension/channel_notice.h"
#include "extension/channel_turn.h"
#include "extension/desktop_notices.h"
#include "extension/notice_opener.h"
#include "push/push_secrets.h"

namespace norvo::app_windows {

struct AppPushChannel::Held {
  Held(platform::PushChannelOptions relayOptions, std::shared_ptr<platform::SecretStore> store, Handler challenge,
       std::string supportFolder)
      : relay(std::move(relayOptions)),
        secrets(std::move(store)),
        keychain(secrets, std::nullopt, std::string(extension::kTovrelPushGroup)),
        opener{extension::shownLockPath(supportFolder)},
        onChallenge(std::move(challenge)) {}

  const platform::PushChannelOptions relay;
  const std::shared_ptr<platform::SecretStore> secrets;
  push::PushKeychain keychain;
  const extension::OpenerOptions opener;
  const Handler onChallenge;  // on the main thread only
  std::unique_ptr<platform::PushChannel> channel;

  // Lock order: mu, then the channel's own. Guards the rest; `closing` is
  // also read on the main thread without it, where only the main thread writes it.
  std::mutex mu;
  bool closing = false;
  bool polling = false;
  std::optional<extension::AppTurn> turn;
};

namespace {

// A notice as it arrives: shown through the desktop's notification server.
void showPushNotice(AppPushChannel::Held& held, const std::string& message) {
  auto list = extension::DesktopNotices::defaultListPath();
  if (!list) return base::log(base::LogLevel::Warning, "push", list.error().text());
  extension::DesktopNotices notices(*list);
  if (auto shown = extension::showFromChannel(message, held.keychain, held.opener, notices); !shown)
    base::log(base::LogLevel::Warning, "push", shown.error().text());
}

// Waits for the service to let the channel go, then polls. Runs detached:
// an app that quits while the service is slow to let go does not wait for it.
void takeTurnAndPoll(const std::shared_ptr<AppPushChannel::Held>& held) {
  auto folder = extension::turnFolder();
  if (!folder) return base::log(base::LogLevel::Warning, "push", folder.error().text());
  auto turn = extension::AppTurn::take(*folder);
  if (!turn) return base::log(base::LogLevel::Warning, "push", turn.error().text());
  // The token is read before the lock, which the app's end waits for: a
  // keyring that takes its answer time holds up no quit.
  if (auto token = held->channel->deviceToken(); !token)
    return base::log(base::LogLevel::Warning, "push", token.error().text());
  std::lock_guard lock(held->mu);
  if (held->closing) return;
  held->turn.emplace(std::move(*turn));
  if (auto started = held->channel->start(); !started)
    return base::log(base::LogLevel::Warning, "push", started.error().text());
  held->polling = true;
}

}  // namespace

std::unique_ptr<AppPushChannel> AppPushChannel::open(const std::string& supportFolder,
                                                     std::shared_ptr<platform::SecretStore> secrets,
                                                     std::shared_ptr<platform::MainQueue> queue, Handler onChallenge) {
  auto relay = platform::readRelaySettings(supportFolder);
  if (!relay) {
    base::log(base::LogLevel::Warning, "push", relay.error().text());
    return nullptr;
  }
  if (!*relay) return nullptr;
  auto held = std::make_shared<Held>(**relay, std::move(secrets), std::move(onChallenge), supportFolder);
  std::weak_ptr<Held> weak = held;
  held->channel = std::make_unique<platform::PushChannel>(
      *held->secrets, **relay,
      [weak, queue](const std::string& payload) {
        queue->post([weak, payload] {
          auto h = weak.lock();
          if (h && !h->closing) h->onChallenge(payload);
        });
      },
      [weak](const std::string& message) {
        if (auto h = weak.lock()) showPushNotice(*h, message);
      });
  std::thread([held] { takeTurnAndPoll(held); }).detach();
  return std::unique_ptr<AppPushChannel>(new AppPushChannel(std::move(held)));
}

AppPushChannel::~AppPushChannel() {
  std::lock_guard lock(held_->mu);
  held_->closing = true;
  held_->channel->stop();
  held_->polling = false;
  held_->turn.reset();
}

bool AppPushChannel::holding() const {
  std::lock_guard lock(held_->mu);
  return held_->polling;
}

const platform::PushChannelOptions& AppPushChannel::relay() const { return held_->relay; }

}  // namespace norvo::app_windows
