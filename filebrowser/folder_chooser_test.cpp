// The folder chooser's state and the Get Info sheet's texts and permission
// boxes, against a core the test plays.
#include "filebrowser/folder_chooser.h"

#include <gtest/gtest.h>

#include "filebrowser/file_info_sheet.h"
#include "filebrowser/testing/model_fixture.h"

namespace norvo::filebrowser {
namespace {

// The pane shows /home/me/src before each test, and closed_ counts how often a chooser asked to be
// closed.
class FolderChooserTest : public testing::FilesModelTest {
 protected:
  // The chooser's first listing is for the folder the model shows, so the pane's own listing has
  // to be answered before a chooser is made.
  void SetUp() override {
    FilesModelTest::SetUp();
    model_->open(sshHost("box"), "Box", std::nullopt, "/home/me/src");
    answerListing(lastListing(), "/home/me/src", {{"app", true}, {"lib", true}});
  }
  // Starts the chooser too, so right after this call lastListing() is the chooser's own request,
  // still unanswered.
  std::shared_ptr<FolderChooser> chooser(bool move, std::vector<FileItem> items) {
    auto c = FolderChooser::make(model_, PlaceQuestion{{}, std::move(items), move}, [this] { ++closed_; });
    c->start();
    return c;
  }
  int closed_ = 0;
};

TEST_F(FolderChooserTest, BrowsesFoldersOnlyAndConfirmsWhereItStands) {
  const FileItem app = testing::item({"app", true}, "/home/me/src");
  auto c = chooser(true, {app});
  // An empty path and the root both give the title "/"; only canConfirm() tells them apart.
  EXPECT_EQ(c->title(), "/");
  EXPECT_FALSE(c->canConfirm());
  EXPECT_EQ(c->enclosingFolder(), std::nullopt);
  EXPECT_EQ(listings().back().path(), "/home/me/src");
  // The answer is out of order and holds a hidden folder and a plain file, so the two names
  // expected below show both the filtering and the sorting. Index 0 is then app, the item being
  // moved.
  answerListing(lastListing(), "/home/me/src", {{"lib", true}, {".git", true}, {"app", true}, {"x.txt"}});
  EXPECT_EQ(c->title(), "src");
  EXPECT_EQ(names(c->folders()), (std::vector<std::string>{"app", "lib"}));
  EXPECT_FALSE(c->canEnter(c->folders()[0])) << "a folder among the items";
  EXPECT_TRUE(c->canEnter(c->folders()[1]));
  EXPECT_EQ(c->enclosingFolder(), "/home/me");

  // Only the latest listing's answer counts: a late answer for a folder left earlier is dropped.
  c->load("/home/me/src/lib");
  const auto libListing = lastListing();
  c->load("/");
  const auto rootListing = lastListing();
  // The answers arrive in reverse. The root's listing was asked last and is taken; lib's comes
  // after it but belongs to an older request, so path stays "/".
  answerListing(rootListing, "/", {{"etc", true}});
  answerListing(libListing, "/home/me/src/lib", {{"deep", true}});
  EXPECT_EQ(c->path(), "/");
  EXPECT_EQ(c->title(), "/");
  EXPECT_EQ(c->enclosingFolder(), std::nullopt);
  EXPECT_EQ(c->confirmTitle(), "Move Here");
  c->confirm();
  EXPECT_EQ(closed_, 1);
  const auto op = sent_->of(cv1::AppToCore::kFileOp).back().file_op();
  EXPECT_EQ(op.kind(), cv1::FileOp::KIND_MOVE);
  EXPECT_EQ(op.target(), "/");

  // Copy differs only in the flag.
  model_->running.set(std::nullopt);
  auto copying = chooser(false, {app});
  answerListing(lastListing(), "/home/me/src", {});
  EXPECT_EQ(copying->confirmTitle(), "Copy Here");
  copying->confirm();
  EXPECT_EQ(sent_->of(cv1::AppToCore::kFileOp).back().file_op().kind(), cv1::FileOp::KIND_COPY);
}

TEST_F(FolderChooserTest, AFailedListingAndNoHost) {
  auto c = chooser(false, {});
  // The failure still names its folder, and the chooser takes that as its path. Confirming and
  // going up depend on the path alone, so both stay possible beside the problem text.
  failListing(lastListing(), "/home/me/src", "permission denied");
  EXPECT_EQ(c->problem(), "permission denied");
  EXPECT_TRUE(c->folders().empty());
  EXPECT_TRUE(c->canConfirm());
  EXPECT_EQ(c->enclosingFolder(), "/home/me");

  // With no host the problem is there straight after start(), with no answer played.
  model_->leaveHost();
  auto none = chooser(false, {});
  EXPECT_EQ(none->problem(), std::string(kNoHostOpen));
  EXPECT_FALSE(none->canConfirm());
  EXPECT_EQ(none->title(), "/");
  // Confirming with an empty path must neither close the sheet nor count as done.
  none->confirm();
  EXPECT_EQ(closed_, 0);
}

// Get Info's texts and boxes over a model the test's core answers.
class FileInfoSheetTest : public FolderChooserTest {
 protected:
  std::shared_ptr<FileInfoModel> infoOf(FileItem item) { return FileInfoModel::make(item, session_, sshHost("box")); }
  // Needs a request still pending, since its id is dereferenced. The entry repeats the item's own
  // mode, so an answer about size leaves the permissions as they were.
  void reply(const FileInfoModel& info, std::int64_t size, std::int64_t count, bool done) {
    cv1::CoreToApp m;
    auto* r = m.mutable_info();
    r->set_request_id(*info.request());
    r->set_size(size);
    r->set_items(count);
    r->set_done(done);
    r->mutable_entry()->set_mode(info.item.mode);
    play(m);
  }
  static std::string bytes(std::int64_t n) { return std::to_string(n) + " bytes"; }
};

TEST_F(FileInfoSheetTest, KindAndSizeTexts) {
  // Knows a single type, so x.png gets an empty description and must fall back to "Document", as
  // the name without an extension does.
  const auto describe = [](const std::string& type) { return type == "text/plain" ? std::string("plain text document") : ""; };
  struct Case {
    bool folder, link, broken;
    std::string name, kind;
  };
  // The rows fix the precedence: broken before link, link before folder, and the type's
  // description only for what is left.
  for (const Case& c : {Case{false, true, true, "l", "Broken link"}, Case{true, true, false, "l", "Link to Folder"},
                        Case{false, true, false, "l", "Link"}, Case{true, false, false, "d", "Folder"},
                        Case{false, false, false, "a.txt", "plain text document"},
                        Case{false, false, false, "blob", "Document"}, Case{false, false, false, "x.png", "Document"}}) {
    FileItem item;
    item.name = c.name;
    item.folder = c.folder;
    item.link = c.link;
    item.broken = c.broken;
    EXPECT_EQ(FileInfoSheet::kindText(item, describe), c.kind) << c.name;
  }

  FileItem folder = testing::item({"d", true}, "/home/me/src");
  auto info = infoOf(folder);
  FileInfoSheet sheet(model_, info);
  EXPECT_EQ(sheet.sizeText(bytes), "Counting\u2026");
  reply(*info, 10, 1, false);
  EXPECT_EQ(sheet.sizeText(bytes), "10 bytes \u00B7 1 item \u00B7 counting\u2026");
  reply(*info, 30, 4, true);
  EXPECT_EQ(sheet.sizeText(bytes), "30 bytes \u00B7 4 items");
  auto empty = infoOf(folder);
  // A finished folder shows its count even at zero, while the file below shows its size alone.
  reply(*empty, 0, 0, true);
  EXPECT_EQ(FileInfoSheet(model_, empty).sizeText(bytes), "0 bytes \u00B7 0 items");
  auto file = infoOf(testing::item({"a.txt", false, 5}, "/home/me/src"));
  reply(*file, 5, 0, true);
  EXPECT_EQ(FileInfoSheet(model_, file).sizeText(bytes), "5 bytes");
  // Closing the sheet stops the count and cancels its request.
  auto counted = infoOf(folder);
  // Closed before any answer came, so there is no size to show and the text is a dash.
  FileInfoSheet(model_, counted).close();
  EXPECT_EQ(counted->request(), std::nullopt);
  EXPECT_FALSE(counted->counting());
  EXPECT_EQ(FileInfoSheet(model_, counted).sizeText(bytes), "\u2014");
  // Exactly one: the sheets above that were dropped without close() sent no cancel.
  EXPECT_EQ(sent_->of(cv1::AppToCore::kCancelFileOp).size(), 1u);
}

TEST_F(FileInfoSheetTest, PermissionBoxesKeepTheSpecialBitsAndApplyOnlyAnEdit) {
  FileItem file = testing::item({"run"}, "/home/me/src");
  // Octal: 4000 is the set-user-ID bit, 755 is rwxr-xr-x.
  file.mode = 04755;
  auto info = infoOf(file);
  FileInfoSheet sheet(model_, info);
  EXPECT_EQ(FileInfoSheet::modeText(info->mode()), "4755");
  EXPECT_EQ(FileInfoSheet::modeText(0), "0");
  EXPECT_EQ(FileInfoSheet::modeText(0100644), "644");
  // The first argument is the class (0 owner, 1 group, 2 others), the second the right (4 read, 2
  // write, 1 execute). In 755 the 5 is 4 + 1, so only the two write boxes after the owner's are
  // clear.
  const std::vector<bool> shown = {sheet.bit(0, 4), sheet.bit(0, 2), sheet.bit(0, 1), sheet.bit(1, 4), sheet.bit(1, 2),
                                   sheet.bit(1, 1), sheet.bit(2, 4), sheet.bit(2, 2), sheet.bit(2, 1)};
  EXPECT_EQ(shown, (std::vector<bool>{true, true, true, true, false, true, true, false, true}));
  EXPECT_FALSE(sheet.canApply());
  sheet.setBit(2, 2, true);
  EXPECT_EQ(info->mode(), 04757u);
  EXPECT_TRUE(sheet.canApply());
  // The mode is back at 04755, equal to the applied one, so nothing is left to apply.
  sheet.setBit(2, 2, false);
  EXPECT_FALSE(sheet.canApply()) << "tick and untick";
  // Group goes from 5 to 4, giving 04745. This edit stays pending, so the refusal below comes from
  // the running operation alone.
  sheet.setBit(1, 1, false);
  model_->running.set(std::pair{3ull, std::string("Copy")});
  EXPECT_FALSE(sheet.canApply()) << "an operation runs";
  model_->running.set(std::nullopt);

  sheet.apply();
  auto op = sent_->of(cv1::AppToCore::kFileOp).back().file_op();
  EXPECT_EQ(op.kind(), cv1::FileOp::KIND_SET_MODE);
  EXPECT_EQ(op.mode(), 04745u) << "the set-id bit is sent";
  EXPECT_FALSE(sheet.canApply()) << "running";
  cv1::CoreToApp done;
  done.mutable_file_op_done()->set_request_id(op.request_id());
  done.mutable_file_op_done()->set_error("operation not permitted");
  play(done);
  EXPECT_EQ(info->applied(), 04755u) << "a refused change keeps the edit pending";
  EXPECT_TRUE(sheet.canApply());
  sheet.apply();
  op = sent_->of(cv1::AppToCore::kFileOp).back().file_op();
  // The reused message needs the second operation's id; an empty error means success, and only
  // then does applied() move to the new mode.
  done.mutable_file_op_done()->set_request_id(op.request_id());
  done.mutable_file_op_done()->set_error("");
  play(done);
  EXPECT_EQ(info->applied(), 04745u);
  EXPECT_FALSE(sheet.canApply());
}

}  // namespace
}  // namespace norvo::filebrowser
