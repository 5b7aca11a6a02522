// Everything the real core sends while a local shell runs, read with the
// app's decoder: it decodes, and encodes again to the bytes the core sent.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>

#include "core/cmd/norvocore/norvocore.h"
#include "corebridge/coding.h"
#include "corebridge/testing/local_core.h"

namespace norvo::corebridge {
namespace {

using namespace std::chrono_literals;
namespace v1 = core::v1;

// The core's bytes, copied in its callback and taken by the test's thread.
class Inbox {
 public:
  // The context is the Inbox given to norvocore_start; the member is static so that it can be
  // passed as a plain function pointer.
  static void callback(void* context, const unsigned char* data, unsigned long length) {
    auto* inbox = static_cast<Inbox*>(context);
    std::lock_guard lock(inbox->mu_);
    // The length is passed on because encoded messages can hold zero bytes, at which a C string
    // would end.
    inbox->bytes_.emplace_back(reinterpret_cast<const char*>(data), length);
    inbox->cv_.notify_all();
  }
  // The next message, or nothing after 30 seconds.
  std::optional<std::string> next() {
    std::unique_lock lock(mu_);
    // The predicate is checked before sleeping, so a message that came earlier is taken at once,
    // and a spurious wakeup goes back to waiting.
    if (!cv_.wait_for(lock, 30s, [&] { return !bytes_.empty(); })) return std::nullopt;
    std::string b = std::move(bytes_.front());
    bytes_.pop_front();
    return b;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> bytes_;
};

void send(const v1::AppToCore& m) {
  // Held in a local so that the pointer passed below stays valid for the whole call.
  const std::string bytes = *encode(m);
  norvocore_send(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

class CoreTrafficIntegration : public testing::LocalCoreTest {};

TEST_F(CoreTrafficIntegration, EveryMessageOfALocalShellEncodesBackToTheCoresBytes) {
  Inbox inbox;
  norvocore_start(&Inbox::callback, &inbox);
  v1::AppToCore start;
  *start.mutable_start() = startMessage();
  send(start);
  // The script sets a title, prints coloured and non-ASCII text, visits the other screen and exits
  // with 3, the code expected below.
  send(openLocal(1, {"/bin/sh", "-c",
                     "printf '\\033]0;a title\\007\\033[1;31mred\\033[0m caf\\303\\251 \\360\\237\\230\\200\\n'; "
                     "printf '\\033[?1049h\\033[5;5Hin the other screen\\033[?1049l'; exit 3"}));
  std::set<int> kinds;
  bool closing = false;
  for (;;) {
    auto bytes = inbox.next();
    ASSERT_TRUE(bytes.has_value()) << "the core went quiet; cases seen: " << kinds.size();
    auto message = decode<v1::CoreToApp>(*bytes);
    ASSERT_TRUE(message.has_value()) << message.error().text();
    auto again = encode(*message);
    ASSERT_TRUE(again.has_value());
    // EXPECT_TRUE keeps the raw bytes out of the failure text, where EXPECT_EQ would print both
    // strings.
    EXPECT_TRUE(*again == *bytes) << "case " << message->kind_case() << " encodes to other bytes";
    kinds.insert(message->kind_case());
    if (message->has_frame()) send(ack(message->frame()));
    // An exit is answered with one close request; the flag keeps a second exit event from sending
    // another, and the loop runs on until the closed message.
    if (message->has_event() && message->event().has_exited() && !closing) {
      EXPECT_EQ(message->event().exited().exit_code(), 3);
      v1::AppToCore close;
      close.mutable_close()->set_terminal_id(1);
      send(close);
      closing = true;
    }
    if (message->has_closed()) break;
  }
  norvocore_stop();
  // Without this check, a run that closed early would pass with hardly anything compared.
  for (int kind : {v1::CoreToApp::kReady, v1::CoreToApp::kOpened, v1::CoreToApp::kFrame, v1::CoreToApp::kEvent})
    EXPECT_TRUE(kinds.contains(kind)) << "no message of case " << kind;
}

}  // namespace
}  // namespace norvo::corebridge
