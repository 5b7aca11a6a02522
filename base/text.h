#pragma once

#include <string>
#include <string_view>

namespace norvo::base {

// `s` without the ASCII blanks (space, tab, CR, LF, VT, FF) at either end.
inline std::string_view trimmed(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  const auto first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlank) + 1 - first);
}

// `s` with the ASCII capitals made small; every other byte as it was.
inline std::string asciiLowered(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace norvo::base
