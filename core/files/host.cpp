/*
 * Makes the Host of this computer or of an SSH connection, and does its path handling and simple
 * item operations. Most item operations go to the file system when there is one and otherwise to
 * an equivalent shell command through `run`. The folders and the file system are set before a Host
 * is handed out, so they are read without a lock; `mu_` guards only the cached programs and user
 * id. A relative path is turned into an absolute one by its text alone, without asking the host.
 */
#include "core/files/host.h"

#include <unistd.h>

#include "base/quote.h"
#include "core/files/device_files.h"
#include "core/files/device_shell.h"
#include "core/files/names.h"
#include "core/files/sftp_files.h"
#include "core/files/ssh_shell.h"

namespace norvo::files {

base::Result<std::shared_ptr<Host>> Host::open(const std::shared_ptr<sshc::Client>& conn) {
  auto host = std::make_shared<Host>(Private{}, std::make_unique<SshShell>(conn));
  // Without SFTP the host still serves what shell commands can do.
  if (auto c = sftp::Client::start(conn)) host->fs_ = std::make_unique<SftpFiles>(*c);
  // Needed even when SFTP started: the folders come from the shell, so a host that cannot run this
  // command gets no Host.
  auto printed = host->run(nullptr, kFoldersCommand);
  if (!printed) {
    host->close();
    return base::fail("looking at the host's folders", printed.error());
  }
  // After trimming, exactly one line break may be left, with an absolute path on each side:
  // "/home/u\n/home/u/Downloads\n" splits at 7. Any extra line, such as a greeting from a start-up
  // file, makes the open fail instead of passing for a folder.
  std::string_view text = *printed;
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  auto split = text.find('\n');
  std::string_view first = text.substr(0, split);
  std::string_view second = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
  auto absolute = [](std::string_view p) { return !p.empty() && p.front() == '/'; };
  if (split == std::string_view::npos || second.find('\n') != std::string_view::npos || !absolute(first) ||
      !absolute(second)) {
    host->close();
    return base::fail("the host named its folders " + base::quote(*printed));
  }
  // The views point into `printed`, so the texts are copied into the Host before it goes out of
  // scope.
  host->home_ = first;
  host->downloads_ = second;
  return host;
}

base::Result<std::shared_ptr<Host>> Host::device(const std::string& home, const std::string& downloads) {
  return newDevice(home, downloads, std::make_unique<DeviceShell>());
}

base::Result<std::shared_ptr<Host>> Host::newDevice(const std::string& home, const std::string& downloads,
                                                    std::unique_ptr<Shell> sh) {
  if (home.empty() || home.front() != '/' || downloads.empty() || downloads.front() != '/')
    return base::fail("the device's folders are named " + base::quote(home) + " and " + base::quote(downloads));
  auto host = std::make_shared<Host>(Private{}, std::move(sh));
  host->fs_ = std::make_unique<DeviceFiles>();
  host->home_ = cleanPath(home);
  host->downloads_ = cleanPath(downloads);
  // The id is this process's own, so it counts as asked from the start.
  host->uidAsked_ = true;
  host->uid_ = ::getuid();
  return host;
}

std::unique_ptr<FileSystem> Host::replaceFileSystem(std::unique_ptr<FileSystem> fs) {
  return std::exchange(fs_, std::move(fs));
}

void Host::close() {
  if (fs_) (void)fs_->close();
}

std::optional<std::int64_t> Host::knownUid() const {
  std::lock_guard lock(mu_);
  if (!uidAsked_) return std::nullopt;
  return uid_;
}

bool Host::has(const std::string& program) {
  // The probe runs without the lock, so a slow one holds up only those who
  // ask for programs; they wait here for its single run.
  std::call_once(probe_, [this] {
    // A failed probe leaves the set empty, and call_once does not repeat it: every program then
    // counts as missing for the Host's life.
    std::set<std::string> tools;
    if (auto printed = run(nullptr, "sh -c " + quote(kProbeScript)))
      for (auto& line : lines(*printed)) tools.insert(std::move(line));
    std::lock_guard lock(mu_);
    tools_ = std::move(tools);
  });
  std::lock_guard lock(mu_);
  return tools_ && tools_->contains(program);
}

std::string Host::expand(const std::string& path) const {
  if (path.empty() || path == "~") return home_;
  if (path.starts_with("~/")) return joinPath(home_, path.substr(2));
  if (path.starts_with("/")) return cleanPath(path);
  // Also reached by "~bob", which is taken as a plain name under home and not as another user's
  // home.
  return joinPath(home_, path);
}

std::string Host::absolute(const std::string& path, const std::string& base) const {
  if (path.empty()) return "";
  if (path == "~" || path.starts_with("~/")) return joinPath(home_, path.substr(1));
  if (path.starts_with("/")) return cleanPath(path);
  // A relative path without a base has no place, and "" tells the caller so.
  if (base.empty()) return "";
  return joinPath(base, path);
}

std::vector<std::string> Host::resolve(const std::string& base, const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& path : paths) {
    // The path as given goes first, so a real folder named "a" wins over a diff's prefix:
    // "a/src/x.c" is tried as it is, then as "src/x.c".
    std::vector<std::string> candidates{path};
    for (const char* prefix : {"a/", "b/"})
      if (path.starts_with(prefix)) candidates.push_back(path.substr(2));
    std::string found;
    for (const auto& candidate : candidates) {
      if (!plainPath(candidate) || !plainPath(base)) continue;
      std::string full = absolute(candidate, base);
      if (!full.empty() && exists(full)) {
        found = full;
        break;
      }
    }
    // Pushed even when empty, so that each answer keeps the index of its path.
    out.push_back(found);
  }
  return out;
}

// Any failure of the look counts as absent, so false does not prove that the name is free.
bool Host::exists(const std::string& path) {
  if (fs_) return fs_->lstat(path).has_value();
  return run(nullptr, scriptCommand("[ -e \"$1\" ] || [ -L \"$1\" ]", {path})).has_value();
}

base::Status Host::mkdirAll(const std::string& path) {
  if (fs_) return fs_->mkdirAll(path);
  NORVO_TRY(run(nullptr, "mkdir -p " + quote(path)));
  return {};
}

namespace {

// Anything but a real folder is hard-linked to the new name and its old name removed. Where the
// link fails, the target is looked at again: taken means exit 1, otherwise mv does the work, as it
// does for folders.
constexpr const char* kRenameScript =
    "if [ -e \"$2\" ] || [ -L \"$2\" ]; then exit 1; fi\n"
    "if [ ! -d \"$1\" ] || [ -L \"$1\" ]; then\n"
    "  ln -- \"$1\" \"$2\" 2>/dev/null && exec rm -f -- \"$1\"\n"
    "  if [ -e \"$2\" ] || [ -L \"$2\" ]; then exit 1; fi\n"
    "fi\n"
    "mv \"$1\" \"$2\"";

}  // namespace

base::Status Host::rename(const std::string& from, const std::string& to) {
  if (fs_) return fs_->rename(from, to);
  // A taken target fails with no error output: the exit status tells. A
  // hard link takes a name that is free or fails, where a look and a move
  // leave a moment in which another move could take it and be replaced.
  NORVO_TRY(run(nullptr, scriptCommand(kRenameScript, {from, to})));
  return {};
}

void Host::remove(const std::string& path) {
  if (fs_) {
    (void)fs_->remove(path);
  } else {
    (void)run(nullptr, "rm -f " + quote(path));
  }
}

base::Status Host::removeTree(const base::Context& ctx, const std::string& path) {
  // The "--" keeps a path that begins with "-" from being read as an option.
  return runUntilStopped(ctx, {"rm", "-rf", "--", path});
}

// With "report" and "report 2" taken this gives "report 3". The name is free only at the moment of
// the look, so whoever uses it must still create or rename without replacing.
std::string Host::freeName(const std::string& folder, const std::string& name) {
  for (int n = 1;; ++n) {
    std::string path = folder + "/" + numbered(name, n);
    if (!exists(path)) return path;
  }
}

// The codes are searched through all wrapping. The two new errors carry no code themselves, so a
// caller that needs the number must look before calling this.
base::Error describe(const base::Error& error, const std::string& path) {
  if (error.findCode(ENOENT) != nullptr) return base::Error(path + " is gone");
  if (error.findCode(EACCES) != nullptr || error.findCode(EPERM) != nullptr)
    return base::Error(path + " may not be read");
  return error;
}

}  // namespace norvo::files
