// What the core's file requests share: the file access of one connection
// (or of this device), and the FileEntry of a listed item.
//
// Each live SSH connection that a file request used has one FileHost, made
// on that first request and removed when the connection ends; this device
// has one for the life of the core. Its Host is opened exactly once: the
// first request opens it while the others wait, and a failure stays the
// answer of every request on that connection until the connection ends.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "base/error.h"
#include "core/files/entry.h"
#include "core/files/host.h"
#include "norvo/core/v1/core.pb.h"

namespace norvo::bus {

inline constexpr const char* kNotOnHost = "the terminal is not on a host";
inline constexpr const char* kDeviceNotOffered = "this device's files are not offered";

struct FileHost {
  std::once_flag once;
  // Set by the one run of `once` and never changed after it.
  std::shared_ptr<files::Host> h;
  std::optional<base::Error> err;
};

// The app's FileEntry of one entry, field for field.
core::v1::FileEntry entryMessage(const files::Entry& entry);

}  // namespace norvo::bus
