// Text fields that are not UTF-8, in messages this side is about to send.
//
// proto3 text must be UTF-8, and a receiver refuses a whole message with
// one bad text in it. Some texts are bytes from outside before they are
// text: a file's name is whatever bytes its file system holds, and so is
// an error that quotes its path. A sender that cannot vouch for its texts
// looks, and sends U+FFFD in place of their bad bytes rather than a message
// that would never arrive.
#pragma once

namespace google::protobuf {
class Message;
}

namespace norvo::proto {

// Whether any text field of `message`, at any depth, is not UTF-8.
bool holdsBadText(const google::protobuf::Message& message);
// Puts U+FFFD in place of the bad bytes of every such field.
void replaceBadText(google::protobuf::Message& message);

}  // namespace norvo::proto
