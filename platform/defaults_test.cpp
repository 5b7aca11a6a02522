/*
 * Checks how MemoryDefaults answers reads. A stored value goes before a registered default, the
 * typed getters give nothing for a value of another kind, and readBool() also makes a yes or no of
 * numbers and text. Each test, and each row of the readBool() table, builds its own store, so
 * nothing carries over.
 */
#include "platform/defaults.h"

#include <gtest/gtest.h>

#include <limits>

namespace norvo::platform {
namespace {

using Value = Defaults::Value;

TEST(MemoryDefaults, StoredValueHidesRegisteredDefaultUntilRemoved) {
  MemoryDefaults defaults;
  EXPECT_FALSE(defaults.get("sync.enabled"));
  defaults.registerDefaults({{"sync.enabled", Value(true)}});
  EXPECT_EQ(defaults.getBool("sync.enabled"), true);
  // contains() and keys() speak only of stored values, so a key that getBool() answers from its
  // registered default still counts as absent.
  EXPECT_FALSE(defaults.contains("sync.enabled"));

  defaults.setBool("sync.enabled", false);
  EXPECT_EQ(defaults.getBool("sync.enabled"), false);
  defaults.remove("sync.enabled");
  EXPECT_EQ(defaults.getBool("sync.enabled"), true);
  EXPECT_TRUE(defaults.keys().empty());
  // The two writes are setBool() and remove(); registering a default is not counted.
  EXPECT_EQ(defaults.writes(), 2u);
}

TEST(MemoryDefaults, TypedReadsGiveOnlyTheirType) {
  MemoryDefaults defaults({{"a.bool", Value(true)},
                           {"a.int", Value(std::int64_t{14})},
                           {"a.double", Value(14.5)},
                           {"a.whole", Value(14.0)},
                           {"a.text", Value(std::string("14"))},
                           {"a.data", Value(Defaults::Data{"\x00\x01"})}});
  EXPECT_EQ(defaults.getInt("a.int"), 14);
  EXPECT_EQ(defaults.getDouble("a.int"), 14.0);
  // A double passes as an integer only when it is whole: 14.0 gives 14, while 14.5 gives nothing
  // rather than a cut-off 14.
  EXPECT_EQ(defaults.getInt("a.whole"), 14);
  EXPECT_FALSE(defaults.getInt("a.double"));
  EXPECT_EQ(defaults.getDouble("a.double"), 14.5);
  // Text is never a number and a number never text: stored forms are kept apart.
  EXPECT_FALSE(defaults.getDouble("a.text"));
  EXPECT_FALSE(defaults.getInt("a.text"));
  EXPECT_FALSE(defaults.getString("a.int"));
  EXPECT_FALSE(defaults.getString("a.data"));
  EXPECT_FALSE(defaults.getData("a.text"));
  EXPECT_FALSE(defaults.getBool("a.int"));
  EXPECT_EQ(defaults.getData("a.data"), Defaults::Data{"\x00\x01"});
  EXPECT_EQ(defaults.getString("a.text"), "14");

  // Neither double has a 64-bit integer value, and C++ leaves such a cast undefined, so getInt()
  // has to give nothing here.
  defaults.setDouble("a.nan", std::numeric_limits<double>::quiet_NaN());
  EXPECT_FALSE(defaults.getInt("a.nan"));
  defaults.setDouble("a.huge", 1e300);
  EXPECT_FALSE(defaults.getInt("a.huge"));
}

// A const char* turns into bool by a built-in conversion, so a literal could end up stored as
// true; the failed getBool() shows that it did not.
TEST(MemoryDefaults, StringLiteralIsStoredAsText) {
  MemoryDefaults defaults;
  defaults.setString("terminal.bell", "flash");
  EXPECT_EQ(defaults.getString("terminal.bell"), "flash");
  EXPECT_FALSE(defaults.getBool("terminal.bell"));
}

TEST(MemoryDefaults, ReadBoolLeniently) {
  // Without `stored` the key is never set; `absent` is the fallback handed to readBool(). The two
  // Data rows differ only in it and give it back, so bytes count as no answer.
  struct Case {
    std::optional<Value> stored;
    bool absent;
    bool expected;
  };
  const Case cases[] = {
      {std::nullopt, false, false},
      {std::nullopt, true, true},
      {Value(false), true, false},
      {Value(std::int64_t{0}), true, false},
      {Value(std::int64_t{2}), false, true},
      {Value(0.5), false, true},
      {Value(std::string("YES")), false, true},
      {Value(std::string("  true")), false, true},
      {Value(std::string("-007")), false, true},
      {Value(std::string("000")), true, false},
      {Value(std::string("no")), true, false},
      {Value(std::string("")), true, false},
      {Value(Defaults::Data{"1"}), true, true},
      {Value(Defaults::Data{"1"}), false, false},
  };
  for (const auto& c : cases) {
    MemoryDefaults defaults;
    if (c.stored) defaults.set("k.b", *c.stored);
    EXPECT_EQ(defaults.readBool("k.b", c.absent), c.expected) << "case " << (&c - cases);
  }
}

}  // namespace
}  // namespace norvo::platform
