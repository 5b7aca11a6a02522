/*
 * Carries out file system calls as SFTP requests over one shared client, and turns the attributes
 * that come back into FileStatus through statusOf. openFile wraps a server handle in an SftpFile,
 * which overlaps its requests and takes their answers in the order sent. Reads and writes of a
 * file share one offset, so a read first settles pending writes, and a write first drops reads
 * ahead. A failed write may come to light in a later call, so a writer must check the result of
 * close().
 */
#include "core/files/sftp_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "base/quote.h"
#include "core/files/names.h"
#include "core/files/sftp_protocol.h"

namespace norvo::files {
namespace {

std::uint32_t openFlags(int flags) {
  std::uint32_t p = 0;
  // The access mode is a small number inside the flags, not a bit for each mode, so it is masked
  // out and compared whole. O_WRONLY | O_CREAT | O_TRUNC gives 0x2 | 0x8 | 0x10 = 0x1a.
  switch (flags & O_ACCMODE) {
    case O_WRONLY:
      p = sftp::kOpenWrite;
      break;
    case O_RDWR:
      p = sftp::kOpenRead | sftp::kOpenWrite;
      break;
    default:
      p = sftp::kOpenRead;
  }
  if (flags & O_APPEND) p |= sftp::kOpenAppend;
  if (flags & O_CREAT) p |= sftp::kOpenCreate;
  if (flags & O_TRUNC) p |= sftp::kOpenTruncate;
  if (flags & O_EXCL) p |= sftp::kOpenExclusive;
  return p;
}

// Fractions are dropped: 1.9 s after the epoch is sent as 1.
std::uint32_t seconds(FileTime t) {
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
}

// An open file on the host. Sequential reads keep a window of reads ahead,
// growing from one request to kInFlight; writes go out without waiting, and
// the oldest answer is waited for only when kInFlight are unanswered.
class SftpFile final : public File {
 public:
  SftpFile(std::shared_ptr<sftp::Client> c, std::string handle, std::string path, bool append)
      : c_(std::move(c)), handle_(std::move(handle)), path_(std::move(path)), append_(append) {}
  // The result is lost here; a caller that needs to know whether its writes arrived calls close()
  // itself.
  ~SftpFile() override { (void)close(); }

  // Gives at most what is left of one answer, so a request for 100000 bytes yields 32768 or fewer.
  // Zero for a nonzero n means the end of the file.
  base::Result<std::size_t> read(char* buf, std::size_t n) override {
    if (closed_) return base::fail("reading " + base::quote(path_) + ": the file is closed");
    NORVO_TRY(settleWrites());
    if (held_.empty() && !atEnd_) NORVO_TRY(take());
    n = std::min(n, held_.size() - heldAt_);
    std::memcpy(buf, held_.data() + heldAt_, n);
    heldAt_ += n;
    offset_ += static_cast<std::int64_t>(n);
    if (heldAt_ == held_.size()) held_.clear(), heldAt_ = 0;
    return n;
  }

  base::Status write(std::string_view bytes) override {
    if (closed_) return base::fail("writing " + base::quote(path_) + ": the file is closed");
    dropReads();
    // With writes still in flight offset_ already stands after the last one sent; with none, the
    // end is asked for again, since the file may have grown.
    if (append_ && writes_.empty()) {
      NORVO_ASSIGN_OR_RETURN(FileStatus st, stat());
      offset_ = st.size;
    }
    // 100000 bytes go out as three chunks of 32768 and one of 1696. Success means they were sent,
    // not that the server has taken them.
    while (!bytes.empty()) {
      if (writes_.size() >= sftp::kInFlight) NORVO_TRY(settleOldestWrite());
      auto chunk = bytes.substr(0, sftp::kChunk);
      writes_.push_back(c_->sendWrite(handle_, static_cast<std::uint64_t>(offset_), chunk));
      offset_ += static_cast<std::int64_t>(chunk.size());
      bytes.remove_prefix(chunk.size());
    }
    return writeFailure_ ? std::unexpected(*writeFailure_) : base::Status{};
  }

  // Any whence but SEEK_CUR and SEEK_END counts from the start. A refused offset leaves the
  // position and the reads ahead as they were.
  base::Result<std::int64_t> seek(std::int64_t offset, int whence) override {
    NORVO_TRY(settleWrites());
    std::int64_t base = 0;
    if (whence == SEEK_CUR) {
      base = offset_;
    } else if (whence == SEEK_END) {
      NORVO_ASSIGN_OR_RETURN(FileStatus st, stat());
      base = st.size;
    }
    if (base + offset < 0) return base::fail("seeking in " + base::quote(path_), base::Error("invalid offset", EINVAL));
    dropReads();
    offset_ = base + offset;
    return offset_;
  }

  base::Result<FileStatus> stat() override {
    // Without this the size could miss bytes already handed to write().
    NORVO_TRY(settleWrites());
    NORVO_ASSIGN_OR_RETURN(sftp::Attrs a, c_->fstat(handle_, path_));
    return statusOf(baseName(path_), a);
  }

  base::Status close() override {
    if (closed_) return {};
    // Set first, so that a second close(), such as the destructor's, does nothing. The handle is
    // given back even after a failed write, whose error then comes before that of closing.
    closed_ = true;
    auto settled = settleWrites();
    dropReads();
    auto closed = c_->closeHandle(handle_, path_);
    if (!settled) return settled;
    return closed;
  }

 private:
  struct Ahead {
    std::int64_t offset;
    std::future<base::Result<sftp::Reply>> answer;
  };

  // The next answer of the window into held_, asking for more first.
  base::Status take() {
    if (!ahead_.empty() && ahead_.front().offset != offset_) dropReads();
    if (ahead_.empty()) next_ = offset_;
    while (ahead_.size() < window_) {
      ahead_.push_back({next_, c_->sendRead(handle_, static_cast<std::uint64_t>(next_), sftp::kChunk)});
      next_ += sftp::kChunk;
    }
    Ahead front = std::move(ahead_.front());
    ahead_.pop_front();
    auto data = sftp::Client::dataOf(front.answer.get(), path_);
    if (!data) {
      dropReads();
      return std::unexpected(data.error());
    }
    if (data->empty()) {
      dropReads();
      // Set after dropReads(), which clears it. Later reads then return 0 without asking, until a
      // seek or a write clears it again.
      atEnd_ = true;
      return {};
    }
    // If 7232 bytes come back for offset 32768, the next request must start at 40000, but the one
    // in flight starts at 65536. held_ is filled after this, as dropReads() empties it.
    if (data->size() < sftp::kChunk) {
      // A short answer: what follows it was asked from the wrong offset.
      dropReads();
      next_ = offset_ + static_cast<std::int64_t>(data->size());
    } else if (window_ < sftp::kInFlight) {
      window_ *= 2;
    }
    held_ = std::move(*data);
    heldAt_ = 0;
    return {};
  }

  // Forgets reads ahead; their answers are dropped as they come.
  void dropReads() {
    ahead_.clear();
    held_.clear();
    heldAt_ = 0;
    atEnd_ = false;
    // Starts small again after a jump, so scattered reads don't ask for 2 MiB each time.
    window_ = std::min<std::size_t>(window_, 2);
  }

  // Needs a write in flight. The first failure is kept and returned from then on, whatever later
  // answers say.
  base::Status settleOldestWrite() {
    auto answer = std::move(writes_.front());
    writes_.pop_front();
    auto done = sftp::Client::statusOf(answer.get(), "writing " + base::quote(path_));
    if (!done && !writeFailure_) writeFailure_ = done.error();
    return writeFailure_ ? std::unexpected(*writeFailure_) : base::Status{};
  }

  // Waits for every answer even after a failure; the single results can be ignored because
  // writeFailure_ remembers the first.
  base::Status settleWrites() {
    while (!writes_.empty()) (void)settleOldestWrite();
    return writeFailure_ ? std::unexpected(*writeFailure_) : base::Status{};
  }

  std::shared_ptr<sftp::Client> c_;
  const std::string handle_, path_;
  const bool append_;
  bool closed_ = false;
  // The caller's place in the file, not how far the reads ahead have got.
  std::int64_t offset_ = 0;
  // Reading.
  std::deque<Ahead> ahead_;
  std::int64_t next_ = 0;  // the offset the next read ahead asks for
  std::size_t window_ = 1;
  std::string held_;       // an answer not yet read whole
  std::size_t heldAt_ = 0;
  bool atEnd_ = false;
  // Writing.
  std::deque<std::future<base::Result<sftp::Reply>>> writes_;
  std::optional<base::Error> writeFailure_;
};

}  // namespace

// The type bits stay in the mode, and isDir is read from them: 040755 is a folder. Without the
// flag for ids, uid keeps its default.
FileStatus statusOf(const std::string& name, const sftp::Attrs& a) {
  FileStatus s;
  s.name = name;
  s.size = static_cast<std::int64_t>(a.size);
  s.mode = a.permissions & (S_IFMT | 07777);
  s.modified = FileTime(std::chrono::seconds(a.mtime));
  s.isDir = S_ISDIR(s.mode);
  if (a.flags & sftp::kAttrUidGid) s.uid = a.uid;
  return s;
}

base::Status SftpFiles::chmod(const std::string& path, std::uint32_t mode) {
  sftp::Attrs a;
  a.flags = sftp::kAttrPermissions;
  // The flags name the fields that count, so nothing else changes. The type bits are cut off:
  // 0100644 is sent as 0644.
  a.permissions = mode & 07777;
  return c_->setstat(path, a);
}

base::Status SftpFiles::chtimes(const std::string& path, FileTime accessed, FileTime modified) {
  sftp::Attrs a;
  // One flag covers both times, so they can't be set separately.
  a.flags = sftp::kAttrAcModTime;
  a.atime = seconds(accessed);
  a.mtime = seconds(modified);
  return c_->setstat(path, a);
}

base::Status SftpFiles::close() {
  c_->close();
  return {};
}

base::Result<FileStatus> SftpFiles::lstat(const std::string& path) {
  NORVO_ASSIGN_OR_RETURN(sftp::Attrs a, c_->lstat(path));
  return statusOf(baseName(path), a);
}

base::Result<FileStatus> SftpFiles::stat(const std::string& path) {
  NORVO_ASSIGN_OR_RETURN(sftp::Attrs a, c_->stat(path));
  return statusOf(baseName(path), a);
}

base::Status SftpFiles::mkdir(const std::string& path) { return c_->mkdir(path); }

// Works upwards until a folder exists, then makes the missing ones on the way back. stat follows
// links, so a link to a folder will do.
base::Status SftpFiles::mkdirAll(const std::string& path) {
  if (auto st = c_->stat(path)) {
    if (S_ISDIR(st->permissions)) return {};
    return base::fail("mkdir " + base::quote(path), base::Error("not a folder", ENOTDIR));
  }
  std::string parent = cleanPath(path + "/..");
  // The root is its own parent; this test ends the recursion there.
  if (parent != cleanPath(path)) NORVO_TRY(mkdirAll(parent));
  auto made = c_->mkdir(path);
  if (made) return {};
  // Made meanwhile by someone else: as good.
  if (auto st = c_->stat(path); st && S_ISDIR(st->permissions)) return {};
  return made;
}

base::Result<std::unique_ptr<File>> SftpFiles::open(const std::string& path) { return openFile(path, O_RDONLY); }

base::Result<std::unique_ptr<File>> SftpFiles::openFile(const std::string& path, int flags) {
  NORVO_ASSIGN_OR_RETURN(std::string handle, c_->open(path, openFlags(flags)));
  // The file holds the client too, so it may outlive this object. It is told of O_APPEND because
  // it works out its own write offsets.
  return std::make_unique<SftpFile>(c_, std::move(handle), path, (flags & O_APPEND) != 0);
}

// Unlike rename(), this replaces a file that holds the target name.
base::Status SftpFiles::posixRename(const std::string& from, const std::string& to) {
  return c_->posixRename(from, to);
}

base::Result<std::vector<FileStatus>> SftpFiles::readDir(const std::string& path) {
  NORVO_ASSIGN_OR_RETURN(auto entries, c_->readDir(path));
  std::vector<FileStatus> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(statusOf(e.name, e.attrs));
  return out;
}

base::Result<std::string> SftpFiles::readLink(const std::string& path) { return c_->readLink(path); }

base::Status SftpFiles::remove(const std::string& path) {
  auto removed = c_->remove(path);
  if (removed) return {};
  // A folder: SFTP removes those with a request of their own.
  if (auto st = c_->lstat(path); st && S_ISDIR(st->permissions)) return c_->rmdir(path);
  return removed;
}

base::Status SftpFiles::rename(const std::string& from, const std::string& to) {
  // The server guards a taken name with a hard link only for a file; for a
  // folder or a link it looks through links first, so a dangling link at
  // the target would be replaced. A look of its own at the target itself,
  // on the host, just before leaves that to a race with another writer.
  if (c_->lstat(to)) return base::fail("rename " + base::quote(from), base::Error("the name is taken", EEXIST));
  return c_->rename(from, to);
}

base::Status SftpFiles::symlink(const std::string& target, const std::string& path) {
  return c_->symlink(target, path);
}

// One result for each path, in the same order; a failed look is stored in its own entry and
// doesn't stop the rest.
std::vector<LinkLook> SftpFiles::lookAtLinks(const std::vector<std::string>& paths) {
  using Answer = std::future<base::Result<sftp::Reply>>;
  std::vector<LinkLook> out;
  out.reserve(paths.size());
  std::deque<std::pair<Answer, Answer>> asked;
  auto takeOldest = [&] {
    // Answers are taken in the order asked, so the number of results so far is the index of the
    // oldest path.
    const std::string& path = paths[out.size()];
    auto& [text, target] = asked.front();
    LinkLook look{sftp::Client::linkOf(text.get(), "readlink " + base::quote(path)), {}};
    auto attrs = sftp::Client::attrsOf(target.get(), "stat " + base::quote(path));
    if (attrs) {
      look.target = statusOf(baseName(path), *attrs);
    } else {
      look.target = std::unexpected(attrs.error());
    }
    out.push_back(std::move(look));
    // Comes last, since text and target refer into this entry.
    asked.pop_front();
  };
  for (const auto& path : paths) {
    // Counts links, each with two requests, so up to 128 requests are in flight.
    if (asked.size() >= sftp::kInFlight) takeOldest();
    asked.emplace_back(c_->sendReadLink(path), c_->sendStat(path));
  }
  while (!asked.empty()) takeOldest();
  return out;
}

}  // namespace norvo::files
