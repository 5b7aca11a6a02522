/*
 * Turns saved windows, tabs, panes and pages into JSON and back, with a writer and a reader for
 * each record that call those of the records inside it. Panes nest through both their children and
 * their tabs, so their functions recurse. The readers throw Unreadable from any depth, and the two
 * public decoding functions catch it and return an error, so one bad member rejects the whole
 * input and no partly read layout gets out.
 */
#include "layout/layout_json.h"

#include "layout/json_fields.h"

namespace norvo::layout {
namespace {

using base::Json;
using namespace json;

// All five members are written even when empty, zero or false, while the reader insists on "host"
// alone.
Json destinationJson(const SavedDestination& d) {
  return Json{{"host", d.host}, {"user", d.user}, {"port", d.port}, {"jump", d.jump}, {"forwardAgent", d.forwardAgent}};
}

SavedDestination readDestination(const Json& value) {
  const Json& o = asObject(value, "host");
  SavedDestination d;
  d.host = asText(required(o, "host"), "host");
  d.user = textOr(o, "user");
  d.port = integerOr(o, "port");
  d.jump = textOr(o, "jump");
  d.forwardAgent = flagOr(o, "forwardAgent");
  return d;
}

// Takes the pane or page that holds the destination, not the destination itself. Both levels use
// the key "host": the outer one holds an object, the inner one a text.
std::optional<SavedDestination> readOptionalDestination(const Json& object) {
  const Json* value = member(object, "host");
  if (value == nullptr) return std::nullopt;
  return readDestination(*value);
}

Json pageJson(const SavedPage& p) {
  Json j{{"id", p.id}, {"port", p.port}, {"path", p.path}};
  if (p.host) j["host"] = destinationJson(*p.host);
  if (p.web) j["web"] = *p.web;
  return j;
}

SavedPage readPage(const Json& value) {
  const Json& o = asObject(value, "page");
  SavedPage p;
  p.id = asText(required(o, "id"), "id");
  p.host = readOptionalDestination(o);
  p.port = asInteger(required(o, "port"), "port");
  p.path = asText(required(o, "path"), "path");
  if (const Json* web = member(o, "web")) p.web = asText(*web, "web");
  return p;
}

Json paneJson(const SavedPane& p) {
  Json j = Json::object();
  base::setOmitEmpty(j, "keeper", p.keeper);
  if (p.host) j["host"] = destinationJson(*p.host);
  base::setOmitEmpty(j, "hostBoot", p.hostBoot);
  base::setOmitEmpty(j, "hostHome", p.hostHome);
  base::setOmitEmpty(j, "origin", p.origin);
  base::setOmitEmpty(j, "directory", p.directory);
  base::setOmitEmpty(j, "resume", p.resume);
  if (p.axis) j["axis"] = splitAxisText(*p.axis);
  if (!p.children.empty()) {
    // The reference points into j, so the array is filled before j gets another member. The
    // recursive calls build objects of their own and leave j alone.
    Json& children = j["children"] = Json::array();
    for (const auto& child : p.children) children.push_back(paneJson(child));
  }
  if (!p.fractions.empty()) j["fractions"] = p.fractions;
  if (p.page) j["page"] = pageJson(*p.page);
  if (p.watching) j["watching"] = true;
  if (!p.tabs.empty()) {
    Json& tabs = j["tabs"] = Json::array();
    for (const auto& tab : p.tabs) tabs.push_back(paneJson(tab));
    // Without tabs the index is not written and reads back as 0, so a pane with no tabs and
    // selected 2 does not come back equal.
    j["selected"] = p.selected;
  }
  base::setOmitEmpty(j, "tabName", p.tabName);
  return j;
}

// Declared ahead because readPane and readPanes call each other.
std::vector<SavedPane> readPanes(const Json& object, const char* key);

SavedPane readPane(const Json& value) {
  const Json& o = asObject(value, "pane");
  SavedPane p;
  p.keeper = textOr(o, "keeper");
  p.host = readOptionalDestination(o);
  p.hostBoot = textOr(o, "hostBoot");
  p.hostHome = textOr(o, "hostHome");
  p.origin = textOr(o, "origin");
  p.directory = textOr(o, "directory");
  p.resume = textOr(o, "resume");
  if (const Json* axis = member(o, "axis")) {
    p.axis = splitAxisFromText(asText(*axis, "axis"));
    // An unknown text leaves the axis empty, which would otherwise pass for a pane without one.
    // The text can be fetched directly here, since asText has already checked its type.
    if (!p.axis) throw Unreadable{"unknown axis " + axis->get<std::string>()};
  }
  p.children = readPanes(o, "children");
  if (const Json* fractions = member(o, "fractions"))
    for (const auto& f : asArray(*fractions, "fractions")) p.fractions.push_back(asNumber(f, "a share"));
  if (const Json* page = member(o, "page")) p.page = readPage(*page);
  p.watching = flagOr(o, "watching");
  p.tabs = readPanes(o, "tabs");
  p.selected = integerOr(o, "selected");
  p.tabName = textOr(o, "tabName");
  return p;
}

// A missing list gives an empty vector, which matches paneJson leaving out empty lists.
std::vector<SavedPane> readPanes(const Json& object, const char* key) {
  std::vector<SavedPane> out;
  if (const Json* list = member(object, key))
    for (const auto& item : asArray(*list, key)) out.push_back(readPane(item));
  return out;
}

SavedTab readTab(const Json& value) {
  const Json& o = asObject(value, "tab");
  SavedTab t;
  t.root = readPane(required(o, "root"));
  t.focus = asText(required(o, "focus"), "focus");
  t.name = textOr(o, "name");
  return t;
}

Json windowJson(const SavedWindow& w) {
  Json tabs = Json::array();
  for (const auto& tab : w.tabs) tabs.push_back(savedTabJson(tab));
  Json j{{"id", w.id}, {"tabs", std::move(tabs)}, {"selected", w.selected}, {"boot", w.boot}, {"scene", w.scene}};
  if (w.frame) j["frame"] = *w.frame;
  return j;
}

SavedWindow readWindow(const Json& value) {
  const Json& o = asObject(value, "window");
  SavedWindow w;
  w.id = textOr(o, "id");
  for (const auto& tab : asArray(required(o, "tabs"), "tabs")) w.tabs.push_back(readTab(tab));
  w.selected = integerOr(o, "selected");
  if (const Json* frame = member(o, "frame")) {
    // Created before the values are read, so an empty array comes back as a frame with no values
    // and not as no frame.
    w.frame.emplace();
    for (const auto& n : asArray(*frame, "frame")) w.frame->push_back(asNumber(n, "a frame value"));
  }
  w.boot = textOr(o, "boot");
  w.scene = textOr(o, "scene");
  return w;
}

}  // namespace

Json savedTabJson(const SavedTab& tab) {
  return Json{{"root", paneJson(tab.root)}, {"focus", tab.focus}, {"name", tab.name}};
}

base::Result<SavedTab> savedTabFromJson(const Json& value) {
  try {
    return readTab(value);
  } catch (const Unreadable& e) {
    return base::fail("unreadable tab", base::Error(e.why));
  }
}

base::Result<std::string> encodeLayout(const SavedLayout& layout) {
  Json windows = Json::array();
  for (const auto& window : layout.windows) windows.push_back(windowJson(window));
  const Json j{{"windows", std::move(windows)}};
  // Checked on the finished JSON, so shares in nested panes are covered too. The dump would write
  // NaN as null, and a null among the shares makes asNumber reject the whole file at the next
  // load.
  if (!allFinite(j)) return base::fail("the layout holds a number that is not finite");
  // Text that is not valid UTF-8 gets replacement characters instead of making the dump throw, so
  // one odd name does not stop a save. Other non-ASCII text is written unescaped.
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

base::Result<SavedLayout> decodeLayout(std::string_view text) {
  // Text that is not JSON at all returns here with the parser's own error, before any record is
  // read.
  NORVO_ASSIGN_OR_RETURN(const Json j, base::parseJson(text));
  try {
    SavedLayout layout;
    for (const auto& window : asArray(required(asObject(j, "the layout"), "windows"), "windows"))
      layout.windows.push_back(readWindow(window));
    return layout;
  } catch (const Unreadable& e) {
    return base::fail("unreadable layout", base::Error(e.why));
  }
}

}  // namespace norvo::layout
