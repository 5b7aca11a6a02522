// Pieces of the wire's value rules that both of its readers use: the JSON
// tree's (wire.cpp) and the page reader's (zone_changes_reader.cpp).
#pragma once

#include <optional>
#include <string_view>

namespace norvo::clouddb::detail {

// The doubles JSON has no number for, as the wire writes them: "nan",
// "inf" and "-inf"; none for any other text.
std::optional<double> nonFiniteFromText(std::string_view text);

}  // namespace norvo::clouddb::detail
