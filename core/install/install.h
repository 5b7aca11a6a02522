// Putting this app's keeper build on a host, over one logged-in connection.
//
// Builds live side by side on the host, one folder per build name, so that
// several app builds can keep shells on one host at once:
//
//   $HOME/.local/share/tovrel/current            link to the build last used
//   $HOME/.local/share/tovrel/<build>/tovrel-keeper
//   $HOME/.local/share/tovrel/<build>/.complete  written last: the build is whole
//
// ensure() looks first (one session: system, home, the build's version),
// and only when the build is missing or not whole uploads the packed keeper,
// checks its digest on the host, puts it in place and removes builds that
// nothing on the host uses any more: a first install costs three sessions. Nothing is kept between calls. Every
// step is one script in a session of its own (see sshc::runScript); the only
// values written into scripts are plain names, a hex digest and a fixed
// decompression command.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/sshc/remote.h"

namespace norvo::install {

// Whether `name` may name a build folder or go on a keeper command line:
// letters, digits, ".", "_", "+" and "-", but not "." or "..".
bool isPlainName(std::string_view name);

// "linux-amd64" and the like, from the host's "uname -s" and "uname -m".
[[nodiscard]] base::Result<std::string> systemOf(std::string_view os, std::string_view machine);
// Hosts that take an application bundle.
bool isMac(std::string_view system);
// The file the app carries for a system: "tovrel-keeper-<system>.gz" or ".app.tar.gz".
std::string packageOf(std::string_view system);

struct Ensured {
  std::string path;      // the keeper on the host
  std::string system;    // "linux-amd64"
  bool uploaded = false;  // this call put the build there
  // With `list`, the keeper's "list" answer when the build was there
  // already: it ran in the same session as the look.
  std::optional<std::string> listed;
};

// Makes sure the keeper of `build` is whole and current on the host, taking
// it from the app's folder `hostKeepers` when it is not. With `list`, a
// build found whole also lists its keepers, which saves the caller a session.
[[nodiscard]] base::Result<Ensured> ensure(sshc::Runner& runner, const std::string& hostKeepers,
                                           const std::string& build, bool list = false);

// The steps of ensure(), for tests.
namespace detail {

// Uploads the package file at `file` for `system` and installs it as `build`;
// gives the new keeper's "builds" answer (empty when it gave none).
[[nodiscard]] base::Result<std::string> upload(sshc::Runner& runner, const std::string& file, const std::string& system,
                                  const std::string& build, bool hostHasGzip);
// Removes the builds under the keepers' root that the new build's keeper
// does not list as in use, asking it first. Never fails. (ensure() takes
// the answer from the install script instead.)
void removeOld(sshc::Runner& runner, const std::string& build);

}  // namespace detail

}  // namespace norvo::install
