#include "session/key_comments.h"

#include <utf8proc.h>

namespace norvo::session {
namespace {

bool breaksKeyLine(utf8proc_int32_t c) {
  switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_CC: return true;
    default: return c == 0x85;
  }
}

}  // namespace

std::string commentSafe(std::string_view deviceName) {
  std::string out;
  const auto* at = reinterpret_cast<const utf8proc_uint8_t*>(deviceName.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(deviceName.size());
  while (left > 0) {
    utf8proc_int32_t c = -1;
    utf8proc_ssize_t used = utf8proc_iterate(at, left, &c);
    if (used <= 0) {  // a byte that is no character is no safe part of a line either
      out += '-';
      used = 1;
    } else if (breaksKeyLine(c)) {
      out += '-';
    } else {
      out.append(reinterpret_cast<const char*>(at), static_cast<std::size_t>(used));
    }
    at += used;
    left -= used;
  }
  return out;
}

std::string loginKeyComment(std::string_view appName, std::string_view deviceName) {
  return std::string(appName) + " on " + commentSafe(deviceName);
}

std::string listingKeyComment(std::string_view appName, std::string_view deviceName) {
  return std::string(appName) + " listing on " + commentSafe(deviceName);
}

}  // namespace norvo::session
