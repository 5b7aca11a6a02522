// "key-trust.json": its bytes, how it reads, and what becomes of a file
// that cannot be read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "appsync/testing/app_sync_fixture.h"
#include "base/private_file.h"
#include "platform/system_log.h"

namespace norvo::appsync {
namespace {

const sync::TrustedKey kWeb{"web.example", "ssh-ed25519 AAAAC3web/key"};
const sync::TrustedKey kBox{"[box.example]:2222", "ssh-rsa AAAAB3box"};

class TrustFileTest : public testing::AppSyncTest {};

// Written by hand from the file's description: sorted by host ("[" before
// "w"), compact, slashes escaped, seconds since 2001 with their fraction.
TEST_F(TrustFileTest, SavedBytesAreTheDescribedForm) {
  const TrustTable table = {{kWeb, {hosts::Date{800000000.5}, "Ada's laptop"}},
                            {kBox, {hosts::Date{12.0}, "Grace/desk"}}};
  const std::string fixture =
      R"([{"key":{"host":"[box.example]:2222","key":"ssh-rsa AAAAB3box"},"trust":{"trusted":12.0,"device":"Grace\/desk"}},)"
      R"({"key":{"host":"web.example","key":"ssh-ed25519 AAAAC3web\/key"},"trust":{"trusted":800000000.5,"device":"Ada's laptop"}}])";
  EXPECT_EQ(encodeTrust(table), fixture);
  EXPECT_EQ(decodeTrust(fixture).value(), table);
}

TEST_F(TrustFileTest, ReadingRules) {
  // Members in any order, unknown ones ignored; of two entries for one key
  // the first wins.
  const auto read = decodeTrust(
      R"([{"trust":{"device":"first","trusted":1,"extra":true},"key":{"key":"k","host":"h"}},)"
      R"({"key":{"host":"h","key":"k"},"trust":{"trusted":2,"device":"second"}}])");
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(read->begin()->second.device, "first");
  for (const char* bad : {R"({"key":1})", R"([{"key":{"host":"h","key":"k"}}])",
                          R"([{"key":{"host":"h","key":"k"},"trust":{"trusted":"soon","device":"d"}}])", "[1]",
                          "not json"})
    EXPECT_FALSE(decodeTrust(bad)) << bad;
}

TEST_F(TrustFileTest, AMissingFileIsEmptyAndTheFirstMarkWritesItPrivate) {
  AppSync& s = make();
  EXPECT_TRUE(s.trustTable().empty());
  report({kWeb});
  EXPECT_FALSE(std::filesystem::exists(trustPath()));
  report({kWeb, kBox});
  ASSERT_TRUE(std::filesystem::exists(trustPath()));
  struct stat st {};
  ASSERT_EQ(::stat(trustPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(base::readFile(trustPath()).value(),
            R"([{"key":{"host":"[box.example]:2222","key":"ssh-rsa AAAAB3box"},"trust":{"trusted":800000000.5,"device":"Ada's laptop"}}])");
}

TEST_F(TrustFileTest, TwoEntriesForOneKeyBecomeOneAtTheNextSave) {
  folder_.write("key-trust.json",
                R"([{"key":{"host":"web.example","key":"ssh-ed25519 AAAAC3web/key"},"trust":{"trusted":1,"device":"one"}},)"
                R"({"key":{"host":"web.example","key":"ssh-ed25519 AAAAC3web/key"},"trust":{"trusted":2,"device":"two"}}])");
  AppSync& s = make();
  ASSERT_EQ(s.trustTable().size(), 1u);
  EXPECT_EQ(s.trustTable().at(kWeb).device, "one");
  s.saveTrust();
  EXPECT_EQ(decodeTrust(base::readFile(trustPath()).value()).value().size(), 1u);
  EXPECT_EQ(base::readFile(trustPath()).value().find("\"two\""), std::string::npos);
}

// A file that cannot be read starts an empty table, as before; its bytes
// are kept aside before the first save replaces them.
TEST_F(TrustFileTest, AnUnreadableFileIsCopiedAsideBeforeASaveReplacesIt) {
  const std::string damaged = R"([{"key":{"host":"web.example"}}])";
  folder_.write("key-trust.json", damaged);
  AppSync& s = make();
  EXPECT_TRUE(s.trustTable().empty());
  report({kWeb});
  report({kWeb, kBox});
  EXPECT_EQ(s.trustTable().size(), 1u);
  std::vector<std::string> copies;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
    if (entry.path().filename().string().starts_with("key-trust.json.unreadable-")) copies.push_back(entry.path());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(base::readFile(copies[0]).value(), damaged);
  EXPECT_EQ(decodeTrust(base::readFile(trustPath()).value()).value(), s.trustTable());
}

// A save that fails is logged and changes nothing in memory.
TEST_F(TrustFileTest, AFailedSaveIsLogged) {
  std::vector<std::string> errors;
  auto previous = platform::setSystemLogSink([&](Level level, std::string_view, std::string_view, std::string_view text) {
    if (level == Level::error) errors.emplace_back(text);
  });
  AppSync& s = make();
  report({});
  std::filesystem::create_directory(trustPath());  // a folder where the file goes
  report({kWeb});
  platform::setSystemLogSink(std::move(previous));
  EXPECT_EQ(s.trustTable().size(), 1u);
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& line) {
    return line.starts_with("Norvo: when keys were trusted could not be saved: ");
  }));
}

}  // namespace
}  // namespace norvo::appsync
