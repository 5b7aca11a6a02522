// The Trash: its record texts, and trashing, putting back, deleting and
// emptying on this computer (its data folder in the test's folder) and on a
// loopback host over SFTP; beside the freedesktop.org Trash's other users,
// trash-cli and GLib's gio, on this computer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "base/testing/temp_dir.h"
#include "base/utf8.h"
#include "core/files/host.h"
#include "core/files/names.h"
#include "core/files/testing/hosts.h"
#include "core/files/trash.h"

namespace norvo::files {
namespace {

namespace fs = std::filesystem;
using sshc::testing::kTestUid;

// Reads a whole file through its stream buffer. A file that cannot be opened reads as "", the same
// as an empty one, so callers compare with a text that is not empty. The temporary stream lives
// until the end of the statement, so its buffer is still valid while it is copied.
std::string slurp(const std::string& path) {
  std::stringstream all;
  all << std::ifstream(path).rdbuf();
  return all.str();
}

TEST(TrashTexts, RecordValues) {
  EXPECT_EQ(trashPath("/home/u/my file%.txt"), "/home/u/my%20file%25.txt");
  // Encoding goes by byte, not by character: "é" is the two UTF-8 bytes C3 A9 and becomes two
  // escapes. The marks "-_.~$&+:=@" stay as they are, while ";", "," and "?" do not.
  EXPECT_EQ(trashPath("/a/-_.~$&+:=@b;,?é"), "/a/-_.~$&+:=@b%3B%2C%3F%C3%A9");
  // Covers what decoding must leave alone: "%zz" and "%2" lack two hexadecimal digits and stay
  // literal, and "+" does not mean a blank. A relative value is joined to the top folder and then
  // resolved, so "../up/x" under /home/u/.local/share climbs one level to /home/u/.local/up/x.
  struct Path {
    const char* value;
    const char* want;
  } paths[] = {
      {"/home/u/my%20file%25.txt", "/home/u/my file%.txt"},
      {"/a%zz", "/a%zz"},
      {"/a%2", "/a%2"},
      {"/a+b", "/a+b"},
      {"docs/x", "/home/u/.local/share/docs/x"},
      {"../up/x", "/home/u/.local/up/x"},
  };
  for (const auto& p : paths) EXPECT_EQ(unescapeTrashPath(p.value, "/home/u/.local/share"), p.want) << p.value;

  // "+0530" is 5 * 3600 + 30 * 60 = 19800. The line feed after "-0800" is accepted because a
  // command's output ends in one. A result of 0 stands both for UTC and for text that could not be
  // read.
  struct Zone {
    const char* text;
    std::int64_t want;
  } zones[] = {{"+0530", 19800}, {"-0800\n", -28800}, {"+0000", 0}, {"0530", 0}, {"+05:30", 0}, {"+053", 0}};
  for (const auto& z : zones) EXPECT_EQ(zoneOffset(z.text), z.want) << z.text;

  constexpr std::int64_t kNoonFirstUtc = 1704144845;  // 2024-01-01T21:34:05Z
  // 03:04:05 at 19800 seconds east is 21:34:05 UTC on the day before. Blanks around the value and
  // a fraction of a second are dropped, but a zone suffix is refused even where it agrees with the
  // offset, and so is February 30, which must not roll over into March.
  struct Date {
    const char* value;
    std::int64_t offset;
    std::int64_t want;
  } dates[] = {
      {"2024-01-02T03:04:05", 19800, kNoonFirstUtc},
      {" 2024-01-02T03:04:05.25 ", 19800, kNoonFirstUtc},
      {"2024-01-01T21:34:05", 0, kNoonFirstUtc},
      {"2024-01-02T03:04:05+05:30", 19800, 0},
      {"2024-01-02T03:04:05Z", 0, 0},
      {"2024-01-02 03:04:05", 0, 0},
      {"2024-02-30T03:04:05", 0, 0},
      {"", 0, 0},
  };
  for (const auto& d : dates) EXPECT_EQ(trashTime(d.value, d.offset), d.want) << d.value;
}

enum class TrashHost { kDevice, kSftp };

// A Host on this computer or over SFTP, with the test's folders in its home.
class TrashCases : public ::testing::TestWithParam<TrashHost> {
 protected:
  // An ASSERT that fails here ends SetUp and skips the test body, but TearDown still runs. It can
  // therefore meet a fixture that is only partly filled, which is why it tests each pointer first.
  void SetUp() override {
    if (GetParam() == TrashHost::kDevice) {
      ::setenv("XDG_DATA_HOME", (dir_.str() + "/share").c_str(), 1);
      home_ = dir_.str() + "/home";
      fs::create_directories(home_);
      auto made = Host::device(home_, home_ + "/Downloads");
      ASSERT_TRUE(made) << made.error().text();
      host_ = *made;
      trash_ = dir_.str() + "/share/Trash";
      return;
    }
    // The loopback host is shared by the tests that ask for it, so whatever a test leaves there
    // stays until reset() in TearDown.
    remote_ = &testing::sftpHost();
    ASSERT_TRUE(remote_->running()) << remote_->sshd().log();
    // Called from SetUp and not from a constructor, so that the override of a derived fixture is
    // the one that runs. It has to come before openOn(), or the opened session would not have the
    // changed environment or tools.
    beforeOpen();
    auto opened = testing::openOn(*remote_);
    ASSERT_TRUE(opened) << opened.error().text();
    client_ = opened->client;
    host_ = opened->host;
    home_ = remote_->home();
    trash_ = home_ + "/.local/share/Trash";
  }
  void TearDown() override {
    // The Host is closed before the client it was opened with, and the shared machine is reset
    // only when both are closed.
    if (host_) host_->close();
    if (client_) client_->close();
    if (remote_ != nullptr) remote_->reset();
    ::unsetenv("XDG_DATA_HOME");
  }
  // What the host's environment needs before the Host is opened.
  virtual void beforeOpen() {}
  // Makes a file (or a folder, for a name ending in "/") under home.
  std::string make(const std::string& name, const std::string& text = "data") {
    // The name may hold folders, as in "gone/deeper/b.txt"; they are made on the way. An existing
    // file is overwritten, which the put-back tests use to place a new occupant at an old path.
    const std::string path = home_ + "/" + name;
    fs::create_directories(fs::path(path).parent_path());
    if (name.ends_with("/")) {
      fs::create_directories(path);
    } else {
      std::ofstream(path) << text;
    }
    // The files are written by the test process, not by the host's user, who could not move them
    // out of folders owned by someone else. The whole home is handed over because parent folders
    // may be new as well.
    own(home_);
    // Cleaned so that the result can be compared with the paths the Host reports, also for a name
    // that ended in "/".
    return cleanPath(path);
  }
  // Gives everything below `path` to the host's user.
  void own(const std::string& path) {
    // The path stands between single quotes in a shell command, so it must not hold one itself. On
    // this computer there is no other user and nothing is done.
    if (remote_ != nullptr) sshc::testing::run("chown -R " + std::to_string(kTestUid) + " '" + path + "'");
  }
  std::string files() const { return trash_ + "/files"; }
  std::string info() const { return trash_ + "/info"; }
  // Writes a record as another program would.
  void record(const std::string& name, const std::string& path, const std::string& date) {
    // The path is written as given, so a caller whose path needs encoding passes it through
    // trashPath() first. A record of the same name is replaced, and no item is made in the files
    // folder.
    fs::create_directories(info());
    std::ofstream(info() + "/" + name + ".trashinfo") << "[Trash Info]\nPath=" << path << "\nDeletionDate=" << date
                                                       << "\n";
    own(trash_);
  }

  base::testing::TempDir dir_{"trash"};
  std::string home_, trash_;
  std::shared_ptr<Host> host_;
  std::shared_ptr<sshc::Client> client_;
  // Borrowed from sftpHost(), not owned. It stays null on this computer, and own() and TearDown()
  // tell the two cases apart by that.
  sshc::testing::TestHost* remote_ = nullptr;
  const base::Context bg_ = base::Context::background();
};

// Gives the last part of a test's name, as in Hosts/TrashCases.DeleteAndEmpty/Sftp. GoogleTest
// allows only letters, digits and underscores there.
std::string trashHostName(const ::testing::TestParamInfo<TrashHost>& info) {
  return info.param == TrashHost::kDevice ? "Device" : "Sftp";
}

TEST_P(TrashCases, NamesTakenInTheTrashAndRecords) {
  const std::string a1 = make("one/a.txt"), a2 = make("two/a.txt");
  // Two items with the same base name in one call, the second written with "~". The change reports
  // its absolute path, so callers can compare it with a2 directly.
  Changed moved = host_->trash(bg_, {a1, "~/two/a.txt"});
  ASSERT_FALSE(moved.error) << moved.error->text();
  ASSERT_EQ(moved.changes.size(), 2u);
  EXPECT_EQ(moved.changes[0].from, a1);
  EXPECT_EQ(moved.changes[0].to, files() + "/a.txt");
  EXPECT_TRUE(moved.changes[0].moved);
  EXPECT_EQ(moved.changes[1].from, a2);
  // In the Trash the number goes after the whole name, "a.txt 2"; keeping both on putting back
  // numbers before the extension, "a 2.txt". Records carry the name used in the files folder, so
  // both folders have to agree on it.
  EXPECT_EQ(moved.changes[1].to, files() + "/a.txt 2");
  EXPECT_TRUE(fs::exists(info() + "/a.txt.trashinfo"));
  EXPECT_TRUE(fs::exists(info() + "/a.txt 2.trashinfo"));
  // Masking with perms::all leaves out the type-independent extra bits such as sticky, so the
  // comparison is with exactly 0700.
  EXPECT_EQ((fs::status(trash_).permissions() & fs::perms::all), fs::perms::owner_all);

  // A stale record alone takes the name too.
  record("x", "/somewhere/x", "2024-01-02T03:04:05");
  // The files folder has no "x" at this point, only the info folder has its record. Choosing by
  // the files folder alone would overwrite that record.
  moved = host_->trash(bg_, {make("x")});
  ASSERT_EQ(moved.changes.size(), 1u);
  EXPECT_EQ(moved.changes[0].to, files() + "/x 2");

  // A name that needs encoding is recorded encoded and read back as it was.
  const std::string odd = make("my file%.txt");
  // The date is written as local time and read back with the host's offset, so a wrong zone would
  // be off by many minutes. Five seconds only allow for a slow move and the cut to whole seconds.
  const auto before = std::time(nullptr);
  moved = host_->trash(bg_, {odd});
  ASSERT_EQ(moved.changes.size(), 1u);
  const std::string text = slurp(info() + "/my file%.txt.trashinfo");
  EXPECT_TRUE(text.starts_with("[Trash Info]\nPath=" + trashPath(odd) + "\nDeletionDate=")) << text;
  // The check above uses trashPath() on both sides of the comparison in effect, so this one pins
  // the encoded text itself.
  EXPECT_NE(trashPath(odd).find("my%20file%25.txt"), std::string::npos);
  auto dirs = host_->trashPlace();
  ASSERT_TRUE(dirs) << dirs.error().text();
  auto records = host_->trashRecords(*dirs);
  // Records are keyed by the item's name in the files folder, without ".trashinfo" and without any
  // encoding.
  EXPECT_EQ(records["my file%.txt"].from, odd);
  EXPECT_NEAR(static_cast<double>(records["my file%.txt"].at), static_cast<double>(before), 5);
  EXPECT_EQ(records["a.txt 2"].from, a2);

  // Only a listing of the Trash's files folder is the Trash.
  auto listed = host_->list(files(), 0);
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_TRUE(listed->trash);
  // Counted because the checks in the loop would pass silently if the listing held no "a.txt".
  int withRecord = 0;
  for (const auto& e : listed->entries) {
    if (e.name == "a.txt") {
      EXPECT_EQ(e.trashedFrom, a1);
      EXPECT_GT(e.trashedAt, 0);
      ++withRecord;
    }
  }
  EXPECT_EQ(withRecord, 1);
  auto other = host_->list(info(), 0);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->trash);
  for (const auto& e : other->entries) EXPECT_TRUE(e.trashedFrom.empty());
}

TEST_P(TrashCases, RefusalsAndAVanishedItem) {
  const std::string keep = make("keep");
  // Each bad path comes second in its call, after an item that could be moved. Were the checks
  // made item by item, "keep" would already be gone when the refusal came. "~" is reported as the
  // absolute home, and the line break is shown escaped so the message stays on one line.
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {"~", home_ + " cannot go to the Trash"},
      {"/", "/ cannot go to the Trash"},
      {home_ + "/line\nfeed", "\"line\\nfeed\" holds a line break, which the Trash cannot record"},
  };
  for (const auto& c : cases) {
    Changed refused = host_->trash(bg_, {keep, c.path});
    ASSERT_TRUE(refused.error) << c.path;
    EXPECT_EQ(refused.error->text(), c.error);
    EXPECT_TRUE(refused.changes.empty());
    EXPECT_TRUE(fs::exists(keep)) << "nothing moves before the checks pass";
  }

  const std::string first = make("first"), third = make("third");
  // Unlike the refusals above, a missing item is found only when its turn comes. What moved before
  // it stays moved and is listed in changes beside the error, and what follows is not touched, so
  // a caller must read changes even when error is set.
  Changed partly = host_->trash(bg_, {first, home_ + "/second", third});
  ASSERT_TRUE(partly.error);
  EXPECT_EQ(partly.error->text(), home_ + "/second is gone");
  ASSERT_EQ(partly.changes.size(), 1u);
  EXPECT_EQ(partly.changes[0].from, first);
  EXPECT_FALSE(fs::exists(first));
  EXPECT_TRUE(fs::exists(third));
}

TEST_P(TrashCases, PutBackWithAndWithoutPlaces) {
  const std::string a = make("docs/a.txt", "old");
  Changed moved = host_->trash(bg_, {a});
  ASSERT_EQ(moved.changes.size(), 1u);
  std::string inTrash = moved.changes[0].to;

  // With places a taken destination fails at once, without a question.
  make("docs/a.txt", "new");
  // The policy is kAsk and a resolver is given, yet explicit places must not lead to a question;
  // the flag proves that the resolver was not called.
  bool asked = false;
  Ask ask = [&](const base::Context&, const Conflict&) -> base::Result<Answer> {
    asked = true;
    return Answer{Choice::kStop, false};
  };
  Changed taken = host_->putBack(bg_, {inTrash}, {a}, Policy::kAsk, ask);
  ASSERT_TRUE(taken.error);
  EXPECT_EQ(taken.error->text(), "\"a.txt\" is taken in " + home_ + "/docs");
  EXPECT_FALSE(asked);

  // Without, the taken origin asks the resolver.
  struct Case {
    Choice choice;
    std::string to;       // "" for no change
    std::string error;    // "" for none
    bool replaced = false;
  } cases[] = {
      {Choice::kStop, "", "stopped at a name taken"},
      {Choice::kSkip, "", ""},
      {Choice::kKeepBoth, home_ + "/docs/a 2.txt", ""},
      {Choice::kReplace, a, "", true},
  };
  for (const auto& c : cases) {
    // After kKeepBoth the item lies at "docs/a 2.txt". It is trashed again under that name and its
    // record is rewritten to docs/a.txt, so the incoming name is then "a 2.txt" while the taken
    // one is still "a.txt".
    if (!fs::exists(inTrash)) {
      moved = host_->trash(bg_, {home_ + "/docs/a 2.txt"});
      ASSERT_EQ(moved.changes.size(), 1u);
      inTrash = moved.changes[0].to;
      // Its record names where it was; point it back at docs/a.txt.
      record(baseName(inTrash), trashPath(a), "2024-01-02T03:04:05");
    }
    // Starts out empty, so the name checks below fail if the resolver was never asked.
    Conflict seen;
    Ask answer = [&](const base::Context&, const Conflict& conflict) -> base::Result<Answer> {
      seen = conflict;
      return Answer{c.choice, false};
    };
    Changed back = host_->putBack(bg_, {inTrash}, {}, Policy::kAsk, answer);
    EXPECT_EQ(seen.incoming.name, baseName(inTrash));
    EXPECT_EQ(seen.existing.name, "a.txt");
    EXPECT_EQ(seen.folder, home_ + "/docs");
    EXPECT_EQ(seen.remaining, 0);
    EXPECT_EQ(back.error ? back.error->text() : "", c.error) << static_cast<int>(c.choice);
    if (c.to.empty()) {
      EXPECT_TRUE(back.changes.empty());
      EXPECT_TRUE(fs::exists(inTrash));
      continue;
    }
    ASSERT_EQ(back.changes.size(), 1u);
    EXPECT_EQ(back.changes[0].to, c.to);
    EXPECT_FALSE(fs::exists(info() + "/" + baseName(inTrash) + ".trashinfo"));
    // Replacing does not destroy the occupant: it goes to the Trash, and `replaced` holds its path
    // there. The file with "old" is back at its origin and the one with "new" is in the Trash.
    if (c.replaced) {
      const std::string replaced = back.changes[0].replaced;
      ASSERT_FALSE(replaced.empty());
      EXPECT_EQ(slurp(replaced), "new");
      EXPECT_EQ(slurp(a), "old");
      // The replaced item has its own record, so it can come back too.
      auto records = host_->trashRecords(*host_->trashPlace());
      EXPECT_EQ(records[baseName(replaced)].from, a);
    }
  }

  // A missing origin folder is made again.
  const std::string deep = make("gone/deeper/b.txt");
  moved = host_->trash(bg_, {deep});
  ASSERT_EQ(moved.changes.size(), 1u);
  fs::remove_all(home_ + "/gone");
  // No resolver is needed, since nothing can be in the way in a folder that no longer exists.
  Changed back = host_->putBack(bg_, {moved.changes[0].to}, {}, Policy::kKeepBoth, nullptr);
  ASSERT_FALSE(back.error) << back.error->text();
  EXPECT_TRUE(fs::exists(deep));

  // When the last rename fails the replaced item goes back to its place.
  const std::string c = make("c.txt", "trashed");
  moved = host_->trash(bg_, {c});
  ASSERT_EQ(moved.changes.size(), 1u);
  make("c.txt", "occupant");
  const std::string trashedC = moved.changes[0].to;
  // The resolver runs after the conflict is found and before anything is moved. Deleting the
  // trashed file there lets the occupant be moved aside and then makes the final rename fail,
  // which is the moment the undo has to handle.
  Ask vanish = [&](const base::Context&, const Conflict&) -> base::Result<Answer> {
    fs::remove(trashedC);
    return Answer{Choice::kReplace, false};
  };
  back = host_->putBack(bg_, {trashedC}, {}, Policy::kAsk, vanish);
  ASSERT_TRUE(back.error);
  EXPECT_TRUE(back.error->text().starts_with("c.txt: ")) << back.error->text();
  EXPECT_EQ(slurp(c), "occupant");
}

TEST_P(TrashCases, DeleteAndEmpty) {
  // Without a files folder emptying does nothing, and makes nothing.
  EXPECT_TRUE(host_->emptyTrash(bg_));
  EXPECT_FALSE(fs::exists(files()));

  make("f/inner.txt");
  Changed moved = host_->trash(bg_, {home_ + "/f", make("g")});
  ASSERT_EQ(moved.changes.size(), 2u) << (moved.error ? moved.error->text() : "");
  // The path lies below the files folder but is not an item directly in it. Only whole items,
  // which have a record of their own, can be deleted, so a part of a trashed folder is refused.
  Changed refused = host_->deleteForGood(bg_, {files() + "/f/inner.txt"});
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->text(), files() + "/f/inner.txt is not in the Trash");

  Changed deleted = host_->deleteForGood(bg_, {files() + "/f"});
  ASSERT_FALSE(deleted.error) << deleted.error->text();
  ASSERT_EQ(deleted.changes.size(), 1u);
  EXPECT_EQ(deleted.changes[0].from, files() + "/f");
  // An empty `to` marks a change that has no new place.
  EXPECT_TRUE(deleted.changes[0].to.empty());
  EXPECT_FALSE(fs::exists(files() + "/f"));
  EXPECT_FALSE(fs::exists(info() + "/f.trashinfo"));

  // "g" is still in the Trash, so the cancelled call has something to delete and must report
  // failure; the call after it shows that emptying still works.
  auto cancelled = base::Context::withCancel(bg_);
  cancelled.cancel();
  EXPECT_FALSE(host_->emptyTrash(cancelled));
  ASSERT_TRUE(host_->emptyTrash(bg_));
  // is_empty() throws for a missing path, so these lines also require that both folders themselves
  // remain.
  EXPECT_TRUE(fs::is_empty(files()));
  EXPECT_TRUE(fs::is_empty(info()));
}

// A Trash nothing was put in yet has no folder; it lists as an empty Trash,
// and any other missing folder still fails.
TEST_P(TrashCases, ATrashNeverUsedListsEmpty) {
  ASSERT_FALSE(fs::exists(files()));
  auto listed = host_->list(files(), 0);
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_TRUE(listed->trash);
  EXPECT_TRUE(listed->entries.empty());
  EXPECT_FALSE(host_->list(home_ + "/not-there", 0));
}

INSTANTIATE_TEST_SUITE_P(Hosts, TrashCases, ::testing::Values(TrashHost::kDevice, TrashHost::kSftp), trashHostName);

// The host's zone is +05:30 in the test user's environment.
class ZonedHost : public TrashCases {
  // POSIX writes the sign in TZ the other way round: "IST-5:30" is five and a half hours east of
  // UTC, which `date +%z` prints as +0530.
  void beforeOpen() override { remote_->setEnvironment("TZ=IST-5:30\n"); }
};

TEST_P(ZonedHost, RecordDatesReadInTheHostsZone) {
  // Makes sure that the host really took the zone; otherwise the checks below would test nothing
  // about it.
  EXPECT_EQ(testing::asTestUser(*remote_, "date +%z"), "+0530\n");
  record("x", "/x", "2024-01-02T03:04:05");
  record("y", "/y", "2024-01-02T03:04:05+05:30");
  auto dirs = host_->trashPlace();
  ASSERT_TRUE(dirs) << dirs.error().text();
  EXPECT_EQ(dirs->offset, 19800);
  auto records = host_->trashRecords(*dirs);
  // 2024-01-02T03:04:05 less 19800 seconds is 2024-01-01T21:34:05 UTC, which is 1704144845.
  EXPECT_EQ(records["x"].at, 1704144845);
  // An unreadable date costs only the date: the record is kept and its path still serves for
  // putting back.
  EXPECT_EQ(records["y"].at, 0);
  EXPECT_EQ(records["y"].from, "/y");
}

// Only the tests written for ZonedHost run here, not those of TrashCases. The device is left out
// because SetUp calls beforeOpen() only on the SFTP path, where remote_ is set.
INSTANTIATE_TEST_SUITE_P(Hosts, ZonedHost, ::testing::Values(TrashHost::kSftp), trashHostName);

// A host whose `uname -s` says Darwin keeps its Trash in ~/.Trash, without records.
class MacHost : public TrashCases {
  void beforeOpen() override { remote_->addTool("uname", "echo Darwin"); }
};

TEST_P(MacHost, TheTrashKeepsNoRecords) {
  auto folder = host_->trashFolder();
  ASSERT_TRUE(folder) << folder.error().text();
  EXPECT_EQ(folder->files, home_ + "/.Trash");
  EXPECT_FALSE(folder->records);
  const std::string x = make("x");
  Changed moved = host_->trash(bg_, {x});
  ASSERT_EQ(moved.changes.size(), 1u) << (moved.error ? moved.error->text() : "");
  EXPECT_EQ(moved.changes[0].to, home_ + "/.Trash/x");
  EXPECT_FALSE(fs::exists(home_ + "/.local"));
  // With neither a record nor a given place there is no origin to return to. The second call names
  // the place, so a caller on such a host has to remember `from` of the move.
  Changed back = host_->putBack(bg_, {moved.changes[0].to}, {}, Policy::kKeepBoth, nullptr);
  ASSERT_TRUE(back.error);
  EXPECT_EQ(back.error->text(), "the Trash keeps no record of where \"x\" was");
  back = host_->putBack(bg_, {moved.changes[0].to}, {x}, Policy::kKeepBoth, nullptr);
  ASSERT_FALSE(back.error) << back.error->text();
  EXPECT_TRUE(fs::exists(x));
}

INSTANTIATE_TEST_SUITE_P(Hosts, MacHost, ::testing::Values(TrashHost::kSftp), trashHostName);

// An item on a tmpfs mounted in the sshd's own mount namespace lies on
// another disk than the Trash.
TEST_P(TrashCases, AnItemOnAnotherDisk) {
  if (GetParam() != TrashHost::kSftp) GTEST_SKIP() << "the disk is mounted where only the host sees it";
  const std::string disk = make("disk/");
  // The pattern begins with "-f", so "--" keeps pgrep from reading it as an option. "-o" picks the
  // oldest match, the listening sshd rather than a process it started for a connection.
  const auto pid = sshc::testing::run("pgrep -o -f -- '-f " + remote_->sshd().dir() + "/sshd_config'");
  ASSERT_EQ(pid.status, 0) << pid.output;
  const std::string in = "nsenter -t " + std::string(trimSpace(pid.output)) + " -m ";
  // The root of a new tmpfs belongs to whoever mounts it, so it needs mode 0777 for the test user
  // to write there.
  auto mounted = sshc::testing::run(in + "mount -t tmpfs -o mode=0777 tmpfs '" + disk + "'");
  ASSERT_EQ(mounted.status, 0) << mounted.output;
  // The file is made through the host, because from the test process `disk` is still the empty
  // folder under the mount.
  testing::asTestUser(*remote_, "echo x > '" + disk + "/far'");
  // The result is kept and the disk unmounted before anything is asserted, so that a failing check
  // does not leave the mount behind.
  Changed refused = host_->trash(bg_, {disk + "/far"});
  (void)sshc::testing::run(in + "umount '" + disk + "'");
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->text(), disk + "/far is on another disk than the Trash, so it cannot go there");
  EXPECT_TRUE(refused.changes.empty());
  EXPECT_FALSE(fs::exists(info() + "/far.trashinfo"));
}

// trash-list's items on the loopback host, by the path each came from.
std::set<std::string> trashListed(sshc::testing::TestHost& host) {
  std::set<std::string> out;
  const std::string listed = testing::asTestUser(host, "trash-list");
  std::size_t at = 0;
  while (at < listed.size()) {
    // The last line may lack its line feed; find() then gives npos and the end is held to the
    // text's size, which also ends the loop.
    const auto end = std::min(listed.find('\n', at), listed.size());
    const std::string line = listed.substr(at, end - at);
    at = end + 1;
    // "YYYY-MM-DD HH:MM:SS /path"
    if (line.size() > 20 && line[4] == '-' && line[19] == ' ') out.insert(line.substr(20));
  }
  return out;
}

// Names that a host program could read as something else: options, shell
// text, quotes, blanks, a trailing backslash, bytes that are not UTF-8.
// Through each login shell each is trashed with its record, listed with
// where it came from as trash-list lists it, and put back byte for byte.
TEST(TrashOnHosts, HostileNamesKeepTheirRecords) {
  auto& remote = testing::sftpHost();
  ASSERT_TRUE(remote.running()) << remote.sshd().log();
  const std::string names[] = {
      "-rf", "--", "-n x", "-", "it's", "\"quoted\"", "$(touch pwned)", "`touch pwned`", "  spaced  ",
      "trailing\\", "caf\xe9.txt", "\xff\xfe", "ünïcødé ✓", "*", "@list", "a;b|c&d", "x.trashinfo",
  };
  for (const char* shell : {"/bin/bash", "/usr/bin/fish", "/usr/bin/tcsh"}) {
    SCOPED_TRACE(shell);
    // The host is reset and its shell set anew before opening, so no round sees files or a session
    // of the shell before it.
    remote.reset();
    remote.setShell(shell);
    const std::string home = remote.home(), folder = home + "/odd";
    fs::create_directories(folder);
    std::vector<std::string> paths;
    for (const auto& name : names) {
      paths.push_back(folder + "/" + name);
      std::ofstream(paths.back(), std::ios::binary) << "content of " << name;
    }
    // Only the home is named in the command; a name such as "it's" would end the quotes.
    sshc::testing::run("chown -R " + std::to_string(kTestUid) + " '" + home + "'");
    auto opened = testing::openOn(remote);
    ASSERT_TRUE(opened) << opened.error().text();
    Host& host = *opened->host;
    const auto bg = base::Context::background();

    Changed moved = host.trash(bg, paths);
    ASSERT_FALSE(moved.error) << moved.error->text();
    ASSERT_EQ(moved.changes.size(), paths.size());
    auto listed = host.list("~/.local/share/Trash/files", 0);
    ASSERT_TRUE(listed) << listed.error().text();
    EXPECT_TRUE(listed->trash);
    std::set<std::string> from, trashed;
    for (const auto& e : listed->entries) {
      EXPECT_GT(e.trashedAt, 0) << e.name;
      from.insert(e.trashedFrom);
    }
    // Comparing whole sets shows both that no origin is missing and that none was garbled into
    // another path.
    EXPECT_EQ(from, std::set<std::string>(paths.begin(), paths.end()));
    // trash-list shows a byte that is not UTF-8 as U+FFFD.
    std::set<std::string> shown;
    for (const auto& path : paths) shown.insert(base::withBadUtf8Replaced(path));
    EXPECT_EQ(trashListed(remote), shown);

    std::vector<std::string> back;
    // Kept in the order of the changes, which is that of `paths`, so the checks below can match
    // results by index.
    for (const auto& change : moved.changes) back.push_back(change.to);
    Changed put = host.putBack(bg, back, {}, Policy::kAsk, nullptr);
    ASSERT_FALSE(put.error) << put.error->text();
    ASSERT_EQ(put.changes.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(put.changes[i].to, paths[i]);
      // Each file's text holds its own name, so two items swapped on the way back would show.
      EXPECT_EQ(slurp(paths[i]), "content of " + std::string(names[i]));
    }
    EXPECT_TRUE(fs::is_empty(home + "/.local/share/Trash/info"));
    // Had a shell run one of the "touch pwned" names, the file would be in the folder where the
    // login shell starts.
    EXPECT_FALSE(fs::exists(home + "/pwned"));
    host.close();
    opened->client->close();
  }
  remote.reset();
}

// Stopping Empty Trash leaves the Trash whole: what was deleted has no
// record left, what is left keeps its record. The host's rm is made to
// hang on the 200th of 400 folders, which trash-put put there, until the stop.
TEST(TrashOnHosts, AStoppedEmptyTrashLeavesItWhole) {
  auto& remote = testing::sftpHost();
  ASSERT_TRUE(remote.running()) << remote.sshd().log();
  remote.reset();
  const std::string home = remote.home();
  std::string folders;
  // Three digits make the order by name the same as the order by number, and let "folder 200"
  // match exactly one item.
  for (int i = 1; i <= 400; ++i) {
    const std::string name = fmt::format("folder {:03}", i);
    fs::create_directories(home + "/t/" + name + "/inner");
    std::ofstream(home + "/t/" + name + "/inner/file") << name;
    folders += " '" + home + "/t/" + name + "'";
  }
  sshc::testing::run("chown -R " + std::to_string(kTestUid) + " '" + home + "'");
  ASSERT_EQ(testing::asTestUser(remote, "trash-put" + folders), "");
  ASSERT_EQ(trashListed(remote).size(), 400u);
  const std::string waiting = home + "/rm is waiting";
  remote.addTool("rm", "case \"$*\" in *'folder 200'*) : > '" + waiting +
                           "'; while :; do sleep 1; done;; esac\nexec /bin/rm \"$@\"");
  auto opened = testing::openOn(remote);
  ASSERT_TRUE(opened) << opened.error().text();
  Host& host = *opened->host;

  auto ctx = base::Context::withCancel(base::Context::background());
  std::thread stopper([&] {
    // Waits 30000 times 2 ms, at least a minute, for the marker and then cancels in any case, so
    // the test ends even if rm never gets to folder 200. The check of the marker after the join
    // tells that case apart.
    for (int i = 0; i < 30000 && !fs::exists(waiting); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ctx.cancel();
  });
  auto emptied = host.emptyTrash(ctx);
  // Joined before any ASSERT can return, since destroying a thread that is still joinable ends the
  // whole process.
  stopper.join();
  ASSERT_TRUE(fs::exists(waiting));
  ASSERT_FALSE(emptied);
  EXPECT_EQ(emptied.error().text(), base::kContextCanceled);

  const std::string files = home + "/.local/share/Trash/files", info = home + "/.local/share/Trash/info";
  std::set<std::string> left, recorded, listedNow;
  for (const auto& e : fs::directory_iterator(files)) left.insert(e.path().filename().string());
  for (const auto& e : fs::directory_iterator(info)) {
    std::string name = e.path().filename().string();
    recorded.insert(name.substr(0, name.size() - std::string(".trashinfo").size()));
  }
  EXPECT_EQ(left, recorded);
  std::set<std::string> want;
  // Folders 1 to 199 are gone; folder 200 is still there because its rm never deleted anything, so
  // 201 items remain.
  for (int i = 200; i <= 400; ++i) want.insert(fmt::format("folder {:03}", i));
  EXPECT_EQ(left, want);
  for (const auto& path : trashListed(remote)) listedNow.insert(baseName(path));
  EXPECT_EQ(listedNow, want);
  host.close();
  opened->client->close();
  remote.reset();
}

// What the host's programs would say in their own words reaches the pane
// as our sentence: a record that cannot be written, a move that fails.
TEST(TrashOnHosts, FailuresSayWhatHappened) {
  auto& remote = testing::sftpHost();
  ASSERT_TRUE(remote.running()) << remote.sshd().log();
  remote.reset();
  const std::string home = remote.home();
  // Made beforehand so that there is an info folder to lock; the Host would otherwise create it
  // itself.
  fs::create_directories(home + "/.local/share/Trash/files");
  fs::create_directories(home + "/.local/share/Trash/info");
  fs::create_directories(home + "/locked");
  std::ofstream(home + "/a.txt") << "a";
  std::ofstream(home + "/locked/b.txt") << "b";
  sshc::testing::run("chown -R " + std::to_string(kTestUid) + " '" + home + "'");
  auto opened = testing::openOn(remote);
  ASSERT_TRUE(opened) << opened.error().text();
  Host& host = *opened->host;
  const auto bg = base::Context::background();

  ::chmod((home + "/.local/share/Trash/info").c_str(), 0500);
  // With mode 0500 the folder can be read but no file can be made in it. The mode is restored
  // before the checks, so a failure cannot leave the folder locked for the reset.
  Changed unrecorded = host.trash(bg, {home + "/a.txt"});
  ::chmod((home + "/.local/share/Trash/info").c_str(), 0700);
  ASSERT_TRUE(unrecorded.error);
  EXPECT_EQ(unrecorded.error->text(), "the Trash could not record " + home + "/a.txt");
  EXPECT_TRUE(fs::exists(home + "/a.txt"));

  ::chmod((home + "/locked").c_str(), 0500);
  // Renaming a file out of a folder needs write permission on that folder, so here the record can
  // be written but the move fails, and the record has to be taken away again.
  Changed unmoved = host.trash(bg, {home + "/locked/b.txt"});
  ::chmod((home + "/locked").c_str(), 0700);
  ASSERT_TRUE(unmoved.error);
  EXPECT_EQ(unmoved.error->text(), home + "/locked/b.txt could not be moved to the Trash");
  EXPECT_TRUE(fs::is_empty(home + "/.local/share/Trash/info")) << "the record of a failed move goes";
  host.close();
  opened->client->close();
  remote.reset();
}

// Our Trash beside trash-cli and gio, which read and write the same layout.
TEST(TrashPeers, TheOtherProgramsReadOursAndWeReadTheirs) {
  base::testing::TempDir dir("trash-peers");
  const std::string home = dir.str() + "/home", share = dir.str() + "/share";
  ::setenv("XDG_DATA_HOME", share.c_str(), 1);
  fs::create_directories(home + "/docs");
  auto made = Host::device(home, home + "/Downloads");
  ASSERT_TRUE(made) << made.error().text();
  auto host = *made;
  const auto bg = base::Context::background();
  for (const char* name : {"ours.txt", "my file%.txt", "cli.txt", "gio.txt"}) std::ofstream(home + "/docs/" + name) << name;

  Changed moved = host->trash(bg, {home + "/docs/ours.txt", home + "/docs/my file%.txt"});
  ASSERT_FALSE(moved.error) << moved.error->text();
  auto dirs = host->trashPlace();
  ASSERT_TRUE(dirs);
  auto records = host->trashRecords(*dirs);
  const auto listed = sshc::testing::run("trash-list");
  ASSERT_EQ(listed.status, 0) << listed.output;
  for (const char* name : {"ours.txt", "my file%.txt"}) {
    char date[32];
    const std::time_t at = records[name].at;
    // trash-list prints local time, so the time is formatted in this process's zone, which the
    // command it started shares.
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", std::localtime(&at));
    EXPECT_NE(listed.output.find(std::string(date) + " " + home + "/docs/" + name + "\n"), std::string::npos)
        << listed.output;
  }
  // trash-restore asks for the number of the item to restore. Naming the full path narrows its
  // list to one, so the answer is 0.
  const auto restored = sshc::testing::run("cd '" + home + "/docs' && echo 0 | trash-restore '" + home +
                                           "/docs/ours.txt'");
  EXPECT_EQ(restored.status, 0) << restored.output;
  EXPECT_EQ(slurp(home + "/docs/ours.txt"), "ours.txt");

  ASSERT_EQ(sshc::testing::run("trash-put '" + home + "/docs/cli.txt'").status, 0);
  ASSERT_EQ(sshc::testing::run("gio trash '" + home + "/docs/gio.txt'").status, 0);
  // Both items were trashed by the other programs and no places are given, so their origins can
  // come only from the records those programs wrote.
  Changed back = host->putBack(bg, {dirs->files + "/cli.txt", dirs->files + "/gio.txt"}, {}, Policy::kAsk, nullptr);
  ASSERT_FALSE(back.error) << back.error->text();
  EXPECT_EQ(slurp(home + "/docs/cli.txt"), "cli.txt");
  EXPECT_EQ(slurp(home + "/docs/gio.txt"), "gio.txt");
  EXPECT_FALSE(fs::exists(dirs->info + "/cli.txt.trashinfo"));
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace norvo::files
