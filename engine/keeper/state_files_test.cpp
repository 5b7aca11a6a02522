#include "engine/keeper/state_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include <fmt/format.h>

#include "engine/keeper/event_log.h"
#include "engine/keeper/keeper_test_support.h"

namespace norvo::keeper {
namespace {

using test_support::Folder;
using test_support::slurp;

TEST(StateFiles, PathsAndIdentifiers) {
  EXPECT_EQ(socketPath("/k", "0123456789abcdef"), "/k/0123456789abcdef.sock");
  EXPECT_EQ(descriptionPath("/k/ab.sock"), "/k/ab.json");
  EXPECT_EQ(agentLockPath("/k/ab"), "/k/ab.agentlock");
  for (const char* good : {"0123456789abcdef", "0123456789ABCDEF"}) EXPECT_TRUE(validId(good)) << good;
  for (const char* bad : {"", "0123456789abcde", "0123456789abcdef0", "0123456789abcdeg", "../3456789abcdef"})
    EXPECT_FALSE(validId(bad)) << bad;
}

TEST(StateFiles, DescriptionRoundTripsAndRejectsWrongTypes) {
  Description d;
  d.keeperId = "0123456789abcdef";
  d.keeperPid = 10;
  d.pid = 11;
  d.started = 1700000000;
  d.exited = true;
  d.exit = Exit{-1, "SIGHUP"};
  d.preview = {"$ ls", "ok"};
  d.status = "working";
  d.watchers = {Who{}, Who{"phone", "w1"}};
  const std::string text = base::dumpLine(toJson(d));
  auto back = parseDescription(text);
  ASSERT_TRUE(back) << text;
  EXPECT_EQ(base::dumpLine(toJson(*back)), text);
  EXPECT_EQ(text.find("attached"), std::string::npos);

  for (const char* bad : {"", "[]", R"({"keeper_pid":"10"})", R"({"preview":[1]})", R"({"watchers":{}})"})
    EXPECT_FALSE(parseDescription(bad)) << bad;
  EXPECT_FALSE(parseEnd(R"({"events":"x"})"));
}

TEST(StateFiles, EndRecordIsReplacedOnlyWhenAsked) {
  Folder f;
  const std::string path = f.at("k.end");
  End first;
  first.how = "closed";
  End second;
  second.how = "lost";
  writeEnd(path, first, /*replace=*/false);
  writeEnd(path, second, /*replace=*/false);
  EXPECT_EQ(parseEnd(slurp(path))->how, "closed");
  writeEnd(path, second, /*replace=*/true);
  EXPECT_EQ(parseEnd(slurp(path))->how, "lost");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(EventLog, LinesAreStampedAndTheLogKeepsItsSecondHalf) {
  Folder f;
  const std::string path = f.at("k.log");
  EventLog log(path);
  log.note("a client attached");
  EXPECT_TRUE(std::regex_match(slurp(path), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} a client attached\n)")))
      << slurp(path);

  // About 65,000 bytes of numbered lines, then one of 600.
  std::string old;
  for (int i = 0; old.size() < 65000; ++i) old += fmt::format("2025-03-07 09:05:02.041 line {:05}\n", i);
  old.resize(old.rfind('\n', 65000) + 1);
  std::ofstream(path, std::ios::trunc) << old;
  const std::string big(600 - 24, 'x');
  log.note(big);
  const std::string now = slurp(path);
  EXPECT_LT(now.size(), old.size() / 2 + 700);
  EXPECT_GT(now.size(), old.size() / 2 - 100);
  const std::string kept = now.substr(0, now.size() - (24 + big.size() + 1));
  EXPECT_TRUE(old.ends_with(kept)) << "the cut is not a tail of the old log";
  EXPECT_TRUE(kept.starts_with("2025-03-07 09:05:02.041 line ")) << kept.substr(0, 40);
  EXPECT_TRUE(now.ends_with(" " + big + "\n"));

  auto last = lastEvents(path, 2);
  ASSERT_EQ(last.size(), 2u);
  EXPECT_TRUE(last[1].ends_with(big));

  log.remove();
  log.note("after");
  struct stat st;
  EXPECT_NE(::stat(path.c_str(), &st), 0);
}

TEST(EventLog, LastEventsReadsTheTail) {
  Folder f;
  const std::string path = f.at("k.log");
  std::ofstream(path) << "a\nb\nc\n\n";
  EXPECT_EQ(lastEvents(path, 2), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(lastEvents(path, 12), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(lastEvents(f.at("none.log"), 12).empty());
}

}  // namespace
}  // namespace norvo::keeper
