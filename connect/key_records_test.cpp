/*
 * Checks the key records through their public calls and through the bytes they leave on disk. One
 * test works in memory; the others share a fixture that gives each its own temporary folder. The
 * recording cases run their checks twice, on the live object and on a second one read from the
 * same file, so a value lost in encoding or decoding shows up. A Python script reads the file
 * without the C++ decoder, and hand-written files go through the decoder without the encoder, so a
 * mistake that both sides share cannot hide.
 */
#include "connect/key_records.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "base/private_file.h"
#include "base/testing/temp_dir.h"
#include "core/sshc/testing/sshd.h"

namespace norvo::connect {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using RecordsTime = std::chrono::system_clock::time_point;

// 2026-12-18 01:02:03.25 UTC, and hours after it.
const RecordsTime kRecordsT0 = std::chrono::sys_days(std::chrono::year(2026) / 12 / 18) + 1h + 2min + 3s + 250ms;
// One identifier is in lower case and the other in upper case, so both spellings must parse; the *
// relies on that.
const hosts::Uuid kHostA = *hosts::Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
const hosts::Uuid kHostB = *hosts::Uuid::parse("FFEEDDCC-BBAA-4988-8776-655443322110");

unsigned modeOf(const std::string& path) {
  struct stat st {};
  // A file that is not there gives 0, so a check for 0600 fails on it instead of passing
  // unnoticed.
  if (::stat(path.c_str(), &st) != 0) return 0;
  // Keeps the nine permission bits and drops the file type that st_mode also holds.
  return st.st_mode & 0777;
}

// The algorithm and the trusted fingerprint are the same for all callers, so cases differ only by
// host and presented fingerprint.
cv1::HostKeyChanged changedKey(const std::string& host, const std::string& presented) {
  cv1::HostKeyChanged c;
  c.set_host(host);
  c.set_algorithm("ssh-ed25519");
  c.set_fingerprint(presented);
  c.set_trusted_fingerprint("SHA256:trusted");
  return c;
}

class KeyRecordsFile : public ::testing::Test {
 protected:
  std::string path() const { return dir_.str() + "/key-records.json"; }
  // Gives empty text when the file cannot be read.
  std::string bytes() const { return base::readFile(path()).value_or(""); }
  // GoogleTest makes a new fixture object for each test, so no test sees another's files.
  base::testing::TempDir dir_{"nv-keyrecords"};
};

// Placements per key: a host listed once, its first date kept, and the
// retired key taken off that host alone.
TEST(KeyRecords, PlacementsFollowTheKeyInUse) {
  KeyRecords records;
  int told = 0;
  auto watch = records.subscribe([&] { ++told; });
  // Whole hours from the clock's epoch, so cutting to the microsecond alters none of them and they
  // can be compared directly.
  const RecordsTime t0{}, t1 = t0 + 1h, t2 = t0 + 2h;
  records.recordPlacement("OLD", {}, "ann@a", kHostA, t0);
  records.recordPlacement("OLD", {}, "ann@b", std::nullopt, t0);
  records.recordPlacement("NEW", {"OLD"}, "ann@a", std::nullopt, t1);
  // Repeats the call before it, an hour later. The new key must keep `added` at t1 and the old one
  // `removed` at t1, not move to t2.
  records.recordPlacement("NEW", {"OLD"}, "ann@a", std::nullopt, t2);
  const auto& old = records.placements().at("OLD");
  ASSERT_EQ(old.size(), 2u);
  EXPECT_EQ(old[0].removed, t1) << "taken off where the new key went, and kept at its first date";
  EXPECT_EQ(old[1].removed, std::nullopt) << "still on the other host";
  const auto& current = records.placements().at("NEW");
  ASSERT_EQ(current.size(), 1u);
  EXPECT_EQ(current[0].added, t1);
  // One notice for each recordPlacement call, also for the fourth, which left the lists as they
  // were.
  EXPECT_EQ(told, 4);

  records.setInstallFailure(InstallFailure{"ann@c", "permission denied"});
  records.setInstallFailure(InstallFailure{"ann@c", "permission denied"});
  EXPECT_EQ(told, 5) << "the same failure again changes nothing";
  // The key reaches the very host that the failure names, and the failure must stay even so.
  records.recordPlacement("NEW", {}, "ann@c", std::nullopt, t2);
  EXPECT_TRUE(records.installFailure()) << "only the user's dismissal clears it";
  EXPECT_TRUE(records.path().empty());
}

// The edge cases of recording, each on a file of its own: what the records
// hold afterwards, and the same again when read back from the file.
TEST_F(KeyRecordsFile, RecordingEdgesHoldInMemoryAndOnFile) {
  // `act` runs once on an empty file. `check` runs twice, so it takes the records as const and
  // must hold for the reopened ones too.
  struct Row {
    const char* name;
    std::function<void(KeyRecords&)> act;
    std::function<void(const KeyRecords&)> check;
  };
  const RecordsTime t0 = kRecordsT0, t1 = t0 + 1h, t2 = t0 + 2h;
  const std::vector<Row> rows = {
      {"a repeated placement keeps its first date and old host id and is on again",
       [&](KeyRecords& r) {
         // The key goes on at t0, is retired by NEWER at t1 and comes back at t2. The entry must
         // end with the first date, no removal and kHostA, although the last call gives no
         // identifier.
         r.recordPlacement("NEW", {}, "ann@a", kHostA, t0);
         r.recordPlacement("NEWER", {"NEW"}, "ann@a", std::nullopt, t1);
         r.recordPlacement("NEW", {}, "ann@a", std::nullopt, t2);
       },
       [&](const KeyRecords& r) {
         EXPECT_EQ(r.placements().at("NEW"), (std::vector<KeyPlacement>{{"ann@a", kHostA, t0, std::nullopt}}));
       }},
      {"a new host id replaces the old one",
       [&](KeyRecords& r) {
         r.recordPlacement("NEW", {}, "ann@a", kHostA, t0);
         r.recordPlacement("NEW", {}, "ann@a", kHostB, t1);
       },
       [&](const KeyRecords& r) { EXPECT_EQ(r.placements().at("NEW")[0].hostID, kHostB); }},
      {"a retired key goes off that host only, and an earlier removal stays",
       [&](KeyRecords& r) {
         // OLD starts on three hosts. NEW takes it off ann@c at t1 and off ann@a at t2; the last
         // call names ann@c again and must not move its removal from t1 to t2.
         r.recordPlacement("OLD", {}, "ann@a", kHostA, t0);
         r.recordPlacement("OLD", {}, "ann@b", std::nullopt, t0);
         r.recordPlacement("OLD", {}, "ann@c", std::nullopt, t0);
         r.recordPlacement("NEW", {"OLD"}, "ann@c", std::nullopt, t1);
         // NEVER has no records, so retiring it must be passed over without an error.
         r.recordPlacement("NEW", {"OLD", "NEVER"}, "ann@a", std::nullopt, t2);
         r.recordPlacement("NEW", {"OLD"}, "ann@c", std::nullopt, t2);
       },
       [&](const KeyRecords& r) {
         const auto& old = r.placements().at("OLD");
         ASSERT_EQ(old.size(), 3u);
         EXPECT_EQ(old[0].removed, t2);
         EXPECT_EQ(old[1].removed, std::nullopt);
         EXPECT_EQ(old[2].removed, t1);
         // Looking up a retired key must not create an entry for it, in memory or in the file.
         EXPECT_FALSE(r.placements().contains("NEVER"));
         EXPECT_EQ(r.currentPlacements("OLD"), (std::vector<KeyPlacement>{old[1]}));
         // Two of the three placements are off, ann@a and ann@c, which leaves ann@b as the only
         // current one above.
         EXPECT_EQ(r.removalCount("OLD"), (std::pair<std::size_t, std::size_t>{2, 3}));
         EXPECT_EQ(r.currentPlacements("NEW").size(), 2u);
         EXPECT_EQ(r.removalCount("NEW"), (std::pair<std::size_t, std::size_t>{0, 2}));
       }},
      {"a key with no entry has no placements and counts (0, 0)",
       [&](KeyRecords& r) { r.recordPlacement("NEW", {}, "ann@a", std::nullopt, t0); },
       [&](const KeyRecords& r) {
         EXPECT_TRUE(r.currentPlacements("NONE").empty());
         // The same answer as for a key whose list is empty, so callers need no separate test for
         // an unknown key.
         EXPECT_EQ(r.removalCount("NONE"), (std::pair<std::size_t, std::size_t>{0, 0}));
       }},
      {"two refusals of one host leave the newer in front",
       [&](KeyRecords& r) {
         // The two refusals of host a differ in destination, which shows that the host alone
         // decides what is replaced. The one for b, recorded between them, moves behind the newer
         // a.
         r.recordRefused(changedKey("a", "SHA256:first"), "ann@a", t0);
         r.recordRefused(changedKey("b", "SHA256:other"), "", t1);
         r.recordRefused(changedKey("a", "SHA256:second"), "ann@a:2222", t2);
       },
       [&](const KeyRecords& r) {
         ASSERT_EQ(r.refused().size(), 2u);
         EXPECT_EQ(r.refused()[0],
                   (RefusedKey{"a", "ann@a:2222", t2, "ssh-ed25519", "SHA256:second", "SHA256:trusted"}));
         EXPECT_EQ(r.refused()[1].host, "b");
       }},
      {"forgetting by host and by destination keeps the rest in order",
       [&](KeyRecords& r) {
         r.recordRefused(changedKey("a", "SHA256:1"), "ann@a", t0);
         r.recordRefused(changedKey("b", "SHA256:2"), "ann@b", t0);
         r.recordRefused(changedKey("c", "SHA256:3"), "ann@c", t0);
         // Each call must find its own record: b goes by host label and c by destination, which
         // leaves a.
         r.forgetRefused("b");
         r.forgetRefusedAt("ann@c");
       },
       [&](const KeyRecords& r) {
         ASSERT_EQ(r.refused().size(), 1u);
         EXPECT_EQ(r.refused()[0].host, "a");
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears what the row before wrote, so each row starts from no file; on the first row there is
    // nothing to remove, which is no error.
    fs::remove(path());
    KeyRecords records(path());
    row.act(records);
    row.check(records);
    // Opened while `records` is still alive: each change is written at once, so nothing waits for
    // the destructor.
    KeyRecords again(path());
    row.check(again);
    EXPECT_EQ(again.placements(), records.placements());
    EXPECT_EQ(again.refused(), records.refused());
    // Each row records at least one thing, so the file must exist by now.
    EXPECT_EQ(modeOf(path()), 0600u);
  }
}

// Forgetting what is not there neither writes the file nor tells observers.
TEST_F(KeyRecordsFile, ForgettingWhatIsNotThereWritesNothing) {
  KeyRecords records(path());
  int told = 0;
  auto watch = records.subscribe([&] { ++told; });
  records.recordRefused(changedKey("a", "SHA256:1"), "ann@a", kRecordsT0);
  ASSERT_TRUE(fs::exists(path()));
  // With the file gone, any write by the two calls below would bring it back and be seen.
  fs::remove(path());
  records.forgetRefused("b");
  records.forgetRefusedAt("ann@b");
  EXPECT_FALSE(fs::exists(path()));
  // The one notice is from recording the refusal.
  EXPECT_EQ(told, 1);
}

// The file read by Python's json and datetime: compact, dates counted from
// 2001 with their fraction, host ids as upper-case UUIDs, members left out
// when there is nothing to say.
TEST_F(KeyRecordsFile, TheFileIsWhatAnotherReaderExpects) {
  {
    KeyRecords records(path());
    // The key text has a slash, a plus sign and padding, as Base64 can, and must come back
    // unchanged as a member name.
    records.recordPlacement("AAAA/+==", {}, "ann@a", kHostA, kRecordsT0);
    records.recordPlacement("AAAA/+==", {}, "ann@b", std::nullopt, kRecordsT0 + 1h);
    // The 500 microseconds test a fraction finer than a millisecond: with the 250 ms of kRecordsT0
    // they make .250500. The same time becomes `removed` of the first key on ann@a.
    records.recordPlacement("BBBB", {"AAAA/+=="}, "ann@a", std::nullopt, kRecordsT0 + 2h + 500us);
    records.recordRefused(changedKey("h/1", "SHA256:p"), "ann@h:2222", kRecordsT0 + 3h);
  }
  // An empty file would pass this too; the output compared below shows that the content is there.
  EXPECT_EQ(bytes().find_first_of("\n\t"), std::string::npos);
  // The script empties all quoted strings before it looks for spaces, so a space inside a value
  // would not count against compactness. It builds dates from its own 2001 epoch and compares each
  // host id with its upper-case form.
  const std::string script = dir_.write("oracle.py", R"PY(
import datetime, json, re, sys, uuid
text = open(sys.argv[1], encoding="utf-8").read()
data = json.loads(text)
outside = re.sub(r'"(?:[^"\\]|\\.)*"', '""', text)
print("compact", " " not in outside)
print("members", sorted(data))
epoch = datetime.datetime(2001, 1, 1, tzinfo=datetime.timezone.utc)
def when(s): return (epoch + datetime.timedelta(seconds=s)).isoformat(timespec="microseconds")
for key in sorted(data["placements"]):
    for p in data["placements"][key]:
        hid = p.get("hostID")
        print("placement", key, p["host"], sorted(p),
              hid if hid is None else (hid == str(uuid.UUID(hid)).upper()),
              when(p["added"]), when(p["removed"]) if "removed" in p else "-")
for r in data["refused"]:
    print("refused", r["host"], r["destination"], when(r["at"]), r["algorithm"], r["presented"], r["trusted"])
)PY");
  const auto ran = sshc::testing::run("python3 " + script + " " + path());
  ASSERT_EQ(ran.status, 0) << ran.output;
  // The first key is off ann@a and still on ann@b, where `removed` is left out. The placement of
  // BBBB has no hostID: the identifier known from the retired key's placement on that host is not
  // carried over.
  EXPECT_EQ(ran.output,
            "compact True\n"
            "members ['placements', 'refused']\n"
            "placement AAAA/+== ann@a ['added', 'host', 'hostID', 'removed'] True "
            "2026-12-18T01:02:03.250000+00:00 2026-12-18T03:02:03.250500+00:00\n"
            "placement AAAA/+== ann@b ['added', 'host'] None 2026-12-18T02:02:03.250000+00:00 -\n"
            "placement BBBB ann@a ['added', 'host'] None 2026-12-18T03:02:03.250500+00:00 -\n"
            "refused h/1 ann@h:2222 2026-12-18T04:02:03.250000+00:00 ssh-ed25519 SHA256:p SHA256:trusted\n");
}

// Another writer's file: any member order and spacing, unknown members, an
// escaped solidus and a lower-case host id are all read.
TEST_F(KeyRecordsFile, AnyOrderAndUnknownMembersAreRead) {
  // Dates are given as a whole number, a negative one and a fraction: 0 is the epoch itself, -2
  // two seconds before it and 1.5 a second and a half after.
  dir_.write("key-records.json",
             "{ \"refused\" : [ {\"trusted\":\"T\", \"presented\":\"P\", \"algorithm\":\"ssh-rsa\", \"at\": 0,"
             " \"destination\":\"\", \"host\":\"a\\/b\", \"note\": 1} ],\n"
             "  \"later\": {\"x\": [1]},\n"
             "  \"placements\": {\"K\": [ {\"removed\": 1.5, \"added\": -2, \"host\": \"h\","
             " \"hostID\": \"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d\", \"seen\": true} ] } }");
  KeyRecords records(path());
  const RecordsTime epoch = std::chrono::sys_days(std::chrono::year(2001) / 1 / 1);
  ASSERT_EQ(records.refused().size(), 1u);
  EXPECT_EQ(records.refused()[0], (RefusedKey{"a/b", "", epoch, "ssh-rsa", "P", "T"}));
  EXPECT_EQ(records.placements().at("K"),
            (std::vector<KeyPlacement>{{"h", kHostA, epoch - 2s, epoch + 1500ms}}));
  // Shows that the file counted as readable, and was not set aside and replaced by empty records.
  EXPECT_TRUE(records.unreadableCopy().empty());
}

// A file that does not read as a whole: the records start empty, its bytes
// are kept aside (0600) and the next save writes a new file.
TEST_F(KeyRecordsFile, AnUnreadableFileIsKeptAsideAndTheRecordsStartEmpty) {
  // A valid placement, so in the first row the missing "refused" is the only thing wrong.
  const std::string placement = R"({"host":"h","added":1})";
  // Each row breaks one rule of the format. Where a valid part stands beside the broken one, it
  // must not be taken over alone.
  const std::vector<std::pair<const char*, std::string>> rows = {
      {"placements without refused", R"({"placements":{"K":[)" + placement + "]}}"},
      {"refused without placements", R"({"refused":[]})"},
      {"not JSON", "{\"placements\":"},
      {"an array", "[]"},
      {"a host that is a number", R"({"placements":{"K":[{"host":1,"added":1}]},"refused":[]})"},
      {"a date that is text", R"({"placements":{"K":[{"host":"h","added":"1"}]},"refused":[]})"},
      {"a host id that is no UUID",
       R"({"placements":{"K":[{"host":"h","hostID":"host-1","added":1}]},"refused":[]})"},
      {"a refusal without its destination",
       R"({"placements":{},"refused":[{"host":"h","at":1,"algorithm":"a","presented":"p","trusted":"t"}]})"},
      {"placements of a key that are no array", R"({"placements":{"K":{}},"refused":[]})"},
  };
  for (const auto& [name, text] : rows) {
    SCOPED_TRACE(name);
    // Also removes the copy that the row before set aside, so what is found below belongs to this
    // row.
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove(entry.path());
    dir_.write("key-records.json", text);
    KeyRecords records(path());
    EXPECT_TRUE(records.placements().empty());
    EXPECT_TRUE(records.refused().empty());
    // ASSERT and not EXPECT, because the checks below read the file at this path.
    ASSERT_FALSE(records.unreadableCopy().empty());
    EXPECT_TRUE(fs::path(records.unreadableCopy()).filename().string().starts_with("key-records.json.unreadable-"));
    EXPECT_EQ(base::readFile(records.unreadableCopy()).value_or(""), text);
    EXPECT_EQ(modeOf(records.unreadableCopy()), 0600u);
    // The first change after the failed read must write a complete new file in place of the
    // unreadable one.
    records.recordPlacement("NEW", {}, "ann@a", std::nullopt, kRecordsT0);
    // The temporary KeyRecords lives until the comparison is done, so the reference from
    // placements() is good for that long.
    EXPECT_EQ(KeyRecords(path()).placements(), records.placements());
    EXPECT_EQ(base::readFile(records.unreadableCopy()).value_or(""), text) << "the copy stays as it was";
  }
}

// The file is only the user's, also where an older file was readable by
// others; a stale temporary file of an earlier write is never written
// through, and the write leaves no file of its own beside it.
TEST_F(KeyRecordsFile, TheFileIsMadeOnlyTheUsers) {
  dir_.write("key-records.json", R"({"placements":{},"refused":[]})");
  // Stands in for the remains of an interrupted write, under the name a writer might pick for its
  // own temporary file.
  dir_.write("key-records.json.tmp", "stale");
  ::chmod(path().c_str(), 0644);
  ::chmod((path() + ".tmp").c_str(), 0644);
  KeyRecords records(path());
  // One change is enough to rewrite the whole file, and with it the mode that was 0644.
  records.recordRefused(changedKey("a", "SHA256:1"), "", kRecordsT0);
  EXPECT_EQ(modeOf(path()), 0600u);
  // The old content is intact, so the write did not go through this name.
  EXPECT_EQ(base::readFile(path() + ".tmp").value_or(""), "stale");
  std::size_t files = 0;
  // Counts everything in the folder, so a temporary file left behind by the write would make it
  // three.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_.path())) ++files;
  EXPECT_EQ(files, 2u) << "the file and the stale one";
  EXPECT_EQ(KeyRecords(path()).refused().size(), 1u);
}

}  // namespace
}  // namespace norvo::connect
