#include "app/windows/app_push_channel.h"

#include <mutex>
#include <optional>
#include <thread>

#include "base/log.h"
#include "extension/channel_notice.h"
#include "extension/channel_turn.h"
#include "push/push_secrets.h"

namespace norvo::app_windows {

struct AppPushChannel::Held {
  Held(platform::PushChannelOptions relayOptions, std::shared_ptr<platform::SecretStore> store, std::string supportFolder,
       std::shared_ptr<platform::MainQueue> mainQueue, Handlers on)
      : relay(std::move(relayOptions)),
        secrets(std::move(store)),
        keychain(secrets, std::nullopt, std::string(extension::kTovrelPushGroup)),
        opener{extension::shownLockPath(supportFolder)},
        queue(std::move(mainQueue)),
        handlers(std::move(on)) {}

  const platform::PushChannelOptions relay;
  const std::shared_ptr<platform::SecretStore> secrets;
  push::PushKeychain keychain;
  const extension::OpenerOptions opener;
  const std::shared_ptr<platform::MainQueue> queue;
  const Handlers handlers;  // on the main thread only
  std::unique_ptr<platform::PushChannel> channel;

  // Lock order: mu, then the channel's own. Guards the rest; `closing` is
  // also read on the main thread without it, where only the main thread writes it.
  std::mutex mu;
  bool closing = false;
  bool polling = false;
  std::optional<extension::AppTurn> turn;
};

namespace {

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

// Runs `fn` with the handlers on the main queue while the channel is open.
template <class F>
void onMain(const std::weak_ptr<AppPushChannel::Held>& weak, const std::shared_ptr<platform::MainQueue>& queue, F fn) {
  queue->post([weak, fn = std::move(fn)] {
    auto h = weak.lock();
    if (h && !h->closing) fn(h->handlers);
  });
}

}  // namespace

std::unique_ptr<AppPushChannel> AppPushChannel::open(const platform::PushChannelOptions& relay,
                                                     const std::string& supportFolder,
                                                     std::shared_ptr<platform::SecretStore> secrets,
                                                     std::shared_ptr<platform::MainQueue> queue, Handlers handlers) {
  auto held = std::make_shared<Held>(relay, std::move(secrets), supportFolder, queue, std::move(handlers));
  std::weak_ptr<Held> weak = held;
  held->channel = std::make_unique<platform::PushChannel>(
      *held->secrets, relay,
      [weak, queue](const std::string& payload) {
        onMain(weak, queue, [payload](const Handlers& on) {
          if (on.challenge) on.challenge(payload);
        });
      },
      // Opened here, on the channel's thread: the keyring is slow, the main thread is not.
      [weak, queue](const std::string& message) {
        auto h = weak.lock();
        if (!h) return;
        auto opened = extension::openFromChannel(message, h->keychain, h->opener);
        if (!opened) return;
        onMain(weak, queue, [notice = std::move(*opened)](const Handlers& on) {
          if (on.pushed) on.pushed(notice);
        });
      });
  held->channel->onProblem = [weak, queue](const std::string& problem) {
    onMain(weak, queue, [problem](const Handlers& on) {
      if (on.problem) on.problem(problem);
    });
  };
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

void AppPushChannel::poke() { held_->channel->poke(); }

base::Result<std::string> AppPushChannel::deviceTokenBytes() { return held_->channel->deviceTokenBytes(); }

}  // namespace norvo::app_windows
