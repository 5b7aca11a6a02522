/*
 * Turns the model's fields into the sheet's texts and its edits back into a mode. setBit() changes
 * only the model; nothing reaches the host until apply() hands the mode to the pane.
 */
#include "filebrowser/file_info_sheet.h"

#include <cstdio>

#include "filebrowser/path_names.h"

namespace norvo::filebrowser {

namespace {
constexpr std::string_view kGenericData = "application/octet-stream";
}  // namespace

std::string FileInfoSheet::kindText(const FileItem& item, const Describe& describe) {
  if (item.link) {
    if (item.broken) return "Broken link";
    return item.folder ? "Link to Folder" : "Link";
  }
  if (item.folder) return "Folder";
  const std::string type = item.contentType();
  // An empty describer, the generic type and an empty description all end as "Document".
  std::string words = type == kGenericData || !describe ? std::string() : describe(type);
  return words.empty() ? std::string("Document") : words;
}

std::string FileInfoSheet::sizeText(const ByteCount& byteCount) const {
  const auto& size = info_->size();
  if (!size) return info_->counting() ? "Counting\u2026" : "\u2014";
  std::string text = byteCount(*size);
  if (const auto& count = info_->count()) text += " \u00B7 " + itemCount(static_cast<std::size_t>(*count));
  if (info_->counting()) text += " \u00B7 counting\u2026";
  return text;
}

std::string FileInfoSheet::modeText(std::uint32_t mode) {
  // The mask leaves at most four octal digits, so the text and its end mark fit.
  char text[8];
  std::snprintf(text, sizeof text, "%o", mode & 07777u);
  return text;
}

void FileInfoSheet::setBit(int row, std::uint32_t column, bool on) {
  const std::uint32_t mode = info_->mode();
  // Row 1, column 2 gives bit 020, so switching it on turns 0644 into 0664.
  const std::uint32_t changed = on ? mode | bitOf(row, column) : mode & ~bitOf(row, column);
  if (changed != mode) info_->mode.set(changed);
}

void FileInfoSheet::apply() {
  const std::uint32_t sent = info_->mode();
  std::weak_ptr<FileInfoModel> weak = info_;
  // The sent mode is captured because the user may edit on before the answer; such an edit then
  // still differs from `applied` and stays pending.
  files_->changePermissions(info_->item, info_->applied(), sent, [weak, sent](bool succeeded) {
    auto info = weak.lock();
    if (info && succeeded && info->applied() != sent) info->applied.set(sent);
  });
}

}  // namespace norvo::filebrowser
