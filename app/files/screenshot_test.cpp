// Pictures of the files page in both appearances (`make screenshots`): the
// host picker with an empty book and with hosts of several kinds, and two
// panes with the accent bar over the focused one.
#include <gtest/gtest.h>

#include <QApplication>

#include "app/files/files_page.h"
#include "app/kit/appearance.h"
#include "app/testing/screenshot.h"
#include "filebrowser/testing/model_fixture.h"

namespace norvo::app_files {
namespace {

class FilesScreenshot : public filebrowser::testing::FilesModelTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    if (!app_testing::screenshotsWanted()) GTEST_SKIP() << "make screenshots takes these";
    FilesModelTest::SetUp();
    app_kit::Appearance::instance().follow(GetParam());
    context_.connect = &connect_;
    context_.queue = queue_;
    context_.texts = filesTexts();
    panes_ = filebrowser::FilesPanes::make(session_, queue_, history_);
  }
  void TearDown() override {
    page_.reset();
    app_kit::Appearance::instance().follow("system");
    FilesModelTest::TearDown();
  }
  FilesPage& page(int width) {
    page_ = std::make_unique<FilesPage>(panes_, context_, FilesPage::Search{[] { return std::string(); }, {}, nullptr},
                                        true);
    page_->resize(width, 560);
    page_->show();
    QApplication::processEvents();
    return *page_;
  }
  static hosts::SavedHost shotHost(std::string label, std::string address, std::int64_t port,
                                   std::optional<hosts::HostKind> kind, std::string system, std::string os) {
    hosts::SavedHost h;
    h.id = hosts::Uuid::random();
    h.label = std::move(label);
    h.address = std::move(address);
    h.user = "deploy";
    h.port = port;
    h.kind = kind;
    h.system = std::move(system);
    h.os = std::move(os);
    return h;
  }
  std::string name(const char* what) const { return std::string("files-") + what + "-" + GetParam(); }

  connect::ConnectModel connect_;
  FilesContext context_;
  std::shared_ptr<filebrowser::FilesPanes> panes_;
  std::unique_ptr<FilesPage> page_;
};

TEST_P(FilesScreenshot, EmptyPicker) {
  EXPECT_TRUE(app_testing::saveScreenshot(page(900), name("picker-empty")));
}

TEST_P(FilesScreenshot, PickerWithHosts) {
  hosts::HostBook book;
  book.hosts = {shotHost("Web", "web.example.com", 22, std::nullopt, "Linux", "ubuntu"),
                shotHost("Build Box", "10.0.4.12", 2222, hosts::HostKind::kGpu, "Linux", "debian"),
                shotHost("", "nas.local", 0, hosts::HostKind::kNas, "", ""),
                shotHost("Pi", "pi.local", 0, std::nullopt, "Linux", "raspbian"),
                shotHost("Studio", "studio.local", 0, std::nullopt, "Darwin", ""),
                shotHost("Router", "192.168.1.1", 0, hosts::HostKind::kRouter, "", "")};
  connect_.replaceBook(book);
  EXPECT_TRUE(app_testing::saveScreenshot(page(900), name("picker-hosts")));
}

TEST_P(FilesScreenshot, TwoPanesWithTheFocusOnTheRight) {
  auto& p = page(1000);
  panes_->split.set(true);
  panes_->left()->open(sshHost("web.example.com"), "Web", std::nullopt, "/srv/app");
  answerListing(lastListing(), "/srv/app", {{"config", true}, {"logs", true}, {"app.py", false, 4200}, {"README.md"}});
  panes_->right()->open(sshHost("nas.local"), "NAS", std::nullopt, "/volume1/backups");
  answerListing(lastListing(), "/volume1/backups",
                {{"2026-12-17.tar.gz", false, 1 << 30}, {"2026-12-18.tar.gz", false, 1 << 30}, {"keys", true}});
  panes_->right()->selection.set({"/volume1/backups/2026-12-18.tar.gz"});
  ASSERT_TRUE(panes_->focusedRight());
  QApplication::processEvents();
  EXPECT_TRUE(app_testing::saveScreenshot(p, name("two-panes")));
}

INSTANTIATE_TEST_SUITE_P(Appearances, FilesScreenshot, ::testing::Values("dark", "light"));

}  // namespace
}  // namespace norvo::app_files
