// Keeper builds on a host: where a build keeps its files and which builds run.
#include "engine/host/hostkeeper/hostkeeper.h"

#include <algorithm>

#include "engine/host/procs/procs.h"
#include "engine/keeper/folder.h"
#include "engine/keeper/listing.h"

namespace norvo::hostkeeper {
namespace {

std::string_view folderOf(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string_view nameOf(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string programDir(std::string_view programPath) {
  const std::string_view dir = folderOf(programPath);
  if (nameOf(dir) != "MacOS") return std::string(dir);
  const std::string_view contents = folderOf(dir);
  if (nameOf(contents) != "Contents") return std::string(dir);
  const std::string_view bundle = folderOf(contents);
  if (!endsWith(nameOf(bundle), ".app")) return std::string(dir);
  return std::string(folderOf(bundle));
}

std::string programs(std::string_view home) {
  std::string out(home);
  if (out.empty() || out.back() != '/') out += '/';
  return out + ".local/share/tovrel";
}

std::string buildOf(std::string_view home, std::string_view path) {
  const std::string prefix = programs(home) + "/";
  if (!path.starts_with(prefix)) return "";
  const std::string_view rest = path.substr(prefix.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return "";
  const std::string_view name = rest.substr(0, slash);
  return isPlain(name) ? std::string(name) : "";
}

bool isPlain(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '+' || c == '-';
  });
}

std::vector<std::string> keeperProgram(std::vector<std::string> argv, const std::string& ownPath) {
  if (!argv.empty() && argv.front() == "tovrel-keeper") argv.front() = ownPath;
  return argv;
}

BuildsAnswer buildsInUse(const std::string& folder) {
  auto home = keeper::homeDir();
  if (!home) return BuildsAnswer{{}, home.error().text()};
  const auto pids = procs::mine();
  if (!pids) return BuildsAnswer{{}, "this user's processes cannot be listed"};
  std::vector<std::string> names;
  for (const keeper::Description& d : keeper::list(folder))
    if (!d.build.empty()) names.push_back(d.build);
  for (pid_t pid : *pids)
    if (std::string name = buildOf(*home, procs::executable(pid)); !name.empty()) names.push_back(std::move(name));
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return BuildsAnswer{std::move(names), ""};
}

}  // namespace norvo::hostkeeper
