// Where a page's downloads go: the names a page may suggest, the free file
// reserved for each, the Downloads folder, and the page's state line with
// and without the question an agent-used page asks first.
#include "desks/page_downloads.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/temp_dir.h"
#include "desks/web_page.h"

namespace norvo::desks {
namespace {

TEST(DownloadName, KeepsTheLastComponentWithoutHiddenCharacters) {
  // Pairs of suggested and expected name. "folder/" has nothing after its last slash, and
  // "../../.bashrc" is cut to a name that begins with a dot; both therefore fall back.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"report.pdf", "report.pdf"},
      {"a/b/report.pdf", "report.pdf"},
      {"folder/", "Download"},
      {"", "Download"},
      {".", "Download"},
      {"..", "Download"},
      {"../../.bashrc", "Download"},
      {".hidden", "Download"},
      {"in\nvoice\x01.pdf", "invoice.pdf"},
      {"photo\u202egpj.exe", "photogpj.exe"},  // a right-to-left override would show "exe.jpg"
      {"\u2066\u200f", "Download"},
      {"r\u00e9sum\u00e9 \u65e5\u672c.txt", "r\u00e9sum\u00e9 \u65e5\u672c.txt"},
  };
  for (const auto& [suggested, name] : cases) EXPECT_EQ(downloadName(suggested), name) << suggested;
}

TEST(ReserveDownload, TakesTheFirstFreeNameAndNeverAnExistingFile) {
  base::testing::TempDir folder("nv-downloads");
  // These files take the names that the cases below ask for, so that numbering has to start.
  folder.write("a.txt", "kept");
  folder.write("a 2.txt", "kept");
  folder.write("notes", "kept");
  folder.write("archive.tar.gz", "kept");
  // The cases share one folder and their order counts: the first "a.txt" creates "a 3.txt", which
  // pushes the second to "a 4.txt". The number goes before the last dot only, hence "archive.tar
  // 2.gz".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.txt", "a 3.txt"}, {"a.txt", "a 4.txt"},  {"notes", "notes 2"},
      {"x/y/b.txt", "b.txt"}, {"archive.tar.gz", "archive.tar 2.gz"}, {"", "Download"},
  };
  for (const auto& [suggested, name] : cases) {
    auto path = reserveDownload(folder.str(), suggested);
    // Has to be an ASSERT, since the lines after it dereference the result.
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(*path, folder.str() + "/" + name) << suggested;
    EXPECT_TRUE(std::filesystem::is_regular_file(*path)) << "reserved before the engine writes";
  }
  // The 4 bytes are the word "kept" written above.
  EXPECT_EQ(std::filesystem::file_size(folder.path() / "a.txt"), 4u) << "nothing is overwritten";
  // A folder that cannot be made (a missing one is made): a file holds its place.
  auto missing = reserveDownload(folder.str() + "/notes/inside", "a.txt");
  // "notes" is a regular file, so opening a path beneath it fails with an error other than EEXIST.
  // That ends the search for a free name instead of trying the next number.
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("could not make"), std::string::npos);
}

// Gives each test a page whose downloads go to a temporary folder and whose alert is answered at
// once with `reply_`.
class PageDownloads : public ::testing::Test {
 protected:
  PageDownloads() {
    page_.downloadsFolder = [this] { return folder_.str(); };
    page_.askInAlert = [this](const std::string& message, std::vector<std::string> buttons,
                              std::function<void(int)> answer) {
      asked_.push_back(message);
      EXPECT_EQ(buttons, (std::vector<std::string>{"Save", "Don't Save"}));
      // The answer is the index of a button: 0 is "Save", 1 is "Don't Save".
      answer(reply_);
    };
  }
  // Turns the callback into a return value. `answered` tells a refusal, which is nullopt, from a
  // callback that never ran. The lambda refers to locals, so the answer has to come before this
  // function returns.
  std::optional<std::string> decide(std::uint64_t id, const std::string& suggested) {
    std::optional<std::string> destination;
    bool answered = false;
    page_.decideDestination(id, suggested, [&](std::optional<std::string> d) {
      destination = std::move(d);
      answered = true;
    });
    EXPECT_TRUE(answered);
    return destination;
  }

  // Declared before `page_`, so it is destroyed after it: the page's hooks refer to this folder.
  base::testing::TempDir folder_{"nv-page-downloads"};
  WebPage page_{1, "saved", std::nullopt, WebPage::Port{3000, "/"}};
  std::vector<std::string> asked_;
  int reply_ = 0;
};

TEST_F(PageDownloads, APageNoAgentUsedSavesWithoutAQuestion) {
  EXPECT_EQ(decide(7, "report.pdf"), folder_.str() + "/report.pdf");
  EXPECT_EQ(page_.downloaded(), "Downloading report.pdf\u2026");
  EXPECT_EQ(page_.downloads().at(7), folder_.str() + "/report.pdf");
  // The first download's reserved file already holds the plain name, though that download has not
  // finished.
  EXPECT_EQ(decide(8, "report.pdf"), folder_.str() + "/report 2.pdf");
  EXPECT_TRUE(asked_.empty());

  page_.downloadFinished(7);
  EXPECT_EQ(page_.downloaded(), "Saved report.pdf to Downloads");
  page_.downloadFailed(8, "Network error");
  EXPECT_EQ(page_.downloaded(), "report 2.pdf was not saved: Network error");
  EXPECT_TRUE(page_.downloads().empty());
  // Download 8 has already failed and 9 never began, so neither call may alter the state line.
  page_.downloadFinished(8);
  page_.downloadFailed(9, "x");
  EXPECT_EQ(page_.downloaded(), "report 2.pdf was not saved: Network error") << "unknown downloads change nothing";
  EXPECT_TRUE(std::filesystem::exists(folder_.path() / "report 2.pdf")) << "the page removes no file";
}

TEST_F(PageDownloads, AMissingDownloadsFolderIsMade) {
  // Two levels are missing, "home" and "Downloads", and both have to be made.
  const std::string folder = folder_.str() + "/home/Downloads";
  page_.downloadsFolder = [folder] { return folder; };
  EXPECT_EQ(decide(1, "data.csv"), folder + "/data.csv") << page_.downloaded();
  EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/data.csv"));
}

TEST_F(PageDownloads, AnAgentUsedPageAsksFirst) {
  page_.setAgentUsed(true);
  reply_ = 1;
  EXPECT_EQ(decide(1, "../setup.sh"), std::nullopt);
  ASSERT_EQ(asked_.size(), 1u);
  // The question shows the name as the page suggested it, path included; only the saved file gets
  // the shortened name, as the second half checks.
  EXPECT_EQ(asked_[0], "Save \u201c../setup.sh\u201d to this computer? An agent has used this page, so what it "
                       "downloads is asked about first: the page, not you, may have asked for it.");
  EXPECT_EQ(page_.downloaded(), "../setup.sh was not saved");
  EXPECT_TRUE(page_.downloads().empty());
  // The refusal comes before any file is reserved, so no empty one is left behind.
  EXPECT_TRUE(std::filesystem::is_empty(folder_.path()));

  reply_ = 0;
  EXPECT_EQ(decide(2, "../setup.sh"), folder_.str() + "/setup.sh");
  EXPECT_EQ(page_.downloaded(), "Downloading setup.sh\u2026");

  // A folder that cannot be made: its place is taken by a file.
  page_.downloadsFolder = [this] { return folder_.str() + "/setup.sh/inside"; };
  // `reply_` is still 0, so the user agrees and the failure comes from the folder alone. It relies
  // on the "setup.sh" file that download 2 created.
  EXPECT_EQ(decide(3, "x.txt"), std::nullopt);
  EXPECT_TRUE(page_.downloaded().starts_with("x.txt was not saved: could not make ")) << page_.downloaded();
}

}  // namespace
}  // namespace norvo::desks
