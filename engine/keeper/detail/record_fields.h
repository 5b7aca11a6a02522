// Strict reading of a JSON record's known keys; shared by the frame records
// and the state files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace norvo::keeper::detail {

using base::Json;

// Reads the known keys of one object. A key that is absent or null keeps the
// zero value; one of the wrong type makes the whole record fail, as a frame
// that does not parse.
class Fields {
 public:
  explicit Fields(const Json& j) : j_(j), ok_(j.is_object()) {}

  void get(const char* key, std::string& out) { take(key, &Json::is_string, out); }
  void get(const char* key, bool& out) { take(key, &Json::is_boolean, out); }
  void get(const char* key, std::int64_t& out) { take(key, &Json::is_number_integer, out); }

  // A nested record read by `from`.
  template <class T, class From>
  void record(const char* key, std::optional<T>& out, From from) {
    const Json* v = find(key);
    if (v == nullptr) return;
    auto r = from(*v);
    if (!r) ok_ = false;
    else out = std::move(*r);
  }
  template <class T, class From>
  void list(const char* key, std::vector<T>& out, From from) {
    const Json* v = find(key);
    if (v == nullptr) return;
    if (!v->is_array()) {
      ok_ = false;
      return;
    }
    for (const Json& e : *v) {
      auto r = from(e);
      if (!r) {
        ok_ = false;
        return;
      }
      out.push_back(std::move(*r));
    }
  }

  template <class T>
  base::Result<T> result(T value) const {
    if (!ok_) return base::fail("keeper: bad record");
    return value;
  }

 private:
  const Json* find(const char* key) const {
    if (!ok_) return nullptr;
    auto it = j_.find(key);
    if (it == j_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  template <class T>
  void take(const char* key, bool (Json::*is)() const noexcept, T& out) {
    const Json* v = find(key);
    if (v == nullptr) return;
    if (!(v->*is)()) {
      ok_ = false;
      return;
    }
    out = v->get<T>();
  }

  const Json& j_;
  bool ok_;
};

}  // namespace norvo::keeper::detail
