// A host's file system over SFTP. Files read ahead and write behind with up
// to sftp::kInFlight requests of sftp::kChunk bytes in flight, so a transfer
// keeps the connection busy while its memory stays the same whatever the
// file's size.
#pragma once

#include <memory>

#include "core/files/file_system.h"
#include "core/files/sftp_client.h"

namespace norvo::files {

class SftpFiles final : public FileSystem {
 public:
  explicit SftpFiles(std::shared_ptr<sftp::Client> c) : c_(std::move(c)) {}
  base::Status chmod(const std::string& path, std::uint32_t mode) override;
  base::Status chtimes(const std::string& path, FileTime accessed, FileTime modified) override;
  base::Status close() override;
  base::Result<FileStatus> lstat(const std::string& path) override;
  base::Status mkdir(const std::string& path) override;
  base::Status mkdirAll(const std::string& path) override;
  base::Result<std::unique_ptr<File>> open(const std::string& path) override;
  base::Result<std::unique_ptr<File>> openFile(const std::string& path, int flags) override;
  base::Status posixRename(const std::string& from, const std::string& to) override;
  // In the order the server sends.
  base::Result<std::vector<FileStatus>> readDir(const std::string& path) override;
  base::Result<std::string> readLink(const std::string& path) override;
  base::Status remove(const std::string& path) override;
  base::Status rename(const std::string& from, const std::string& to) override;
  base::Result<FileStatus> stat(const std::string& path) override;
  base::Status symlink(const std::string& target, const std::string& path) override;
  // Pipelined, sftp::kInFlight links at a time.
  std::vector<LinkLook> lookAtLinks(const std::vector<std::string>& paths) override;

 private:
  std::shared_ptr<sftp::Client> c_;
};

// The status of SFTP attributes, named `name`.
FileStatus statusOf(const std::string& name, const sftp::Attrs& a);

}  // namespace norvo::files
