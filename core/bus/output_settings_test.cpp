#include "core/bus/output_settings.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace norvo::bus {
namespace {

TEST(ColorsOf, SetsWhatTheMessageHoldsOverTheDefaults) {
  terminal::v1::TerminalColors m;
  m.set_foreground(0x111111);
  m.set_background(0x222222);
  term::Colors got = colorsOf(m);
  EXPECT_EQ(got.foreground, 0x111111u);
  EXPECT_EQ(got.background, 0x222222u);
  EXPECT_EQ(got.cursor, 0x000000u) << "a missing cursor colour is black";
  EXPECT_EQ(got.palette, term::kDefaultColors.palette);

  // Twenty palette entries set the sixteen colours there are; two set two.
  for (std::uint32_t i = 0; i < 20; ++i) m.add_palette(0xA00000 + i);
  got = colorsOf(m);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(got.palette[i], 0xA00000 + i);
  m.clear_palette();
  m.add_palette(0x010101);
  m.add_palette(0x020202);
  got = colorsOf(m);
  EXPECT_EQ(got.palette[1], 0x020202u);
  EXPECT_EQ(got.palette[2], term::kDefaultColors.palette[2]);
}

TEST(CompileTriggers, AllOrNothing) {
  WireTriggers wire;
  auto add = [&](std::string id, std::string pattern) {
    auto* t = wire.Add();
    t->set_id(std::move(id));
    t->set_pattern(std::move(pattern));
    t->set_highlight(true);
  };
  add("digits", R"((?i)^id \d+$)");
  add("lazy", "a+?b");
  auto ok = compileTriggers(wire);
  ASSERT_TRUE(ok.has_value());
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[1].id, "lazy");
  EXPECT_TRUE((*ok)[1].highlight);
  EXPECT_TRUE(re2::RE2::FullMatch("ID 42", *(*ok)[0].pattern));

  add("quote\"d", "(open");
  auto bad = compileTriggers(wire);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), R"(trigger "quote\"d": missing ): (open)");
  EXPECT_TRUE(compileTriggers(WireTriggers{})->empty());
}

}  // namespace
}  // namespace norvo::bus
