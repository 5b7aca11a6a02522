/*
 * Turns port fields into numbers and back, and passes an edited forward on to the connect model,
 * which saves or removes it, and to the forwards model, which starts it.
 */
#include "forwards/forward_editor.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "connect/connect_model.h"
#include "connect/destination_text.h"
#include "forwards/forwards_model.h"

namespace norvo::forwards {

// 0 means no port and shows as an empty field, which portValue reads back as 0.
std::string portText(std::int64_t value) { return value == 0 ? std::string() : std::to_string(value); }

std::int64_t portValue(std::string_view typed) {
  std::int64_t value = 0;
  std::size_t kept = 0;
  bool plain = true;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(typed.data());
  const auto length = static_cast<std::int32_t>(typed.size());
  std::int32_t i = 0;
  while (i < length && kept < kPortDigits) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // Skipped characters take none of the kPortDigits places, so "8a0" gives 80.
    if (c < 0 || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) == U_NT_NONE) continue;
    ++kept;
    if (c >= '0' && c <= '9') value = value * 10 + (c - '0');
    else plain = false;
  }
  return plain ? value : 0;
}

ForwardEditor::ForwardEditor(connect::ConnectModel& connect, ForwardsModel& forwards, ForwardEditorItem item)
    : connect_(connect), forwards_(forwards), isNew_(item.isNew), forward_(std::move(item.forward)) {}

void ForwardEditor::save() {
  forward_.label = connect::trimmed(forward_.label);
  connect_.saveForward(forward_);
  // Only a new forward is started, after it is saved with its trimmed label.
  if (isNew_) forwards_.start(forward_);
}

void ForwardEditor::remove() { connect_.removeForward(forward_.id); }

}  // namespace norvo::forwards
