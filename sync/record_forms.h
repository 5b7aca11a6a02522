// The small forms synced items take inside cloud records: digests that name
// records, tile colours as text, the key lines a record may carry, and the
// service's system fields kept as bytes between two sends.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "hosts/host.h"
#include "sync/clouddb/record.h"

namespace norvo::sync {

// The SHA-256 of the text's UTF-8 bytes as 64 lower-case hexadecimal digits.
std::string hexDigest(std::string_view text);
// The digest of two texts joined by one line feed.
std::string hexDigest(std::string_view first, std::string_view second);

// "gray", or the hue in decimal ("160", "-5").
std::string recordText(const hosts::TileColour& colour);
// "gray" is gray; a whole decimal number with an optional sign that fits
// 64 bits is that hue; any other text, the empty one included, is none.
std::optional<hosts::TileColour> tileColourFromRecordText(std::string_view text);

// A key text split at single spaces, empty pieces dropped, whose first two
// words are a public key fit for an authorized_keys line: an SSH key type,
// then strict base64 whose blob names that same type first. Key texts of
// member keys end up as lines of hosts' authorized_keys files, so a text
// with any control character in it (a line feed would start a line of its
// own, with options) never counts, whatever its words.
//
// How many words the text has when its key is sound; 0 when it is not.
std::size_t soundKeyWords(std::string_view keyText);

// The record's system fields as bytes, and a base record made back from
// them (same type, id and bookkeeping, no fields); none for damaged bytes.
clouddb::Bytes archiveSystemFields(const clouddb::Record& record);
std::optional<clouddb::Record> recordFromSystemFields(std::span<const std::uint8_t> bytes);

}  // namespace norvo::sync
