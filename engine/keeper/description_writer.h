// Writing a keeper's description without holding up the keeper.
//
// A description is written with fsync and renamed into place, which takes a
// while; done under the keeper's main lock it would delay the holder's echo
// on every Meta, Who or join. The keeper hands each new version over here
// under its lock instead, and its main loop writes it afterwards. Versions
// that pile up meanwhile are not written one by one: the latest wins.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "engine/keeper/state_files.h"

namespace norvo::keeper {

class DescriptionWriter {
 public:
  explicit DescriptionWriter(std::string path) : path_(std::move(path)) {}

  // Hands over the newest version; never waits for a write.
  void post(Description d);
  // Writes what was handed over and not written yet, in the calling thread.
  void flush();
  // Writes nothing more; returns once a write in progress is done.
  void close();

 private:
  const std::string path_;
  std::mutex fileMu_;  // held for a write; taken before mu_
  std::mutex mu_;
  std::optional<Description> pending_;  // guarded by mu_
  bool closed_ = false;                 // guarded by mu_
};

}  // namespace norvo::keeper
