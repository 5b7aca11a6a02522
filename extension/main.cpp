// TovrelNotifications: opens sealed push notices and shows them, for the
// times the app is not running.
//
//   TovrelNotifications serve   the user service: holds the push channel
//                               whenever the app does not, and shows what
//                               arrives over it
//   TovrelNotifications open    opens and shows the one channel message on
//                               standard input, then exits
//
// The relay comes from the data folder's relay settings (see
// platform/push_channel.h); without them the service waits for nothing.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "base/log.h"
#include "extension/channel_notice.h"
#include "extension/channel_turn.h"
#include "extension/desktop_notices.h"
#include "platform/app_folders.h"
#include "platform/push_channel.h"
#include "platform/secret_store.h"

namespace {

using namespace norvo;
using namespace norvo::extension;

volatile sig_atomic_t stopping = 0;  // asked to stop while busy
volatile sig_atomic_t busy = 0;  // a message is being opened and shown

// Between messages nothing is half done: the locks go with the process, so
// it may end at once, even while it waits for its turn. Inside one, the
// message is finished first.
void onStop(int) {
  if (!busy) ::_exit(0);
  stopping = 1;
}

struct Program {
  std::shared_ptr<push::PushKeychain> secrets;
  OpenerOptions options;
  DesktopNotices notices;

  // One channel message, from arrival to the desktop.
  void handle(const std::string& message) {
    busy = 1;
    handleOne(message);
    busy = 0;
    if (stopping) ::_exit(0);
  }

  void handleOne(const std::string& message) {
    // The error names the server's failure only, never the notice.
    if (auto shown = showFromChannel(message, *secrets, options, notices); !shown)
      std::fprintf(stderr, "%s\n", shown.error().text().c_str());
  }
};

// While it is the service's turn, it holds the channel and shows each notice
// as it arrives. A challenge is for the app, which registered the device;
// here it is left, and the app registers anew once its wait for one ends.
int serve(Program& program, platform::SecretStore& store, const std::optional<platform::PushChannelOptions>& relay) {
  auto folder = turnFolder();
  if (!folder) return std::fprintf(stderr, "%s\n", folder.error().text().c_str()), 1;
  auto turn = ServiceTurn::open(*folder);
  if (!turn) return std::fprintf(stderr, "%s\n", turn.error().text().c_str()), 1;
  if (!relay) std::fprintf(stderr, "no push relay is set: no notices can arrive\n");
  for (;;) {
    turn->waitForTurn();
    std::optional<platform::PushChannel> channel;
    if (relay) {
      channel.emplace(store, *relay, [](const std::string&) {},
                      [&program](const std::string& message) { program.handle(message); });
      if (auto started = channel->start(); !started)
        return std::fprintf(stderr, "%s\n", started.error().text().c_str()), 1;
    }
    for (;;) {
      pollfd wake{turn->wakeFd(), POLLIN, 0};
      if (::poll(&wake, 1, -1) < 0) continue;  // a signal
      if ((wake.revents & POLLIN) && turn->appWants()) break;
    }
    channel.reset();  // the last poll ends before the app's first
    turn->yield();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command != "serve" && command != "open") {
    std::fprintf(stderr, "usage: TovrelNotifications serve | open\n");
    return 2;
  }
  struct sigaction stop {};
  stop.sa_handler = onStop;
  ::sigaction(SIGTERM, &stop, nullptr);
  ::sigaction(SIGINT, &stop, nullptr);

  auto data = platform::supportFolder();
  if (!data) return std::fprintf(stderr, "%s\n", data.error().text().c_str()), 1;
  auto list = DesktopNotices::defaultListPath();
  if (!list) return std::fprintf(stderr, "%s\n", list.error().text().c_str()), 1;
  auto relay = platform::readRelaySettings(*data);
  if (!relay) return std::fprintf(stderr, "%s\n", relay.error().text().c_str()), 1;
  std::shared_ptr<platform::SecretStore> store = platform::openSecretStore(*data);
  Program program{std::make_shared<push::PushKeychain>(store, std::nullopt, std::string(kTovrelPushGroup)),
                  OpenerOptions{shownLockPath(*data)}, DesktopNotices(*list)};
  if (command == "open") {
    std::string message((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    program.handle(message);
    return 0;
  }
  return serve(program, *store, *relay);
}
