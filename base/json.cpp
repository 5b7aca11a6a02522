#include "base/json.h"

#include <array>

#include <fmt/format.h>

namespace norvo::base {
namespace {

template <class J>
Result<J> parseAs(std::string_view text, int depthLimit) {
  if (nestsDeeperThan(text, depthLimit))
    return fail("bad json", Error(fmt::format("it nests deeper than {} levels", depthLimit)));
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

bool nestsDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

void appendJSONString(std::string& out, std::string_view text, nlohmann::json::error_handler_t invalid) {
  // Printable ASCII but the quote and the backslash goes as it is.
  static constexpr auto kAsIs = [] {
    std::array<bool, 256> asIs{};
    for (int c = 0x20; c < 0x7f; ++c) asIs[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return asIs;
  }();
  for (char c : text) {
    if (!kAsIs[static_cast<unsigned char>(c)]) {
      // Escapes and UTF-8 are the library's to write, and to refuse.
      out += Json(std::string(text)).dump(-1, ' ', false, invalid);
      return;
    }
  }
  out.push_back('"');
  out.append(text);
  out.push_back('"');
}

Result<Json> parseJson(std::string_view text, int depthLimit) { return parseAs<Json>(text, depthLimit); }
Result<OrderedJson> parseOrderedJson(std::string_view text, int depthLimit) {
  return parseAs<OrderedJson>(text, depthLimit);
}

}  // namespace norvo::base
