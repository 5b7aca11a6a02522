/*
 * Names a message by its descriptor's full name, reading none of its field values.
 */
#include "corebridge/description.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

namespace norvo::corebridge {

std::string describe(const google::protobuf::Message& message) { return message.GetDescriptor()->full_name(); }

}  // namespace norvo::corebridge
