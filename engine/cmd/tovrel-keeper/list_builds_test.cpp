// `list` and `builds` over a folder of real keepers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/cmd/tovrel-keeper/command_line.h"
#include "engine/cmd/tovrel-keeper/test_support.h"
#include "engine/host/hostboot/hostboot.h"

namespace norvo::tovrelkeeper {
namespace {

using namespace testing;

base::OrderedJson answerOf(const Ran& r) {
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
  auto j = base::parseOrderedJson(r.out);
  EXPECT_TRUE(j) << r.out;
  return j ? *j : base::OrderedJson();
}

const base::OrderedJson* listed(const base::OrderedJson& answer, const std::string& id) {
  for (const auto& k : answer["keepers"])
    if (k["keeper_id"] == id) return &k;
  return nullptr;
}

TEST(ListIntegration, KeepersWithTheirFrontProgramAndTheEnded) {
  KeepersFolder folder;
  const std::string home = folder.at("home");
  fs::create_directory(home);
  const std::vector<std::string> env = {folder.env(), "HOME=" + home};
  const std::string busy = folder.start(R"({"argv":["sh"]})");
  const std::string done = folder.start(R"({"argv":["true"]})");
  const std::string gone = folder.start(R"({"argv":["sh"]})");
  ASSERT_FALSE(busy.empty() || done.empty() || gone.empty());

  auto holder = keeper::dial(folder.at(busy + ".sock"));
  ASSERT_TRUE(holder);
  ASSERT_TRUE((*holder)->input("sleep 1000\n"));
  auto leaving = keeper::dial(folder.at(gone + ".sock"));
  ASSERT_TRUE(leaving);
  (*leaving)->hangup({});  // the holder's goodbye ends that keeper

  base::OrderedJson answer;
  // What runs in a shell, and that a keeper ended, are found out by polling the process table and folder.
  ASSERT_TRUE(eventually([&] {
    answer = answerOf(run({"list"}, "", env));
    const auto* b = listed(answer, busy);
    const auto* d = listed(answer, done);
    return b != nullptr && b->value("program", "") == "sleep 1000" && d != nullptr && d->value("exited", false) &&
           listed(answer, gone) == nullptr && answer.contains("ended");
  })) << answer.dump();

  std::vector<std::string> keys;
  for (const auto& [k, v] : answer.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"boot", "keepers", "home", "ended"}));
  EXPECT_EQ(answer["boot"], hostboot::id());
  EXPECT_EQ(answer["home"], home);
  EXPECT_EQ(answer["keepers"].size(), 2u);
  const auto& b = *listed(answer, busy);
  EXPECT_EQ(b.begin().key(), "version");
  EXPECT_EQ(std::prev(b.end()).key(), "program");
  EXPECT_EQ(b["build"], std::string(buildName()));
  EXPECT_FALSE(listed(answer, done)->contains("program"));
  ASSERT_EQ(answer["ended"].size(), 1u);
  EXPECT_EQ(answer["ended"][0]["keeper_id"], gone);
  EXPECT_EQ(answer["ended"][0]["how"], "closed");
}

TEST(ListIntegration, BuildsInUseFromKeepersAndProcesses) {
  KeepersFolder folder;
  const std::string home = folder.at("home");
  const std::string other = home + "/.local/share/tovrel/0.0.9+1.abcdef12";
  fs::create_directories(other);
  fs::copy_file("/bin/sleep", other + "/sleep");
  const std::vector<std::string> env = {folder.env(), "HOME=" + home};

  base::OrderedJson answer = answerOf(run({"builds", "extra"}, "", env));
  EXPECT_EQ(answer.dump(), R"({"builds":[]})");

  ASSERT_FALSE(folder.start(R"({"argv":["sh"]})").empty());
  ASSERT_FALSE(folder.start(R"({"argv":["sh"]})").empty());
  Child running = Child::spawn({other + "/sleep", "1000"}, {});
  Ran r = run({"builds"}, "", env);
  EXPECT_EQ(r.status, 0);
  answer = answerOf(r);
  const std::vector<std::string> expected = {"0.0.9+1.abcdef12", std::string(buildName())};
  EXPECT_EQ(answer.dump(), base::OrderedJson({{"builds", expected}}).dump());
}

}  // namespace
}  // namespace norvo::tovrelkeeper
