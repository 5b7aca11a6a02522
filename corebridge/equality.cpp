/*
 * Compares and hashes messages through protobuf reflection, so that no message type needs code of
 * its own. Both walks have the same shape: the set fields in number order, each value in turn with
 * recursion into sub-messages, then the unknown fields. Messages of the package terminal.v1 leave
 * either walk and go to terminalkit. A rule changed in the comparison must be changed in the hash
 * too, or equal messages could hash apart.
 */
#include "corebridge/equality.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>
#include <utf8proc.h>

#include "terminalkit/message_equality.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norvo::corebridge {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// ---- Texts -----------------------------------------------------------------

bool isAscii(std::string_view s) {
  // Plain char may be signed, and then bytes from 0x80 up would be negative and pass as ASCII
  // without the cast.
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The NFC form of `s`, or nothing when `s` is not UTF-8.
std::optional<std::string> nfc(std::string_view s) {
  utf8proc_uint8_t* out = nullptr;
  // The size is passed and no option asks to stop at a zero byte, so text after an embedded zero
  // still counts.
  const utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                                          static_cast<utf8proc_ssize_t>(s.size()), &out,
                                          static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  // utf8proc allocates the result with malloc, so it is released with free. Taking ownership
  // before the error check covers both returns; free accepts null.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
  if (n < 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

// ---- Hashing -----------------------------------------------------------------

class Hasher {
 public:
  // Each value is mixed into the state left by the ones before, so the order of calls matters: 1
  // then 2 gives another result than 2 then 1.
  void add(std::uint64_t v) { state_ = mix(state_ ^ v); }
  void add(std::string_view s) {
    // std::hash promises the same result only within one run of the program, so these hashes must
    // not be stored or sent elsewhere.
    add(std::hash<std::string_view>{}(s));
    add(s.size());
  }
  std::uint64_t value() const { return state_; }

 private:
  // The finalizer of SplitMix64: every input bit reaches every output bit.
  static std::uint64_t mix(std::uint64_t z) {
    // Without this addition zero would map to zero, and adding 0 to a new Hasher would leave no
    // trace.
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::uint64_t state_ = 0;
};

// ---- One value of a field --------------------------------------------------

// A field's value in a message: the singular value when `index` is below 0,
// else the list element at `index`.
struct Slot {
  // A reference, so a Slot must not outlive its message; the callers build one for the length of a
  // call.
  const Message& message;
  const FieldDescriptor* field;
  int index;
};

// Takes the singular and the list getter of one type and lets the index choose, so that each case
// of scalarBits needs a single line.
template <class T>
T read(const Slot& s, T (Reflection::*one)(const Message&, const FieldDescriptor*) const,
       T (Reflection::*many)(const Message&, const FieldDescriptor*, int) const) {
  const Reflection* r = s.message.GetReflection();
  return s.index < 0 ? (r->*one)(s.message, s.field) : (r->*many)(s.message, s.field, s.index);
}

// The result may refer to the message's own string or to the scratch, so the scratch must live as
// long as the result is used.
const std::string& textOf(const Slot& s, std::string& scratch) {
  const Reflection* r = s.message.GetReflection();
  return s.index < 0 ? r->GetStringReference(s.message, s.field, &scratch)
                     : r->GetRepeatedStringReference(s.message, s.field, s.index, &scratch);
}

const Message& messageOf(const Slot& s) {
  const Reflection* r = s.message.GetReflection();
  return s.index < 0 ? r->GetMessage(s.message, s.field) : r->GetRepeatedMessage(s.message, s.field, s.index);
}

// A number, Boolean or enum as one 64-bit pattern: equal values give equal
// patterns (an enum by its number, known or not; -0.0 as 0.0).
std::uint64_t scalarBits(const Slot& s) {
  switch (s.field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      // Widened with its sign: -1 becomes 64 one bits, the same pattern as an int64 of -1.
      return static_cast<std::uint64_t>(std::int64_t{read(s, &Reflection::GetInt32, &Reflection::GetRepeatedInt32)});
    case FieldDescriptor::CPPTYPE_INT64:
      return static_cast<std::uint64_t>(read(s, &Reflection::GetInt64, &Reflection::GetRepeatedInt64));
    case FieldDescriptor::CPPTYPE_UINT32:
      return read(s, &Reflection::GetUInt32, &Reflection::GetRepeatedUInt32);
    case FieldDescriptor::CPPTYPE_UINT64:
      return read(s, &Reflection::GetUInt64, &Reflection::GetRepeatedUInt64);
    case FieldDescriptor::CPPTYPE_BOOL:
      return read(s, &Reflection::GetBool, &Reflection::GetRepeatedBool) ? 1 : 0;
    case FieldDescriptor::CPPTYPE_ENUM:
      return static_cast<std::uint64_t>(
          std::int64_t{read(s, &Reflection::GetEnumValue, &Reflection::GetRepeatedEnumValue)});
    case FieldDescriptor::CPPTYPE_DOUBLE: {
      const double d = read(s, &Reflection::GetDouble, &Reflection::GetRepeatedDouble);
      // -0.0 == 0 holds, so both zeros become the pattern of 0.0. Comparing patterns also makes a
      // NaN equal to one with the same bits, which == on doubles would deny.
      return std::bit_cast<std::uint64_t>(d == 0 ? 0.0 : d);
    }
    case FieldDescriptor::CPPTYPE_FLOAT: {
      // Every float value fits a double exactly, so widening makes no two different numbers equal.
      const double d = read(s, &Reflection::GetFloat, &Reflection::GetRepeatedFloat);
      return std::bit_cast<std::uint64_t>(d == 0 ? 0.0 : d);
    }
    case FieldDescriptor::CPPTYPE_STRING:
    case FieldDescriptor::CPPTYPE_MESSAGE:
      break;
  }
  // equalValues and addValue handle texts and messages before their default case, which is the way
  // in here.
  std::abort();  // texts and messages never come here
}

std::string unknownBytes(const Message& m) {
  const auto& unknown = m.GetReflection()->GetUnknownFields(m);
  std::string bytes;
  if (!unknown.empty()) unknown.SerializeToString(&bytes);
  return bytes;
}

std::vector<const FieldDescriptor*> setFields(const Message& m) {
  std::vector<const FieldDescriptor*> fields;
  // Lists with no elements and singular fields without presence that hold their default are left
  // out.
  m.GetReflection()->ListFields(m, &fields);  // in field-number order
  return fields;
}

bool isTerminalPayload(const Descriptor* type) { return type->file()->package() == "terminal.v1"; }

// ---- The walk ----------------------------------------------------------------

bool equalFields(const Message& a, const Message& b);
std::uint64_t hashFields(const Message& m);

// Payloads of the terminal protocol are the terminal model's messages: they
// are compared and hashed by its equality, never by a second one here.
bool terminalPayloadEqual(const Message& a, const Message& b) { return terminalkit::messagesEqual(a, b); }
std::uint64_t terminalPayloadHash(const Message& m) { return terminalkit::messageHash(m); }

bool equalMessages(const Message& a, const Message& b) {
  // This has to come first: reading a message through the field descriptors of another type is not
  // allowed by reflection.
  if (a.GetDescriptor() != b.GetDescriptor()) return false;
  if (isTerminalPayload(a.GetDescriptor())) return terminalPayloadEqual(a, b);
  return equalFields(a, b);
}

std::uint64_t hashMessage(const Message& m) {
  return isTerminalPayload(m.GetDescriptor()) ? terminalPayloadHash(m) : hashFields(m);
}

bool equalValues(const Slot& a, const Slot& b) {
  // Looking at the kind of one side is enough, since equalField passes the same field for both.
  switch (a.field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING: {
      // Two scratches, because with a shared one the second read could overwrite the first text.
      std::string scratchA, scratchB;
      const std::string& x = textOf(a, scratchA);
      const std::string& y = textOf(b, scratchB);
      // Strings and bytes share one C++ type, so the declared type decides whether canonical
      // equivalence applies.
      return a.field->type() == FieldDescriptor::TYPE_BYTES ? x == y : canonicallyEqual(x, y);
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return equalMessages(messageOf(a), messageOf(b));
    default:
      return scalarBits(a) == scalarBits(b);
  }
}

void addValue(Hasher& h, const Slot& s) {
  switch (s.field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING: {
      std::string scratch;
      const std::string& text = textOf(s, scratch);
      // ASCII text is its own NFC form, so hashing it directly gives the same result as
      // normalizing it first.
      if (s.field->type() == FieldDescriptor::TYPE_BYTES || isAscii(text)) {
        h.add(text);
      } else {
        const auto canonical = nfc(text);
        // Text that is not UTF-8 equals only the same bytes, so its raw bytes are hashed.
        h.add(canonical ? std::string_view(*canonical) : std::string_view(text));
      }
      return;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      h.add(hashMessage(messageOf(s)));
      return;
    default:
      h.add(scalarBits(s));
  }
}

bool equalField(const Message& a, const Message& b, const FieldDescriptor* field) {
  if (!field->is_repeated()) return equalValues({a, field, -1}, {b, field, -1});
  const int n = a.GetReflection()->FieldSize(a, field);
  // Comparing the sizes first also makes each index below valid in both lists.
  if (n != b.GetReflection()->FieldSize(b, field)) return false;
  for (int i = 0; i < n; ++i)
    if (!equalValues({a, field, i}, {b, field, i})) return false;
  return true;
}

void addField(Hasher& h, const Message& m, const FieldDescriptor* field) {
  // The number tells apart equal values in different fields, such as a 7 held by one oneof case or
  // by another.
  h.add(static_cast<std::uint64_t>(field->number()));
  if (!field->is_repeated()) return addValue(h, {m, field, -1});
  const int n = m.GetReflection()->FieldSize(m, field);
  // The count marks where the list ends, so its elements do not run into the next field's data.
  h.add(static_cast<std::uint64_t>(n));
  for (int i = 0; i < n; ++i) addValue(h, {m, field, i});
}

// Fields the encoding would hold are listed, in field-number order, so a
// field at its default is the same as one never set, while a present
// sub-message or a set oneof case counts whatever it holds.
bool equalFields(const Message& a, const Message& b) {
  if (&a == &b) return true;
  const auto fieldsA = setFields(a);
  const auto fieldsB = setFields(b);
  // Descriptors are unique per field, so comparing pointers shows whether the same fields are set.
  // Different cases of a oneof already differ here.
  if (fieldsA != fieldsB) return false;
  for (const FieldDescriptor* field : fieldsA)
    if (!equalField(a, b, field)) return false;
  return unknownBytes(a) == unknownBytes(b);
}

std::uint64_t hashFields(const Message& m) {
  Hasher h;
  for (const FieldDescriptor* field : setFields(m)) addField(h, m, field);
  // Added even when empty, just as the comparison looks at the unknown bytes in the end.
  h.add(unknownBytes(m));
  return h.value();
}

}  // namespace

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Two ASCII texts are both in NFC, so different bytes settle it. One ASCII side is not enough:
  // the Kelvin sign U+212A normalizes to a plain K and equals it.
  if (isAscii(a) && isAscii(b)) return false;
  const auto x = nfc(a);
  const auto y = nfc(b);
  // If either text is not UTF-8 the answer is no, since identical bytes have already returned
  // true.
  return x && y && *x == *y;
}

bool equal(const Message& a, const Message& b) { return equalMessages(a, b); }

std::size_t hashOf(const Message& message) { return static_cast<std::size_t>(hashMessage(message)); }

}  // namespace norvo::corebridge
