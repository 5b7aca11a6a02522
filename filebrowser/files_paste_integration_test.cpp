// Copy, cut, paste and drops between panes of two logins to the loopback
// sshd and of this computer, through the clipboard interface and the real
// core: what moves, what copies between hosts, and what sends nothing.
#include "connect/destination_text.h"
#include "filebrowser/testing/integration_fixture.h"

namespace norvo::filebrowser {
namespace {

using testing::FilesIntegration;
namespace fs = std::filesystem;

// The app's clipboard for one test: an in-process one, the record cleared.
class PasteTestClipboard {
 public:
  PasteTestClipboard() : previous_(FilesPasteboard::shared()) {
    FilesPasteboard::setShared(board);
    FilesModel::filesClipboard().reset();
  }
  ~PasteTestClipboard() {
    FilesPasteboard::setShared(previous_);
    FilesModel::filesClipboard().reset();
  }
  std::shared_ptr<MemoryPasteboard> board = std::make_shared<MemoryPasteboard>();

 private:
  std::shared_ptr<FilesPasteboard> previous_;
};

// The second login to the same sshd: another host key for the same files.
cv1::Destination pasteTestOtherLogin(cv1::Destination d) {
  d.set_host("localhost");
  return d;
}

std::vector<FileItem> pasteTestItems(const FilesModel& pane, const std::vector<std::string>& names) {
  std::vector<FileItem> out;
  for (const auto& name : names) {
    FileItem item;
    item.path = pane.path() + "/" + name;
    item.name = name;
    out.push_back(std::move(item));
  }
  return out;
}

TEST_F(FilesIntegration, CopyCutAndPasteAcrossFoldersAndHosts) {
  PasteTestClipboard clipboard;
  for (const char* name : {"a", "b", "c"}) put(std::string("src/") + name, name);
  put("dst/", {});
  put("other/", {});
  auto a = paneOn(box(), onHost("src"));
  a->copyToClipboard(pasteTestItems(*a, {"a", "b", "c"}), false);
  EXPECT_EQ(a->report(), "Copied 3 items to the clipboard.");
  EXPECT_FALSE(a->reportIsError());
  a->copyToClipboard(pasteTestItems(*a, {"a"}), true);
  EXPECT_EQ(a->report(), "Cut 1 item: paste it where it goes.");
  EXPECT_EQ(FilesModel::filesClipboard(),
            (FilesModel::ClipboardRecord{connect::destinationKey(box()), {onHost("src/a")}, true}));
  EXPECT_EQ(clipboard.board->pastedPaths(), std::vector<std::string>{onHost("src/a")});
  a->copyToClipboard(pasteTestItems(*a, {"b", "c"}), true);
  EXPECT_EQ(a->report(), "Cut 2 items: paste them where they go.");
  a->copyToClipboard(pasteTestItems(*a, {"a"}), true);

  // Cut, then paste on the same host: a move that clears the record.
  auto dst = paneOn(box(), onHost("dst"));
  EXPECT_TRUE(dst->canPaste());
  EXPECT_TRUE(dst->canPasteMoving());
  std::size_t from = fileOps().size();
  dst->paste();
  ASSERT_TRUE(ended(*dst));
  EXPECT_TRUE(fs::exists(onHost("dst/a")));
  EXPECT_FALSE(fs::exists(onHost("src/a")));
  EXPECT_FALSE(FilesModel::filesClipboard().has_value());
  dst->paste(onHost("other"));  // the second paste copies, what is gone now
  ASSERT_TRUE(ended(*dst));
  EXPECT_EQ(dst->report(), onHost("src/a") + " is gone.") << "in our words, not stat's";
  EXPECT_TRUE(dst->reportIsError());
  auto ops = opsFrom(from);
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].kind(), cv1::FileOp::KIND_MOVE);
  EXPECT_EQ(ops[1].kind(), cv1::FileOp::KIND_COPY);
  EXPECT_EQ(ops[1].target(), onHost("other"));

  // Cut on one login, paste in a pane of the other: a copy between hosts.
  auto b = paneOn(pasteTestOtherLogin(box()), onHost("other"));
  a->copyToClipboard(pasteTestItems(*a, {"b"}), true);
  EXPECT_FALSE(b->canPasteMoving()) << "the items are of another host";
  from = fileOps().size();
  b->paste();
  ASSERT_TRUE(ended(*b));
  ops = opsFrom(from);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].kind(), cv1::FileOp::KIND_PLACE);
  EXPECT_EQ(ops[0].destination().host(), "127.0.0.1") << "sent to the source host";
  EXPECT_EQ(ops[0].to().host(), "localhost");
  EXPECT_TRUE(fs::exists(onHost("other/b")));
  EXPECT_TRUE(fs::exists(onHost("src/b"))) << "nothing is removed on the first host";
  EXPECT_TRUE(FilesModel::filesClipboard()->cut) << "the record stays";

  // Into the items' own folder: Paste copies; "Move Item Here" sends nothing
  // there and is off in a Trash.
  a->copyToClipboard(pasteTestItems(*a, {"c"}), false);
  from = fileOps().size();
  a->pasteMoving();
  EXPECT_EQ(fileOps().size(), from);
  a->paste();
  ASSERT_TRUE(ended(*a));
  ops = opsFrom(from);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].kind(), cv1::FileOp::KIND_COPY);
  EXPECT_EQ(ops[0].target(), onHost("src"));
  EXPECT_TRUE(fs::exists(onHost("src/c 2")));
  a->isTrash.set(true);
  EXPECT_FALSE(a->canPasteMoving());
  EXPECT_TRUE(a->canPaste());
}

TEST_F(FilesIntegration, TextPathsAndThisComputersFilesFromOtherPrograms) {
  PasteTestClipboard clipboard;
  put("t/x", "x");
  put("t/in/", {});
  auto pane = paneOn(box(), onHost("t/in"));
  EXPECT_FALSE(pane->canPaste()) << "an empty clipboard";
  clipboard.board->putText("  " + onHost("t/x") + "  \nnot/a/path\n~/x\n");
  EXPECT_TRUE(pane->canPaste());
  EXPECT_FALSE(pane->canPasteMoving());
  std::size_t from = fileOps().size();
  pane->paste();
  ASSERT_TRUE(ended(*pane));
  auto ops = opsFrom(from);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].kind(), cv1::FileOp::KIND_COPY);
  EXPECT_EQ(std::vector<std::string>(ops[0].paths().begin(), ops[0].paths().end()),
            std::vector<std::string>{onHost("t/x")});
  EXPECT_TRUE(fs::exists(onHost("t/in/x")));

  const fs::path here = std::getenv("HOME");
  std::ofstream(here / "mine.txt") << "m";
  clipboard.board->putFiles({(here / "mine.txt").string()});
  EXPECT_TRUE(pane->canPaste());
  pane->paste();
  const auto uploads = sent_->of(cv1::AppToCore::kUpload);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].upload().local_path(), (here / "mine.txt").string()) << "uploaded from where it lies";
  ASSERT_TRUE(until([&] { return fs::exists(onHost("t/in/mine.txt")); }));
}

TEST_F(FilesIntegration, DropsLeaveOutWhatIsAlreadyThereAndCopyAcrossHosts) {
  put("d/f", "f");
  put("d/sub/", {});
  auto pane = paneOn(box(), onHost("d"));
  const std::string key = connect::destinationKey(box());
  std::size_t from = fileOps().size();
  pane->drop({{key, onHost("d/f")}, {key, onHost("d/sub")}}, onHost("d"), false);
  EXPECT_EQ(fileOps().size(), from) << "already in the folder, without Alt";
  pane->drop({{key, onHost("d/sub")}}, onHost("d/sub"), true);
  EXPECT_EQ(fileOps().size(), from) << "a folder dropped on itself";
  pane->drop({{key, onHost("d/f")}, {key, onHost("d/sub")}}, onHost("d/sub"), false);
  ASSERT_TRUE(ended(*pane));
  auto ops = opsFrom(from);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].kind(), cv1::FileOp::KIND_PLACE);
  EXPECT_EQ(std::vector<std::string>(ops[0].paths().begin(), ops[0].paths().end()),
            std::vector<std::string>{onHost("d/f")});
  EXPECT_TRUE(fs::exists(onHost("d/sub/f")));

  // Items of another host are copied even without Alt; of a host no pane
  // opened, nothing happens.
  auto other = paneOn(pasteTestOtherLogin(box()), onHost("d"));
  from = fileOps().size();
  other->drop({{key, onHost("d/sub/f")}}, onHost("d"), false);
  ASSERT_TRUE(ended(*other));
  ops = opsFrom(from);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].kind(), cv1::FileOp::KIND_PLACE);
  EXPECT_TRUE(ops[0].has_to());
  EXPECT_TRUE(fs::exists(onHost("d/f")));
  EXPECT_TRUE(fs::exists(onHost("d/sub/f")));
  other->drop({{"nobody@192.0.2.1", "/etc/passwd"}}, onHost("d"), true);
  other->drop({{key, onHost("d/f")}, {"@this-device", "/etc/passwd"}}, onHost("d"), true);
  EXPECT_EQ(fileOps().size(), from + 1);
}

}  // namespace
}  // namespace norvo::filebrowser
