// Pictures for `make screenshots`: a port page and an address page beside a
// real shell, each in its page pane; a host's port page with the agent bar,
// the stopped bar and the problem view in both appearances. Only drawn when
// pictures are asked for (the engine wants a real X server).
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QSplitter>
#include <QVBoxLayout>
#include <QWebEngineProfile>

#include "app/kit/testing/appearances.h"
#include "app/pages/page_pane.h"
#include "app/pages/engine/page_web_view.h"
#include "app/pages/testing/pages_server.h"
#include "app/terminal/testing/view_shell_fixture.h"
#include "base/testing/temp_dir.h"
#include "app/testing/screenshot.h"
#include "terminalkit/testing/resource_folder.h"

namespace norvo::app_pages {
namespace {

// Draws engine pages beside a live shell and saves the window as pictures. Each test types a line
// into the shell, gives showBeside a page, and starts the load only then, with useLocalPort or
// load, so that a view is already attached. It next waits for the title, since loading and drawing
// finish later than the calls that start them, and takes its pictures once the state it wants is
// on screen. The window borrows the shell view from the base fixture, so teardown has to hand it
// back before the window goes.
class PagesScreenshot : public app_terminal::testing::ViewShellFixture {
 protected:
  void SetUp() override {
    // Leaves SetUp before started_ is set, so TearDown knows that the base fixture was never set
    // up.
    if (!app_testing::screenshotsWanted()) GTEST_SKIP() << "pictures only for make screenshots";
    testing::allowEngineInTests();
    // Set ahead of the base SetUp, so that a failure partway through it is still followed by the
    // full teardown.
    started_ = true;
    ViewShellFixture::SetUp();
  }
  void TearDown() override {
    if (!started_) return;
    // The splitter became the view's parent, and a Qt parent deletes its children. The base
    // fixture still holds the view, so it is detached before the window is destroyed.
    if (view) view->setParent(nullptr);
    // The pane belongs to the splitter and dies with the window on the next line; the pointer is
    // cleared first so that it never dangles.
    pane_ = nullptr;
    window_.reset();
    // The page drops its view before the fixture does, so it isn't left referring to one that is
    // gone.
    if (page_) page_->setWebView(nullptr);
    engine_.reset();
    ViewShellFixture::TearDown();
  }

  // The shell on the left, the page's pane on the right.
  void showBeside(std::shared_ptr<desks::WebPage> page) {
    // The argument is empty after the move; the rest of the function uses page_.
    page_ = std::move(page);
    engine_ = std::make_shared<EngineView>(page_);
    page_->setWebView(engine_);
    window_ = std::make_unique<QWidget>();
    window_->setWindowTitle("Norvo");
    auto* row = new QVBoxLayout(window_.get());
    row->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(window_.get());
    row->addWidget(split);
    // Moves the shell view under the splitter, which is what TearDown has to undo.
    split->addWidget(view.get());
    pane_ = new PagePane(page_, [] { return settings::SearchEngine::google; }, {}, split);
    split->addWidget(pane_);
    // The two widths add up to the 1400 pixels the window gets below, giving the page slightly
    // more room than the shell.
    split->setSizes({660, 740});
    window_->resize(1400, 720);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }
  // Once the page has its title and the engine has drawn it.
  void shoot(const std::string& title, const char* name) {
    ASSERT_TRUE(testing::pagesUntil([&] { return page_->title() == title && !page_->isLoading(); }))
        << page_->problem();
    // A title can arrive before any pixel does, so the view is grabbed again and again until it
    // shows something. The picture is saved before the result is checked, which leaves an image to
    // look at when nothing was drawn.
    const bool drawn = testing::pagesUntil([&] { return drewSomething(engine_->widget()->grab().toImage()); });
    EXPECT_TRUE(app_testing::saveScreenshot(*window_, name));
    EXPECT_TRUE(drawn) << "the engine drew nothing";
  }
  // Any pixel of the page's top part unlike its corner: text was drawn.
  static bool drewSomething(const QImage& shown) {
    // An image that can't be read counts as not drawn. Otherwise every third pixel of the top 300
    // rows is compared with the one at (2, 2), which lies in the empty margin of these pages, so a
    // plain background gives false.
    if (shown.isNull()) return false;
    for (int y = 0; y < std::min(shown.height(), 300); y += 3)
      for (int x = 0; x < shown.width(); x += 3)
        if (shown.pixel(x, y) != shown.pixel(2, 2)) return true;
    return false;
  }
  void type(const std::string& line) {
    QTest::keyClicks(view.get(), QString::fromStdString(line));
    QTest::keyClick(view.get(), Qt::Key_Return);
  }

  bool started_ = false;
  std::unique_ptr<QWidget> window_;
  PagePane* pane_ = nullptr;
  std::shared_ptr<desks::WebPage> page_;
  std::shared_ptr<EngineView> engine_;
};

TEST_F(PagesScreenshot, APortPageBesideItsShell) {
  const auto& server = testing::PagesServer::shared();
  ASSERT_NE(server.port(), 0);
  server.write("index.html",
               "<title>Project docs</title><style>body{font:15px sans-serif;margin:32px;color:#222}"
               "h1{font-size:26px} li{margin:6px 0} code{background:#eee;padding:2px 4px}</style>"
               "<h1>Project docs</h1><p>Served from the shell with <code>python3 -m http.server</code>.</p>"
               "<ul><li><a href='http://127.0.0.1:{port}/start.html'>Getting started</a></li>"
               "<li><a href='http://localhost:8080/'>The API on port 8080</a></li>"
               "<li><a href='mailto:team@example.org'>Write to the team</a></li></ul>");
  // The port differs from run to run, so the wait below matches only the words before it.
  type("echo serving the docs on port " + std::to_string(server.port()));
  ASSERT_TRUE(waitForText("serving the docs on port"));
  showBeside(std::make_shared<desks::WebPage>(1, "shot", std::nullopt,
                                              desks::WebPage::Port{static_cast<std::uint32_t>(server.port()), "/"}));
  page_->useLocalPort(static_cast<std::uint32_t>(server.port()));
  shoot("Project docs", "page-port-beside-shell");
}

TEST_F(PagesScreenshot, AnAddressPageBesideAShell) {
  type("echo reading the release notes");
  ASSERT_TRUE(waitForText("reading the release notes"));
  showBeside(std::make_shared<desks::WebPage>(
      2, "shot", std::nullopt,
      desks::WebPage::Address{"data:text/html,<title>Release notes</title><body style='font:15px sans-serif;"
                              "margin:32px'><h1>Release notes</h1><p>Pages open beside the shell that "
                              "asked for them.</p><ol><li>Port pages</li><li>Address pages</li></ol>"}));
  // An address page has no port to wait for and is started directly; the port pages in the other
  // tests start with useLocalPort.
  page_->load();
  shoot("Release notes", "page-address-beside-shell");
}

TEST_F(PagesScreenshot, TheDownloadQuestionOverAPage) {
  const auto& server = testing::PagesServer::shared();
  ASSERT_NE(server.port(), 0);
  server.write("release.html",
               "<title>Builds</title><body style='font:15px sans-serif;margin:32px'><h1>Nightly builds</h1>"
               "<p><a id=get href='norvo-nightly.tar.gz' download>norvo-nightly.tar.gz</a></p>");
  server.write("norvo-nightly.tar.gz", "not really an archive");
  type("echo an agent is fetching the nightly build");
  ASSERT_TRUE(waitForText("an agent is fetching"));
  showBeside(std::make_shared<desks::WebPage>(
      3, "shot", std::nullopt, desks::WebPage::Port{static_cast<std::uint32_t>(server.port()), "/release.html"}));
  base::testing::TempDir downloads("nv-shot-downloads");
  // The callback refers to the local folder above, so the download has to be settled before the
  // test body ends. The wait for "was not saved" sees to that.
  page_->downloadsFolder = [&] { return downloads.str(); };
  // Needed for the question to appear at all: a page no agent has used saves its downloads without
  // asking.
  page_->setAgentUsed(true);
  page_->useLocalPort(static_cast<std::uint32_t>(server.port()));
  ASSERT_TRUE(testing::pagesUntil([&] { return page_->title() == "Builds" && !page_->isLoading(); }));
  // The engine awaits the answer in a nested event loop: the picture is
  // taken from a timer of that loop.
  bool saved = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) {
        // The wait on the next line runs the event loop for 200 ms, in which a 50 ms timer would
        // fire again and enter this code a second time.
        poll.stop();
        QTest::qWait(200);
        saved = app_testing::saveScreenshot(app_testing::sheetOver(*window_, *box), "page-download-question");
        // Rejecting is the answer "don't save", and it ends the nested loop. It comes after the
        // picture because it closes the box.
        box->reject();
        return;
      }
  });
  poll.start(50);
  engine_->enginePage()->runJavaScript("document.getElementById('get').click()");
  // This message comes only after the box has been answered, so saved has its final value when it
  // is checked.
  ASSERT_TRUE(testing::pagesUntil([&] { return page_->downloaded() == "norvo-nightly.tar.gz was not saved"; }));
  EXPECT_TRUE(saved);
}

TEST_F(PagesScreenshot, AHostsPortPageWithItsAgentAndProblemViews) {
  const auto& server = testing::PagesServer::shared();
  ASSERT_NE(server.port(), 0);
  server.write("app.html",
               "<title>Orders</title><style>body{font:15px sans-serif;margin:32px;color:#222}"
               "input{font:15px sans-serif;padding:4px} td{padding:4px 12px}</style>"
               "<h1>Orders</h1><label>Search <input value='blue mugs'></label>"
               "<table><tr><td>#1042</td><td>Blue mug</td><td>shipped</td></tr>"
               "<tr><td>#1043</td><td>Blue mug, large</td><td>packing</td></tr></table>");
  type("echo the shop runs on port 3000 and an agent drives the page beside");
  ASSERT_TRUE(waitForText("an agent drives"));
  desks::cv1::Destination host;
  host.set_host("build.example");
  host.set_user("ann");
  // Port 3000 is the host's own; the fixture server's port is passed to useLocalPort below and
  // plays the local end of the forward.
  auto page = std::make_shared<desks::WebPage>(4, "shot", host, desks::WebPage::Port{3000, "/app.html"});
  showBeside(page);
  page_->useLocalPort(static_cast<std::uint32_t>(server.port()));
  ASSERT_TRUE(testing::pagesUntil([&] { return page_->title() == "Orders" && !page_->isLoading(); }));
  // The bar fades in: each picture shows it at the end of its fade.
  auto fadedIn = [&] { pane_->agentFade()->setCurrentTime(pane_->agentFade()->duration()); };
  // The agent must be set before the jump to the end of the fade, or there would be no bar yet to
  // show in full.
  page_->setAgent("claude");
  fadedIn();
  ASSERT_TRUE(testing::pagesUntil([&] { return drewSomething(engine_->widget()->grab().toImage()); }));
  ASSERT_TRUE(pane_->agentBar()->isVisible());
  app_kit::testing::saveInBothAppearances(*window_, "page-agent-bar");
  // The click swaps the agent bar for the stopped one. The fade is moved to its end again, so that
  // the picture doesn't catch it half transparent.
  pane_->agentButton()->click();
  fadedIn();
  QApplication::processEvents();
  app_kit::testing::saveInBothAppearances(*window_, "page-agents-stopped");
  page_->setProblem("The forward of port 3000 stopped.");
  // Lets pending layout and paint events run, so the picture shows the problem view and not the
  // state before it.
  QApplication::processEvents();
  app_kit::testing::saveInBothAppearances(*window_, "page-problem");
  EXPECT_FALSE(pane_->problemView()->isHidden());
}

}  // namespace
}  // namespace norvo::app_pages
