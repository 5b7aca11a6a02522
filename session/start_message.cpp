/*
 * Locates the programs installed beside the running executable and fills `Start` from them and
 * from facts the caller has gathered. The lookup is a chain: the program's path gives the keeper
 * candidates, the first usable one gives the keeper, its folder gives the host keepers, and a file
 * in there gives the build name. A missing link in the chain is no error: the keeper path goes out
 * empty, the host keepers stay unset and the build name falls back to the two versions.
 */
#include "session/start_message.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "base/private_file.h"
#include "platform/downloads_folder.h"
#include "session/device_name.h"

extern char** environ;

namespace norvo::session {
namespace fs = std::filesystem;

AppBundle AppBundle::installed() {
  AppBundle bundle;
  bundle.version = NORVO_VERSION;
  bundle.bundleVersion = NORVO_BUILD_NUMBER;
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  // When the link can't be read the candidates stay empty, so no keeper is found, but the versions
  // still go out.
  if (ec) return bundle;
  // Two steps up drop the program's name and its folder: /opt/n/bin/norvo gives /opt/n.
  const fs::path prefix = program.parent_path().parent_path();
  bundle.keeperCandidates.push_back((prefix / "libexec" / "norvo" / "tovrel-keeper").string());
  // Programs and tests of the build tree run its keeper; an installed app
  // never looks into a build folder, which may be gone or be another build.
  if (program.string().starts_with(NORVO_BUILD_TREE "/")) bundle.keeperCandidates.push_back(NORVO_BUILD_TREE_KEEPER);
  return bundle;
}

std::optional<std::string> keeperPath(const std::vector<std::string>& candidates) {
  for (const std::string& candidate : candidates) {
    struct stat st {};
    // stat follows links, so a link to an executable counts. The regular-file test is needed
    // because X_OK on a folder means it may be searched.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

namespace {

std::optional<std::string> hostKeepersBeside(const std::optional<std::string>& keeper) {
  if (!keeper) return std::nullopt;
  const fs::path folder = fs::path(*keeper).parent_path() / "host-keepers";
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  return folder.string();
}

std::string buildNameIn(const std::optional<std::string>& hostKeepers, const AppBundle& bundle) {
  if (hostKeepers) {
    if (auto text = base::readFile(*hostKeepers + "/build"); text) {
      if (std::string build = trimmed(*text); !build.empty()) return build;
    }
  }
  return bundle.version + "+" + bundle.bundleVersion;
}

}  // namespace

std::optional<std::string> hostKeepersFolder(const AppBundle& bundle) {
  return hostKeepersBeside(keeperPath(bundle.keeperCandidates));
}

std::string buildName(const AppBundle& bundle) { return buildNameIn(hostKeepersFolder(bundle), bundle); }

std::string tildePath(std::string_view path, std::string_view home) {
  if (home.empty() || home == "/") return std::string(path);
  if (path == home) return "~";
  // The slash keeps a sibling out: with home "/home/al", "/home/alan" has 'a' at index 8 and stays
  // whole. The size test comes first so that the index is in range.
  if (path.starts_with(home) && path.size() > home.size() && path[home.size()] == '/')
    return "~" + std::string(path.substr(home.size()));
  return std::string(path);
}

std::vector<std::string> processEnvironment() {
  std::vector<std::string> entries;
  // environ itself can be null, for instance after clearenv(), so it is tested before it is read.
  for (char** at = environ; at != nullptr && *at != nullptr; ++at) entries.emplace_back(*at);
  return entries;
}

norvo::core::v1::Start startWithoutKeys(const AppBundle& bundle, const StartFacts& facts) {
  // The candidates are looked up once: a keeper put in place meanwhile must
  // not give a keeper path whose host keepers and build are another's.
  const auto keeper = keeperPath(bundle.keeperCandidates);
  const auto hostKeepers = hostKeepersBeside(keeper);
  norvo::core::v1::Start start;
  start.set_app_name(std::string(kAppName));
  start.set_app_version(bundle.version);
  start.set_device_name(facts.deviceName);
  start.set_device_id(facts.deviceID);
  start.set_keeper_path(keeper.value_or(""));
  start.set_keepers_folder(std::string(kKeepersFolder));
  start.set_keepers_override(std::string(kKeepersOverride));
  if (facts.support) start.set_integration_dir(*facts.support + "/shell-integration");
  for (const std::string& language : facts.languages) start.add_preferred_languages(language);
  for (const std::string& entry : facts.environment) start.add_environment(entry);
  start.set_build(buildNameIn(hostKeepers, bundle));
  if (facts.support) start.set_crash_file(*facts.support + "/core-crash.log");
  if (facts.support) start.set_transfer_parts(*facts.support + "/transfer-parts.json");
  start.set_ssh_dir(facts.sshFolder);
  if (facts.support) start.set_known_hosts(*facts.support + "/known_hosts");
  start.set_device_home(facts.home);
  start.set_device_downloads(platform::downloadsFolder());
  start.set_device_trash("");
  if (hostKeepers) start.set_host_keepers(*hostKeepers);
  return start;
}

}  // namespace norvo::session
