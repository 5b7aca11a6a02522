// Pieces of the wire's value rules that both of its readers use: the JSON
// tree's (wire.cpp) and the page reader's (zone_changes_reader.cpp), and
// of its writers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sync/clouddb/wire.h"

namespace norvo::clouddb::detail {

// The doubles JSON has no number for, as the wire writes them: "nan",
// "inf" and "-inf"; none for any other text.
std::optional<double> nonFiniteFromText(std::string_view text);

// The upload of the file an asset field names, as its writers (the JSON
// tree's and the text's) send it; a record whose file was not uploaded
// cannot be sent.
CloudResult<const wire::AssetRef*> uploadedAsset(const std::string& key, const Asset& asset,
                                                 const wire::AssetRefs* assets);

}  // namespace norvo::clouddb::detail
