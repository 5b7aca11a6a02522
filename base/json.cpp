#include "base/json.h"

namespace norvo::base {
namespace {

template <class J>
Result<J> parseAs(std::string_view text) {
  // Exceptions are the only way nlohmann tells where and why text is bad;
  // they stop here.
  try {
    return J::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // Not only syntax: a number past a double's range throws out_of_range.
    return fail("bad json", Error(e.what()));
  }
}

}  // namespace

void appendJSONString(std::string& out, std::string_view text, nlohmann::json::error_handler_t invalid) {
  for (char c : text) {
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
      // Escapes and UTF-8 are the library's to write, and to refuse.
      out += Json(std::string(text)).dump(-1, ' ', false, invalid);
      return;
    }
  }
  out += '"';
  out += text;
  out += '"';
}

Result<Json> parseJson(std::string_view text) { return parseAs<Json>(text); }
Result<OrderedJson> parseOrderedJson(std::string_view text) { return parseAs<OrderedJson>(text); }

}  // namespace norvo::base
