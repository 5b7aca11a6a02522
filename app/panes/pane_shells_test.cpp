// The pane's views over real shells: the real core in real keepers, a home
// and keepers folder of the test's own. Splits and stacks made from a bar
// show their prompts and "Close Tab" ends the keeper; the Korean-input line
// after a command typed in Hangul; files dropped on a local pane reach bash.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>

#include "app/panes/pane_content.h"
#include "app/panes/pane_lines.h"
#include "app/panes/pane_stack.h"
#include "app/terminal/terminal_pane_view.h"
#include "desks/testing/local_shells_fixture.h"

namespace norvo::app_panes {
namespace {

namespace cv1 = ::norvo::core::v1;
using desks::PaneID;
using desks::testing::T;
using session::TerminalHandle;

class PaneShells : public desks::testing::LocalShellsTest {
 protected:
  void TearDown() override {
    stacks_.clear();
    panes_.clear();
    LocalShellsTest::TearDown();
  }
  // Runs the session's queue and Qt's events until `done` holds.
  bool settled(const std::function<bool()>& done) {
    return until([&] {
      QApplication::processEvents();
      return done();
    });
  }
  bool shows(const TerminalHandle& h, const std::string& text) {
    return settled([&] { return screen(h).find(text) != std::string::npos; });
  }
  PaneStack& stack(PaneID shown) {
    stacks_.push_back(std::make_unique<PaneStack>(window_, window_->tabs()[0], shown, new QWidget));
    stacks_.back()->resize(600, 300);
    return *stacks_.back();
  }
  PaneContent& pane(const std::shared_ptr<TerminalHandle>& handle) {
    PaneContent::Options options;
    options.facts.deviceID = std::string(desks::testing::kThisDevice);
    panes_.push_back(std::make_unique<PaneContent>(handle, app_.terminalSession, PaneContent::Hooks{}, options));
    panes_.back()->resize(800, 480);
    panes_.back()->show();
    return *panes_.back();
  }
  // A desk of one local shell at its prompt.
  std::shared_ptr<TerminalHandle> firstShell() {
    startAs(desks::testing::kThisDevice);
    window_->newDesk();
    auto shell = newest();
    EXPECT_TRUE(prompted(*shell)) << screen(*shell);
    return shell;
  }

  std::vector<std::unique_ptr<PaneStack>> stacks_;
  std::vector<std::unique_ptr<PaneContent>> panes_;
};

TEST_F(PaneShells, SplitAndStackedFromTheBarShowPromptsAndCloseTabEndsTheKeeper) {
  auto first = firstShell();
  ASSERT_NE(first, nullptr);
  desks::WindowTab& desk = *window_->tabs()[0];

  stack(T(first->id())).tabBar()->splitRightButton()->click();
  ASSERT_TRUE(settled([&] { return desk.tab().tree().leaves().size() == 2; }));
  auto second = newest();
  EXPECT_EQ(desk.tab().tree().leaves(), (std::vector<PaneID>{T(first->id()), T(second->id())}));
  ASSERT_TRUE(prompted(*second)) << screen(*second);

  stack(T(second->id())).tabBar()->newTabButton()->click();
  ASSERT_TRUE(settled([&] { return desk.tab().allPanes().size() == 3; }));
  auto third = newest();
  EXPECT_EQ(desk.tab().stack(T(third->id())), (std::vector<PaneID>{T(second->id()), T(third->id())}));
  ASSERT_TRUE(prompted(*third)) << screen(*third);
  // The pane's own view shows what the shell drew.
  PaneContent& shown = pane(third);
  ASSERT_TRUE(settled([&] { return shown.screenText().trimmed().size() > 0; }));
  type(*third, "echo stacked-$((6*7))\r");
  EXPECT_TRUE(shows(*third, "stacked-42")) << screen(*third);

  const std::string keeper = third->keeperID();
  ASSERT_TRUE(listed().contains(keeper));
  PaneTab* tab = stack(T(third->id())).tabBar()->tab(T(third->id()));
  ASSERT_NE(tab, nullptr);
  ASSERT_FALSE(tab->closeButton()->isHidden());
  tab->closeButton()->click();
  EXPECT_TRUE(polled([&] {
    QApplication::processEvents();
    return !listed().contains(keeper);
  }));
  EXPECT_EQ(desk.tab().allPanes(), (std::vector<PaneID>{T(first->id()), T(second->id())}));
  EXPECT_TRUE(listed().contains(first->keeperID()));
  EXPECT_TRUE(listed().contains(second->keeperID()));
}

TEST_F(PaneShells, AKoreanTypedCommandOffersTheMeantOneAndRunsIt) {
  auto shell = firstShell();
  ASSERT_NE(shell, nullptr);
  PaneContent& p = pane(shell);
  // 햣 is g, i, t on the Korean two-set keyboard.
  type(*shell, "햣\r");
  ASSERT_TRUE(shows(*shell, "햣")) << screen(*shell);
  ASSERT_TRUE(settled([&] { return p.koreanLine() != nullptr && p.koreanLine()->isVisible(); })) << screen(*shell);
  EXPECT_EQ(shell->typedInKorean()->meant, "git");

  // Dismissing sends nothing and takes the line away.
  sent_->clear();
  p.koreanLine()->dismiss()->click();
  ASSERT_TRUE(settled([&] { return p.koreanLine() == nullptr; }));
  EXPECT_TRUE(sent_->of(cv1::AppToCore::kWrite).empty());

  type(*shell, "햣\r");
  ASSERT_TRUE(settled([&] { return p.koreanLine() != nullptr && p.koreanLine()->isVisible(); })) << screen(*shell);
  sent_->clear();
  p.koreanLine()->run()->click();
  const auto writes = sent_->of(cv1::AppToCore::kWrite);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].write().data(), "git");
  EXPECT_TRUE(writes[0].write().paste());
  EXPECT_EQ(writes[1].write().data(), "\r");
  EXPECT_FALSE(writes[1].write().paste());
  // git without arguments prints its usage, which ends with this.
  EXPECT_TRUE(shows(*shell, "'git help git'")) << screen(*shell);
}

TEST_F(PaneShells, FilesDroppedOnALocalPaneReachBashInOrder) {
  auto shell = firstShell();
  ASSERT_NE(shell, nullptr);
  PaneContent& p = pane(shell);
  const std::filesystem::path folder = std::filesystem::path(std::getenv("HOME")) / "drop";
  std::filesystem::create_directories(folder);
  const std::vector<std::string> names = {"it's $HOME (1) & 2", "b\"\\`x` ;*?"};
  QList<QUrl> urls;
  for (const auto& name : names) {
    std::ofstream(folder / name) << "x";
    urls << QUrl::fromLocalFile(QString::fromStdString((folder / name).string()));
  }
  type(*shell, "printf '<%s>\\n' ");
  ASSERT_TRUE(shows(*shell, "printf '<%s>\\n' ")) << screen(*shell);

  QMimeData data;
  data.setUrls(urls);
  QWidget* target = p.terminalPane();
  const QPoint at = target->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  ASSERT_TRUE(enter.isAccepted());
  sent_->clear();
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  EXPECT_TRUE(drop.isAccepted());
  ASSERT_EQ(sent_->of(cv1::AppToCore::kInput).size(), 1u) << "one paste";

  type(*shell, "\r");
  const std::string first = "<" + (folder / names[0]).string() + ">";
  const std::string second = "<" + (folder / names[1]).string() + ">";
  ASSERT_TRUE(shows(*shell, second)) << screen(*shell);
  const std::string text = screen(*shell);
  EXPECT_LT(text.find(first), text.find(second)) << text;
}

}  // namespace
}  // namespace norvo::app_panes
