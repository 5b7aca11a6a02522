// Value equality and hashing of the core protocol's messages.
//
// Two messages are equal when they are of one type and:
//   - their fields are equal in field-number order: numbers, Booleans and
//     enums by number (a number the enum does not name included), bytes by
//     their bytes, texts by canonical equivalence (NFC, so a precomposed
//     letter equals the letter with its combining mark), lists element by
//     element in order (the protocol has no map fields);
//   - sub-messages are both absent, or both present and equal (an absent one
//     differs from a present one holding only defaults);
//   - a oneof holds no case in both, or the same case with equal values;
//   - the fields the app did not know are the same bytes in the same order.
// A field at its default equals the same field never set. Payloads of the
// terminal protocol are compared by the terminal model's own equality.
//
// Equal messages hash alike: the hash walks the fields the encoding would
// hold, texts in their canonical form.
#pragma once

#include <cstddef>
#include <string_view>

namespace google::protobuf {
class Message;
}

namespace norvo::corebridge {

// Whether `a` and `b` are of one type and equal as above.
bool equal(const google::protobuf::Message& a, const google::protobuf::Message& b);

// A hash that agrees with `equal`.
std::size_t hashOf(const google::protobuf::Message& message);

// Whether two texts are canonically equivalent.
bool canonicallyEqual(std::string_view a, std::string_view b);

// For unordered containers keyed by messages.
struct MessageEqual {
  bool operator()(const google::protobuf::Message& a, const google::protobuf::Message& b) const {
    return equal(a, b);
  }
};
struct MessageHash {
  std::size_t operator()(const google::protobuf::Message& m) const { return hashOf(m); }
};

}  // namespace norvo::corebridge
