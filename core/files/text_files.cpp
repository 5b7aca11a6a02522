// Reading windows of a file for the text viewer and saving its edits back.
// A save never loses the file: it writes a new file beside it and renames
// that over the target, unless the target belongs to another user, whom a
// rename would rob of the file. Twice it makes sure nobody else changed the
// file since it was read: by its digest before writing, and by its size and
// time just before the rename.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>

#include "base/hex.h"
#include "base/quote.h"
#include "core/files/host.h"
#include "core/files/names.h"
#include "core/files/text.h"

namespace norvo::files {
namespace {

// A read opens the path, clamps the asked window to the file and judges the bytes with
// looksLikeText. A save resolves links first, compares the file with what the caller last read,
// then picks writeInPlace or replace by the owner, which ownedByAnother learns through loginUID. A
// change found before writing comes back as a Saved with `changed` set, one found just before the
// rename as an error. Both paths need fs_ and test it before anything else; the cached uid is
// shared between calls under mu_.
constexpr const char* kChangedWhileSaving = "the file changed as it was being saved; nothing was changed";

// Floors rather than truncates, so half a second before 1970 gives -1, as a file's tv_sec does.
// Times are compared in this form throughout.
std::int64_t wholeSeconds(FileTime t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Reads up to `limit` bytes, fewer only at the end of the file.
base::Result<std::string> readUpTo(File& file, std::int64_t limit) {
  // The buffer is made at full size up front, so `limit` must not be negative: the cast would turn
  // it into a huge size.
  std::string out(static_cast<std::size_t>(limit), '\0');
  std::size_t have = 0;
  // One read may return less than was asked; a count of 0 is what marks the end.
  while (have < out.size()) {
    NORVO_ASSIGN_OR_RETURN(std::size_t n, file.read(out.data() + have, out.size() - have));
    if (n == 0) break;
    have += n;
  }
  out.resize(have);
  return out;
}

// How long the UTF-8 character that `lead` starts is, and the range its
// second byte must lie in (which rules out overlong forms, surrogates and
// code points past U+10FFFF); 0 when `lead` starts none.
struct Lead {
  int length = 0;
  unsigned char low = 0x80, high = 0xBF;
};

// Continuation bytes, 0xC0, 0xC1 and everything from 0xF5 up fall through to length 0. For E0 80
// AF the lead asks for a second byte from 0xA0, so 0x80 is turned down as overlong.
Lead leadOf(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return {2};
  if (c == 0xE0) return {3, 0xA0, 0xBF};
  if (c == 0xED) return {3, 0x80, 0x9F};
  if (c >= 0xE1 && c <= 0xEF) return {3};
  if (c == 0xF0) return {4, 0x90, 0xBF};
  if (c >= 0xF1 && c <= 0xF3) return {4};
  if (c == 0xF4) return {4, 0x80, 0x8F};
  return {};
}

bool continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

}  // namespace

bool looksLikeText(std::string_view bytes) {
  // The cut may split a character, which the loop below treats like the end of a window.
  bytes = bytes.substr(0, std::min(bytes.size(), kTextTestBytes));
  if (bytes.find('\0') != std::string_view::npos) return false;
  std::size_t i = 0;
  // A window that starts inside a character.
  while (i < 3 && i < bytes.size() && continuation(static_cast<unsigned char>(bytes[i]))) ++i;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    const Lead lead = leadOf(c);
    if (lead.length == 0) return false;
    // For "abc" F0 9F the lead wants 4 bytes and 2 are there: 9F is still checked against 90 to
    // BF, and then the cut is accepted.
    const std::size_t present = std::min<std::size_t>(lead.length, bytes.size() - i);
    for (std::size_t k = 1; k < present; ++k) {
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      if (k == 1 ? (b < lead.low || b > lead.high) : !continuation(b)) return false;
    }
    // A character that the end of the window cut short.
    if (present < static_cast<std::size_t>(lead.length)) return true;
    i += present;
  }
  return true;
}

std::string textTooLong() {
  return "the text is over " + std::to_string(kTextLimit >> 20) + " MiB, more than the viewer saves";
}

std::string sha256(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int n = 0;
  // Stops the program on failure, since a wrong digest could let a save pass over someone else's
  // change.
  if (EVP_Digest(data.data(), data.size(), md.data(), &n, EVP_sha256(), nullptr) != 1) std::abort();
  return std::string(reinterpret_cast<const char*>(md.data()), n);
}

// A negative `offset` counts from the end: with 300 bytes, -10 starts at 290 and -1000 at 0. An
// offset past the end gives an empty window at 300, not an error.
base::Result<TextWindow> Host::read(const std::string& path, std::int64_t offset, std::int64_t limit) {
  if (!fs_) return base::fail(kNoSftp);
  const std::string full = expand(path);
  auto opened = fs_->open(full);
  if (!opened) return std::unexpected(describe(opened.error(), full));
  File& file = **opened;
  // A lambda, so that each early return inside it still comes to the close below.
  auto take = [&]() -> base::Result<TextWindow> {
    auto st = file.stat();
    if (!st) return std::unexpected(describe(st.error(), full));
    if (st->isDir) return base::fail(full + " is a folder");
    TextWindow w;
    w.size = st->size;
    w.modified = wholeSeconds(st->modified);
    std::int64_t start = offset < 0 ? std::max<std::int64_t>(0, w.size + offset) : offset;
    w.offset = std::min(start, w.size);
    NORVO_TRY(file.seek(w.offset, SEEK_SET));
    if (limit <= 0 || limit > kTextLimit) limit = kTextLimit;
    auto data = readUpTo(file, limit);
    if (!data) return std::unexpected(describe(data.error(), full));
    w.data = std::move(*data);
    w.text = looksLikeText(w.data);
    return w;
  };
  auto window = take();
  (void)file.close();
  return window;
}

// Gives the path a save must rename over, since renaming onto a link would replace the link
// itself. A failed lstat ends the walk without an error; the stat in write then reports it.
base::Result<std::string> Host::throughLinks(const std::string& path) {
  std::string at = path;
  for (int pass = 0; pass < kLinkPasses; ++pass) {
    auto st = fs_->lstat(at);
    if (!st || !S_ISLNK(st->mode)) return at;
    auto text = fs_->readLink(at);
    if (!text) return std::unexpected(describe(text.error(), at));
    // A relative link counts from the folder the link lies in, not from the home folder.
    at = text->starts_with("/") ? cleanPath(*text) : joinPath(dirName(at), *text);
  }
  return base::fail(at + ": too many links");
}

// False means the file changed; an error means it could not be read. The cheap size and time test
// comes first, and an empty digest settles for it.
base::Result<bool> Host::asRead(const std::string& path, const FileStatus& st, std::int64_t size,
                                std::int64_t modified, std::string_view digest) {
  if (st.size != size || wholeSeconds(st.modified) != modified) return false;
  if (digest.empty()) return true;
  if (st.size > kTextLimit) return false;
  auto opened = fs_->open(path);
  if (!opened) return std::unexpected(describe(opened.error(), path));
  // One byte beyond the limit, so a file that grew past it since the stat cannot match by its
  // first part.
  auto content = readUpTo(**opened, kTextLimit + 1);
  (void)(*opened)->close();
  if (!content) return std::unexpected(describe(content.error(), path));
  return sha256(*content) == digest;
}

base::Result<Saved> Host::write(const std::string& path, std::string_view data, std::int64_t expectedSize,
                                std::int64_t expectedModified, bool force, std::string_view expectedDigest) {
  if (!fs_) return base::fail(kNoSftp);
  if (static_cast<std::int64_t>(data.size()) > kTextLimit)
    return base::fail(textTooLong());
  NORVO_ASSIGN_OR_RETURN(const std::string target, throughLinks(expand(path)));
  auto st = fs_->stat(target);
  if (!st) return std::unexpected(describe(st.error(), target));
  if (st->isDir) return base::fail(target + " is a folder");
  if (!force) {
    NORVO_ASSIGN_OR_RETURN(bool same, asRead(target, *st, expectedSize, expectedModified, expectedDigest));
    // Tells the file as it is now, so the caller can show the difference or ask again with
    // `force`.
    if (!same) return Saved{st->size, wholeSeconds(st->modified), "", true};
  }
  if (ownedByAnother(*st)) {
    NORVO_TRY(writeInPlace(target, data));
  } else {
    NORVO_TRY(replace(target, data, *st, force, expectedSize, expectedModified));
  }
  // Asked again because the write gave the file a new size and time, which the next save must
  // present as expected.
  auto after = fs_->stat(target);
  if (!after) return std::unexpected(describe(after.error(), target));
  return Saved{after->size, wholeSeconds(after->modified), sha256(data), false};
}

base::Status Host::replace(const std::string& target, std::string_view data, const FileStatus& st, bool force,
                           std::int64_t size, std::int64_t modified) {
  std::array<char, 6> random{};
  if (RAND_bytes(reinterpret_cast<unsigned char*>(random.data()), static_cast<int>(random.size())) != 1)
    return base::fail("the system gave no random bytes for a temporary name");
  // Six bytes give twelve hex digits.
  const std::string digits = base::hexOf(std::string_view(random.data(), random.size()));
  const std::string folder = dirName(target);
  const std::string temp = joinPath(folder, "." + baseName(target) + ".norvo-save-" + digits);
  // Made new, so that nothing planted under the name is written through.
  auto opened = fs_->openFile(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
  // Told about the folder, since the temporary name would mean nothing to the user.
  if (!opened) return std::unexpected(describe(opened.error(), folder));
  auto save = [&]() -> base::Status {
    auto wrote = (*opened)->write(data);
    // Closed before the write's result is looked at, so the handle is released either way; a
    // failed close fails the save too.
    auto closed = (*opened)->close();
    NORVO_TRY(wrote);
    NORVO_TRY(closed);
    // 07777 keeps the set-ID and sticky bits. It comes after the write, which can clear set-ID
    // bits, and before the rename, so the target appears with its mode already right.
    NORVO_TRY(fs_->chmod(temp, st.mode & 07777));
    if (!force) {
      auto now = fs_->stat(target);
      // A target that has gone in the meantime counts as changed.
      if (!now || now->size != size || wholeSeconds(now->modified) != modified) return base::fail(kChangedWhileSaving);
    }
    if (fs_->posixRename(temp, target)) return {};
    // A second way to replace the target where the file system's rename fails.
    NORVO_TRY(run(nullptr, "mv -f -- " + quote(temp) + " " + quote(target)));
    return {};
  };
  auto saved = save();
  if (!saved) {
    // Its own result is dropped, so the caller hears why the save failed.
    remove(temp);
    return std::unexpected(describe(saved.error(), target));
  }
  return {};
}

// Empties and refills the same file, so its owner stays.
base::Status Host::writeInPlace(const std::string& target, std::string_view data) {
  auto opened = fs_->openFile(target, O_WRONLY | O_TRUNC);
  if (!opened) return std::unexpected(describe(opened.error(), target));
  auto wrote = (*opened)->write(data);
  auto closed = (*opened)->close();
  if (!wrote) return std::unexpected(describe(wrote.error(), target));
  if (!closed) return std::unexpected(describe(closed.error(), target));
  return {};
}

// An owner unknown on either side counts as the user's own, which sends the save through replace.
bool Host::ownedByAnother(const FileStatus& st) {
  if (!st.uid) return false;
  const std::int64_t uid = loginUID();
  return uid >= 0 && uid != *st.uid;
}

std::int64_t Host::loginUID() {
  {
    std::lock_guard lock(mu_);
    if (uidAsked_) return uid_;
  }
  // The command runs without the lock; two first callers both asking is harmless.
  std::int64_t uid = -1;
  if (auto said = run(nullptr, "id -u")) {
    const std::string_view text = trimSpace(*said);
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole trimmed answer must be a number: "1000" counts, "uid=1000" leaves -1.
    if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) uid = n;
  }
  std::lock_guard lock(mu_);
  // The first answer stays, -1 included, so a failed question is not asked again.
  if (!uidAsked_) {
    uidAsked_ = true;
    uid_ = uid;
  }
  return uid_;
}

}  // namespace norvo::files
