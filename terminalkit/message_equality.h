// Value equality and hashing of protocol messages, and their hand-off
// between threads.
//
// Two messages are equal when they are of the same type and their
// deterministic encodings are the same bytes: every declared field in field
// order (a set optional 0 or a set oneof member with its default value is
// written, so it differs from an unset one), then the undeclared fields
// byte for byte as they arrived. The hash is taken over the same bytes, so
// equal messages hash alike. This is what the generated C++ classes lack.
//
// A message handed to another thread goes as a Shared<T>: a shared pointer
// to a message nobody changes any more, so copies cost one reference and
// never see a write.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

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

// A message that is no longer written, shared between threads.
template <class T>
using Shared = std::shared_ptr<const T>;

// Moves a finished message into shared, read-only storage.
template <class T>
Shared<std::decay_t<T>> share(T&& message) {
  return std::make_shared<const std::decay_t<T>>(std::forward<T>(message));
}

}  // namespace norvo::terminalkit
