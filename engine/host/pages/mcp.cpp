// The MCP server: JSON-RPC 2.0 over standard input and output, framed one
// message (or batch) per line as MCP's stdio transport frames it. A line
// that is not JSON is answered and skipped, so one bad line never costs the
// agent its page tools.
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/quote.h"
#include "engine/host/pages/agents.h"
#include "engine/host/pages/detail/io.h"

namespace norvo::pages {
namespace {

using base::Json;
using base::OrderedJson;

constexpr const char* kInstructions =
    "Tovrel shows web pages beside the shell you run in, and its user watches them.\n"
    "Open the server you started with page_open and an address of the form http://localhost:PORT/path, a port of "
    "this machine.\n"
    "page_snapshot reads the page and gives each element you can act on a ref (e12) for page_click, page_fill, "
    "page_press and the rest.\n"
    "Refs last until the page navigates: take a new snapshot after it changes.\n"
    "page_console shows what the page logged and what threw, and page_screenshot how it looks.";

// An id as the request gave it, as the reply must carry it.
OrderedJson idOf(const Json& id) { return OrderedJson::parse(base::dumpLine(id)); }

OrderedJson result(const Json& id, OrderedJson value) {
  return OrderedJson{{"jsonrpc", "2.0"}, {"id", idOf(id)}, {"result", std::move(value)}};
}

OrderedJson failure(const Json& id, int code, const std::string& message) {
  return OrderedJson{{"jsonrpc", "2.0"}, {"id", idOf(id)}, {"error", {{"code", code}, {"message", message}}}};
}

// Why a value is not a JSON-RPC 2.0 request; empty when it is one.
std::string notARequest(const Json& m) {
  if (!m.is_object()) return "a request is a JSON object";
  auto version = m.find("jsonrpc");
  if (version == m.end() || *version != "2.0") return "a request's \"jsonrpc\" is \"2.0\"";
  auto method = m.find("method");
  if (method == m.end() || !method->is_string()) return "a request's \"method\" is a string";
  auto id = m.find("id");
  if (id != m.end() && !id->is_string() && !id->is_number() && !id->is_null())
    return "a request's \"id\" is a string, a number or null";
  auto params = m.find("params");
  if (params != m.end() && !params->is_object() && !params->is_array())
    return "a request's \"params\" is an object or an array";
  return "";
}

// The id to answer a bad request with: its own when it has one of the
// right kind, else null.
Json idOfBad(const Json& m) {
  if (!m.is_object()) return nullptr;
  auto id = m.find("id");
  if (id == m.end() || !(id->is_string() || id->is_number())) return nullptr;
  return *id;
}

OrderedJson initialize(const Json& params, std::string_view build) {
  std::string_view asked = kProtocolVersions[std::size(kProtocolVersions) - 1];
  const std::string wanted = base::valueOr<std::string>(params, "protocolVersion", "");
  for (std::string_view known : kProtocolVersions)
    if (known == wanted) asked = known;
  return OrderedJson{{"protocolVersion", asked},
                     {"capabilities", {{"tools", OrderedJson::object()}}},
                     {"serverInfo", {{"name", "tovrel"}, {"title", "Tovrel pages"}, {"version", build}}},
                     {"instructions", kInstructions}};
}

OrderedJson toolFailure(const std::string& text) {
  return OrderedJson{{"content", {{{"type", "text"}, {"text", text}}}}, {"isError", true}};
}

OrderedJson content(const Reply& reply) {
  OrderedJson items = OrderedJson::array();
  if (!reply.text.empty()) items.push_back({{"type", "text"}, {"text", reply.text}});
  if (!reply.image.empty())
    items.push_back({{"type", "image"}, {"mimeType", "image/png"}, {"data", base::encodeBase64(reply.image)}});
  if (items.empty()) items.push_back({{"type", "text"}, {"text", "Done."}});
  return OrderedJson{{"content", std::move(items)}};
}

OrderedJson callTool(const AskFn& ask, const Json& id, const Json& params) {
  if (!params.is_object() && !params.is_null()) return failure(id, kInvalidParams, "the params of tools/call are an object");
  const Json* name = params.is_object() && params.contains("name") ? &params["name"] : nullptr;
  const Json* arguments = params.is_object() && params.contains("arguments") ? &params["arguments"] : nullptr;
  if (name != nullptr && !name->is_string())
    return failure(id, kInvalidParams, "the \"name\" of tools/call is a string");
  if (arguments != nullptr && !arguments->is_object() && !arguments->is_null())
    return failure(id, kInvalidParams, "the \"arguments\" of tools/call are an object");
  const Json none = Json::object();
  auto call = toolRequest(name != nullptr ? name->get<std::string>() : "",
                          arguments != nullptr && arguments->is_object() ? *arguments : none);
  if (!call && call.error().code() == kInvalidParams) return failure(id, kInvalidParams, call.error().text());
  if (!call) return result(id, toolFailure(call.error().text()));
  auto reply = ask(call->command, call->port, call->args);
  if (!reply) return result(id, toolFailure(reply.error().text()));
  return result(id, content(*reply));
}

// One element: a request or a notification, or a value that is neither.
std::optional<OrderedJson> answerOne(const AskFn& ask, std::string_view build, const Json& m) {
  if (std::string why = notARequest(m); !why.empty()) return failure(idOfBad(m), kInvalidRequest, why);
  if (!m.contains("id")) return std::nullopt;
  const Json& id = m["id"];
  const std::string method = m["method"].get<std::string>();
  const Json params = m.value("params", Json());
  if (method == "ping") return result(id, OrderedJson::object());
  if (method == "initialize") return result(id, initialize(params, build));
  if (method == "tools/list") return result(id, OrderedJson{{"tools", tools()}});
  if (method == "tools/call") return callTool(ask, id, params);
  return failure(id, kMethodNotFound, base::quote(method) + " is not a method of this server");
}

// Lines of a descriptor. A line longer than kMaxLine comes back once,
// empty and marked `cut`, and the rest of it is skipped.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  struct Line {
    std::string text;
    bool cut = false;
  };
  // The next line without its newline; nothing at the end of input.
  base::Result<std::optional<Line>> next() {
    for (;;) {
      const std::size_t nl = buffer_.find('\n', scanned_);
      const std::size_t length = nl == std::string::npos ? buffer_.size() : nl;
      if (length > kMaxLine && !cut_) {
        cut_ = true;
        return Line{{}, true};
      }
      if (nl != std::string::npos) {
        Line line{buffer_.substr(0, nl), false};
        buffer_.erase(0, nl + 1);
        scanned_ = 0;
        if (std::exchange(cut_, false)) continue;  // the tail of a line already answered
        return line;
      }
      if (cut_) buffer_.clear();
      scanned_ = buffer_.size();
      if (ended_) {
        if (buffer_.empty()) return std::optional<Line>();
        scanned_ = 0;
        return Line{std::exchange(buffer_, {}), false};
      }
      char chunk[ValueReader::kReadChunk];
      auto n = detail::readSome(fd_, chunk, sizeof chunk, std::nullopt);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) ended_ = true;
      buffer_.append(chunk, *n);
    }
  }

 private:
  int fd_;
  std::string buffer_;
  std::size_t scanned_ = 0;  // no newline before this offset
  bool cut_ = false;         // the line at the front was answered already, as cut
  bool ended_ = false;
};

}  // namespace

std::optional<OrderedJson> answer(const AskFn& ask, std::string_view build, const Json& message) {
  if (!message.is_array()) return answerOne(ask, build, message);
  if (message.empty()) return failure(nullptr, kInvalidRequest, "a batch holds at least one request");
  OrderedJson replies = OrderedJson::array();
  for (const Json& m : message)
    if (auto r = answerOne(ask, build, m)) replies.push_back(std::move(*r));
  if (replies.empty()) return std::nullopt;
  return replies;
}

base::Status mcp(const AskFn& ask, std::string_view build, int in, int out) {
  LineReader lines(in);
  for (;;) {
    NORVO_ASSIGN_OR_RETURN(auto line, lines.next());
    if (!line) return {};
    std::optional<OrderedJson> reply;
    if (line->cut) {
      reply = failure(nullptr, kParseError, fmt::format("a line is at most {} bytes", kMaxLine));
    } else if (line->text.find_first_not_of(" \t\r") == std::string::npos) {
      continue;
    } else if (auto message = base::parseJson(line->text, kRequestDepth); !message) {
      reply = failure(nullptr, kParseError, message.error().text());
    } else {
      reply = answer(ask, build, *message);
    }
    if (reply) NORVO_TRY(detail::writeAll(out, base::dumpLine(*reply) + "\n", std::nullopt));
  }
}

}  // namespace norvo::pages
