// Tests only: a files model on a session whose core the test plays through a
// recording door, on a main queue and clock the test runs by hand.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "filebrowser/files_model.h"
#include "session/testing/session_fixture.h"

namespace norvo::filebrowser::testing {

// One entry as the core lists it.
struct Entry {
  Entry(std::string name, bool folder = false, std::int64_t size = 0, std::int64_t modified = 0, std::string dir = "",
        std::string trashedFrom = "", std::int64_t trashedAt = 0)
      : name(std::move(name)), folder(folder), size(size), modified(modified), dir(std::move(dir)),
        trashedFrom(std::move(trashedFrom)), trashedAt(trashedAt) {}
  std::string name;
  bool folder;
  std::int64_t size;
  std::int64_t modified;
  std::string dir;
  std::string trashedFrom;
  std::int64_t trashedAt;
};

inline cv1::FileEntry entryMessage(const Entry& e) {
  cv1::FileEntry m;
  m.set_name(e.name);
  m.set_folder(e.folder);
  m.set_size(e.size);
  m.set_modified(e.modified);
  m.set_dir(e.dir);
  m.set_trashed_from(e.trashedFrom);
  m.set_trashed_at(e.trashedAt);
  return m;
}

inline FileItem item(const Entry& e, const std::string& folder = "/d") {
  return FileItem::fromEntry(entryMessage(e), folder);
}

class FilesModelTest : public session::testing::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    model_ = FilesModel::make(session_, queue_);
  }

  static cv1::Destination sshHost(const std::string& host, const std::string& jump = "") {
    cv1::Destination d = sshTo(host);
    d.set_jump(jump);
    return d;
  }
  // The listings sent so far.
  std::vector<cv1::ListFolder> listings() const {
    std::vector<cv1::ListFolder> out;
    for (const auto& m : sent_->of(cv1::AppToCore::kListFolder)) out.push_back(m.list_folder());
    return out;
  }
  std::uint64_t lastListing() const { return listings().back().request_id(); }
  // The core answers listing `id` with `path` and `entries`.
  void answerListing(std::uint64_t id, const std::string& path, const std::vector<Entry>& entries,
                     std::int64_t modified = 100, const std::string& home = "/home/me") {
    cv1::CoreToApp m;
    auto* f = m.mutable_folder();
    f->set_request_id(id);
    f->set_path(path);
    f->set_home(home);
    f->set_modified(modified);
    for (const auto& e : entries) *f->add_entries() = entryMessage(e);
    play(m);
  }
  void answerUnchanged(std::uint64_t id, const std::string& path, std::int64_t modified = 100) {
    cv1::CoreToApp m;
    m.mutable_folder()->set_request_id(id);
    m.mutable_folder()->set_path(path);
    m.mutable_folder()->set_modified(modified);
    m.mutable_folder()->set_unchanged(true);
    play(m);
  }
  void failListing(std::uint64_t id, const std::string& path, const std::string& error) {
    cv1::CoreToApp m;
    m.mutable_folder()->set_request_id(id);
    m.mutable_folder()->set_path(path);
    m.mutable_folder()->set_error(error);
    play(m);
  }
  std::vector<std::string> paths(const std::vector<FileItem>& list) const {
    std::vector<std::string> out;
    for (const auto& i : list) out.push_back(i.path);
    return out;
  }
  std::vector<std::string> names(const std::vector<FileItem>& list) const {
    std::vector<std::string> out;
    for (const auto& i : list) out.push_back(i.name);
    return out;
  }

  std::shared_ptr<FilesModel> model_;
};

}  // namespace norvo::filebrowser::testing
