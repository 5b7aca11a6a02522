// Page commands of coding agents, end to end: a program in a kept shell asks
// as an agent's tool does (pages_ask, and the keeper's own `page` and `mcp`),
// the core hands the request to the app as PageCommand, and this test
// answers as the app with PageReply. Shells here reach the core on this
// computer's device socket; shells on the loopback sshd reach it through
// `pages-relay` on the host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>

#include <fmt/format.h>

#include "core/bus/core.h"
#include "core/e2e/host_fixture.h"
#include "engine/host/pages/pages.h"
#include "engine/host/pages/testhelper/raw_ask.h"
#include "engine/keeper/testing/end_keepers.h"

namespace norvo::e2e {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// NORVO_BINARY_DIR is a string literal pasted onto the path at compile time, so these tests run
// the programs of the current build tree, which must be built first.
const std::string kAskProgram = NORVO_BINARY_DIR "/engine/host/pages/pages_ask";
const std::string kKeeper = NORVO_BINARY_DIR "/engine/cmd/tovrel-keeper/tovrel-keeper";
// Both socket paths checked here, on this computer and on the host, take their file name from this
// ID through pages::deviceName.
constexpr const char* kPagesDeviceID = "device-1";

// The app's answers: text, picture and page by the command's word, an error
// for "fail" and "close", nothing for "silent", an empty answer for
// "forward"; every command is recorded.
class PageDesk {
 public:
  // The app calls this for each page command through the handler SetUp registers. An empty
  // optional leaves the request pending, which is how "silent" drives the timeout and the quit;
  // any other word gets a reply carrying the command's own id.
  std::optional<core::v1::PageReply> answer(const core::v1::PageCommand& c) {
    {
      // The lock covers just the push. It is released before the reply is built, so the "twice"
      // branch calls send() without holding it, and seen() on the test's thread never waits for a
      // send.
      std::lock_guard lock(mu_);
      seen_.push_back(c);
    }
    core::v1::PageReply r;
    r.set_id(c.id());
    if (c.command() == "silent") return std::nullopt;
    if (c.command() == "fail" || c.command() == "close") r.set_error("no page beside this shell");
    else if (c.command() == "forward") return r;
    else if (c.command() == "image") r.set_image(std::string("\x89PNG\0", 5));
    else if (c.command() == "screenshot") {
      r.set_text("the page");
      // The length 5 keeps the trailing NUL byte; built from the bare literal, the string would
      // end after four bytes and the base64 and file comparisons below would not match.
      r.set_image(std::string("\x89PNG\0", 5));
      r.mutable_page()->set_port(3000);
    }
    else if (c.command() == "page") {
      r.mutable_page()->set_port(3000);
      r.mutable_page()->set_path("/docs");
      r.mutable_page()->set_title("Docs");
      r.mutable_page()->set_host("h");
    } else if (c.command() == "twice") {
      // The first answer counts; the second with the same id is dropped.
      AppToCore first;
      first.mutable_page_reply()->set_id(c.id());
      first.mutable_page_reply()->set_text("first");
      send(first);
      r.set_text("second");
    } else {
      r.set_text("did " + c.command());
    }
    return r;
  }
  // Returns a copy made under the lock, so a test can index the result while further commands
  // arrive. A copy taken earlier does not grow; tests call this again after more asks.
  std::vector<core::v1::PageCommand> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  // Guards seen_, which the answering handler fills and the test's own thread reads.
  std::mutex mu_;
  std::vector<core::v1::PageCommand> seen_;
};

// ---- Shells on this computer ----

class PagesHereIntegration : public HostFixture {
 protected:
  // The base set-up comes first because app_ and dir_ are used right after it. The handler and
  // keepers_ must be in place before a test calls start(): the handler so that no command goes
  // unrecorded, keepers_ because moreStart puts it in the start message.
  void SetUp() override {
    HostFixture::SetUp();
    app_->answerPages([this](const core::v1::PageCommand& c) { return desk_.answer(c); });
    keepers_ = dir_.str() + "/keepers";
  }
  // The page wait is set for the whole process, so a value shortened by one test is put back
  // before the next. The app goes before the keepers are ended and before desk_ is destroyed,
  // since its handler holds a pointer to this fixture.
  void TearDown() override {
    bus::setPageWait(bus::kPageWait);
    app_.reset();
    keeper::testing::endKeepersIn(keepers_);
    HostFixture::TearDown();
  }
  // A start that runs local shells in this test's keepers folder.
  // Local shells run in this test's keepers folder.
  void moreStart(core::v1::Start& s) override {
    s.set_keeper_path(NORVO_BINARY_DIR "/engine/cmd/tovrel-keeper/tovrel-keeper");
    s.set_keepers_folder("tovrel");
    s.set_keepers_override("TOVREL_RUNTIME_DIR");
    // The override above names the variable and this line gives it a value, so the keepers folder
    // is this test's own. deviceSocket() relies on that when it builds a path under keepers_.
    s.add_environment("TOVREL_RUNTIME_DIR=" + keepers_);
  }
  std::string deviceSocket() const { return keepers_ + "/pages/" + pages::deviceName(kPagesDeviceID) + ".sock"; }
  // Returns only after the prompt is on the screen, so that what a test types next is read by a
  // shell that is ready. PS1 is set to make that prompt a known text whatever the user's own
  // settings are.
  void openHere(std::uint64_t id) {
    AppToCore m;
    auto* o = m.mutable_open_local();
    o->set_terminal_id(id);
    o->add_argv("/bin/sh");
    (*o->mutable_environment())["PS1"] = "nv$ ";
    o->set_columns(160);
    o->set_rows(40);
    send(m);
    waitOpened(id);
    app_->waitForScreen(id, "nv$");
  }
  // Runs the asking program in terminal `id`; its answer lands in `file`.
  void askIn(std::uint64_t id, const std::string& args, const std::string& file) {
    // Both output streams go to the file, so a "failed: ..." line is caught as well as an "answer:
    // ..." line, and the terminal's echo and wrapping cannot alter either.
    type(id, kAskProgram + " " + args + " > " + dir_.str() + "/" + file + " 2>&1");
  }
  // The shell creates the file empty before the program has written anything, so existence proves
  // nothing; the final newline marks a complete answer. If the wait runs out, whatever is there is
  // returned and the caller's comparison shows it.
  std::string answerIn(const std::string& file) {
    const std::string path = dir_.str() + "/" + file;
    eventually([&] { return slurp(path).ends_with("\n"); });
    return slurp(path);
  }

  PageDesk desk_;
  std::string keepers_;
};

TEST_F(PagesHereIntegration, ARequestReachesTheAppAndItsAnswerComesBackWhole) {
  start();
  openHere(1);
  struct stat st;
  ASSERT_EQ(::stat(deviceSocket().c_str(), &st), 0);
  // The mask leaves the permission bits: read and write for the owner, nothing for group or
  // others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  askIn(1, "click -5 '{\"target\":{\"ref\":\"e12\"}}'", "click");
  EXPECT_EQ(answerIn("click"), "answer: {\"text\":\"did click\"}\n");
  auto seen = desk_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].terminal_id(), 1u);
  EXPECT_EQ(seen[0].command(), "click");
  EXPECT_EQ(seen[0].port(), 0u) << "a negative port arrives as 0";
  EXPECT_EQ(seen[0].args(), "{\"target\":{\"ref\":\"e12\"}}");

  askIn(1, "page 3000", "page");
  // The keys come back in alphabetical order (host, path, port, title), not in the order in which
  // the desk set them, so the whole line can be compared as text.
  EXPECT_EQ(answerIn("page"), "answer: {\"page\":{\"host\":\"h\",\"path\":\"/docs\",\"port\":3000,\"title\":\"Docs\"}}\n");
  askIn(1, "image", "image");
  // The picture travels as base64: five bytes make eight characters, the last of them padding.
  EXPECT_EQ(answerIn("image"), "answer: {\"image\":\"iVBORwA=\"}\n");
  askIn(1, "fail", "fail");
  EXPECT_EQ(answerIn("fail"), "failed: no page beside this shell\n");
  askIn(1, "twice", "twice");
  EXPECT_EQ(answerIn("twice"), "answer: {\"text\":\"first\"}\n");
  seen = desk_.seen();
  // One entry each for click, page, image, fail and twice. The last counts once, since the app was
  // asked once although it replied twice.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[1].port(), 3000u);
  EXPECT_EQ(seen[1].args(), "");
  EXPECT_LT(seen[3].id(), seen[4].id());
}

TEST_F(PagesHereIntegration, NoAnswerInTimeAndACoreThatQuits) {
  // The short wait must be set before the first ask; the desk never replies to "silent", so the
  // request ends after 300 ms with the core's own message.
  bus::setPageWait(300ms);
  start();
  openHere(1);
  askIn(1, "silent", "late");
  EXPECT_EQ(answerIn("late"), "failed: Tovrel did not answer.\n");

  // With the full wait back, the second request is still pending when the core stops. At 300 ms it
  // could time out first, and the file would then hold the other message.
  bus::setPageWait(bus::kPageWait);
  askIn(1, "silent", "quit");
  // The first ask had id 1, so id 2 is the one made just now. Waiting for it proves that the
  // request reached the app before the core is stopped.
  app_->waitFor([](const CoreToApp& m) { return m.has_page_command() && m.page_command().id() == 2; },
                "the second page command");
  app_.reset();  // norvocore_stop
  EXPECT_EQ(answerIn("quit"), "failed: Tovrel quit.\n");
  EXPECT_FALSE(std::filesystem::exists(deviceSocket())) << "the core's stop closes its socket";
}

// A request on this computer's device socket that nests a hundred thousand
// or a million levels deep is refused as it is read: the core, which is the
// app's own process, answers the next ask.
TEST_F(PagesHereIntegration, ADeepRequestIsRefusedAndTheCoreGoesOn) {
  start();
  openHere(1);
  for (const int levels : {100'000, 1'000'000}) {
    // This writes to the socket directly, without a shell or the asking program. The expected text
    // is put together from the core's own constants, so a changed limit does not break the test.
    EXPECT_EQ(pages::testing::answerTo(deviceSocket(), pages::testing::deepRequest(levels)).error,
              fmt::format("{}it nests deeper than {} levels", pages::kUnreadable, pages::kRequestDepth))
        << levels;
  }
  askIn(1, "reload", "after");
  EXPECT_EQ(answerIn("after"), "answer: {\"text\":\"did reload\"}\n");
  EXPECT_EQ(desk_.seen().size(), 1u) << "nothing of the deep requests reached the app";
}

// An agent that asks the moment its shell starts, before the device has
// taken the shell, is answered once the device has.
TEST_F(PagesHereIntegration, AnAskAtTheMomentOfAttachmentIsAnswered) {
  start();
  AppToCore m;
  auto* o = m.mutable_open_local();
  o->set_terminal_id(1);
  o->add_argv("/bin/sh");
  o->add_argv("-c");
  // The ask is the first thing the shell does, ahead of any prompt, which is why openHere is not
  // used. The exec afterwards keeps the terminal alive with an interactive shell in place of the
  // finished command.
  o->add_argv(kAskProgram + " reload > " + dir_.str() + "/first 2>&1; exec /bin/sh");
  (*o->mutable_environment())["PS1"] = "nv$ ";
  o->set_columns(160);
  o->set_rows(40);
  send(m);
  waitOpened(1);
  EXPECT_EQ(answerIn("first"), "answer: {\"text\":\"did reload\"}\n");
}

TEST_F(PagesHereIntegration, APagesFolderThatCannotBeMadeIsLoggedAndNothingElseBreaks) {
  std::filesystem::create_directories(keepers_);
  ::chmod(keepers_.c_str(), 0700);
  // A plain file now has the name the pages folder needs, so that folder cannot be created. The
  // temporary stream closes at the end of this statement, which puts the file on disk before
  // start().
  std::ofstream(keepers_ + "/pages") << "in the way";
  start();
  auto log = app_->waitFor([](const CoreToApp& m) { return m.has_log() && m.log().level() == core::v1::Log::LEVEL_ERROR; },
                           "the log line");
  // Only the beginning is compared; the rest of the message is left open.
  EXPECT_THAT(log.log().message(), ::testing::StartsWith("agents in this computer's shells cannot use pages: keeper: "));
  openHere(1);
  // The terminal also echoes the typed line, which contains the sum and not its result. "still-42"
  // can therefore only come from a shell that ran the command.
  type(1, "echo still-$((40+2))");
  EXPECT_TRUE(app_->waitForScreen(1, "still-42"));
}

// ---- The keeper's page command and MCP server ----

// What one command line of a script left behind.
struct Ran {
  std::string out;
  std::string err;
  std::string status;
};

// Writes a script that runs each line with its standard output, error and
// status kept in files of their own in `folder`, where "$D" names that
// folder and "$K" the keeper; `type` runs it in a kept shell.
std::string scriptOf(const std::string& folder, const std::string& keeper, const std::vector<std::string>& lines) {
  // Folder and keeper stand in single quotes, so neither may contain one. The mkdir also creates
  // the folder itself if needed, and TMPDIR inside it makes files saved without a given path land
  // where the test can find them.
  std::string script = "D='" + folder + "'; K='" + keeper + "'; mkdir -p \"$D/tmp\"; export TMPDIR=\"$D/tmp\"\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string n = std::to_string(i);
    // A line that brings its own "<" keeps its input. Every other one reads from /dev/null, so
    // that a command which reads standard input meets its end instead of waiting on the terminal.
    // The character counts wherever it stands, even inside quotes.
    const std::string in = lines[i].find('<') == std::string::npos ? " < /dev/null" : "";
    script += lines[i] + in + " > \"$D/o" + n + "\" 2> \"$D/e" + n + "\"; echo $? > \"$D/s" + n + "\"\n";
  }
  // This marker is written last, so once it is there the files of all the lines are complete;
  // ranIn waits for it.
  return script + "echo done > \"$D/all\"\n";
}

// A script that does not end is reported without stopping the test, and the result still has
// `count` entries, so callers can index it either way.
std::vector<Ran> ranIn(const std::string& folder, std::size_t count) {
  EXPECT_TRUE(eventually([&] { return slurp(folder + "/all") == "done\n"; })) << "the script did not end";
  std::vector<Ran> ran;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    ran.push_back({slurp(folder + "/o" + n), slurp(folder + "/e" + n), slurp(folder + "/s" + n)});
  }
  return ran;
}

// The text is compared whole, final newline included: on standard output for a bare `page`, and on
// standard error after the message for a usage error.
std::string usageText() {
  return slurp(NORVO_SOURCE_DIR "/engine/host/pages/testdata/page_usage.txt");
}

TEST_F(PagesHereIntegration, ThePageCommandFromCommandLineToTheAppAndBack) {
  // One row is one command line with everything it must cause. The rows run one after another in a
  // single script, so the commands in the desk come in row order.
  struct Case {
    const char* line;     // after "$K page"
    const char* command;  // what the app receives; empty: nothing
    std::uint64_t port;
    const char* args;     // the arguments it receives
    int status;
    std::string out;      // "$D" stands for the script's folder
    std::string err;      // for status 2, the message before the usage text
  };
  const std::string usage = usageText();
  // Some rows show a translation: `click e12 --double` arrives as "dblclick", and `--timeout 2.5`
  // as 2500 milliseconds. Others test an edge: 31 and 0 seconds are refused, and an option placed
  // before the command word is taken for the command, so `--port 0 pages` fails on "--port".
  const Case cases[] = {
      {"", "", 0, "", 0, usage, ""},
      {"bogus", "", 0, "", 2, "", "\"bogus\" is not a page command"},
      {"click e12", "click", 0, R"({"target":{"ref":"e12"}})", 0, "did click\n", ""},
      {"click '#go'", "click", 0, R"({"target":{"selector":"#go"}})", 0, "did click\n", ""},
      {"click --text 'Sign in'", "click", 0, R"({"target":{"text":"Sign in"}})", 0, "did click\n", ""},
      {"click e12 --double", "dblclick", 0, R"({"target":{"ref":"e12"}})", 0, "did dblclick\n", ""},
      {"click e12 --text", "", 0, "", 2, "", "--text needs a value"},
      {"fill --text Name Ada", "fill", 0, R"({"target":{"text":"Name"},"text":"Ada"})", 0, "did fill\n", ""},
      {"fill e3", "", 0, "", 2, "", "fill needs a target and the text to put in it"},
      {"wait --timeout 2.5 --text Done", "wait", 0, R"({"text":"Done","timeoutMs":2500})", 0, "did wait\n", ""},
      {"wait --text Done --timeout 31", "", 0, "", 2, "", "--timeout takes seconds, at most 30"},
      {"wait --text Done --timeout 0", "", 0, "", 2, "", "--timeout takes seconds, at most 30"},
      {"wait --gone", "", 0, "", 2, "", "wait needs --text, --selector or --url"},
      {"--port 0 pages", "", 0, "", 2, "", "\"--port\" is not a page command"},
      {"pages --port 70000", "", 0, "", 2, "", "--port takes a port number"},
      {"pages -port=3000", "pages", 3000, "", 0, "did pages\n", ""},
      {"open", "", 0, "", 2, "", "open needs an address"},
      {"open http://localhost:3000/", "open", 0, R"({"url":"http://localhost:3000/"})", 0, "did open\n", ""},
      {"snapshot -i --max 0", "", 0, "", 2, "", "--max takes a number of characters"},
      {"snapshot -i --selector main --max 500", "snapshot", 0, R"({"interactive":true,"maxChars":500,"selector":"main"})",
       0, "did snapshot\n", ""},
      {"hover", "", 0, "", 2, "", "hover needs a target: a ref (e12), a CSS selector or --text"},
      {"type a b", "", 0, "", 2, "", "type needs the text to type, as one argument"},
      {"type hello --into e2", "type", 0, R"({"target":{"ref":"e2"},"text":"hello"})", 0, "did type\n", ""},
      {"press", "", 0, "", 2, "", "press needs one key (Enter, Tab, Meta+a…)"},
      {"select e1", "", 0, "", 2, "", "select needs a target and the values to choose"},
      {"select e1 a b", "select", 0, R"({"target":{"ref":"e1"},"values":["a","b"]})", 0, "did select\n", ""},
      {"scroll --dx 1.5", "", 0, "", 2, "", "--dx takes a number of pixels"},
      {"scroll --dy -200", "scroll", 0, R"({"dy":-200})", 0, "did scroll\n", ""},
      {"get size", "", 0, "", 2, "", "get takes text, html, value, attr, count, box, title or url"},
      {"get count", "", 0, "", 2, "", "get count needs a CSS selector"},
      {"get count li", "get", 0, R"({"selector":"li","what":"count"})", 0, "did get\n", ""},
      {"get attr e1", "", 0, "", 2, "", "get attr needs --name"},
      {"eval - < \"$D/script.js\"", "eval", 0, R"({"script":"document.title\n  + 1\n"})", 0, "did eval\n", ""},
      {"eval '  '", "", 0, "", 2, "", "eval needs JavaScript to run"},
      {"forward", "forward", 0, "", 0, "", ""},
      {"close", "close", 0, "", 1, "", "no page beside this shell\n"},
      {"screenshot --out \"$D/shot.png\"", "screenshot", 0, "", 0, "the page\nSaved to $D/shot.png\n", ""},
      {"screenshot e4", "screenshot", 0, R"({"target":{"ref":"e4"}})", 0, "in TMPDIR", ""},
  };
  start();
  openHere(1);
  const std::string folder = dir_.str() + "/ran";
  std::filesystem::create_directories(folder);
  // Input for the `eval -` row. It has two lines, so the row also shows that the line breaks reach
  // the app unchanged.
  std::ofstream(folder + "/script.js") << "document.title\n  + 1\n";
  std::vector<std::string> lines;
  for (const Case& c : cases) lines.push_back(std::string("\"$K\" page ") + c.line);
  std::ofstream(dir_.str() + "/page.sh") << scriptOf(folder, kKeeper, lines);
  type(1, "sh " + dir_.str() + "/page.sh");
  const auto ran = ranIn(folder, std::size(cases));

  // Read only after the script's end, when every command has been answered and so recorded.
  const auto seen = desk_.seen();
  // Index of the next command the app should have received. It moves only on rows that name one,
  // so a command sent by a row that should send none shifts the later comparisons or leaves one
  // over at the end.
  std::size_t next = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(ran[i].status, std::to_string(c.status) + "\n") << c.line;
    // Status 2 is a usage error: program name, message, an empty line and the usage text. Status
    // 1, in the `close` row, gives the app's error alone.
    const std::string err = c.status == 2 ? "tovrel-keeper page: " + c.err + "\n\n" + usage : c.err;
    EXPECT_EQ(ran[i].err, err) << c.line;
    // This row saves under a name the program chooses, so it is matched by pattern. The 3000 in it
    // is the port of the page in the desk's reply, as the command line gave none; the digits after
    // it differ from run to run.
    if (c.out == "in TMPDIR") {
      const std::regex saved("the page\nSaved to (" + folder + "/tmp/tovrel-page-3000-\\d{8}-\\d{6}\\.\\d{3}\\.png)\n");
      std::smatch m;
      ASSERT_TRUE(std::regex_match(ran[i].out, m, saved)) << ran[i].out;
      struct stat st;
      ASSERT_EQ(::stat(m[1].str().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_EQ(slurp(m[1].str()), std::string("\x89PNG\0", 5));
    } else {
      EXPECT_EQ(ran[i].out, std::regex_replace(c.out, std::regex("\\$D"), folder)) << c.line;
    }
    if (std::string_view(c.command).empty()) continue;
    // Ends the test before the index below could run past the recorded commands.
    ASSERT_LT(next, seen.size()) << c.line;
    EXPECT_EQ(seen[next].command(), c.command) << c.line;
    EXPECT_EQ(seen[next].port(), c.port) << c.line;
    EXPECT_EQ(seen[next].args(), c.args) << c.line;
    ++next;
  }
  EXPECT_EQ(next, seen.size()) << "usage errors never reach the app";
  // The row with --out wrote to exactly the path it was given, and the file holds the picture's
  // bytes, decoded again.
  EXPECT_EQ(slurp(folder + "/shot.png"), std::string("\x89PNG\0", 5));
}

// An MCP session as a coding agent's client holds it, one message a line.
const std::vector<std::string> kSession = {
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"test","version":"1"}}})",
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"page_click","arguments":{"ref":"e3","name":"OK","port":"3000"}}})",
    R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"page_navigate","arguments":{"to":"/settings","port":3000}}})",
    R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"page_wait","arguments":{"text":"Done","timeout_ms":90000}}})",
    R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"page_screenshot","arguments":{}}})",
    R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"page_close","arguments":{}}})",
    R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"page_navigate","arguments":{"to":"forward"}}})",
    R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"page_bogus","arguments":{}}})",
    "not json",
    R"({"jsonrpc":"2.0","id":9,"method":"tools/list"})",
    R"({"id":)",
};

// What the server answers to kSession, in order; the tool list by its length.
void expectSessionAnswered(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream split(out);
  for (std::string line; std::getline(split, line);) lines.push_back(line);
  // Twelve messages give eleven answers, because the notification has no id and gets none. From
  // the third message on, the answer to message n is therefore at index n - 2.
  ASSERT_EQ(lines.size(), 11u) << out;
  EXPECT_THAT(lines[0], ::testing::StartsWith(R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-03-26",)"));
  EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"did click"}]}})");
  EXPECT_EQ(lines[2], R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"did goto"}]}})");
  EXPECT_EQ(lines[3], R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"did wait"}]}})");
  EXPECT_EQ(lines[4], R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":"the page"},)"
                      R"({"type":"image","mimeType":"image/png","data":"iVBORwA="}]}})");
  // A page command that fails is still a result, marked with isError, so the agent can read the
  // reason. The unknown tool below is a JSON-RPC error instead.
  EXPECT_EQ(lines[5],
            R"({"jsonrpc":"2.0","id":6,"result":{"content":[{"type":"text","text":"no page beside this shell"}],"isError":true}})");
  // The desk's reply to "forward" is empty. The server puts "Done." in its place, where the `page`
  // command prints nothing.
  EXPECT_EQ(lines[6], R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"Done."}]}})");
  EXPECT_EQ(lines[7],
            R"({"jsonrpc":"2.0","id":8,"error":{"code":-32602,"message":"\"page_bogus\" is not a tool of this server"}})");
  // A line that is not JSON gets a parse error with a null id, as no id could be read, and the
  // session goes on: the tool list asked for next is still answered.
  EXPECT_THAT(lines[8], ::testing::StartsWith(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,)"));
  EXPECT_EQ(base::parseJson(lines[9]).value_or(nullptr)["result"]["tools"].size(), 18u) << lines[9];
  EXPECT_THAT(lines[10], ::testing::StartsWith(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,)"));
}

// What the app receives of kSession.
void expectSessionAsked(const std::vector<core::v1::PageCommand>& seen) {
  // Six of the twelve messages reach the app. The click's port was sent as a string and arrives as
  // 0, and its ref is used while its name is left out. The wait's 90000 milliseconds are cut to
  // 30000. `page_navigate` becomes "goto" with a url, or "forward" when that is the word given.
  const std::tuple<const char*, std::uint64_t, const char*> want[] = {
      {"click", 0, R"({"target":{"ref":"e3"}})"},
      {"goto", 3000, R"({"url":"/settings"})"},
      {"wait", 0, R"({"text":"Done","timeoutMs":30000})"},
      {"screenshot", 0, ""},
      {"close", 0, ""},
      {"forward", 0, ""},
  };
  // Must stop here on a mismatch, since the loop below indexes the table with the positions of
  // `seen`.
  ASSERT_EQ(seen.size(), std::size(want));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].command(), std::get<0>(want[i]));
    EXPECT_EQ(seen[i].port(), std::get<1>(want[i])) << seen[i].command();
    EXPECT_EQ(seen[i].args(), std::get<2>(want[i])) << seen[i].command();
  }
}

// Lines are joined as the client would send them, but the last one has neither its end nor a
// newline, so the server has to answer it when its input ends.
std::string sessionInput() {
  std::string input;
  for (const std::string& line : kSession) input += line + "\n";
  input.pop_back();  // the last value is cut off by the end of input
  return input;
}

TEST_F(PagesHereIntegration, TheMcpServerAnswersAnAgentsClient) {
  start();
  openHere(1);
  const std::string folder = dir_.str() + "/ran";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/session.jsonl") << sessionInput();
  // The line has its own "<", so scriptOf adds no /dev/null. The server reads the file to its end
  // and then exits by itself, which lets the script go on.
  std::ofstream(dir_.str() + "/mcp.sh") << scriptOf(folder, kKeeper, {"\"$K\" mcp < \"$D/session.jsonl\""});
  type(1, "sh " + dir_.str() + "/mcp.sh");
  const auto ran = ranIn(folder, 1);
  // The end of input is a normal exit, even though the last message was cut off.
  EXPECT_EQ(ran[0].status, "0\n");
  EXPECT_EQ(ran[0].err, "");
  expectSessionAnswered(ran[0].out);
  expectSessionAsked(desk_.seen());
}

// What the core does with a host's relay stream: an envelope nested a
// hundred thousand or a million deep ends that relay with the reason,
// before anything is parsed; nothing reaches the app.
TEST(PagesRelayStream, ADeepEnvelopeFromAHostEndsItsRelayAndNothingElse) {
  for (const int levels : {100'000, 1'000'000}) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // The core's end goes to the stream; the test plays the host on pair[1] and closes only that
    // one itself.
    keeper::SocketStream core(pair[0]);
    // First the ready line, then one request whose args are as many opening as closing brackets.
    // The JSON is balanced and complete, so depth is the only ground for refusing it.
    const std::string hostSays = std::string(R"({"ready":"/tmp/d.sock"})") + "\n" +
                                 R"({"id":1,"request":{"keeper":"0123456789abcdef","command":"click","args":)" +
                                 std::string(levels, '[') + std::string(levels, ']') + "}}\n";
    // The sender needs a thread of its own: the larger request is over two million bytes, more
    // than a socket can be counted on to buffer, so a send from this thread could block before
    // serveRelay had begun to read.
    auto host = std::async(std::launch::async, [&] {
      for (std::string_view rest = hostSays; !rest.empty();) {
        // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return, where SIGPIPE would end the whole test program.
        const ssize_t n = ::send(pair[1], rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      ::shutdown(pair[1], SHUT_WR);
    });
    int handled = 0;
    std::string ready;
    // Runs on this thread until the relay ends. The first callback must not be called at all; the
    // second receives the path from the ready line.
    auto served = bus::serveRelay(
        core,
        [&](const pages::Request&) {
          ++handled;
          return pages::Reply{};
        },
        [&](const std::string& path) { ready = path; });
    ::shutdown(pair[1], SHUT_RDWR);
    // The shutdown just before makes a send that is still blocked fail, so this wait ends. The
    // descriptor is closed only afterwards, when the thread no longer uses it.
    host.wait();
    ::close(pair[1]);
    // The ready line came before the deep one and was still acted on.
    EXPECT_EQ(ready, "/tmp/d.sock");
    ASSERT_FALSE(served) << levels;
    EXPECT_EQ(served.error().text(), fmt::format("it nests deeper than {} levels", pages::kEnvelopeDepth)) << levels;
    EXPECT_EQ(handled, 0);
  }
}

// ---- Shells on a host ----

class PagesOnHostIntegration : public PagesHereIntegration {
 protected:
  // The host is a loopback sshd, so its files can be examined directly from the test. No override
  // is given there, and the socket lies in the user's state folder.
  std::string hostSocket() const {
    return host_->home() + "/.local/state/tovrel/keepers/pages/" + pages::deviceName(kPagesDeviceID) + ".sock";
  }
  // Gives 0 while there is no socket. A socket replaced by another keeps its path, so a changed
  // inode is how a test sees that a new relay has taken over.
  ino_t hostSocketInode() const {
    struct stat st;
    return ::lstat(hostSocket().c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // The asking program in the test user's home, where the host's shells run it.
  std::string askerOnHost() {
    const std::string path = host_->home() + "/pages_ask";
    // The host is shared by the tests of the suite, so the copy may already be there, and
    // copy_file without options throws on an existing target.
    if (!std::filesystem::exists(path)) {
      std::filesystem::copy_file(kAskProgram, path);
      ::chmod(path.c_str(), 0755);
      ::chown(path.c_str(), sshc::testing::kTestUid, sshc::testing::kTestUid);
    }
    return path;
  }
  void askOnHost(std::uint64_t id, const std::string& args, const std::string& file) {
    type(id, askerOnHost() + " " + args + " > " + host_->home() + "/" + file + " 2>&1");
  }
  // Works as answerIn does, on a file in the host user's home.
  std::string answerOnHost(const std::string& file) {
    const std::string path = host_->home() + "/" + file;
    eventually([&] { return slurp(path).ends_with("\n"); });
    return slurp(path);
  }
  void openOnHost(std::uint64_t id, const AppToCore& m) {
    send(m);
    waitOpened(id);
    app_->waitForScreen(id, "$");
  }
};

TEST_F(PagesOnHostIntegration, AHostsShellAsksThroughTheRelay) {
  trustHost();
  start();
  openOnHost(1, openHost(1, true, 160, 40));
  // The relay may start listening only after the shell has opened, so an ask made at once could
  // find no socket.
  ASSERT_TRUE(eventually([&] { return hostSocketInode() != 0; })) << "the relay listens on the host";

  askOnHost(1, "click -5 '{\"target\":{\"ref\":\"e12\"}}'", "click");
  EXPECT_EQ(answerOnHost("click"), "answer: {\"text\":\"did click\"}\n");
  auto seen = desk_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].terminal_id(), 1u);
  EXPECT_EQ(seen[0].port(), 0u);
  EXPECT_EQ(seen[0].args(), "{\"target\":{\"ref\":\"e12\"}}");
  askOnHost(1, "image", "image");
  EXPECT_EQ(answerOnHost("image"), "answer: {\"image\":\"iVBORwA=\"}\n");

  // This computer's socket answers only for shells of this computer.
  const std::string keeperID = waitOpened(1).keeper_id();
  // The request names the host shell's keeper but goes to this computer's socket.
  pages::Request r;
  r.keeper = keeperID;
  r.command = "reload";
  // The exchange itself succeeds, so `here` holds a reply; the refusal is the error inside that
  // reply.
  auto here = pages::ask(deviceSocket(), 10s, r);
  ASSERT_TRUE(here) << here.error().text();
  EXPECT_EQ(here->error, "Tovrel has this shell open no more.");

  // Fifty at once, each to its own answer.
  type(1, "(for i in $(seq 50); do " + askerOnHost() + " c$i > ~/many$i 2>&1 & done; wait); echo all-$((25*2))-done");
  // The subshell waits for all fifty before the echo, so the files are complete once this text
  // shows and can be read without polling. Each command carries its own number, so a reply given
  // to the wrong asker would show up as a different text.
  EXPECT_TRUE(app_->waitForScreen(1, "all-50-done"));
  for (int i = 1; i <= 50; ++i)
    EXPECT_EQ(slurp(host_->home() + "/many" + std::to_string(i)), "answer: {\"text\":\"did c" + std::to_string(i) + "\"}\n");
}

TEST_F(PagesOnHostIntegration, TheKeepersPageAndMcpInAHostsShell) {
  trustHost();
  start();
  openOnHost(1, openHost(1, true, 160, 40));
  ASSERT_TRUE(eventually([&] { return hostSocketInode() != 0; })) << "the relay listens on the host";
  // The folder is not created here: the script's mkdir does that as the host's user, who then owns
  // it and can write the results.
  const std::string folder = host_->home() + "/ran";
  const std::string session = host_->home() + "/session.jsonl";
  std::ofstream(session) << sessionInput();
  std::ofstream(host_->home() + "/agent.sh")
      << scriptOf(folder, host_->home() + "/.local/share/tovrel/" + keeperBuild() + "/tovrel-keeper",
                  {"\"$K\" page click e12 --port 3000", "\"$K\" mcp < \"$HOME/session.jsonl\""});
  type(1, "sh ~/agent.sh");
  const auto ran = ranIn(folder, 2);
  EXPECT_EQ(ran[0].out, "did click\n");
  EXPECT_EQ(ran[0].err, "");
  EXPECT_EQ(ran[0].status, "0\n");
  EXPECT_EQ(ran[1].status, "0\n");
  expectSessionAnswered(ran[1].out);
  auto seen = desk_.seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].command(), "click");
  EXPECT_EQ(seen[0].port(), 3000u);
  EXPECT_EQ(seen[0].args(), R"({"target":{"ref":"e12"}})");
  // With the single click removed, what remains is exactly what the MCP session asked for.
  seen.erase(seen.begin());
  expectSessionAsked(seen);
}

TEST_F(PagesOnHostIntegration, AnotherConnectionToTheSameMachineAnswersForItsShells) {
  trustHost();
  // The second connection goes through a proxy command: another route to the same sshd.
  std::ofstream(dir_.str() + "/ssh/config") << "Host proxied\n  HostName 127.0.0.1\n  Port " << host_->sshd().port()
                                            << "\n  User " << sshc::testing::kTestUser
                                            << "\n  ProxyCommand socat - TCP:%h:%p\n";
  start();
  openOnHost(1, openHost(1, true, 160, 40));
  const auto opened = waitOpened(1);
  ASSERT_FALSE(opened.host_machine().empty()) << "the host tells its machine";
  ASSERT_TRUE(eventually([&] { return hostSocketInode() != 0; }));
  // Noted before the second connection opens, as the value to tell its socket from.
  const ino_t first = hostSocketInode();

  AppToCore second = openHost(2, true, 160, 40);
  second.mutable_open_host()->mutable_destination()->set_host("proxied");
  // With the user cleared and the port 0, the destination gives only the name "proxied"; address,
  // user, port and proxy command stand in the config block written above.
  second.mutable_open_host()->mutable_destination()->clear_user();
  second.mutable_open_host()->mutable_destination()->set_port(0);
  openOnHost(2, second);
  // The second connection's relay took the socket over.
  ASSERT_TRUE(eventually([&] { return hostSocketInode() != first && hostSocketInode() != 0; }));

  // The ask comes from the first shell, yet the socket it uses now belongs to the second
  // connection's relay. The app must still see terminal 1, the shell that asked, and not terminal
  // 2.
  askOnHost(1, "reload", "first");
  EXPECT_EQ(answerOnHost("first"), "answer: {\"text\":\"did reload\"}\n");
  auto seen = desk_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].terminal_id(), 1u);
}

}  // namespace
}  // namespace norvo::e2e
