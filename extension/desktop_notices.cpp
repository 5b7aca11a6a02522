/*
 * Shows notices through the session bus's notification server and follows what the user does with
 * them. DesktopNotices::deliver sends a notice and records it in the delivered list under the id
 * the server gave it. NoticeClicks runs a GLib loop on its own thread, where the server's signals
 * are matched to the list by that id: a click calls the handler, and a dismissal removes the
 * entry. The list is what ties the two halves together.
 */
#include "extension/desktop_notices.h"

#include <gio/gio.h>

#include <chrono>
#include <future>

namespace norvo::extension {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// Bounds the wait for the server's answer to 5 seconds, as notify blocks its caller.
constexpr int kCallLimitMs = 5000;
// notify sends this key and Loop::invoked compares against it, so both must use the same one.
constexpr const char* kDefaultAction = "default";
// NotificationClosed's reasons that take a notice off the list.
constexpr guint32 kDismissedByUser = 2;
constexpr guint32 kClosedByCall = 3;

// A replaces of 0 asks for a new notice; another value names the server id of the notice to take
// the place of. Returns the id under which the server now shows it.
base::Result<std::uint32_t> notify(std::uint32_t replaces, const NoticeContent& content) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string text = error ? error->message : "no session bus";
    g_clear_error(&error);
    return base::fail("notices: " + text);
  }
  // Actions are a flat list of key and label pairs, so the two strings added here make one action.
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // The label is what servers with menus show for a click.
  g_variant_builder_add(&actions, "s", kDefaultAction);
  g_variant_builder_add(&actions, "s", "Show");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("norvo"));
  // The call takes over the floating parameters, and these take in both builders, so none of them
  // is freed here. Demanding "(u)" turns a reply of another shape into an error, which keeps the
  // unpacking below valid. The -1 leaves the display time to the server.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kService, kPath, kService, "Notify",
      g_variant_new("(susssasa{sv}i)", "Norvo", replaces, "", content.title.c_str(), escapeMarkup(content.body).c_str(),
                    &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    std::string text = error ? error->message : "no answer";
    g_clear_error(&error);
    return base::fail("notices: the notification server: " + text);
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  return static_cast<std::uint32_t>(id);
}

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Servers may read the body as markup, so these characters must arrive as entities. Each input
// character is handled once, so the ampersands added here are not escaped again: "a&b" grows from
// 3 characters to 7.
std::string escapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

base::Status DesktopNotices::deliver(const NoticeContent& content) {
  // Stays empty only if change never runs the lambda, since both of the lambda's ways out set it.
  std::optional<base::Status> shown;
  const auto listed = [&](std::uint32_t id) {
    return DeliveredNotice{content.identifier, content.targetContentIdentifier, id,           content.threadIdentifier,
                           content.title,      content.body,                    content.userInfo, nowSeconds()};
  };
  list_.change([&](std::vector<DeliveredNotice>& entries) {
    std::uint32_t replaces = 0;
    // Without this test, all notices that have no target would count as the same one and replace
    // each other.
    if (!content.targetContentIdentifier.empty())
      for (const auto& e : entries)
        if (e.target == content.targetContentIdentifier) replaces = e.serverID;
    // Sent before the entries are touched, so a failed call leaves the list as it was.
    auto id = notify(replaces, content);
    if (!id) {
      shown = std::unexpected(id.error());
      return;
    }
    // Keeps one entry per target. If the old entry has id 7 and the server answers 9, the entry
    // with 7 goes and one with 9 is added, so later signals still find it.
    if (!content.targetContentIdentifier.empty())
      std::erase_if(entries, [&](const DeliveredNotice& e) { return e.target == content.targetContentIdentifier; });
    entries.push_back(listed(*id));
    shown = base::Status{};
  });
  if (shown) return *shown;
  // No list to keep it in: shown all the same.
  NORVO_ASSIGN_OR_RETURN(std::uint32_t id, notify(0, content));
  (void)id;
  return {};
}

// The bus connection is the process's shared one, the same that delivers:
// the server tells a notice's click to the connection that delivered it.
struct NoticeClicks::Loop {
  Loop(platform::DeliveredList l, Handler h) : list(std::move(l)), onClick(std::move(h)) {}
  platform::DeliveredList list;
  Handler onClick;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* bus = nullptr;
  std::thread thread;

  // Runs on the loop's thread, and so does the click handler it calls.
  static void invoked(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                      GVariant* parameters, gpointer self) {
    auto* l = static_cast<Loop*>(self);
    guint32 id = 0;
    if (std::string_view(signal) == "ActionInvoked") {
      const gchar* action = nullptr;
      // The "&s" borrows the string from parameters, so it must not be freed.
      g_variant_get(parameters, "(u&s)", &id, &action);
      if (action == nullptr || std::string_view(action) != kDefaultAction) return;
      for (const DeliveredNotice& n : l->list.read())
        if (n.serverID == id && l->onClick) return l->onClick(n);
      return;
    }
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    // Other reasons, such as expiry, keep the entry, so a notice that merely timed out can still
    // be matched to a later click.
    if (reason != kDismissedByUser && reason != kClosedByCall) return;
    l->list.change([id](std::vector<DeliveredNotice>& entries) {
      std::erase_if(entries, [id](const DeliveredNotice& n) { return n.serverID == id; });
    });
  }
};

NoticeClicks::NoticeClicks(std::string listPath, Handler onClick)
    : loop_(std::make_unique<Loop>(platform::DeliveredList(std::move(listPath)), std::move(onClick))) {
  Loop* l = loop_.get();
  l->context = g_main_context_new();
  l->loop = g_main_loop_new(l->context, FALSE);
  std::promise<void> subscribed;
  auto ready = subscribed.get_future();
  l->thread = std::thread([l, &subscribed] {
    // GDBus delivers signals to the context that is the thread's default when subscribing, so this
    // must come before the subscriptions.
    g_main_context_push_thread_default(l->context);
    l->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    std::vector<guint> subscriptions;
    if (l->bus != nullptr)
      for (const char* member : {"ActionInvoked", "NotificationClosed"})
        subscriptions.push_back(g_dbus_connection_signal_subscribe(l->bus, kService, kService, member, kPath, nullptr,
                                                                   G_DBUS_SIGNAL_FLAGS_NONE, &Loop::invoked, l,
                                                                   nullptr));
    // Reported even when there is no bus, or the constructor would wait forever.
    subscribed.set_value();
    if (l->bus != nullptr) {
      g_main_loop_run(l->loop);
      for (guint id : subscriptions) g_dbus_connection_signal_unsubscribe(l->bus, id);
    }
    g_main_context_pop_thread_default(l->context);
  });
  // From here on bus is set or known to be null, so listening() can read it without a lock.
  ready.wait();
}

NoticeClicks::~NoticeClicks() {
  Loop* l = loop_.get();
  // Through the loop's own context: a quit before the loop runs would be lost.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      l->loop, nullptr);
  g_source_attach(quit, l->context);
  g_source_unref(quit);
  // The thread uses the context, the loop and the bus, so it must have ended before they are
  // released. Without a bus it has already finished, and the quit source goes unrun.
  if (l->thread.joinable()) l->thread.join();
  if (l->bus != nullptr) g_object_unref(l->bus);
  g_main_loop_unref(l->loop);
  g_main_context_unref(l->context);
}

bool NoticeClicks::listening() const { return loop_->bus != nullptr; }

}  // namespace norvo::extension
