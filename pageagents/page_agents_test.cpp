/*
 * Sends page commands through the session's hook and checks the replies, the pages' state and the
 * calls that reach their views. The fixture gives PageAgents the test queue's clock and a place
 * function that searches the test window, and its page helper shows pages in a ScriptedView. ask
 * moves the queue by hand until the reply is there, so time-outs of 20 or 30 seconds cost no real
 * time and their length can be measured. Tests that need a shell of another host file it in the
 * same desk with beside.
 */
#include "pageagents/page_agents.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <ctime>

#include "desks/testing/shells_fixture.h"
#include "pageagents/testing_view.h"

namespace norvo::pageagents {
namespace {

using namespace std::chrono_literals;
using desks::testing::to;
using testing::ScriptedView;
using K = cv1::AppToCore::KindCase;
namespace tv1 = ::terminal::v1;

class PageAgentsTest : public desks::testing::ShellsTest {
 protected:
  // The base goes first, as app_, window_ and queue_ used below come from it.
  void SetUp() override {
    ShellsTest::SetUp();
    agents_ = PageAgents::make(app_.terminalSession, app_.connectModel, queue_);
    // Time-outs must read the clock that ask advances; with the real one, its 10 ms steps would
    // bring no deadline nearer.
    agents_->now = [q = queue_.get()] { return Clock::time_point(q->now()); };
    // Looks through the desks on each command, so shells filed later by beside are found too. An
    // id that no desk holds gives no place, which leads to the refusal for a shell that is not
    // open.
    agents_->place = [this](std::uint64_t id) -> std::optional<PageAgents::Place> {
      for (const auto& desk : window_->tabs())
        if (desk->handle(id) != nullptr) return PageAgents::Place{window_.get(), desk.get()};
      return std::nullopt;
    };
    shell_ = filedShell();
    desk_ = deskOf(shell_);
  }

  // A loaded page of `port` beside `shell` (the test's shell when null),
  // shown by a scripted view.
  std::shared_ptr<desks::WebPage> page(std::uint32_t port, const std::string& path = "/",
                                       session::TerminalHandle* shell = nullptr) {
    auto p = window_->openPage(port, path, shell ? *shell : *shell_, *desk_, false, false);
    auto view = std::make_shared<ScriptedView>(*queue_);
    view->address = "http://localhost:" + std::to_string(port) + p->path();
    p->setWebView(view);
    return p;
  }
  // Files `shell` in the test's desk too.
  void beside(const std::shared_ptr<session::TerminalHandle>& shell) {
    // setHandles takes the complete map, so the present handles are copied and the new one added;
    // passing the new one alone would lose the test's own shell.
    auto handles = desk_->handles();
    handles[shell->id()] = shell;
    desk_->setHandles(std::move(handles));
  }
  // An unchecked cast: it holds for pages whose view was set to a ScriptedView, as the page helper
  // does.
  static ScriptedView& view(const desks::WebPage& p) { return static_cast<ScriptedView&>(*p.webView()); }

  // Sends the command and runs the main queue, moving its clock on, until
  // the reply is sent; `clock` tells how far the clock moved.
  cv1::PageReply ask(const std::string& word, const std::string& args = "", std::uint32_t port = 0,
                     std::uint64_t terminal = 0) {
    cv1::PageCommand command;
    // A fresh id for each command lets the check below catch a reply that belongs to another one.
    command.set_id(++nextID_);
    // 0 stands for the test's own shell.
    command.set_terminal_id(terminal != 0 ? terminal : shell_->id());
    command.set_command(word);
    command.set_port(port);
    command.set_args(args);
    // Replies to earlier commands would otherwise be found at once and taken for this one's.
    sent_->clear();
    const auto start = queue_->now();
    session().onPageCommand(command);
    // 10000 steps of 10 ms are 100 seconds of queue time, well above the longest wait of 30
    // seconds, so running out means that no reply is coming.
    for (int step = 0; step < 10000; ++step) {
      queue_->runPending();
      if (auto replies = sent_->of(K::kPageReply); !replies.empty()) {
        EXPECT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].page_reply().id(), nextID_);
        // Measured in whole steps of 10 ms, and 0 for a command answered without waiting, since
        // the clock moves only after a pass without a reply.
        clock = queue_->now() - start;
        return replies[0].page_reply();
      }
      queue_->advance(10ms);
    }
    ADD_FAILURE() << word << " was never answered";
    // An empty reply lets the caller go on to its own checks after the failure is recorded.
    return {};
  }
  // The reply's error, else its text.
  std::string said(const std::string& word, const std::string& args = "", std::uint32_t port = 0) {
    auto reply = ask(word, args, port);
    // The prefix keeps a refusal from passing for a result with the same words.
    return reply.error().empty() ? reply.text() : "error: " + reply.error();
  }

  std::shared_ptr<PageAgents> agents_;
  std::shared_ptr<session::TerminalHandle> shell_;
  std::shared_ptr<desks::WindowTab> desk_;
  std::uint64_t nextID_ = 0;
  // How long the last ask took on the queue's clock; each ask that gets a reply overwrites it.
  platform::MainQueue::Clock::duration clock{};
};

constexpr std::string_view kNoPage = "No page is open beside this shell: open one with open http://localhost:PORT/.";
constexpr std::string_view kNotLocal =
    "Only a page of the shell's own machine opens beside it: http://localhost:PORT/path.";

// The shell is checked before word and arguments, so open without an address gets this refusal and
// not the one about local pages.
TEST_F(PageAgentsTest, AShellNoDeskShowsIsRefusedForEveryWord) {
  for (const char* word : {"pages", "eval", "open"}) {
    auto reply = ask(word, "", 0, shell_->id() + 100);
    EXPECT_EQ(reply.error(), "Tovrel has this shell open no more.") << word;
    EXPECT_FALSE(reply.has_page());
  }
}

TEST_F(PageAgentsTest, AHostWithAgentPagesOffRefusesItsShellsButNeverAShellHere) {
  auto remote = filedShell(to("me", "box.example"));
  // Both shells now share one desk, so the different answers below come from the shell's host and
  // not from the desk.
  beside(remote);
  app_.connectModel.setAgentPages(false, remote->destination().value());
  const std::string refusal = "Agents on me@box.example may not use pages on This computer: its user turned that off "
                              "in Tovrel (the host's menu, Let Agents Use Pages).";
  EXPECT_EQ(ask("pages", "", 0, remote->id()).error(), refusal);
  EXPECT_EQ(ask("eval", "", 0, remote->id()).error(), refusal);
  // The same desk still answers its local shell: the switch is kept by destination, and this shell
  // has none.
  EXPECT_EQ(said("pages"), "No page is open beside this shell. Open one: open http://localhost:PORT/");
}

TEST_F(PageAgentsTest, ArgumentsThatAreNoObjectCountAsNone) {
  // Without an open page eval would fail for want of one and not reach its own check of the
  // script.
  page(3000);
  // Two of these are broken as JSON and three are valid but no object; all must act like {}.
  for (const char* args : {"", "[1]", "\"script\"", "{not json", "null"}) {
    EXPECT_EQ(said("eval", args), "error: eval needs JavaScript to run.") << args;
    EXPECT_EQ(said("open", args), fmt::format("error: {}", kNotLocal)) << args;
  }
  // A member of the wrong type is no member.
  EXPECT_EQ(said("open", R"({"url": 3000})"), "error: " + std::string(kNotLocal));
  // The machine and port would do, but the scheme is https, and only plain http counts as a local
  // page.
  EXPECT_EQ(said("open", R"({"url": "https://localhost:3000/"})"), "error: " + std::string(kNotLocal));
}

TEST_F(PageAgentsTest, WithoutAPortTheLastUsedThenTheFocusedThenTheOnlyPageIsChosen) {
  EXPECT_EQ(said("pages"), "No page is open beside this shell. Open one: open http://localhost:PORT/");
  EXPECT_EQ(said("back"), "error: " + std::string(kNoPage));
  // The page is chosen before the word is judged, so even an unknown word hears that no page is
  // open.
  EXPECT_EQ(said("bogus"), "error: " + std::string(kNoPage));
  auto first = page(3000, "/docs");
  auto second = page(5173);
  view(*second).shownTitle = "Vite App";
  // Two pages, neither used nor focused: nothing decides between them, so the ports are listed for
  // the agent to choose.
  EXPECT_EQ(said("reload"), "error: 2 pages are open beside this shell, of ports 3000, 5173: name one by its port.");
  EXPECT_EQ(said("reload", "", 8080),
            "error: No page of port 8080 is open beside this shell: open it with open http://localhost:8080/.");
  // The focus on a page picks it.
  desk_->tab().focus(desks::PaneID::page(first->id()));
  EXPECT_EQ(said("get", R"({"what": "url"})"), "http://localhost:3000/docs");
  // Takes the focus off the first page. The next command names port 5173, which makes the second
  // page the last used, and the commands without a port after it follow that.
  desk_->tab().focus(desks::PaneID::terminal(shell_->id()));
  EXPECT_EQ(said("reload", "", 5173), "Reloaded This computer :5173 / \u2014 \"Vite App\"");
  EXPECT_EQ(view(*second).reloads, 1);
  EXPECT_EQ(said("back"), "error: The page has nothing to go back to.");
  // History is read from the page's own flags, so the test sets one directly in place of loading
  // pages.
  second->setCanGoForward(true);
  EXPECT_EQ(said("forward"), "Went forward to This computer :5173 / \u2014 \"Vite App\"");
  EXPECT_EQ(view(*second).forwards, 1);
  EXPECT_EQ(said("pages"),
            "- http://localhost:3000/docs\n- http://localhost:5173/ \u2014 \"Vite App\" (last used)");
  // No port and the focus on a terminal: the last used page answers, and the reply carries its
  // state beside the text.
  const auto reply = ask("get", R"({"what": "url"})");
  EXPECT_EQ(reply.page().port(), 5173u);
  EXPECT_EQ(reply.page().title(), "Vite App");
  EXPECT_EQ(reply.page().host(), "This computer");
}

TEST_F(PageAgentsTest, GetUrlAndWaitForTheAddressAreAnsweredHereAndTheRestGoesToTheAgent) {
  auto remote = filedShell(to("me", "box.example"));
  beside(remote);
  auto p = window_->openPage(3000, "/docs", *remote, *desk_, false, false);
  // The page has port 3000 on its host but is loaded through 49152 here. Replies must name 3000,
  // which the agent can use.
  p->useLocalPort(49152);
  auto v = std::make_shared<ScriptedView>(*queue_);
  v->address = "http://127.0.0.1:49152/docs";
  p->setWebView(v);
  // The agent answers with its word and arguments.
  v->script = [](const std::string&, const nlohmann::json& arguments, desks::PageWebView::World) {
    const std::string text = arguments["command"].get<std::string>() + " " + arguments["args"].dump();
    return desks::PageWebView::ScriptResult(nlohmann::json{{"done", {{"text", text}}}});
  };
  EXPECT_EQ(ask("get", R"({"what": "url"})", 0, remote->id()).text(), "http://localhost:3000/docs");
  EXPECT_EQ(ask("get", R"({"what": "title"})", 0, remote->id()).text(), R"(get {"what":"title"})");
  EXPECT_EQ(ask("wait", R"({"url": "/docs"})", 0, remote->id()).text(), "The address is me@box.example :3000 /docs");
  // The added text condition sends the whole wait to the script. The keys come back sorted, as
  // nlohmann::json stores them in order.
  EXPECT_EQ(ask("wait", R"({"url": "/docs", "text": "Hi"})", 0, remote->id()).text(),
            R"(wait {"text":"Hi","url":"/docs"})");
  // The host's page is a page of its own host only.
  EXPECT_EQ(said("pages"), "No page is open beside this shell. Open one: open http://localhost:PORT/");
}

TEST_F(PageAgentsTest, CloseAnswersWithoutAPage) {
  auto p = page(3000, "/a");
  // With a page open the unknown word passes the choice of page and is refused for itself, unlike
  // in the test without pages.
  EXPECT_EQ(said("bogus"), "error: \"bogus\" is not a page command.");
  const auto reply = ask("close");
  EXPECT_EQ(reply.text(), "Closed This computer :3000 /a.");
  // The page is gone by the time of the reply, so the reply must not describe it.
  EXPECT_FALSE(reply.has_page());
  EXPECT_TRUE(p->closed());
  EXPECT_TRUE(desk_->tab().pages().empty());
}

TEST_F(PageAgentsTest, AfterStopEveryCommandIsRefusedAndNoNameIsSet) {
  auto p = page(3000);
  p->setAgentsStopped(true);
  // A valid word, one lacking its script and an unknown one get the same answer, which shows that
  // the stop is checked before the command.
  for (const char* word : {"reload", "eval", "bogus"})
    EXPECT_EQ(said(word), "error: The user stopped agents on This computer :3000 / in Tovrel (its bar's Stop). Ask "
                          "them to let agents back, there, before using it again.");
  // The refusal is thrown before admit sets the name or the mark.
  EXPECT_EQ(p->agent(), "");
  EXPECT_FALSE(p->agentUsed());
  // A page that went to another site is refused too.
  p->setAgentsStopped(false);
  view(*p).address = "https://example.org/";
  // Setting the view's address does not tell the page; this call does, and the page then counts as
  // away from its port.
  p->showUrl(view(*p).address);  // as the view reports it
  EXPECT_EQ(said("reload"),
            "error: The page of port 3000 is at another site now (https://example.org/): agents use the pages of "
            "their host's ports only. Ask the user to go back to http://localhost:3000/ there.");
}

TEST_F(PageAgentsTest, TheAgentNameClearsTenSecondsAfterTheLastCommand) {
  auto p = page(3000);
  shell_->setInfo([] {
    tv1::TerminalInfo info;
    // The capital letter shows that the program is compared in lower case.
    info.set_program("Claude");
    return info;
  }());
  EXPECT_EQ(said("console"), "The page has logged nothing.");
  EXPECT_EQ(p->agent(), "Claude Code");
  queue_->advance(5s);
  said("console");
  // Now 14 seconds after the first command: its clearing was due at 10 and must have been
  // cancelled by the second command at 5.
  queue_->advance(9s);
  EXPECT_EQ(p->agent(), "Claude Code");
  // Passes 15 seconds, ten after the second command, with one step to spare.
  queue_->advance(1s + 10ms);
  EXPECT_EQ(p->agent(), "");
  EXPECT_TRUE(p->agentUsed());
}

TEST_F(PageAgentsTest, TheAgentIsNamedFromTheProgram) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"claude", "Claude Code"}, {"node /usr/bin/codex", "Codex"}, {"GEMINI", "Gemini CLI"},
      {"opencode", "opencode"},  {"bash", "An agent"},             {"", "An agent"}};
  // A path before the program, capitals, an unknown program and an empty one; the last two fall
  // back to the general name.
  for (const auto& [program, name] : cases) {
    tv1::TerminalInfo info;
    info.set_program(program);
    shell_->setInfo(info);
    EXPECT_EQ(PageAgents::agentName(*shell_), name) << program;
  }
}

// The core's own time-out answers a command whose handler is gone.
TEST_F(PageAgentsTest, AGoneHandlerSendsNoReply) {
  // Drops the strong pointer the fixture holds. The session still has its hook, whose weak pointer
  // now finds nothing.
  agents_.reset();
  cv1::PageCommand command;
  command.set_id(9);
  session().onPageCommand(command);
  queue_->runPending();
  EXPECT_TRUE(sent_->of(K::kPageReply).empty());
}

// eval runs in the page's world, first as an expression, then as statements.
TEST_F(PageAgentsTest, EvalGivesTheValueAsText) {
  auto p = page(3000);
  // Supplies the document that the document.title case reads.
  view(*p).preamble = "globalThis.document = { title: 'Docs' };";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1 + 1", "2"},
      {"return 5", "5"},
      {"let a = 1", "undefined"},
      {"document.title", "\"Docs\""},
      {"({a: {b: [1]}})", "{\n \"a\": {\n  \"b\": [\n   1\n  ]\n }\n}"},
      {"(() => 1)", "() => 1"},
      {"throw new Error('boom')", "error: boom"},
      {"null.x", "error: TypeError: Cannot read properties of null (reading 'x')"},
      {"  \n ", "error: eval needs JavaScript to run."},
  };
  // "return 5" is no expression and works only as statements. A thrown Error loses its "Error: "
  // prefix while a TypeError keeps its own, and a script of blanks counts as missing.
  for (const auto& [script, want] : cases)
    EXPECT_EQ(said("eval", nlohmann::json{{"script", script}}.dump()), want) << script;
  // The page's own world, where scripts see the page's globals; the agent's words run in a world
  // apart.
  for (const auto& call : view(*p).calls) EXPECT_EQ(call.world, desks::PageWebView::World::kPage);
}

TEST_F(PageAgentsTest, GotoTakesAPathOrAnAddressOfThePagesPort) {
  auto p = page(3000);
  const std::string refusal =
      "error: goto takes a path (/settings) or an address of the page's port (http://localhost:3000/settings).";
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"/settings", "Went to This computer :3000 /settings", "/settings"},
      {"http://localhost:3000/a?b=1#c", "Went to This computer :3000 /a?b=1#c", "/a?b=1#c"},
      {"HTTP://127.0.0.1:3000", "Went to This computer :3000 /", "/"},
      {"http://localhost:5173/", "error: That is port 5173, and this page is of port 3000: open it with open.", "/"},
      {"https://localhost:3000/", refusal, "/"},
      {"", refusal, "/"},
      {"settings", refusal, "/"},
  };
  for (const auto& [url, want, path] : cases) {
    // Each case starts from the root, so a refused address must leave the path at "/".
    p->setPath("/");
    const auto loads = p->loads();
    EXPECT_EQ(said("goto", nlohmann::json{{"url", url}}.dump()), want) << url;
    EXPECT_EQ(p->path(), path) << url;
    // A refusal must not touch the page: the count of loads rises by one for a successful goto and
    // stays put otherwise.
    EXPECT_EQ(p->loads(), loads + (want.starts_with("Went") ? 1 : 0)) << url;
  }
}

TEST_F(PageAgentsTest, WaitingForALoadEndsWithItsProblemOrTheTimeOut) {
  auto p = page(3000);
  // The view stays in loading, so the first open runs into its limit of 20 seconds; the bounds on
  // clock below check that it neither gives up early nor hangs on.
  view(*p).loading = true;
  const std::string url = R"({"url": "http://localhost:3000/x"})";
  EXPECT_EQ(said("open", url), "error: This computer :3000 /x is still loading after 20 seconds.");
  EXPECT_GE(clock, 20s);
  EXPECT_LT(clock, 21s);
  // Each load clears the problem: it comes once the load has started.
  queue_->postAfter(100ms, [&] { p->setProblem("Connection refused"); });
  EXPECT_EQ(said("open", url), "error: This computer :3000 /x did not load: Connection refused");
  view(*p).loading = false;
  view(*p).shownTitle = "X";
  EXPECT_EQ(said("open", url), "Opened This computer :3000 /x beside the shell \u2014 \"X\"");
  // Three opens of port 3000 went to the page that was there already.
  EXPECT_EQ(desk_->tab().pages().size(), 1u);
}

TEST_F(PageAgentsTest, AHostsPageGetsItsOwnAddressesBack) {
  auto remote = filedShell(to("me", "box.example"));
  beside(remote);
  auto host = window_->openPage(3000, "/", *remote, *desk_, false, false);
  host->useLocalPort(49152);
  auto here = page(3000);
  // The last port, 4915, is the beginning of 49152. It must stay as it is, so a plain search for
  // the shorter text will not do.
  const std::string text = "http://127.0.0.1:49152/api and 127.0.0.1:49152 and http://127.0.0.1:4915";
  EXPECT_EQ(PageAgents::hostAddresses(text, *host), "http://localhost:3000/api and localhost:3000 and http://127.0.0.1:4915");
  // A page of this machine has no other port to translate, so the same text comes back unchanged.
  EXPECT_EQ(PageAgents::hostAddresses(text, *here), text);
}

TEST_F(PageAgentsTest, AnAgentWordInstallsTheMissingAgentAndRunsOnce) {
  auto p = page(3000);
  // Counts its runs on the page, in one process per call: the second call
  // reports how often run was called in it.
  agents_->agentScript =
      "let runs = 0; globalThis.__norvoAgent = { run: (c, a) => ({ text: c + ' ' + a.ref + ' ' + (++runs) + ' "
      "http://127.0.0.1:3000/' }) };";
  EXPECT_EQ(said("snapshot", R"({"ref": "e1"})"), "Page This computer :3000 /\nsnapshot e1 1 http://127.0.0.1:3000/");
  // Two calls: the first finds no agent in the page, the second brings the script along and runs
  // the word. The count of 1 in the text shows that the word ran once.
  ASSERT_EQ(view(*p).calls.size(), 2u);
  EXPECT_EQ(view(*p).calls[0].body, PageAgents::firstAgentCall());
  EXPECT_EQ(view(*p).calls[0].world, desks::PageWebView::World::kAgent);
  EXPECT_EQ(view(*p).calls[1].arguments, (nlohmann::json{{"command", "snapshot"}, {"args", {{"ref", "e1"}}}}));
  // A page whose agent is there answers at the first call.
  view(*p).preamble = agents_->agentScript;
  EXPECT_EQ(said("click", R"({"ref": "e3"})"), "click e3 1 http://127.0.0.1:3000/");
  // Three in all, so the click took a single call.
  EXPECT_EQ(view(*p).calls.size(), 3u);
  // A failing word fails with its message.
  view(*p).preamble = "globalThis.__norvoAgent = { run: () => { throw new Error('No element e9.'); } };";
  EXPECT_EQ(said("click", R"({"ref": "e9"})"), "error: No element e9.");
}

TEST_F(PageAgentsTest, AClickThatNavigatesSaysSo) {
  auto p = page(3000);
  // The script call fails, yet the page's path changed during it. That is how a click that follows
  // a link looks, and it must be told as a navigation, not as a script error.
  view(*p).script = [&](const std::string&, const nlohmann::json&, desks::PageWebView::World) {
    view(*p).address = "http://localhost:3000/next";
    p->setPath("/next");
    return desks::PageWebView::ScriptResult(std::unexpected("Error: the frame went away"));
  };
  EXPECT_EQ(said("click", R"({"ref": "e2"})"),
            "The page navigated, to This computer :3000 /next: take a snapshot of it.");
}

TEST_F(PageAgentsTest, ScreenshotsOfTheViewAndOfAnElement) {
  auto p = page(3000);
  auto reply = ask("screenshot");
  EXPECT_EQ(reply.text(), "This computer :3000 /, 1024\u00d7640");
  EXPECT_EQ(reply.image(), "\x89PNG picture");
  EXPECT_EQ(reply.page().port(), 3000u);
  ASSERT_EQ(view(*p).shots.size(), 1u);
  // No rectangle asks for the whole view.
  EXPECT_FALSE(view(*p).shots[0].rect);
  EXPECT_EQ(view(*p).shots[0].width, 1024);

  // The agent's answer to rect, as its first call gives it.
  const auto element = [&](const nlohmann::json& done) {
    // done is copied into the script, as the script stays set on the view after element returns.
    view(*p).script = [done](const std::string&, const nlohmann::json& arguments, desks::PageWebView::World) {
      EXPECT_EQ(arguments, (nlohmann::json{{"command", "rect"}, {"args", {{"target", "e4"}}}}));
      return desks::PageWebView::ScriptResult(nlohmann::json{{"done", done}});
    };
    return said("screenshot", R"({"target": "e4"})");
  };
  // The parameters are auto so that a case can pass a string where a number belongs.
  const auto rect = [](auto x, auto y, auto width, auto height) {
    return nlohmann::json{{"rect", {{"x", x}, {"y", y}, {"width", width}, {"height", height}}}};
  };
  auto named = rect(10, 600, 200.5, 80);
  named["name"] = "Sign in";
  // The view is 640 high and the element starts at 600, so 40 of its 80 are visible; the width of
  // 200.5 is told as 200.
  EXPECT_EQ(element(named), "Sign in on This computer :3000 /, 200\u00d740");
  ASSERT_TRUE(view(*p).shots.back().rect);
  EXPECT_EQ(view(*p).shots.back().rect->y, 600);
  EXPECT_EQ(view(*p).shots.back().rect->height, 40);
  // 700 lies below the view's height of 640, so nothing of the element is visible.
  EXPECT_EQ(element(rect(0, 700, 20, 20)), "error: The element is outside the page's view.");
  // Half a pixel is visible, from 639.5 to 640: inside the view, but too little for a picture,
  // hence the other message.
  EXPECT_EQ(element(rect(0, 639.5, 20, 20)), "error: The page is not on screen now, so it has no picture.");
  // A number in quotes is not read as a number, and an answer without a rect fails in the same way
  // below.
  EXPECT_EQ(element(rect(0, "1", 20, 20)), "error: The element's place on the page could not be read.");
  EXPECT_EQ(element({{"text", "no rect"}}), "error: The element's place on the page could not be read.");
  view(*p).script = nullptr;

  // An empty picture counts as a failure of its own, while an error from the view is passed on in
  // its words.
  view(*p).picture = std::string();
  EXPECT_EQ(said("screenshot"), "error: The picture could not be made.");
  view(*p).picture = std::unexpected(std::string("The view is hidden."));
  EXPECT_EQ(said("screenshot"), "error: The view is hidden.");
  view(*p).size.width = 0;
  EXPECT_EQ(said("screenshot"), "error: The page is not on screen now, so it has no picture.");
}

TEST_F(PageAgentsTest, TheConsoleIsListedThenCleared) {
  auto p = page(3000);
  std::tm at{};
  at.tm_year = 2026 - 1900;
  at.tm_mon = 0;
  at.tm_mday = 5;
  at.tm_hour = 14;
  at.tm_min = 3;
  at.tm_sec = 27;
  // Lets mktime work out summer time itself. The fields are read as local time, so the expected
  // 14:03:27 does not depend on the machine's zone.
  at.tm_isdst = -1;
  const auto time = std::chrono::system_clock::from_time_t(std::mktime(&at));
  p->addConsoleLine({"warn", "Slow image", "app.js:12", time});
  p->addConsoleLine({"groupCollapsed", "Details", "", time + 3600s});
  // Levels fill nine characters: "warn" is padded and "groupCollapsed" is cut to "groupColl". A
  // line without a source has no parentheses after it.
  const std::string lines = "14:03:27 warn      Slow image  (app.js:12)\n15:03:27 groupColl Details";
  EXPECT_EQ(said("console"), lines);
  // A string is no JSON true, so nothing is cleared and the next command finds the same lines.
  EXPECT_EQ(said("console", R"({"clear": "yes"})"), lines);
  // The reply still lists the lines that this very command removes.
  EXPECT_EQ(said("console", R"({"clear": true})"), lines);
  EXPECT_TRUE(p->console().empty());
  EXPECT_EQ(said("console", R"({"clear": true})"), "The page has logged nothing.");
  // Two lines more than the page keeps: 0 and 1 are pushed out, so the oldest one left is "2".
  for (int i = 0; i < 502; ++i) p->addConsoleLine({"log", std::to_string(i), "", time});
  EXPECT_EQ(p->console().size(), desks::WebPage::kConsoleLimit);
  EXPECT_EQ(p->console().front().text, "2");
}

TEST_F(PageAgentsTest, WaitingForTheAddressHonoursItsTimeOut) {
  auto p = page(3000, "/home");
  struct Case {
    std::string args;
    std::string want;
    std::chrono::milliseconds waited;
  };
  const std::string elsewhere = " s: the address is This computer :3000 /home.";
  const std::vector<Case> cases = {
      {R"({"url": "/done"})", "error: Waited 5" + elsewhere, 5000ms},
      {R"({"url": "/done", "timeoutMs": 100000})", "error: Waited 30" + elsewhere, 30000ms},
      {R"({"url": "/done", "timeoutMs": 999})", "error: Waited 0" + elsewhere, 999ms},
      {R"({"url": "/done", "timeoutMs": 0})", "error: Waited 0" + elsewhere, 0ms},
      {R"({"url": "/done", "timeoutMs": -20000})", "error: Waited 0" + elsewhere, 0ms},
      {R"({"url": "/done", "timeoutMs": "100"})", "error: Waited 5" + elsewhere, 5000ms},
      {R"({"url": "/login", "gone": true})", "The address is This computer :3000 /home", 60ms},
      {R"({"url": "/home"})", "The address is This computer :3000 /home", 60ms},
  };
  // No time-out, or one in quotes, means 5 seconds; 100000 is cut to 30 and -20000 raised to 0.
  // The text rounds down to whole seconds, so 999 ms reads as 0. The last two hold from the start
  // and take just the settling pause of 60 ms; with gone, the address must lack the text.
  for (const auto& c : cases) {
    EXPECT_EQ(said("wait", c.args), c.want) << c.args;
    EXPECT_GE(clock, c.waited) << c.args;
    // The slack covers the 100 ms between two looks at the address and the 10 ms steps of ask.
    EXPECT_LT(clock, c.waited + 200ms) << c.args;
  }
  // The address is read afresh on every pass.
  queue_->postAfter(1s, [&] { p->setPath("/done"); });
  EXPECT_EQ(said("wait", R"({"url": "/done"})"), "The address is This computer :3000 /done");
  EXPECT_LT(clock, 1200ms);
}

TEST(LocalPageTest, OnlyHttpAddressesOfThisMachine) {
  const std::vector<std::pair<std::string, std::optional<std::pair<std::uint32_t, std::string>>>> cases = {
      {"http://localhost:3000/docs", std::pair{3000u, "/docs"}},
      {"HTTP://LocalHost:3000", std::pair{3000u, "/"}},
      {"http://127.0.0.1/a?b=1#c", std::pair{80u, "/a?b=1#c"}},
      {"http://0.0.0.0:8080?x=%20", std::pair{8080u, "/?x=%20"}},
      {"http://[::1]:5173/", std::pair{5173u, "/"}},
      {"https://localhost:3000/", std::nullopt},
      {"http://example.org:3000/", std::nullopt},
      {"http://localhost:0/", std::nullopt},
      {"http://localhost:65536/", std::nullopt},
      {"http://localhost:30a0/", std::nullopt},
      {"localhost:3000", std::nullopt},
      {"", std::nullopt},
  };
  // Without a port 80 is meant, and a missing path becomes "/", also before a query. Ports 0 and
  // 65536 are out of range, "30a0" is no number, and an address without a scheme is refused.
  for (const auto& [address, want] : cases) {
    const auto got = desks::LocalPage::of(address);
    // Stops at a mismatch, so that want is known to hold a value wherever got does.
    ASSERT_EQ(got.has_value(), want.has_value()) << address;
    if (got) {
      EXPECT_EQ(got->port, want->first) << address;
      EXPECT_EQ(got->path, want->second) << address;
    }
  }
}

}  // namespace
}  // namespace norvo::pageagents
