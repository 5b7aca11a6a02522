// Which boot of this host is running.
//
// The kernel draws a fresh random identifier at every boot. A client that
// stored the identifier next to a list of keepers can tell from a changed one
// that the host restarted and every keeper of the earlier boot is gone.
#pragma once

#include <string>

namespace norvo::hostboot {

// Where the kernel publishes the identifier.
inline constexpr const char* kBootIdPath = "/proc/sys/kernel/random/boot_id";

// The boot identifier; empty when it cannot be read.
std::string id();

namespace detail {
// The identifier in the file at `path`, white space trimmed; empty when unreadable.
std::string idFrom(const std::string& path);
}  // namespace detail

}  // namespace norvo::hostboot
