// The JSON form of the records `start`, `list` and `builds` read and write.
#include "engine/host/hostkeeper/hostkeeper.h"

#include <fmt/format.h>

namespace norvo::hostkeeper {

using base::Json;
using base::OrderedJson;
using base::setOmitEmpty;

namespace {

// A key that is absent or null keeps its zero value.
const Json* field(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

base::Status wrongType(const char* key, const char* what) {
  return base::fail(fmt::format("\"{}\" must be {}", key, what));
}

base::Status readString(const Json& j, const char* key, std::string& out) {
  const Json* v = field(j, key);
  if (v == nullptr) return {};
  if (!v->is_string()) return wrongType(key, "a string");
  out = v->get<std::string>();
  return {};
}

base::Status readBool(const Json& j, const char* key, bool& out) {
  const Json* v = field(j, key);
  if (v == nullptr) return {};
  if (!v->is_boolean()) return wrongType(key, "true or false");
  out = v->get<bool>();
  return {};
}

base::Status readInt(const Json& j, const char* key, std::int64_t& out) {
  const Json* v = field(j, key);
  if (v == nullptr) return {};
  if (!v->is_number_integer()) return wrongType(key, "an integer");
  out = v->get<std::int64_t>();
  return {};
}

base::Status readStrings(const Json& j, const char* key, std::vector<std::string>& out) {
  const Json* v = field(j, key);
  if (v == nullptr) return {};
  if (!v->is_array()) return wrongType(key, "a list of strings");
  for (const Json& e : *v) {
    if (!e.is_string()) return wrongType(key, "a list of strings");
    out.push_back(e.get<std::string>());
  }
  return {};
}

base::Status readEnv(const Json& j, std::map<std::string, std::string>& out) {
  const Json* v = field(j, "env");
  if (v == nullptr) return {};
  if (!v->is_object()) return wrongType("env", "an object of strings");
  for (const auto& [name, value] : v->items()) {
    if (value.is_null()) out[name] = "";
    else if (value.is_string()) out[name] = value.get<std::string>();
    else return wrongType("env", "an object of strings");
  }
  return {};
}

}  // namespace

base::Result<StartRequest> startRequestFrom(const Json& j) {
  if (!j.is_object()) return base::fail("the request must be a JSON object");
  StartRequest r;
  NORVO_TRY(readStrings(j, "argv", r.argv));
  NORVO_TRY(readString(j, "dir", r.dir));
  NORVO_TRY(readEnv(j, r.env));
  NORVO_TRY(readString(j, "term_program", r.termProgram));
  NORVO_TRY(readBool(j, "shell_integration", r.shellIntegration));
  NORVO_TRY(readBool(j, "agent", r.agent));
  NORVO_TRY(readInt(j, "columns", r.columns));
  NORVO_TRY(readInt(j, "rows", r.rows));
  if (const Json* m = field(j, "meta")) {
    auto meta = keeper::metaFrom(*m);
    if (!meta) return base::fail("\"meta\" is not a shell's metadata");
    r.meta = std::move(*meta);
  }
  return r;
}

OrderedJson toJson(const StartRequest& r) {
  OrderedJson j = OrderedJson::object();
  setOmitEmpty(j, "argv", r.argv);
  setOmitEmpty(j, "dir", r.dir);
  if (!r.env.empty()) {
    OrderedJson env = OrderedJson::object();
    for (const auto& [k, v] : r.env) env[k] = v;
    j["env"] = std::move(env);
  }
  setOmitEmpty(j, "term_program", r.termProgram);
  setOmitEmpty(j, "shell_integration", r.shellIntegration);
  setOmitEmpty(j, "agent", r.agent);
  setOmitEmpty(j, "columns", r.columns);
  setOmitEmpty(j, "rows", r.rows);
  j["meta"] = keeper::toJson(r.meta);
  return j;
}

OrderedJson toJson(const StartAnswer& a) {
  OrderedJson j = OrderedJson::object();
  setOmitEmpty(j, "keeper_id", a.keeperId);
  setOmitEmpty(j, "error", a.error);
  return j;
}

OrderedJson toJson(const Listed& l) {
  OrderedJson j = keeper::toJson(l.description);
  setOmitEmpty(j, "program", l.program);
  return j;
}

OrderedJson toJson(const ListAnswer& a) {
  OrderedJson j = OrderedJson::object();
  j["boot"] = a.boot;
  OrderedJson keepers = OrderedJson::array();
  for (const Listed& l : a.keepers) keepers.push_back(toJson(l));
  j["keepers"] = std::move(keepers);
  setOmitEmpty(j, "error", a.error);
  setOmitEmpty(j, "home", a.home);
  if (!a.ended.empty()) {
    OrderedJson ended = OrderedJson::array();
    for (const keeper::End& e : a.ended) ended.push_back(keeper::toJson(e));
    j["ended"] = std::move(ended);
  }
  return j;
}

OrderedJson toJson(const BuildsAnswer& a) {
  OrderedJson j = OrderedJson::object();
  j["builds"] = a.builds;
  setOmitEmpty(j, "error", a.error);
  return j;
}

}  // namespace norvo::hostkeeper
