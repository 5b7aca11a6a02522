// Pieces of an answer written straight as JSON text, for the answers the
// service builds without a tree: a zone's page of a thousand records was
// mostly the making and writing of small trees around stored fields that
// are already the wire's JSON.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace norvo::server {

// Whether `fields` is one well-formed JSON object (RFC 8259, its strings
// valid UTF-8) whose every member is named in `wanted`: then it can go out
// as it lies. A text that is not, or that this check cannot be sure of (a
// member named with escapes, nesting past its limit), gives false, and the
// caller takes the fields apart instead.
bool onlyWantedMembers(std::string_view fields, const std::set<std::string>& wanted);

}  // namespace norvo::server
