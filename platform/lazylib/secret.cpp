// The libsecret entry points of the keyring store, passed on to libsecret,
// which is loaded when the store first asks the Secret Service (the
// private-file store never does). Without it there is no service: the
// store counts the keyring as missing.
#include <libsecret/secret.h>

#include "platform/lazylib/lazy_library.h"

namespace {
constexpr const char* kSecret = "libsecret-1.so.0";
}  // namespace

// The expansion ends in a return, so it has to be the last thing in a function's body. Its static
// pointer also keeps a null result: after one failed lookup that function gives its fallback until
// the process ends.
#define NORVO_SECRET_CALL(name, fallback, ...) NORVO_LAZY_CALL(kSecret, name, fallback, __VA_ARGS__)

extern "C" {

// The fallback does not touch `error`, so a null service can come without a GError to read.
SecretService* secret_service_get_sync(SecretServiceFlags flags, GCancellable* cancellable, GError** error) {
  NORVO_SECRET_CALL(secret_service_get_sync, nullptr, flags, cancellable, error);
}
// A null GList is also GLib's empty list, so the fallback looks like a search without matches and
// can be walked or freed as it is.
GList* secret_service_search_sync(SecretService* service, const SecretSchema* schema, GHashTable* attributes,
                                  SecretSearchFlags flags, GCancellable* cancellable, GError** error) {
  NORVO_SECRET_CALL(secret_service_search_sync, nullptr, service, schema, attributes, flags, cancellable, error);
}
gboolean secret_service_store_sync(SecretService* service, const SecretSchema* schema, GHashTable* attributes,
                                   const gchar* collection, const gchar* label, SecretValue* value,
                                   GCancellable* cancellable, GError** error) {
  NORVO_SECRET_CALL(secret_service_store_sync, FALSE, service, schema, attributes, collection, label, value,
                    cancellable, error);
}
// FALSE is also libsecret's answer when no item matched, so the fallback reads as nothing having
// been removed.
gboolean secret_service_clear_sync(SecretService* service, const SecretSchema* schema, GHashTable* attributes,
                                   GCancellable* cancellable, GError** error) {
  NORVO_SECRET_CALL(secret_service_clear_sync, FALSE, service, schema, attributes, cancellable, error);
}

SecretValue* secret_item_get_secret(SecretItem* item) { NORVO_SECRET_CALL(secret_item_get_secret, nullptr, item); }
GHashTable* secret_item_get_attributes(SecretItem* item) {
  NORVO_SECRET_CALL(secret_item_get_attributes, nullptr, item);
}
guint64 secret_item_get_created(SecretItem* item) { NORVO_SECRET_CALL(secret_item_get_created, 0, item); }
gboolean secret_item_set_secret_sync(SecretItem* item, SecretValue* value, GCancellable* cancellable, GError** error) {
  NORVO_SECRET_CALL(secret_item_set_secret_sync, FALSE, item, value, cancellable, error);
}

SecretValue* secret_value_new(const gchar* secret, gssize length, const gchar* type) {
  NORVO_SECRET_CALL(secret_value_new, nullptr, secret, length, type);
}
// On the fallback `length` is not written; the returned pointer has to be checked before the
// length is used.
const gchar* secret_value_get(SecretValue* value, gsize* length) {
  NORVO_SECRET_CALL(secret_value_get, nullptr, value, length);
}
// The parameter is a gpointer, as libsecret declares it, so the function fits where GLib wants a
// GDestroyNotify.
void secret_value_unref(gpointer value) { NORVO_SECRET_CALL(secret_value_unref, void(), value); }

}  // extern "C"
