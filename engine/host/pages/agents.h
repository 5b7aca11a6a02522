// The two front ends through which a coding agent in a kept shell asks for
// page commands: the `page` command line and an MCP server speaking JSON-RPC
// 2.0 on standard input and output. Both turn what the agent says into one
// ask (a command word, a port and an argument object) on the road of
// pages.h and hand back the reply.
//
//   tovrel-keeper page click e12 --double     ->  dblclick {"target":{"ref":"e12"}}
//   {"method":"tools/call","params":{"name":"page_click","arguments":{"ref":"e12"}}}
//                                              ->  click {"target":{"ref":"e12"}}
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "engine/host/pages/pages.h"

namespace norvo::pages {

// One page command asked on the road: Asker::ask, or a stand-in in tests.
using AskFn = std::function<base::Result<Reply>(std::string_view command, std::int64_t port, const base::Json& args)>;
AskFn askWith(const Asker& asker);

// ---- The page command ----

// What readOptions makes of the arguments after the command word.
struct Options {
  std::vector<std::string> words;
  std::map<std::string, std::string, std::less<>> values;  // the last one given wins
  std::set<std::string, std::less<>> switches;
};

// A page command as the command line asks it.
struct Parsed {
  std::string command;
  std::int64_t port = 0;  // 0: the page last used
  base::Json args = base::Json::object();
  std::string out;  // screenshot's --out: a local path, never sent
};

// The text of standard input, for `eval -`.
using ReadInput = std::function<base::Result<std::string>()>;

// Usage errors carry this code; their text is the whole message.
inline constexpr int kUsageError = -2;
bool isUsageError(const base::Error& e);

// Options as `-name value`, `--name value` or `-name=value`; a dashed word
// that names no option stays a word, and `--` ends the options.
[[nodiscard]] base::Result<Options> readOptions(const std::vector<std::string>& args);
// The element a command acts on: --text, else `word`, else --selector.
std::optional<base::Json> target(std::string_view word, const Options& options);
// A ref (e12) or a CSS selector, by its form.
base::Json targetOf(std::string_view value);
// The command word, port and arguments of a command line; only usage errors,
// and the failure to read standard input for `eval -`.
[[nodiscard]] base::Result<Parsed> parse(const std::vector<std::string>& args, const ReadInput& input);

// The text `page` alone and a usage error print, ending with a newline.
const std::string& pageUsage();

// How many names "-2", "-3"… a screenshot without --out tries.
inline constexpr int kScreenshotNames = 100;

// Writes the reply's picture: to `out` when given (replacing what is there);
// else to a new file in `tmpdir`, named by the page's port and the local
// time `now`, created afresh with mode 0600. The shared temporary folder is
// open to every local user, so nothing found there is followed or replaced:
// a name that is taken gets "-2", "-3"… before ".png".
[[nodiscard]] base::Result<std::string> saveScreenshot(const Reply& reply, const std::string& out,
                                                       const std::string& tmpdir,
                                                       std::chrono::system_clock::time_point now);

// What the page command reads, writes and asks with.
struct CommandIo {
  AskFn ask;
  ReadInput input;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  std::string tmpdir;  // TMPDIR as set; empty: /tmp
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

// Runs `page` with the arguments after it: 0 done, 1 failed, 2 usage error.
int command(const std::vector<std::string>& args, const CommandIo& io);

// ---- The MCP server ----

// Protocol versions this server speaks, oldest first.
inline constexpr std::string_view kProtocolVersions[] = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};
// JSON-RPC 2.0 error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
// No line of input is longer: a longer one is answered -32700 and skipped.
// Far beyond any script or text an agent fills in, and small enough that a
// stream of them cannot make the server hold much.
inline constexpr std::size_t kMaxLine = 8u << 20;

// The page request of one tool call.
struct ToolCall {
  std::string command;
  std::int64_t port = 0;
  base::Json args = base::Json::object();
};

// The eighteen tool descriptions, in the order agents see them.
const base::OrderedJson& tools();
// The page request of a tool call; a name not offered fails with the code
// kInvalidParams, anything else the agent must mend with code 0.
[[nodiscard]] base::Result<ToolCall> toolRequest(std::string_view name, const base::Json& arguments);

// The reply to one parsed value: a request, a notification or a batch;
// nothing when no reply is due.
std::optional<base::OrderedJson> answer(const AskFn& ask, std::string_view build, const base::Json& message);

// Serves MCP on `in` and `out`, one JSON-RPC message or batch per line,
// until `in` ends; an error only when reading or writing fails.
[[nodiscard]] base::Status mcp(const AskFn& ask, std::string_view build, int in, int out);

}  // namespace norvo::pages
