/*
 * Finds and rewrites the text fields of a message at any depth, with one rule for host bytes and
 * another for the rest. The functions that take a plain Message go through eachText, which works
 * by reflection and hands each set text to a callback; the two envelope overloads first use the
 * generated walk in text_walk.inc. For the core's envelope that walk gives the answer itself,
 * while for the app's it only decides whether the walk by reflection is needed.
 */
#include "proto/text_fields.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/reflection.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/byte_names.h"
#include "base/utf8.h"
#include "norvo/core/v1/core.pb.h"
#include "terminal/v1/terminal.pb.h"

namespace norvo::proto {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// Calls `text(message, field, index)` for every text field that is set, with
// index -1 for a singular one, and goes down every message field; stops and
// gives true as soon as `text` does.
template <class M, class F>
bool eachText(M& message, F&& text) {
  const auto* reflection = message.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  // The list is made before any callback runs, so a callback may replace texts while the loop goes
  // on.
  reflection->ListFields(message, &fields);
  for (const FieldDescriptor* field : fields) {
    const bool repeated = field->is_repeated();
    const int count = repeated ? reflection->FieldSize(message, field) : 1;
    if (field->type() == FieldDescriptor::TYPE_STRING) {
      for (int i = 0; i < count; ++i)
        if (text(message, field, repeated ? i : -1)) return true;
    } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      for (int i = 0; i < count; ++i) {
        // Only a message that is not const has the Mutable accessors. They create nothing new
        // here, because the listed fields are already present.
        if constexpr (std::is_const_v<M>) {
          if (eachText(repeated ? reflection->GetRepeatedMessage(message, field, i) : reflection->GetMessage(message, field),
                       text))
            return true;
        } else {
          if (eachText(repeated ? *reflection->MutableRepeatedMessage(&message, field, i)
                                : *reflection->MutableMessage(&message, field),
                       text))
            return true;
        }
      }
    }
  }
  return false;
}

// The reference points either into the message or into `scratch`, so it holds only until the field
// is set or `scratch` is used again.
const std::string& textOf(const Message& message, const FieldDescriptor* field, int index, std::string& scratch) {
  const auto* reflection = message.GetReflection();
  return index < 0 ? reflection->GetStringReference(message, field, &scratch)
                   : reflection->GetRepeatedStringReference(message, field, index, &scratch);
}

bool holdsHostBytes(const FieldDescriptor* field) { return field->options().GetExtension(core::v1::host_bytes); }

void setText(Message& m, const FieldDescriptor* field, int index, std::string text) {
  const auto* reflection = m.GetReflection();
  if (index < 0) reflection->SetString(&m, field, std::move(text));
  else reflection->SetRepeatedString(&m, field, index, std::move(text));
}

bool isBadText(const std::string& text, bool hostBytes) {
  return hostBytes ? base::needsByteEscapes(text) : !base::isUtf8(text);
}

namespace walk {
#include "text_walk.inc"
}  // namespace walk

}  // namespace

bool holdsBadText(const Message& message) {
  std::string scratch;
  return eachText(message, [&](const Message& m, const FieldDescriptor* field, int index) {
    return isBadText(textOf(m, field, index, scratch), holdsHostBytes(field));
  });
}

void replaceBadText(Message& message) {
  std::string scratch;
  eachText(message, [&](Message& m, const FieldDescriptor* field, int index) {
    const std::string& text = textOf(m, field, index, scratch);
    if (holdsHostBytes(field)) {
      // Writes only where it is needed; a text without bad bytes is not touched.
      if (base::needsByteEscapes(text)) setText(m, field, index, base::escapeBytes(text));
    } else if (!base::isUtf8(text)) {
      setText(m, field, index, base::withBadUtf8Replaced(text));
    }
    // False means "go on": the walk has to reach every text, not stop at the first one.
    return false;
  });
}

void unescapeHostBytes(Message& message) {
  std::string scratch;
  eachText(message, [&](Message& m, const FieldDescriptor* field, int index) {
    if (!holdsHostBytes(field)) return false;
    const std::string& text = textOf(m, field, index, scratch);
    if (mayHoldTravellingForms(text)) setText(m, field, index, base::unescapeBytes(text));
    return false;
  });
}

// Every travelling form holds a character of the block, all of which begin with this byte.
bool mayHoldTravellingForms(std::string_view bytes) { return bytes.find('\xF4') != std::string_view::npos; }

bool holdsBadText(const ::norvo::core::v1::CoreToApp& message) { return walk::anyText(message, isBadText); }

void unescapeHostBytes(::norvo::core::v1::AppToCore& message) {
  const auto travelling = [](const std::string& text, bool hostBytes) {
    return hostBytes && mayHoldTravellingForms(text);
  };
  // The cast picks the overload that works by reflection; without it this function would call
  // itself without end.
  if (walk::anyText(std::as_const(message), travelling)) unescapeHostBytes(static_cast<Message&>(message));
}

}  // namespace norvo::proto
