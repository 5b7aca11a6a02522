#include "sync/clouddb/record.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sync/clouddb/detail/record_access.h"

namespace norvo::clouddb {
namespace {

using Json = nlohmann::json;

// The bytes as ledgers written before hold them: the tree of their members.
std::string asTree(const Record& r) {
  Json j = {{"v", 1}, {"type", r.type()}, {"name", r.id().name}, {"zone", r.id().zone.name}, {"owner", r.id().zone.owner}};
  if (const auto& s = r.system()) {
    j["tag"] = s->changeTag;
    j["creator"] = s->creator;
    j["modifier"] = s->lastModifier;
    j["created"] = s->created.time_since_epoch().count();
    j["modified"] = s->modified.time_since_epoch().count();
  }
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

}  // namespace
}  // namespace norvo::clouddb
