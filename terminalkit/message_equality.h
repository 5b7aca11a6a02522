// Value equality and hashing of protocol messages.
//
// Two messages are equal when they are of the same type and their
// deterministic encodings are the same bytes: every declared field in field
// order (a set optional 0 or a set oneof member with its default value is
// written, so it differs from an unset one), then the undeclared fields
// byte for byte as they arrived. The hash is taken over the same bytes, so
// equal messages hash alike. This is what the generated C++ classes lack.
#pragma once

#include <cstddef>
#include <string>

namespace google::protobuf {
class MessageLite;
}

namespace norvo::terminalkit {

// The deterministic encoding that equality and hashing compare.
std::string canonicalBytes(const google::protobuf::MessageLite& message);

// Whether two messages are of one type with the same declared values and the
// same undeclared bytes.
bool messagesEqual(const google::protobuf::MessageLite& a, const google::protobuf::MessageLite& b);

// A hash consistent with messagesEqual.
std::size_t messageHash(const google::protobuf::MessageLite& message);

// For unordered containers keyed by messages.
struct MessageEqual {
  bool operator()(const google::protobuf::MessageLite& a, const google::protobuf::MessageLite& b) const {
    return messagesEqual(a, b);
  }
};
struct MessageHash {
  std::size_t operator()(const google::protobuf::MessageLite& m) const { return messageHash(m); }
};

}  // namespace norvo::terminalkit
