#include "sync/clouddb/wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sync/clouddb/detail/record_access.h"

namespace norvo::clouddb::wire {
namespace {

TEST(Wire, EveryKindOfFieldTravelsWithTheRecordsBookkeeping) {
  Record r("Note", RecordID{"it's \"quoted\" -- 100%", ZoneID{"Zone", "_owner"}});
  r.set("text", FieldValue{std::string("héllo\nworld")});
  r.set("count", FieldValue{std::numeric_limits<std::int64_t>::min()});
  r.set("ratio", FieldValue{0.1});
  r.set("huge", FieldValue{std::numeric_limits<double>::infinity()});
  r.set("flag", FieldValue{true});
  // Sub-millisecond digits that a whole-millisecond date would round away.
  r.set("when", FieldValue{FieldDate{819584426.1234567}});
  r.set("before", FieldValue{FieldDate{-0.0004999}});
  r.set("tags", FieldValue{TextList{"a", "", "c"}});
  r.set("blob", FieldValue{Bytes{0, 255, 10}});
  r.set("gone", std::nullopt);  // a removal among the changed keys
  detail::RecordAccess::setSystem(r, SystemFields{"7-42", "_alice", "_bob", Date(std::chrono::milliseconds(1000)),
                                                  Date(std::chrono::milliseconds(2000))});

  auto j = recordToJson(r, true);
  ASSERT_TRUE(j.has_value());
  // Through the text that crosses the wire, not only the JSON tree.
  auto back = recordFromJson(Json::parse(j->dump()));
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, r);
  EXPECT_EQ(back->changedKeys(), r.changedKeys());
  EXPECT_EQ(*back->changeTag(), "7-42");
  EXPECT_EQ(back->get<FieldDate>("when")->sinceReference, 819584426.1234567);

  // NaN is no JSON number, and equals nothing, so it is checked apart.
  r.set("ratio", FieldValue{std::nan("")});
  back = recordFromJson(*recordToJson(r, false));
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(std::isnan(*back->get<double>("ratio")));
  EXPECT_TRUE(back->changedKeys().empty());

  // A file travels as its content address, and comes back as the file of
  // that name in the folder the reader keeps assets in.
  Record withFile("Font", RecordID{"f", ZoneID{"Z"}});
  withFile.set("file", FieldValue{Asset{"/tmp/x"}});
  EXPECT_EQ(recordToJson(withFile, true).error().code(), CloudErrorCode::invalidArguments);  // not uploaded
  const std::string hash(64, 'a');
  const AssetRefs refs{{"/tmp/x", AssetRef{hash, 12}}};
  auto sent = recordToJson(withFile, true, &refs);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->at("fields").at("file"), (Json{{"a", {{"hash", hash}, {"size", 12}}}}));
  EXPECT_EQ(assetHashes(sent->at("fields")), std::vector<std::string>{hash});
  auto fetched = recordFromJson(*sent, "/cache/assets");
  ASSERT_TRUE(fetched.has_value());
  EXPECT_EQ(fetched->get<Asset>("file")->file, std::filesystem::path("/cache/assets") / hash);
}

TEST(Wire, MalformedRecordsAreRefusedWithTheirReason) {
  const Json good = *recordToJson(Record("Note", RecordID{"n", ZoneID{"Z"}}), true);
  struct Case {
    const char* what;
    Json record;
  };
  auto with = [&](const char* key, Json value) {
    Json j = good;
    j[key] = std::move(value);
    return j;
  };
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
    auto decoded = recordFromJson(c.record);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().code(), CloudErrorCode::invalidArguments);
    EXPECT_FALSE(decoded.error().message().empty());
    EXPECT_FALSE(saveRequestFromJson(c.record).has_value());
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
  ASSERT_NE(back.serverRecord(), nullptr);
  EXPECT_EQ(*back.serverRecord()->get<std::string>("text"), "theirs");
  EXPECT_EQ(back.retryAfter(), std::chrono::milliseconds(1500));
  EXPECT_EQ(errorFromJson(Json{{"code", 999}}).code(), CloudErrorCode::internalError);
}

}  // namespace
}  // namespace norvo::clouddb::wire
