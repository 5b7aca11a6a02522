// The GIO and GObject entry points of the keyring store and the desktop
// notices, passed on to libgio and libgobject (with libffi, libgmodule,
// libmount, libblkid and libselinux under them), which are loaded when the
// keyring or the notification service is first reached. GLib itself is
// loaded at exec by Qt and is linked as it is. Without them no session bus
// is reached: the keyring counts as missing and notices are not shown.
#include <gio/gio.h>

#include "platform/lazylib/lazy_library.h"

namespace {
constexpr const char* kGio = "libgio-2.0.so.0";
constexpr const char* kGobject = "libgobject-2.0.so.0";
}  // namespace

#define NORVO_GIO_CALL(name, fallback, ...) NORVO_LAZY_CALL(kGio, name, fallback, __VA_ARGS__)
#define NORVO_GOBJECT_CALL(name, fallback, ...) NORVO_LAZY_CALL(kGobject, name, fallback, __VA_ARGS__)

extern "C" {

// Named in parentheses: the header makes g_object_ref a macro that keeps
// its argument's type.
gpointer(g_object_ref)(gpointer object) { NORVO_GOBJECT_CALL(g_object_ref, object, object); }
void g_object_unref(gpointer object) { NORVO_GOBJECT_CALL(g_object_unref, void(), object); }

GCancellable* g_cancellable_new(void) { NORVO_GIO_CALL(g_cancellable_new, nullptr); }
void g_cancellable_cancel(GCancellable* cancellable) { NORVO_GIO_CALL(g_cancellable_cancel, void(), cancellable); }

GDBusConnection* g_bus_get_sync(GBusType type, GCancellable* cancellable, GError** error) {
  NORVO_GIO_CALL(g_bus_get_sync, nullptr, type, cancellable, error);
}
GVariant* g_dbus_connection_call_sync(GDBusConnection* connection, const gchar* name, const gchar* path,
                                      const gchar* interface, const gchar* method, GVariant* parameters,
                                      const GVariantType* replyType, GDBusCallFlags flags, gint timeout,
                                      GCancellable* cancellable, GError** error) {
  NORVO_GIO_CALL(g_dbus_connection_call_sync, nullptr, connection, name, path, interface, method, parameters,
                 replyType, flags, timeout, cancellable, error);
}
guint g_dbus_connection_signal_subscribe(GDBusConnection* connection, const gchar* sender, const gchar* interface,
                                         const gchar* member, const gchar* path, const gchar* arg0,
                                         GDBusSignalFlags flags, GDBusSignalCallback callback, gpointer data,
                                         GDestroyNotify free) {
  NORVO_GIO_CALL(g_dbus_connection_signal_subscribe, 0, connection, sender, interface, member, path, arg0, flags,
                 callback, data, free);
}
void g_dbus_connection_signal_unsubscribe(GDBusConnection* connection, guint subscription) {
  NORVO_GIO_CALL(g_dbus_connection_signal_unsubscribe, void(), connection, subscription);
}

}  // extern "C"
