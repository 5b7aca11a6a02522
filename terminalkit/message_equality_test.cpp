// The terminal.v1 schema and the generated C++ classes as the app relies on
// them, against bytes that protoc encoded from testdata/.
#include "terminalkit/message_equality.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <set>

#include <fmt/format.h>

#include "base/private_file.h"
#include "proto/decode.h"
#include "terminal/v1/terminal.pb.h"

namespace norvo::terminalkit {
namespace {

namespace v1 = ::terminal::v1;
using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

// Reads one encoded message from the fixture directory. A missing file records a failure naming
// the path and yields an empty string, so the test runs on; ASSERT_TRUE cannot be used here
// because it returns without a value.
std::string fixture(const std::string& file, const std::string& name) {
  const std::string path = std::string(TERMINALKIT_FIXTURES) + "/" + file + "/" + name + ".bin";
  auto bytes = base::readFile(path);
  EXPECT_TRUE(bytes) << path;
  return bytes.value_or("");
}

// Decodes bytes into a fresh T and returns it even after a failed decode, with the failure
// recorded. The text after << is evaluated only when the check fails, so error() is not asked of a
// successful status.
template <class T>
T decoded(std::string_view bytes) {
  T message;
  auto status = proto::decodeInto(bytes, message);
  EXPECT_TRUE(status) << status.error().text();
  return message;
}

// Two hex digits and a space per byte, so 08 00 prints as "08 00 ". The loop variable is unsigned,
// which keeps bytes from 0x80 up from being formatted as negative numbers.
std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x} ", c);
  return out;
}

// Pins the schema through reflection: a renamed message, a changed presence or a reused number
// fails here by name.
TEST(TerminalSchema, DeclaresTheAgreedMessagesEnumsAndFields) {
  const google::protobuf::FileDescriptor* file = v1::TerminalFrame::descriptor()->file();
  EXPECT_EQ(file->package(), "terminal.v1");
  EXPECT_EQ(file->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO3);
  const std::set<std::string> messages = {
      "TerminalOpen", "TerminalTrigger", "TerminalTriggers", "TerminalTriggered", "KeptTerminal",
      "TerminalPeer", "TerminalTake", "TerminalPresent", "TerminalWrite", "TerminalClose", "TerminalExited",
      "TerminalEvent", "TerminalBell", "TerminalInfo", "TerminalPort", "TerminalCommandFinished",
      "TerminalNotification", "TerminalStatus", "TerminalColor", "TerminalStyle", "TerminalRun", "TerminalLine",
      "TerminalMark", "TerminalCommandEnd", "TerminalRow", "TerminalCursor", "TerminalModes", "TerminalFrame",
      "TerminalClosed", "TerminalKey", "TerminalMouse", "TerminalInput", "TerminalResize", "TerminalAck",
      "TerminalColors"};
  const std::set<std::string> enums = {"TerminalUnderline", "TerminalStyleFlag", "TerminalCursorShape",
                                       "TerminalMouseTracking", "TerminalKeyCode", "TerminalModifier",
                                       "TerminalMouseAction", "TerminalMouseButton"};
  // Only top-level messages are counted. The entry type that protoc generates for a map field is
  // nested in its message, so TerminalOpen's environment adds nothing to the 35.
  ASSERT_EQ(file->message_type_count(), 35);
  ASSERT_EQ(file->enum_type_count(), 8);
  std::set<std::string> declared;
  for (int i = 0; i < file->message_type_count(); ++i) declared.insert(file->message_type(i)->name());
  EXPECT_EQ(declared, messages);
  declared.clear();
  for (int i = 0; i < file->enum_type_count(); ++i) declared.insert(file->enum_type(i)->name());
  EXPECT_EQ(declared, enums);

  for (int i = 0; i < file->message_type_count(); ++i) {
    const Descriptor* m = file->message_type(i);
    // field(f) follows declaration order, so each field is compared with the one declared before
    // it; a message with fewer than two fields has nothing to compare.
    for (int f = 1; f < m->field_count(); ++f) {
      EXPECT_LT(m->field(f - 1)->number(), m->field(f)->number()) << m->name() << " fields ascend";
    }
  }
  // Number 1 and the name instance_id are reserved in these five messages, so protoc rejects a
  // field that takes either. The undeclared-field test below depends on it: field 1 must be
  // unknown to TerminalFrame.
  for (const char* name : {"TerminalFrame", "TerminalClosed", "TerminalInput", "TerminalResize", "TerminalAck"}) {
    const Descriptor* m = file->FindMessageTypeByName(name);
    ASSERT_EQ(m->reserved_range_count(), 1) << name;
    EXPECT_EQ(m->reserved_range(0)->start, 1) << name;
    // The end of a reserved range is exclusive in a message descriptor, so 1 to 2 covers number 1
    // alone.
    EXPECT_EQ(m->reserved_range(0)->end, 2) << name;
    ASSERT_EQ(m->reserved_name_count(), 1) << name;
    EXPECT_EQ(m->reserved_name(0), "instance_id") << name;
    EXPECT_EQ(m->field(0)->number(), 2) << name;
  }
  // Collects the fields written with the optional keyword. Message-typed fields without the
  // keyword also track presence, but has_optional_keyword leaves them out.
  std::set<std::string> optionals;
  for (int i = 0; i < file->message_type_count(); ++i) {
    const Descriptor* m = file->message_type(i);
    for (int f = 0; f < m->field_count(); ++f)
      if (m->field(f)->has_optional_keyword()) optionals.insert(m->name() + "." + m->field(f)->name());
  }
  EXPECT_EQ(optionals, (std::set<std::string>{"TerminalCommandFinished.exit_code", "TerminalCommandFinished.duration_ms",
                                              "TerminalCommandEnd.exit_code", "TerminalCommandEnd.duration_ms",
                                              "TerminalStatus.progress"}));
  for (const char* name : {"TerminalEvent", "TerminalInput", "TerminalColor"}) {
    const Descriptor* m = file->FindMessageTypeByName(name);
    // Proto3 wraps each optional scalar in a synthetic oneof. The real count skips those, and real
    // oneofs come first in the descriptor, so index 0 below is the declared one.
    ASSERT_EQ(m->real_oneof_decl_count(), 1) << name;
    EXPECT_EQ(m->oneof_decl(0)->name(), "kind") << name;
  }
  const FieldDescriptor* palette = v1::TerminalColors::descriptor()->FindFieldByName("palette");
  EXPECT_TRUE(palette->is_packed());
  EXPECT_EQ(palette->type(), FieldDescriptor::TYPE_UINT32);
  const FieldDescriptor* environment = v1::TerminalOpen::descriptor()->FindFieldByName("environment");
  EXPECT_TRUE(environment->is_map());
}

TEST(TerminalMessages, NameTablesComeFromTheDescriptors) {
  const Descriptor* frame = v1::TerminalFrame::descriptor();
  EXPECT_EQ(frame->full_name(), "terminal.v1.TerminalFrame");
  EXPECT_EQ(v1::KeptTerminal::descriptor()->full_name(), "terminal.v1.KeptTerminal");
  EXPECT_EQ(frame->FindFieldByNumber(16)->name(), "history_limit");
  // protoc derives the JSON name by dropping each underscore and capitalising the letter after it.
  EXPECT_EQ(frame->FindFieldByNumber(16)->json_name(), "historyLimit");
  EXPECT_EQ(frame->FindFieldByNumber(2)->json_name(), "terminalId");
  EXPECT_EQ(v1::TerminalKeyCode_Name(v1::TERMINAL_KEY_CODE_PAGE_UP), "TERMINAL_KEY_CODE_PAGE_UP");
  EXPECT_EQ(v1::TerminalKeyCode_descriptor()->FindValueByNumber(100 + 12)->name(), "TERMINAL_KEY_CODE_F12");
}

TEST(TerminalMessages, DefaultsAndSetMembersOnTheWire) {
  // Expected values that contain a zero byte are built with an explicit length, because
  // construction from a plain literal would stop at that byte.
  struct Case {
    const char* what;
    std::string bytes;
    std::string want;
  } cases[] = {
      {"focus false", fixture("input", "lost_focus"), std::string("\x10\x03\x38\x00", 4)},
      {"colour index 0", fixture("color", "index_zero"), std::string("\x08\x00", 2)},
      {"colour without kind", fixture("color", "no_kind"), ""},
      {"default frame", fixture("frame", "default"), ""},
      {"exit code 0", fixture("command_finished", "exit_zero"), std::string("\x0a\x04true\x10\x00", 8)},
  };
  // Both sides are compared as hex so that a mismatch prints readable bytes.
  for (const auto& c : cases) EXPECT_EQ(hex(c.bytes), hex(c.want)) << c.what;

  // Our encoding of the same values gives protoc's bytes.
  v1::TerminalInput input;
  input.set_terminal_id(3);
  // Focus belongs to the oneof, so setting it to false still selects it and it is written; a plain
  // proto3 bool would be left out at false.
  input.set_focus(false);
  EXPECT_EQ(canonicalBytes(input), fixture("input", "lost_focus"));
  v1::TerminalColor color;
  color.set_index(0);
  EXPECT_EQ(canonicalBytes(color), fixture("color", "index_zero"));

  // Empty input is a valid encoding: it decodes to a message with every field at its default.
  auto frame = decoded<v1::TerminalFrame>("");
  EXPECT_FALSE(frame.has_cursor());
  EXPECT_FALSE(frame.has_modes());
  EXPECT_TRUE(messagesEqual(frame, v1::TerminalFrame()));
  // The getter of an unset submessage returns a shared default instance, so these reads give
  // defaults without creating a cursor.
  EXPECT_EQ(frame.cursor().column(), 0u);
  EXPECT_EQ(frame.cursor().shape(), v1::TERMINAL_CURSOR_SHAPE_UNSPECIFIED);
  EXPECT_FALSE(frame.has_cursor());  // reading does not set it

  // Both messages read 0 from exit_code(); only has_exit_code() and the encoded bytes tell a
  // reported 0 from no report.
  auto withZero = decoded<v1::TerminalCommandFinished>(fixture("command_finished", "exit_zero"));
  auto without = decoded<v1::TerminalCommandFinished>(fixture("command_finished", "no_exit"));
  EXPECT_TRUE(withZero.has_exit_code());
  EXPECT_FALSE(without.has_exit_code());
  EXPECT_EQ(without.exit_code(), 0);
  EXPECT_FALSE(messagesEqual(withZero, without));
}

TEST(TerminalMessages, UndeclaredFieldsAreKeptWrittenLastAndCompared) {
  const std::string frameBytes = fixture("frame", "small");
  const std::string fieldOne = fixture("open", "field_one");  // 08 07: field 1 as protoc writes it
  // The tag is 99 * 8 + 0 = 792, which as a varint is 98 06; the value 5 follows.
  const std::string field99("\x98\x06\x05", 3);
  auto plain = decoded<v1::TerminalFrame>(frameBytes);
  auto extra = decoded<v1::TerminalFrame>(fieldOne + frameBytes + field99);
  EXPECT_EQ(extra.seq(), 4u);
  // Field 1 came first in the input but is written after the declared fields, since unknown fields
  // are appended in the order they arrived.
  EXPECT_EQ(canonicalBytes(extra), frameBytes + fieldOne + field99);
  EXPECT_FALSE(messagesEqual(plain, extra));
  EXPECT_TRUE(messagesEqual(extra, decoded<v1::TerminalFrame>(fieldOne + frameBytes + field99)));
  // Here the declared fields arrive first, yet the two unknown fields keep their relative order,
  // so the canonical bytes and the hash agree. Swapping the unknown fields would change the bytes.
  EXPECT_EQ(messageHash(extra), messageHash(decoded<v1::TerminalFrame>(frameBytes + fieldOne + field99)));

  // A declared field in a wire form that does not fit: kept aside, the member untouched.
  auto resize = decoded<v1::TerminalResize>(fixture("resize", "small") + std::string("\x1a\x01\x41", 3));
  // The parser files a known number with the wrong wire type among the unknown fields instead of
  // failing, so the decode succeeds and columns keeps its default.
  EXPECT_EQ(resize.columns(), 0u);
  EXPECT_EQ(resize.rows(), 10u);
  EXPECT_EQ(resize.GetReflection()->GetUnknownFields(resize).field_count(), 1);
}

TEST(TerminalMessages, TheLastOneofMemberWinsAndMessagesMerge) {
  // Decoding two encodings joined end to end acts like merging the second message into the first.
  // A different oneof member replaces the earlier one, while terminal_id lies outside the oneof
  // and is not cleared by the switch.
  auto event = decoded<v1::TerminalEvent>(fixture("event", "title") + fixture("event", "info_first"));
  EXPECT_EQ(event.kind_case(), v1::TerminalEvent::kInfo);
  EXPECT_EQ(event.terminal_id(), 5u);

  // When the same submessage member comes twice, its contents merge: single fields present in the
  // later one overwrite, absent ones stay, and repeated ports are appended in order.
  auto merged = decoded<v1::TerminalEvent>(fixture("event", "info_first") + fixture("event", "info_second"));
  ASSERT_EQ(merged.kind_case(), v1::TerminalEvent::kInfo);
  EXPECT_EQ(merged.info().program(), "bash");
  EXPECT_EQ(merged.info().directory(), "/b");
  ASSERT_EQ(merged.info().ports_size(), 2);
  EXPECT_EQ(merged.info().ports(0).port(), 80u);
  EXPECT_EQ(merged.info().ports(1).port(), 443u);
}

TEST(TerminalMessages, BadBytesFailTheWholeDecode) {
  // The second case is split into two literals because a hex escape swallows all hex digits after
  // it, and both a and b are hex digits.
  const std::string cases[] = {
      std::string("\x12\x01\xff", 3),          // a title that is not UTF-8
      std::string("\x12\x05" "ab", 4),            // a length past the end
      std::string("\x08\xff\xff", 3),          // a number cut short
      "garbage that is not a message at all",  // wire types and lengths at random
  };
  for (const auto& bytes : cases) {
    // A new event for each case, so whatever a failed decode leaves behind cannot reach the next
    // one.
    v1::TerminalEvent event;
    EXPECT_FALSE(proto::decodeInto(bytes, event)) << hex(bytes);
  }
}

TEST(TerminalMessages, UnnamedEnumNumbersRoundTrip) {
  const std::string bytes = fixture("style", "underline_nine");
  auto style = decoded<v1::TerminalStyle>(bytes);
  // Proto3 enums are open: an unnamed number stays in the field itself, not among the unknown
  // fields, and is written back unchanged.
  EXPECT_EQ(static_cast<int>(style.underline()), 9);
  EXPECT_FALSE(v1::TerminalUnderline_IsValid(9));
  EXPECT_EQ(v1::TerminalUnderline_descriptor()->FindValueByNumber(9), nullptr);
  EXPECT_EQ(canonicalBytes(style), bytes);
  // Passing one object twice takes the same-address shortcut and encodes nothing.
  EXPECT_TRUE(messagesEqual(style, style));
}

TEST(TerminalMessages, EqualityIgnoresMapOrderAndTellsTypesApart) {
  v1::TerminalOpen a;
  (*a.mutable_environment())["A"] = "1";
  (*a.mutable_environment())["B"] = "2";
  v1::TerminalOpen b;
  (*b.mutable_environment())["B"] = "2";
  (*b.mutable_environment())["A"] = "1";
  // Only the insertion order differs, and sorting the keys during encoding removes that
  // difference.
  EXPECT_TRUE(messagesEqual(a, b));
  EXPECT_EQ(messageHash(a), messageHash(b));
  (*b.mutable_environment())["A"] = "3";  // the later value replaces the earlier one
  EXPECT_FALSE(messagesEqual(a, b));
  // Same bytes, different types.
  v1::TerminalTake take;
  take.set_terminal_id(1);
  v1::TerminalClose close;
  close.set_terminal_id(1);
  // Only the type name check separates these two. Their hashes are equal, which a hash allows for
  // unequal values.
  EXPECT_FALSE(messagesEqual(take, close));
}

}  // namespace
}  // namespace norvo::terminalkit
