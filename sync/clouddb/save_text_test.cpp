/*
 * Holds the text form of saves to the JSON tree form, which serves as the reference. Sample
 * records are written both ways and must give identical text, which both readers must then turn
 * into equal requests. Further tests cover the border between the readers: text the in-place one
 * must decline, so that the tree can settle it, and loose layouts it must still accept. The last
 * test does the same for the service's answer to a save.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json.h"
#include "sync/clouddb/detail/json_cursor.h"
#include "sync/clouddb/detail/record_access.h"
#include "sync/clouddb/wire.h"

namespace norvo::clouddb::wire {
namespace {

// None means that the in-place reader declines the text, not that the text is invalid. The check
// for the end is needed because saveRequestAt stops after the record's closing brace and would not
// notice what follows it.
std::optional<SaveRequest> readInPlace(std::string_view text) {
  detail::JsonCursor c(text, base::kJsonDepthLimit);
  auto r = saveRequestAt(c);
  if (!r || !c.finished()) return std::nullopt;
  return r;
}

void expectSameRequest(const SaveRequest& a, const SaveRequest& b) {
  EXPECT_EQ(a.type, b.type);
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.changeTag, b.changeTag);
  EXPECT_EQ(a.changed, b.changed);
  // The in-place reader keeps the fields as the text that came, so this compares spelling as well
  // as values: 5 and 5.0 would differ here.
  EXPECT_EQ(a.fields, b.fields);
  EXPECT_EQ(a.assets, b.assets);
}

// Records that reach every branch of the writer: each kind of field, the
// doubles whose digits are easy to get wrong, text that must be escaped or
// is not UTF-8 at all, removals, bookkeeping and assets.
std::vector<Record> sampleRecords(const std::filesystem::path& assetFile) {
  const ZoneID zone{"Zone \"z\"", "_owner"};
  Record every("Note", RecordID{"it's \"quoted\" -- 100%\n", zone});
  every.set("text", FieldValue{std::string("héllo\n\t\x01\x1f\x7f/\\\"world \xF0\x9F\x98\x80")});
  // Both ends of the 64-bit range, which would lose digits if they passed through a double.
  every.set("count", FieldValue{std::numeric_limits<std::int64_t>::min()});
  every.set("max", FieldValue{std::numeric_limits<std::int64_t>::max()});
  every.set("flag", FieldValue{false});
  every.set("tags", FieldValue{TextList{"a", "", "ü"}});
  every.set("none", FieldValue{TextList{}});
  every.set("blob", FieldValue{Bytes{0, 255, 10}});
  every.set("file", FieldValue{Asset{assetFile}});
  // A key without a value has no entry among the fields, so the writer can send a removal only
  // through the list of changed keys.
  every.set("gone", std::nullopt);
  // Keys need escaping just as values do, and this one is written twice: in the changed list and
  // in the fields.
  every.set("key \xC3\xA9 \x02", FieldValue{true});
  std::vector<Record> out{every};

  Record doubles("Numbers", RecordID{"d", zone});
  // 5.0 must keep its ".0", or it would read back as an integer, and -0.0 its sign. The infinities
  // and NaN have no JSON number and travel as the words "inf", "-inf" and "nan".
  const double values[] = {0.1, 5.0, -0.0, 1e300, 1e-7, 123456789.125, std::numeric_limits<double>::min(),
                           std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), std::nan("")};
  // Keys sort as text, so d10 comes between d1 and d2. The in-place reader compares keys the same
  // way and finds them in increasing order.
  for (std::size_t i = 0; i < std::size(values); ++i) {
    doubles.set("d" + std::to_string(i), FieldValue{values[i]});
    doubles.set("t" + std::to_string(i), FieldValue{FieldDate{values[i]}});
  }
  // The one sample with bookkeeping, so the writer's system member depends on it. A time before
  // 1970 is written as a negative number.
  detail::RecordAccess::setSystem(doubles, SystemFields{"7-42", "_alice", "_bob", Date(std::chrono::milliseconds(1000)),
                                                        Date(std::chrono::milliseconds(-2000))});
  out.push_back(doubles);

  Record notUtf8("Note", RecordID{"bad \xff name", zone});
  // The text holds a three-byte sequence cut after two bytes and a lone continuation byte. The
  // writer puts U+FFFD in their place, so the text sent is valid UTF-8 and both readers take it.
  notUtf8.set("text", FieldValue{std::string("cut \xE2\x82 and stray \x80")});
  out.push_back(notUtf8);
  out.push_back(Record("Empty", RecordID{"e", ZoneID{"Z"}}));
  return out;
}

TEST(SaveText, TheWrittenSaveIsWhatTheTreeDumpsAndReadsBackInPlace) {
  const std::filesystem::path file = "/tmp/never-read";
  // The writer takes the hash and size from this map. The reader checks the hash's form, hence a
  // full 64 characters.
  const AssetRefs assets{{file, AssetRef{std::string(64, 'a'), 42}}};
  for (const Record& r : sampleRecords(file)) {
    SCOPED_TRACE(r.id().name);
    std::string text;
    ASSERT_TRUE(appendSaveText(text, r, &assets).has_value());
    auto tree = recordToJson(r, true, &assets);
    ASSERT_TRUE(tree.has_value());
    // Byte equality also fixes the member order, since the tree dumps its members sorted: changed,
    // fields, name, system, type, zone.
    EXPECT_EQ(text, tree->dump(-1, ' ', false, Json::error_handler_t::replace));

    // The service's two readers agree on it, and the in-place one keeps the
    // fields' text as it came.
    auto viaTree = saveRequestFromJson(Json::parse(text));
    ASSERT_TRUE(viaTree.has_value()) << viaTree.error().text();
    auto inPlace = readInPlace(text);
    ASSERT_TRUE(inPlace.has_value());
    expectSameRequest(*inPlace, *viaTree);
  }

  // A file that was not uploaded cannot be written, as with the tree.
  Record r("Note", RecordID{"n", ZoneID{"Z"}});
  r.set("file", FieldValue{Asset{"/tmp/elsewhere"}});
  std::string text;
  // The writer appends as it goes, so after this failure the text still holds the part written
  // before the asset was reached. A caller must drop or cut it back.
  EXPECT_FALSE(appendSaveText(text, r, &assets).has_value());
  EXPECT_FALSE(recordToJson(r, true, &assets).has_value());
}

TEST(SaveText, TextTheTreeMustSettleIsLeftToIt) {
  // Ends just before the value of "fields": a case either goes through withFields, which closes
  // the record, or supplies the fields and the closing brace itself.
  const std::string head = R"({"type":"Note","name":"n","zone":{"name":"Z","owner":"_o"},"fields":)";
  const auto withFields = [&](const std::string& fields) { return head + fields + "}"; };
  const std::string hash(64, 'a');
  struct Case {
    const char* what;
    std::string text;
  };
  // The first group is valid JSON whose fields would be dumped differently, or whose record breaks
  // a rule of the in-place reader. For "d":5 the number is dumped again as 5.0, which is not the
  // text that came, so the fields are declined; likewise 0.10 against 0.1. With keys b then a, or
  // a twice, the next key is not greater than the one before.
  for (const Case& c : {
           // Taken by the tree, but its dump is not this text.
           Case{"white space in the fields", withFields(R"({"a": {"s":"x"}})")},
           Case{"keys out of order", withFields(R"({"b":{"s":"x"},"a":{"s":"y"}})")},
           Case{"a key twice", withFields(R"({"a":{"s":"x"},"a":{"s":"y"}})")},
           Case{"an escaped slash", withFields(R"({"a":{"s":"\/"}})")},
           Case{"a letter as an escape", withFields(R"({"a":{"s":"\u0041"}})")},
           Case{"upper-case hexadecimal", withFields(R"({"a":{"s":"\u001F"}})")},
           Case{"an escaped key", withFields(R"({"\u0061":{"s":"x"}})")},
           Case{"minus zero", withFields(R"({"a":{"i":-0}})")},
           Case{"an integer for a double", withFields(R"({"a":{"d":5}})")},
           Case{"a double with more digits", withFields(R"({"a":{"t":0.10}})")},
           Case{"an asset's size first", withFields(R"({"a":{"a":{"size":1,"hash":")" + hash + R"("}}})")},
           Case{"a record's member twice", head + R"({},"name":"m"})"},
           Case{"a share", head + R"({},"share":{"title":"t"}})"},
           // Refused by the tree, which words the refusal.
           Case{"a bad escape", withFields(R"({"a":{"s":"\x"}})")},
           Case{"a lone surrogate", withFields(R"({"a":{"s":"\ud800"}})")},
           Case{"a surrogate pair the wrong way round", withFields(R"({"a":{"s":"\udc00\ud800"}})")},
           Case{"a byte that is not UTF-8", withFields("{\"a\":{\"s\":\"\xff\"}}")},
           Case{"an overlong form", withFields("{\"a\":{\"s\":\"\xC0\xAF\"}}")},
           Case{"a raw control character", withFields("{\"a\":{\"s\":\"\n\"}}")},
           Case{"a number past a double", withFields(R"({"a":{"d":1e400}})")},
           Case{"an integer past 64 bits", withFields(R"({"a":{"i":9223372036854775808}})")},
           Case{"a leading zero", withFields(R"({"a":{"i":01}})")},
           Case{"a trailing comma", withFields(R"({"a":{"s":"x"},})")},
           Case{"two kinds in a field", withFields(R"({"a":{"b":true,"s":"x"}})")},
           Case{"an unknown kind", withFields(R"({"a":{"q":1}})")},
           Case{"bytes not in base64", withFields(R"({"a":{"x":"@@"}})")},
           Case{"an asset named by a path", withFields(R"({"a":{"a":{"hash":"../x","size":1}}})")},
           Case{"an empty key", withFields(R"({"":{"s":"x"}})")},
           Case{"a NUL in a name", R"({"type":"a\u0000b","name":"n","zone":{"name":"Z","owner":"_o"},"fields":{}})"},
           Case{"half a bookkeeping", head + R"({},"system":{"tag":"t"}})"},
           Case{"nesting past the limit", head + R"({},"later":)" + std::string(200, '[') + std::string(200, ']') + "}"},
           Case{"cut short", withFields(R"({"a":{"s":"x)")},
           Case{"no fields", R"({"type":"Note","name":"n","zone":{"name":"Z","owner":"_o"}})"},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(readInPlace(c.text).has_value());
  }

  // What only the record's own layout changes is read in place, as the
  // tree reads it: white space around its members, their order, members
  // this service does not know, a null share or bookkeeping.
  for (const std::string& text :
       {std::string(R"( { "zone" : {"owner":"_o", "name":"Z", "x":[1,{"y":null}]}, "name":"n",)"
                    R"( "later":{"deep":[true,false,-1.5e3,"\/"]}, "fields":{"a":{"s":"x"}}, "type":"Note",)"
                    R"( "share":null, "system":null, "changed":["a","a"]} )"),
        head + R"({"a":{"a":{"hash":")" + hash + R"(","size":0}}},"system":{"tag":"1-2","creator":"c",)"
                   R"("modifier":"m","created":1,"modified":2,"more":{}}})"}) {
    SCOPED_TRACE(text);
    // White space counts against a record only inside its fields, where the kept text would
    // contain it. An asset of size 0 is accepted, as only negative sizes are refused.
    auto inPlace = readInPlace(text);
    ASSERT_TRUE(inPlace.has_value());
    auto viaTree = saveRequestFromJson(Json::parse(text));
    ASSERT_TRUE(viaTree.has_value());
    expectSameRequest(*inPlace, *viaTree);
  }
}

TEST(SaveText, AnAnswersBookkeepingAloneIsReadInPlace) {
  Record sent("Note", RecordID{"n", ZoneID{"Z"}});
  sent.set("text", FieldValue{std::string("x")});
  const std::string system = R"({"created":1,"creator":"_a","modified":2,"modifier":"_b","tag":"3-4"})";
  auto saved = savedRecordFromText(sent, R"({"system":)" + system + "}");
  ASSERT_TRUE(saved.has_value());
  auto viaTree = savedRecord(sent, Json::parse(R"({"system":)" + system + "}"));
  ASSERT_TRUE(viaTree.has_value());
  // Equality covers type, id, bookkeeping, fields and changed keys, so the fields must have been
  // carried over from the record sent.
  EXPECT_EQ(*saved, *viaTree);
  ASSERT_NE(saved->changeTag(), nullptr);
  EXPECT_EQ(*saved->changeTag(), "3-4");
  // The saved record starts with no changes. Keys left here would be written again by the next
  // save.
  EXPECT_TRUE(saved->changedKeys().empty());
  // Merged fields, a share, an error or a malformed item are the tree's.
  for (const std::string& item :
       {R"({"system":)" + system + R"(,"fields":{}})", std::string(R"({"error":{"code":1}})"),
        std::string(R"({"system":null})"), std::string(R"({"system":{"tag":"3-4"}})"), R"({"system":)" + system + "} x"}) {
    SCOPED_TRACE(item);
    // The reader wants "system" as the sole member, not null, with all five of its parts, and
    // nothing after the closing brace. Each item breaks one of these conditions; the one with only
    // a tag lacks the creator, the modifier and both times.
    EXPECT_FALSE(savedRecordFromText(sent, item).has_value());
  }
}

}  // namespace
}  // namespace norvo::clouddb::wire
