// "key-trust.json": when and on which device each trusted host key was
// first trusted. A JSON array of {"key": {"host", "key"}, "trust":
// {"trusted", "device"}}, one element per mark, sorted by host and then key
// (code points), written compactly with "/" as "\/"; "trusted" is seconds
// since 2001-01-01T00:00:00Z. Only AppSync reads and writes it.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "sync/trust.h"

namespace norvo::appsync {

inline constexpr std::string_view kTrustFileName = "key-trust.json";

using TrustTable = std::unordered_map<sync::TrustedKey, sync::KeyTrust>;

// The file's bytes for `table`.
std::string encodeTrust(const TrustTable& table);
// The table the bytes hold; where two entries name one key the first wins.
// Fails as a whole when any element lacks a member or has the wrong type.
[[nodiscard]] base::Result<TrustTable> decodeTrust(std::string_view bytes);

}  // namespace norvo::appsync
