/*
 * Turns an empty reply into a failed one through protobuf reflection, finding fields by name, so
 * one plain function serves every reply type the header's template is used with.
 */
#include "session/reply_table.h"

#include <google/protobuf/descriptor.h>

namespace norvo::session {

void fillFailedReply(google::protobuf::Message& reply, std::uint64_t requestID, std::string_view error) {
  using google::protobuf::FieldDescriptor;
  const auto* descriptor = reply.GetDescriptor();
  const auto* reflection = reply.GetReflection();
  // Protobuf aborts when a setter meets a field of another type or a repeated one, so such a field
  // is passed over.
  if (const FieldDescriptor* id = descriptor->FindFieldByName("request_id");
      id != nullptr && id->cpp_type() == FieldDescriptor::CPPTYPE_UINT64 && !id->is_repeated())
    reflection->SetUInt64(&reply, id, requestID);
  if (const FieldDescriptor* text = descriptor->FindFieldByName("error");
      text != nullptr && text->cpp_type() == FieldDescriptor::CPPTYPE_STRING && !text->is_repeated())
    reflection->SetString(&reply, text, std::string(error));
  if (const FieldDescriptor* done = descriptor->FindFieldByName("done");
      done != nullptr && done->cpp_type() == FieldDescriptor::CPPTYPE_BOOL && !done->is_repeated())
    reflection->SetBool(&reply, done, true);
}

}  // namespace norvo::session
