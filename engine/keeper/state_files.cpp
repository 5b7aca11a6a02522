#include "engine/keeper/state_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "base/private_file.h"
#include "engine/keeper/detail/record_fields.h"
#include "engine/keeper/unique_fd.h"

namespace norvo::keeper {

using base::OrderedJson;
using base::setOmitEmpty;
using detail::Fields;

std::string socketPath(std::string_view folder, std::string_view id) {
  std::string path(folder);
  path += '/';
  path += id;
  return path + ".sock";
}

bool validId(std::string_view id) {
  return id.size() == 16 && std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isxdigit(c); });
}

std::string basePath(std::string_view socket) {
  constexpr std::string_view kSock = ".sock";
  if (socket.ends_with(kSock)) socket.remove_suffix(kSock.size());
  return std::string(socket);
}

std::string joinPath(std::string_view socket) { return basePath(socket) + ".join"; }
std::string descriptionPath(std::string_view socket) { return basePath(socket) + ".json"; }
std::string eventsPath(std::string_view socket) { return basePath(socket) + ".log"; }
std::string endPath(std::string_view socket) { return basePath(socket) + ".end"; }
std::string agentPath(std::string_view socket) { return basePath(socket) + ".agent"; }
std::string agentLockPath(std::string_view socket) { return basePath(socket) + ".agentlock"; }

OrderedJson toJson(const Description& v) {
  OrderedJson j = OrderedJson::object();
  j["version"] = v.version;
  j["keeper_id"] = v.keeperId;
  j["keeper_pid"] = v.keeperPid;
  j["pid"] = v.pid;
  j["started"] = v.started;
  setOmitEmpty(j, "boot_id", v.bootId);
  setOmitEmpty(j, "start_ticks", v.startTicks);
  j["meta"] = toJson(v.meta);
  j["exited"] = v.exited;
  setOmitEmpty(j, "build", v.build);
  setOmitEmpty(j, "attached", v.attached);
  if (v.exit) j["exit"] = toJson(*v.exit);
  setOmitEmpty(j, "preview", v.preview);
  setOmitEmpty(j, "full_screen", v.fullScreen);
  setOmitEmpty(j, "screen_title", v.screenTitle);
  setOmitEmpty(j, "status", v.status);
  setOmitEmpty(j, "status_kind", v.statusKind);
  if (!v.watchers.empty()) {
    OrderedJson ws = OrderedJson::array();
    for (const auto& w : v.watchers) ws.push_back(toJson(w));
    j["watchers"] = std::move(ws);
  }
  setOmitEmpty(j, "push", v.push);
  return j;
}

OrderedJson toJson(const End& v) {
  OrderedJson j = OrderedJson::object();
  j["version"] = v.version;
  j["keeper_id"] = v.keeperId;
  j["ended"] = v.ended;
  j["how"] = v.how;
  if (v.by) j["by"] = toJson(*v.by);
  if (v.exit) j["exit"] = toJson(*v.exit);
  setOmitEmpty(j, "signal", v.signal);
  setOmitEmpty(j, "events", v.events);
  return j;
}

namespace {

base::Result<std::string> stringFrom(const base::Json& j) {
  if (!j.is_string()) return base::fail("keeper: not a string");
  return j.get<std::string>();
}

base::Result<Description> descriptionFrom(const base::Json& j) {
  Description d;
  Fields f(j);
  f.get("version", d.version);
  f.get("keeper_id", d.keeperId);
  f.get("keeper_pid", d.keeperPid);
  f.get("pid", d.pid);
  f.get("started", d.started);
  f.get("boot_id", d.bootId);
  f.get("start_ticks", d.startTicks);
  std::optional<Meta> meta;
  f.record("meta", meta, metaFrom);
  if (meta) d.meta = std::move(*meta);
  f.get("exited", d.exited);
  f.get("build", d.build);
  f.get("attached", d.attached);
  f.record("exit", d.exit, exitFrom);
  f.list("preview", d.preview, stringFrom);
  f.get("full_screen", d.fullScreen);
  f.get("screen_title", d.screenTitle);
  f.get("status", d.status);
  f.get("status_kind", d.statusKind);
  f.list("watchers", d.watchers, whoFrom);
  f.get("push", d.push);
  return f.result(std::move(d));
}

base::Result<End> endFrom(const base::Json& j) {
  End e;
  Fields f(j);
  f.get("version", e.version);
  f.get("keeper_id", e.keeperId);
  f.get("ended", e.ended);
  f.get("how", e.how);
  f.record("by", e.by, whoFrom);
  f.record("exit", e.exit, exitFrom);
  f.get("signal", e.signal);
  f.list("events", e.events, stringFrom);
  return f.result(std::move(e));
}

template <class T, class From>
base::Result<T> parseFile(std::string_view text, From from) {
  base::Json j = base::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return base::fail("keeper: bad json");
  return from(j);
}

}  // namespace

base::Result<Description> parseDescription(std::string_view text) {
  return parseFile<Description>(text, descriptionFrom);
}

base::Result<End> parseEnd(std::string_view text) { return parseFile<End>(text, endFrom); }

base::Result<std::string> readStateFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return base::failErrno("open " + path, errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return base::failErrno("stat " + path, errno);
  if (!S_ISREG(st.st_mode)) return base::fail(path + " is not a regular file");
  if (st.st_uid != ::geteuid()) return base::fail(path + " is not the current user's");
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::failErrno("read " + path, errno);
    if (n == 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
  }
}

void writeDescription(const std::string& path, const Description& d) {
  (void)base::writePrivateFile(path, base::dumpLine(toJson(d)));
}

void writeEnd(const std::string& path, const End& end, bool replace) {
  struct stat st;
  if (!replace && ::lstat(path.c_str(), &st) == 0) return;
  (void)base::writePrivateFile(path, base::dumpLine(toJson(end)));
}

}  // namespace norvo::keeper
