// A folder of a test's own under the system's temporary folder, removed with
// everything in it when the test is done.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace norvo::base::testing {

// Removes `path` and everything in it. A program that is ending (a keeper,
// a shell) may still remove or write its own files there meanwhile, which
// makes one pass fail part way: the removal is taken again, for a while.
inline void removeAllSettled(const std::filesystem::path& path) {
  for (int round = 0; round < 50; ++round) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (!ec) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class TempDir {
 public:
  // The folder's name starts with `prefix`, which tells whose it was
  // should a crashed test leave it behind.
  explicit TempDir(const std::string& prefix = "norvo") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() { removeAllSettled(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // Writes a file below the folder, making the folders on its way; its path.
  std::string write(const std::string& rel, const std::string& text) const {
    const std::filesystem::path p = path_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
    return p.string();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace norvo::base::testing
