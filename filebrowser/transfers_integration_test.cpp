// Transfers through the real core: a batch of staged files uploaded to the
// host of a real shell, whose remote paths arrive there as one paste; and a
// files pane's own uploads and downloads, on a loopback sshd and on this
// computer.
#include <variant>

#include "filebrowser/file_transfers.h"
#include "filebrowser/staging_folder.h"
#include "filebrowser/testing/integration_fixture.h"
#include "session/testing/screen_text.h"
#include "terminalkit/terminal_drop.h"

namespace norvo::filebrowser {
namespace {

using session::FileTransfer;
using testing::FilesIntegration;
namespace fs = std::filesystem;

bool transferFailed(const FileTransfer& t) { return std::holds_alternative<FileTransfer::Failed>(t.state()); }

std::size_t entriesIn(const std::string& folder) {
  // A staging folder comes into being with its first subfolder, and directory_iterator throws on a
  // missing one, so a missing folder counts as 0. Otherwise the count is that of the staged files
  // still there, since each has a subfolder of its own.
  if (!fs::exists(folder)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST_F(FilesIntegration, AStagedBatchPastesTheRemotePathsThatArrivedOnceAllEnded) {
  cv1::Destination plain = box();
  plain.set_keeper(false);
  auto shell = session::testing::openOnHost(*session_, plain);
  auto shows = [&](const std::string& text) {
    return until([&] { return session::testing::screenText(*shell).find(text) != std::string::npos; });
  };
  // The terminal echoes the typed line with $((40+2)) in it, so "ready-42" can only come from the
  // shell having run the command.
  session_->write("echo ready-$((40+2))\r", false, shell->id());
  ASSERT_TRUE(shows("ready-42")) << session::testing::screenText(*shell);

  const fs::path here = std::getenv("HOME");
  // The space and the quote in the name make the later paste depend on shell escaping.
  std::ofstream(here / "a b'c.txt") << "first";
  fs::create_directories(here / "dir");
  std::ofstream(here / "third.txt") << "third";
  auto first = StagedFile::stageCopy((here / "a b'c.txt").string());
  auto folder = StagedFile::stageCopy((here / "dir").string());  // a folder, which the core refuses
  ASSERT_TRUE(first && folder);
  // Typed without Enter, so that the paste completes this command. The literal quoting style makes
  // ls print the space and the quote as they are, which lets the screen be searched for the plain
  // path.
  session_->write("ls -d1 --quoting-style=literal ", false, shell->id());
  // The third item is built by hand with its last field false: it points at the original file and
  // not at a staged copy.
  uploadStaged({*first, *folder, {(here / "third.txt").string(), "third.txt", false}}, shell, *session_);
  // The queue has not run since the call, so the three transfers are listed as soon as
  // uploadStaged returns.
  EXPECT_EQ(shell->transfers().size(), 3u);
  for (const auto& m : sent_->of(cv1::AppToCore::kUpload)) {
    EXPECT_EQ(m.upload().terminal_id(), shell->id());
    EXPECT_EQ(m.upload().directory(), "") << "into the host's Downloads folder";
  }

  // The session's list empties when each transfer has ended, while the shell's list keeps the
  // failed one; waiting for the shell's list to empty would run into the timeout.
  ASSERT_TRUE(until([&] { return session_->transfers.empty(); }));
  ASSERT_EQ(shell->transfers().size(), 1u);
  EXPECT_TRUE(transferFailed(*shell->transfers()[0])) << "the failed one stays listed";
  EXPECT_EQ(shell->transfers()[0]->name(), "dir");
  EXPECT_EQ(entriesIn(stagingFolder("Uploads")), 0u) << "staged copies go, the failed one's too";
  EXPECT_TRUE(fs::exists(here / "third.txt")) << "a file not staged is left alone";

  const auto pastes = sent_->of(cv1::AppToCore::kInput);
  ASSERT_EQ(pastes.size(), 1u);
  const std::string downloads = onHost("Downloads");
  // One message carries the whole batch: the paths that arrived, in the order they were given,
  // without the refused folder between them.
  EXPECT_EQ(pastes[0].input().paste(),
            terminalkit::TerminalDrop::escapedPaths({downloads + "/a b'c.txt", downloads + "/third.txt"}));
  session_->write("\r", false, shell->id());
  ASSERT_TRUE(shows(downloads + "/third.txt")) << session::testing::screenText(*shell);
  EXPECT_NE(session::testing::screenText(*shell).find(downloads + "/a b'c.txt"), std::string::npos);
  EXPECT_EQ(session::testing::screenText(*shell).find("No such file"), std::string::npos);

  // A batch of which nothing arrived pastes nothing.
  auto again = StagedFile::stageCopy((here / "dir").string());
  ASSERT_TRUE(again);
  uploadStaged({*again}, shell, *session_);
  ASSERT_TRUE(until([&] { return session_->transfers.empty(); }));
  // Still the one paste of the first batch.
  EXPECT_EQ(sent_->of(cv1::AppToCore::kInput).size(), 1u);
}

TEST_F(FilesIntegration, APanesUploadsAndDownloadsAreTransfersUntilTheyEnd) {
  put("in/", {});
  model_->open(box(), "Box", std::nullopt, onHost("in"));
  ASSERT_TRUE(listed());
  const fs::path here = std::getenv("HOME");
  std::ofstream(here / "one.txt") << "1";
  auto copy = StagedFile::stageCopy((here / "one.txt").string());
  ASSERT_TRUE(copy);
  // The same local file goes up twice, as a staged copy under its own name and directly under the
  // name "two.txt", so the uploads don't meet on the host.
  model_->upload({*copy, {(here / "one.txt").string(), "two.txt", false}});
  ASSERT_EQ(model_->transfers().size(), 2u);
  const auto uploads = sent_->of(cv1::AppToCore::kUpload);
  ASSERT_EQ(uploads.size(), 2u);
  for (const auto& m : uploads) {
    // A pane's upload names no terminal and gives its directory, where the shell's batch gives its
    // terminal and leaves the directory empty.
    EXPECT_EQ(m.upload().terminal_id(), 0u);
    EXPECT_EQ(m.upload().directory(), onHost("in"));
  }
  ASSERT_TRUE(until([&] { return model_->transfers().empty(); }));
  // The new listing has its own answer, which may come after the last transfer has ended, hence a
  // second wait. The fixture's names() sorts, so the pane's order doesn't matter here.
  ASSERT_TRUE(until([&] { return names(model_->items()) == std::vector<std::string>{"one.txt", "two.txt"}; }))
      << "the folder is listed again";
  EXPECT_EQ(entriesIn(stagingFolder("Uploads")), 0u);

  // A download from the host lands in a folder of its own.
  std::optional<std::string> local;
  // A flag apart from `local`, because none is a valid answer and could not be told from no answer
  // yet.
  bool answered = false;
  model_->download(itemAt(onHost("in/one.txt"), false), [&](std::optional<std::string> path) {
    local = std::move(path);
    answered = true;
  });
  EXPECT_EQ(model_->transfers().size(), 1u);
  ASSERT_TRUE(until([&] { return answered; }));
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(fs::path(*local).filename(), "one.txt");
  // The file lies two levels down, as Downloads/UUID/one.txt, so the parent of its parent is the
  // staging folder.
  EXPECT_EQ(fs::path(*local).parent_path().parent_path().string(), stagingFolder("Downloads"));
  EXPECT_EQ(std::ifstream(*local).get(), '1');
  EXPECT_TRUE(model_->transfers().empty());

  // A failed one stays until it is removed, and answers none.
  answered = false;
  model_->download(itemAt(onHost("in/missing"), false), [&](std::optional<std::string> path) {
    local = std::move(path);
    answered = true;
  });
  ASSERT_TRUE(until([&] { return answered; }));
  // `local` still held the path of the first download, so none here was set by this answer.
  EXPECT_EQ(local, std::nullopt);
  ASSERT_EQ(model_->transfers().size(), 1u);
  EXPECT_TRUE(transferFailed(*model_->transfers()[0]));
  // forgetTransfer leaves a failed transfer in the list; removeTransfer takes it out.
  model_->forgetTransfer(model_->transfers()[0]);
  EXPECT_EQ(model_->transfers().size(), 1u);
  model_->removeTransfer(model_->transfers()[0]);
  EXPECT_TRUE(model_->transfers().empty());

  // This computer's item is its own file, at once.
  auto pane = herePane();
  const std::size_t downloads = sentOf(cv1::AppToCore::kDownload);
  // Nothing runs the queue between this call and the checks, so the callback must be called inside
  // download(). The count taken before allows for the two downloads already sent.
  pane->download(itemAt((here / "one.txt").string(), false), [&](std::optional<std::string> path) { local = path; });
  EXPECT_EQ(local, (here / "one.txt").string());
  EXPECT_EQ(sentOf(cv1::AppToCore::kDownload), downloads);
  EXPECT_TRUE(pane->transfers().empty());
}

}  // namespace
}  // namespace norvo::filebrowser
