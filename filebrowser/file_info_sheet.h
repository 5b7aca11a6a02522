// FileInfoSheet: what the Get Info sheet shows of a FileInfoModel and what
// its permission boxes and Apply button do, without the drawing.
//
// The grid's rows are owner, group and everyone (0, 1, 2); its columns read,
// write and execute (4, 2, 1). A box's bit is the column value shifted left
// by 6 - 3 × row, so the grid covers octal 400 down to 001; the set-id and
// sticky bits are shown in the octal text only and kept as they are.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "filebrowser/file_info_model.h"
#include "filebrowser/files_model.h"

namespace norvo::filebrowser {

class FileInfoSheet {
 public:
  // The words of the kind line: the description of a MIME type, empty when it has none.
  using Describe = std::function<std::string(const std::string& mimeType)>;
  using ByteCount = std::function<std::string(std::int64_t bytes)>;

  FileInfoSheet(std::shared_ptr<FilesModel> files, std::shared_ptr<FileInfoModel> info)
      : files_(std::move(files)), info_(std::move(info)) {}

  // "Broken link", "Link to Folder", "Link", "Folder", else the type's description or "Document".
  static std::string kindText(const FileItem& item, const Describe& describe);
  // "Counting…", "—", or the size with the folder's item count and a counting mark.
  std::string sizeText(const ByteCount& byteCount) const;
  // The low twelve bits of `mode` in octal without leading zeros ("0" for none).
  static std::string modeText(std::uint32_t mode);
  static std::uint32_t bitOf(int row, std::uint32_t column) { return column << (6 - 3 * row); }

  bool bit(int row, std::uint32_t column) const { return (info_->mode() & bitOf(row, column)) != 0; }
  void setBit(int row, std::uint32_t column, bool on);
  // An edit is pending and the pane runs no operation.
  bool canApply() const { return info_->mode() != info_->applied() && !files_->running(); }
  // Sends the edited mode; on success it becomes the applied one.
  void apply();
  // The sheet closes: a folder's count stops.
  void close() { info_->stopCounting(); }

  const std::shared_ptr<FileInfoModel>& info() const { return info_; }
  const std::shared_ptr<FilesModel>& files() const { return files_; }

 private:
  std::shared_ptr<FilesModel> files_;
  std::shared_ptr<FileInfoModel> info_;
};

}  // namespace norvo::filebrowser
