// The page on the real web engine, under its own Xvfb, against a local
// `python3 -m http.server` serving fixture pages: its own port's links come
// back through its local address, other ports and other applications are
// sent away, frames and new windows stay, and the console keeps its newest
// lines. Also the page scripts and the refusal of remote debugging.
#include "app/pages/engine/page_web_view.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include "app/kit/testing/under_x.h"
#include "app/pages/engine/page_store.h"
#include "app/pages/page_engine.h"
#include "app/pages/testing/pages_server.h"

namespace norvo::app_pages {
namespace {

using testing::PagesServer;
using testing::pagesUntil;

// Checks the page and its web engine view in two processes. Tests that need no engine run
// directly, and one integration test reruns the `PageUnderX` fixture in a child under Xvfb, with
// this variable telling that fixture it may run. In the child, a test gives a `WebPage` an
// `EngineView`, points the page at a local server's port and waits on the event loop until a
// title, console line or problem appears. What the page hands outside, such as other ports and
// mail addresses, is collected in the fixture's lists and compared afterwards.
constexpr const char* kPagesUnderX = "NORVO_PAGES_UNDER_X";

TEST(PageScripts, ShippedScriptsAndAMissingOne) {
  // A resource that is missing reads as empty, so finding one known word in each script proves
  // that it was really packed into the app.
  EXPECT_NE(consoleScript().find("unhandledrejection"), std::string::npos);
  EXPECT_NE(agentScript().find("norvo-agent"), std::string::npos);
  EXPECT_EQ(pageScript("Missing"), "");
}

TEST(PageRemoteDebugging, IsTakenFromTheEnvironmentAndTheCommandLine) {
  ::setenv("QTWEBENGINE_REMOTE_DEBUGGING", "9222", 1);
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --remote-debugging-port=9333 --lang=en", 1);
  // Covers the option with its value as the next word and after "=". Of these seven words the port
  // option, its "9444", the "=1" form and the address option go, which leaves three.
  std::vector<std::string> words{"norvo", "--remote-debugging-port", "9444", "-x", "--remote-debugging-port=1",
                                 "--remote-debugging-address=0.0.0.0", "last"};
  // The pointers lead into the strings of `words`, so that vector must not change while `argv` is
  // in use. The closing null is not counted in `argc`, as in main.
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(words.size());
  refuseRemoteDebugging(argc, argv.data());
  EXPECT_EQ(std::getenv("QTWEBENGINE_REMOTE_DEBUGGING"), nullptr);
  EXPECT_STREQ(std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"), "--disable-gpu --lang=en");
  ASSERT_EQ(argc, 3);
  EXPECT_STREQ(argv[0], "norvo");
  EXPECT_STREQ(argv[1], "-x");
  EXPECT_STREQ(argv[2], "last");
  // The closing null has to move down with the kept words, since some readers of `argv` stop at it
  // and not at `argc`.
  EXPECT_EQ(argv[3], nullptr);
  ::unsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
}

TEST(PageEngineSandbox, RootStartsTheEngineOnlyWithTheSandboxTurnedOff) {
  const QStringList plain{"norvo"}, noSandbox{"norvo", "--no-sandbox"};
  struct Case {
    bool root, turnedOff;
    const char* flags;
    QStringList arguments;
    bool starts;
  };
  // The near misses matter here: "--no-sandboxes" and "--no-sandbox=0" must not count as the flag,
  // so a root process stays refused with them. Without root, the sandbox may stay on.
  const Case cases[] = {
      {false, false, "", plain, true},
      {true, false, "", plain, false},
      {true, true, "", plain, true},
      {true, false, "--disable-gpu --no-sandbox", plain, true},
      {true, false, "--no-sandboxes --lang=en", plain, false},
      {true, false, "", noSandbox, true},
      {true, false, "", {"norvo", "--no-sandbox=0"}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sandboxLetsEngineStart(c.root, c.turnedOff, c.flags, c.arguments), c.starts)
        << c.root << c.turnedOff << c.flags << c.arguments.join(' ').toStdString();
}

// Where the engine may not start, pages never reach it (no engine store, no
// engine view) and each one says why, whatever asks it to load.
TEST(PageEngineSandbox, RefusedPagesShowWhyAndAnswerCommandsWithIt) {
  desks::WebPages pages;
  // The refusal is built by hand, not asked of this process, so the test takes the refused path
  // whichever user runs it.
  const base::Result<PageEngine> refused = base::fail(kRootRefusal);
  wirePages(pages, [&]() -> const base::Result<PageEngine>& { return refused; });
  auto asking = pages.openAddress(std::nullopt, std::nullopt, "a");
  auto port = pages.openPort(std::nullopt, 3000, "/", "b");
  for (const auto& page : {asking, port}) {
    ASSERT_NE(page->webView(), nullptr);
    // `EngineView` is also a `ShownView` and `RefusedView` is not, so a null cast shows that no
    // engine view was made.
    EXPECT_EQ(dynamic_cast<ShownView*>(page->webView().get()), nullptr);
    EXPECT_EQ(dynamic_cast<EngineStore*>(page->store().get()), nullptr);
    EXPECT_EQ(page->problem(), kRootRefusal);
  }
  // The problem is already there before any load; these calls check that asking again neither
  // clears it nor puts another in its place.
  asking->go("example.org", settings::SearchEngine::google);
  port->load();
  port->reload();
  EXPECT_EQ(asking->problem(), kRootRefusal);
  EXPECT_EQ(port->problem(), kRootRefusal);

  // The optional tells "not answered yet" from an answer, which may itself be an error.
  std::optional<desks::PageWebView::ScriptResult> called;
  std::optional<desks::PageWebView::Snapshot> pictured;
  port->webView()->callScript("return 1;", nlohmann::json::object(), desks::PageWebView::World::kAgent,
                              [&](desks::PageWebView::ScriptResult r) { called = std::move(r); });
  port->webView()->snapshot(std::nullopt, 0, [&](desks::PageWebView::Snapshot s) { pictured = std::move(s); });
  EXPECT_FALSE(called) << "answers come later, never inside the call";
  // Both callbacks write to locals of this test, so it waits for the two answers before it reads
  // them.
  ASSERT_TRUE(QTest::qWaitFor([&] { return called && pictured; }));
  ASSERT_FALSE(called->has_value());
  ASSERT_FALSE(pictured->has_value());
  EXPECT_EQ(called->error(), kRootRefusal);
  EXPECT_EQ(pictured->error(), kRootRefusal);
}

TEST(PagesUnderXIntegration, TheEngineTestsPassUnderXvfb) {
  testing::allowEngineInTests();
  // The filter does not match this test's own suite, "PagesUnderXIntegration", so the child cannot
  // start another child. The 1280x900 screen has room for the 900x600 view.
  app_kit::testing::rerunUnderX(kPagesUnderX, "1280x900x24", "PageUnderX.*", true);
}

// Runs only as the child the test above starts under Xvfb.
class PageUnderX : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Suite setup runs before `SetUp` can skip a test, so it needs its own check; otherwise the
    // ordinary run would start the server for nothing.
    if (std::getenv(kPagesUnderX) == nullptr) return;
    testing::allowEngineInTests();
    const PagesServer& server = PagesServer::shared();
    server.write("index.html",
                 "<title>Index</title><a id=own href='http://127.0.0.1:{port}/docs.html'>own</a> "
                 "<a id=other href='http://localhost:9/x?y'>other</a> <a id=mail href='mailto:ann@example.org'>m</a>");
    server.write("docs.html", "<title>Docs</title><p>docs");
    server.write("frame.html", "<title>Frame</title><iframe src='http://127.0.0.1:{port}/framed.html'></iframe>");
    server.write("framed.html", "<script>console.log('framed ' + location.host)</script>");
    // Sends 501 log lines and one warning, 502 in all, which is two more than the console keeps.
    server.write("console.html",
                 "<title>Console</title><script>for (let i = 1; i <= 501; i++) console.log('line ' + i);"
                 "console.warn('last')</script>");
    server.write("remote.html", "<title>Remote</title><a id=site href='http://localhost:3000/docs.html'>site</a>");
  }
  void SetUp() override {
    if (std::getenv(kPagesUnderX) == nullptr) GTEST_SKIP() << "runs under its own Xvfb";
    port_ = static_cast<std::uint32_t>(PagesServer::shared().port());
    ASSERT_NE(port_, 0u) << "python3 -m http.server did not start";
  }
  void TearDown() override {
    // `TearDown` also runs after a skipped `SetUp`, when there is no page. The page lets go of the
    // view first, so that the reset below drops the fixture's own hold on it last.
    if (page_) page_->setWebView(nullptr);
    view_.reset();
  }

  // A page with its engine view shown and its outside hooks recorded.
  void open(std::shared_ptr<desks::WebPage> page) {
    // A test may open several pages in turn: each call replaces the page and the view, but the
    // recorded lists keep growing.
    page_ = std::move(page);
    view_ = std::make_shared<EngineView>(page_);
    page_->setWebView(view_);
    page_->onLocal = [this](const desks::LocalPage& local) { locals_.push_back(local); };
    // Says yes at once, inside the call, so the address goes on to `openOutside`. The question and
    // the address are kept as one string with a space between them.
    page_->confirmOutside = [this](const std::string& question, const std::string& address,
                                   std::function<void(bool)> answer) {
      questions_.push_back(question + " " + address);
      answer(true);
    };
    page_->openOutside = [this](const std::string& address) { handedOut_.push_back(address); };
    view_->widget()->resize(900, 600);
    view_->widget()->show();
  }
  void openPort(std::uint32_t port, const std::string& path, std::optional<desks::cv1::Destination> destination = {}) {
    open(std::make_shared<desks::WebPage>(1, "saved", std::move(destination), desks::WebPage::Port{port, path}));
  }
  bool titled(const std::string& title) {
    // The title can arrive while the page is still loading, so both are awaited; a script run
    // after this meets the finished document.
    return pagesUntil([&] { return page_->title() == title && !page_->isLoading(); });
  }
  // Every event the engine sent before this script's answer has been handled.
  QVariant evaluate(const QString& script) {
    QVariant result;
    bool done = false;
    view_->enginePage()->runJavaScript(script, [&](const QVariant& v) {
      result = v;
      done = true;
    });
    // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(pagesUntil([&] { return done; }));
    return result;
  }
  void click(const char* id) { evaluate(QStringLiteral("document.getElementById('%1').click()").arg(id)); }
  // A click of the mouse, which some navigations need (another application
  // opens only from a user's gesture).
  void mouseClick(const char* id) {
    // Asks for the middle of the element in the view's coordinates: a link at x 8 that is 24 wide
    // gives 20.
    const QVariantList at =
        evaluate(QStringLiteral("(() => { const r = document.getElementById('%1').getBoundingClientRect();"
                                " return [r.x + r.width / 2, r.y + r.height / 2]; })()")
                     .arg(id))
            .toList();
    // For an unknown id the script throws and the list comes back empty, so this stops the test
    // before the elements are read.
    ASSERT_EQ(at.size(), 2);
    // The engine takes its input in a widget inside the view, which the view names as its focus
    // proxy; a click sent to the outer widget would not reach the page.
    QWidget* target = view_->widget()->focusProxy() ? view_->widget()->focusProxy() : view_->widget();
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(at[0].toInt(), at[1].toInt()));
  }
  std::string local(const std::string& path) const { return "http://localhost:" + std::to_string(port_) + path; }

  std::uint32_t port_ = 0;
  std::shared_ptr<desks::WebPage> page_;
  std::shared_ptr<EngineView> view_;
  std::vector<desks::LocalPage> locals_;
  std::vector<std::string> questions_, handedOut_;
};

namespace dk = desks;

TEST_F(PageUnderX, APortPageHereShowsLocalhostAndRoutesItsLinks) {
  openPort(port_, "/index.html");
  page_->useLocalPort(port_);
  ASSERT_TRUE(titled("Index")) << page_->problem();
  // `url()` is what the engine has loaded and `address()` what the page stands for. They agree for
  // a port on this machine and differ for a host's port behind a forward.
  EXPECT_EQ(page_->url(), local("/index.html"));
  EXPECT_EQ(page_->address(), local("/index.html"));

  click("own");  // written as 127.0.0.1: shown again through localhost
  ASSERT_TRUE(titled("Docs"));
  EXPECT_EQ(page_->url(), local("/docs.html"));
  EXPECT_EQ(page_->path(), "/docs.html");

  // The title and the history are reported separately, so going back waits until the page knows
  // that it can.
  ASSERT_TRUE(pagesUntil([&] { return page_->canGoBack(); }));
  page_->webView()->goBack();
  ASSERT_TRUE(titled("Index"));
  click("other");
  ASSERT_TRUE(pagesUntil([&] { return !locals_.empty(); }));
  EXPECT_EQ(locals_, (std::vector<dk::LocalPage>{{9, "/x?y"}}));
  mouseClick("mail");
  ASSERT_TRUE(pagesUntil([&] { return !handedOut_.empty(); }));
  EXPECT_EQ(questions_, std::vector<std::string>{
                            "Open this mailto: address in another application? mailto:ann@example.org"});
  EXPECT_EQ(handedOut_, std::vector<std::string>{"mailto:ann@example.org"});
  // A round trip to the engine, so that a navigation wrongly started by the clicks would show in
  // the checks below.
  evaluate("1");
  EXPECT_EQ(page_->url(), local("/index.html")) << "the page stays where it was";
  EXPECT_EQ(page_->problem(), "");
}

TEST_F(PageUnderX, AboutDataFramesAndNewWindowsLoadInThePage) {
  openPort(port_, "/frame.html");
  page_->useLocalPort(port_);
  const std::string framed = "framed 127.0.0.1:" + std::to_string(port_);
  ASSERT_TRUE(pagesUntil([&] {
    return std::any_of(page_->console().begin(), page_->console().end(),
                       [&](const dk::PageConsoleLine& line) { return line.text == framed; });
  })) << "the frame loads from 127.0.0.1 unchanged";
  EXPECT_EQ(page_->path(), "/frame.html");

  // The closing "1" makes the script's value a plain number instead of the new window's object.
  evaluate("window.open('/docs.html'); 1");
  ASSERT_TRUE(titled("Docs"));
  EXPECT_EQ(page_->url(), local("/docs.html"));

  page_->visit("about:blank");
  ASSERT_TRUE(pagesUntil([&] { return page_->url() == "about:blank" && !page_->isLoading(); }));
  page_->visit("data:text/html,<title>Data</title>");
  ASSERT_TRUE(titled("Data"));
  EXPECT_FALSE(page_->onOwnPort());
}

TEST_F(PageUnderX, ReloadFirstLoadsAndTheSamePortDoesNotReload) {
  // An address page's local addresses go to port pages: this one shows data.
  open(std::make_shared<dk::WebPage>(1, "saved", std::nullopt,
                                     dk::WebPage::Address{"data:text/html,<title>First</title>"}));
  // Nothing has been loaded yet, so this reload has to act as the first load.
  page_->reload();
  ASSERT_TRUE(titled("First")) << page_->problem();

  openPort(port_, "/index.html");
  page_->useLocalPort(port_);
  ASSERT_TRUE(titled("Index"));
  // Counting begins after the first load has finished, so only a load caused by naming the same
  // port again would be seen.
  int starts = 0;
  QObject::connect(view_->enginePage(), &QWebEnginePage::loadStarted, [&] { ++starts; });
  page_->useLocalPort(port_);
  evaluate("1");
  EXPECT_EQ(starts, 0);
}

TEST_F(PageUnderX, TheConsoleKeepsTheNewest500) {
  openPort(port_, "/console.html");
  page_->useLocalPort(port_);
  ASSERT_TRUE(pagesUntil([&] { return !page_->console().empty() && page_->console().back().text == "last"; }));
  ASSERT_EQ(page_->console().size(), dk::WebPage::kConsoleLimit);
  EXPECT_EQ(page_->console().front().text, "line 3");
  EXPECT_EQ(page_->console().back().level, "warn");
  EXPECT_EQ(page_->console()[page_->console().size() - 2].level, "log");
  EXPECT_NE(page_->console().back().source.find("/console.html:"), std::string::npos);
}

TEST_F(PageUnderX, AHostsPortPageLoadsThroughItsForward) {
  desks::cv1::Destination box;
  box.set_host("box.example");
  box.set_keeper(true);
  // The forward of the host's port 3000 listens on the server's port here.
  openPort(3000, "/remote.html", box);
  // The page stands for port 3000 on the host while its bytes come from the local port, so the
  // engine's url and the page's address differ below.
  page_->useLocalPort(port_);
  ASSERT_TRUE(titled("Remote")) << page_->problem();
  EXPECT_EQ(page_->url(), PagesServer::shared().base() + "/remote.html");
  EXPECT_EQ(page_->address(), "http://localhost:3000/remote.html");
  click("site");  // the site's own address on the host: back through the forward
  ASSERT_TRUE(titled("Docs"));
  EXPECT_EQ(page_->url(), PagesServer::shared().base() + "/docs.html");
  EXPECT_EQ(page_->address(), "http://localhost:3000/docs.html");
  // Port 3000 is the page's own port on the host, so its link must not be handed over as another
  // local page.
  EXPECT_TRUE(locals_.empty());
}

TEST_F(PageUnderX, AFailedLoadShowsItsProblemAndAgentScriptsAnswer) {
  // Problems in words, not the engine's codes; a server's own error page is
  // the page, not a problem.
  // A port held bound but not listening refuses every connection.
  const int held = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at 0, so bind picks a free one and `getsockname` writes it back into `at`.
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&at), &size), 0);
  const std::uint32_t refusing = ntohs(at.sin_port);
  const struct {
    std::uint32_t port;
    const char* path;
    std::string problem;  // empty: the server's own error page shows
  } loads[] = {
      {refusing, "/", "Nothing answers at this address. Is the server running?"},
      {1, "/", "Web pages may not use this port: it belongs to another kind of service."},
      {port_, "/missing.html", ""},
  };
  for (const auto& load : loads) {
    // A new page for each row, so a problem left by the row before cannot satisfy this row's wait.
    openPort(load.port, load.path);
    page_->useLocalPort(load.port);
    // An empty problem is also what a page that has not loaded yet shows, so this row first waits
    // for the server's error page; otherwise the check below could pass too early.
    if (load.problem.empty()) {
      ASSERT_TRUE(titled("Error response")) << page_->problem();
      evaluate("1");
    }
    ASSERT_TRUE(pagesUntil([&] { return page_->problem() == load.problem; })) << load.port << ": " << page_->problem();
  }
  ::close(held);
  openPort(port_, "/docs.html");
  page_->useLocalPort(port_);
  ASSERT_TRUE(titled("Docs"));
  std::optional<desks::PageWebView::ScriptResult> got;
  // The body runs as an async function, which is why it may use await and return, and the
  // arguments are its variables by name: 40 and 2 give the sum 42.
  view_->callScript("await null; return {sum: a + b, title: document.title};", {{"a", 40}, {"b", 2}},
                    desks::PageWebView::World::kAgent, [&](desks::PageWebView::ScriptResult r) { got = r; });
  ASSERT_TRUE(pagesUntil([&] { return got.has_value(); }));
  // Two layers: the optional says that an answer came, the result inside it whether the script
  // succeeded. `**got` below opens both.
  ASSERT_TRUE(got->has_value()) << got->error();
  EXPECT_EQ(**got, (nlohmann::json{{"sum", 42}, {"title", "Docs"}}));
  // Emptied so that the next wait cannot end on the answer of the first script.
  got.reset();
  view_->callScript("throw new Error('no')", {}, desks::PageWebView::World::kPage,
                    [&](desks::PageWebView::ScriptResult r) { got = r; });
  ASSERT_TRUE(pagesUntil([&] { return got.has_value(); }));
  // A thrown error comes back as its bare message, "no", without the "Error:" in front.
  EXPECT_EQ(*got, std::unexpected(std::string("no")));
}

}  // namespace
}  // namespace norvo::app_pages
