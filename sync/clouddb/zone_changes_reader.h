// A page of one zone's changes read straight from the text the service
// answered with. One pass of a SAX reader builds the records as their
// members arrive, with no JSON tree in between: a page of a thousand
// records was a tree of a hundred thousand nodes, made only to be copied
// into records and torn down.
//
// The page is {"modified": [record…], "deleted": [{"id", "type"}…],
// "token", "more"}, each record as wire.h writes it. The reader refuses
// every record that recordFromJson refuses, with the same rules for names,
// field kinds, assets and bookkeeping, and refuses as well any object that
// names one member twice: JSON readers do not agree on which of the two
// counts, so a page that depends on it is not one this client takes.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "sync/clouddb/cloud_database.h"

namespace norvo::clouddb::wire {

// The "token" and "more" members of the page's top level, found by
// following the text's nesting without decoding anything else, so that
// the next page can be asked for while this one is decoded. None when the
// text does not hold them plainly; whether it is a page at all is only
// known once it is decoded, which finds the position again.
std::optional<FeedPosition> pagePosition(std::string_view text);

// The page's records (their assets naming files in `assetFolder`), its
// deletions (named in `zone`) and its position, or why the text is not a
// page.
CloudResult<ZoneChanges> zoneChangesFromText(std::string_view text, const ZoneID& zone,
                                             const std::filesystem::path& assetFolder = {});

}  // namespace norvo::clouddb::wire
