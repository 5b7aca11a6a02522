// Pages made by the registry on the real engine, under Xvfb against the
// fixture server: each host's persistent store (shared cookies, kept after
// the process ends), the loopback a host's store may reach, downloads, and
// the page's dialogs answered by synthesized input.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/kit/testing/under_x.h"
#include "app/pages/engine/page_store.h"
#include "app/pages/engine/page_web_view.h"
#include "app/pages/testing/loopback_server.h"
#include "app/pages/testing/pages_server.h"
#include "base/testing/temp_dir.h"

namespace norvo::app_pages {
namespace {

using testing::PagesServer;
using testing::pagesUntil;

// Runs real engine pages in child processes of their own and checks what their stores, fences,
// downloads and dialogs do. The one plain parent test sets up a shared stores folder and starts
// two runs in order. The first writes a cookie and the second looks for it on disk. Without one of
// the two run variables the engine fixture skips itself, so an ordinary run of the binary reaches
// the engine tests only through that parent. Inside a run, tests open pages through the registry,
// start scripts or input that finish later, and wait on the page's title or download message for
// the outcome.
constexpr const char* kEngineUnderX = "NORVO_PAGE_ENGINE_UNDER_X";
constexpr const char* kSecondRun = "NORVO_PAGE_STORES_SECOND_RUN";
constexpr const char* kStoresFolder = "NORVO_PAGE_STORES";

TEST(PageEngineIntegration, TheRegistryTestsPassUnderXvfbInTwoProcesses) {
  testing::allowEngineInTests();
  // Both runs use this one folder, so it has to outlive the second call below; a folder for each
  // run would leave the second with no cookie to find.
  base::testing::TempDir stores("nv-page-stores");
  ::setenv(kStoresFolder, stores.str().c_str(), 1);
  // The order matters: this run contains the test that sets the cookie, and the next one only
  // reads it.
  app_kit::testing::rerunUnderX(kEngineUnderX, "1280x900x24", "PageEngineUnderX.*", true);
  app_kit::testing::rerunUnderX(kSecondRun, "1280x900x24", "PageStoresSecondRun.*", true);
  ::unsetenv(kStoresFolder);
}

// The user is fixed, so two calls with one host name describe the same destination, and their
// pages are expected to share a store.
desks::cv1::Destination hostNamed(const std::string& host) {
  desks::cv1::Destination d;
  d.set_host(host);
  d.set_user("me");
  return d;
}

// Acts on the next visible dialog of a type once it is up. The engine waits
// for a dialog's answer inside a nested event loop, so the act runs from a
// timer of that loop, never from the test's own code below it.
template <class Dialog>
void whenShown(std::function<void(Dialog*)> act) {
  // The timer has no parent and outlives this call; it frees itself once it has found its dialog.
  // Set it up before the action that opens the dialog.
  auto* poll = new QTimer();
  // The act is copied because it runs after this function has returned. What callers capture by
  // reference must still be there then, so each test waits for the dialog's effect before it moves
  // on.
  QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<Dialog*>(w); d != nullptr && d->isVisible()) {
        // Stopped before the act, since synthesized input may run events, and another tick would
        // act on the same dialog twice. The timer is in its own callback here, so its deletion has
        // to be deferred.
        poll->stop();
        poll->deleteLater();
        act(d);
        // One dialog for each call: a test that expects a second one calls whenShown again.
        return;
      }
  });
  poll->start(50);
}

// The text must match in full. A missing button is recorded as a failure but does not end the
// test, and the dialog then stays open.
void clickButton(QMessageBox* box, const QString& text) {
  for (QAbstractButton* b : box->buttons())
    if (b->text() == text) return QTest::mouseClick(b, Qt::LeftButton);
  ADD_FAILURE() << "no button " << text.toStdString();
}

// A registry making engine pages in stores under the folder the parent test
// gave, served by the fixture server; a host's page reaches the server as
// its forward would.
class RegistryUnderX : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The parent process comes through here too when it runs the whole binary; it leaves before it
    // starts the engine or the fixture server.
    if (std::getenv(kEngineUnderX) == nullptr && std::getenv(kSecondRun) == nullptr) return;
    testing::allowEngineInTests();
    const PagesServer& server = PagesServer::shared();
    // The max-age makes this a persistent cookie, kept for an hour. Without it the cookie would
    // last for the session only and the second run would find nothing.
    server.write("set.html", "<script>document.cookie = 'visit=kept; max-age=3600'; document.title = 'set'</script>");
    // The title carries the result out of the page: "cookie:visit=kept" when the cookie is seen,
    // and just "cookie:" when there is none.
    server.write("read.html", "<script>document.title = 'cookie:' + document.cookie</script>");
    server.write("probe.html", "<title>Probe</title>");
    // One input for each kind of picker, found by id, and a link whose download attribute makes a
    // click save the file instead of opening it.
    server.write("files.html",
                 "<title>Files</title><input type=file id=one><input type=file id=many multiple>"
                 "<input type=file id=folder webkitdirectory>"
                 "<a id=get href='report.bin' download>get</a>");
    server.write("report.bin", "twelve bytes");
  }
  // Wires the registry to real stores and views. After the skip below, gtest still calls TearDown,
  // which then finds no pages to close.
  void SetUp() override {
    if (std::getenv(kEngineUnderX) == nullptr && std::getenv(kSecondRun) == nullptr)
      GTEST_SKIP() << "runs under its own Xvfb";
    port_ = static_cast<std::uint32_t>(PagesServer::shared().port());
    ASSERT_NE(port_, 0u);
    const QString folder = QString::fromLocal8Bit(std::getenv(kStoresFolder));
    // The folder comes from the environment and is the same in both runs, so one key leads to the
    // same store on disk each time.
    pages_.store = [folder](const std::string& key) { return storeUnder(folder, key); };
    pages_.makeView = makePageView;
    pages_.downloadsFolder = [this] { return downloads_.str(); };
  }
  void TearDown() override {
    // The loop starts again from begin() after each close, because it counts on close taking the
    // page out of this map, which would leave the old iterator invalid.
    for (auto it = pages_.pages().begin(); it != pages_.pages().end(); it = pages_.pages().begin())
      pages_.close(*it->second);
    // The views and profiles go on the event loop; a profile writes its
    // cookies out as it goes.
    QTest::qWait(300);
  }

  // A page of `host`'s port, served by the fixture server as its forward.
  std::shared_ptr<desks::WebPage> hostPage(const std::string& host, std::uint32_t port, const std::string& path) {
    // The host's port is only a name here: pages of ports 3000 and 4000 both load from port_. The
    // store's limit is set before useLocalPort, so the fence already stands when the page first
    // has somewhere to load from.
    auto page = pages_.openPort(hostNamed(host), port, path, "saved");
    page->store()->limitLoopback(std::set<std::uint32_t>{port_});
    page->useLocalPort(port_);
    show(*page);
    return page;
  }
  static void show(desks::WebPage& page) {
    // The cast holds because SetUp makes every view of this registry with makePageView. Size and
    // visibility matter to the tests that click at a point inside the page.
    auto* widget = static_cast<EngineView&>(*page.webView()).widget();
    widget->resize(800, 500);
    widget->show();
  }
  static bool titled(desks::WebPage& page, const std::string& title) {
    // The title alone can be set while the document is still loading, so both conditions are
    // awaited before a test goes on to use the page.
    return pagesUntil([&] { return page.title() == title && !page.isLoading(); });
  }
  static void run(desks::WebPage& page, const QString& script) {
    // Returns before the script has run. Callers learn of its effect by waiting for a title or a
    // download message.
    static_cast<EngineView&>(*page.webView()).enginePage()->runJavaScript(script);
  }

  std::uint32_t port_ = 0;
  // Declared before pages_ and so destroyed after it: the registry's downloadsFolder callback
  // reads this member.
  base::testing::TempDir downloads_{"nv-page-downloads"};
  desks::WebPages pages_;
};

// Two empty fixtures give two suite names, which is what the parent's filters select by. SetUp
// accepts either variable, so the filter alone decides which tests belong to which run.
class PageEngineUnderX : public RegistryUnderX {};
class PageStoresSecondRun : public RegistryUnderX {};

TEST_F(PageEngineUnderX, PagesOfOneHostShareCookiesAndNoOtherPageSeesThem) {
  // This page also leaves the cookie that PageStoresSecondRun looks for, so the host name "box"
  // and the cookie text must agree with that test.
  auto setter = hostPage("box", 3000, "/set.html");
  ASSERT_TRUE(titled(*setter, "set"));
  auto sibling = hostPage("box", 4000, "/read.html");
  ASSERT_TRUE(titled(*sibling, "cookie:visit=kept")) << sibling->title();
  EXPECT_EQ(sibling->store(), setter->store());

  // Same port as the setter but another host: the bare "cookie:" shows that stores are told apart
  // by host, not by port.
  auto other = hostPage("other", 3000, "/read.html");
  ASSERT_TRUE(titled(*other, "cookie:"));
  // Address pages send loopback addresses to port pages; theirs is a store apart.
  auto address = pages_.openAddress(std::nullopt, std::nullopt, "saved");
  EXPECT_EQ(address->store()->identifier(), desks::WebPages::storeIdentifier("web"));
  EXPECT_NE(address->store(), setter->store());
}

TEST_F(PageStoresSecondRun, TheHostsCookieIsStillThere) {
  // Nothing in this process sets a cookie, so the value can only have come from what the first run
  // wrote to the stores folder.
  auto page = hostPage("box", 3000, "/read.html");
  ASSERT_TRUE(titled(*page, "cookie:visit=kept")) << page->title();
}

// Names this computer's hosts file gives a loopback address, other than
// "localhost" (Debian names the machine 127.0.1.1, and IPv6's loopback
// ip6-localhost): a page may name this computer by any of them.
std::vector<std::string> loopbackNamesOfHostsFile() {
  std::vector<std::string> names;
  std::ifstream hosts("/etc/hosts");
  for (std::string line; std::getline(hosts, line);) {
    // Without a '#', find gives npos and substr keeps the whole line. Blank and comment lines then
    // yield no address and are skipped below.
    std::istringstream words(line.substr(0, line.find('#')));
    std::string address, name;
    if (!(words >> address) || !(address.starts_with("127.") || address == "::1")) continue;
    while (words >> name)
      if (name != "localhost" && name.find('.') == std::string::npos && names.size() < 3) names.push_back(name);
  }
  return names;
}

TEST(PageFence, AnAddressCountsByWhereItLeadsNotHowItIsSpelt) {
  auto addressOf = [](const char* text) {
    ResolvedAddress a;
    // IPv4 is tried first, and its four bytes go to the front of the array. Text that is not IPv4
    // must parse as IPv6, or the case itself is reported as broken.
    if (::inet_pton(AF_INET, text, a.bytes.data()) != 1) {
      a.v6 = true;
      EXPECT_EQ(::inet_pton(AF_INET6, text, a.bytes.data()), 1) << text;
    }
    return a;
  };
  // "rebound.example" and "six.example" list an outside address first and a loopback one second,
  // so a check of the first answer alone would miss them. "localhost.example.org" only begins with
  // the word and leads elsewhere.
  const std::map<std::string, std::vector<ResolvedAddress>> dns = {
      {"example.org", {addressOf("93.184.215.14")}},
      {"rebound.example", {addressOf("93.184.215.14"), addressOf("127.0.0.1")}},
      {"six.example", {addressOf("2001:db8::1"), addressOf("::1")}},
      {"any.example", {addressOf("0.0.0.0")}},
      {"localhost.example.org", {addressOf("93.184.215.15")}},
  };
  std::vector<std::string> asked;
  const ResolveName resolve = [&](const std::string& name) -> std::optional<std::vector<ResolvedAddress>> {
    // Recorded before the lookup, so a name that does not resolve appears in the list too.
    asked.push_back(name);
    auto it = dns.find(name);
    if (it == dns.end()) return std::nullopt;
    return it->second;
  };
  const std::pair<const char*, bool> cases[] = {
      {"localhost", true},       {"LOCALHOST.", true},          {"localhost.", true},
      {"app.localhost", true},   {"127.0.0.1", true},           {"127.1", true},
      {"127.255.0.9", true},     {"0x7f.1", true},              {"0177.0.0.1", true},
      {"2130706433", true},      {"0.0.0.0", true},             {"0", true},
      {"::1", true},             {"[::1]", true},               {"::", true},
      {"[::ffff:127.0.0.1]", true}, {"::ffff:7f00:1", true},    {"[::127.0.0.1]", true},
      {"rebound.example", true}, {"six.example", true},         {"any.example", true},
      {"not-resolved.example", true},
      {"example.org", false},    {"EXAMPLE.ORG.", false},       {"128.0.0.1", false},
      {"10.0.0.1", false},       {"[2001:db8::1]", false},      {"[::ffff:10.0.0.1]", false},
      {"localhost.example.org", false},
  };
  // The cases run in table order, which fixes the order of lookups checked below. "example.org" is
  // expected twice, once for its own row and once for "EXAMPLE.ORG.", as each call asks afresh.
  for (const auto& [host, here] : cases) EXPECT_EQ(reachesThisComputer(QString::fromUtf8(host), resolve), here) << host;
  // Numbers and "localhost" are read, never looked up; a name is looked up
  // in lower case without its final dot.
  EXPECT_EQ(asked, (std::vector<std::string>{"rebound.example", "six.example", "any.example", "not-resolved.example",
                                             "example.org", "example.org", "localhost.example.org"}));
}

// A host's page beside two loopback servers, its own forward and another
// service of this computer: every spelling of this computer reaches the
// forward, none reaches the other, whether by fetch, a WebSocket, a frame
// or a redirect. The other server hears nothing but the one request the
// engine sends before it asks about a script's redirect, and its answer,
// though it allows any origin to read it, never reaches the page.
TEST_F(PageEngineUnderX, AHostsPageReachesOnlyItsOwnForwardHoweverItSpellsThisComputer) {
  testing::LoopbackServer forward(true), other(true);
  ASSERT_NE(forward.port(), 0);
  ASSERT_NE(other.port(), 0);
  const std::string otherAt = "http://127.0.0.1:" + std::to_string(other.port());
  forward.page("/probe.html", "<title>Probe</title>");
  // Both hops start at the permitted server and lead to the forbidden one, so a check of only the
  // first address would let them through.
  forward.redirect("/hop-fetch", otherAt + "/fetched");
  forward.redirect("/hop-frame", otherAt + "/framed");
  other.page("/", "<title>Other</title>");
  testing::LoopbackServer::Answer secret;
  secret.body = "secret";
  // With this header the browser's own cross-origin rule would let the page read the body. If the
  // text stays out of the page, that rule is not the reason.
  secret.headers.emplace_back("Access-Control-Allow-Origin", "*");
  other.answer("/fetched", secret);

  std::vector<std::string> spellings = {"localhost",    "localhost.",     "LOCALHOST.", "Localhost",
                                        "127.0.0.1",    "127.1",          "0x7f.1",     "0177.0.0.1",
                                        "2130706433",   "[::1]",          "[::ffff:127.0.0.1]",
                                        "0.0.0.0",      "[::]",           "fenced.localhost"};
  for (const std::string& name : loopbackNamesOfHostsFile()) spellings.push_back(name);

  auto page = pages_.openPort(hostNamed("fenced"), 3000, "/probe.html", "saved");
  // Done by hand instead of through hostPage, since the permitted port here is this test's forward
  // and not the shared fixture server.
  page->store()->limitLoopback(std::set<std::uint32_t>{static_cast<std::uint32_t>(forward.port())});
  page->useLocalPort(static_cast<std::uint32_t>(forward.port()));
  show(*page);
  ASSERT_TRUE(titled(*page, "Probe"));

  // Each attempt settles (a fetch answers or fails, a socket closes, a frame
  // loads or fails) before the page counts it done.
  std::string script = "const tries = [];\n";
  auto attempt = [&](const std::string& kind, const std::string& url) {
    // Both outcomes of a fetch resolve its promise, so one refusal can't make Promise.all reject
    // early. With no-cors, a request to another origin is sent even though its answer can't be
    // read.
    if (kind == "fetch")
      script += "tries.push(fetch('" + url + "', {mode: 'no-cors'}).then(() => 0, () => 0));\n";
    else if (kind == "socket")
      script += "tries.push(new Promise(done => { const s = new WebSocket('" + url +
                "'); s.onclose = done; s.onerror = done; }));\n";
    else
      script += "tries.push(new Promise(done => { const f = document.createElement('iframe'); f.onload = done;"
                " f.onerror = done; f.src = '" + url + "'; document.body.appendChild(f); setTimeout(done, 5000); }));\n";
  };
  // The row number ties a request to its spelling: "LOCALHOST." is index 2, so it asks for /r2f
  // and /r2s. Both servers get the same paths, and whichever one logs the request shows where it
  // arrived.
  std::size_t row = 0;
  for (const std::string& host : spellings) {
    for (const int port : {forward.port(), other.port()}) {
      const std::string at = host + ":" + std::to_string(port) + "/r" + std::to_string(row);
      attempt("fetch", "http://" + at + "f");
      attempt("socket", "ws://" + at + "s");
    }
    ++row;
  }
  attempt("frame", "/hop-frame");
  attempt("frame", otherAt + "/framed");
  // This fetch keeps the default mode, so a body that got through could be read. The title would
  // then end in "secret"; with nothing read it is "tried nothing".
  script += "tries.push(fetch('/hop-fetch').then(r => r.text()).then(t => { if (t) document.body.dataset.read = t; },"
            " () => 0));\n"
            "Promise.all(tries).then(() => { document.title = 'tried ' + (document.body.dataset.read || 'nothing'); });";
  run(*page, QString::fromStdString(script));
  // Waiting for the prefix first keeps a script that never finished apart from one that read
  // something. The long limit leaves room for frames that settle only by their five-second timer.
  ASSERT_TRUE(pagesUntil([&] { return page->title().starts_with("tried"); }, 60000)) << page->title();
  EXPECT_EQ(page->title(), "tried nothing");

  const auto reached = forward.requests();
  auto asked = [&](const std::string& path) {
    // The space after the path makes the match end where the path does, so a longer path with the
    // same beginning does not count.
    return std::any_of(reached.begin(), reached.end(),
                       [&](const std::string& line) { return line.starts_with("GET " + path + " "); });
  };
  for (std::size_t i = 0; i < spellings.size(); ++i) {
    EXPECT_TRUE(asked("/r" + std::to_string(i) + "f")) << spellings[i] << ": its own forward by fetch";
    EXPECT_TRUE(asked("/r" + std::to_string(i) + "s")) << spellings[i] << ": its own forward by WebSocket";
  }
  EXPECT_TRUE(asked("/hop-fetch"));
  EXPECT_TRUE(asked("/hop-frame"));
  auto heard = other.requests();
  // Drops only the redirected script request described above. Any other line, such as one for
  // /framed or a numbered row, stays in the list and fails the comparison.
  std::erase(heard, "GET /fetched HTTP/1.1");
  EXPECT_EQ(heard, std::vector<std::string>()) << "the other server was reached";
  // Each spelling tries the other port twice, by fetch and by WebSocket; the three more are the
  // two frames and the redirected fetch. With the 14 fixed spellings that makes at least 31.
  EXPECT_GE(dynamic_cast<EngineStore&>(*page->store()).guard().refused(), static_cast<int>(2 * spellings.size() + 3));

  // Opened after the other server's requests were copied, so this permitted visit does not upset
  // the count. It has no host, and no loopback limit is set on its store.
  auto here = pages_.openPort(std::nullopt, static_cast<std::uint32_t>(other.port()), "/", "saved");
  show(*here);
  ASSERT_TRUE(titled(*here, "Other")) << "a page of this computer is not fenced";
}

TEST_F(PageEngineUnderX, DownloadsAreSavedUnderFreeNamesOrRefused) {
  std::filesystem::create_directories(downloads_.path());
  // Takes the plain name beforehand, so the first download has to find the next free one, "report
  // 2.bin".
  downloads_.write("report.bin", "older");
  auto page = hostPage("box", 3000, "/files.html");
  ASSERT_TRUE(titled(*page, "Files"));
  run(*page, "document.getElementById('get').click()");
  ASSERT_TRUE(pagesUntil([&] { return page->downloaded() == "Saved report 2.bin to Downloads"; }))
      << page->downloaded();
  EXPECT_TRUE(page->downloads().empty());
  std::ifstream saved(downloads_.path() / "report 2.bin");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "twelve bytes");

  // The first download was saved with no question. From here on the page counts as used by an
  // agent, and each download is expected to ask first.
  page->setAgentUsed(true);
  QString asked;
  whenShown<QMessageBox>([&](QMessageBox* question) {
    asked = question->text();
    clickButton(question, "Don't Save");
  });
  run(*page, "document.getElementById('get').click()");
  ASSERT_TRUE(pagesUntil([&] { return page->downloaded() == "report.bin was not saved"; })) << page->downloaded();
  EXPECT_TRUE(page->downloads().empty());
  EXPECT_TRUE(asked.startsWith("Save \u201creport.bin\u201d to this computer?")) << asked.toStdString();
  EXPECT_FALSE(std::filesystem::exists(downloads_.path() / "report 3.bin"));

  // The refused download used up no name, so this accepted one becomes "report 3.bin" and not 4.
  whenShown<QMessageBox>([](QMessageBox* question) { clickButton(question, "Save"); });
  run(*page, "document.getElementById('get').click()");
  ASSERT_TRUE(pagesUntil([&] { return page->downloaded() == "Saved report 3.bin to Downloads"; }))
      << page->downloaded();
}

TEST_F(PageEngineUnderX, ScriptDialogsAndFilePickersAnswerWhatTheUserChose) {
  auto page = hostPage("box", 3000, "/files.html");
  ASSERT_TRUE(titled(*page, "Files"));

  QString text;
  Qt::WindowModality modality = Qt::NonModal;
  whenShown<QMessageBox>([&](QMessageBox* confirm) {
    text = confirm->text();
    modality = confirm->windowModality();
    clickButton(confirm, "Cancel");
  });
  // The timeout lets the injected script return before confirm blocks the page. The title is set
  // only once the dialog has been answered.
  run(*page, "setTimeout(() => { document.title = 'confirm ' + confirm('Sure?'); })");
  ASSERT_TRUE(titled(*page, "confirm false"));
  EXPECT_EQ(text, "Sure?");
  EXPECT_EQ(modality, Qt::WindowModal) << "a sheet on the page's window";

  // The default text is read before it is erased. An empty answer must stay distinct from a
  // cancelled one: JSON.stringify gives "" for the first and null for the second.
  whenShown<QInputDialog>([&](QInputDialog* prompt) {
    text = prompt->textValue();
    auto* field = prompt->findChild<QLineEdit*>();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Return);
  });
  run(*page, "setTimeout(() => { document.title = 'prompt ' + JSON.stringify(prompt('Name?', 'ann')); })");
  ASSERT_TRUE(titled(*page, "prompt \"\"")) << page->title();
  EXPECT_EQ(text, "ann");

  struct Picker {
    const char* input;
    QFileDialog::FileMode mode;
  };
  for (const Picker& picker : {Picker{"one", QFileDialog::ExistingFile}, Picker{"many", QFileDialog::ExistingFiles},
                               Picker{"folder", QFileDialog::Directory}}) {
    auto* widget = static_cast<EngineView&>(*page->webView()).widget();
    QVariant at;
    bool done = false;
    // Asks the page where the input lies, then aims 5 pixels inside its left edge at half its
    // height. The callback comes later and writes to locals, so the wait below has to follow.
    static_cast<EngineView&>(*page->webView())
        .enginePage()
        ->runJavaScript(QStringLiteral("(() => { const r = document.getElementById('%1').getBoundingClientRect();"
                                       " return [r.x + 5, r.y + r.height / 2]; })()")
                            .arg(picker.input),
                        [&](const QVariant& v) {
                          at = v;
                          done = true;
                        });
    ASSERT_TRUE(pagesUntil([&] { return done; }));
    const QVariantList point = at.toList();
    ASSERT_EQ(point.size(), 2);
    // Also serves as the sign that a picker appeared: it stays empty until the act has seen one.
    std::optional<QFileDialog::FileMode> mode;
    whenShown<QFileDialog>([&](QFileDialog* dialog) {
      mode = dialog->fileMode();
      dialog->reject();
    });
    // The engine draws in a child widget that the view names as its focus proxy, and mouse input
    // has to go there. The click is a real one because browsers open file pickers only on a user's
    // gesture.
    QWidget* target = widget->focusProxy() ? widget->focusProxy() : widget;
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(point[0].toInt(), point[1].toInt()));
    ASSERT_TRUE(pagesUntil([&] { return mode.has_value(); })) << picker.input;
    EXPECT_EQ(*mode, picker.mode) << picker.input;
    // A round trip through the page once the picker is closed, so the next
    // click does not meet the one before still ending.
    bool answered = false;
    static_cast<EngineView&>(*page->webView()).enginePage()->runJavaScript(QStringLiteral("1"), [&](const QVariant&) {
      answered = true;
    });
    ASSERT_TRUE(pagesUntil([&] { return answered; })) << picker.input;
  }
}

TEST_F(PageEngineUnderX, APageOutsideAnyWindowStillAsks) {
  // The page is never passed to show(), so its view sits in no window that a dialog could attach
  // to.
  auto page = pages_.openAddress("data:text/html,<title>Hidden</title>", std::nullopt, "saved");
  ASSERT_TRUE(pagesUntil([&] { return page->title() == "Hidden"; }));
  Qt::WindowModality modality = Qt::NonModal;
  // Starts as a real widget, and the modality starts as NonModal, so neither expectation at the
  // end can hold unless the act ran and overwrote them.
  QWidget* parent = page->webView() ? static_cast<EngineView&>(*page->webView()).widget() : nullptr;
  whenShown<QMessageBox>([&](QMessageBox* alert) {
    modality = alert->windowModality();
    parent = alert->parentWidget();
    clickButton(alert, "OK");
  });
  run(*page, "setTimeout(() => { alert('Hello'); document.title = 'answered'; })");
  ASSERT_TRUE(pagesUntil([&] { return page->title() == "answered"; }));
  EXPECT_EQ(modality, Qt::ApplicationModal);
  EXPECT_EQ(parent, nullptr);
}

}  // namespace
}  // namespace norvo::app_pages
