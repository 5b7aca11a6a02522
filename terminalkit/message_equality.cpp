/*
 * Encodes a message deterministically and derives both equality and the hash from those bytes, so
 * the two cannot disagree.
 */
#include "terminalkit/message_equality.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message_lite.h>

#include <functional>
#include <string_view>

namespace norvo::terminalkit {

std::string canonicalBytes(const google::protobuf::MessageLite& message) {
  std::string bytes;
  {
    // The inner scope destroys both streams before the return: the coded stream gives back its
    // unused buffer as it goes, which trims the string to the bytes written.
    google::protobuf::io::StringOutputStream raw(&bytes);
    google::protobuf::io::CodedOutputStream out(&raw);
    // Deterministic: map entries sorted by key, so equal maps encode alike.
    out.SetSerializationDeterministic(true);
    message.SerializeToCodedStream(&out);
  }
  return bytes;
}

bool messagesEqual(const google::protobuf::MessageLite& a, const google::protobuf::MessageLite& b) {
  if (&a == &b) return true;
  // The encoding does not name its type, so messages of different types can share bytes.
  if (a.GetTypeName() != b.GetTypeName()) return false;
  return canonicalBytes(a) == canonicalBytes(b);
}

std::size_t messageHash(const google::protobuf::MessageLite& message) {
  return std::hash<std::string_view>()(canonicalBytes(message));
}

}  // namespace norvo::terminalkit
