/*
 * Picks an item's icon shape and the badge text on a page icon. The badge comes from the text
 * after the last full stop, decoded into code points so that the length limits count characters
 * and not bytes. When that text gives no badge, the execute bits decide.
 */
#include "filebrowser/file_icon.h"

#include <utf8proc.h>

#include <string_view>
#include <vector>

namespace norvo::filebrowser {
namespace {

std::vector<utf8proc_int32_t> badgeCodePoints(std::string_view text) {
  std::vector<utf8proc_int32_t> out;
  const auto* at = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t c = 0;
    const utf8proc_ssize_t used = utf8proc_iterate(at, left, &c);
    // On invalid UTF-8 utf8proc returns a negative count and no usable code point, so the byte
    // itself is taken. Byte FF becomes U+00FF, which encodes again as valid UTF-8.
    if (used < 1) {  // a stray byte counts as one character
      c = *at;
      out.push_back(c);
      ++at;
      --left;
      continue;
    }
    out.push_back(c);
    at += used;
    left -= used;
  }
  return out;
}

std::string upperBadge(const std::vector<utf8proc_int32_t>& extension) {
  std::string badge;
  for (std::size_t i = 0; i < extension.size() && i < kBadgeLength; ++i) {
    // Four bytes are enough for the UTF-8 form of any code point.
    utf8proc_uint8_t bytes[4];
    const auto n = utf8proc_encode_char(utf8proc_toupper(extension[i]), bytes);
    badge.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
  }
  return badge;
}

}  // namespace

FileIconShape iconShape(const FileItem& item) {
  if (!item.folder) return FileIconShape::page;
  return item.link ? FileIconShape::linkedFolder : FileIconShape::folder;
}

std::string iconBadge(const FileItem& item) {
  const std::string_view name = item.name;
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const auto extension = badgeCodePoints(name.substr(dot + 1));
    // A lone leading full stop makes a hidden name, not an extension.
    const bool dotFileName = name.starts_with('.') && name.find('.', 1) == std::string_view::npos;
    // "trailing." has an empty extension and ".bashrc" is a dot-file name, so both go on to the
    // execute bits.
    if (!extension.empty() && extension.size() <= kLongestBadgeExtension && !dotFileName) return upperBadge(extension);
  }
  if ((item.mode & 0111u) != 0) return "EXEC";
  return {};
}

}  // namespace norvo::filebrowser
