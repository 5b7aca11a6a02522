// Coding of core messages, held to protoc as an outside coder in the same
// run: protoc --encode makes the bytes from text, protoc --decode_raw reads
// back what the app encodes.
#include "corebridge/coding.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>

#include "base/testing/temp_dir.h"
#include "corebridge/equality.h"
#include "norvo/core/v1/core.pb.h"
#include "proto/decode.h"

namespace norvo::corebridge {
namespace {

using google::protobuf::Message;
namespace v1 = core::v1;

std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (hex[i] == ' ') {
      --i;
      continue;
    }
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

// Runs protoc on `input` with the core schema; its standard output.
std::string protoc(const std::string& args, const std::string& input) {
  base::testing::TempDir dir("nv-protoc");
  const std::string in = dir.write("in", input);
  const std::string out = dir.str() + "/out";
  const std::string command = std::string(NORVO_PROTOC) + " -I " NORVO_PROTO_DIR " " + args +
                              " norvo/core/v1/core.proto < " + in + " > " + out;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream file(out, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

std::string protocEncode(const Message& type, const std::string& text) {
  return protoc("--encode=" + type.GetDescriptor()->full_name(), text);
}
std::string protocRaw(const std::string& bytes) {
  base::testing::TempDir dir("nv-protoc");
  const std::string in = dir.write("in", bytes);
  const std::string out = dir.str() + "/out";
  const std::string command = std::string(NORVO_PROTOC) + " --decode_raw < " + in + " > " + out;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream file(out);
  return {std::istreambuf_iterator<char>(file), {}};
}

struct Row {
  const char* name;
  const Message& type;
  const char* wire;  // hex
  // When set: protoc --encode of this text gives `wire`.
  const char* text;
  // When set: the app's encoding of the message it builds gives `wire`.
  std::function<void(Message&)> build;
  // protoc --decode_raw of the app's re-encoding; null when decoding fails.
  const char* raw;
  std::function<void(const Message&)> check;
};

template <class M>
std::function<void(Message&)> building(std::function<void(M&)> f) {
  return [f](Message& m) { f(static_cast<M&>(m)); };
}
template <class M>
std::function<void(const Message&)> checking(std::function<void(const M&)> f) {
  return [f](const Message& m) { f(static_cast<const M&>(m)); };
}

TEST(Coding, TableAgainstProtoc) {
  const Row rows[] = {
      {"a case holding an empty message is written", v1::AppToCore::default_instance(), "7a00",
       "check_connections {}", building<v1::AppToCore>([](auto& m) { m.mutable_check_connections(); }),
       "15: \"\"\n", checking<v1::AppToCore>([](auto& m) { EXPECT_TRUE(m.has_check_connections()); })},
      {"open_host with every field at its default", v1::AppToCore::default_instance(), "5a00", "open_host {}",
       building<v1::AppToCore>([](auto& m) { m.mutable_open_host(); }), "11: \"\"\n",
       checking<v1::AppToCore>([](auto& m) { EXPECT_EQ(m.kind_case(), v1::AppToCore::kOpenHost); })},
      {"a yes of false is still the case", v1::Answer::default_instance(), "1000", "yes: false",
       building<v1::Answer>([](auto& m) { m.set_yes(false); }), "2: 0\n",
       checking<v1::Answer>([](auto& m) {
         EXPECT_EQ(m.kind_case(), v1::Answer::kYes);
         EXPECT_FALSE(m.yes());
       })},
      {"a present empty destination is written", v1::Upload::default_instance(), "2a00", "destination {}",
       building<v1::Upload>([](auto& m) { m.mutable_destination(); }), "5: \"\"\n",
       checking<v1::Upload>([](auto& m) { EXPECT_TRUE(m.has_destination()); })},
      {"the empty buffer is the default value", v1::CoreToApp::default_instance(), "", "",
       building<v1::CoreToApp>([](auto&) {}), "",
       checking<v1::CoreToApp>([](auto& m) { EXPECT_EQ(m.kind_case(), v1::CoreToApp::KIND_NOT_SET); })},
      {"a later case replaces an earlier one", v1::CoreToApp::default_instance(), "0a00 3a00", nullptr,
       nullptr, "7: \"\"\n", checking<v1::CoreToApp>([](auto& m) { EXPECT_TRUE(m.has_log()); })},
      {"a case met twice merges", v1::CoreToApp::default_instance(), "3a05 0802 1201 61 3a03 1201 62",
       nullptr, nullptr,
       "7 {\n  1: 2\n  2: \"b\"\n}\n", checking<v1::CoreToApp>([](auto& m) {
         EXPECT_EQ(m.log().level(), v1::Log::LEVEL_INFO);
         EXPECT_EQ(m.log().message(), "b");
       })},
      {"an unknown field 99 is kept and written after the case", v1::CoreToApp::default_instance(),
       "980605 3a00", nullptr, nullptr, "7: \"\"\n99: 5\n",
       checking<v1::CoreToApp>([](auto& m) { EXPECT_TRUE(m.has_log()); })},
      {"a known field in another wire type is kept as unknown", v1::ListFolder::default_instance(), "1807 0801",
       nullptr, nullptr, "1: 1\n3: 7\n", checking<v1::ListFolder>([](auto& m) {
         EXPECT_EQ(m.path(), "");
         EXPECT_EQ(m.request_id(), 1u);
       })},
      {"an enum number the enum does not name is kept", v1::Log::default_instance(), "0863", "level: 99",
       building<v1::Log>([](auto& m) { m.set_level(static_cast<v1::Log::Level>(99)); }), "1: 99\n",
       checking<v1::Log>([](auto& m) { EXPECT_EQ(m.level(), 99); })},
      {"an enum takes the low 32 bits", v1::Log::default_instance(), "08 8180808010", nullptr, nullptr, "1: 1\n",
       checking<v1::Log>([](auto& m) { EXPECT_EQ(m.level(), v1::Log::LEVEL_DEBUG); })},
      {"text that is not UTF-8 fails the whole decode", v1::CoreToApp::default_instance(), "3a04 1202 c328",
       nullptr, nullptr, nullptr, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string wire = unhex(row.wire);
    if (row.text) {
      EXPECT_EQ(hex(protocEncode(row.type, row.text)), hex(wire)) << "protoc's encoding";
    }
    if (row.build) {
      std::unique_ptr<Message> built(row.type.New());
      row.build(*built);
      auto encoded = encode(*built);
      ASSERT_TRUE(encoded.has_value());
      EXPECT_EQ(hex(*encoded), hex(wire)) << "the app's encoding";
    }
    std::unique_ptr<Message> decoded(row.type.New());
    auto status = decodeInto(wire, *decoded);
    if (!row.raw) {
      EXPECT_FALSE(status.has_value());
      continue;
    }
    ASSERT_TRUE(status.has_value()) << status.error().text();
    row.check(*decoded);
    auto again = encode(*decoded);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(protocRaw(*again), row.raw) << "protoc's reading of " << hex(*again);
  }
}

// `depth` unknown groups (field 99) nested in each other inside a CoreToApp.
std::string nestedGroups(int depth) {
  std::string bytes;
  for (int i = 0; i < depth; ++i) bytes += "\x9b\x06";
  for (int i = 0; i < depth; ++i) bytes += "\x9c\x06";
  return bytes;
}

TEST(Coding, TheOutermostMessageTakesTheFirstLevel) {
  EXPECT_TRUE(decode<v1::CoreToApp>(nestedGroups(kMaxNesting - 1)).has_value());
  auto deep = decode<v1::CoreToApp>(nestedGroups(kMaxNesting));
  ASSERT_FALSE(deep.has_value());
  EXPECT_NE(deep.error().text().find("nested"), std::string::npos) << deep.error().text();
  // What the core accepts is its own: it counts from the level below.
  EXPECT_TRUE(proto::decodeCoreToApp(nestedGroups(kMaxNesting)).has_value());
}

TEST(Coding, EncodingsUpToTheLimit) {
  EXPECT_TRUE(checkEncodedSize(kMaxEncodedSize).has_value());
  auto over = checkEncodedSize(kMaxEncodedSize + 1);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().text(), "an encoding of 2147483647 bytes is over the limit of 2147483646 bytes");
}

TEST(Coding, EnumNumbersSurviveCopyEncodeAndDecode) {
  EXPECT_EQ(static_cast<v1::FileOp::Kind>(12), v1::FileOp::KIND_EXTRACT);
  EXPECT_EQ(static_cast<v1::Place::Kind>(8), v1::Place::KIND_NETWORK);
  for (int number : {13, 1000, -1}) {
    SCOPED_TRACE(number);
    v1::AppToCore request;
    request.mutable_file_op()->set_kind(static_cast<v1::FileOp::Kind>(number));
    v1::Places places;
    places.add_places()->set_kind(static_cast<v1::Place::Kind>(number));
    const v1::AppToCore requestCopy = request;
    const v1::Places placesCopy = places;
    auto request2 = decode<v1::AppToCore>(*encode(requestCopy));
    auto places2 = decode<v1::Places>(*encode(placesCopy));
    ASSERT_TRUE(request2.has_value() && places2.has_value());
    EXPECT_EQ(request2->file_op().kind(), number);
    EXPECT_EQ(places2->places(0).kind(), number);
  }
}

// The presence rules the app leans on, which the generated types give.
TEST(Coding, PresenceAndCases) {
  v1::AppToCore none;
  EXPECT_EQ(none.open_host().destination().port(), 0u) << "reading an unset case";
  EXPECT_EQ(none.kind_case(), v1::AppToCore::KIND_NOT_SET) << "reading sets nothing";

  v1::Answer cancelFalse;
  cancelFalse.set_cancel(false);
  EXPECT_FALSE(equal(cancelFalse, v1::Answer()));

  v1::ListFolder list;
  list.mutable_destination()->set_port(0);
  EXPECT_TRUE(list.has_destination()) << "changing a sub-message in place makes it present";
  list.clear_destination();
  EXPECT_FALSE(list.has_destination());
}

TEST(Coding, ErrorsNameFieldsAndOffsetsNeverValues) {
  // An answer whose text holds a marker that is not UTF-8.
  const std::string marker = "hunter2-\xC3\x28-secret";
  const std::string bytes = "\x62" + std::string(1, static_cast<char>(marker.size() + 2)) + "\x1a" +
          std::string(1, static_cast<char>(marker.size())) + marker;
  auto bad = decode<v1::AppToCore>(bytes);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text().find("hunter2"), std::string::npos) << bad.error().text();
  EXPECT_NE(bad.error().text().find("norvo.core.v1.Answer.text"), std::string::npos) << bad.error().text();
  EXPECT_NE(bad.error().text().find("byte"), std::string::npos) << bad.error().text();

  // Cut short inside the marker.
  auto cut = decode<v1::AppToCore>(bytes.substr(0, bytes.size() - 3));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().text().find("hunter2"), std::string::npos) << cut.error().text();
}

// Inputs the fuzz target found: what decodes encodes again, to exactly its
// size, and decodes to an equal message.
TEST(Coding, FuzzFindsRoundTrip) {
  for (const auto& entry : std::filesystem::directory_iterator(std::string(NORVO_TEST_DATA) + "/fuzz")) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto m = decode<core::v1::CoreToApp>(bytes);
    if (!m) continue;
    auto again = encode(*m);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), m->ByteSizeLong());
    auto back = decode<core::v1::CoreToApp>(*again);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_TRUE(equal(*m, *back));
  }
}

}  // namespace
}  // namespace norvo::corebridge
