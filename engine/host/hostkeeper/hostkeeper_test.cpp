#include "engine/host/hostkeeper/hostkeeper.h"

#include <gtest/gtest.h>

namespace norvo::hostkeeper {
namespace {

TEST(Builds, BuildOfAProgramPath) {
  const std::string home = "/home/ann";
  struct Case {
    std::string path;
    std::string build;
  };
  const Case cases[] = {
      {"/home/ann/.local/share/tovrel/0.1.0+12.4f7a2c9e/tovrel-keeper", "0.1.0+12.4f7a2c9e"},
      {"/home/ann/.local/share/tovrel/b_1-x/bin/deeper/prog", "b_1-x"},
      {"/home/ann/.local/share/tovrel/0.1.0", ""},        // the build folder itself
      {"/home/ann/.local/share/tovrel/0.1.0/", "0.1.0"},  // a "/" follows the name
      {"/home/ann/.local/share/tovrel//prog", ""},
      {"/home/ann/.local/share/tovrel/has blank/prog", ""},
      {"/home/ann/.local/share/tovrel/bühne/prog", ""},
      {"/home/ann/.local/share/tovrelx/0.1.0/prog", ""},
      {"/home/bob/.local/share/tovrel/0.1.0/prog", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(buildOf(home, c.path), c.build) << c.path;
  EXPECT_EQ(buildOf("/home/ann/", cases[0].path), cases[0].build);
  EXPECT_EQ(programs("/home/ann"), "/home/ann/.local/share/tovrel");
}

TEST(Builds, PlainNames) {
  for (const char* name : {"0.1.0+12.4f7a2c9e", "a", "A-Z_a.z+0"}) EXPECT_TRUE(isPlain(name)) << name;
  for (const char* name : {"", "a b", "a/b", "ä", "a:b", "a\n"}) EXPECT_FALSE(isPlain(name)) << name;
}

TEST(Builds, ProgramDirOutsideAndInsideABundle) {
  EXPECT_EQ(programDir("/home/ann/.local/share/tovrel/b1/tovrel-keeper"), "/home/ann/.local/share/tovrel/b1");
  EXPECT_EQ(programDir("/Applications/Norvo.app/Contents/MacOS/tovrel-keeper"), "/Applications");
  EXPECT_EQ(programDir("/opt/x/MacOS/tovrel-keeper"), "/opt/x/MacOS");
  EXPECT_EQ(programDir("/opt/Norvo/Contents/MacOS/tovrel-keeper"), "/opt/Norvo/Contents/MacOS");
  EXPECT_EQ(programDir("/tovrel-keeper"), "/");
}

TEST(Builds, KeeperProgramNamesThisProgram) {
  using V = std::vector<std::string>;
  EXPECT_EQ(keeperProgram({"tovrel-keeper", "serial", "/dev/ttyUSB0"}, "/opt/k"), (V{"/opt/k", "serial", "/dev/ttyUSB0"}));
  EXPECT_EQ(keeperProgram({"/usr/bin/tovrel-keeper", "x"}, "/opt/k"), (V{"/usr/bin/tovrel-keeper", "x"}));
  EXPECT_EQ(keeperProgram({"sh", "tovrel-keeper"}, "/opt/k"), (V{"sh", "tovrel-keeper"}));
  EXPECT_EQ(keeperProgram({}, "/opt/k"), V{});
}

TEST(Answers, StartRequestReadsKnownKeysAndIgnoresOthers) {
  auto j = base::parseJson(R"({"argv":["sh","-l"],"dir":"/tmp","env":{"A":"1","B":null},"term_program":"Norvo",
      "shell_integration":true,"agent":true,"columns":120,"rows":40,"meta":{"owner":"o","persist":true},
      "unknown":[1,2],"dir_extra":5})");
  ASSERT_TRUE(j);
  auto r = startRequestFrom(*j);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->argv, (std::vector<std::string>{"sh", "-l"}));
  EXPECT_EQ(r->dir, "/tmp");
  EXPECT_EQ(r->env, (std::map<std::string, std::string>{{"A", "1"}, {"B", ""}}));
  EXPECT_EQ(r->termProgram, "Norvo");
  EXPECT_TRUE(r->shellIntegration);
  EXPECT_TRUE(r->agent);
  EXPECT_EQ(r->columns, 120);
  EXPECT_EQ(r->rows, 40);
  EXPECT_EQ(r->meta.owner, "o");
  EXPECT_TRUE(r->meta.persist);

  auto empty = startRequestFrom(base::Json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ(base::dumpLine(toJson(*empty)), base::dumpLine(toJson(StartRequest{})));
  EXPECT_EQ(base::dumpLine(toJson(StartRequest{})),
            R"({"meta":{"owner":"","persist":false,"title":"","directory":""}})");
}

TEST(Answers, KeyOrderAndOmittedKeys) {
  EXPECT_EQ(base::dumpLine(toJson(StartAnswer{"0123456789abcdef", ""})), R"({"keeper_id":"0123456789abcdef"})");
  EXPECT_EQ(base::dumpLine(toJson(StartAnswer{"", "no"})), R"({"error":"no"})");
  EXPECT_EQ(base::dumpLine(toJson(BuildsAnswer{})), R"({"builds":[]})");
  EXPECT_EQ(base::dumpLine(toJson(BuildsAnswer{{"a", "b"}, "e"})), R"({"builds":["a","b"],"error":"e"})");
  EXPECT_EQ(base::dumpLine(toJson(ListAnswer{})), R"({"boot":"","keepers":[]})");

  ListAnswer full;
  full.boot = "b";
  full.error = "e";
  full.home = "/h";
  Listed listed;
  listed.description.keeperId = "k";
  listed.program = "vim notes";
  full.keepers = {listed, Listed{}};
  keeper::End end;
  end.keeperId = "k2";
  end.how = "closed";
  full.ended = {end};
  const std::string line = base::dumpLine(toJson(full));
  EXPECT_EQ(line,
            R"({"boot":"b","keepers":[)"
            R"({"version":1,"keeper_id":"k","keeper_pid":0,"pid":0,"started":0,)"
            R"("meta":{"owner":"","persist":false,"title":"","directory":""},"exited":false,"program":"vim notes"},)"
            R"({"version":1,"keeper_id":"","keeper_pid":0,"pid":0,"started":0,)"
            R"("meta":{"owner":"","persist":false,"title":"","directory":""},"exited":false}],)"
            R"("error":"e","home":"/h","ended":[{"version":1,"keeper_id":"k2","ended":0,"how":"closed"}]})");
}

}  // namespace
}  // namespace norvo::hostkeeper
