// The agents' front ends without a device: the page command's option reader,
// usage text and screenshot files, and the MCP server's JSON-RPC handling and
// tool table, asking a stand-in that records what it was asked. The whole
// road, through the real keeper in kept shells, is in core/e2e/pages_test.cpp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/testing/temp_dir.h"
#include "engine/host/pages/agents.h"

namespace norvo::pages {
namespace {

using base::Json;
using ::testing::HasSubstr;

// A file that cannot be opened gives an empty string and no error, so a missing golden file shows
// up as a failed comparison with the text that was expected. Binary mode keeps line ends and
// picture bytes as they are.
std::string slurp(const std::string& path) {
  std::stringstream all;
  all << std::ifstream(path, std::ios::binary).rdbuf();
  return all.str();
}

// The path is joined by the compiler from adjacent literals, so NORVO_SOURCE_DIR has to be a macro
// holding a string literal.
std::string golden(const std::string& name) { return slurp(NORVO_SOURCE_DIR "/engine/host/pages/testdata/" + name); }

// What the stand-in device was asked, and what it answers.
struct Desk {
  // The arguments are kept as the one-line dump of their JSON, so a test compares them as plain
  // text; no arguments read "{}".
  struct Asked {
    std::string command;
    std::int64_t port;
    std::string args;
  };
  std::vector<Asked> asked;
  // Starts as a successful reply with nothing in it. It is read at the time of each ask, so a test
  // may change it between calls and keep the same Desk.
  base::Result<Reply> reply = Reply{};

  // The function holds a pointer to this Desk and must not be called once the Desk is gone.
  // Passing `Desk().fn()` straight to serve() works because the temporary lives until that whole
  // expression ends.
  AskFn fn() {
    return [this](std::string_view command, std::int64_t port, const Json& args) {
      asked.push_back({std::string(command), port, base::dumpLine(args)});
      return reply;
    };
  }
};

// ---- The page command ----

TEST(PageOptions, DashedNamesValuesSwitchesAndWords) {
  // One command line and the three groups it must be sorted into: plain words in their order,
  // values by name, and switches that are on.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> words;
    std::map<std::string, std::string, std::less<>> values;
    std::set<std::string, std::less<>> switches;
  };
  // One or two dashes mean the same, and a repeated name keeps its last value: "--port=8080
  // -port=9" leaves 9. A value is split at the first "=", so "--text=a=b" gives "a=b", and "-200"
  // after --dy is a value although it starts with a dash. Unknown names, a negative number and a
  // lone dash stay words. "---gone=yes" still turns the switch on. The first "--" is dropped and
  // ends the options, so the "--port" and the second "--" after it are words.
  const Case cases[] = {
      {{"-port", "8080"}, {}, {{"port", "8080"}}, {}},
      {{"--port", "8080"}, {}, {{"port", "8080"}}, {}},
      {{"--port=8080", "-port=9"}, {}, {{"port", "9"}}, {}},
      {{"--text=a=b"}, {}, {{"text", "a=b"}}, {}},
      {{"--dy", "-200"}, {}, {{"dy", "-200"}}, {}},
      {{"-5", "--foo", "-", "x", "---"}, {"-5", "--foo", "-", "x", "---"}, {}, {}},
      {{"-i", "--double", "---gone=yes"}, {}, {}, {"double", "gone", "i"}},
      {{"a", "--", "--port", "1", "--"}, {"a", "--port", "1", "--"}, {}, {}},
  };
  for (const Case& c : cases) {
    auto o = readOptions(c.args);
    ASSERT_TRUE(o) << c.args[0];
    EXPECT_EQ(o->words, c.words) << c.args[0];
    EXPECT_EQ(o->values, c.values) << c.args[0];
    EXPECT_EQ(o->switches, c.switches) << c.args[0];
  }
  // A name that takes a value but stands last is a usage error, and the message spells it with two
  // dashes even though one was typed.
  auto missing = readOptions({"x", "-out"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isUsageError(missing.error()));
  EXPECT_EQ(missing.error().text(), "--out needs a value");
}

TEST(PageUsage, ByteForByteWithDescriptionsFromTheFortySecondColumn) {
  EXPECT_EQ(pageUsage(), golden("page_usage.txt"));
  Desk desk;
  // No arguments at all asks for help just as the three spellings do; each must exit with 0 and
  // write the same text.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"help"}, {"-h"}, {"--help"}}) {
    char* text = nullptr;
    std::size_t size = 0;
    // open_memstream sets `text` and `size` for good only when the stream is closed, so they are
    // read after fclose, and the buffer is then the caller's to free.
    std::FILE* out = ::open_memstream(&text, &size);
    CommandIo io{desk.fn(), nullptr, out, stderr, "", [] { return std::chrono::system_clock::now(); }};
    EXPECT_EQ(command(args, io), 0);
    std::fclose(out);
    EXPECT_EQ(std::string(text, size), pageUsage());
    std::free(text);
  }
  // Help is answered locally, so it works with no device attached.
  EXPECT_TRUE(desk.asked.empty());
}

TEST(PageParse, SecondsAreCutToWholeMillisecondsOnTheirDigits) {
  // An empty optional marks input that must be refused. Digits past the third decimal are cut, not
  // rounded: "0.0019" is 1 ms, not 2. "30.000" is exactly the limit and passes, while "30.001" is
  // one millisecond over and fails. Zero is refused however it is written, and so are signs,
  // exponents, hexadecimal and a point with no digit on either side.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"2.5", 2500}, {"2.3", 2300}, {"0.0019", 1}, {"30", 30000}, {"30.000", 30000}, {".5", 500}, {"7.", 7000},
      {"0", {}},     {"0.0", {}},   {"30.001", {}}, {"31", {}},    {"1e1", {}},      {"-1", {}},  {".", {}},
      {"", {}},      {"0x1", {}},   {"1000", {}},
  };
  for (const auto& [seconds, ms] : cases) {
    // `wait` has no use for standard input, so no reader is given.
    auto p = parse({"wait", "--text", "Done", "--timeout", seconds}, nullptr);
    if (!ms) {
      ASSERT_FALSE(p) << seconds;
      EXPECT_EQ(p.error().text(), "--timeout takes seconds, at most 30") << seconds;
      continue;
    }
    ASSERT_TRUE(p) << seconds << ": " << p.error().text();
    EXPECT_EQ(p->args["timeoutMs"], *ms) << seconds;
    // The asking side waits longer than the app is told to: for "2.5" the app gets 2500 ms and the
    // ask lasts 2500 ms plus kTimeoutSlack, which leaves time for the app's own answer to arrive.
    EXPECT_EQ(waitFor(p->args), std::chrono::milliseconds(*ms) + kTimeoutSlack) << seconds;
  }
}

TEST(PageParse, EvalReadsStandardInputOnlyForALoneDash) {
  int reads = 0;
  // Counts its calls, so the test can tell that input was read once for the lone dash and not at
  // all for the script made of words.
  ReadInput input = [&]() -> base::Result<std::string> {
    ++reads;
    return std::string("document.title\n");
  };
  auto fromInput = parse({"eval", "-"}, input);
  ASSERT_TRUE(fromInput);
  EXPECT_EQ(fromInput->args["script"], "document.title\n");
  // A dash among other words is part of the script, here a minus sign; the words are joined with
  // single spaces.
  auto words = parse({"eval", "1", "-", "2"}, input);
  ASSERT_TRUE(words);
  EXPECT_EQ(words->args["script"], "1 - 2");
  EXPECT_EQ(reads, 1);
  // A read that fails is passed on as an ordinary error. It must not count as a usage error, since
  // the command line itself was right.
  auto failed = parse({"eval", "-"}, [] { return base::Result<std::string>(base::failErrno("reading standard input", EIO)); });
  ASSERT_FALSE(failed);
  EXPECT_FALSE(isUsageError(failed.error()));
}

// A screenshot's picture, as the app sends it, of the page of port 3000.
Reply picture() {
  Reply r;
  r.text = "the page";
  // The eight bytes of the PNG signature. They hold both a carriage return with line feed and a
  // lone line feed, so a save that translated line ends would change them.
  r.image = std::string("\x89PNG\r\n\x1a\n", 8);
  r.page = Page{3000, "/", "", ""};
  return r;
}

// 2026-03-04 05:06:07.089 in the local time zone.
std::chrono::system_clock::time_point aMoment() {
  // std::tm counts years from 1900 and months from 0, so 126 is 2026 and 2 is March.
  std::tm t{};
  t.tm_year = 126;
  t.tm_mon = 2;
  t.tm_mday = 4;
  t.tm_hour = 5;
  t.tm_min = 6;
  t.tm_sec = 7;
  // A negative value lets mktime work out whether summer time applies; a fixed 0 would move the
  // hour in a zone where it does on that day.
  t.tm_isdst = -1;
  // mktime reads the fields as local time, so a file name written in local time is the same in
  // whatever zone the test runs. A time_t holds whole seconds, hence the milliseconds are added
  // afterwards.
  return std::chrono::system_clock::from_time_t(std::mktime(&t)) + std::chrono::milliseconds(89);
}

TEST(PageScreenshot, ANewFileBesideWhatIsPlantedInTheTemporaryFolder) {
  base::testing::TempDir tmp;
  // The name is built from the page's port and aMoment(): 3000, then 20260304, 050607 and the
  // milliseconds padded to three digits, 089.
  const std::string name = tmp.str() + "/tovrel-page-3000-20260304-050607.089";
  const std::string victim = tmp.str() + "/victim";
  std::ofstream(victim) << "precious";
  // The first name is a symbolic link to another file. A save that followed it would overwrite
  // "precious", so the link has to count as a taken name.
  ASSERT_EQ(::symlink(victim.c_str(), (name + ".png").c_str()), 0);
  std::ofstream(name + "-2.png") << "someone else's";

  auto saved = saveScreenshot(picture(), "", tmp.str(), aMoment());
  ASSERT_TRUE(saved) << saved.error().text();
  // The plain name is the link and "-2" is an existing file, so "-3" is the first one free.
  EXPECT_EQ(*saved, name + "-3.png");
  EXPECT_EQ(slurp(*saved), picture().image);
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_EQ(slurp(name + "-2.png"), "someone else's");
  struct stat st;
  ASSERT_EQ(::stat(saved->c_str(), &st), 0);
  // The mask drops the file type bits from st_mode. Only the owner may read or write the picture,
  // since a page can show private things and the temporary folder may be shared.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Without a page the name has port 0; --out is the user's own path and is replaced.
  Reply noPage = picture();
  noPage.page.reset();
  auto zero = saveScreenshot(noPage, "", tmp.str(), aMoment());
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, tmp.str() + "/tovrel-page-0-20260304-050607.089.png");
  const std::string mine = tmp.str() + "/mine.png";
  // The old content is longer than the eight bytes that replace it, so a save that did not
  // truncate the file would leave a tail and fail the comparison below.
  std::ofstream(mine) << "an older picture, longer than the new one";
  auto out = saveScreenshot(picture(), mine, tmp.str(), aMoment());
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, mine);
  EXPECT_EQ(slurp(mine), picture().image);

  // A successful reply may still carry no image; that is an error rather than an empty file.
  auto none = saveScreenshot(Reply{}, "", tmp.str(), aMoment());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "Tovrel sent no picture");
}

TEST(PageScreenshot, ANameTakenTooOftenAndAFailedSavePrintNothingOnStandardOutput) {
  base::testing::TempDir tmp;
  const std::string name = tmp.str() + "/tovrel-page-3000-20260304-050607.089";
  std::ofstream(name + ".png");
  // Numbering starts at 2 because the plain name is the first, so this loop and the line before it
  // take exactly kScreenshotNames names.
  for (int n = 2; n <= kScreenshotNames; ++n) std::ofstream(name + "-" + std::to_string(n) + ".png");
  auto full = saveScreenshot(picture(), "", tmp.str(), aMoment());
  ASSERT_FALSE(full);
  EXPECT_THAT(full.error().text(), HasSubstr("are taken"));

  Desk desk;
  desk.reply = picture();
  // Two ways for the save to fail: a temporary folder that does not exist, and, for the empty
  // string, an --out path inside a folder that does not exist.
  for (const std::string& where : {tmp.str() + "/missing", std::string()}) {
    char* out = nullptr;
    std::size_t outSize = 0;
    char* err = nullptr;
    std::size_t errSize = 0;
    std::FILE* o = ::open_memstream(&out, &outSize);
    std::FILE* e = ::open_memstream(&err, &errSize);
    CommandIo io{desk.fn(), nullptr, o, e, where.empty() ? tmp.str() : where, aMoment};
    std::vector<std::string> args{"screenshot"};
    if (where.empty()) args = {"screenshot", "--out", tmp.str() + "/no/such/folder.png"};
    // The device does answer here; the failure comes afterwards, while saving, and still has to
    // give exit status 1.
    EXPECT_EQ(command(args, io), 1);
    std::fclose(o);
    std::fclose(e);
    // A script takes the path from standard output, so a failed save must leave that empty and
    // explain itself on standard error.
    EXPECT_EQ(std::string(out, outSize), "");
    // Both missing folders lie under the temporary one, so one prefix fits both messages.
    EXPECT_THAT(std::string(err, errSize), ::testing::StartsWith("saving the picture in " + tmp.str()));
    std::free(out);
    std::free(err);
  }
  // Each round reached the device once before its save failed; the second is the one that was run
  // with --out.
  ASSERT_EQ(desk.asked.size(), 2u);
  EXPECT_EQ(desk.asked[1].args, "{}") << "--out never leaves this machine";
}

// ---- The MCP server ----

// Serves `input` and gives what the server wrote, one string per line.
std::vector<std::string> serve(const std::string& input, const AskFn& ask, base::Status* ended = nullptr) {
  int in[2];
  int out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  // A pipe holds only a limited amount, and some inputs are larger than 16 MiB, so writing has to
  // run beside the server. Closing the write end afterwards is what the server sees as the end of
  // its input, and without it mcp() would wait for more.
  std::jthread writer([&] {
    for (std::size_t at = 0; at < input.size();) {
      const ssize_t n = ::write(in[1], input.data() + at, input.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
  });
  std::string written;
  // Drains the output while the server runs; otherwise a long answer such as the tool list could
  // fill the pipe and block the server. The loop ends when read gives 0, after the write end is
  // closed.
  std::jthread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) written.append(buf, static_cast<std::size_t>(n));
  });
  // Runs on this thread and returns when the input ends, so whatever the server had to say has
  // been written by then.
  base::Status status = mcp(ask, "1.2.3+4.abc", in[0], out[1]);
  ::close(out[1]);
  // The server's output was closed just above, before the joins: the reader stops only at that end
  // of file, and joining it first would hang. `written` is touched here only after the reader has
  // finished, so it needs no lock.
  writer.join();
  reader.join();
  ::close(in[0]);
  ::close(out[0]);
  if (ended != nullptr) *ended = status;
  EXPECT_TRUE(status) << status.error().text();
  std::vector<std::string> lines;
  std::istringstream split(written);
  // getline drops the newline, and text after the last newline would still count as a line. The
  // answer to a batch is one line, so it is one string here.
  for (std::string line; std::getline(split, line);) lines.push_back(line);
  return lines;
}

// The reply's JSON with the parts a case does not name left out: a
// decoder's message becomes "...".
std::string shape(const std::string& line) {
  // Text that does not parse is returned with a prefix, so that the comparison fails and shows
  // what the server wrote.
  auto j = base::parseJson(line);
  if (!j) return "not JSON: " + line;
  auto strip = [](Json& r) {
    // Only parse errors lose their message, as that wording comes from the JSON decoder. The
    // server's own messages are compared in full.
    if (r.contains("error") && r["error"]["code"] == kParseError) r["error"]["message"] = "...";
  };
  // A batch is answered with an array, whose replies are treated one by one.
  if (j->is_array())
    for (Json& r : *j) strip(r);
  else
    strip(*j);
  // Dumping from Json puts the keys in name order, which is why expected texts for shape() read
  // "error", "id", "jsonrpc", while lines compared directly keep the order the server wrote.
  return base::dumpLine(*j);
}

TEST(McpServer, TheJsonRpcExamples) {
  // JSON-RPC 2.0's own examples (section 7 of the standard); their methods are
  // not this server's, so each request of them is answered -32601.
  const std::string notMethod = R"({"code":-32601,"message":"\"subtract\" is not a method of this server"})";
  // Each input comes with the lines it must produce. An empty list means silence: a request
  // without an id is a notification and gets no answer, not even an error, and a batch of
  // notifications alone gets no empty array. In the long batch six items give five replies, since
  // notify_hello is skipped, and the item that is no valid request is answered with a null id.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {R"({"jsonrpc": "2.0", "method": "subtract", "params": [42, 23], "id": 1})",
       {R"({"error":)" + notMethod + R"(,"id":1,"jsonrpc":"2.0"})"}},
      {R"({"jsonrpc": "2.0", "method": "subtract", "params": {"subtrahend": 23, "minuend": 42}, "id": 3})",
       {R"({"error":)" + notMethod + R"(,"id":3,"jsonrpc":"2.0"})"}},
      {R"({"jsonrpc": "2.0", "method": "update", "params": [1,2,3,4,5]})", {}},
      {R"({"jsonrpc": "2.0", "method": "foobar"})", {}},
      {R"({"jsonrpc": "2.0", "method": "foobar", "id": "1"})",
       {R"({"error":{"code":-32601,"message":"\"foobar\" is not a method of this server"},"id":"1","jsonrpc":"2.0"})"}},
      {R"({"jsonrpc": "2.0", "method": "foobar, "params": "bar", "baz])",
       {R"({"error":{"code":-32700,"message":"..."},"id":null,"jsonrpc":"2.0"})"}},
      {R"({"jsonrpc": "2.0", "method": 1, "params": "bar"})",
       {R"({"error":{"code":-32600,"message":"a request's \"method\" is a string"},"id":null,"jsonrpc":"2.0"})"}},
      {R"([{"jsonrpc": "2.0", "method": "sum", "params": [1,2,4], "id": "1"},{"jsonrpc": "2.0", "method")",
       {R"({"error":{"code":-32700,"message":"..."},"id":null,"jsonrpc":"2.0"})"}},
      {"[]", {R"({"error":{"code":-32600,"message":"a batch holds at least one request"},"id":null,"jsonrpc":"2.0"})"}},
      {"[1]", {R"([{"error":{"code":-32600,"message":"a request is a JSON object"},"id":null,"jsonrpc":"2.0"}])"}},
      {"[1,2,3]",
       {R"([{"error":{"code":-32600,"message":"a request is a JSON object"},"id":null,"jsonrpc":"2.0"},)"
        R"({"error":{"code":-32600,"message":"a request is a JSON object"},"id":null,"jsonrpc":"2.0"},)"
        R"({"error":{"code":-32600,"message":"a request is a JSON object"},"id":null,"jsonrpc":"2.0"}])"}},
      {R"([{"jsonrpc": "2.0", "method": "sum", "params": [1,2,4], "id": "1"},)"
       R"( {"jsonrpc": "2.0", "method": "notify_hello", "params": [7]},)"
       R"( {"jsonrpc": "2.0", "method": "subtract", "params": [42,23], "id": "2"},)"
       R"( {"foo": "boo"},)"
       R"( {"jsonrpc": "2.0", "method": "foo.get", "params": {"name": "myself"}, "id": "5"},)"
       R"( {"jsonrpc": "2.0", "method": "get_data", "id": "9"}])",
       {R"([{"error":{"code":-32601,"message":"\"sum\" is not a method of this server"},"id":"1","jsonrpc":"2.0"},)"
        R"({"error":)" + notMethod + R"(,"id":"2","jsonrpc":"2.0"},)"
        R"({"error":{"code":-32600,"message":"a request's \"jsonrpc\" is \"2.0\""},"id":null,"jsonrpc":"2.0"},)"
        R"({"error":{"code":-32601,"message":"\"foo.get\" is not a method of this server"},"id":"5","jsonrpc":"2.0"},)"
        R"({"error":{"code":-32601,"message":"\"get_data\" is not a method of this server"},"id":"9","jsonrpc":"2.0"}])"}},
      {R"([{"jsonrpc": "2.0", "method": "notify_sum", "params": [1,2,4]},)"
       R"( {"jsonrpc": "2.0", "method": "notify_hello", "params": [7]}])",
       {}},
  };
  Desk desk;
  for (const auto& [input, want] : cases) {
    std::vector<std::string> got;
    // Each example gets a server of its own, so one bad input cannot affect the next.
    for (const std::string& line : serve(std::string(input) + "\n", desk.fn())) got.push_back(shape(line));
    EXPECT_EQ(got, want) << input;
  }
  EXPECT_TRUE(desk.asked.empty());
}

TEST(McpServer, ReadsOnPastBadLinesAndAValueCutOffByTheEnd) {
  const std::string ping = R"({"jsonrpc":"2.0","id":7,"method":"ping"})";
  // In order: text that is no JSON, an empty line, a line of blanks, a good ping ending in CR LF,
  // a wrong version, an id of the wrong type, params of the wrong type, and a value cut off
  // without a newline.
  auto lines = serve("not json\n\n  \r\n" + ping + "\r\n" + R"({"jsonrpc":"1.0","id":8,"method":"ping"})" + "\n" +
                         R"({"jsonrpc":"2.0","id":[1],"method":"ping"})" + "\n" + R"({"jsonrpc":"2.0","id":9,"method":"ping","params":3})" +
                         "\n" + R"({"id":)",
                     Desk().fn());
  // Eight lines go in and six answers come out: the empty and the blank line are passed over in
  // silence, and every other one is answered, including the unfinished last one.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(shape(lines[0]), R"({"error":{"code":-32700,"message":"..."},"id":null,"jsonrpc":"2.0"})");
  EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","id":7,"result":{}})");
  // The request is faulty but its id could be read, so the answer carries 8 and the client can
  // match it.
  EXPECT_EQ(shape(lines[2]), R"({"error":{"code":-32600,"message":"a request's \"jsonrpc\" is \"2.0\""},"id":8,"jsonrpc":"2.0"})");
  // An array is no valid id, so it is not echoed and the answer has null instead.
  EXPECT_EQ(shape(lines[3]),
            R"({"error":{"code":-32600,"message":"a request's \"id\" is a string, a number or null"},"id":null,"jsonrpc":"2.0"})");
  EXPECT_EQ(shape(lines[4]),
            R"({"error":{"code":-32600,"message":"a request's \"params\" is an object or an array"},"id":9,"jsonrpc":"2.0"})");
  EXPECT_EQ(shape(lines[5]), R"({"error":{"code":-32700,"message":"..."},"id":null,"jsonrpc":"2.0"})");
}

TEST(McpServer, ALineAtItsLimitIsReadAndOneLongerIsSkipped) {
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  // Trailing blanks are legal after a JSON value, so this line is a valid ping of exactly kMaxLine
  // bytes, the newline not counted. One more blank takes it over the limit.
  const std::string padded = ping + std::string(kMaxLine - ping.size(), ' ');
  auto lines = serve(padded + "\n" + padded + " \n" + ping + "\n", Desk().fn());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"({"jsonrpc":"2.0","id":1,"result":{}})");
  // The line is refused for its length alone, although it holds a good request, so its id is not
  // known and null is sent. The number in the text is the limit, 8 x 1024 x 1024.
  EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"a line is at most 8388608 bytes"}})");
  // The whole overlong line was skipped up to its newline; had part of it been left, this ping
  // would not have been read as a line of its own.
  EXPECT_EQ(lines[2], lines[0]);
}

TEST(McpServer, InitializeNotificationsAndTheToolList) {
  // Left open on purpose: each use adds its own params and the closing brace.
  const std::string init = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)";
  auto lines = serve(init + R"({"protocolVersion":"2025-03-26"}})" + "\n" + init +
                         R"({"protocolVersion":"1999-01-01"}})" + "\n" + R"({"jsonrpc":"2.0","id":2,"method":"initialize"})" +
                         "\n" + R"({"jsonrpc":"2.0","method":"notifications/initialized"})" + "\n" +
                         R"({"jsonrpc":"2.0","id":3,"method":"notifications/initialized"})" + "\n" +
                         R"([{"jsonrpc":"2.0","id":4,"method":"ping"},{"jsonrpc":"2.0","method":"ping"}])" + "\n" +
                         R"({"jsonrpc":"2.0","id":5,"method":"tools/list"})" + "\n",
                     Desk().fn());
  // Seven lines give six answers, because the notification without an id is met with silence. The
  // same method sent with an id is a request, and is refused as unknown.
  ASSERT_EQ(lines.size(), 6u);
  // The client's protocol version is known and so is given back. The golden text ends in a newline
  // that the server does not send, so the last character is cut before the text is quoted as a
  // JSON string.
  EXPECT_EQ(lines[0],
            R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-03-26","capabilities":{"tools":{}},)"
            R"("serverInfo":{"name":"tovrel","title":"Tovrel pages","version":"1.2.3+4.abc"},"instructions":)" +
                base::dumpLine(Json(golden("mcp_instructions.txt").substr(0, golden("mcp_instructions.txt").size() - 1))) + "}}");
  // A version the server does not know, and an initialize with no params at all, both get the
  // version the server prefers.
  for (const std::string& line : {lines[1], lines[2]})
    EXPECT_THAT(line, HasSubstr(R"("protocolVersion":"2025-11-25")"));
  EXPECT_EQ(lines[3],
            R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"\"notifications/initialized\" is not a method of this server"}})");
  // The ping without an id drops out, and the one reply left is still wrapped in an array because
  // the request was a batch.
  EXPECT_EQ(lines[4], R"([{"jsonrpc":"2.0","id":4,"result":{}}])");
  // Parsed with the key order kept, so the golden file fixes the order of the fields as well as
  // their values. A change to a tool's name, text or schema needs the file updated too.
  EXPECT_EQ(base::parseOrderedJson(lines[5])->at("result").at("tools").dump(2) + "\n", golden("mcp_tools.json"));
  EXPECT_EQ(tools().size(), 18u);
}

TEST(McpTools, EachCallBecomesItsPageRequest) {
  // A tool call as a client sends it, and the command, port and arguments it must turn into.
  struct Case {
    const char* tool;
    const char* arguments;
    const char* command;  // empty: the call fails with `args` as its text
    std::int64_t port;
    // Compared as a one-line dump with its keys in name order, whatever their order in the call.
    const char* args;
  };
  // A port that is no number counts as 0, and a fraction is cut: 3000.9 becomes 3000. Of several
  // targets a non-empty ref wins, so ref "e3" with name "OK" sends only the ref, while an empty
  // ref falls through to the name. Switches need a real true: "checked":"yes" unchecks. Timeouts
  // are held between 0 and 30000, so 90000 becomes 30000 and -5 becomes 0, and one given as a
  // string is left out. Counting uses the selector and ignores the ref.
  const Case cases[] = {
      {"page_open", R"({"url":"http://localhost:3000/","port":"3000"})", "open", 0, R"({"url":"http://localhost:3000/"})"},
      {"page_list", R"({"port":3000.9})", "pages", 3000, "{}"},
      {"page_navigate", R"({"to":"reload"})", "reload", 0, "{}"},
      {"page_navigate", R"({"to":"/settings"})", "goto", 0, R"({"url":"/settings"})"},
      {"page_navigate", R"({"to":""})", "", 0, "page_navigate needs to"},
      {"page_navigate", R"({"to":3})", "", 0, "page_navigate needs to"},
      {"page_close", "{}", "close", 0, "{}"},
      {"page_snapshot", R"({"interactive":true,"selector":"main","max_chars":500})", "snapshot", 0,
       R"({"interactive":true,"maxChars":500,"selector":"main"})"},
      {"page_click", R"({"ref":"e3","name":"OK"})", "click", 0, R"({"target":{"ref":"e3"}})"},
      {"page_click", R"({"ref":"","name":"OK","double":true})", "dblclick", 0, R"({"target":{"text":"OK"}})"},
      {"page_click", R"({"port":3000})", "", 0, "page_click needs a target: ref, selector or name"},
      {"page_hover", R"({"selector":"#a"})", "hover", 0, R"({"target":{"selector":"#a"}})"},
      {"page_fill", R"({"text":"Ada"})", "", 0, "page_fill needs a target: ref, selector or name"},
      {"page_fill", R"({"ref":"e1","text":"Ada"})", "fill", 0, R"({"target":{"ref":"e1"},"text":"Ada"})"},
      {"page_type", R"({"text":"hi"})", "type", 0, R"({"text":"hi"})"},
      {"page_press", R"({"key":"Enter","name":"Search"})", "press", 0, R"({"key":"Enter","target":{"text":"Search"}})"},
      {"page_select", R"({"ref":"e2","values":["a","b"]})", "select", 0, R"({"target":{"ref":"e2"},"values":["a","b"]})"},
      {"page_check", R"({"ref":"e4","checked":true})", "check", 0, R"({"target":{"ref":"e4"}})"},
      {"page_check", R"({"ref":"e4"})", "uncheck", 0, R"({"target":{"ref":"e4"}})"},
      {"page_check", R"({"ref":"e4","checked":"yes"})", "uncheck", 0, R"({"target":{"ref":"e4"}})"},
      {"page_scroll", R"({"dy":-200})", "scroll", 0, R"({"dy":-200})"},
      {"page_wait", R"({"text":"Done","timeout_ms":90000})", "wait", 0, R"({"text":"Done","timeoutMs":30000})"},
      {"page_wait", R"({"selector":"li","gone":true,"timeout_ms":2500.7})", "wait", 0,
       R"({"gone":true,"selector":"li","timeoutMs":2500})"},
      {"page_wait", R"({"url":"/done","timeout_ms":-5})", "wait", 0, R"({"timeoutMs":0,"url":"/done"})"},
      {"page_wait", R"({"url":"/done","timeout_ms":"5"})", "wait", 0, R"({"url":"/done"})"},
      {"page_get", R"({"what":"count","selector":"li","ref":"e1"})", "get", 0, R"({"selector":"li","what":"count"})"},
      {"page_get", R"({"what":"attr","attribute":"href","ref":"e1"})", "get", 0,
       R"({"name":"href","target":{"ref":"e1"},"what":"attr"})"},
      {"page_eval", R"({"script":"1+1"})", "eval", 0, R"({"script":"1+1"})"},
      {"page_screenshot", "{}", "screenshot", 0, "{}"},
      {"page_console", R"({"clear":true,"port":-1})", "console", -1, R"({"clear":true})"},
  };
  for (const Case& c : cases) {
    auto call = toolRequest(c.tool, Json::parse(c.arguments));
    // Compared as a string_view because `command` is a char pointer, and == on it would compare
    // addresses.
    if (std::string_view(c.command).empty()) {
      ASSERT_FALSE(call) << c.tool << " " << c.arguments;
      EXPECT_EQ(call.error().text(), c.args);
      // A missing argument must not carry kInvalidParams: the server turns such a failure into a
      // tool result marked isError, which the agent can read and correct, instead of a protocol
      // error.
      EXPECT_NE(call.error().code(), kInvalidParams);
      continue;
    }
    ASSERT_TRUE(call) << c.tool << " " << c.arguments << ": " << call.error().text();
    EXPECT_EQ(call->command, c.command) << c.tool << " " << c.arguments;
    EXPECT_EQ(call->port, c.port) << c.tool << " " << c.arguments;
    EXPECT_EQ(base::dumpLine(call->args), c.args) << c.tool << " " << c.arguments;
  }
  // An unknown tool is the opposite case: its code makes the server answer with a JSON-RPC error.
  auto bogus = toolRequest("page_bogus", Json::object());
  ASSERT_FALSE(bogus);
  EXPECT_EQ(bogus.error().code(), kInvalidParams);
  EXPECT_EQ(bogus.error().text(), "\"page_bogus\" is not a tool of this server");
}

TEST(McpTools, RepliesBecomeContentAndFailuresStayResults) {
  // Builds one request line. `arguments` is pasted in as raw JSON, and the newline at the end lets
  // several calls be joined into one input.
  auto call = [](const char* tool, const char* arguments) {
    return std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")") + tool +
           R"(","arguments":)" + arguments + "}}\n";
  };
  Desk desk;
  desk.reply = picture();
  auto shot = serve(call("page_screenshot", "{}"), desk.fn());
  desk.reply = Reply{};
  auto done = serve(call("page_close", "{}"), desk.fn());
  desk.reply = base::fail("no page beside this shell");
  // Four failures in one session: the device refuses, the tool is unknown, the target is missing,
  // and the arguments are an array instead of an object.
  auto failed = serve(call("page_close", "{}") + call("page_bogus", "{}") + call("page_click", "{}") +
                          R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"page_close","arguments":[]}})" + "\n",
                      desk.fn());
  // The text comes first and the picture after it in base64: eight bytes make twelve characters,
  // the last a "=" of padding.
  EXPECT_EQ(shot, std::vector<std::string>{R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"the page"},)"
                                           R"({"type":"image","mimeType":"image/png","data":"iVBORw0KGgo="}]}})"});
  // A command that has nothing to say still gets a text, so the agent sees that it succeeded.
  EXPECT_EQ(done, std::vector<std::string>{R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"Done."}]}})"});
  ASSERT_EQ(failed.size(), 4u);
  // The device's refusal is a result with isError, not a JSON-RPC error, so its wording reaches
  // the agent.
  EXPECT_EQ(failed[0],
            R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"no page beside this shell"}],"isError":true}})");
  EXPECT_EQ(failed[1],
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"\"page_bogus\" is not a tool of this server"}})");
  EXPECT_THAT(failed[2], HasSubstr(R"("text":"page_click needs a target: ref, selector or name"}],"isError":true)"));
  EXPECT_THAT(failed[3], HasSubstr(R"("code":-32602)"));
  // The three are the screenshot, the close that worked and the close that was refused. The call
  // with an array for arguments is not passed on either.
  ASSERT_EQ(desk.asked.size(), 3u) << "neither the unknown tool nor the missing target is asked";
}

}  // namespace
}  // namespace norvo::pages
