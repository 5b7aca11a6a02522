// TovrelNotifications: opens sealed push notices and shows them, for the
// times the app is not running.
//
//   TovrelNotifications serve   the user service: holds the push channel
//                               whenever the app does not, and shows what
//                               arrives over it
//   TovrelNotifications open    opens and shows the one channel message on
//                               standard input, then exits
//
// The relay comes from the data folder's relay settings, which the app
// writes when the user switches notifications on (see
// platform/push_channel.h); without them the service waits for nothing.
// A click on a notice it showed starts the app on that notice's shell
// (`norvo --notice <identifier>`), or hands it to the app already running.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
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

extern char** environ;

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
// The relay is read at each turn: the app writes it when the user switches
// notifications on, and the service's turn comes once the app has quit.
int serve(Program& program, platform::SecretStore& store, const std::string& dataFolder) {
  auto folder = turnFolder();
  if (!folder) return std::fprintf(stderr, "%s\n", folder.error().text().c_str()), 1;
  auto turn = ServiceTurn::open(*folder);
  if (!turn) return std::fprintf(stderr, "%s\n", turn.error().text().c_str()), 1;
  for (;;) {
    turn->waitForTurn();
    auto relay = platform::readRelaySettings(dataFolder);
    if (!relay) std::fprintf(stderr, "%s\n", relay.error().text().c_str());
    else if (!*relay) std::fprintf(stderr, "no push relay is set: no notices can arrive\n");
    std::optional<platform::PushChannel> channel;
    if (relay && *relay) {
      channel.emplace(store, **relay, [](const std::string&) {},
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

// The app beside this program in an installed tree (<prefix>/bin/norvo for
// <prefix>/libexec/norvo/TovrelNotifications), else the one on the PATH;
// NORVO_PROGRAM names another.
std::string appProgram() {
  if (const char* given = std::getenv("NORVO_PROGRAM"); given != nullptr && *given != '\0') return given;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const auto beside = self.parent_path().parent_path().parent_path() / "bin" / "norvo";
  if (!ec && std::filesystem::exists(beside, ec)) return beside.string();
  return "norvo";
}

// Starts the app on the clicked notice, in a session of its own and with
// every signal as a new program expects it.
void startApp(const DeliveredNotice& clicked) {
  const std::string program = appProgram();
  std::vector<std::string> args{program, "--notice", clicked.identifier};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  if (posix_spawnp(&pid, program.c_str(), nullptr, &attr, argv.data(), environ) != 0)
    std::fprintf(stderr, "the app could not be started: %s\n", program.c_str());
  posix_spawnattr_destroy(&attr);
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
  std::shared_ptr<platform::SecretStore> store = platform::openSecretStore(*data);
  Program program{std::make_shared<push::PushKeychain>(store, std::nullopt, std::string(kTovrelPushGroup)),
                  OpenerOptions{shownLockPath(*data)}, DesktopNotices(*list)};
  if (command == "open") {
    std::string message((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    program.handle(message);
    return 0;
  }
  // Started apps are not waited for: their ends need no reaping.
  ::signal(SIGCHLD, SIG_IGN);
  NoticeClicks clicks(*list, startApp);
  return serve(program, *store, *data);
}
