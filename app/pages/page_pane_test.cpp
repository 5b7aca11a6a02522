// The page pane over a stand-in view whose widget is a plain text field:
// what the toolbar shows for the page's state, the address field's typed
// text and focus, the agent bar's two forms, the problem view, and the
// keyboard moved into and out of the page's view.
#include "app/pages/page_pane.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace norvo::app_pages {
namespace {

// A page view that records what the pane asks of it.
class PaneStandInView : public desks::PageWebView, public ShownView {
 public:
  PaneStandInView() : widget_(new QLineEdit()) {}
  ~PaneStandInView() override {
    if (widget_ && widget_->parent() == nullptr) delete widget_.data();
  }
  QWidget* shownWidget() const override { return widget_; }

  std::optional<std::string> url() const override { return shown; }
  std::string title() const override { return {}; }
  bool isLoading() const override { return false; }
  Rect bounds() const override { return {}; }
  void goBack() override { asked.push_back("back"); }
  void goForward() override { asked.push_back("forward"); }
  void reload() override { asked.push_back("reload"); }
  void load(const std::string& address) override { asked.push_back("load " + address); }
  void stop() override { asked.push_back("stop"); }
  void callScript(const std::string&, const nlohmann::json&, World, std::function<void(ScriptResult)>) override {}
  void snapshot(std::optional<Rect>, double, std::function<void(Snapshot)>) override {}

  std::optional<std::string> shown;
  std::vector<std::string> asked;

 private:
  QPointer<QLineEdit> widget_;
};

desks::cv1::Destination paneHost() {
  desks::cv1::Destination destination;
  destination.set_host("build.example");
  destination.set_user("ann");
  return destination;
}

class PagePaneTest : public ::testing::Test {
 protected:
  void TearDown() override {
    window_.reset();
    if (page_) page_->setWebView(nullptr);
  }

  // A port page of a host (or an address page), in a pane of a shown window.
  void show(bool web = false) {
    if (web)
      page_ = std::make_shared<desks::WebPage>(7, "saved", std::nullopt,
                                               desks::WebPage::Address{std::string("https://example.org/a")});
    else
      page_ = std::make_shared<desks::WebPage>(7, "saved", paneHost(), desks::WebPage::Port{3000, "/"});
    view_ = std::make_shared<PaneStandInView>();
    page_->setWebView(view_);
    PagePane::Actions actions;
    actions.tookFocus = [this] { ++tookFocus_; };
    actions.retry = [this] { ++retries_; };
    actions.openInBrowser = [this](const QUrl& url) { opened_.push_back(url.toString().toStdString()); };
    actions.close = [this] { ++closes_; };
    window_ = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(window_.get());
    outside_ = new QLineEdit(window_.get());
    column->addWidget(outside_);
    pane_ = new PagePane(page_, [] { return settings::SearchEngine::duckDuckGo; }, std::move(actions), window_.get());
    column->addWidget(pane_, 1);
    window_->resize(900, 500);
    window_->show();
    QApplication::setActiveWindow(window_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }
  QString field() const { return pane_->addressField()->text(); }
  void focusField() {
    pane_->addressField()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane_->addressField()->hasFocus(); }));
  }
  bool viewHasFocus() const { return pane_->host()->view()->hasFocus(); }

  std::shared_ptr<desks::WebPage> page_;
  std::shared_ptr<PaneStandInView> view_;
  std::unique_ptr<QWidget> window_;
  QLineEdit* outside_ = nullptr;
  PagePane* pane_ = nullptr;
  int tookFocus_ = 0, retries_ = 0, closes_ = 0;
  std::vector<std::string> opened_;
};

TEST_F(PagePaneTest, APortPageNamesItsPortAndHostAnAddressPageNeither) {
  show();
  EXPECT_EQ(pane_->objectName(), "page.3000");
  EXPECT_FALSE(pane_->hostLabel()->isHidden());
  EXPECT_EQ(pane_->hostLabel()->text().toStdString(), page_->hostName());
  EXPECT_EQ(field(), "http://localhost:3000/");
  EXPECT_EQ(pane_->addressField()->placeholderText(), "Search or enter an address");
  EXPECT_EQ(pane_->host()->view(), view_->shownWidget());
  window_.reset();
  show(true);
  EXPECT_EQ(pane_->objectName(), "page.web");
  EXPECT_TRUE(pane_->hostLabel()->isHidden());
  EXPECT_EQ(field(), "https://example.org/a");
}

TEST_F(PagePaneTest, TypedTextSurvivesANavigationAndIsRestoredOnLeaving) {
  show();
  page_->useLocalPort(49152);
  focusField();
  pane_->addressField()->setText("half typed");
  page_->showUrl("http://127.0.0.1:49152/docs");
  EXPECT_EQ(field(), "half typed");
  outside_->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !pane_->addressField()->hasFocus(); }));
  EXPECT_EQ(field(), "http://localhost:3000/docs");
  page_->showUrl("http://127.0.0.1:49152/later");
  EXPECT_EQ(field(), "http://localhost:3000/later");
}

TEST_F(PagePaneTest, ReturnGoesWhereTheTextLeadsAndLeavesTheField) {
  show(true);
  focusField();
  pane_->addressField()->setText("two words");
  QTest::keyClick(pane_->addressField(), Qt::Key_Return);
  EXPECT_FALSE(pane_->addressField()->hasFocus());
  ASSERT_FALSE(view_->asked.empty());
  EXPECT_EQ(view_->asked.back(), "load https://duckduckgo.com/?q=two%20words");
  EXPECT_EQ(field().toStdString(), page_->address());
}

TEST_F(PagePaneTest, WantsAddressFocusesTheFieldOnce) {
  show();
  page_->setWantsAddress(true);
  EXPECT_FALSE(page_->wantsAddress());
  EXPECT_TRUE(QTest::qWaitFor([&] { return pane_->addressField()->hasFocus(); }));
  outside_->setFocus();
  QTest::qWait(20);
  EXPECT_FALSE(pane_->addressField()->hasFocus());
}

// "Open Location…" opens a page that wants its address as the desk's
// focused pane: the window's focus request comes in the same turn, and the
// field keeps the keyboard; a later request moves it into the page.
TEST_F(PagePaneTest, TheAddressFieldWinsOverAFocusRequestOfTheSameTurn) {
  show();
  page_->setWantsAddress(true);
  pane_->setFocusRequest(1);
  QTest::qWait(30);
  EXPECT_TRUE(pane_->addressField()->hasFocus());
  pane_->setFocusRequest(2);
  EXPECT_TRUE(QTest::qWaitFor([&] { return viewHasFocus(); }));
}

TEST_F(PagePaneTest, TheAgentBarStopsAndAllowsAgents) {
  show();
  EXPECT_TRUE(pane_->agentBar()->isHidden());
  page_->setAgent("claude");
  ASSERT_FALSE(pane_->agentBar()->isHidden());
  EXPECT_EQ(pane_->agentBar()->objectName(), "page.agent");
  EXPECT_EQ(pane_->agentBar()->findChildren<QLabel*>().back()->text(), "claude is using this page");
  EXPECT_EQ(pane_->agentButton()->text(), "Stop");
  EXPECT_EQ(pane_->agentButton()->objectName(), "page.agent.stop");
  pane_->agentButton()->click();
  EXPECT_TRUE(page_->agentsStopped());
  EXPECT_EQ(page_->agent(), "");
  EXPECT_EQ(pane_->agentBar()->objectName(), "page.agentsStopped");
  EXPECT_EQ(pane_->agentButton()->text(), "Allow");
  EXPECT_EQ(pane_->agentButton()->objectName(), "page.agent.allow");
  EXPECT_EQ(pane_->agentButton()->toolTip(), "Let agents use this page again");
  // Stopped wins over a name; after Allow the name's bar shows again.
  page_->setAgent("codex");
  EXPECT_EQ(pane_->agentBar()->objectName(), "page.agentsStopped");
  pane_->agentButton()->click();
  EXPECT_FALSE(page_->agentsStopped());
  EXPECT_EQ(pane_->agentBar()->objectName(), "page.agent");
  page_->setAgent("");
  pane_->agentFade()->setCurrentTime(pane_->agentFade()->duration());
  EXPECT_TRUE(pane_->agentBar()->isHidden());
}

// Half and a quarter of a wide window, and the width at which the host's
// name read "This compute" and the address "http": the toolbar's items stay
// inside it and apart, the agent's Stop stays whole, the names are cut
// rather than clipped, and the address keeps its room.
TEST_F(PagePaneTest, ANarrowPaneCutsTheNamesAndKeepsTheAddressReadable) {
  show();
  page_->setAgent("An agent");
  pane_->agentFade()->setCurrentTime(pane_->agentFade()->duration());
  window_->layout()->setContentsMargins(0, 0, 0, 0);
  for (const int width : {800, 437, 400, 320}) {
    window_->resize(width, 500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane_->width() == width; })) << width;
    // The bars inside the toolbar are laid out on the next turns.
    for (int turn = 0; turn < 3; ++turn) QApplication::processEvents();
    const QWidget* bar = pane_->backButton()->parentWidget();
    auto place = [&](const QWidget* w) { return QRect(w->mapTo(bar, QPoint(0, 0)), w->size()); };
    std::vector<QRect> items;
    for (const QWidget* w : std::initializer_list<const QWidget*>{
             pane_->backButton(), pane_->forwardButton(), pane_->loadButton(), pane_->addressField()->parentWidget(),
             pane_->agentBar(), pane_->browserButton(), pane_->closeButton()})
      items.push_back(place(w));
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_TRUE(bar->rect().contains(items[i])) << width << ": item " << i << " leaves the toolbar";
      if (i > 0) {
        EXPECT_LE(items[i - 1].right(), items[i].left()) << width << ": items " << i - 1 << " and " << i;
      }
    }
    EXPECT_GE(pane_->agentButton()->width(), pane_->agentButton()->sizeHint().width()) << width;
    EXPECT_GE(pane_->addressField()->width(), width >= 437 ? 120 : 50) << width;
    // A name is shown whole, cut (and so narrower than it would be), or not at all.
    const int name = pane_->hostLabel()->fontMetrics().horizontalAdvance(pane_->hostLabel()->text());
    if (width >= 800) {
      const QLabel* host = pane_->hostLabel();
      EXPECT_EQ(host->fontMetrics().elidedText(host->text(), Qt::ElideRight, host->width()), host->text());
    }
    if (!pane_->hostLabel()->isHidden()) {
      EXPECT_LE(pane_->hostLabel()->width(), name + 1) << width;
    }
  }
}

// The bar comes and goes with an ease-out of 0.2 s on the animation clock,
// which the test holds and moves by hand.
TEST_F(PagePaneTest, TheAgentBarFadesInAndOutWithAnEaseOut) {
  show();
  QVariantAnimation* fade = pane_->agentFade();
  auto opacity = [&] { return static_cast<QGraphicsOpacityEffect*>(pane_->agentBar()->graphicsEffect())->opacity(); };
  auto at = [&](int ms) {
    fade->pause();
    fade->setCurrentTime(ms);
    return opacity();
  };
  page_->setAgent("claude");
  ASSERT_FALSE(pane_->agentBar()->isHidden());
  EXPECT_EQ(fade->duration(), 200);
  EXPECT_DOUBLE_EQ(at(0), 0);
  const double half = at(100);
  EXPECT_GT(half, 0.6) << "an ease-out is most of the way there at half time";
  EXPECT_LT(half, 1);
  EXPECT_DOUBLE_EQ(at(200), 1);
  EXPECT_EQ(fade->state(), QAbstractAnimation::Stopped);

  // Stop brings the stopped form in afresh.
  pane_->agentButton()->click();
  EXPECT_EQ(pane_->agentBar()->objectName(), "page.agentsStopped");
  EXPECT_DOUBLE_EQ(at(0), 0);
  EXPECT_DOUBLE_EQ(at(200), 1);

  // Allow with no agent left: the stopped bar fades out as it read, and
  // only then gives its room back.
  pane_->agentButton()->click();
  EXPECT_FALSE(pane_->agentBar()->isHidden());
  EXPECT_EQ(pane_->agentButton()->text(), "Allow");
  const double going = at(100);
  EXPECT_GT(going, 0);
  EXPECT_LT(going, 0.4);
  EXPECT_FALSE(pane_->agentBar()->isHidden());
  at(200);
  EXPECT_TRUE(pane_->agentBar()->isHidden());

  // An agent back mid-way through a fade-out takes the bar back from there.
  page_->setAgent("codex");
  at(200);
  page_->setAgent("");
  const double left = at(100);
  page_->setAgent("codex");
  EXPECT_FALSE(pane_->agentBar()->isHidden());
  EXPECT_DOUBLE_EQ(at(0), left);
  EXPECT_DOUBLE_EQ(at(200), 1);
}

TEST_F(PagePaneTest, APaneMadeOverAPageInUseShowsItsBarAtOnce) {
  show();
  page_->setAgent("claude");
  PagePane again(page_, {}, {});
  EXPECT_FALSE(again.agentBar()->isHidden());
  EXPECT_EQ(again.agentFade()->state(), QAbstractAnimation::Stopped);
  EXPECT_DOUBLE_EQ(static_cast<QGraphicsOpacityEffect*>(again.agentBar()->graphicsEffect())->opacity(), 1);
}

TEST_F(PagePaneTest, ToolbarButtonsFollowThePage) {
  show();
  EXPECT_FALSE(pane_->backButton()->isEnabled());
  EXPECT_FALSE(pane_->forwardButton()->isEnabled());
  EXPECT_FALSE(pane_->browserButton()->isEnabled()) << "no local port yet";
  page_->setLoading(true);
  EXPECT_EQ(pane_->loadButton()->toolTip(), "Stop Loading");
  pane_->loadButton()->click();
  EXPECT_EQ(view_->asked.back(), "stop");
  page_->setLoading(false);
  page_->setCanGoBack(true);
  EXPECT_EQ(pane_->loadButton()->toolTip(), "Reload");
  EXPECT_TRUE(pane_->backButton()->isEnabled());
  pane_->backButton()->click();
  EXPECT_EQ(view_->asked.back(), "back");

  page_->useLocalPort(49152);
  ASSERT_TRUE(pane_->browserButton()->isEnabled());
  pane_->browserButton()->click();
  EXPECT_EQ(opened_, std::vector<std::string>{"http://127.0.0.1:49152/"});
  pane_->closeButton()->click();
  EXPECT_EQ(closes_, 1);
  EXPECT_EQ(pane_->closeButton()->objectName(), "page.close");
}

TEST_F(PagePaneTest, TheKeysOfABrowserActInThePage) {
  show(true);
  view_->shown = "https://example.org/a";
  pane_->setFocusRequest(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return viewHasFocus(); }));
  QWidget* view = pane_->host()->view();
  QTest::keyClick(view, Qt::Key_Left, Qt::AltModifier);
  EXPECT_TRUE(view_->asked.empty()) << "no history: Back does nothing";
  page_->setCanGoBack(true);
  page_->setCanGoForward(true);
  QTest::keyClick(view, Qt::Key_Left, Qt::AltModifier);
  QTest::keyClick(view, Qt::Key_Right, Qt::AltModifier);
  QTest::keyClick(view, Qt::Key_F5);
  QTest::keyClick(view, Qt::Key_R, Qt::ControlModifier);
  EXPECT_EQ(view_->asked, (std::vector<std::string>{"back", "forward", "reload", "reload"}));
  QTest::keyClick(view, Qt::Key_L, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return pane_->addressField()->hasFocus(); }));
  EXPECT_EQ(pane_->addressField()->selectedText(), "https://example.org/a") << "typing replaces the address";
}

TEST_F(PagePaneTest, ProblemViewAndDownloadNoteShowOnlyWithText) {
  show();
  EXPECT_TRUE(pane_->problemView()->isHidden());
  EXPECT_TRUE(pane_->downloadNote()->isHidden());
  page_->setProblem("Port 3000 could not be opened here.");
  ASSERT_FALSE(pane_->problemView()->isHidden());
  EXPECT_EQ(pane_->problemView()->geometry(), pane_->host()->geometry());
  EXPECT_EQ(problemName(*page_), page_->hostName() + " :3000");
  pane_->retryButton()->click();
  EXPECT_EQ(retries_, 1);
  page_->setProblem("");
  EXPECT_TRUE(pane_->problemView()->isHidden());
}

TEST_F(PagePaneTest, FocusRequestsMoveTheKeyboardInAndCoveringTakesItOutOnlyFromInside) {
  show();
  pane_->setFocusRequest(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return viewHasFocus(); }));
  EXPECT_GE(tookFocus_, 0);
  page_->tookFocus();
  EXPECT_GE(tookFocus_, 1) << "the pane's hook is the page's";
  pane_->setFocusRequest(1);  // the same count asks nothing
  pane_->setCovered(true);
  EXPECT_FALSE(viewHasFocus());
  pane_->setCovered(false);
  outside_->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return outside_->hasFocus(); }));
  pane_->setCovered(true);
  EXPECT_TRUE(outside_->hasFocus()) << "the keyboard was elsewhere";
  pane_->setFocusRequest(2);
  EXPECT_TRUE(QTest::qWaitFor([&] { return viewHasFocus(); }));
}

TEST_F(PagePaneTest, TheWebViewOutlivesItsPane) {
  show();
  QWidget* view = pane_->host()->view();
  delete pane_;
  ASSERT_EQ(view, view_->shownWidget()) << "the page's view was deleted with the pane";
  EXPECT_EQ(view->parent(), nullptr);
}

}  // namespace
}  // namespace norvo::app_pages
