// A page turning to another port of its host, and "Open Folder in SFTP".
#include <gtest/gtest.h>

#include <algorithm>

#include "desks/testing/shells_fixture.h"

namespace norvo::desks {
namespace {

using namespace testing;

class LocalPagesTest : public ShellsTest {
 protected:
  void SetUp() override {
    ShellsTest::SetUp();
    shell_ = filedShell(to("me", "box.example"));
    desk_ = deskOf(shell_);
  }
  std::shared_ptr<WebPage> page(std::uint32_t port) { return window_->openPage(port, "/", *shell_, *desk_, false, true); }

  std::shared_ptr<TerminalHandle> shell_;
  std::shared_ptr<WindowTab> desk_;
};

// A port another page of the desk shows: that page goes to the path ("/"
// for none) and comes forward; the reporting page stays as it was.
TEST_F(LocalPagesTest, APortAlreadyShownNavigatesThatPage) {
  for (const auto& [path, want] : std::vector<std::pair<std::string, std::string>>{{"/docs", "/docs"}, {"", "/"}}) {
    SCOPED_TRACE(path);
    auto reporting = page(8080);
    auto shown = page(3000);
    desk_->tab().show(P(reporting->id()));
    const auto loads = shown->loads();
    const int saves = app_.saves;
    window_->openLocalPage({3000, path}, *reporting);
    EXPECT_EQ(shown->path(), want);
    EXPECT_EQ(shown->loads(), loads + 1);
    EXPECT_EQ(desk_->tab().focus(), P(shown->id()));
    EXPECT_FALSE(reporting->closed());
    EXPECT_EQ(desk_->tab().pages().count(reporting->id()), 1u);
    EXPECT_EQ(app_.saves, saves + 1);
  }
}

// A port no page shows, or the reporting page's own port: a new page takes
// the reporting page's place and tab; the old one closes.
TEST_F(LocalPagesTest, ANewPortReplacesTheReportingPageInItsPlace) {
  for (std::uint32_t port : {5000u, 8080u}) {
    SCOPED_TRACE(port);
    auto reporting = page(8080);
    auto stack = desk_->tab().stack(*desk_->tab().place(P(reporting->id())));
    const auto before = desk_->tab().allPanes().size();
    window_->openLocalPage({port, "/next"}, *reporting);
    EXPECT_TRUE(reporting->closed());
    EXPECT_EQ(desk_->tab().pages().count(reporting->id()), 0u);
    EXPECT_EQ(app_.registry.pages().count(reporting->id()), 0u);
    auto added = desk_->tab().pages().rbegin()->second;
    EXPECT_EQ(added->port(), port);
    EXPECT_EQ(added->path(), "/next");
    ASSERT_TRUE(added->destination());
    EXPECT_EQ(added->destination()->host(), "box.example");
    std::replace(stack.begin(), stack.end(), P(reporting->id()), P(added->id()));
    EXPECT_EQ(desk_->tab().stack(*desk_->tab().place(P(added->id()))), stack);
    EXPECT_EQ(desk_->tab().allPanes().size(), before);
    EXPECT_EQ(desk_->tab().focus(), P(added->id()));
  }
}

TEST_F(LocalPagesTest, APageNoDeskOfTheWindowHoldsChangesNothing) {
  auto stranger = app_.registry.openPort(to("me", "box.example"), 8080, "/", "x");
  const auto pages = desk_->tab().pages().size();
  const int saves = app_.saves;
  window_->openLocalPage({3000, "/"}, *stranger);
  EXPECT_EQ(desk_->tab().pages().size(), pages);
  EXPECT_FALSE(stranger->closed());
  EXPECT_EQ(app_.saves, saves);
}

TEST_F(LocalPagesTest, OpenFolderInFilesTakesTheReportedFolderElseTheKnownOneElseHome) {
  struct Case {
    std::string reported, known, want;
  };
  for (const auto& c : std::vector<Case>{{"/srv/app", "/srv/old", "/srv/app"}, {"", "/srv/old", "/srv/old"}, {"", "", "~"}}) {
    SCOPED_TRACE(c.want);
    window_->setShowsHosts(false);
    shell_->setDirectory(c.known);
    tv1::TerminalInfo info;
    info.set_directory(c.reported);
    shell_->setInfo(info);
    sent_->clear();
    window_->openShellFolderInFiles(*shell_);
    const auto& pane = *window_->filesPanes()->active();
    ASSERT_TRUE(pane.destination());
    EXPECT_EQ(pane.destination()->host(), "box.example");
    const auto listings = sent_->of(cv1::AppToCore::kListFolder);
    ASSERT_FALSE(listings.empty());
    EXPECT_EQ(listings.back().list_folder().path(), c.want);
    EXPECT_EQ(pane.hostID(), std::optional(box_.id));
    EXPECT_EQ(pane.hostName(), "Box");
    EXPECT_EQ(window_->page(), SidebarDestination::kFiles);
    EXPECT_TRUE(window_->showsHosts());
  }
  auto here = filedShell();
  window_->filesPanes()->active()->leaveHost();
  window_->setShowsHosts(false);
  window_->openShellFolderInFiles(*here);
  EXPECT_FALSE(window_->filesPanes()->active()->destination());
  EXPECT_FALSE(window_->showsHosts());
}

}  // namespace
}  // namespace norvo::desks
