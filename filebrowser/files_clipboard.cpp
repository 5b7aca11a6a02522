/*
 * Turns clipboard content into host items, paths and staged files, and holds the clipboard the app
 * shares. The encoders and decoders are free functions without state, so a desktop clipboard can
 * use the same formats as MemoryPasteboard. Decoding drops what does not fit instead of failing,
 * so one bad line costs only itself. In MemoryPasteboard each write clears everything first, so
 * content from two copies never mixes.
 */
#include "filebrowser/files_clipboard.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "filebrowser/path_names.h"
#include "platform/secret_store.h"

namespace norvo::filebrowser {

namespace {

// A static inside the function is built on first use, so the slot is filled even when another
// static's initialiser asks for it.
std::shared_ptr<FilesPasteboard>& clipboardSlot() {
  static std::shared_ptr<FilesPasteboard> slot = std::make_shared<MemoryPasteboard>();
  return slot;
}

// The length of the line break that starts at `at`, or 0. Text is UTF-8.
std::size_t lineBreakAt(std::string_view text, std::size_t at) {
  // `at` must lie inside the text, since front() of an empty view is undefined.
  const auto rest = text.substr(at);
  // Tested before the single characters, or CRLF would count as two breaks.
  if (rest.starts_with("\r\n")) return 2;
  switch (rest.front()) {
    case '\n': case '\r': case '\v': case '\f': return 1;
    default: break;
  }
  // Both bytes are compared because C2 also starts other characters, such as the no-break space C2
  // A0.
  if (rest.starts_with("\xC2\x85")) return 2;                              // next line
  if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 3;  // line, paragraph
  return 0;
}

std::string_view trimmedOfSpacesAndTabs(std::string_view line) {
  const auto first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return line.substr(first, line.find_last_not_of(" \t") - first + 1);
}

}  // namespace

bool HostItem::allOnHost(const std::vector<HostItem>& items, std::string_view host) {
  // all_of is true for an empty list, hence the separate test.
  return !items.empty() && std::ranges::all_of(items, [&](const HostItem& item) { return item.host == host; });
}

std::string hostItemType() { return std::string(platform::kAppIdentifier) + ".host-item"; }
std::string hostCopyType() { return std::string(platform::kAppIdentifier) + ".host-copy"; }

std::string encodeHostItem(const HostItem& item) {
  // Sorted keys put "host" before "path", the order readers expect.
  return nlohmann::json{{"host", item.host}, {"path", item.path}}.dump();
}

std::optional<HostItem> decodeHostItem(std::string_view json) {
  // With exceptions off, bad JSON gives a discarded value, which is not an object and so ends at
  // the next line.
  const auto value = nlohmann::json::parse(json, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  const auto host = value.find("host");
  const auto path = value.find("path");
  if (host == value.end() || path == value.end() || !host->is_string() || !path->is_string()) return std::nullopt;
  HostItem item{host->get<std::string>(), path->get<std::string>()};
  if (!item.path.starts_with('/')) return std::nullopt;
  return item;
}

std::string encodeHostItemLines(const std::vector<HostItem>& items) {
  std::string out;
  for (const HostItem& item : items) out.append(out.empty() ? "" : "\n").append(encodeHostItem(item));
  return out;
}

std::vector<HostItem> decodeHostItemLines(std::string_view data) {
  std::vector<HostItem> out;
  while (!data.empty()) {
    const auto end = data.find('\n');
    // Without a line feed `end` is npos, and substr then takes all that is left.
    if (auto item = decodeHostItem(data.substr(0, end))) out.push_back(std::move(*item));
    data = end == std::string_view::npos ? std::string_view() : data.substr(end + 1);
  }
  return out;
}

std::vector<std::string> pastedPathsOf(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Takes the line from `start` up to `end`; the loop moves `start` past the break only
  // afterwards.
  auto take = [&](std::size_t end) {
    const auto line = trimmedOfSpacesAndTabs(text.substr(start, end - start));
    if (line.starts_with('/')) out.emplace_back(line);
  };
  for (std::size_t at = 0; at < text.size();) {
    if (const std::size_t width = lineBreakAt(text, at)) {
      take(at);
      at += width;
      start = at;
    } else {
      ++at;
    }
  }
  // The last line has no break after it. When the text ends with a break, this line is empty and
  // is dropped.
  take(text.size());
  return out;
}

std::vector<StagedFile> filesInPlace(const std::vector<std::string>& paths) {
  std::vector<StagedFile> out;
  for (const std::string& path : paths) out.push_back({path, lastComponentOf(path), false});
  return out;
}

std::shared_ptr<FilesPasteboard> FilesPasteboard::shared() { return clipboardSlot(); }

void FilesPasteboard::setShared(std::shared_ptr<FilesPasteboard> pasteboard) {
  clipboardSlot() = std::move(pasteboard);
}

void MemoryPasteboard::clear() {
  items_.clear();
  marked_ = false;
  files_.clear();
  text_.clear();
}

void MemoryPasteboard::copyHostItems(const std::vector<FileItem>& items, const std::string& host) {
  clear();
  // Must follow clear(), which resets the mark.
  marked_ = true;
  for (const FileItem& item : items) {
    items_.push_back({host, item.path});
    text_ += (text_.empty() ? "" : "\n") + item.path;
  }
}

std::vector<StagedFile> MemoryPasteboard::pastedLocalFiles() const {
  // The mark, and not an empty item list, tells a pane's own copy, so copying no items still
  // counts as one.
  return marked_ ? std::vector<StagedFile>() : filesInPlace(files_);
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
