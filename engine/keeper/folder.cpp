/*
 * Finds the keepers folder, creates what is missing and refuses a place that another user could
 * reach or swap. Place::dir() picks the path, from the override variable or else from the state
 * folder. ensurePrivateDir() then judges a folder by itself, and ensureKeepersDir() climbs from it
 * to judge the folders above. The first failed check ends the work with its error.
 */
#include "engine/keeper/folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "base/private_file.h"

namespace norvo::keeper {
namespace {

// The system's text for an errno value, keeping the value testable.
base::Error systemError(int err) { return base::Error::fromErrno("", err).root(); }

// Unset and empty variables both come back as "", so callers treat them alike.
std::string envValue(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v == nullptr ? "" : v;
}

// The home folder in /etc/passwd. The keeper program is linked statically,
// where the name-service library cannot be loaded, so the file is read as is.
base::Result<std::string> passwdHome(uid_t uid) {
  std::ifstream in("/etc/passwd");
  for (std::string line; std::getline(in, line);) {
    // name:password:uid:gid:gecos:home:shell
    std::string fields[7];
    std::size_t n = 0, from = 0;
    for (; n < 7; ++n) {
      const std::size_t colon = line.find(':', from);
      fields[n] = line.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
      if (colon == std::string::npos) break;
      from = colon + 1;
    }
    // n is the index of the last field found. "u:x:1000:1000:U:/home/u:/bin/sh" stops at n = 6
    // with fields[2] = "1000" and fields[5] = "/home/u"; a line with n below 5 has no home field
    // and is passed over.
    if (n < 5 || fields[2] != std::to_string(uid) || fields[5].empty()) continue;
    return fields[5];
  }
  return base::fail(fmt::format("no home folder for uid {}", uid));
}

}  // namespace

base::Result<std::string> homeDir() {
  if (std::string home = envValue("HOME"); !home.empty()) return home;
  return passwdHome(::getuid());
}

base::Status ensurePrivateDir(const std::string& folder) {
  // mkdir makes one level, so the parent must exist. EEXIST is no failure here, because whatever
  // already has the name is judged below.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    const int err = errno;
    return base::fail("keeper: create " + folder, systemError(err));
  }
  struct stat st;
  // lstat does not follow links, so a symbolic link fails the directory check even when it points
  // to a private folder.
  if (::lstat(folder.c_str(), &st) != 0) {
    const int err = errno;
    return base::fail("keeper", base::Error::fromErrno("lstat " + folder, err));
  }
  if (!S_ISDIR(st.st_mode)) return base::fail(fmt::format("keeper: {} is not a directory", folder));
  if (st.st_uid != ::geteuid())
    return base::fail(fmt::format("keeper: {} is owned by uid {}, not by the current user", folder, st.st_uid));
  if ((st.st_mode & 0077) != 0)
    return base::fail(fmt::format("keeper: {} has mode {:o}; it must not be accessible to group or others", folder,
                                  st.st_mode & 0777));
  return {};
}

namespace {

std::string realPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string out = real;
  std::free(real);
  return out;
}

// One folder above the keepers folder: another user must not be able to
// rename its entries.
base::Status judgeParent(const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) {
    const int err = errno;
    return base::fail("keeper", base::Error::fromErrno("stat " + folder, err));
  }
  const bool mine = st.st_uid == ::geteuid();
  if (!mine && st.st_uid != 0)
    return base::fail(fmt::format("keeper: {} is owned by uid {}, not by the current user", folder, st.st_uid));
  const bool stickyOfRoot = (st.st_mode & S_ISVTX) != 0 && st.st_uid == 0;
  if ((st.st_mode & 0022) != 0 && !stickyOfRoot)
    return base::fail(fmt::format("keeper: {} has mode {:o}; it must not be writable by group or others", folder,
                                  st.st_mode & 0777));
  return {};
}

}  // namespace

base::Status ensureKeepersDir(const std::string& folder) {
  NORVO_TRY(ensurePrivateDir(folder));
  // Links are resolved first, so that the climb passes through the folders that really hold this
  // one, not those named in a link's path.
  const std::string real = realPath(folder);
  auto home = homeDir();
  const std::string top = home ? realPath(*home) : "/";
  // The added slash keeps /home/anna from counting as inside /home/ann.
  const bool inHome = top != "/" && real.starts_with(top + "/");
  // Starts at the parent, since ensurePrivateDir() has judged the folder itself. With home
  // /home/u, /home/u/s/keepers leads to checks of /home/u/s and /home/u, then stops; outside the
  // home the climb ends at "/".
  for (std::string at = real;;) {
    const auto slash = at.rfind('/');
    if (slash == std::string::npos) break;
    at = slash == 0 ? "/" : at.substr(0, slash);
    NORVO_TRY(judgeParent(at));
    if (at == "/" || (inHome && at == top)) break;
  }
  return {};
}

base::Result<std::string> Place::dir() const {
  if (!override.empty()) {
    if (std::string folder = envValue(override); !folder.empty()) {
      NORVO_TRY(ensureKeepersDir(folder));
      return folder;
    }
  }
  if (appSupportName.empty()) return base::fail("keeper: no Application Support folder name");
  auto home = homeDir();
  if (!home) return base::fail("keeper", home.error());
  // XDG: a relative XDG_STATE_HOME is invalid and ignored.
  std::string state = envValue("XDG_STATE_HOME");
  if (!state.starts_with('/')) state = *home + "/.local/state";
  if (auto made = base::makePrivateFolders(state); !made) return base::fail("keeper", made.error());
  std::string app = appSupportName;
  // tolower is undefined for negative values other than EOF, which a plain char above 127 may
  // become, hence the cast through unsigned char.
  for (char& c : app) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  app = state + "/" + app;
  // Must come before the keepers folder, whose mkdir needs this parent. It also holds the parent
  // to mode 0700, stricter than judgeParent(), which would let 0750 pass.
  NORVO_TRY(ensurePrivateDir(app));
  std::string keepers = app + "/keepers";
  NORVO_TRY(ensureKeepersDir(keepers));
  return keepers;
}

}  // namespace norvo::keeper
