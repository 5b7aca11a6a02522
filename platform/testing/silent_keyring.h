// Tests only: a keyring that never answers. It takes the name
// "org.freedesktop.secrets" on a bus and drops every call made to it, as a
// keyring does that waits on a prompt nobody can show; the bus itself
// answers as always, so the name is owned and looks alive.
#pragma once

// GIO names a field "signals", which Qt's keyword macro would take over.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <string>

namespace norvo::platform::testing {

class SilentKeyring {
 public:
  explicit SilentKeyring(const std::string& busAddress) {
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        busAddress.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection_ == nullptr) {
      g_clear_error(&error);
      return;
    }
    g_dbus_connection_add_filter(connection_, dropCalls, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.secrets", 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) {
      g_clear_error(&error);
      return;
    }
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    owning_ = result == 1;  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
  }
  ~SilentKeyring() {
    if (connection_ == nullptr) return;
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  SilentKeyring(const SilentKeyring&) = delete;
  SilentKeyring& operator=(const SilentKeyring&) = delete;

  bool owning() const { return owning_; }

 private:
  // Calls that reach the keyring are dropped before GDBus would answer
  // them (it answers "no such object" to anything unregistered).
  static GDBusMessage* dropCalls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      g_object_unref(message);
      return nullptr;
    }
    return message;
  }

  GDBusConnection* connection_ = nullptr;
  bool owning_ = false;
};

}  // namespace norvo::platform::testing
