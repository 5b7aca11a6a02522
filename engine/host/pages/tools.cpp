// The MCP server's page tools: what agents are told of each, and the page
// request a call of it becomes.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/quote.h"
#include "engine/host/pages/agents.h"

namespace norvo::pages {
namespace {

using base::Json;
using base::OrderedJson;

struct Property {
  std::string_view name;
  std::string_view type;
  std::string_view description;
  std::vector<std::string_view> choices;  // the enumerated values of a string
};

enum class Aim {
  kNone,      // the tool acts on no element
  kOptional,  // on the given element, else the focused one or the page
  kRequired,  // on an element it must be given
};

// What a tool's call sends beyond its plain copies, or why it cannot.
using Adjust = base::Status (*)(const Json& arguments, ToolCall& call);

struct Tool {
  std::string_view name;
  std::string_view title;
  std::string_view description;
  bool readOnly = false;
  Aim aim = Aim::kNone;
  std::vector<Property> own;
  std::vector<std::string_view> required;
  std::string_view command;
  // Arguments sent unchanged: {tool's name, request's name}.
  std::vector<std::pair<std::string_view, std::string_view>> copies;
  Adjust adjust = nullptr;
};

const Property kPort{"port", "integer", "The page's port on this machine; leave it out for the page last used", {}};
const Property kTargets[] = {
    {"ref", "string", "A ref from page_snapshot (e12)", {}},
    {"selector", "string", "A CSS selector matching one element", {}},
    {"name", "string", "The visible name or text of the element", {}},
};

const Json* argument(const Json& arguments, std::string_view name) {
  auto it = arguments.find(name);
  return it == arguments.end() || it->is_null() ? nullptr : &*it;
}

bool isTrue(const Json& arguments, std::string_view name) {
  const Json* v = argument(arguments, name);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

// A JSON number cut to a whole number; none for anything else.
std::optional<std::int64_t> whole(const Json* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  if (v->is_number_unsigned())
    return static_cast<std::int64_t>(std::min<std::uint64_t>(v->get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()));
  if (v->is_number_integer()) return v->get<std::int64_t>();
  const double d = std::trunc(v->get<double>());
  // Beyond ±2^62 no page request means anything; held there so the cast is defined.
  constexpr double kFar = 4611686018427387904.0;
  return static_cast<std::int64_t>(std::clamp(d, -kFar, kFar));
}

base::Status navigate(const Json& arguments, ToolCall& call) {
  const Json* to = argument(arguments, "to");
  const std::string where = to != nullptr && to->is_string() ? to->get<std::string>() : "";
  if (where.empty()) return base::fail("page_navigate needs to");
  if (where == "back" || where == "forward" || where == "reload") {
    call.command = where;
  } else {
    call.command = "goto";
    call.args["url"] = where;
  }
  return {};
}

base::Status click(const Json& arguments, ToolCall& call) {
  if (isTrue(arguments, "double")) call.command = "dblclick";
  return {};
}

base::Status check(const Json& arguments, ToolCall& call) {
  call.command = isTrue(arguments, "checked") ? "check" : "uncheck";
  return {};
}

// A wait's own time-out is held within what the app waits at most; below
// zero is held at zero, since the ask would end before the app had looked.
base::Status wait(const Json& arguments, ToolCall& call) {
  if (auto ms = whole(argument(arguments, "timeout_ms")))
    call.args["timeoutMs"] = std::clamp<std::int64_t>(*ms, 0, kLongestTimeout.count());
  return {};
}

// A count counts the elements a selector matches: it has no target.
base::Status get(const Json& arguments, ToolCall& call) {
  const Json* what = argument(arguments, "what");
  if (what == nullptr || *what != "count") return {};
  call.args.erase("target");
  if (const Json* selector = argument(arguments, "selector")) call.args["selector"] = *selector;
  return {};
}

const std::vector<Tool>& table() {
  static const std::vector<Tool> tools = {
      {"page_open", "Open a page",
       "Opens a page of a port on this machine beside the shell, where the user sees it; when a page of that port is "
       "open already, it goes to the path instead.",
       false, Aim::kNone, {{"url", "string", "http://localhost:PORT/path", {}}}, {"url"}, "open", {{"url", "url"}}},
      {"page_list", "List pages", "Lists the pages beside the shell with their port, path and title.", true,
       Aim::kNone, {}, {}, "pages", {}},
      {"page_navigate", "Navigate", "Goes to another path of the page, or back, forward or reload.", false, Aim::kNone,
       {{"to", "string", "A path or http://localhost URL of the page's port, or back, forward, reload", {}}}, {"to"},
       "", {}, navigate},
      {"page_close", "Close the page", "Closes the page.", false, Aim::kNone, {}, {}, "close", {}},
      {"page_snapshot", "Read the page",
       "Reads the page as an indented tree of roles and names, with a ref (e12) for each element that can be acted "
       "on; take it again after the page changes.",
       true, Aim::kNone,
       {{"interactive", "boolean", "Only the elements that can be acted on", {}},
        {"selector", "string", "Only the part under this CSS selector", {}},
        {"max_chars", "integer", "Cut the snapshot at this length (40000)", {}}},
       {}, "snapshot", {{"interactive", "interactive"}, {"selector", "selector"}, {"max_chars", "maxChars"}}},
      {"page_click", "Click", "Clicks an element named by its ref, a CSS selector or its visible name.", false,
       Aim::kRequired, {{"double", "boolean", "A double click", {}}}, {}, "click", {}, click},
      {"page_hover", "Hover", "Moves the pointer over an element.", false, Aim::kRequired, {}, {}, "hover", {}},
      {"page_fill", "Fill a field", "Replaces the content of a text field.", false, Aim::kRequired,
       {{"text", "string", "What the field is to hold", {}}}, {"text"}, "fill", {{"text", "text"}}},
      {"page_type", "Type", "Types at the caret of the given element, or of the focused one.", false, Aim::kOptional,
       {{"text", "string", "What to type", {}}}, {"text"}, "type", {{"text", "text"}}},
      {"page_press", "Press a key", "Presses a key, with any modifiers, on the given element or the focused one.",
       false, Aim::kOptional, {{"key", "string", "The key, with any modifiers: Enter, Control+Enter", {}}}, {"key"},
       "press", {{"key", "key"}}},
      {"page_select", "Choose options", "Chooses options of a select element by their value or label.", false,
       Aim::kRequired, {{"values", "array", "The values or labels of the options to choose", {}}}, {"values"},
       "select", {{"values", "values"}}},
      {"page_check", "Check or uncheck", "Checks or unchecks a checkbox, radio button or switch.", false,
       Aim::kRequired, {{"checked", "boolean", "Check it (true) or uncheck it (false)", {}}}, {"checked"}, "", {},
       check},
      {"page_scroll", "Scroll", "Scrolls an element into view, or the page by a number of pixels.", false,
       Aim::kOptional,
       {{"dx", "integer", "Pixels to scroll right; below zero, left", {}},
        {"dy", "integer", "Pixels to scroll down; below zero, up", {}}},
       {}, "scroll", {{"dx", "dx"}, {"dy", "dy"}}},
      {"page_wait", "Wait",
       "Waits for text or an element to appear or, with gone, to disappear, or for the address to hold a part.", true,
       Aim::kNone,
       {{"text", "string", "Text to wait for", {}},
        {"selector", "string", "A CSS selector to wait for", {}},
        {"url", "string", "A part of the address to wait for", {}},
        {"gone", "boolean", "Wait for it to disappear", {}},
        {"timeout_ms", "integer", "At most this long (5000; at most 30000)", {}}},
       {}, "wait", {{"text", "text"}, {"selector", "selector"}, {"url", "url"}, {"gone", "gone"}}, wait},
      {"page_get", "Get",
       "Reads an element's text, HTML, value, an attribute or box, a count of elements, or the page's title or "
       "address.",
       true, Aim::kOptional,
       {{"what", "string", "What to read", {"text", "html", "value", "attr", "count", "box", "title", "url"}},
        {"attribute", "string", "The attribute's name, for attr", {}}},
       {"what"}, "get", {{"what", "what"}, {"attribute", "name"}}, get},
      {"page_eval", "Run JavaScript",
       "Runs JavaScript in the page (an expression, or statements ending in return) and answers its value as JSON.",
       false, Aim::kNone, {{"script", "string", "The JavaScript", {}}}, {"script"}, "eval", {{"script", "script"}}},
      {"page_screenshot", "Screenshot", "Takes a picture of the page as shown now, or of one element.", true,
       Aim::kOptional, {}, {}, "screenshot", {}},
      {"page_console", "Console", "Shows what the page logged and what it threw, the last 500 lines.", true,
       Aim::kNone, {{"clear", "boolean", "Clear it after reading", {}}}, {}, "console", {{"clear", "clear"}}},
  };
  return tools;
}

OrderedJson describe(const Property& p) {
  OrderedJson d{{"type", p.type}, {"description", p.description}};
  if (p.type == "array") d["items"] = OrderedJson{{"type", "string"}};
  if (!p.choices.empty()) d["enum"] = p.choices;
  return d;
}

OrderedJson describe(const Tool& t) {
  OrderedJson properties = OrderedJson::object();
  if (t.aim != Aim::kNone)
    for (const Property& p : kTargets) properties[std::string(p.name)] = describe(p);
  for (const Property& p : t.own) properties[std::string(p.name)] = describe(p);
  properties[std::string(kPort.name)] = describe(kPort);
  OrderedJson schema{{"type", "object"}, {"properties", std::move(properties)}};
  if (!t.required.empty()) schema["required"] = t.required;
  return OrderedJson{{"name", t.name},
                     {"title", t.title},
                     {"description", t.description},
                     {"inputSchema", std::move(schema)},
                     {"annotations", {{"readOnlyHint", t.readOnly}, {"openWorldHint", false}}}};
}

// The first of ref, selector and name that is a non-empty string.
std::optional<Json> targetIn(const Json& arguments) {
  for (const auto& [from, to] : {std::pair{"ref", "ref"}, {"selector", "selector"}, {"name", "text"}}) {
    const Json* v = argument(arguments, from);
    if (v != nullptr && v->is_string() && !v->get<std::string>().empty()) return Json{{to, *v}};
  }
  return std::nullopt;
}

}  // namespace

const OrderedJson& tools() {
  static const OrderedJson list = [] {
    OrderedJson l = OrderedJson::array();
    for (const Tool& t : table()) l.push_back(describe(t));
    return l;
  }();
  return list;
}

base::Result<ToolCall> toolRequest(std::string_view name, const Json& arguments) {
  const auto& all = table();
  auto tool = std::find_if(all.begin(), all.end(), [&](const Tool& t) { return t.name == name; });
  if (tool == all.end()) return std::unexpected(base::Error(base::quote(name) + " is not a tool of this server", kInvalidParams));
  ToolCall call;
  call.command = std::string(tool->command);
  call.port = whole(argument(arguments, "port")).value_or(0);
  if (tool->aim != Aim::kNone) {
    auto t = targetIn(arguments);
    if (t) call.args["target"] = *t;
    else if (tool->aim == Aim::kRequired) return base::fail(fmt::format("{} needs a target: ref, selector or name", name));
  }
  for (const auto& [from, to] : tool->copies)
    if (const Json* v = argument(arguments, from)) call.args[std::string(to)] = *v;
  if (tool->adjust != nullptr) NORVO_TRY(tool->adjust(arguments, call));
  return call;
}

}  // namespace norvo::pages
