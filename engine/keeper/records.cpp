/*
 * Converts the keeper's records to and from JSON. Incoming text goes through parseRecord to
 * parseWith, which parses it and hands the value to the record's From function; that one reads its
 * keys through a Fields, whose result is either the filled record or an error. Outgoing records go
 * through the toJson overloads, which call each other for nested records. Each key name is spelled
 * once in a reader and once in a writer, and the two must match. Neither direction limits text
 * lengths: capFields is a separate step that the receiver has to call.
 */
#include "engine/keeper/records.h"

#include <utility>

#include "base/utf8.h"
#include "engine/keeper/detail/record_fields.h"

namespace norvo::keeper {

using base::Json;
using base::OrderedJson;
using base::setOmitEmpty;
using detail::Fields;

namespace {

base::Result<Server> serverFrom(const Json& j) {
  Server s;
  Fields f(j);
  f.get("port", s.port);
  f.get("token", s.token);
  return f.result(std::move(s));
}

base::Result<InfoPort> portFrom(const Json& j) {
  InfoPort p;
  Fields f(j);
  f.get("port", p.port);
  f.get("everywhere", p.everywhere);
  f.get("process", p.process);
  return f.result(std::move(p));
}

base::Result<Info> infoFrom(const Json& j) {
  Info i;
  Fields f(j);
  f.get("program", i.program);
  f.get("program_pid", i.programPid);
  f.get("directory", i.directory);
  f.get("branch", i.branch);
  f.list("ports", i.ports, portFrom);
  f.get("remote", i.remote);
  f.get("resume", i.resume);
  return f.result(std::move(i));
}

base::Result<Hello> helloFrom(const Json& j) {
  Hello h;
  Fields f(j);
  f.get("version", h.version);
  f.get("keeper_id", h.keeperId);
  f.get("pid", h.pid);
  f.get("columns", h.columns);
  f.get("rows", h.rows);
  f.get("started", h.started);
  // Read into an optional first, so that a Hello without "meta" keeps its default Meta.
  std::optional<Meta> meta;
  f.record("meta", meta, metaFrom);
  if (meta) h.meta = std::move(*meta);
  f.get("exited", h.exited);
  f.get("push", h.push);
  return f.result(std::move(h));
}

base::Result<Present> presentFrom(const Json& j) {
  Present p;
  Fields f(j);
  f.get("holding", p.holding);
  f.record("holder", p.holder, whoFrom);
  f.list("watchers", p.watchers, whoFrom);
  return f.result(std::move(p));
}

// The number is not range-checked here: {"for":-5} gives seconds = -5, so the user of the lease
// has to handle negative and very long ones.
base::Result<FrontLease> frontFrom(const Json& j) {
  FrontLease l;
  Fields f(j);
  f.get("for", l.seconds);
  return f.result(l);
}

template <class T, class From>
base::Result<T> parseWith(std::string_view payload, From from) {
  // With exceptions off, malformed text yields a discarded value instead of a throw. Valid JSON
  // that is no object, such as [] or 3, passes this check and is refused by the From function.
  Json j = Json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return base::fail("keeper: bad json");
  return from(j);
}

}  // namespace

namespace {

// The new length comes from the longest whole-character prefix: 4095 ASCII letters followed by a
// two-byte character make 4097 bytes and are cut to 4095, not 4096, so no half character remains.
void cut(std::string& text) {
  if (text.size() > kMaxField) text.resize(base::utf8Prefix(text, kMaxField).size());
}

// A text of exactly 4096 bytes stays; one of 4097 becomes empty, which for keys written with
// setOmitEmpty means that the key disappears from the JSON.
void dropIfLong(std::string& text) {
  if (text.size() > kMaxField) text.clear();
}

}  // namespace

void capFields(Who& who) {
  cut(who.client);
  dropIfLong(who.clientId);
}

void capFields(Meta& meta) {
  // The lists hold pointers so that the loops change the record's own strings. A text field added
  // to Meta has to join one of them, or it stays unlimited.
  for (std::string* name : {&meta.owner, &meta.title, &meta.directory, &meta.client}) cut(*name);
  for (std::string* text : {&meta.restorationId, &meta.clientId, &meta.origin, &meta.arrangement}) dropIfLong(*text);
  // Only the token goes; the server and its port stay, and the record is then written with
  // "token":"".
  if (meta.server) dropIfLong(meta.server->token);
  if (meta.startedBy) capFields(*meta.startedBy);
}

base::Result<Who> whoFrom(const Json& j) {
  Who w;
  Fields f(j);
  f.get("client", w.client);
  f.get("client_id", w.clientId);
  return f.result(std::move(w));
}

// The nested server and started_by are read by their own From functions, and a wrong type inside
// one fails the whole Meta.
base::Result<Meta> metaFrom(const Json& j) {
  Meta m;
  Fields f(j);
  f.get("owner", m.owner);
  f.get("persist", m.persist);
  f.get("title", m.title);
  f.get("directory", m.directory);
  f.get("restoration_id", m.restorationId);
  f.record("server", m.server, serverFrom);
  f.get("client", m.client);
  f.get("client_id", m.clientId);
  f.get("origin", m.origin);
  f.get("arrangement", m.arrangement);
  f.record("started_by", m.startedBy, whoFrom);
  return f.result(std::move(m));
}

base::Result<Exit> exitFrom(const Json& j) {
  Exit e;
  Fields f(j);
  f.get("code", e.code);
  f.get("signal", e.signal);
  return f.result(std::move(e));
}

// Starts from object() because a default JSON value is null: an empty Who has to be written as {},
// which whoFrom reads back as an empty Who.
OrderedJson toJson(const Who& v) {
  OrderedJson j = OrderedJson::object();
  setOmitEmpty(j, "client", v.client);
  setOmitEmpty(j, "client_id", v.clientId);
  return j;
}

OrderedJson toJson(const Server& v) { return OrderedJson{{"port", v.port}, {"token", v.token}}; }

// Statement order is key order in the output. The four keys assigned directly are written even
// when empty, so a default Meta still gives owner, persist, title and directory.
OrderedJson toJson(const Meta& v) {
  OrderedJson j = OrderedJson::object();
  j["owner"] = v.owner;
  j["persist"] = v.persist;
  j["title"] = v.title;
  j["directory"] = v.directory;
  setOmitEmpty(j, "restoration_id", v.restorationId);
  if (v.server) j["server"] = toJson(*v.server);
  setOmitEmpty(j, "client", v.client);
  setOmitEmpty(j, "client_id", v.clientId);
  setOmitEmpty(j, "origin", v.origin);
  setOmitEmpty(j, "arrangement", v.arrangement);
  if (v.startedBy) j["started_by"] = toJson(*v.startedBy);
  return j;
}

OrderedJson toJson(const Exit& v) { return OrderedJson{{"code", v.code}, {"signal", v.signal}}; }

OrderedJson toJson(const Hello& v) {
  OrderedJson j = OrderedJson::object();
  j["version"] = v.version;
  j["keeper_id"] = v.keeperId;
  j["pid"] = v.pid;
  j["columns"] = v.columns;
  j["rows"] = v.rows;
  j["started"] = v.started;
  j["meta"] = toJson(v.meta);
  // Written even when false, unlike push, whose absence a reader takes as false.
  j["exited"] = v.exited;
  setOmitEmpty(j, "push", v.push);
  return j;
}

OrderedJson toJson(const InfoPort& v) {
  OrderedJson j = OrderedJson::object();
  j["port"] = v.port;
  setOmitEmpty(j, "everywhere", v.everywhere);
  setOmitEmpty(j, "process", v.process);
  return j;
}

OrderedJson toJson(const Info& v) {
  OrderedJson j = OrderedJson::object();
  j["program"] = v.program;
  j["program_pid"] = v.programPid;
  j["directory"] = v.directory;
  setOmitEmpty(j, "branch", v.branch);
  // The array is built only when there are ports; otherwise the key is left out and reads back as
  // an empty list.
  if (!v.ports.empty()) {
    OrderedJson ports = OrderedJson::array();
    for (const auto& p : v.ports) ports.push_back(toJson(p));
    j["ports"] = std::move(ports);
  }
  setOmitEmpty(j, "remote", v.remote);
  setOmitEmpty(j, "resume", v.resume);
  return j;
}

OrderedJson toJson(const Present& v) {
  OrderedJson j = OrderedJson::object();
  j["holding"] = v.holding;
  if (v.holder) j["holder"] = toJson(*v.holder);
  if (!v.watchers.empty()) {
    OrderedJson ws = OrderedJson::array();
    // A watcher with no name or identifier still adds {} to the array, so the array's length stays
    // the number of watchers.
    for (const auto& w : v.watchers) ws.push_back(toJson(w));
    j["watchers"] = std::move(ws);
  }
  return j;
}

OrderedJson toJson(const FrontLease& v) { return OrderedJson{{"for", v.seconds}}; }

// parseRecord has no general body, so a new record type needs a specialization here and its
// declaration in the header; without them a call compiles but does not link.
template <> base::Result<Who> parseRecord<Who>(std::string_view p) { return parseWith<Who>(p, whoFrom); }
template <> base::Result<Meta> parseRecord<Meta>(std::string_view p) { return parseWith<Meta>(p, metaFrom); }
template <> base::Result<Exit> parseRecord<Exit>(std::string_view p) { return parseWith<Exit>(p, exitFrom); }
template <> base::Result<Hello> parseRecord<Hello>(std::string_view p) { return parseWith<Hello>(p, helloFrom); }
template <> base::Result<Info> parseRecord<Info>(std::string_view p) { return parseWith<Info>(p, infoFrom); }
template <> base::Result<Present> parseRecord<Present>(std::string_view p) {
  return parseWith<Present>(p, presentFrom);
}
template <> base::Result<FrontLease> parseRecord<FrontLease>(std::string_view p) {
  return parseWith<FrontLease>(p, frontFrom);
}

}  // namespace norvo::keeper
