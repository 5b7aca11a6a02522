// The notices the notification service put on the desktop while the app
// was closed, in a list every process of the user shares ("notices.json" in
// the runtime folder, read and written under flock(2)). The desktop's
// notification server knows a notice only by the number it gave it and
// cannot list what it shows; this list is how the app finds those notices
// at its start, takes them into its own, and closes them once the user has
// seen the shell.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace norvo::platform {

struct ListedNotice {
  std::string identifier;  // the notice's own: each one is taken in once
  std::string target;      // the shell whose earlier notice it replaced on screen
  std::uint32_t serverID = 0;
  std::string thread;      // the host
  std::string title;
  std::string body;
  nlohmann::json userInfo = nlohmann::json::object();  // hostRef, keeper, state
  std::int64_t at = 0;     // when it was delivered, Unix seconds
};

class DeliveredList {
 public:
  static constexpr std::size_t kListed = 200;  // the most recent kept

  explicit DeliveredList(std::string path) : path_(std::move(path)) {}

  // Oldest first; empty when there is no list or it cannot be read.
  std::vector<ListedNotice> read() const;
  // Runs `change` on the list while no other process can, and keeps what it
  // leaves (the most recent kListed). Without the lock it changes nothing.
  void change(const std::function<void(std::vector<ListedNotice>&)>& change) const;

  const std::string& path() const { return path_; }
  // "$XDG_RUNTIME_DIR/norvo/notices.json" (its folder made private), or an
  // error without a runtime folder.
  static base::Result<std::string> defaultPath();

 private:
  std::string path_;
};

}  // namespace norvo::platform
