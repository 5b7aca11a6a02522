#include "proto/text_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/byte_names.h"
#include "proto/decode.h"

namespace norvo::proto {
namespace {

namespace core = norvo::core::v1;

// A name or path of a host's files that is not UTF-8, at any depth, takes the
// form that keeps its bytes; any other bad text gets U+FFFD. The receiver
// then takes the message it refused, and the names come back as their bytes.
TEST(TextFields, NamesKeepTheirBytesAndOtherBadTextsAreReplaced) {
  core::CoreToApp folder;
  folder.mutable_folder()->set_path("/home/ann/caf\xe9");
  folder.mutable_folder()->add_entries()->set_name("plain");
  folder.mutable_folder()->add_entries()->set_name("\xff\xfe" "x\xc3");
  folder.mutable_folder()->add_entries()->set_name("caf\xef\xbf\xbd");
  folder.mutable_folder()->set_error("/home/ann/caf\xe9 may not be read");
  core::CoreToApp paths;
  paths.mutable_remote_paths()->add_paths("/ok");
  paths.mutable_remote_paths()->add_paths("/bad\xed\xa0\x80");
  for (core::CoreToApp* m : {&folder, &paths}) {
    ASSERT_TRUE(holdsBadText(*m));
    ASSERT_FALSE(decodeCoreToApp(m->SerializeAsString()).has_value()) << "the receiver refuses it as it is";
    replaceBadText(*m);
    EXPECT_TRUE(decodeCoreToApp(m->SerializeAsString()).has_value());
  }
  const auto& f = folder.folder();
  EXPECT_EQ(f.entries(0).name(), "plain");
  EXPECT_EQ(f.entries(2).name(), "caf\xef\xbf\xbd") << "a real U+FFFD stays itself";
  EXPECT_NE(f.entries(1).name(), f.entries(2).name());
  EXPECT_EQ(base::shownBytes(f.path()), "/home/ann/caf\xef\xbf\xbd");
  EXPECT_EQ(f.error(), "/home/ann/caf\xef\xbf\xbd may not be read");
  EXPECT_EQ(paths.remote_paths().paths(0), "/ok");

  // What the app hands back names the very bytes again; its encoding tells
  // that it holds a travelling form, a plain request's that it holds none.
  core::AppToCore back;
  back.mutable_list_folder()->set_path(f.path());
  EXPECT_TRUE(mayHoldTravellingForms(back.SerializeAsString()));
  core::AppToCore plain;
  plain.mutable_list_folder()->set_path("/home/ann/café");
  EXPECT_FALSE(mayHoldTravellingForms(plain.SerializeAsString()));
  unescapeHostBytes(back);
  EXPECT_EQ(back.list_folder().path(), "/home/ann/caf\xe9");

  core::AppToCore op;
  op.mutable_file_op()->add_paths(f.path() + "/" + f.entries(1).name());
  op.mutable_file_op()->add_paths(f.path() + "/" + f.entries(2).name());
  op.mutable_file_op()->set_target(f.path());
  unescapeHostBytes(op);
  EXPECT_EQ(op.file_op().paths(0), "/home/ann/caf\xe9/\xff\xfe" "x\xc3");
  EXPECT_EQ(op.file_op().paths(1), "/home/ann/caf\xe9/caf\xef\xbf\xbd");
  EXPECT_EQ(op.file_op().target(), "/home/ann/caf\xe9");

  core::CoreToApp good;
  good.mutable_folder()->set_path("/home/ann/café");
  EXPECT_FALSE(holdsBadText(good));
}

// The envelopes' walk, written from the schemas at build time, finds what
// the walk by reflection finds: texts at every depth, in lists and in the
// other protocol's messages, names by their own rule.
TEST(TextFields, TheEnvelopesWalkAgreesWithReflection) {
  const std::string travelling = base::escapeBytes("caf\xe9");
  auto coreToApp = [](auto fill) {
    core::CoreToApp m;
    fill(m);
    return m;
  };
  const std::vector<std::pair<core::CoreToApp, bool>> sent = {
      {core::CoreToApp(), false},
      {coreToApp([](auto& m) { m.mutable_ready()->add_kept()->set_working_directory("/home/ann"); }), false},
      {coreToApp([](auto& m) { m.mutable_ready()->add_kept()->set_working_directory("/home/ann/caf\xe9"); }), true},
      {coreToApp([](auto& m) {
         m.mutable_ready()->add_kept();
         m.mutable_ready()->add_kept()->set_held_by("\xff");
       }),
       true},
      {coreToApp([](auto& m) { m.mutable_ready()->set_machine("caf\xc3"); }), true},
      {coreToApp([&](auto& m) { m.mutable_folder()->add_entries()->set_name(travelling); }), true},
      {coreToApp([&](auto& m) { m.mutable_folder()->set_error(travelling); }), false},
      {coreToApp([](auto& m) { m.mutable_remote_paths()->add_paths("/ok"); }), false},
      {coreToApp([](auto& m) {
         m.mutable_remote_paths()->add_paths("/ok");
         m.mutable_remote_paths()->add_paths("/bad\xed\xa0\x80");
       }),
       true},
  };
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const auto& [m, bad] = sent[i];
    EXPECT_EQ(holdsBadText(m), bad) << "case " << i;
    EXPECT_EQ(holdsBadText(static_cast<const google::protobuf::Message&>(m)), bad) << "case " << i;
  }

  // The app's envelope is walked by reflection only for a name that holds a
  // travelling form; a travelling form in any other text stays as it is.
  core::AppToCore asked;
  asked.mutable_file_op()->add_paths("/home/ann/café");
  asked.mutable_file_op()->set_target(travelling);
  asked.mutable_file_op()->mutable_destination()->set_host(travelling);
  core::AppToCore unescaped = asked;
  unescapeHostBytes(unescaped);
  EXPECT_EQ(unescaped.file_op().target(), "caf\xe9");
  EXPECT_EQ(unescaped.file_op().paths(0), "/home/ann/café");
  EXPECT_EQ(unescaped.file_op().destination().host(), travelling);
  core::AppToCore plain = asked;
  plain.mutable_file_op()->clear_target();
  const std::string before = plain.SerializeAsString();
  unescapeHostBytes(plain);
  EXPECT_EQ(plain.SerializeAsString(), before);
}

}  // namespace
}  // namespace norvo::proto
