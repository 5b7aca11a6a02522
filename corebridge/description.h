// What the app may show of a core message in logs and failures: its type.
//
// Answers carry passwords, sign questions the data to sign, and Start the
// user's environment, so no text form of a message's fields exists in the
// app; a message describes itself by its full name alone.
#pragma once

#include <string>

namespace google::protobuf {
class Message;
}

namespace norvo::corebridge {

// The message's full name, such as "norvo.core.v1.Answer", and nothing more.
std::string describe(const google::protobuf::Message& message);

}  // namespace norvo::corebridge
