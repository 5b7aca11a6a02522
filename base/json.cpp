#include "base/json.h"

namespace norvo::base {
namespace {

template <class J>
Result<J> parseAs(std::string_view text) {
  J value = J::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    // Parse again with exceptions for the position and reason of the error.
    try {
      (void)J::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
      return fail("bad json", Error(e.what()));
    }
    return fail("bad json");
  }
  return value;
}

}  // namespace

Result<Json> parseJson(std::string_view text) { return parseAs<Json>(text); }
Result<OrderedJson> parseOrderedJson(std::string_view text) { return parseAs<OrderedJson>(text); }

}  // namespace norvo::base
