// This computer's file system through POSIX calls.
#pragma once

#include "core/files/file_system.h"

namespace norvo::files {

class DeviceFiles final : public FileSystem, public OwnerTeller {
 public:
  base::Status chmod(const std::string& path, std::uint32_t mode) override;
  base::Status chtimes(const std::string& path, FileTime accessed, FileTime modified) override;
  base::Status close() override { return {}; }
  base::Result<FileStatus> lstat(const std::string& path) override;
  base::Status mkdir(const std::string& path) override;
  base::Status mkdirAll(const std::string& path) override;
  base::Result<std::unique_ptr<File>> open(const std::string& path) override;
  base::Result<std::unique_ptr<File>> openFile(const std::string& path, int flags) override;
  base::Status posixRename(const std::string& from, const std::string& to) override;
  // In byte order of the names; an entry gone meanwhile is left out.
  base::Result<std::vector<FileStatus>> readDir(const std::string& path) override;
  base::Result<std::string> readLink(const std::string& path) override;
  base::Status remove(const std::string& path) override;
  // renameat2 with RENAME_NOREPLACE; for a file where the file system
  // refuses the flag, a hard link and an unlink.
  base::Status rename(const std::string& from, const std::string& to) override;
  base::Result<FileStatus> stat(const std::string& path) override;
  base::Status symlink(const std::string& target, const std::string& path) override;

  std::optional<Ownership> owner(const FileStatus& status) const override;
};

// The status of a stat record, named `name`.
FileStatus statusOf(const std::string& name, const struct stat& st);

}  // namespace norvo::files
