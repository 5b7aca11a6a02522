// Where the app keeps its data, and the two modes that move it elsewhere.
//
//   normal     ${XDG_DATA_HOME:-~/.local/share}/norvo
//   demo       TOVREL_DEMO names an absolute folder, the demo base; the app's
//              data lives in its "support/norvo", its shells in "keepers",
//              its SSH files in "ssh" and its home in "home"
//   test host  XCTestConfigurationFilePath is set (checked first): a fresh
//              folder made by mkdtemp in the temporary folder holds "norvo"
//
// Every folder made here is private: mode 0700 with its missing parents. An
// existing folder the app's data would go into is refused when it is a
// symbolic link, belongs to another user or is open to group or others, so
// nothing is written where someone else can read or swap it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace norvo::platform {

inline constexpr std::string_view kDemoVariable = "TOVREL_DEMO";
inline constexpr std::string_view kTestHostVariable = "XCTestConfigurationFilePath";

// The user's home folder: $HOME, else the password file's entry.
std::string homeFolder();

// The demo base when TOVREL_DEMO held an absolute path at the first call;
// read once per process.
const std::optional<std::string>& demoBase();
inline bool isDemoMode() { return demoBase().has_value(); }
// The folder `name` under the demo base, made private with its parents (a
// failure to make it is left to later users); none outside demo mode.
std::optional<std::string> demoFolder(std::string_view name);

// Demo mode only (otherwise nothing): checks the demo base and its
// "support", "keepers", "ssh" and "home" folders as ensurePrivateFolder does,
// points the keepers at "keepers" through TOVREL_RUNTIME_DIR and removes
// SSH_AUTH_SOCK, so no demo login reaches the user's agent. It changes the
// process environment: run it in main() before any thread exists.
[[nodiscard]] base::Status prepareDemoEnvironment();
// The same for a given demo base (none: nothing).
[[nodiscard]] base::Status prepareDemoEnvironmentFor(const std::optional<std::string>& demo);

// The app's support folder for the mode in force, made when missing and
// checked as above. Each call checks again.
[[nodiscard]] base::Result<std::string> supportFolder();

// Makes `path` and its missing parents with mode 0700, then checks `path`
// itself: a real folder (not a link), owned by this user, closed to group
// and others. An existing folder keeps its mode; a bad one is an error that
// names it.
[[nodiscard]] base::Status ensurePrivateFolder(const std::string& path);

// The support folder's parent in each mode, exposed for tests: `testHost`
// and `demo` as the environment would give them, `dataHome` and `home` the
// XDG variable and home folder.
struct FolderEnvironment {
  bool testHost = false;
  std::optional<std::string> demo;
  std::string dataHome;
  std::string home;
};
// The support folder path for an environment; the test-host base is made
// once per process with mkdtemp.
[[nodiscard]] base::Result<std::string> supportFolderFor(const FolderEnvironment& environment);

}  // namespace norvo::platform
