// The cards' menus as one table over connection kind, keep choice, edit
// rights, team and groups; the SSH command run by a real shell with a stub
// ssh, and read by the real ssh; group tile lines; the keep setting.
#include "connect/host_menus.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/testing/temp_dir.h"
#include "connect/testing/model_fixture.h"

namespace norvo::connect {
namespace {

using testing::destinationOf;
using testing::idOf;
using testing::savedHost;

// Runs the command through popen's shell and gathers what it prints, a buffer at a time. The exit
// status from pclose is not looked at, so a command that fails shows up only as text that differs
// from what was expected. A pipe that cannot be opened gives an empty string.
std::string stdoutOf(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  ::pclose(pipe);
  return out;
}

// Ports 0 and 22 both leave out -p, and an empty user leaves out the "user@" part. The "--" ends
// ssh's options, so a host that starts with a dash is still read as a destination.
TEST(SSHCommand, WordsAndTheirQuoting) {
  auto jumped = destinationOf("10.0.0.5", "root", 2222);
  jumped.set_jump("bastion");
  jumped.set_forward_agent(true);
  // In the last row the shell text is 'o'\''brien@box': the quote closes, an escaped quote
  // follows, and the quote opens again. The doubled backslash belongs to the C++ literal only.
  const std::vector<std::pair<cv1::Destination, std::string>> rows = {
      {jumped, "ssh -p 2222 -J bastion -- root@10.0.0.5"},
      {destinationOf("box", "", 22), "ssh -- box"},
      {destinationOf("box", "", 0), "ssh -- box"},
      {destinationOf("-oProxyCommand=touch /tmp/x", "", 0), "ssh -- '-oProxyCommand=touch /tmp/x'"},
      {destinationOf("box", "o'brien", 0), "ssh -- 'o'\\''brien@box'"},
  };
  for (const auto& [destination, text] : rows) EXPECT_EQ(sshCommand(destination), text);
  EXPECT_EQ(configCommand("lab box"), "ssh -- 'lab box'");
  // An empty word needs its quotes, since without them it would vanish from the command line.
  EXPECT_EQ(shellWord(""), "''");
}

// Each word comes back intact from a POSIX shell: a stub ssh first on PATH
// prints its arguments one a line.
TEST(SSHCommand, AShellGivesBackEachWord) {
  base::testing::TempDir dir("nv-sshcmd");
  const auto stub = dir.str() + "/ssh";
  {
    // The block closes the stream, so the whole stub is on disk before anything runs it.
    std::ofstream out(stub);
    // The brackets show where each argument starts and ends: "a b" split in two would print [a]
    // and [b] on separate lines instead of [a b].
    out << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n";
  }
  // A file made by ofstream is not executable, and a PATH search would pass over it to the next
  // ssh.
  std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
  // Words a shell would split, run or expand, a lone quote, and one that looks like an option. The
  // second would create a file named pwned if its semicolon were ever taken as the end of a
  // command.
  const std::vector<std::string> hostile = {"a b", "x;touch " + dir.str() + "/pwned", "$(id)", "`id`", "it's",
                                            "-oProxyCommand=id"};
  for (const auto& word : hostile) {
    // The prefixes h and j tell the host and the jump apart from the user in the output. Port 2200
    // makes sure -p is written.
    auto d = destinationOf("h" + word, word, 2200);
    d.set_jump("j" + word);
    // The command goes through a file, so only the inner sh parses it. Put straight into the popen
    // string, it would be mixed with the quoting of the line that sets PATH.
    const auto script = dir.str() + "/cmd";
    { std::ofstream(script) << sshCommand(d); }
    const auto out = stdoutOf("PATH='" + dir.str() + "':\"$PATH\" sh " + script);
    // For the word "a b" the lines after the port are [-J], [ja b], [--] and [a b@ha b].
    EXPECT_EQ(out, "[-p]\n[2200]\n[-J]\n[j" + word + "]\n[--]\n[" + word + "@h" + word + "]\n") << word;
    auto entry = configCommand(word);
    { std::ofstream(script) << entry; }
    EXPECT_EQ(stdoutOf("PATH='" + dir.str() + "':\"$PATH\" sh " + script), "[--]\n[" + word + "]\n") << word;
  }
  // No word was ever run as a command, in any of the rounds above.
  EXPECT_FALSE(std::filesystem::exists(dir.str() + "/pwned"));
}

// With -G ssh prints the settings it worked out and exits without connecting, so the test needs no
// network. The option -F /dev/null keeps the machine's own ssh config out of the result.
TEST(SSHCommand, TheRealSshReadsTheExample) {
  auto d = destinationOf("10.0.0.5", "root", 2222);
  d.set_jump("bastion");
  auto command = sshCommand(d);
  // Position 3 is just after "ssh". The options must come before the "--", after which ssh reads
  // no more of them.
  command.insert(3, " -F /dev/null -G");
  const auto out = stdoutOf(command + " 2>&1");
  // The newlines on both sides match a whole line, so a longer value that merely contains the
  // expected one does not pass.
  EXPECT_NE(out.find("\nuser root\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nhostname 10.0.0.5\n"), std::string::npos);
  EXPECT_NE(out.find("\nport 2222\n"), std::string::npos);
  EXPECT_NE(out.find("\nproxyjump bastion\n"), std::string::npos);
}

class HostMenus : public testing::ModelTest {
 protected:
  // One host of each connection kind, SSH being the one left at the default, and three groups: G1
  // without a team, G2 in a team of the user's own, G3 in another owner's team with view rights
  // only.
  void SetUp() override {
    hosts::HostBook b;
    b.hosts = {savedHost(1, "10.0.0.5", "root", 0), savedHost(2, "10.0.0.6"), savedHost(3, "10.0.0.7")};
    b.hosts[1].connection = hosts::HostConnection::kSerial;
    b.hosts[2].connection = hosts::HostConnection::kTelnet;
    for (unsigned n : {1u, 2u, 3u}) {
      hosts::HostGroup g;
      g.id = idOf(n, 2);
      g.name = fmt::format("G{}", n);
      b.groups.push_back(g);
    }
    hosts::GroupTeam viewer;
    viewer.owner = "Lab Admin";
    viewer.share = hosts::TeamShare{hosts::TeamShare::Role::kViewer, {}, false};
    b.teams[idOf(3, 2)] = viewer;
    // An empty owner is what makes a team the user's own.
    hosts::GroupTeam own;
    b.teams[idOf(2, 2)] = own;
    make(b);
  }
  // Titles, "-" for a divider, "(off)" after a disabled item, children in brackets.
  static std::string shape(const std::vector<MenuItem>& items) {
    std::string out;
    for (const auto& m : items) {
      if (!out.empty()) out += ", ";
      out += m.act == MenuItem::Act::kDivider ? "-" : m.title;
      if (!m.enabled) out += " (off)";
      // A submenu is written by the same function, so nested items get the same marks, as in "Move
      // to Group [G1, G2 (off), -, Remove from Group]".
      if (!m.children.empty()) out += " [" + shape(m.children) + "]";
    }
    return out;
  }
  std::string menuOf(hosts::SavedHost host, bool keeps) {
    return shape(hostMenu(*model_, host, model_->destination(host), keeps));
  }
};

TEST_F(HostMenus, ItemsByKindKeepRightsTeamAndGroups) {
  const auto& book = model_->book();
  // These are copies with another group. The book itself keeps the host ungrouped.
  auto inOwnTeam = book.hosts[0];
  inOwnTeam.groupID = idOf(2, 2);
  auto inViewedTeam = book.hosts[0];
  inViewedTeam.groupID = idOf(3, 2);
  struct Row {
    hosts::SavedHost host;
    bool keeps;
    std::string menu;
  };
  // G3 is missing from each list of groups because its hosts may only be viewed. The serial row
  // passes keeps as true and still gets no shell items. A host already in G2 sees it disabled and
  // can leave it; one in G3 has no move item at all.
  const std::vector<Row> rows = {
      {book.hosts[0], false,
       "New Shell, Keep Shells Running, -, Edit\u2026, Move to Group [G1, G2], Copy SSH Command, -, Remove"},
      {book.hosts[0], true,
       "New Shell, Running Shells\u2026, Stop Keeping Shells, Keep Agents Off Pages, -, Edit\u2026, Move to Group "
       "[G1, G2], Copy SSH Command, -, Remove"},
      {book.hosts[1], true, "Open Serial Console, -, Edit\u2026, Move to Group [G1, G2], -, Remove"},
      {book.hosts[2], false, "Open Telnet Session, -, Edit\u2026, Move to Group [G1, G2], -, Remove"},
      {inOwnTeam, false,
       "New Shell, Keep Shells Running, -, Edit\u2026, Move to Group [G1, G2 (off), -, Remove from Group], Copy SSH "
       "Command, Who May Log In\u2026, -, Remove"},
      {inViewedTeam, false, "New Shell, Keep Shells Running, -, Edit\u2026 (off), Copy SSH Command, -, Remove (off)"},
  };
  for (const auto& row : rows) EXPECT_EQ(menuOf(row.host, row.keeps), row.menu);

  // Without groups the move item goes away instead of opening an empty submenu.
  hosts::HostBook noGroups;
  noGroups.hosts = {book.hosts[0]};
  model_->replaceBook(noGroups);
  EXPECT_EQ(menuOf(noGroups.hosts[0], false), "New Shell, Keep Shells Running, -, Edit\u2026, Copy SSH Command, -, Remove");
}

// A toggle carries the value it will set, not the one in force: the keep item holds true while
// shells are not kept.
TEST_F(HostMenus, TogglesCarryTheirValuesAndAgentsOffIsStoredSorted) {
  const auto host = model_->book().hosts[0];
  const auto d = model_->destination(host);
  auto items = hostMenu(*model_, host, d, false);
  ASSERT_EQ(items[1].act, MenuItem::Act::kKeepShells);
  EXPECT_TRUE(items[1].value);
  model_->rememberKeepChoice(items[1].value, d);
  items = hostMenu(*model_, host, d, true);
  // Once shells are kept, Running Shells and Stop Keeping Shells take places 1 and 2, which puts
  // the agent item at 3.
  ASSERT_EQ(items[3].act, MenuItem::Act::kAgentPages);
  EXPECT_FALSE(items[3].value);
  model_->setAgentPages(items[3].value, d);
  // "alpha" is added second but expected first in the stored list, which shows the sorting.
  model_->setAgentPages(false, destinationOf("alpha"));
  EXPECT_EQ(hostMenu(*model_, host, d, true)[3].title, "Let Agents Use Pages");
  EXPECT_EQ(readTextList(*defaults_, kAgentPagesOffKey), (std::vector<std::string>{"alpha", "root@10.0.0.5"}));
  EXPECT_EQ(shape(configMenu(*model_, d, true)),
            "New Shell, Running Shells\u2026, Stop Keeping Shells, Let Agents Use Pages, -, Copy SSH Command");
  EXPECT_EQ(shape(configMenu(*model_, destinationOf("x"), false)), "New Shell, Keep Shells Running, -, Copy SSH Command");
}

// A bare group reads "1 host", while a jump shortens the count to "1". An open link takes the
// place of "shared", and the spaces around the jump are trimmed.
TEST_F(HostMenus, GroupSubtitles) {
  auto book = model_->book();
  hosts::HostGroup group;
  group.id = idOf(7, 2);
  group.jump = " bastion ";
  hosts::HostGroup plain;
  plain.id = idOf(8, 2);
  hosts::HostGroup cloudy;
  cloudy.id = idOf(9, 2);
  hosts::CloudInventory inventory;
  inventory.id = idOf(9, 3);
  // The inventory is tied to its group by this ID alone.
  inventory.groupID = cloudy.id;
  book.clouds.push_back(inventory);
  EXPECT_EQ(groupSubtitle(plain, 0, book, nullptr), "0 hosts");
  EXPECT_EQ(groupSubtitle(plain, 1, book, nullptr), "1 host");
  EXPECT_EQ(groupSubtitle(group, 1, book, nullptr), "1 \u00B7 via bastion");
  book.teams[group.id] = hosts::GroupTeam{};
  EXPECT_EQ(groupSubtitle(group, 1, book, nullptr), "1 \u00B7 via bastion \u00B7 shared");
  book.teams[group.id].share = hosts::TeamShare{hosts::TeamShare::Role::kOwner, {}, true};
  EXPECT_EQ(groupSubtitle(group, 1, book, nullptr), "1 \u00B7 via bastion \u00B7 link open");
  EXPECT_EQ(groupSubtitle(cloudy, 4, book, &model_->clouds()), "DigitalOcean \u00B7 4 hosts");
}

TEST_F(HostMenus, KeepSettingFromRawValuesAndStoring) {
  EXPECT_EQ(keepSettingFromRaw("Ask First"), KeepSetting::kAsk);
  EXPECT_EQ(keepSettingFromRaw("Keep Running"), KeepSetting::kKeep);
  EXPECT_EQ(keepSettingFromRaw("Plain Shells"), KeepSetting::kPlain);
  // Raw values match by exact case, and an unknown one gives nothing rather than a default.
  EXPECT_EQ(keepSettingFromRaw("ask first"), std::nullopt);
  EXPECT_EQ(keepSettingFromRaw(""), std::nullopt);

  const auto d = destinationOf("box", "ann");
  const auto key = destinationKey(d);
  // A destination with no entry reads as kAsk.
  EXPECT_EQ(keepSettingFor(model_->book(), d), KeepSetting::kAsk);
  const auto before = fileText();
  storeKeepSetting(*model_, KeepSetting::kAsk, d);
  EXPECT_EQ(fileText(), before);  // nothing stored, nothing written
  storeKeepSetting(*model_, KeepSetting::kKeep, d);
  EXPECT_EQ(keepSettingFor(model_->book(), d), KeepSetting::kKeep);
  const auto stamped = model_->book().keepShells.at(key).modified;
  const auto kept = fileText();
  // Storing the same choice again must leave both the time stamp and the file as they were.
  storeKeepSetting(*model_, KeepSetting::kKeep, d);
  EXPECT_EQ(model_->book().keepShells.at(key).modified, stamped);
  EXPECT_EQ(fileText(), kept);
  storeKeepSetting(*model_, KeepSetting::kPlain, d);
  EXPECT_EQ(keepSettingFor(model_->book(), d), KeepSetting::kPlain);
  // Going back to kAsk removes the entry, so asking is never stored as a choice.
  storeKeepSetting(*model_, KeepSetting::kAsk, d);
  EXPECT_FALSE(model_->book().keepShells.contains(key));
}

}  // namespace
}  // namespace norvo::connect
