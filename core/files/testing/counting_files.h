// Tests only: a file system that passes every call on to another one and
// counts or records the calls a test watches.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/files/file_system.h"

namespace norvo::files::testing {

// Wraps a FileSystem it owns and hands each call on with the same arguments and result, so a test
// gets the real effects and can still ask how the code reached them. stat and readDir raise a
// counter first; posixRename writes its pair down under mu_. The counts say that a call was made,
// not that it succeeded.
class CountingFiles final : public FileSystem {
 public:
  explicit CountingFiles(std::unique_ptr<FileSystem> inner) : inner_(std::move(inner)) {}
  // Atomic, so code under test may count from several threads while the test reads. lstat does not
  // raise `stats`.
  std::atomic<int> stats{0}, readDirs{0};

  // The (from, to) of every replacing rename so far.
  std::vector<std::pair<std::string, std::string>> replaced() {
    std::lock_guard lock(mu_);
    return replaced_;
  }

  base::Status chmod(const std::string& p, std::uint32_t m) override { return inner_->chmod(p, m); }
  base::Status chtimes(const std::string& p, FileTime a, FileTime m) override { return inner_->chtimes(p, a, m); }
  base::Status close() override { return inner_->close(); }
  base::Result<FileStatus> lstat(const std::string& p) override { return inner_->lstat(p); }
  base::Status mkdir(const std::string& p) override { return inner_->mkdir(p); }
  base::Status mkdirAll(const std::string& p) override { return inner_->mkdirAll(p); }
  // The inner File is returned as it is, so reads and writes on it go unrecorded.
  base::Result<std::unique_ptr<File>> open(const std::string& p) override { return inner_->open(p); }
  base::Result<std::unique_ptr<File>> openFile(const std::string& p, int f) override { return inner_->openFile(p, f); }
  base::Status posixRename(const std::string& f, const std::string& t) override {
    {
      // The lock ends before the call is passed on, so a slow rename holds up no other caller.
      std::lock_guard lock(mu_);
      replaced_.emplace_back(f, t);
    }
    return inner_->posixRename(f, t);
  }
  base::Result<std::vector<FileStatus>> readDir(const std::string& p) override {
    ++readDirs;
    return inner_->readDir(p);
  }
  base::Result<std::string> readLink(const std::string& p) override { return inner_->readLink(p); }
  base::Status remove(const std::string& p) override { return inner_->remove(p); }
  // Not recorded: `replaced_` lists posixRename calls.
  base::Status rename(const std::string& f, const std::string& t) override { return inner_->rename(f, t); }
  base::Result<FileStatus> stat(const std::string& p) override {
    ++stats;
    return inner_->stat(p);
  }
  base::Status symlink(const std::string& t, const std::string& p) override { return inner_->symlink(t, p); }

 private:
  std::unique_ptr<FileSystem> inner_;
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> replaced_;
};

}  // namespace norvo::files::testing
