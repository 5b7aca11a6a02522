// Text fields that are not UTF-8, in messages this side is about to send.
//
// proto3 text must be UTF-8, and a receiver refuses a whole message with
// one bad text in it. Some texts are bytes from outside before they are
// text: a file's name is whatever bytes its file system holds, and so is
// an error that quotes its path. A sender that cannot vouch for its texts
// looks, and sends U+FFFD in place of their bad bytes rather than a message
// that would never arrive. The texts that name a host's files must reach the
// host again as the very bytes they were: those travel in a form that keeps
// them (base/byte_names.h).
#pragma once

#include <string_view>

namespace google::protobuf {
class Message;
}
namespace norvo::core::v1 {
class AppToCore;
class CoreToApp;
}  // namespace norvo::core::v1

namespace norvo::proto {

// Whether any text field of `message`, at any depth, is not UTF-8, or any
// field marked host_bytes needs the travelling form of base/byte_names.h.
// For a message as it was made: a travelling form needs it again.
bool holdsBadText(const google::protobuf::Message& message);
// The same for the core's envelope, through its generated accessors: a walk
// by reflection builds the schemas' descriptors first, milliseconds of the
// app's start when the core's first message is walked.
bool holdsBadText(const ::norvo::core::v1::CoreToApp& message);
// Puts the travelling form in every host_bytes field that needs it, and
// U+FFFD in place of the bad bytes of every other text field.
void replaceBadText(google::protobuf::Message& message);
// Turns every host_bytes field from its travelling form back into the bytes.
void unescapeHostBytes(google::protobuf::Message& message);
// The same for the app's envelope, which is walked by reflection only when
// one of its names holds a travelling form.
void unescapeHostBytes(::norvo::core::v1::AppToCore& message);
// Whether `bytes` (a text, or a whole encoded message) may hold a
// travelling form: each holds a character whose encoding begins with one
// byte value, and bytes without it hold none. In an encoded message the
// byte may also be a number's: then a walk tells.
bool mayHoldTravellingForms(std::string_view bytes);

}  // namespace norvo::proto
