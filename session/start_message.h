// What the app hands the core in `Start`, and where it finds it: the app's
// version and build, the keeper program installed beside it, its resource
// folder, and the paths of this user's files.
//
// An installed app lives in a prefix: bin/norvo, libexec/norvo/tovrel-keeper
// with the folder "host-keepers" beside it (the builds carried to hosts and
// the file "build" naming them), and share/norvo (the resources). A program
// of the build tree finds the keeper of the same tree, laid out alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvo/core/v1/core.pb.h"

namespace norvo::session {

inline constexpr std::string_view kAppName = "Norvo";
inline constexpr std::string_view kKeepersFolder = "Tovrel";
inline constexpr std::string_view kKeepersOverride = "TOVREL_RUNTIME_DIR";

struct AppBundle {
  std::string version;        // e.g. "0.1.0"
  std::string bundleVersion;  // the build number
  // Where the keeper program may be, in order.
  std::vector<std::string> keeperCandidates;

  // The bundle of the running program.
  static AppBundle installed();
};

// The first candidate that is an executable regular file.
std::optional<std::string> keeperPath(const std::vector<std::string>& candidates);
// The folder "host-keepers" beside the keeper that `keeperPath` finds, when
// it is a folder.
std::optional<std::string> hostKeepersFolder(const AppBundle& bundle);
// The text of "build" in the host keepers' folder, trimmed, when readable and
// not empty; else the version, "+" and the bundle version.
std::string buildName(const AppBundle& bundle);
// `path` written relative to `home` ("~", "~/rest"), else unchanged.
std::string tildePath(std::string_view path, std::string_view home);
// Every variable of the process environment as "name=value".
std::vector<std::string> processEnvironment();

// What `Start` carries beside the bundle.
struct StartFacts {
  std::optional<std::string> support;  // none when it was refused
  std::string deviceName;
  std::string deviceID;
  std::vector<std::string> languages;
  std::vector<std::string> environment;
  std::string home;                       // the user's home, or the demo "home"
  std::string sshFolder;                  // ~/.ssh, or the demo "ssh"
};
// `Start` without the keys, as the fields' rules say.
norvo::core::v1::Start startWithoutKeys(const AppBundle& bundle, const StartFacts& facts);

}  // namespace norvo::session
