// A URL taken apart as written: nothing decoded, no dot segments removed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvo::cloud {

struct UrlParts {
  std::string scheme;                // lower case
  std::string host;
  std::optional<std::string> port;   // only when the URL names one
  std::string path;                  // percent-encoded, as written
  std::optional<std::string> query;  // without "?"
};

// The parts of an absolute URL, or none when it cannot be taken apart.
std::optional<UrlParts> urlParts(std::string_view url);

}  // namespace norvo::cloud
