/*
 * Checks the JSON records by comparing exact output text, which pins key order and omitted keys,
 * and by parsing text back into records. Malformed and mistyped payloads have to fail as a whole.
 */
#include "engine/keeper/records.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace norvo::keeper {
namespace {

TEST(Records, MetaOmitsEmptyKeysAndRoundTrips) {
  Meta m;
  EXPECT_EQ(base::dumpLine(toJson(m)), R"({"owner":"","persist":false,"title":"","directory":""})");

  m.owner = "o";
  m.persist = true;
  m.restorationId = "r";
  m.server = Server{8080, "t"};
  m.clientId = "c1";
  m.startedBy = Who{"app", "id"};
  const std::string text = base::dumpLine(toJson(m));
  EXPECT_EQ(text,
            R"({"owner":"o","persist":true,"title":"","directory":"","restoration_id":"r",)"
            R"("server":{"port":8080,"token":"t"},"client_id":"c1","started_by":{"client":"app","client_id":"id"}})");
  // Keys left out of the text, such as client and origin, have to come back as empty strings for
  // the comparison to hold.
  auto back = parseRecord<Meta>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);
}

TEST(Records, ReadersIgnoreUnknownKeysAndRejectWrongTypes) {
  // A null for a known key counts as absent rather than as a wrong type.
  auto who = parseRecord<Who>(R"({"client":"a","future":[1,2],"client_id":null})");
  ASSERT_TRUE(who);
  EXPECT_EQ(who->client, "a");
  EXPECT_TRUE(who->clientId.empty());

  EXPECT_TRUE(parseRecord<Who>("{}")->empty());
  // The first two are not JSON at all; [] and 3 parse but are no objects; the last has a number
  // where text belongs.
  for (const char* bad : {"", "not json", "[]", "3", R"({"client":5})"}) EXPECT_FALSE(parseRecord<Who>(bad)) << bad;
  // The mistake sits in a nested record, and the outer one must fail with it.
  EXPECT_FALSE(parseRecord<Meta>(R"({"started_by":"x"})"));
  EXPECT_FALSE(parseRecord<FrontLease>(R"({"for":"90"})"));
  EXPECT_EQ(parseRecord<FrontLease>(R"({"for":-5})")->seconds, -5);
}

TEST(Records, InfoAndPresentKeepOrderAndOmitEmpty) {
  // The second port has only default values beside its number, so it shrinks to {"port":8080}.
  Info i{"vim", 42, "/tmp", "", {{22, true, "sshd"}, {8080, false, ""}}, "", ""};
  EXPECT_EQ(base::dumpLine(toJson(i)),
            R"({"program":"vim","program_pid":42,"directory":"/tmp",)"
            R"("ports":[{"port":22,"everywhere":true,"process":"sshd"},{"port":8080}]})");
  EXPECT_EQ(*parseRecord<Info>(base::dumpLine(toJson(i))), i);

  // The empty watcher must survive as {} and keep its place before the other one.
  Present p{true, Who{"a", ""}, {Who{}, Who{"b", "2"}}};
  EXPECT_EQ(base::dumpLine(toJson(p)), R"({"holding":true,"holder":{"client":"a"},"watchers":[{},{"client":"b","client_id":"2"}]})");
  EXPECT_EQ(base::dumpLine(toJson(Present{})), R"({"holding":false})");
}

TEST(Records, HelloCarriesExitState) {
  // exited is true and push false, which shows one flag written and the other left out.
  Hello h{1, "0123456789abcdef", 7, 80, 24, 1700000000, {}, true, false};
  const std::string text = base::dumpLine(toJson(h));
  EXPECT_EQ(text.find("push"), std::string::npos);
  auto back = parseRecord<Hello>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->keeperId, "0123456789abcdef");
  EXPECT_TRUE(back->exited);
  EXPECT_EQ(base::dumpLine(toJson(Exit{-1, "SIGKILL"})), R"({"code":-1,"signal":"SIGKILL"})");
}

}  // namespace
}  // namespace norvo::keeper
