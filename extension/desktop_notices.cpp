#include "extension/desktop_notices.h"

#include "extension/file_lock.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace norvo::extension {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kCallLimitMs = 5000;

// The list file, opened and locked for the life of the value.
class LockedList {
 public:
  explicit LockedList(const std::string& path) : lock_(path) {}

  bool open() const { return lock_.held(); }

  std::vector<DeliveredNotice> read() const {
    const int fd = lock_.fd();
    std::vector<DeliveredNotice> out;
    std::string text;
    char chunk[4096];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
    auto parsed = base::parseJson(text);
    if (!parsed || !parsed->is_array()) return out;
    for (const auto& e : *parsed) {
      if (!e.is_object()) continue;
      DeliveredNotice d;
      d.identifier = base::valueOr<std::string>(e, "identifier", "");
      d.serverID = base::valueOr<std::uint32_t>(e, "serverID", 0);
      d.threadIdentifier = base::valueOr<std::string>(e, "thread", "");
      d.title = base::valueOr<std::string>(e, "title", "");
      d.body = base::valueOr<std::string>(e, "body", "");
      if (auto info = e.find("userInfo"); info != e.end() && info->is_object()) d.userInfo = *info;
      out.push_back(std::move(d));
    }
    return out;
  }

  void write(const std::vector<DeliveredNotice>& list) const {
    const int fd = lock_.fd();
    base::Json out = base::Json::array();
    for (const auto& d : list)
      out.push_back({{"identifier", d.identifier},
                     {"serverID", d.serverID},
                     {"thread", d.threadIdentifier},
                     {"title", d.title},
                     {"body", d.body},
                     {"userInfo", d.userInfo}});
    const std::string text = base::dumpLine(out);
    if (::ftruncate(fd, 0) != 0) return;
    ::lseek(fd, 0, SEEK_SET);
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  FileLock lock_;
};

base::Result<std::uint32_t> notify(std::uint32_t replaces, const NoticeContent& content) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string text = error ? error->message : "no session bus";
    g_clear_error(&error);
    return base::fail("notices: " + text);
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("norvo"));
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kService, kPath, kService, "Notify",
      g_variant_new("(susssasa{sv}i)", "Norvo", replaces, "", content.title.c_str(), escapeMarkup(content.body).c_str(),
                    nullptr, &hints, -1),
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

}  // namespace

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
  LockedList list(listPath_);
  auto entries = list.open() ? list.read() : std::vector<DeliveredNotice>();
  std::uint32_t replaces = 0;
  if (!content.targetContentIdentifier.empty())
    for (const auto& e : entries)
      if (e.identifier == content.targetContentIdentifier) replaces = e.serverID;
  NORVO_ASSIGN_OR_RETURN(std::uint32_t id, notify(replaces, content));
  if (!list.open()) return {};
  if (!content.targetContentIdentifier.empty())
    std::erase_if(entries, [&](const DeliveredNotice& e) { return e.identifier == content.targetContentIdentifier; });
  entries.push_back({content.targetContentIdentifier, id, content.threadIdentifier, content.title, content.body,
                     content.userInfo});
  if (entries.size() > kListed) entries.erase(entries.begin(), entries.end() - kListed);
  list.write(entries);
  return {};
}

std::vector<DeliveredNotice> DesktopNotices::delivered() const {
  LockedList list(listPath_);
  if (!list.open()) return {};
  return list.read();
}

base::Result<std::string> DesktopNotices::defaultListPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return base::fail("notices: XDG_RUNTIME_DIR is not set");
  const std::string folder = std::string(runtime) + "/norvo";
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return base::failErrno("notices: " + folder, errno);
  return folder + "/notices.json";
}

}  // namespace norvo::extension
