/*
 * Picks the folder the app keeps its data in and sets up the separate environment of demo mode.
 * supportFolder gathers the process's variables, supportFolderFor chooses a base by precedence,
 * and ensurePrivateFolder creates and checks the result before its path is returned. The demo
 * base, the test-host flag and the test-host folder are each settled once per process, so later
 * changes to their variables have no effect, while XDG_DATA_HOME and HOME are read again on each
 * call.
 */
#include "platform/app_folders.h"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "base/private_file.h"

namespace norvo::platform {
namespace {

// An unset variable and an empty one both come back as "", so callers need only one test.
std::string envValue(std::string_view name) {
  const char* value = ::getenv(std::string(name).c_str());
  return value == nullptr ? std::string() : std::string(value);
}

std::string passwdHome() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // A user without an entry is reported as success with a null `found`, so both have to be tested.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return "";
  return found->pw_dir == nullptr ? "" : found->pw_dir;
}

// The test host's base, made once per process: a fresh folder of its own so
// no other user can have made it first.
base::Result<std::string> testHostBase() {
  static std::mutex mu;
  // Holds a failure as well as a path: once mkdtemp has failed, each later call returns that same
  // error.
  static std::optional<base::Result<std::string>> made;
  std::lock_guard lock(mu);
  if (!made) {
    std::string folder = envValue("TMPDIR");
    if (folder.empty() || folder.front() != '/') folder = "/tmp";
    // mkdtemp replaces the six X's in place, so `pattern` holds the real path afterwards.
    std::string pattern = folder + "/test-host-" + std::to_string(::getpid()) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) made = base::failErrno("cannot make a test-host folder in " + folder, errno);
    else made = pattern;
  }
  return *made;
}

}  // namespace

std::string homeFolder() {
  if (std::string home = envValue("HOME"); !home.empty()) return home;
  return passwdHome();
}

const std::optional<std::string>& demoBase() {
  static const std::optional<std::string> base = []() -> std::optional<std::string> {
    std::string value = envValue(kDemoVariable);
    if (value.empty() || value.front() != '/') return std::nullopt;
    return value;
  }();
  return base;
}

std::optional<std::string> demoFolder(std::string_view name) {
  if (!isDemoMode()) return std::nullopt;
  std::string folder = *demoBase() + "/" + std::string(name);
  (void)base::makePrivateFolders(folder);
  return folder;
}

base::Status prepareDemoEnvironment() { return prepareDemoEnvironmentFor(demoBase()); }

base::Status prepareDemoEnvironmentFor(const std::optional<std::string>& demo) {
  if (!demo) return {};
  // Every folder is checked before the first variable changes, so a refusal leaves the environment
  // as it was. The base comes first because the others are made inside it.
  NORVO_TRY(ensurePrivateFolder(*demo));
  for (const char* name : {"support", "keepers", "ssh", "home"}) NORVO_TRY(ensurePrivateFolder(*demo + "/" + name));
  ::setenv("TOVREL_RUNTIME_DIR", (*demo + "/keepers").c_str(), 1);
  ::unsetenv("SSH_AUTH_SOCK");
  return {};
}

base::Status ensurePrivateFolder(const std::string& path) {
  NORVO_TRY(base::makePrivateFolders(path));
  struct stat st {};
  // lstat describes a link itself; stat would follow it and the next test could never match.
  if (::lstat(path.c_str(), &st) != 0) return base::failErrno("cannot read " + path, errno);
  if (S_ISLNK(st.st_mode)) return base::fail(path + " is a symbolic link, not a folder of its own");
  if (!S_ISDIR(st.st_mode)) return base::fail(path + " is not a folder");
  if (st.st_uid != ::getuid()) return base::fail(path + " belongs to another user");
  // Any group or other bit refuses: 0750 leaves 050 and fails, 0700 leaves 0 and passes.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) return base::fail(path + " is open to other users (mode " + [&] {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", st.st_mode & 0777);
    return std::string(mode);
  }() + ")");
  return {};
}

base::Result<std::string> supportFolderFor(const FolderEnvironment& environment) {
  std::string base;
  if (environment.testHost) {
    NORVO_ASSIGN_OR_RETURN(base, testHostBase());
  } else if (environment.demo) {
    base = *environment.demo + "/support";
  } else if (!environment.dataHome.empty() && environment.dataHome.front() == '/') {
    base = environment.dataHome;
  } else {
    if (environment.home.empty()) return base::fail("no home folder to keep the app's data in");
    base = environment.home + "/.local/share";
  }
  std::string folder = base + "/norvo";
  NORVO_TRY(ensurePrivateFolder(folder));
  return folder;
}

base::Result<std::string> supportFolder() {
  // Being set is enough here, even to an empty value, which envValue could not tell from unset.
  static const bool testHost = ::getenv(std::string(kTestHostVariable).c_str()) != nullptr;
  return supportFolderFor({testHost, demoBase(), envValue("XDG_DATA_HOME"), homeFolder()});
}

}  // namespace norvo::platform
