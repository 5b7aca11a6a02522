// Secret items in the Secret Service (freedesktop.org) through libsecret.
//
// Items carry the attributes "service" and "account". The schema's name is
// not matched, so an item stored by another tool with the same two
// attributes (`secret-tool store service … account …`) is found too. An
// item added with the synchronizable mark carries a third attribute,
// "synchronizable" = "yes" or "no"; searches by the two others find it.
//
// Every call has kSecretServiceAnswerTime to answer. It runs on a thread of
// its own while the caller waits that long at most: a keyring that waits on
// a prompt nobody can show, or a service that took the name and never
// answers, would otherwise hold the caller (the window, at start-up) for
// ever. A call that runs out of time is cancelled and left to end on its
// own; the keyring then counts as silent, and every later call fails at once
// as a refusal does, until tryAgain().
#include <libsecret/secret.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/secret_store.h"

namespace norvo::platform {
namespace {

const SecretSchema kSchema = {
    "app.norvo.Secret",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"synchronizable", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

constexpr const char* kSecretsName = "org.freedesktop.secrets";

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using Ref = std::unique_ptr<T, ObjectUnref>;
struct HashUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};

base::Error failure(std::string what, GError* raw) {
  ErrorPtr error(raw);
  std::string message = std::move(what);
  if (error) message += std::string(": ") + error->message;
  return secretError(SecretCode::kFailed, std::move(message));
}

// GDBus would try to start a bus through X11 when no address is known; a
// store must never start one, so without an address there is no bus.
bool sessionBusKnown() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  std::error_code ec;
  return std::filesystem::is_other(std::filesystem::path(runtime) / "bus", ec) ||
         std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", ec);
}

// Whether the service runs or the bus can start it, asked through sd-bus,
// which the process has loaded anyway: the first call of the store loads
// libsecret and GIO, which a start that finds no keyring never needs.
bool busOffers(sd_bus* bus) {
  sd_bus_message* reply = nullptr;
  int has = 0;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         nullptr, &reply, "s", kSecretsName) >= 0)
    (void)sd_bus_message_read(reply, "b", &has);
  reply = sd_bus_message_unref(reply);
  if (has != 0) return true;
  bool found = false;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "ListActivatableNames", nullptr, &reply, "") >= 0 &&
      sd_bus_message_enter_container(reply, 'a', "s") > 0) {
    const char* name = nullptr;
    while (sd_bus_message_read(reply, "s", &name) > 0)
      if (std::string_view(name) == kSecretsName) found = true;
  }
  sd_bus_message_unref(reply);
  return found;
}

// The GObject references a call's thread holds, so that the store may go
// while a call it gave up on still runs.
template <class T>
Ref<T> refOf(T* object) {
  return Ref<T>(static_cast<T*>(g_object_ref(object)));
}

// One call on its own thread: the result, once it came, and the cancellable
// that stops the call when the caller no longer waits.
template <class T>
struct Pending {
  std::mutex mu;
  std::condition_variable came;
  std::optional<base::Result<T>> result;  // mu
  Ref<GCancellable> cancel{g_cancellable_new()};
};

// The item's attributes, owned by the call's thread.
struct Attributes {
  std::string service;
  std::optional<std::string> account;  // none: every account of the service (a listing)
  std::optional<std::string> mark;
  std::unique_ptr<GHashTable, HashUnref> table() const {
    std::unique_ptr<GHashTable, HashUnref> t(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(t.get(), g_strdup("service"), g_strdup(service.c_str()));
    if (account) g_hash_table_insert(t.get(), g_strdup("account"), g_strdup(account->c_str()));
    if (mark) g_hash_table_insert(t.get(), g_strdup("synchronizable"), g_strdup(mark->c_str()));
    return t;
  }
};

using SecretItem_ = ::SecretItem;

// An item found with its secret loaded: its account, value, creation time and mark.
base::Result<SecretEntry> entryOf(SecretItem_* item) {
  std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
  if (!value) return std::unexpected(secretError(SecretCode::kFailed, "the keyring gave the item without its value"));
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  SecretEntry entry{{}, SecretItem{std::string(bytes, length), std::nullopt, std::nullopt}};
  const guint64 created = secret_item_get_created(item);
  if (created != 0) entry.item.created = static_cast<std::int64_t>(created);
  if (std::unique_ptr<GHashTable, HashUnref> attributes(secret_item_get_attributes(item)); attributes) {
    const auto* mark = static_cast<const char*>(g_hash_table_lookup(attributes.get(), "synchronizable"));
    if (mark != nullptr && (std::string_view(mark) == "yes" || std::string_view(mark) == "no"))
      entry.item.synchronizable = std::string_view(mark) == "yes";
    if (const auto* account = static_cast<const char*>(g_hash_table_lookup(attributes.get(), "account")))
      entry.account = account;
  }
  return entry;
}

// The matching items, first the one to use; an empty list when none.
base::Result<std::unique_ptr<GList, ListFree>> searchFor(SecretService* service, const Attributes& key,
                                                        SecretSearchFlags flags, GCancellable* cancel) {
  GError* raw = nullptr;
  GList* found = secret_service_search_sync(service, &kSchema, key.table().get(), flags, cancel, &raw);
  if (raw != nullptr) return std::unexpected(failure("the keyring could not be searched", raw));
  return std::unique_ptr<GList, ListFree>(found);
}

// The connection to the Secret Service, made by the first call that needs
// it (on that call's thread) and shared by every later one.
class ServiceLink {
 public:
  base::Result<Ref<SecretService>> get(GCancellable* cancel) {
    std::lock_guard lock(mu_);
    if (service_) return refOf(service_.get());
    GError* raw = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancel, &raw);
    if (service == nullptr) {
      ErrorPtr error(raw);
      std::string message = "the Secret Service cannot be reached";
      if (error) message += std::string(": ") + error->message;
      return std::unexpected(secretError(SecretCode::kUnreachable, std::move(message)));
    }
    service_.reset(service);
    return refOf(service);
  }

 private:
  std::mutex mu_;
  Ref<SecretService> service_;  // mu_
};

class SecretServiceStore final : public SecretStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds answerTime)
      : answerTime_(answerTime), link_(std::make_shared<ServiceLink>()) {}

  std::string_view backEnd() const override { return "secret-service"; }
  bool answersAtOnce() const override { return false; }
  void tryAgain() override { silent_ = false; }

  base::Result<std::optional<SecretItem>> find(const SecretKey& key) override {
    return bounded<std::optional<SecretItem>>(
        [key = attributes(key)](SecretService* service, GCancellable* cancel) -> base::Result<std::optional<SecretItem>> {
          const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
          NORVO_ASSIGN_OR_RETURN(auto items, searchFor(service, key, flags, cancel));
          if (!items) return std::optional<SecretItem>();
          NORVO_ASSIGN_OR_RETURN(SecretEntry entry, entryOf(static_cast<SecretItem_*>(items->data)));
          return std::optional<SecretItem>(std::move(entry.item));
        });
  }

  base::Result<std::vector<SecretEntry>> list(std::string_view service, std::optional<bool> synchronizable) override {
    Attributes key{std::string(service), std::nullopt, std::nullopt};
    if (synchronizable) key.mark = *synchronizable ? "yes" : "no";
    return bounded<std::vector<SecretEntry>>(
        [key](SecretService* secrets, GCancellable* cancel) -> base::Result<std::vector<SecretEntry>> {
          const auto flags =
              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
          NORVO_ASSIGN_OR_RETURN(auto found, searchFor(secrets, key, flags, cancel));
          std::vector<SecretEntry> out;
          for (GList* at = found.get(); at != nullptr; at = at->next) {
            NORVO_ASSIGN_OR_RETURN(SecretEntry entry, entryOf(static_cast<SecretItem_*>(at->data)));
            out.push_back(std::move(entry));
          }
          return out;
        });
  }

  base::Status add(const SecretKey& key, std::string_view label, std::string_view value) override {
    return addItem(key, label, value, std::nullopt);
  }

  base::Status addMarked(const SecretKey& key, std::string_view label, std::string_view value,
                         bool synchronizable) override {
    return addItem(key, label, value, synchronizable);
  }

  base::Status update(const SecretKey& key, std::string_view value) override {
    return bounded<void>(
        [key = attributes(key), value = std::string(value)](SecretService* service,
                                                            GCancellable* cancel) -> base::Status {
          NORVO_ASSIGN_OR_RETURN(auto items, searchFor(service, key, SECRET_SEARCH_UNLOCK, cancel));
          if (!items) return std::unexpected(secretError(SecretCode::kNotFound, "the item could not be found"));
          std::unique_ptr<SecretValue, ValueUnref> secret(
              secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
          GError* raw = nullptr;
          if (!secret_item_set_secret_sync(static_cast<SecretItem_*>(items->data), secret.get(), cancel, &raw))
            return std::unexpected(failure("the keyring refused the new value", raw));
          return {};
        });
  }

  base::Status remove(const SecretKey& key) override {
    return bounded<void>(
        [key = attributes(key)](SecretService* service, GCancellable* cancel) -> base::Status {
          GError* raw = nullptr;
          if (!secret_service_clear_sync(service, &kSchema, key.table().get(), cancel, &raw) && raw != nullptr)
            return std::unexpected(failure("the keyring could not delete the item", raw));
          return {};
        });
  }

 private:
  static Attributes attributes(const SecretKey& key) { return {key.service, key.account, std::nullopt}; }

  base::Status addItem(const SecretKey& key, std::string_view label, std::string_view value, std::optional<bool> mark) {
    Attributes attributes{key.service, key.account, std::nullopt};
    if (mark) attributes.mark = *mark ? "yes" : "no";
    return bounded<void>(
        [attributes, label = std::string(label), value = std::string(value)](
            SecretService* service, GCancellable* cancel) -> base::Status {
          const Attributes plain{attributes.service, attributes.account, std::nullopt};
          NORVO_ASSIGN_OR_RETURN(auto items, searchFor(service, plain, SECRET_SEARCH_UNLOCK, cancel));
          if (items) return std::unexpected(secretError(SecretCode::kDuplicate, "the item already exists"));
          std::unique_ptr<SecretValue, ValueUnref> secret(
              secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
          GError* raw = nullptr;
          if (!secret_service_store_sync(service, &kSchema, attributes.table().get(), SECRET_COLLECTION_DEFAULT,
                                         label.c_str(), secret.get(), cancel, &raw))
            return std::unexpected(failure("the keyring refused the new item", raw));
          return {};
        });
  }

  // Runs `call` with the service on a thread of its own and waits for its
  // answer answerTime_ at most.
  template <class T, class Call>
  base::Result<T> bounded(Call call) {
    if (silent_) return std::unexpected(silence());
    auto pending = std::make_shared<Pending<T>>();
    std::thread([pending, link = link_, call = std::move(call)] {
      auto service = link->get(pending->cancel.get());
      auto result = service ? call(service->get(), pending->cancel.get()) : base::Result<T>(std::unexpected(service.error()));
      std::lock_guard lock(pending->mu);
      pending->result = std::move(result);
      pending->came.notify_all();
    }).detach();
    std::unique_lock lock(pending->mu);
    if (pending->came.wait_for(lock, answerTime_, [&] { return pending->result.has_value(); }))
      return std::move(*pending->result);
    g_cancellable_cancel(pending->cancel.get());
    silent_ = true;
    return std::unexpected(silence());
  }

  base::Error silence() const {
    const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(answerTime_).count();
    return secretError(SecretCode::kUnreachable, fmt::format("the keyring did not answer within {:g} seconds", seconds));
  }

  const std::chrono::milliseconds answerTime_;
  const std::shared_ptr<ServiceLink> link_;
  std::atomic<bool> silent_ = false;
};

}  // namespace

bool secretServiceOffered() {
  if (!sessionBusKnown()) return false;
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return false;
  const bool offered = busOffers(bus);
  sd_bus_flush_close_unref(bus);
  return offered;
}

base::Result<std::unique_ptr<SecretStore>> makeSecretServiceStore(std::chrono::milliseconds answerTime) {
  if (!secretServiceOffered())
    return std::unexpected(secretError(SecretCode::kUnreachable, "no Secret Service on the session bus"));
  // Connected by the first call, within its answer time: a service that
  // took the name and never answers holds up nobody here.
  return std::unique_ptr<SecretStore>(std::make_unique<SecretServiceStore>(answerTime));
}

}  // namespace norvo::platform
