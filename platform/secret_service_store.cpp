// Secret items in the Secret Service (freedesktop.org) through libsecret.
//
// Items carry the attributes "service" and "account". The schema's name is
// not matched, so an item stored by another tool with the same two
// attributes (`secret-tool store service … account …`) is found too. An
// item added with the synchronizable mark carries a third attribute,
// "synchronizable" = "yes" or "no"; searches by the two others find it.
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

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

std::unique_ptr<GHashTable, HashUnref> attributesOf(const SecretKey& key) {
  std::unique_ptr<GHashTable, HashUnref> table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(table.get(), g_strdup("service"), g_strdup(key.service.c_str()));
  g_hash_table_insert(table.get(), g_strdup("account"), g_strdup(key.account.c_str()));
  return table;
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

bool busHasName(GDBusConnection* bus, const char* method) {
  GError* raw = nullptr;
  GVariant* reply = nullptr;
  if (std::string_view(method) == "NameHasOwner") {
    reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        method, g_variant_new("(s)", kSecretsName), G_VARIANT_TYPE("(b)"),
                                        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
    ErrorPtr error(raw);
    if (reply == nullptr) return false;
    gboolean has = FALSE;
    g_variant_get(reply, "(b)", &has);
    g_variant_unref(reply);
    return has;
  }
  reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      method, nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
  ErrorPtr error(raw);
  if (reply == nullptr) return false;
  GVariantIter* names = nullptr;
  g_variant_get(reply, "(as)", &names);
  bool found = false;
  const gchar* name = nullptr;
  while (g_variant_iter_loop(names, "&s", &name))
    if (std::string_view(name) == kSecretsName) found = true;
  g_variant_iter_free(names);
  g_variant_unref(reply);
  return found;
}

class SecretServiceStore final : public SecretStore {
 public:
  explicit SecretServiceStore(SecretService* service) : service_(service) {}

  std::string_view backEnd() const override { return "secret-service"; }

  base::Result<std::optional<SecretItem>> find(const SecretKey& key) override {
    NORVO_ASSIGN_OR_RETURN(auto items, search(key, true));
    if (!items) return std::optional<SecretItem>();
    NORVO_ASSIGN_OR_RETURN(SecretEntry entry, entryOf(static_cast<SecretItem_*>(items->data)));
    return std::optional<SecretItem>(std::move(entry.item));
  }

  base::Result<std::vector<SecretEntry>> list(std::string_view service, std::optional<bool> synchronizable) override {
    std::unique_ptr<GHashTable, HashUnref> attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(attributes.get(), g_strdup("service"), g_strndup(service.data(), service.size()));
    if (synchronizable)
      g_hash_table_insert(attributes.get(), g_strdup("synchronizable"), g_strdup(*synchronizable ? "yes" : "no"));
    GError* raw = nullptr;
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    std::unique_ptr<GList, ListFree> found(
        secret_service_search_sync(service_.get(), &kSchema, attributes.get(), flags, nullptr, &raw));
    if (raw != nullptr) return std::unexpected(failure("the keyring could not be searched", raw));
    std::vector<SecretEntry> out;
    for (GList* at = found.get(); at != nullptr; at = at->next) {
      NORVO_ASSIGN_OR_RETURN(SecretEntry entry, entryOf(static_cast<SecretItem_*>(at->data)));
      out.push_back(std::move(entry));
    }
    return out;
  }

  base::Status add(const SecretKey& key, std::string_view label, std::string_view value) override {
    return addItem(key, label, value, std::nullopt);
  }

  base::Status addMarked(const SecretKey& key, std::string_view label, std::string_view value,
                         bool synchronizable) override {
    return addItem(key, label, value, synchronizable);
  }

  base::Status update(const SecretKey& key, std::string_view value) override {
    NORVO_ASSIGN_OR_RETURN(auto items, search(key, false));
    if (!items) return std::unexpected(secretError(SecretCode::kNotFound, "the item could not be found"));
    std::unique_ptr<SecretValue, ValueUnref> secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
    GError* raw = nullptr;
    if (!secret_item_set_secret_sync(static_cast<SecretItem_*>(items->data), secret.get(), nullptr, &raw))
      return std::unexpected(failure("the keyring refused the new value", raw));
    return {};
  }

  base::Status remove(const SecretKey& key) override {
    GError* raw = nullptr;
    if (!secret_password_clearv_sync(&kSchema, attributesOf(key).get(), nullptr, &raw) && raw != nullptr)
      return std::unexpected(failure("the keyring could not delete the item", raw));
    return {};
  }

 private:
  using SecretItem_ = ::SecretItem;

  base::Status addItem(const SecretKey& key, std::string_view label, std::string_view value, std::optional<bool> mark) {
    NORVO_ASSIGN_OR_RETURN(auto items, search(key, false));
    if (items) return std::unexpected(secretError(SecretCode::kDuplicate, "the item already exists"));
    std::unique_ptr<SecretValue, ValueUnref> secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
    const std::string labelText(label);
    auto attributes = attributesOf(key);
    if (mark) g_hash_table_insert(attributes.get(), g_strdup("synchronizable"), g_strdup(*mark ? "yes" : "no"));
    GError* raw = nullptr;
    if (!secret_password_storev_binary_sync(&kSchema, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                             labelText.c_str(), secret.get(), nullptr, &raw))
      return std::unexpected(failure("the keyring refused the new item", raw));
    return {};
  }

  // An item found with its secret loaded: its account, value, creation time and mark.
  static base::Result<SecretEntry> entryOf(SecretItem_* item) {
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
  base::Result<std::unique_ptr<GList, ListFree>> search(const SecretKey& key, bool loadSecrets) {
    GError* raw = nullptr;
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK |
                                                      (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : SECRET_SEARCH_NONE));
    GList* found = secret_service_search_sync(service_.get(), &kSchema, attributesOf(key).get(), flags, nullptr, &raw);
    if (raw != nullptr) return std::unexpected(failure("the keyring could not be searched", raw));
    return std::unique_ptr<GList, ListFree>(found);
  }

  Ref<SecretService> service_;
};

}  // namespace

bool secretServiceOffered() {
  if (!sessionBusKnown()) return false;
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  ErrorPtr error(raw);
  if (bus == nullptr) return false;
  Ref<GDBusConnection> held(bus);
  return busHasName(bus, "NameHasOwner") || busHasName(bus, "ListActivatableNames");
}

base::Result<std::unique_ptr<SecretStore>> makeSecretServiceStore() {
  if (!secretServiceOffered())
    return std::unexpected(secretError(SecretCode::kUnreachable, "no Secret Service on the session bus"));
  GError* raw = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  if (service == nullptr) {
    ErrorPtr error(raw);
    std::string message = "the Secret Service cannot be reached";
    if (error) message += std::string(": ") + error->message;
    return std::unexpected(secretError(SecretCode::kUnreachable, std::move(message)));
  }
  return std::unique_ptr<SecretStore>(std::make_unique<SecretServiceStore>(service));
}

}  // namespace norvo::platform
