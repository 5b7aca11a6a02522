/*
 * Pins the byte form of a record's system fields and the way those bytes are read back. One test
 * rebuilds the expected bytes from a JSON tree and compares them with what the record writes. The
 * other feeds hand-written spellings, good and damaged, to the readers and compares the record,
 * its change tag and its creation time. The two tests share no state.
 */
#include "sync/clouddb/record.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sync/clouddb/detail/record_access.h"

namespace norvo::clouddb {
namespace {

using Json = nlohmann::json;

// The bytes as ledgers written before hold them: the tree of their members.
std::string asTree(const Record& r) {
  // The JSON library keeps an object's members sorted by name, so the order given here does not
  // reach the dump: without bookkeeping the text starts with "name", with it "created" comes
  // first.
  Json j = {{"v", 1}, {"type", r.type()}, {"name", r.id().name}, {"zone", r.id().zone.name}, {"owner", r.id().zone.owner}};
  if (const auto& s = r.system()) {
    j["tag"] = s->changeTag;
    j["creator"] = s->creator;
    j["modifier"] = s->lastModifier;
    j["created"] = s->created.time_since_epoch().count();
    j["modified"] = s->modified.time_since_epoch().count();
  }
  // The default error handler throws on invalid UTF-8 such as the \xff below; replacing it leaves
  // bytes to compare.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

TEST(Record, SystemFieldBytesAreTheSameBytesAsEver) {
  Record plain("Note", RecordID{"n", ZoneID{"Norvo"}});
  Record odd("Host \"x\"", RecordID{"na\\me \xc3\xa9 \xff", ZoneID{"team-\x01", "_o"}});
  detail::RecordAccess::setSystem(odd, SystemFields{"4-2", "_a", "_b", Date(std::chrono::milliseconds(-5)),
                                                    Date(std::chrono::milliseconds(1767225600123))});
  for (const Record* r : {&plain, &odd}) {
    const Bytes bytes = r->systemFieldBytes();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), asTree(*r));
  }
  // Invalid UTF-8 was written as U+FFFD: the name reads back with it.
  auto back = Record::fromSystemFields(odd.systemFieldBytes());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->system(), odd.system());
  EXPECT_EQ(back->id().name, "na\\me \xc3\xa9 \xef\xbf\xbd");
}

// Bytes in the form the records write are read without the JSON parser;
// any other form must read exactly as the parser reads it.
TEST(Record, SystemFieldsReadAlikeInEveryForm) {
  struct Case {
    std::string bytes;
    std::optional<std::string> name = std::nullopt;  // none: no record
    std::optional<std::string> tag = std::nullopt;
    // Compared only where a tag is expected; elsewhere the 0 says nothing.
    std::int64_t created = 0;
  };
  const std::string tail = R"("owner":"_o","tag":"3-1","type":"Host","v":1,"zone":"Norvo"})";
  // Joined as head, name, tail, the members stand in sorted order, as the dump writes them.
  const std::string head = R"({"created":5,"creator":"_a","modified":7,"modifier":"_b",)";
  // Of a repeated name the last one wins, and -0 reads as 0. The times must be whole 64-bit
  // numbers: 5.0, 05 and 9223372036854775808 (one past the largest) each give no record.
  // 1234567890123456789 has more digits than a double can hold, so it shows that the number never
  // passes through one.
  const Case cases[] = {
      {head + R"("name":"host-1",)" + tail, "host-1", "3-1", 5},
      {R"({"name":"n","owner":"_o","type":"Note","v":1,"zone":"Z"})", "n", std::nullopt},
      {R"({ "v" : 1, "type":"Note", "name":"n", "zone":"Z", "owner":"_o" })", "n", std::nullopt},
      {R"({"zone":"Z","v":1,"owner":"_o","name":"n","type":"Note"} )", "n", std::nullopt},
      {head + R"("name":"first","name":"last",)" + tail, "last", "3-1", 5},
      {R"({"created":-0,"creator":"_a","modified":7,"modifier":"_b","name":"n",)" + tail, "n", "3-1", 0},
      {R"({"created":1234567890123456789,"creator":"_a","modified":7,"modifier":"_b","name":"n",)" + tail, "n",
       "3-1", 1234567890123456789},
      {head + R"("name":"a\"b","deep":{"x":[1,2.5]},)" + tail, "a\"b", "3-1", 5},
      {R"({"created":5.0,"creator":"_a","modified":7,"modifier":"_b","name":"n",)" + tail, std::nullopt},
      {R"({"created":05,"creator":"_a","modified":7,"modifier":"_b","name":"n",)" + tail, std::nullopt},
      {R"({"created":9223372036854775808,"creator":"_a","modified":7,"modifier":"_b","name":"n",)" + tail,
       std::nullopt},
      {R"({"name":"n","owner":"_o","type":"Note","v":"1","zone":"Z"})", std::nullopt},
      {R"({"name":"n","owner":"_o","tag":3,"type":"Note","v":1,"zone":"Z"})", std::nullopt},
      {R"({"name":"n","owner":"_o","type":"Note","v":1,"zone":"Z"}x)", std::nullopt},
      {R"({"name":"n","owner":"_o","type":"Note","v":1,"zone":"Z",})", std::nullopt},
      {R"({"name":"n)" "\x01" R"(","owner":"_o","type":"Note","v":1,"zone":"Z"})", std::nullopt},
      {"{}", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const Bytes bytes(c.bytes.begin(), c.bytes.end());
    const auto r = Record::fromSystemFields(bytes);
    ASSERT_EQ(r.has_value(), c.name.has_value());
    // Checked before the early continue, so that damaged bytes are also seen to give no tag.
    EXPECT_EQ(Record::changeTagInSystemFields(bytes), c.tag);
    EXPECT_EQ(r, detail::RecordAccess::fromSystemFields(bytes, false));
    if (!r) continue;
    EXPECT_EQ(r->id().name, *c.name);
    ASSERT_EQ(r->changeTag() != nullptr, c.tag.has_value());
    if (!c.tag) continue;
    EXPECT_EQ(*r->changeTag(), *c.tag);
    EXPECT_EQ(r->system()->created.time_since_epoch().count(), c.created);
  }
}

}  // namespace
}  // namespace norvo::clouddb
