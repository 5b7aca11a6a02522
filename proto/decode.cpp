/*
 * Parses bytes into a protobuf message under a size and nesting limit, and puts a failure into
 * words. The typed decoders go through decodeInto, which clears the message and hands over to
 * mergeInto, where protobuf does the parsing. When that fails, the message is emptied and
 * Explainer reads the same bytes a second time to find the fault. Explainer's answer affects the
 * error text, never whether a message is accepted.
 */
#include "proto/decode.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "base/utf8.h"

namespace norvo::proto {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

// Walks the wire form beside the schema to say why the library refused it.
// The library has already decided; this only finds the first fault it can
// name, so that logs say more than "could not decode".
class Explainer {
 public:
  Explainer(std::string_view bytes, int nesting)
      : begin_(reinterpret_cast<const uint8_t*>(bytes.data())), end_(begin_ + bytes.size()), nesting_(nesting) {}

  // The general text is for bytes that protobuf refused but in which the walk found nothing wrong.
  std::string explain(const Descriptor* type) {
    const uint8_t* p = begin_;
    if (walk(p, end_, type, 0, 0) && error_.empty()) return "the bytes are not a valid message";
    return error_;
  }

 private:
  size_t at(const uint8_t* p) const { return static_cast<size_t>(p - begin_); }

  bool fail(std::string text) {
    error_ = std::move(text);
    return false;
  }

  // Moves `p` past the number. A fault is reported at the number's first byte, not where the bytes
  // ran out.
  bool varint(const uint8_t*& p, const uint8_t* end, uint64_t& value) {
    const uint8_t* start = p;
    value = 0;
    for (int shift = 0; shift < 70; shift += 7) {
      if (p == end) return fail(fmt::format("truncated at byte {}", at(start)));
      const uint8_t b = *p++;
      // Ten bytes give shifts 0 to 63, so just the lowest bit of the tenth byte fits into the
      // value.
      value |= static_cast<uint64_t>(b & 0x7F) << (shift < 64 ? shift : 63);
      if (!(b & 0x80)) return true;
    }
    return fail(fmt::format("a number longer than ten bytes at byte {}", at(start)));
  }

  // Compares against the bytes left before moving, so `p` cannot pass `end` however large `n` is.
  bool skip(const uint8_t*& p, const uint8_t* end, uint64_t n) {
    if (static_cast<uint64_t>(end - p) < n) return fail(fmt::format("truncated at byte {}", at(p)));
    p += n;
    return true;
  }

  // Walks fields until `end`, or until the end tag of `group` when it is not 0.
  bool walk(const uint8_t*& p, const uint8_t* end, const Descriptor* type, int depth, uint64_t group) {
    while (p < end) {
      const uint8_t* tagAt = p;
      uint64_t tag = 0;
      if (!varint(p, end, tag)) return false;
      // The low three bits are the wire type, the rest the field number: bytes A2 03 make 0x22 +
      // (3 << 7) = 418, which is field 52 with wire type 2.
      const uint64_t number = tag >> 3;
      const int wireType = static_cast<int>(tag & 7);
      if (number == 0 || number > 0x1FFFFFFF) {
        return fail(fmt::format("field number {} at byte {}", number, at(tagAt)));
      }
      // Inside a group there is no type, so its fields count as unknown and just their wire form
      // is checked. The range test above makes the cast to int fit.
      const FieldDescriptor* field = type ? type->FindFieldByNumber(static_cast<int>(number)) : nullptr;
      uint64_t value = 0;
      switch (wireType) {
        case 0:
          if (!varint(p, end, value)) return false;
          break;
        case 1:
          if (!skip(p, end, 8)) return false;
          break;
        case 5:
          if (!skip(p, end, 4)) return false;
          break;
        case 2:
          if (!lengthDelimited(p, end, field, depth)) return false;
          break;
        case 3:
          if (depth + 1 > nesting_) {
            return fail(fmt::format("nested more than {} levels deep at byte {}", nesting_, at(tagAt)));
          }
          // Passing the number lets the inner walk return at the matching end tag, with `p` just
          // behind it, so this loop goes on with the next field.
          if (!walk(p, end, nullptr, depth + 1, number)) return false;
          break;
        case 4:
          // Outside a group `group` is 0, which no field number reaching this point equals, so a
          // stray end tag fails here as well as a mismatched one.
          if (number != group) return fail(fmt::format("a group ends that was not opened at byte {}", at(tagAt)));
          return true;
        default:
          return fail(fmt::format("bad wire type {} at byte {}", wireType, at(tagAt)));
      }
    }
    // The bytes ran out before the group's end tag.
    if (group != 0) return fail(fmt::format("truncated at byte {}", at(p)));
    return true;
  }

  bool lengthDelimited(const uint8_t*& p, const uint8_t* end, const FieldDescriptor* field, int depth) {
    const uint8_t* lengthAt = p;
    uint64_t length = 0;
    if (!varint(p, end, length)) return false;
    if (static_cast<uint64_t>(end - p) < length) {
      return fail(fmt::format("a length of {} at byte {} runs past the end", length, at(lengthAt)));
    }
    const uint8_t* body = p;
    const uint8_t* bodyEnd = p + length;
    // The caller's position moves past the field now; the contents are read through `body`, so it
    // ends up right whichever branch returns.
    p = bodyEnd;
    if (!field) return true;
    switch (field->type()) {
      case FieldDescriptor::TYPE_MESSAGE:
        if (depth + 1 > nesting_) {
          return fail(fmt::format("nested more than {} levels deep at byte {}", nesting_, at(body)));
        }
        // The message's own end bounds the inner walk, so a field inside it cannot reach into the
        // bytes that follow. Messages and groups share one depth count.
        return walk(body, bodyEnd, field->message_type(), depth + 1, 0);
      case FieldDescriptor::TYPE_STRING: {
        const std::string_view text(reinterpret_cast<const char*>(body), length);
        const size_t bad = base::badUtf8At(text);
        if (bad == std::string_view::npos) return true;
        // `bad` counts from the start of the text; adding the body's offset gives the position in
        // the whole input.
        return fail(fmt::format("{} is not UTF-8 at byte {}", field->full_name(), at(body) + bad));
      }
      case FieldDescriptor::TYPE_BYTES:
        return true;
      default:
        return packed(body, bodyEnd, field);
    }
  }

  // A packed run of repeated scalars: varint kinds are walked, fixed-size
  // kinds have nothing to name beyond their length.
  bool packed(const uint8_t* p, const uint8_t* end, const FieldDescriptor* field) {
    // Protobuf keeps a length-delimited value for a non-repeated scalar as an unknown field, so
    // its contents are no fault.
    if (!field->is_repeated()) return true;
    switch (field->type()) {
      case FieldDescriptor::TYPE_INT32:
      case FieldDescriptor::TYPE_INT64:
      case FieldDescriptor::TYPE_UINT32:
      case FieldDescriptor::TYPE_UINT64:
      case FieldDescriptor::TYPE_SINT32:
      case FieldDescriptor::TYPE_SINT64:
      case FieldDescriptor::TYPE_BOOL:
      case FieldDescriptor::TYPE_ENUM:
        for (uint64_t value = 0; p < end;) {
          if (!varint(p, end, value)) return false;
        }
        return true;
      default:
        return true;
    }
  }

  const uint8_t* begin_;
  const uint8_t* end_;
  int nesting_;
  std::string error_;
};

template <class T>
base::Result<T> decodeAs(std::string_view bytes) {
  T message;
  NORVO_TRY(decodeInto(bytes, message));
  return message;
}

}  // namespace

base::Status decodeInto(std::string_view bytes, google::protobuf::Message& message, int nesting) {
  message.Clear();
  return mergeInto(bytes, message, nesting);
}

base::Status mergeInto(std::string_view bytes, google::protobuf::Message& message, int nesting) {
  // Must come before the cast below, since the stream takes its size as an int. The message is
  // cleared here too, so that every failure leaves it empty.
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
    message.Clear();
    return base::fail("a message over 2 GiB");
  }
  google::protobuf::io::CodedInputStream input(reinterpret_cast<const uint8_t*>(bytes.data()),
                                               static_cast<int>(bytes.size()));
  // Explainer gets the same limit, so that both count nesting against one number.
  input.SetRecursionLimit(nesting);
  bool parsed = false;
  {
    // The library logs its own complaint (bad UTF-8) to standard error; the
    // error value below carries it instead.
    google::protobuf::LogSilencer quiet;
    // A zero tag ends a parse early; bytes after it would go unread.
    parsed = message.MergeFromCodedStream(&input) && input.ConsumedEntireMessage();
  }
  if (parsed) return {};
  // Fields before the fault may have been merged already. The descriptor belongs to the type, so
  // it can still be used after clearing.
  message.Clear();
  return base::fail(Explainer(bytes, nesting).explain(message.GetDescriptor()));
}

base::Result<norvo::core::v1::AppToCore> decodeAppToCore(std::string_view bytes) {
  return decodeAs<norvo::core::v1::AppToCore>(bytes);
}

base::Result<norvo::core::v1::CoreToApp> decodeCoreToApp(std::string_view bytes) {
  return decodeAs<norvo::core::v1::CoreToApp>(bytes);
}

}  // namespace norvo::proto
