// A pane's requests through a session whose core the test plays, and the
// answers given here from real files.
#include "desks/pane_requests.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "session/testing/session_fixture.h"

namespace norvo::desks {
namespace {

namespace fs = std::filesystem;
using session::FileTransfer;
using session::TerminalHandle;

class PaneRequests : public session::testing::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    dir_ = fs::temp_directory_path() / ("pane-requests-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "home" / "src");
    std::ofstream(dir_ / "home" / "src" / "main.cpp") << "x";
    std::ofstream(dir_ / "home" / "notes.md") << "x";
  }
  void TearDown() override {
    fs::remove_all(dir_);
    SessionTest::TearDown();
  }
  std::string home() const { return (dir_ / "home").string(); }
  fs::path dir_;
};

TEST_F(PaneRequests, RemotePathsAskTheCoreUnlessTheShellIsElsewhere) {
  auto handle = open(4, sshTo("box"));
  handle->setDirectory("/srv/app");
  std::vector<std::vector<std::string>> answers;
  auto note = [&](const std::vector<std::string>& a) { answers.push_back(a); };

  askPaths(*session_, *handle, "", {"src/a.c", "b"}, note, home());
  askPaths(*session_, *handle, "/tmp", {"x"}, note, home());
  auto asked = sent_->of(cv1::AppToCore::kFindRemotePaths);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].find_remote_paths().terminal_id(), 4u);
  EXPECT_EQ(asked[0].find_remote_paths().directory(), "/srv/app");
  EXPECT_EQ(asked[0].find_remote_paths().paths_size(), 2);
  EXPECT_EQ(asked[1].find_remote_paths().directory(), "/tmp");
  EXPECT_TRUE(answers.empty());

  cv1::CoreToApp reply;
  reply.mutable_remote_paths()->set_request_id(asked[0].find_remote_paths().request_id());
  reply.mutable_remote_paths()->add_paths("/srv/app/src/a.c");
  reply.mutable_remote_paths()->add_paths("");
  play(reply);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], (std::vector<std::string>{"/srv/app/src/a.c", ""}));

  // Logged in to another machine from there: empty answers, nothing sent.
  tv1::TerminalInfo info;
  info.set_remote("other");
  handle->setInfo(info);
  sent_->clear();
  askPaths(*session_, *handle, "", {"a", "b", "c"}, note, home());
  EXPECT_TRUE(sent_->messages().empty());
  EXPECT_EQ(answers.back(), (std::vector<std::string>{"", "", ""}));
}

// Printed paths as a person reads them, looked up in a real tree.
TEST_F(PaneRequests, PrintedPathsResolveAgainstRealFiles) {
  const std::string h = home();
  // "a/x" beside a folder "a" that holds "x" too; "both" only beside "a".
  fs::create_directories(dir_ / "diff" / "a");
  std::ofstream(dir_ / "diff" / "x") << "x";
  std::ofstream(dir_ / "diff" / "a" / "x") << "x";
  std::ofstream(dir_ / "diff" / "only") << "x";
  fs::create_symlink(dir_ / "nowhere", dir_ / "home" / "dangling");
  fs::create_symlink(dir_ / "diff", dir_ / "home" / "link");
  const std::string d = (dir_ / "diff").string();
  struct Row {
    std::string printed;
    std::string base;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"src/main.cpp", h, h + "/src/main.cpp"},
      {"a/src/main.cpp", h, h + "/src/main.cpp"},  // no folder "a": the rest
      {"b/notes.md", h, h + "/notes.md"},
      {"a/x", d, d + "/a/x"},  // the whole printed path wins
      {"a/only", d, d + "/only"},
      {"b/", h, h},            // the empty rest names the base
      {"b/", d + "/missing", ""},
      {"~", "", h},
      {"~/notes.md", "", h + "/notes.md"},
      {"~/nope", h, ""},
      {"notes.md", "", ""},  // relative with no base: nothing looked up
      {"src", h, h + "/src"},  // a folder is found like a file
      {"src/", h, h + "/src"},
      {"./src//main.cpp", h, h + "/src/main.cpp"},
      {"dangling", h, h + "/dangling"},  // the last link is not followed
      // ".." taken as written (realpath -s -m), not through the link.
      {"link/../notes.md", h, h + "/notes.md"},
      {"~/src/../notes.md", "", h + "/notes.md"},
      {h + "/notes.md", "", h + "/notes.md"},
      {"missing.txt", h, ""},
      {"c/notes.md", h, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.printed + " in " + row.base);
    EXPECT_EQ(resolvePrintedPath(row.printed, row.base, h), row.want);
  }
  EXPECT_TRUE(resolvePrintedPaths({}, h, h, h).empty());
  // The fallback folder stands in for an empty one, and a local pane uses
  // its shell's folder; the answer comes before askPaths returns.
  EXPECT_EQ(resolvePrintedPaths({"notes.md", "main.cpp"}, "", h, h), (std::vector<std::string>{h + "/notes.md", ""}));
  EXPECT_EQ(resolvePrintedPaths({"main.cpp"}, h + "/src", h, h), std::vector<std::string>{h + "/src/main.cpp"});
  auto local = open(5);
  local->setDirectory(h + "/src");
  std::vector<std::string> got;
  askPaths(*session_, *local, "", {"main.cpp", "nope"}, [&](const auto& a) { got = a; }, h);
  EXPECT_EQ(got, (std::vector<std::string>{h + "/src/main.cpp", ""}));
  EXPECT_TRUE(sent_->messages().empty());
}

TEST_F(PaneRequests, AFailedTransferIsDroppedFromItsTerminal) {
  auto handle = open(4, sshTo("box"));
  auto failed = std::make_shared<FileTransfer>(session_->takeTransferID(), "a.png", true);
  session_->trackTransfer(failed, handle, {});
  cv1::CoreToApp end;
  end.mutable_transfer()->set_transfer_id(failed->id());
  end.mutable_transfer()->set_state(cv1::Transfer::STATE_FAILED);
  play(end);
  EXPECT_EQ(handle->transfers(), std::vector<std::shared_ptr<FileTransfer>>{failed}) << "kept to be read";
  dropTransfer(failed, *handle);
  EXPECT_TRUE(handle->transfers().empty());
}

TEST(PaneFiles, PreviewNames) {
  struct Row {
    const char* path;
    const char* want;
  };
  for (const Row& row : std::vector<Row>{{"/srv/a.log", "a.log"},
                                         {"a.log", "a.log"},
                                         {"/srv/", "file"},
                                         {"/srv/.", "file"},
                                         {"/srv/..", "file"},
                                         {"", "file"},
                                         {"..", "file"}}) {
    EXPECT_EQ(previewFileName(row.path), row.want) << row.path;
  }
}


}  // namespace
}  // namespace norvo::desks
