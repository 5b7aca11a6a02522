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
  // Only the name is required and the constructor is not explicit, so a braced {"a"} in a list of
  // entries makes a plain file of size 0. The other arguments go by position.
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

// Sets these seven fields and leaves whatever else the message has at its default.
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

// Goes through the message and FileItem::fromEntry instead of filling the item's fields here, so a
// change to that conversion reaches the tests that use it.
inline FileItem item(const Entry& e, const std::string& folder = "/d") {
  return FileItem::fromEntry(entryMessage(e), folder);
}

class FilesModelTest : public session::testing::SessionTest {
 protected:
  void SetUp() override {
    // The model is made on session_ and queue_, which the base fixture holds, so the base is set
    // up first.
    SessionTest::SetUp();
    model_ = FilesModel::make(session_, queue_, history_);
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
  // Needs at least one listing sent: back() of an empty vector is undefined. The id is copied out
  // before the temporary vector goes.
  std::uint64_t lastListing() const { return listings().back().request_id(); }
  // The core answers listing `id` with `path` and `entries`.
  void answerListing(std::uint64_t id, const std::string& path, const std::vector<Entry>& entries,
                     std::int64_t modified = 100, const std::string& home = "/home/me") {
    // `modified` is the time of the folder itself, apart from the times of its entries. Its
    // default of 100 is also that of answerUnchanged, so the two played in turn describe a folder
    // that stayed the same.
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
    // Carries neither entries nor a home; the flag alone says that the earlier listing still
    // holds. Each mutable_folder() call returns the same submessage.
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
  // Of a listing, or of the entries shown.
  template <class Items>
  std::vector<std::string> paths(const Items& list) const {
    // Keeps the order of `list` and its duplicates, so a test can check the order too.
    std::vector<std::string> out;
    for (const auto& i : list) out.push_back(i.path);
    return out;
  }
  template <class Items>
  std::vector<std::string> names(const Items& list) const {
    std::vector<std::string> out;
    for (const auto& i : list) out.push_back(i.name);
    return out;
  }

  // A history of the test's own: the app's one would carry steps from test to test.
  std::shared_ptr<FileHistory> history_ = std::make_shared<FileHistory>();
  std::shared_ptr<FilesModel> model_;
};

// One change the core reports at the end of a file operation.
struct FileOpsChange {
  FileOpsChange(std::string from, std::string to, bool moved = false, std::string replaced = "")
      : from(std::move(from)), to(std::move(to)), moved(moved), replaced(std::move(replaced)) {}
  std::string from;
  std::string to;
  bool moved;
  std::string replaced;
};

// A pane showing "/d" on host "box", for the file commands.
class FileOpsTest : public FilesModelTest {
 protected:
  // Opening the pane sends a listing, which has to be answered for the pane to show "a" and "b".
  // Each test therefore starts with one listing already in listings().
  void SetUp() override {
    FilesModelTest::SetUp();
    model_->open(sshHost("box"), "Box", std::nullopt, "/d");
    answerListing(lastListing(), "/d", {{"a"}, {"b"}});
  }
  std::vector<cv1::FileOp> fileOps() const {
    std::vector<cv1::FileOp> out;
    for (const auto& m : sent_->of(cv1::AppToCore::kFileOp)) out.push_back(m.file_op());
    return out;
  }
  std::size_t sentOf(cv1::AppToCore::KindCase kind) const { return sent_->of(kind).size(); }
  std::vector<std::string> lastOpPaths() const {
    // A copy, because fileOps() returns a temporary and the iterators below must not outlive their
    // message. At least one operation must have been sent.
    const auto op = fileOps().back();
    return {op.paths().begin(), op.paths().end()};
  }
  std::vector<std::string> lastOpExact() const {
    const auto op = fileOps().back();
    return {op.exact().begin(), op.exact().end()};
  }
  // The core ends the last file operation.
  void finish(const std::vector<FileOpsChange>& changes, const std::string& error = "", bool cancelled = false,
              std::uint32_t linksLeftOut = 0) {
    cv1::CoreToApp m;
    auto* done = m.mutable_file_op_done();
    // Answers the newest operation, so an older one can't be ended from here. Changes, error and
    // cancellation are set independently: a test can play an operation that failed or was
    // cancelled after some of its changes were made.
    done->set_request_id(fileOps().back().request_id());
    for (const auto& c : changes) {
      auto* change = done->add_changes();
      change->set_from(c.from);
      change->set_to(c.to);
      change->set_moved(c.moved);
      change->set_replaced(c.replaced);
    }
    done->set_error(error);
    done->set_cancelled(cancelled);
    done->set_links_left_out(linksLeftOut);
    play(m);
  }
  void askNameTaken(const std::string& name, std::uint32_t remaining) {
    cv1::CoreToApp m;
    auto* q = m.mutable_name_taken();
    // The question belongs to the newest operation, which must still be waiting for its end. The
    // two files share a name but differ in size (1 and 2) and folder ("/src" and "/d"), so a test
    // can tell which side it sees.
    q->set_request_id(fileOps().back().request_id());
    *q->mutable_incoming() = entryMessage(Entry(name, false, 1, 0, "/src"));
    *q->mutable_existing() = entryMessage(Entry(name, false, 2, 0, "/d"));
    q->set_folder("/d");
    q->set_remaining(remaining);
    play(m);
  }
  static FileItem fileAt(const std::string& path, bool link = false) {
    FileItem item;
    item.path = path;
    // For "/d/a" the last slash is at 2, so the name is "a". Without a slash rfind gives npos, and
    // npos + 1 wraps to 0: the whole path is the name.
    item.name = path.substr(path.rfind('/') + 1);
    item.link = link;
    return item;
  }
  // The kinds of the last recorded step's items, or "no step".
  std::string lastStepKinds() const {
    if (history_->undoSteps().empty()) return "no step";
    std::string out;
    for (const auto& item : history_->undoSteps().back().items) {
      // The words stand in the order of the alternatives of `kind`, as index() picks them; a new
      // alternative needs its word here, or the read goes past the array. A step that made one
      // item and moved another gives "made moved".
      static constexpr const char* kNames[] = {"made", "moved", "trashed", "mode"};
      out += std::string(out.empty() ? "" : " ") + kNames[item.kind.index()];
    }
    return out;
  }
};

}  // namespace norvo::filebrowser::testing
