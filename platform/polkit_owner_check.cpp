#include "platform/polkit_owner_check.h"

#include <systemd/sd-bus.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace norvo::platform {
namespace {

constexpr const char* kAuthority = "org.freedesktop.PolicyKit1";
constexpr const char* kAuthorityPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kAuthorityInterface = "org.freedesktop.PolicyKit1.Authority";
constexpr std::uint32_t kAllowUserInteraction = 1;
constexpr const char* kDefaultSystemBus = "/run/dbus/system_bus_socket";

struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

struct BusError {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~BusError() { sd_bus_error_free(&error); }
  std::string name() const { return error.name ? error.name : ""; }
  std::string text() const { return error.message ? error.message : name(); }
};

std::string cancellationID() {
  static std::atomic<unsigned> next{1};
  return "norvo-" + std::to_string(::getpid()) + "-" + std::to_string(next++);
}

// The subject: this connection, by its unique name; polkit finds the
// process and its user through the bus.
int appendRequest(sd_bus_message* m, const char* uniqueName, const std::string& action, const std::string& cancel) {
  int r = sd_bus_message_open_container(m, 'r', "sa{sv}");
  if (r >= 0) r = sd_bus_message_append(m, "s", "system-bus-name");
  if (r >= 0) r = sd_bus_message_append(m, "a{sv}", 1, "name", "s", uniqueName);
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_append(m, "s", action.c_str());
  if (r >= 0) r = sd_bus_message_append(m, "a{ss}", 0);
  if (r >= 0) r = sd_bus_message_append(m, "us", kAllowUserInteraction, cancel.c_str());
  return r;
}

// Reads (bba{ss}); false for an answer of another shape.
bool readResult(sd_bus_message* reply, bool& authorized, bool& challenge, bool& dismissed) {
  int a = 0, c = 0;
  if (sd_bus_message_enter_container(reply, 'r', "bba{ss}") < 0) return false;
  if (sd_bus_message_read(reply, "bb", &a, &c) < 0) return false;
  if (sd_bus_message_enter_container(reply, 'a', "{ss}") < 0) return false;
  const char *key = nullptr, *value = nullptr;
  int r;
  while ((r = sd_bus_message_read(reply, "{ss}", &key, &value)) > 0)
    if (std::strcmp(key, "polkit.dismissed") == 0 && std::strcmp(value, "true") == 0) dismissed = true;
  if (r < 0) return false;
  authorized = a != 0;
  challenge = c != 0;
  return true;
}

base::Status outcomeOfError(int r, const BusError& error) {
  const std::string name = error.name();
  if (name == SD_BUS_ERROR_SERVICE_UNKNOWN || name == SD_BUS_ERROR_NAME_HAS_NO_OWNER)
    return std::unexpected(ownerCannotAsk("no polkit authority is on the system bus"));
  if (name == "org.freedesktop.PolicyKit1.Error.Failed" && error.text().find("not registered") != std::string::npos)
    return std::unexpected(ownerCannotAsk("the polkit action is not installed"));
  if (r == -ETIMEDOUT || name == SD_BUS_ERROR_NO_REPLY || name == SD_BUS_ERROR_TIMEOUT)
    return std::unexpected(ownerDeclined("no answer came in time"));
  return std::unexpected(ownerDeclined("polkit failed: " + error.text()));
}

}  // namespace

bool PolkitOwnerCheck::canAsk() {
  if (const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"); address && *address) return true;
  struct stat st {};
  return ::stat(kDefaultSystemBus, &st) == 0;
}

void PolkitOwnerCheck::approve(std::string, Answer answer) {
  std::thread([check = *this, answer = std::move(answer)] { answer(check.ask()); }).detach();
}

base::Status PolkitOwnerCheck::ask() const {
  sd_bus* raw = nullptr;
  if (int r = sd_bus_open_system(&raw); r < 0)
    return std::unexpected(ownerCannotAsk(std::string("no system bus: ") + std::strerror(-r)));
  Bus bus(raw);
  const char* unique = nullptr;
  if (int r = sd_bus_get_unique_name(bus.get(), &unique); r < 0)
    return std::unexpected(ownerCannotAsk(std::string("no system bus: ") + std::strerror(-r)));
  sd_bus_message* rawCall = nullptr;
  const std::string cancel = cancellationID();
  int r = sd_bus_message_new_method_call(bus.get(), &rawCall, kAuthority, kAuthorityPath, kAuthorityInterface,
                                         "CheckAuthorization");
  Message call(rawCall);
  if (r >= 0) r = appendRequest(call.get(), unique, options_.action, cancel);
  if (r < 0) return std::unexpected(ownerDeclined(std::string("the question could not be put: ") + std::strerror(-r)));

  BusError error;
  sd_bus_message* rawReply = nullptr;
  const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(options_.answerWait).count();
  r = sd_bus_call(bus.get(), call.get(), static_cast<std::uint64_t>(wait), &error.error, &rawReply);
  Message reply(rawReply);
  if (r < 0) {
    auto outcome = outcomeOfError(r, error);
    if (r == -ETIMEDOUT) {
      // Take the agent's dialog down, so that no late yes is left on screen.
      sd_bus_call_method(bus.get(), kAuthority, kAuthorityPath, kAuthorityInterface, "CancelCheckAuthorization",
                         nullptr, nullptr, "s", cancel.c_str());
    }
    return outcome;
  }
  bool authorized = false, challenge = false, dismissed = false;
  if (!readResult(reply.get(), authorized, challenge, dismissed))
    return std::unexpected(ownerDeclined("polkit gave an answer of another shape"));
  if (authorized) return {};
  if (challenge) return std::unexpected(ownerCannotAsk("no polkit authentication agent answered"));
  if (dismissed) return std::unexpected(ownerCancelled("the owner said no"));
  return std::unexpected(ownerDeclined("the system's policy does not allow it"));
}

}  // namespace norvo::platform
