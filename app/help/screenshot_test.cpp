// Pictures of the help page in both appearances (`make screenshots`): a
// shipped document with a table, a task list, code, a picture and nested
// lists, top and further down; a search; the "Not in Help" alert; and the
// page of a build without help.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "app/help/help_view.h"
#include "app/kit/appearance.h"
#include "app/kit/components.h"
#include "app/kit/dialog_sheet.h"
#include "app/testing/screenshot.h"

namespace norvo::app_help {
namespace {

namespace fs = std::filesystem;

// The parameter is the name of the appearance. It is handed to the appearance setting and also
// ends the name of each picture.
class HelpScreenshot : public ::testing::TestWithParam<const char*> {
 protected:
  // The skip comes before any change to the appearance; a failed load is fatal here and keeps the
  // test body from running.
  void SetUp() override {
    if (!app_testing::screenshotsWanted()) GTEST_SKIP() << "make screenshots takes these";
    app_kit::Appearance::instance().follow(GetParam());
    auto loaded = helpbook::HelpLibrary::load(kFolder, "Norvo 1.0");
    ASSERT_TRUE(loaded.has_value());
    library_ = std::move(*loaded);
  }
  // Runs after a skip too. Putting the appearance back to "system" keeps light or dark from
  // leaking into later tests of the same process.
  void TearDown() override {
    window_.reset();
    app_kit::Appearance::instance().follow("system");
  }

  // No observable is given for the search text, so the page learns of changes only through its own
  // field.
  HelpView& make(const helpbook::HelpLibrary* library) {
    window_ = std::make_unique<QWidget>();
    window_->setWindowTitle("Help");
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    HelpView::Search search;
    search.get = [this] { return search_; };
    search.set = [this](std::string text) { search_ = std::move(text); };
    view_ = new HelpView({&navigation_, library, kFolder, "Norvo"}, std::move(search), [](const std::string&) {},
                         window_.get());
    layout->addWidget(view_);
    window_->resize(1100, 760);
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    settle();
    return *view_;
  }
  // Stricter than waiting for the scroll alone: handling an event can queue another, so several
  // passes run, and 50 ms more let the window be painted before the picture is taken.
  void settle() {
    QTRY_VERIFY_WITH_TIMEOUT(!view_->scrolling(), 5000);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    QTest::qWait(50);
  }
  // shoot("search") under "dark" saves "help-search-dark".
  void shoot(const std::string& what) { app_testing::saveScreenshot(*window_, "help-" + what + "-" + GetParam()); }

  const fs::path kFolder = NORVO_BINARY_DIR "/share/norvo/help";
  std::optional<helpbook::HelpLibrary> library_;
  helpbook::HelpNavigation navigation_;
  std::string search_;
  std::unique_ptr<QWidget> window_;
  HelpView* view_ = nullptr;
};

TEST_P(HelpScreenshot, ADocumentWithEveryKindOfBlock) {
  HelpView& view = make(&*library_);
  navigation_.go("welcome.md", std::nullopt, *library_);
  settle();
  shoot("document");
  QScrollBar* bar = view.documentScroll()->verticalScrollBar();
  // 700 pixels down, or the end of a document too short for that.
  bar->setValue(std::min(bar->maximum(), 700));
  settle();
  shoot("document-further");
  navigation_.go("shortcuts.md", std::nullopt, *library_);
  settle();
  shoot("shortcuts");
}

TEST_P(HelpScreenshot, ASearch) {
  HelpView& view = make(&*library_);
  QLineEdit* field = view.searchField()->field();
  field->setFocus();
  QTest::keyClicks(field, "ssh key");
  settle();
  shoot("search");
  // Typed keys are added to what the field holds, so the first search has to go before the second.
  field->clear();
  QTest::keyClicks(field, "telephone");
  settle();
  shoot("search-none");
}

TEST_P(HelpScreenshot, TheNotInHelpAlert) {
  HelpView& view = make(&*library_);
  (void)navigation_.follow("app/windows/app_controller.cpp", *library_);
  // The card must be up before settle(), which waits only for scrolling and would let the picture
  // be taken too early.
  QTRY_VERIFY(view.sheet()->card() != nullptr);
  settle();
  shoot("not-in-help");
}

TEST_P(HelpScreenshot, WithoutHelp) {
  make(nullptr);
  shoot("absent");
}

// Runs each test above twice, so that the pictures come in pairs.
INSTANTIATE_TEST_SUITE_P(Appearances, HelpScreenshot, ::testing::Values("light", "dark"));

}  // namespace
}  // namespace norvo::app_help
