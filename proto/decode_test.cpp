/*
 * Feeds hand-built wire bytes and two stored messages to the decoders and checks what is accepted,
 * what is refused and with which text. The error texts carry byte offsets, so the tests pin down
 * where a fault is reported as well as that it is found. They also cover the nesting limit and the
 * emptying of a message after a failure.
 */
#include "proto/decode.h"

#include <gtest/gtest.h>

#include <string>

#include "base/private_file.h"

namespace norvo::proto {
namespace {

namespace core = norvo::core::v1;

// Takes ints so that values above 0x7F can be written in hex without a narrowing error in the
// braces.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// `depth` unknown groups of field 100, each inside the previous one.
std::string nestedGroups(int depth, bool closed = true) {
  std::string out;
  // Field 100 with wire type 3 is 100 * 8 + 3 = 803, written as A3 06; the end tag is 804, A4 06.
  // Each level therefore opens with two bytes.
  for (int i = 0; i < depth; ++i) out += bytes({0xA3, 0x06});  // field 100, start group
  if (closed) {
    for (int i = 0; i < depth; ++i) out += bytes({0xA4, 0x06});  // field 100, end group
  }
  return out;
}

TEST(Decode, EmptyAndUnknownMessagesDecodeWithNoKind) {
  auto empty = decodeAppToCore("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->kind_case(), core::AppToCore::KIND_NOT_SET);

  // Field 52 is past the last kind this schema knows: a newer app's message.
  const std::string newer = bytes({0xA2, 0x03, 0x02, 0x08, 0x01});
  auto decoded = decodeAppToCore(newer);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->kind_case(), core::AppToCore::KIND_NOT_SET);
  EXPECT_EQ(decoded->SerializeAsString(), newer) << "unknown fields are kept";
}

TEST(Decode, MalformedBytesFailWithTheirFault) {
  struct Case {
    const char* name;
    std::string input;
    const char* error;
  };
  // Offsets count from the start of the input, also for faults inside a nested message. In "varint
  // cut off" the body ends right after the 80 at byte 3. Three open groups take six bytes, so the
  // missing end is reported at byte 6, and the 101st start tag, the first one too deep, stands at
  // byte 200.
  const Case cases[] = {
      {"length past the end", bytes({0x12, 0x05, 0x08}), "a length of 5 at byte 1 runs past the end"},
      {"varint cut off", bytes({0x12, 0x02, 0x08, 0x80}), "truncated at byte 3"},
      {"tag cut off", bytes({0x80}), "truncated at byte 0"},
      {"fixed64 cut off", bytes({0xA1, 0x06, 0x01, 0x02}), "truncated at byte 2"},
      {"varint over ten bytes",
       bytes({0xA0, 0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
       "a number longer than ten bytes at byte 2"},
      {"wire type 7", bytes({0x0F}), "bad wire type 7 at byte 0"},
      {"field number 0", bytes({0x00, 0x01}), "field number 0 at byte 0"},
      {"group never closed", nestedGroups(3, false), "truncated at byte 6"},
      {"group closed that was not opened", bytes({0xA4, 0x06}), "a group ends that was not opened at byte 0"},
      // input { terminal_id: 1 text: "\xff" }: proto3 text must be UTF-8.
      {"text not UTF-8", bytes({0x1A, 0x05, 0x10, 0x01, 0x1A, 0x01, 0xFF}),
       "terminal.v1.TerminalInput.text is not UTF-8 at byte 6"},
      {"nested too deep", nestedGroups(kMaxNesting + 1), "nested more than 100 levels deep at byte 200"},
  };
  for (const Case& c : cases) {
    auto decoded = decodeAppToCore(c.input);
    ASSERT_FALSE(decoded.has_value()) << c.name;
    EXPECT_EQ(decoded.error().text(), c.error) << c.name;
  }
}

TEST(Decode, NestingStopsAtTheLimit) {
  EXPECT_TRUE(decodeAppToCore(nestedGroups(kMaxNesting)).has_value());
  EXPECT_FALSE(decodeAppToCore(nestedGroups(kMaxNesting + 1)).has_value());
  // Far past the limit, so a decoder that recursed to the end before checking would be caught
  // here.
  EXPECT_FALSE(decodeCoreToApp(nestedGroups(100000)).has_value()) << "deep input must not exhaust the stack";
}

// A whole message is one length-delimited field, so any cut lands inside it.
TEST(Decode, EveryTruncationOfAMessageFails) {
  for (const char* name : {"app_to_core/open_local", "core_to_app/frame"}) {
    auto whole = base::readFile(std::string(NORVO_PROTO_FIXTURES) + "/" + name + ".bin");
    ASSERT_TRUE(whole.has_value()) << name;
    // Each fixture belongs to one of the two envelopes, so one decoder accepting it is enough; a
    // cut must fail in both.
    ASSERT_TRUE(decodeAppToCore(*whole).has_value() || decodeCoreToApp(*whole).has_value());
    // Starts at 1 because zero bytes are a valid empty message.
    for (size_t cut = 1; cut < whole->size(); ++cut) {
      const std::string part = whole->substr(0, cut);
      EXPECT_FALSE(decodeAppToCore(part).has_value()) << name << " cut at " << cut;
      EXPECT_FALSE(decodeCoreToApp(part).has_value()) << name << " cut at " << cut;
    }
  }
}

TEST(Decode, AFailureLeavesNoPartialMessage) {
  core::CoreToApp message;
  message.mutable_log()->set_message("earlier");
  // log { level: LEVEL_ERROR } then a length that runs past the end.
  const std::string input = bytes({0x3A, 0x02, 0x08, 0x03, 0x12, 0x09});
  ASSERT_FALSE(decodeInto(input, message).has_value());
  EXPECT_EQ(message.kind_case(), core::CoreToApp::KIND_NOT_SET);
}

}  // namespace
}  // namespace norvo::proto
