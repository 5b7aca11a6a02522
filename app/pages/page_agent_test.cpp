// The page agent script on the real web engine, under its own Xvfb, driven
// as the page commands drive it (PageAgents' agent calls, screenshots) on
// fixture pages of a local `python3 -m http.server`: a form, a list, a page
// that navigates on click and a tall page scrolled halfway past an element.
// One page per test: each starts a renderer.
#include <gtest/gtest.h>

#include <QImage>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "app/kit/testing/under_x.h"
#include "app/pages/engine/page_web_view.h"
#include "app/pages/testing/loopback_server.h"
#include "app/pages/testing/pages_server.h"
#include "connect/connect_model.h"
#include "pageagents/page_agents.h"

namespace norvo::app_pages {
// Outside the anonymous namespace: a coroutine's frame may not hold a type
// of it.
namespace agent_test {

// What a task gave: its value, or the message it failed with.
template <class T>
struct AgentOutcome {
  // Empty while the task runs and also after it failed.
  std::optional<T> value;
  std::string error;
  bool done = false;
};

// A void task has no value to keep, so success shows as `done` with an empty error.
template <>
struct AgentOutcome<void> {
  std::string error;
  bool done = false;
};

// Turns a task's exception into data a test can compare. Both parameters are taken by value, so
// the coroutine's frame owns the task and shares the outcome for as long as it runs.
template <class T>
platform::Task<void> agentCapture(platform::Task<T> task, std::shared_ptr<AgentOutcome<T>> out) {
  try {
    // Awaiting a void task yields nothing to assign, so the two cases must be separated at compile
    // time.
    if constexpr (std::is_void_v<T>) co_await std::move(task);
    else out->value = co_await std::move(task);
  } catch (const std::exception& e) {
    out->error = e.what();
  }
  // Set last and on both paths, because a waiting test reads the other fields as soon as it sees
  // this flag.
  out->done = true;
}

}  // namespace agent_test

namespace {

using agent_test::AgentOutcome;
using agent_test::agentCapture;

using testing::PagesServer;
using testing::pagesUntil;

// The presence of this environment variable marks the run under Xvfb; its value is not read here.
constexpr const char* kAgentUnderX = "NORVO_PAGE_AGENT_UNDER_X";

// The main queue on Qt's event loop, as the app has it.
class AgentTestQueue final : public platform::MainQueue {
 public:
  // Queued even when called on the main thread, so the function runs in a later turn of the event
  // loop and not inside post.
  void post(std::function<void()> fn) override { QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection); }
  void postAfter(Clock::duration delay, std::function<void()> fn) override {
    // The cast drops fractions of a millisecond: 1.9 ms waits 1 ms.
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(delay), qApp, std::move(fn));
  }
  bool onMainThread() const override { return QThread::currentThread() == qApp->thread(); }
};

// The one test that does its work in an ordinary run: it hands the variable, a screen size and a
// filter for the fixture below to the rerun. The fixture's own tests skip themselves without the
// variable.
TEST(PageAgentIntegration, TheAgentScriptPassesUnderXvfb) {
  testing::allowEngineInTests();
  app_kit::testing::rerunUnderX(kAgentUnderX, "1280x900x24", "PageAgentUnderX.*", true);
}

class PageAgentUnderX : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without the variable the tests are skipped, so no server is started for them.
    if (std::getenv(kAgentUnderX) == nullptr) return;
    testing::allowEngineInTests();
    const PagesServer& server = PagesServer::shared();
    // Two handlers write to the same paragraph: submitting gives "sent " and the name, while the
    // button joins the name, the option's value and the checkbox state with spaces. Neither
    // changes data-state.
    server.write("form.html",
                 "<title>Form</title><h1>Sign up</h1><form id=f onsubmit=\"event.preventDefault();"
                 "document.getElementById('out').textContent='sent '+this.who.value\">"
                 "<label>Name <input name=who></label>"
                 "<select id=colour><option value=r>Red</option><option value=g>Green</option></select>"
                 "<label><input type=checkbox id=sub> Subscribe</label>"
                 "<button type=button id=go onclick=\"document.getElementById('out').textContent="
                 "[who.value, colour.value, sub.checked].join(' ')\">Send</button></form>"
                 "<p id=out data-state=idle>nothing yet</p>");
    server.write("list.html",
                 "<title>List</title><h2>Fruit</h2><ul><li>Apple</li><li>Pear</li><li>Plum</li></ul>"
                 "<a id=next href='/next.html'>Next page</a>");
    server.write("next.html", "<title>Next</title><p>Arrived at the next page");
    // With no body margin the box runs exactly from 1000 to 1200 on a page 3200 tall, which gives
    // the screenshot test round numbers.
    server.write("tall.html",
                 "<title>Tall</title><style>body{margin:0}</style><div style='height:1000px'></div>"
                 "<div id=box aria-label='Sign in' style='width:300px;height:200px;background:#c33'></div>"
                 "<div style='height:2000px'></div>");
  }
  void SetUp() override {
    if (std::getenv(kAgentUnderX) == nullptr) GTEST_SKIP() << "runs under its own Xvfb";
    port_ = static_cast<std::uint32_t>(PagesServer::shared().port());
    ASSERT_NE(port_, 0u) << "python3 -m http.server did not start";
    agents_ = std::make_shared<pageagents::PageAgents>(connect_, queue_);
    // The same script text that EngineView puts into each page's agent world.
    agents_->agentScript = agentScript();
  }
  void TearDown() override {
    // The page lets go of the view before the view is destroyed. The widget sits in the window, so
    // EngineView leaves it alone and the window, reset last, deletes it. A skipped test has no
    // page, hence the check.
    if (page_) page_->setWebView(nullptr);
    view_.reset();
    window_.reset();
  }

  // A page of this computer's port (the fixture server's unless given),
  // shown 1024×640, loaded at `path`.
  void open(const std::string& path, std::uint32_t port = 0) {
    // Stored because the expected texts in the tests are built from port_.
    if (port != 0) port_ = port;
    page_ = std::make_shared<desks::WebPage>(1, "saved", std::nullopt, desks::WebPage::Port{port_, path});
    view_ = std::make_shared<EngineView>(page_);
    // The view has to be in place before useLocalPort below starts the load.
    page_->setWebView(view_);
    window_ = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(window_.get());
    // Without margins the view fills the window, so pictures come out at exactly 1024×640.
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(view_->widget());
    window_->resize(1024, 640);
    // A hidden view gives no picture, so the window must really be shown.
    window_->show();
    page_->useLocalPort(port_);
    // Not loading is also true before a load begins, so an address and a title are required too; a
    // fixture page without a title would time out here. A failed assertion leaves only this
    // helper, not the test that called it.
    ASSERT_TRUE(pagesUntil([&] { return !page_->isLoading() && page_->url() && page_->title() != ""; }));
  }
  template <class T>
  AgentOutcome<T> finish(platform::Task<T> task) {
    // Shared with the coroutine: if the wait below gives up, a task that ends later still writes
    // to live memory.
    auto out = std::make_shared<AgentOutcome<T>>();
    platform::Task<void>::start(agentCapture(std::move(task), out), *queue_);
    // Runs the event loop until the task ends. A timeout is recorded as a failure, and the outcome
    // is returned as it stands, with `done` still false.
    EXPECT_TRUE(pagesUntil([&] { return out->done; }, 40000));
    return *out;
  }
  // The agent word's reply text, or "error: " and the message.
  std::string said(const std::string& word, nlohmann::json args = nlohmann::json::object()) {
    auto out = finish(agents_->runAgent(word, std::move(args), page_));
    // Failures become text as well, so one string comparison covers both outcomes.
    if (!out.value) return "error: " + out.error;
    return out.value->value("text", std::string());
  }
  // For tests that need the whole reply: a failed word fails the test and gives null.
  nlohmann::json result(const std::string& word, nlohmann::json args) {
    auto out = finish(agents_->runAgent(word, std::move(args), page_));
    EXPECT_TRUE(out.value) << out.error;
    return out.value.value_or(nlohmann::json());
  }

  std::uint32_t port_ = 0;
  std::shared_ptr<AgentTestQueue> queue_ = std::make_shared<AgentTestQueue>();
  connect::ConnectModel connect_;
  std::shared_ptr<pageagents::PageAgents> agents_;
  std::shared_ptr<desks::WebPage> page_;
  std::shared_ptr<EngineView> view_;
  std::unique_ptr<QWidget> window_;
};

TEST_F(PageAgentUnderX, RefsFromASnapshotActOnAForm) {
  open("/form.html");
  // Limited to controls, so the heading and the paragraph are missing. The refs run in page order,
  // and the calls below rely on them.
  const std::string snapshot = said("snapshot", {{"interactive", true}});
  EXPECT_EQ(snapshot,
            "- textbox \"Name\" [ref=e1]\n"
            "- combobox [ref=e2]: \"Red\"\n"
            "- checkbox \"Subscribe\" [ref=e3]\n"
            "- button \"Send\" [ref=e4]");
  EXPECT_EQ(said("fill", {{"target", {{"ref", "e1"}}}, {"text", "Ada"}}), "Filled textbox \"Name\" (e1) with \"Ada\".");
  // Chosen by its label "Green"; the page then sees the option's value "g".
  EXPECT_EQ(said("select", {{"target", {{"ref", "e2"}}}, {"values", {"Green"}}}),
            "Selected \"Green\" in combobox (e2).");
  // Found by its label's text, yet it is still named by the ref the snapshot gave it.
  EXPECT_EQ(said("check", {{"target", {{"text", "Subscribe"}}}}), "Checked checkbox \"Subscribe\" (e3).");
  EXPECT_EQ(said("click", {{"target", {{"ref", "e4"}}}}), "Clicked button \"Send\" (e4).");
  // Shows that all three changes reached the page's own script: name, option value and checkbox
  // state.
  EXPECT_EQ(said("get", {{"what", "text"}, {"target", {{"selector", "#out"}}}}), "Ada g true");
  EXPECT_EQ(said("get", {{"what", "attr"}, {"target", {{"selector", "#out"}}}, {"name", "data-state"}}), "idle");
  EXPECT_EQ(said("get", {{"what", "count"}, {"selector", "option"}}), "2");
  EXPECT_EQ(said("get", {{"what", "value"}, {"target", {{"ref", "e1"}}}}), "Ada");
  // Typing goes to the caret; Enter in a field submits its form.
  EXPECT_EQ(said("type", {{"text", " L."}, {"target", {{"ref", "e1"}}}}), "Typed \" L.\" into textbox \"Name\" (e1).");
  // No target is given, so the key goes to the field that typing left focused.
  EXPECT_EQ(said("press", {{"key", "Enter"}}), "Pressed Enter on textbox \"Name\" (e1).");
  // The field held "Ada" and got " L." at its end, so the submit handler writes "sent Ada L.".
  EXPECT_EQ(said("wait", {{"text", "sent Ada L."}, {"timeoutMs", 2000}}), "Found \"sent Ada L.\".");
  // Failures name what they could not use.
  EXPECT_EQ(said("click", {{"target", {{"ref", "e9"}}}}),
            "error: No element e9 on the page now: take a new snapshot for fresh refs.");
  EXPECT_EQ(said("fill", {{"target", {{"ref", "e4"}}}, {"text", "x"}}),
            "error: button \"Send\" (e4) is not a field that takes text.");
  EXPECT_EQ(said("click", {{"target", {{"selector", "#nope"}}}}), "error: No element matches #nope.");
  EXPECT_EQ(said("select", {{"target", {{"ref", "e2"}}}, {"values", {"Blue"}}}),
            "error: combobox (e2) has no option \"Blue\".");
  // The message counts whole seconds, so 200 ms shows as 0.
  EXPECT_EQ(said("wait", {{"text", "never"}, {"timeoutMs", 200}}), "error: Waited 0 s: \"never\" is not on the page.");
}

TEST_F(PageAgentUnderX, TheTreeShowsRolesAndTextAndIsCutAtItsLimit) {
  open("/list.html");
  // Without the interactive option, headings and lists appear too, with children indented under
  // their parent. Of these only the link gets a ref.
  EXPECT_EQ(said("snapshot"),
            "- heading \"Fruit\" [level=2]\n"
            "- list\n"
            "  - listitem \"Apple\"\n"
            "  - listitem \"Pear\"\n"
            "  - listitem \"Plum\"\n"
            "- link \"Next page\" [ref=e1]");
  // "- list", a newline and the Apple line make 27 characters. The Pear line would pass 30, so the
  // cut falls between whole lines.
  EXPECT_EQ(said("snapshot", {{"selector", "ul"}, {"maxChars", 30}}),
            "- list\n  - listitem \"Apple\"\n… cut at 30 characters: use --selector to look at one part, or -i");
  // A click that leaves the page: the next document has new refs.
  const std::string clicked = said("click", {{"target", {{"ref", "e1"}}}});
  // The click's reply races with the navigation it causes, so either text is right.
  EXPECT_TRUE(clicked == "Clicked link \"Next page\" (e1)." || clicked.starts_with("The page navigated, to ")) << clicked;
  // The next words must meet the new document, not the one being left.
  ASSERT_TRUE(pagesUntil([&] { return page_->title() == "Next" && !page_->isLoading(); }));
  EXPECT_EQ(said("get", {{"what", "text"}}), "Arrived at the next page");
  // The ref belonged to the document before. The target is given here as a plain string instead of
  // an object.
  EXPECT_EQ(said("click", {{"target", "e1"}}), "error: No element e1 on the page now: take a new snapshot for fresh refs.");
}

TEST_F(PageAgentUnderX, ScreenshotsShowTheVisibleAreaAndTheVisiblePartOfAnElement) {
  open("/tall.html");
  // No target means the area now in view.
  const auto whole = finish(agents_->screenshot(page_, nlohmann::json::object()));
  ASSERT_TRUE(whole.value) << whole.error;
  EXPECT_EQ(whole.value->text, "This computer :" + std::to_string(port_) + " /tall.html, 1024\u00d7640");
  QImage picture;
  // A missing image becomes empty data, which fails to load and stops the test here.
  ASSERT_TRUE(picture.loadFromData(QByteArray::fromStdString(whole.value->image.value_or(""))));
  // The page is 3200 tall, so this size shows that only the visible part was taken.
  EXPECT_EQ(picture.size(), QSize(1024, 640));

  // The box runs from 1000 to 1200 on the page: scrolled to 1100, its lower
  // half shows at the top of the view.
  result("scroll", {{"dy", 1100}});
  const nlohmann::json place = result("rect", {{"target", {{"selector", "#box"}}}});
  // Measured from the view's top: 1000 - 1100 = -100. The rectangle keeps its full height of 200,
  // although half of it is out of sight.
  EXPECT_EQ(place["rect"], (nlohmann::json{{"x", 0}, {"y", -100}, {"width", 300}, {"height", 200}}));
  const auto half = finish(agents_->screenshot(page_, {{"target", {{"selector", "#box"}}}}));
  ASSERT_TRUE(half.value) << half.error;
  // Cut to the view, the box runs from 0 to 100, hence 300×100. Its aria-label serves as its name.
  EXPECT_EQ(half.value->text, "Sign in on This computer :" + std::to_string(port_) + " /tall.html, 300\u00d7100");
  ASSERT_TRUE(picture.loadFromData(QByteArray::fromStdString(half.value->image.value_or(""))));
  EXPECT_EQ(picture.size(), QSize(300, 100));
  // The middle of the picture must be the box's own colour; the page's #c33 is short for #cc3333.
  EXPECT_EQ(QColor(picture.pixel(150, 50)), QColor("#cc3333"));

  // Puts the top of the view at 2000 or further down the page, well past the box's end at 1200.
  result("scroll", {{"dy", 2000}});
  const auto outside = finish(agents_->screenshot(page_, {{"target", {{"selector", "#box"}}}}));
  EXPECT_EQ(outside.error, "The element is outside the page's view.");
}

// The colour in the middle of a page's picture.
QColor middleOf(const std::optional<std::string>& png) {
  QImage picture;
  // A missing or unreadable picture gives an invalid colour, which equals none of the expected
  // ones, so the comparison fails cleanly.
  if (!png || !picture.loadFromData(QByteArray::fromStdString(*png))) return {};
  return QColor(picture.pixel(picture.width() / 2, picture.height() / 2));
}

// goto answers once the new document is there, with its own title, so the
// next screenshot shows it: also when the page comes 2 s late, and with the
// error when it never comes.
TEST_F(PageAgentUnderX, GotoAnswersWhenTheNewPageHasLoaded) {
  testing::LoopbackServer server;
  ASSERT_NE(server.port(), 0);
  // The body's background covers the whole canvas, so the middle pixel has the page's colour even
  // when scrolled. The paragraph far down gives the fragment step a place to scroll to.
  auto coloured = [](const char* title, const char* colour) {
    return std::string("<title>") + title + "</title><body style='margin:0;height:100vh;background:" + colour +
           "'><p id=below style='margin-top:2000px'>below</p>";
  };
  server.page("/first.html", coloured("First", "#c03030"));
  server.page("/second.html", coloured("Second", "#3060c0"));
  // While this page is late, the one before it is still on show, so an answer given too early
  // would show up as the wrong title and colour.
  server.latePage("/slow.html", coloured("Slow", "#30a040"), std::chrono::milliseconds(2000));
  server.hangUp("/broken.html");
  open("/first.html", static_cast<std::uint32_t>(server.port()));
  ASSERT_EQ(page_->title(), "First");

  struct Step {
    const char* to;
    const char* title;  // none: it fails
    QColor colour;
  };
  // The order matters. The slow page stands between the two visits to the second one, so the step
  // with the fragment loads a new document instead of scrolling in the current one. The last step
  // shows that a load still works after a failed one.
  const Step steps[] = {
      {"/second.html", "Second", QColor("#3060c0")},
      {"/slow.html", "Slow", QColor("#30a040")},
      {"/second.html#below", "Second", QColor("#3060c0")},
      {"/broken.html", nullptr, {}},
      {"/first.html", "First", QColor("#c03030")},
  };
  for (const Step& step : steps) {
    auto went = finish(agents_->goTo(step.to, page_));
    if (step.title == nullptr) {
      // Only the start of the message is compared; the reason after it is left open.
      EXPECT_TRUE(went.error.starts_with("This computer :" + std::to_string(port_) + " " + step.to + " did not load: "))
          << step.to << ": " << went.error;
      continue;
    }
    ASSERT_TRUE(went.error.empty()) << step.to << ": " << went.error;
    EXPECT_EQ(pageagents::PageAgents::titleNote(*page_), std::string(" \u2014 \"") + step.title + "\"") << step.to;
    // The path keeps its fragment, as in "/second.html#below".
    EXPECT_EQ(page_->path(), step.to);
    // Taken straight after goTo with no further wait, so it proves that the answer did not come
    // before the new document was there.
    const auto shot = finish(agents_->screenshot(page_, nlohmann::json::object()));
    ASSERT_TRUE(shot.value) << step.to << ": " << shot.error;
    EXPECT_EQ(middleOf(shot.value->image), step.colour) << step.to;
  }
}

}  // namespace
}  // namespace norvo::app_pages
