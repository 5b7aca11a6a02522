// The texts of the Trash's records, as the freedesktop.org layout writes
// them: a path percent-encoded per element, a local date without a zone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norvo::files {

// The path with each element percent-encoded; "/" stays between them.
std::string trashPath(std::string_view path);
// A record's Path value as an absolute path: decoded unless a "%" is not
// followed by two hexadecimal digits, and a relative one under `top` (the
// folder that holds the Trash folder).
std::string unescapeTrashPath(std::string_view value, std::string_view top);
// A DeletionDate value read in the zone `offset` seconds east of UTC, as
// seconds since 1970; 0 for any other form.
std::int64_t trashTime(std::string_view value, std::int64_t offset);
// The output of `date +%z` ("+0530") in seconds; 0 for any other text.
std::int64_t zoneOffset(std::string_view text);

}  // namespace norvo::files
