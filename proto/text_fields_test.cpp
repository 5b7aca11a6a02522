#include "proto/text_fields.h"

#include <gtest/gtest.h>

#include <string>

#include "proto/decode.h"

namespace norvo::proto {
namespace {

namespace core = norvo::core::v1;

// Bad texts in a singular field, in a message of a repeated field and in a
// repeated text field get U+FFFD for their bad bytes; good texts and bytes
// stay; the receiver then takes the message it refused.
TEST(TextFields, BadTextsAtAnyDepthAreReplacedAndTheMessageArrives) {
  core::CoreToApp folder;
  folder.mutable_folder()->set_path("/home/ann/caf\xe9");
  folder.mutable_folder()->add_entries()->set_name("plain");
  folder.mutable_folder()->add_entries()->set_name("\xff\xfe" "x\xc3");
  core::CoreToApp paths;
  paths.mutable_remote_paths()->add_paths("/ok");
  paths.mutable_remote_paths()->add_paths("/bad\xed\xa0\x80");
  for (core::CoreToApp* m : {&folder, &paths}) {
    ASSERT_TRUE(holdsBadText(*m));
    ASSERT_FALSE(decodeCoreToApp(m->SerializeAsString()).has_value()) << "the receiver refuses it as it is";
    replaceBadText(*m);
    EXPECT_FALSE(holdsBadText(*m));
    EXPECT_TRUE(decodeCoreToApp(m->SerializeAsString()).has_value());
  }
  EXPECT_EQ(folder.folder().path(), "/home/ann/caf\xef\xbf\xbd");
  EXPECT_EQ(folder.folder().entries(0).name(), "plain");
  EXPECT_EQ(folder.folder().entries(1).name(), "\xef\xbf\xbd\xef\xbf\xbdx\xef\xbf\xbd");
  EXPECT_EQ(paths.remote_paths().paths(0), "/ok");
  EXPECT_EQ(paths.remote_paths().paths(1), "/bad\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");

  core::CoreToApp good;
  good.mutable_folder()->set_path("/home/ann/café");
  EXPECT_FALSE(holdsBadText(good));
}

}  // namespace
}  // namespace norvo::proto
