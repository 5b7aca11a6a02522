/*
 * Encodes records, shares and errors as JSON, reads them back and expects the same values, or a
 * refusal for malformed input. Records go through two readers that must agree: recordFromJson,
 * which takes a tree, and zoneChangesFromText, which works from parser events and gets its record
 * wrapped in a page by pageOf and throughPage. The malformed page cases are raw text, because a
 * tree cannot hold a member named twice or a page cut short. pagePosition is checked on page text
 * as well, since it finds the token and the more flag without decoding any record.
 */
#include "sync/clouddb/wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sync/clouddb/detail/record_access.h"
#include "sync/clouddb/zone_changes_reader.h"

namespace norvo::clouddb::wire {
namespace {

// Records of the page tests are built in this zone and the pages are read for it. Deletions take
// their zone from the one passed to the reader, so both must be the same for the comparisons to
// hold.
const ZoneID kPageZone{"Zone", "_owner"};

// A page holding `records`, as the service's text.
std::string pageOf(const std::vector<Json>& records, const std::string& tail = R"("deleted":[],"token":"z1:1:9","more":false)") {
  // The tail is spliced in as it stands, so a caller can leave members out to make an incomplete
  // page. Json takes the vector in parentheses because braces could wrap the array in a second
  // one.
  return R"({"modified":)" + Json(records).dump() + "," + tail + "}";
}

// The record read the way a zone read takes it: from the page's text.
CloudResult<Record> throughPage(const Json& record, const std::filesystem::path& assetFolder = {}) {
  // The page's text is a temporary that lives until the call returns. That is enough, because the
  // reader copies each string it keeps.
  auto page = zoneChangesFromText(pageOf({record}), kPageZone, assetFolder);
  if (!page) return std::unexpected(page.error());
  // An ASSERT would not compile in a function that returns a value. If the page came back empty,
  // at(0) throws instead of reading past the end.
  EXPECT_EQ(page->modifications.size(), 1u);
  return std::move(page->modifications.at(0));
}

TEST(Wire, EveryKindOfFieldTravelsWithTheRecordsBookkeeping) {
  // The quotes in the name must be escaped in the text and restored on reading.
  Record r("Note", RecordID{"it's \"quoted\" -- 100%", ZoneID{"Zone", "_owner"}});
  r.set("text", FieldValue{std::string("héllo\nworld")});
  // The lowest 64-bit integer, -9223372036854775808, has no positive counterpart, so a reader that
  // took the digits first and negated afterwards would lose it.
  r.set("count", FieldValue{std::numeric_limits<std::int64_t>::min()});
  // 0.1 has no exact binary form, so this holds only if enough digits are written to read back to
  // the same double.
  r.set("ratio", FieldValue{0.1});
  // JSON has no number for infinity. It travels as the text "inf", which the page reader accepts
  // for the kinds "d" and "t" only.
  r.set("huge", FieldValue{std::numeric_limits<double>::infinity()});
  r.set("flag", FieldValue{true});
  // Sub-millisecond digits that a whole-millisecond date would round away.
  r.set("when", FieldValue{FieldDate{819584426.1234567}});
  // A date just before the 2001 reference: in whole milliseconds, -0.4999 would round to 0 and
  // lose both value and sign.
  r.set("before", FieldValue{FieldDate{-0.0004999}});
  // The empty text in the middle must stay an element of its own, or the list would come back with
  // two.
  r.set("tags", FieldValue{TextList{"a", "", "c"}});
  // Zero and 255 are not printable text, so the bytes cross as base64: 0, 255, 10 become "AP8K".
  r.set("blob", FieldValue{Bytes{0, 255, 10}});
  // The page reader learns of a removal from a key listed in "changed" without an entry in
  // "fields": recordDone then calls set with nullopt, so changedKeys still names it.
  r.set("gone", std::nullopt);  // a removal among the changed keys
  // Whole milliseconds, because the page reader takes both times as integer counts of them.
  detail::RecordAccess::setSystem(r, SystemFields{"7-42", "_alice", "_bob", Date(std::chrono::milliseconds(1000)),
                                                  Date(std::chrono::milliseconds(2000))});

  auto j = recordToJson(r, true);
  ASSERT_TRUE(j.has_value());
  // Through the text that crosses the wire, not only the JSON tree; and
  // through a page's reader, which builds no tree.
  for (auto back : {recordFromJson(Json::parse(j->dump())), throughPage(*j)}) {
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(*back, r);
    EXPECT_EQ(back->changedKeys(), r.changedKeys());
    EXPECT_EQ(*back->changeTag(), "7-42");
    // Compared exactly, not within a tolerance: a date that moved by its last digit would make an
    // unchanged record look different.
    EXPECT_EQ(back->get<FieldDate>("when")->sinceReference, 819584426.1234567);
  }

  // NaN is no JSON number, and equals nothing, so it is checked apart.
  r.set("ratio", FieldValue{std::nan("")});
  for (auto back : {recordFromJson(*recordToJson(r, false)), throughPage(*recordToJson(r, false))}) {
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(std::isnan(*back->get<double>("ratio")));
    // With no "changed" member, recordDone moves the fields in directly rather than through set,
    // so none is marked as the caller's change.
    EXPECT_TRUE(back->changedKeys().empty());
  }

  // A file travels as its content address, and comes back as the file of
  // that name in the folder the reader keeps assets in.
  Record withFile("Font", RecordID{"f", ZoneID{"Z"}});
  withFile.set("file", FieldValue{Asset{"/tmp/x"}});
  EXPECT_EQ(recordToJson(withFile, true).error().code(), CloudErrorCode::invalidArguments);  // not uploaded
  const std::string hash(64, 'a');
  // Keyed by the very path the field holds; that is how the encoder finds the hash and size for a
  // file.
  const AssetRefs refs{{"/tmp/x", AssetRef{hash, 12}}};
  auto sent = recordToJson(withFile, true, &refs);
  ASSERT_TRUE(sent.has_value());
  // The size 12 comes from refs. The extra parentheses keep the macro from splitting the braces at
  // their commas.
  EXPECT_EQ(sent->at("fields").at("file"), (Json{{"a", {{"hash", hash}, {"size", 12}}}}));
  EXPECT_EQ(assetHashes(sent->at("fields")), std::vector<std::string>{hash});
  for (auto fetched : {recordFromJson(*sent, "/cache/assets"), throughPage(*sent, "/cache/assets")}) {
    ASSERT_TRUE(fetched.has_value());
    // The path is the folder joined with the hash. The page reader checks that the size is present
    // and not negative, but does not keep it.
    EXPECT_EQ(fetched->get<Asset>("file")->file, std::filesystem::path("/cache/assets") / hash);
  }
}

TEST(Wire, MalformedRecordsAreRefusedWithTheirReason) {
  // Each case below departs from this valid record in one respect, so a refusal can be put down to
  // that alone.
  const Json good = *recordToJson(Record("Note", RecordID{"n", ZoneID{"Z"}}), true);
  struct Case {
    const char* what;
    Json record;
  };
  // Replaces the member when the record has it and adds it otherwise, on a copy, so cases do not
  // affect one another.
  auto with = [&](const char* key, Json value) {
    Json j = good;
    j[key] = std::move(value);
    return j;
  };
  // The NUL case gives its length, 3, because a plain literal would end at the NUL and leave the
  // valid name "a". 18446744073709551615 fits an unsigned 64-bit number but exceeds the signed
  // maximum, 9223372036854775807, so int64() gives none.
  for (const Case& c : {Case{"no fields", [&] { Json j = good; j.erase("fields"); return j; }()},
                        Case{"a name with NUL", with("name", std::string("a\0b", 3))},
                        Case{"a name too long", with("name", std::string(kMaxNameBytes + 1, 'n'))},
                        Case{"an empty type", with("type", "")},
                        Case{"a number for a name", with("name", 7)},
                        Case{"a field of two kinds", with("fields", Json{{"x", Json{{"s", "a"}, {"i", 1}}}})},
                        Case{"text for an integer", with("fields", Json{{"x", Json{{"i", "1"}}}})},
                        Case{"an integer past 64 bits", with("fields", Json{{"x", Json{{"i", 18446744073709551615u}}}})},
                        Case{"bytes not in base64", with("fields", Json{{"x", Json{{"x", "@@"}}}})},
                        Case{"text for a date", with("fields", Json{{"x", Json{{"t", "2026-01-01"}}}})},
                        Case{"a list of numbers", with("fields", Json{{"x", Json{{"l", Json::array({1})}}}})},
                        Case{"an unknown kind", with("fields", Json{{"x", Json{{"q", 1}}}})},
                        Case{"an asset named by a path", with("fields", Json{{"x", Json{{"a", {{"hash", "../../etc/passwd"}, {"size", 1}}}}}})},
                        Case{"an asset of upper-case hex", with("fields", Json{{"x", Json{{"a", {{"hash", std::string(64, 'A')}, {"size", 1}}}}}})},
                        Case{"an asset of negative size", with("fields", Json{{"x", Json{{"a", {{"hash", std::string(64, 'a')}, {"size", -1}}}}}})},
                        Case{"half a bookkeeping", with("system", Json{{"tag", "t"}})}}) {
    SCOPED_TRACE(c.what);
    for (auto decoded : {recordFromJson(c.record), throughPage(c.record)}) {
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error().code(), CloudErrorCode::invalidArguments);
      EXPECT_FALSE(decoded.error().message().empty());
    }
    // The service's own reader must refuse the same records, or a save could store what no client
    // can decode.
    EXPECT_FALSE(saveRequestFromJson(c.record).has_value());
  }
}

TEST(Wire, PagesAreReadWholeWithTheirDeletionsSharesAndPosition) {
  Record note("Note", RecordID{"n", kPageZone});
  note.set("text", FieldValue{std::string("x")});
  Record share = Record::zoneShare(kPageZone, "ops");
  share.share()->participants.push_back(Participant{ShareRole::owner, SharePermission::readWrite,
                                                    AcceptanceStatus::accepted,
                                                    UserIdentity{"_a", PersonName{"Ada", "Lund"}, "a@x", ""}});
  // An index into participants, so it is set once the entry it names has been added.
  share.share()->currentUser = 0;
  Json withUnknown = *recordToJson(note, false);
  // The page reader pushes one ignored frame for each of the three nested levels and pops them
  // again, which keeps an unknown member from disturbing the record around it.
  withUnknown["later"] = Json{{"deep", Json::array({1, Json{{"x", nullptr}}})}};
  // An unknown member comes before the records, and the deletion names an owner other than the
  // zone being read, "__defaultOwner__" against "_owner".
  const std::string text = R"({"extra":{"a":[{"b":1}]},"modified":)" +
                           Json::array({withUnknown, *recordToJson(share, false)}).dump() +
                           R"(,"deleted":[{"id":{"name":"gone","zone":{"name":"Zone","owner":"__defaultOwner__"}},"type":"Host"}],)"
                           R"("token":"z1:4:2000","more":true})";
  auto page = zoneChangesFromText(text, kPageZone);
  ASSERT_TRUE(page.has_value()) << page.error().text();
  ASSERT_EQ(page->modifications.size(), 2u);
  // The expected record is encoded without "later", so this also shows that the unknown member
  // left no trace.
  EXPECT_EQ(page->modifications[0], *recordFromJson(*recordToJson(note, false)));
  EXPECT_EQ(page->modifications[1], *recordFromJson(*recordToJson(share, false)));
  ASSERT_NE(page->modifications[1].share(), nullptr);
  EXPECT_EQ(*page->modifications[1].share(), *share.share());
  ASSERT_EQ(page->deletions.size(), 1u);
  // A deletion names its record in the zone that was read.
  EXPECT_EQ(page->deletions[0].id, (RecordID{"gone", kPageZone}));
  EXPECT_EQ(page->deletions[0].recordType, "Host");
  EXPECT_EQ(page->token, ChangeToken{"z1:4:2000"});
  EXPECT_TRUE(page->moreComing);
  EXPECT_EQ(pagePosition(text), (FeedPosition{ChangeToken{"z1:4:2000"}, true}));
}

TEST(Wire, MalformedPagesAreRefused) {
  const std::string record = recordToJson(Record("Note", RecordID{"n", kPageZone}), false)->dump();
  const std::string deletion = R"({"id":{"name":"d","zone":{"name":"Zone","owner":"o"}},"type":"Host"})";
  // What is passed as rest lands just before the closing brace, so it must bring its own leading
  // comma.
  auto page = [](const std::string& modified, const std::string& deleted = "[]", const std::string& rest = "") {
    return R"({"modified":)" + modified + R"(,"deleted":)" + deleted + R"(,"token":"t","more":false)" + rest + "}";
  };
  // Drops the record's closing brace, appends the member and closes again, so {"a":1} with "b":2
  // becomes {"a":1,"b":2}.
  auto withMember = [&](const std::string& member) { return page("[" + record.substr(0, record.size() - 1) + "," + member + "}]"); };
  struct Case {
    const char* what;
    std::string text;
  };
  // The page cut to 40 characters ends inside its record, as the text before the record takes only
  // 13. Repeated members are caught by the bits in Frame::seen, and a repeated field by the fields
  // already stored.
  for (const Case& c : {
           Case{"nothing", ""},
           Case{"cut short", page("[" + record + "]").substr(0, 40)},
           Case{"text after the page", page("[]") + " {}"},
           Case{"no object", "[]"},
           Case{"no token", R"({"modified":[],"deleted":[],"more":false})"},
           Case{"no more", R"({"modified":[],"deleted":[],"token":"t"})"},
           Case{"no records", R"({"deleted":[],"token":"t","more":false})"},
           Case{"no deletions", R"({"modified":[],"token":"t","more":false})"},
           Case{"records not a list", page("{}")},
           Case{"records null", page("null")},
           Case{"deletions not a list", page("[]", R"("x")")},
           Case{"a numeric token", R"({"modified":[],"deleted":[],"token":7,"more":false})"},
           Case{"more as text", R"({"modified":[],"deleted":[],"token":"t","more":"no"})"},
           Case{"a record that is a number", page("[1]")},
           Case{"a record that is a list", page("[[]]")},
           Case{"a deletion that is text", page("[]", R"(["d"])")},
           Case{"a deletion without its id", page("[]", R"([{"type":"Host"}])")},
           Case{"a deletion without its type", page("[]", R"([{"id":{"name":"d","zone":{"name":"Z","owner":"o"}}}])")},
           Case{"a deletion of a nameless record", page("[]", R"([{"id":{"name":"","zone":{"name":"Z","owner":"o"}},"type":"H"}])")},
           Case{"changed keys as null", withMember(R"("changed":null)")},
           Case{"changed keys of numbers", withMember(R"("changed":[1])")},
           Case{"bookkeeping as a list", withMember(R"("system":[])")},
           Case{"bookkeeping as text", withMember(R"("system":"t")")},
           Case{"a share that is not one", withMember(R"("share":{"title":1})")},
           Case{"a share as text", withMember(R"("share":"s")")},
           Case{"a zone as text", page(R"([{"type":"N","name":"n","zone":"Z","fields":{}}])")},
           Case{"fields as a list", page(R"([{"type":"N","name":"n","zone":{"name":"Z","owner":"o"},"fields":[]}])")},
           Case{"a field that is text", page(R"([{"type":"N","name":"n","zone":{"name":"Z","owner":"o"},"fields":{"x":"s"}}])")},
           Case{"an empty field", page(R"([{"type":"N","name":"n","zone":{"name":"Z","owner":"o"},"fields":{"x":{}}}])")},
           Case{"a list of lists", page(R"([{"type":"N","name":"n","zone":{"name":"Z","owner":"o"},"fields":{"x":{"l":[[]]}}}])")},
           Case{"an asset with a third member",
                page(R"([{"type":"N","name":"n","zone":{"name":"Z","owner":"o"},"fields":{"x":{"a":{"hash":")" +
                     std::string(64, 'a') + R"(","size":1,"more":1}}}}])")},
           // A member named twice is read differently by different readers.
           Case{"the token twice", page("[]", "[]", R"(,"token":"u")")},
           Case{"a record's name twice", withMember(R"("name":"m")")},
           Case{"a field twice", page(R"([{"type":"N","name":"n","zone":{"name":"Z","owner":"o"},"fields":{"x":{"i":1},"x":{"i":2}}}])")},
           Case{"a field's kind twice", page(R"([{"type":"N","name":"n","zone":{"name":"Z","owner":"o"},"fields":{"x":{"s":"a","s":"b"}}}])")},
           Case{"a deletion's member twice", page("[]", "[" + deletion.substr(0, deletion.size() - 1) + R"(,"type":"N"}])")},
       }) {
    SCOPED_TRACE(c.what);
    auto decoded = zoneChangesFromText(c.text, kPageZone);
    ASSERT_FALSE(decoded.has_value());
    // One bad record or deletion refuses the whole page; the caller gets no partial list.
    EXPECT_EQ(decoded.error().code(), CloudErrorCode::invalidArguments);
  }
  // The same pieces, well formed, make a page.
  ASSERT_TRUE(zoneChangesFromText(page("[" + record + "]", "[" + deletion + "]"), kPageZone).has_value());
}

TEST(Wire, APagesPositionIsFoundFromItsTopLevelAlone) {
  Record r("Note", RecordID{"n", kPageZone});
  // Quotes, braces and the very member names inside strings and records.
  r.set("text", FieldValue{std::string(R"(a "token":"no", } ] \ "more":true)")});
  // A field keyed "token" lies four levels deep (page, list, record, fields), and pagePosition
  // looks at names on the first level only.
  r.set("token", FieldValue{std::string("z1:0:0")});
  const std::string record = recordToJson(r, false)->dump();
  struct Case {
    const char* what;
    std::string text;
    std::optional<FeedPosition> position;
  };
  for (const Case& c : {
           // In the service's order the backward scan meets "more" and "token" first and stops
           // before the records. In the reversed order it must cross the record, strings and all.
           // The escaped token gives none because pagePosition does not decode escapes.
           Case{"as the service writes it", pageOf({*recordToJson(r, false)}), FeedPosition{ChangeToken{"z1:1:9"}, false}},
           Case{"in another order, spaced",
                R"( { "more" : true , "token" : "z1:2:3" , "modified" : [)" + record + R"(], "deleted" : [] } )",
                FeedPosition{ChangeToken{"z1:2:3"}, true}},
           Case{"an escaped token", R"({"modified":[],"deleted":[],"token":"z\u0031","more":false})", std::nullopt},
           Case{"no token", R"({"modified":[],"deleted":[],"more":false})", std::nullopt},
           Case{"the members only inside a record", pageOf({*recordToJson(r, false)}, R"("deleted":[])"), std::nullopt},
           Case{"not JSON", "}", std::nullopt},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pagePosition(c.text), c.position);
  }
}

TEST(Wire, ErrorsKeepTheirCodeServerRecordAndDelay) {
  Record server("Note", RecordID{"n", ZoneID{"Z"}});
  server.set("text", FieldValue{std::string("theirs")});
  CloudError error(CloudErrorCode::serverRecordChanged, "n");
  error.setServerRecord(server).setRetryAfter(std::chrono::milliseconds(1500));
  const CloudError back = errorFromJson(errorToJson(error));
  EXPECT_EQ(back.code(), CloudErrorCode::serverRecordChanged);
  EXPECT_EQ(back.message(), "n");
  // An ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(back.serverRecord(), nullptr);
  EXPECT_EQ(*back.serverRecord()->get<std::string>("text"), "theirs");
  // 1500 ms shows that the delay is not cut to whole seconds.
  EXPECT_EQ(back.retryAfter(), std::chrono::milliseconds(1500));
  // A number that is no known code becomes internalError, and an error without its other members
  // still decodes.
  EXPECT_EQ(errorFromJson(Json{{"code", 999}}).code(), CloudErrorCode::internalError);
}

}  // namespace
}  // namespace norvo::clouddb::wire
