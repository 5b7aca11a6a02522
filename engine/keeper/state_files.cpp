#include "engine/keeper/state_files.h"

#include <sys/stat.h>

#include "base/private_file.h"

namespace norvo::keeper {

using base::OrderedJson;
using base::setOmitEmpty;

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

base::Result<End> parseEnd(std::string_view text) {
  NORVO_ASSIGN_OR_RETURN(base::Json j, base::parseJson(text));
  if (!j.is_object()) return base::fail("keeper: bad end record");
  End e;
  try {
    e.version = base::valueOr<std::int64_t>(j, "version", 0);
    e.keeperId = base::valueOr<std::string>(j, "keeper_id", "");
    e.ended = base::valueOr<std::int64_t>(j, "ended", 0);
    e.how = base::valueOr<std::string>(j, "how", "");
    if (j.contains("by")) {
      NORVO_ASSIGN_OR_RETURN(e.by, whoFrom(j["by"]));
    }
    if (j.contains("exit")) {
      NORVO_ASSIGN_OR_RETURN(e.exit, exitFrom(j["exit"]));
    }
    e.signal = base::valueOr<std::string>(j, "signal", "");
    e.events = base::valueOr<std::vector<std::string>>(j, "events", {});
  } catch (const nlohmann::json::exception&) {
    return base::fail("keeper: bad end record");
  }
  return e;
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
