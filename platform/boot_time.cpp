/*
 * Reads the first line of the kernel's boot_id file without trailing spaces or carriage returns;
 * an unreadable file or an empty result gives none.
 */
#include "platform/boot_time.h"

#include <fstream>

namespace norvo::platform {

std::optional<std::string> macBootTime() { return macBootTime("/proc/sys/kernel/random/boot_id"); }

std::optional<std::string> macBootTime(const char* path) {
  std::ifstream in(path);
  std::string id;
  if (!std::getline(in, id)) return std::nullopt;
  while (!id.empty() && (id.back() == '\r' || id.back() == ' ')) id.pop_back();
  if (id.empty()) return std::nullopt;
  return id;
}

}  // namespace norvo::platform
