#include "filebrowser/files_clipboard.h"

#include <nlohmann/json.hpp>

#include "filebrowser/path_names.h"
#include "kit/text.h"
#include "platform/secret_store.h"

namespace norvo::filebrowser {

namespace {

std::shared_ptr<FilesPasteboard>& clipboardSlot() {
  static std::shared_ptr<FilesPasteboard> slot = std::make_shared<MemoryPasteboard>();
  return slot;
}

}  // namespace

std::string hostItemType() { return std::string(platform::kAppIdentifier) + ".host-item"; }
std::string hostCopyType() { return std::string(platform::kAppIdentifier) + ".host-copy"; }

std::string encodeHostItem(const HostItem& item) {
  // Sorted keys put "host" before "path", the order readers expect.
  return nlohmann::json{{"host", item.host}, {"path", item.path}}.dump();
}

std::optional<HostItem> decodeHostItem(std::string_view json) {
  const auto value = nlohmann::json::parse(json, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  const auto host = value.find("host");
  const auto path = value.find("path");
  if (host == value.end() || path == value.end() || !host->is_string() || !path->is_string()) return std::nullopt;
  HostItem item{host->get<std::string>(), path->get<std::string>()};
  if (!item.path.starts_with('/')) return std::nullopt;
  return item;
}

std::vector<std::string> absolutePathLines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = kit::trimmed(text.substr(0, end));
    if (line.starts_with('/')) out.emplace_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return out;
}

std::vector<StagedFile> FilesPasteboard::stagePastedFiles() const {
  if (hasHostCopyMarker()) return {};
  std::vector<StagedFile> out;
  for (const std::string& path : fileURLs()) {
    out.push_back({path, lastComponentOf(path), false});
  }
  return out;
}

std::shared_ptr<FilesPasteboard> FilesPasteboard::shared() { return clipboardSlot(); }

void FilesPasteboard::setShared(std::shared_ptr<FilesPasteboard> pasteboard) {
  clipboardSlot() = std::move(pasteboard);
}

void MemoryPasteboard::clear() {
  items_.clear();
  marker_ = false;
  files_.clear();
  text_.clear();
}

void MemoryPasteboard::writeHostItems(const std::vector<FileItem>& items, const std::string& hostKey) {
  clear();
  marker_ = true;
  for (const FileItem& item : items) {
    items_.push_back({hostKey, item.path});
    text_ += (text_.empty() ? "" : "\n") + item.path;
  }
}

void MemoryPasteboard::putText(std::string text) {
  clear();
  text_ = std::move(text);
}

void MemoryPasteboard::putFiles(std::vector<std::string> paths) {
  clear();
  files_ = std::move(paths);
}

}  // namespace norvo::filebrowser
