#include "engine/host/hostboot/hostboot.h"

#include "base/private_file.h"

namespace norvo::hostboot {

std::string id() { return detail::idFrom(kBootIdPath); }

namespace detail {

std::string idFrom(const std::string& path) {
  auto text = base::readFile(path);
  if (!text) return "";
  constexpr const char* kBlank = " \t\r\n";
  const auto first = text->find_first_not_of(kBlank);
  if (first == std::string::npos) return "";
  return text->substr(first, text->find_last_not_of(kBlank) + 1 - first);
}

}  // namespace detail
}  // namespace norvo::hostboot
