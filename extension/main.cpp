// TovrelNotifications: opens sealed push notices and shows them, for the
// times the app is not running.
//
//   TovrelNotifications serve   the user service: holds the push channel
//                               whenever the app does not, and shows what
//                               arrives over it
//   TovrelNotifications open    opens and shows the one channel message on
//                               standard input, then exits
//
// Until the relay's channel client runs here, channel messages come in on
// standard input, one JSON message a line.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "base/log.h"
#include "extension/channel_notice.h"
#include "extension/channel_turn.h"
#include "extension/desktop_notices.h"
#include "extension/notification_service.h"
#include "platform/app_folders.h"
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
    auto arriving = noticeFromChannel(message, *secrets);
    if (!arriving) return;
    NotificationService service([this](const NoticeContent& content) {
      return openNotice(content, *secrets, options,
                        std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count());
    });
    service.didReceive(*arriving, [this](const NoticeContent& content) {
      // The error names the server's failure only, never the notice.
      if (auto shown = notices.deliver(content); !shown) std::fprintf(stderr, "%s\n", shown.error().text().c_str());
    });
  }
};

int serve(Program& program) {
  auto folder = turnFolder();
  if (!folder) return std::fprintf(stderr, "%s\n", folder.error().text().c_str()), 1;
  auto turn = ServiceTurn::open(*folder);
  if (!turn) return std::fprintf(stderr, "%s\n", turn.error().text().c_str()), 1;
  bool input = true;
  std::string pending;  // what came in on the channel after its last whole message
  for (;;) {
    turn->waitForTurn();
    for (;;) {
      pollfd fds[2] = {{turn->wakeFd(), POLLIN, 0}, {input ? 0 : -1, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;  // a signal
      if ((fds[0].revents & POLLIN) && turn->appWants()) break;
      if (!(fds[1].revents & (POLLIN | POLLHUP))) continue;
      char chunk[8192];
      const ssize_t n = ::read(0, chunk, sizeof chunk);
      if (n <= 0) {
        input = n < 0 && errno == EINTR;
        continue;
      }
      pending.append(chunk, static_cast<std::size_t>(n));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        program.handle(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
    }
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
  Program program{std::make_shared<push::PushKeychain>(platform::openSecretStore(*data), std::nullopt,
                                                       std::string(kTovrelPushGroup)),
                  OpenerOptions{shownLockPath(*data)}, DesktopNotices(*list)};
  if (command == "open") {
    std::string message((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    program.handle(message);
    return 0;
  }
  return serve(program);
}
