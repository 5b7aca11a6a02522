#include "core/bus/patterns.h"

namespace norvo::bus {

base::Result<std::unique_ptr<re2::RE2>> compilePattern(std::string_view pattern) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_unique<re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!re->ok()) return base::fail(re->error());
  return re;
}

}  // namespace norvo::bus
