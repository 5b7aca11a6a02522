#include "base/held_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <utility>

#include "base/private_file.h"

namespace norvo::base {
namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A name beside the file that nothing holds yet, so a second copy in the
// same second never replaces the first.
std::string freeCopyName(const std::string& path) {
  const std::string base = path + ".unreadable-" + utcStamp();
  std::string name = base;
  for (int n = 2; exists(name); ++n) name = base + "-" + std::to_string(n);
  return name;
}

// A copy an earlier run already made of these very bytes, so that a file
// left unreadable is kept once, not once per start.
std::string earlierCopy(const std::string& path, const std::string& bytes) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string prefix = path.substr(slash == std::string::npos ? 0 : slash + 1) + ".unreadable-";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || !entry.is_regular_file(ec) || entry.file_size(ec) != bytes.size()) continue;
    const std::string copy = folder + "/" + name;
    if (readFile(copy).value_or(std::string()) == bytes) return copy;
  }
  return {};
}

}  // namespace

std::string utcStamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm {};
  ::gmtime_r(&now, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y%m%dT%H%M%SZ", &tm);
  return out;
}

HeldStore::HeldStore(std::string path, Policy policy) : path_(std::move(path)), policy_(policy) {}

HeldStore::Outcome HeldStore::load(const Parse& parse) {
  Result<std::string> bytes = readFile(path_);
  if (!bytes) {
    if (bytes.error().findCode(ENOENT) != nullptr) {
      held_ = false;
      reason_.clear();
      return Outcome::kEmpty;
    }
    return setAside({}, false, bytes.error().text());
  }
  if (bytes->empty()) {
    held_ = false;
    reason_.clear();
    return Outcome::kEmpty;
  }
  if (Status parsed = parse(*bytes); !parsed) return setAside(*bytes, true, parsed.error().text());
  held_ = false;
  reason_.clear();
  return Outcome::kRead;
}

HeldStore::Outcome HeldStore::setAside(const std::string& bytes, bool bytesKnown, std::string reason) {
  reason_ = std::move(reason);
  const bool sameAsCopy = !copyPath_.empty() && copiedBytes_ == bytes && exists(copyPath_);
  if (bytesKnown && !sameAsCopy) {
    if (std::string earlier = earlierCopy(path_, bytes); !earlier.empty()) {
      copyPath_ = std::move(earlier);
      copiedBytes_ = bytes;
    } else if (std::string name = freeCopyName(path_); writePrivateFile(name, bytes)) {
      copyPath_ = std::move(name);
      copiedBytes_ = bytes;
    } else {
      copyPath_.clear();
      copiedBytes_.clear();
    }
  } else if (!bytesKnown) {
    copyPath_.clear();
    copiedBytes_.clear();
    // Bytes the store cannot read (no permission) cannot be copied, but the
    // file itself can be moved aside whole, made the owner's (0600), where a
    // store that goes on would otherwise never save again.
    if (policy_ == Policy::kCopyAsideAndGoOn) {
      const std::string name = freeCopyName(path_);
      if (::rename(path_.c_str(), name.c_str()) == 0) {
        struct stat st {};
        if (::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::chmod(name.c_str(), 0600);
        copyPath_ = name;
      }
    }
  }
  held_ = copyPath_.empty() || policy_ == Policy::kHold;
  return held_ ? Outcome::kHeld : Outcome::kCopiedAside;
}

void HeldStore::startEmpty() { held_ = false; }

SetAside HeldStore::report(std::string title, std::string consequence) const {
  return SetAside{std::move(title), path_, copyPath_, reason_, std::move(consequence)};
}

Error HeldStore::heldError() const {
  std::string text = "not saving " + path_ + ": it could not be read (" + reason_ + ")";
  if (copyPath_.empty())
    text += " and no copy of it could be made";
  else
    text += "; its bytes are kept in " + copyPath_;
  text += "; saves wait until you start empty or mend the file and load it again";
  return Error(std::move(text));
}

Status HeldStore::save(std::string_view bytes) {
  if (held_) return std::unexpected(heldError());
  return writePrivateFile(path_, bytes);
}

}  // namespace norvo::base
