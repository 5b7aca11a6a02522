// FileThumbnails: a pane's thumbnail cache. For now it holds only what the
// files model tells it: the host shown, and that the requests still waiting
// for the previous folder are no longer wanted.
#pragma once

#include <cstdint>
#include <optional>

#include "norvo/core/v1/core.pb.h"

namespace norvo::filebrowser {

class FileThumbnails {
 public:
  // The host whose thumbnails are made and kept; none while no host is shown.
  const std::optional<core::v1::Destination>& destination() const { return destination_; }
  void setDestination(std::optional<core::v1::Destination> destination) { destination_ = std::move(destination); }

  // Drops the thumbnail requests that have not been sent yet.
  void forgetWaiting() { ++forgotten_; }
  // How often forgetWaiting was called.
  std::uint64_t forgotten() const { return forgotten_; }

 private:
  std::optional<core::v1::Destination> destination_;
  std::uint64_t forgotten_ = 0;
};

}  // namespace norvo::filebrowser
