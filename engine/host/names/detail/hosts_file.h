// Reading /etc/hosts, apart so that tests can hand it text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norvo::names::detail {

// The addresses that lines of a hosts file give `name` (any of a line's
// names, in any case), in the file's order; comments after "#".
std::vector<std::string> hostsFileAddresses(std::string_view text, std::string_view name);

}  // namespace norvo::names::detail
