/*
 * Drives the ledger store against real files in temporary directories and judges it by what lands
 * on disk. The helpers at the top build ledgers and look at files from outside the store: inode,
 * size, time, mode and the output of command line tools. Whether a save skipped, appended or wrote
 * whole is told from the stamps of the file and its journal, or by decoding the file without its
 * journal. What was saved is mostly read back through a second store on the same path, so the
 * answer comes from the files and not from what the first store remembers. The crash and damage
 * tests write bytes behind the store's back and expect an earlier ledger, a smaller one or the
 * empty one.
 */
#include "sync/sync_ledger_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <limits>

#include "base/private_file.h"
#include "base/testing/temp_dir.h"
#include "sync/binary_plist.h"
#include "sync/record_forms.h"
#include "sync/testing/service_zone.h"
#include "sync/testing/synced_fixtures.h"

namespace norvo::sync {

// Defined beside the coded form's tests.
void PrintTo(const SyncedItem& item, std::ostream* os);

namespace ledger_store_tests {
namespace {

using Entry = SyncLedger::Entry;
using testing::ServiceZone;

// Equal stamps are taken as "not written": a whole write changes the inode, an append changes size
// and time. It leaves out the change time that the store's own stamp has, so a chmod alone does
// not show here; modes are checked with modeOf().
struct FileStamp {
  ino_t inode = 0;
  std::int64_t modified = 0;
  std::int64_t size = 0;
  bool operator==(const FileStamp&) const = default;
};

// A status of -1 means there is no exit status: the pipe could not be opened or the shell did not
// exit normally. `out` holds standard output only.
struct Ran {
  int status = -1;
  std::string out;
};

// Runs a shell command line of the test's own making; its exit status and output.
Ran run(const std::string& command) {
  Ran ran;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return ran;
  char buf[4096];
  // Reads to the end of the output before pclose(): a command that still had output to write could
  // otherwise fail on the closed pipe and give a misleading status.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) ran.out.append(buf, n);
  const int status = ::pclose(pipe);
  // Only a normal exit has an exit status. Without the WIFEXITED check, a shell killed by a signal
  // could be taken for one that ended with 0.
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

// The file's inode, 0 when there is none: a write puts a new one in place.
ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The permission bits with setuid, setgid and sticky. A missing file gives 0, so a comparison with
// 0600 fails for it as well.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Keeps the shell from splitting or expanding the path. It holds only for text without a single
// quote of its own.
std::string quoted(const std::string& path) { return "'" + path + "'"; }

// Whole seconds and short fractions: what an XML property list, which
// writes dates to the second, keeps exactly.
SyncedItem hostAt(double modified) {
  // Both dates hang on the one argument, created a minute before modified, so a whole number of
  // seconds gives two dates that an XML property list keeps exactly.
  hosts::SavedHost h = testing::fullHost();
  h.created = hosts::Date{modified - 60};
  h.modified = hosts::Date{modified};
  return SyncedItem(h);
}

// The same host and key as the XML in kKeyItem below. The two must stay alike, since ledgers read
// from that XML are compared with entries made from this item.
const SyncedItem kKey = SyncedItem::hostKey(TrustedKey{"build", "ssh-ed25519 AAAA"});

// A ledger with something in every member, its entries with and without a
// schema, written with the dates given.
SyncLedger fullLedger(double at) {
  // The service zone lives only for this call. The ledger keeps what it noted from each save and
  // can go on with another zone object, as the journal tests do.
  ServiceZone service;
  SyncLedger ledger(SyncZone::team(testing::kGroupID, "_ann"));
  const SyncedItem host = hostAt(at);
  snippets::Snippet s = testing::snippetFor({snippets::SnippetHost::named("web")});
  s.created = at - 1;
  s.modified = at;
  const SyncedItem snippet(s);
  settings::Looks l;
  l.font = settings::LooksField<std::string>{"Fira Code", settings::Date{at}};
  l.lineSpacing = settings::LooksField<double>{1.25, settings::Date{at}};
  const SyncedItem looks(l);
  // The service's answer to a save is what the ledger notes beside the item. The third argument is
  // the entry's schema: left to its default, then none at all, then 4, so a round trip covers both
  // an entry with a schema and one without.
  ledger.noteSaved(service.save(host), host);
  ledger.noteSaved(service.save(snippet), snippet, std::nullopt);
  ledger.noteSaved(service.save(looks), looks, 4);
  ledger.noteSaved(service.save(kKey), kKey);
  // Zero bytes at both ends and 0xff: engine state handled as text, or cut at the first zero,
  // would not come back equal.
  ledger.engineState = clouddb::Bytes{0, 1, 2, 0xff, 0};
  ledger.retired = {"listing-1", "listing-2"};
  return ledger;
}

// Whatever stood at the path before, the saved file must be 0600 and read back equal.
TEST(SyncLedgerStore, SavedPrivatelyAndLoadedEqual) {
  base::testing::TempDir dir("ledger");
  const SyncLedger ledger = fullLedger(testing::kAt);
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> before;
  };
  const Case cases[] = {
      {"a new file", [](const std::string&) {}},
      {"over a file others may read",
       [](const std::string& path) {
         // The stream is a temporary, closed at the end of this statement. The chmod then sets the
         // mode outright, whatever the umask made of the new file.
         std::ofstream(path) << "old";
         ::chmod(path.c_str(), 0644);
       }},
      {"beside a stale temporary file",
       [](const std::string& path) {
         std::ofstream(path + ".tmp") << "half a ledger";
         ::chmod((path + ".tmp").c_str(), 0644);
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own file name, but they share the directory. The stale ".tmp" file is
    // therefore there only from the case that makes it.
    const std::string path = (dir.path() / ("sync-" + std::to_string(n++) + ".plist")).string();
    c.before(path);
    const SyncLedgerStore store(path);
    ASSERT_TRUE(store.save(ledger).has_value());
    EXPECT_EQ(modeOf(path), 0600u);
    // A stale temporary file is never written through; the save leaves none of its own.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      // The planted ".tmp" must still hold its old text, which shows the save did not use it as
      // its own temporary file. Every other name must be a finished file.
      if (name.ends_with(".tmp")) EXPECT_EQ(*base::readFile(entry.path().string()), "half a ledger");
      else EXPECT_FALSE(base::isTemporaryName(name)) << name;
    }
    EXPECT_EQ(store.load(), ledger);
  }
  EXPECT_EQ(SyncLedgerStore((dir.path() / "missing.plist").string()).load(), SyncLedger());
}

// A ledger of megabytes goes to its file as it is written, in many parts.
TEST(SyncLedgerStore, ALedgerOfManyPartsReadsEqual) {
  base::testing::TempDir dir("ledger");
  ServiceZone service;
  SyncLedger ledger(SyncZone::personal());
  for (int i = 0; i < 4000; ++i) {
    hosts::SavedHost h = testing::fullHost();
    // A fresh id makes each host a record of its own. With the id of fullHost() kept, the 4000
    // saves would not be sure to give 4000 entries.
    h.id = hosts::Uuid::random();
    h.label = "web " + std::to_string(i);
    const SyncedItem item(h);
    ledger.noteSaved(service.save(item), item);
  }
  // 3 << 20 is 3,145,728 bytes in a single value, so the writer also meets one long run of data,
  // not just many small entries.
  ledger.engineState = clouddb::Bytes(3 << 20, 7);
  const std::string path = (dir.path() / "sync.plist").string();
  ASSERT_TRUE(SyncLedgerStore(path).save(ledger).has_value());
  // Guards the test itself: were the ledger to shrink below four parts, or the part size to grow,
  // the comparison below would no longer cover writing in parts.
  ASSERT_GT(std::filesystem::file_size(path), 4 * plist::BinaryWriter::kPart);
  EXPECT_EQ(SyncLedgerStore(path).load(), ledger);
  // A second reader, independent of the store, must accept the file too. Only its exit status
  // counts.
  EXPECT_EQ(run("plistutil -i " + quoted(path) + " -f xml > /dev/null").status, 0);
}

TEST(SyncLedgerStore, FailedSavesLeaveTheFileAsItWas) {
  base::testing::TempDir dir("ledger");
  const std::string path = (dir.path() / "sync.plist").string();
  const SyncLedgerStore store(path);
  const SyncLedger ledger = fullLedger(testing::kAt);
  ASSERT_TRUE(store.save(ledger).has_value());

  // A number no property list holds.
  snippets::Snippet s = testing::snippetFor({});
  // Put straight into the entries, without a service save, so that the failure comes from writing
  // the ledger. Every other entry is writable, so one bad number must fail the whole save rather
  // than drop its entry.
  s.order = std::numeric_limits<double>::quiet_NaN();
  SyncLedger unwritable = ledger;
  unwritable.entries.insert_or_assign("snippet", Entry(SyncedItem(s), clouddb::Bytes{}, 5));
  EXPECT_FALSE(store.save(unwritable).has_value());
  // The failed save may leave neither a half-written file nor a journal record behind: the load
  // still gives the ledger of the save before it.
  EXPECT_EQ(store.load(), ledger);

  // The directory "gone" is never made, so no file can be created in it. The save must report that
  // in its status.
  EXPECT_FALSE(SyncLedgerStore((dir.path() / "gone" / "sync.plist").string()).save(ledger).has_value());
}

// A save that would change nothing on disk is skipped; anything that
// makes the file another than the one written is written over. A write
// puts a new file in place, which shows whether one was made.
TEST(SyncLedgerStore, SavingTheSameLedgerAgainWritesOnlyWhenTheFileMoved) {
  base::testing::TempDir dir("ledger");
  const SyncLedger ledger = fullLedger(testing::kAt);
  SyncLedger changed = ledger;
  // `changed` began as a copy, and a copy counts as another ledger to the store. That is why this
  // case expects a new file and not a journal record, though only one entry differs.
  changed.entries.erase(changed.entries.begin());
  struct Case {
    const char* name;
    const SyncLedger& next;
    std::function<void(const std::string& path)> meanwhile;
    bool writes;
  };
  const Case cases[] = {
      {"the same ledger", ledger, [](const std::string&) {}, false},
      {"a changed ledger", changed, [](const std::string&) {}, true},
      {"the file removed", ledger, [](const std::string& path) { std::filesystem::remove(path); }, true},
      {"the file replaced", ledger,
       [](const std::string& path) {
         // The replacement has the very same bytes under another inode, so the store has to go by
         // the file's identity; comparing contents would not notice.
         const std::string other = path + ".other";
         ASSERT_TRUE(base::writePrivateFile(other, *base::readFile(path)));
         std::filesystem::rename(other, path);
       },
       true},
      {"the file opened to others", ledger, [](const std::string& path) { ::chmod(path.c_str(), 0644); }, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir.path() / ("sync-" + std::to_string(n++) + ".plist")).string();
    const SyncLedgerStore store(path);
    ASSERT_TRUE(store.save(ledger).has_value());
    c.meanwhile(path);
    // Taken after `meanwhile`, so only the second save can change it. For the removed file this is
    // 0, and any file put in place then counts as a write; for the replaced one it is the
    // replacement's inode.
    const ino_t before = inodeOf(path);
    ASSERT_TRUE(store.save(c.next).has_value());
    // Works in both directions: a needless write fails the first case just as a skipped one fails
    // the others.
    EXPECT_EQ(inodeOf(path) != before, c.writes);
    EXPECT_EQ(store.load(), c.next);
    EXPECT_EQ(modeOf(path), 0600u);
  }
}

// ---- the journal ----

FileStamp stampOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // Seconds and nanoseconds joined in one number: 5 s and 7 ns give 5,000,000,007. Two writes
  // within the same second can thus still differ.
  return {st.st_ino, st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec,
          static_cast<std::int64_t>(st.st_size)};
}

// The same host each time but for its date and a random id, so every call gives a new record and
// never replaces an earlier one.
SyncedItem newHost(double modified) {
  hosts::SavedHost h = *hostAt(modified).as<hosts::SavedHost>();
  h.id = hosts::Uuid::random();
  return SyncedItem(h);
}

// Notes a new host in `ledger` and saves it; the files then read back as
// the ledger.
void saveWithANewHost(const SyncLedgerStore& store, SyncLedger& ledger, ServiceZone& service, double at) {
  const SyncedItem added = newHost(at);
  // The ledger is changed in place. A caller that passed a copy would hand the store another
  // ledger, and the save would be a whole write instead of an append.
  ledger.noteSaved(service.save(added), added);
  ASSERT_TRUE(store.save(ledger).has_value());
  EXPECT_EQ(SyncLedgerStore(store.url()).load(), ledger);
}

// The ledger after one save of each kind of change: an entry added, one
// replaced, one removed, a name retired, the engine state changed.
void changeEverything(SyncLedger& ledger, ServiceZone& service, double at) {
  const SyncedItem added = newHost(at + 10);
  ledger.noteSaved(service.save(added), added);
  // The host and key of kKey, now with a trust: it takes the place of the entry fullLedger() noted
  // and does not add one.
  const SyncedItem replaced = SyncedItem::hostKey(TrustedKey{"build", "ssh-ed25519 AAAA"}, KeyTrust{{at}, "B"});
  ledger.noteSaved(service.save(replaced), replaced);
  const auto snippet = std::find_if(ledger.entries.begin(), ledger.entries.end(),
                                    [](const auto& e) { return e.second.item().kind() == SyncedKind::kSnippet; });
  // forget() gets its own copy of the name, because the key belongs to the entry that is about to
  // be erased. A ledger without a snippet just skips this step.
  if (snippet != ledger.entries.end()) ledger.forget(std::string(snippet->first));
  ledger.retired.insert("listing-3");
  ledger.engineState = clouddb::Bytes{9, 8, 7};
}

TEST(SyncLedgerStore, LaterSavesAppendWhatChangedToTheJournal) {
  base::testing::TempDir dir("ledger");
  const std::string path = (dir.path() / "sync.plist").string();
  const SyncLedgerStore store(path);
  ServiceZone service;
  SyncLedger ledger = fullLedger(testing::kAt);
  ASSERT_TRUE(store.save(ledger).has_value());
  // The first save already makes both files. The file's stamp must hold through every later save
  // in this test, while the journal's stamp is the base its growth is measured from.
  const FileStamp whole = stampOf(path);
  const FileStamp emptyJournal = stampOf(store.journalURL());
  EXPECT_EQ(modeOf(store.journalURL()), 0600u);

  changeEverything(ledger, service, testing::kAt);
  ASSERT_TRUE(store.save(ledger).has_value());
  EXPECT_EQ(stampOf(path), whole);
  EXPECT_GT(stampOf(store.journalURL()).size, emptyJournal.size);
  EXPECT_EQ(modeOf(store.journalURL()), 0600u);
  EXPECT_EQ(SyncLedgerStore(path).load(), ledger);

  // Dropping the engine state and every retired name is a change too.
  ledger.engineState.reset();
  // A journal that carried only additions would miss this save: the load would bring back the
  // engine state and the three retired names from the earlier records.
  ledger.retired.clear();
  ASSERT_TRUE(store.save(ledger).has_value());
  EXPECT_EQ(stampOf(path), whole);
  EXPECT_EQ(SyncLedgerStore(path).load(), ledger);

  // Nothing changed: nothing written.
  const FileStamp journal = stampOf(store.journalURL());
  ASSERT_TRUE(store.save(ledger).has_value());
  EXPECT_EQ(stampOf(store.journalURL()), journal);

  // A store that read the files goes on appending to them.
  const SyncLedgerStore reader(path);
  // Loading also tells the store what the files hold, for this very ledger object. It is passed on
  // without a copy, so the next save can append, and the file's stamp stays the same.
  SyncLedger loaded = reader.load();
  saveWithANewHost(reader, loaded, service, testing::kAt + 20);
  EXPECT_EQ(stampOf(path), whole);
}

// Each case makes one change, in memory or on disk, after which the second save must leave
// everything in the file itself. A wrongly appended record would show as a file that decodes to
// the older ledger.
TEST(SyncLedgerStore, TheFileIsWrittenWholeWhenAppendingWillNotDo) {
  base::testing::TempDir dir("ledger");
  ServiceZone service;
  struct Case {
    const char* name;
    // Changes the ledger, or what is on disk, after the first save.
    std::function<void(SyncLedger& ledger, const std::string& path)> meanwhile;
  };
  const Case cases[] = {
      {"another ledger",
       [](SyncLedger& ledger, const std::string&) {
         // Equal entries, but a copy: the store cannot tell what has changed in it since its last
         // write, so it must not append.
         ledger = SyncLedger(ledger);
         ledger.retired.insert("listing-9");
       }},
      {"every entry removed", [](SyncLedger& ledger, const std::string&) { ledger.entries.clear(); }},
      {"some removed at once",
       [](SyncLedger& ledger, const std::string&) {
         // fullLedger() holds a single host, so this removes just one entry. Removed through
         // eraseIf() it ends in a whole write, while the forget() in changeEverything() is
         // appended.
         ledger.entries.eraseIf([](const std::string&, const Entry& e) { return e.item().kind() == SyncedKind::kHost; });
       }},
      {"another zone", [](SyncLedger& ledger, const std::string&) { ledger.zone = SyncZone::personal(); }},
      {"the journal opened to others",
       [](SyncLedger& ledger, const std::string& path) {
         // The new name gives the save something to write. The changed mode of the journal must
         // then stop the store from appending to it.
         ledger.retired.insert("listing-9");
         ::chmod((path + ".journal").c_str(), 0644);
       }},
      {"the journal removed",
       [](SyncLedger& ledger, const std::string& path) {
         ledger.retired.insert("listing-9");
         std::filesystem::remove(path + ".journal");
       }},
      {"the file replaced by an older build's",
       [](SyncLedger& ledger, const std::string& path) {
         ledger.retired.insert("listing-9");
         // encode() gives a file that names no journal. A record appended to the old journal would
         // never be read with it, so the store has to notice the swap and start both files anew.
         ASSERT_TRUE(base::writePrivateFile(path, *SyncLedgerStore::encode(ledger)));
       }},
      {"more changes than the journal may hold",
       [&service](SyncLedger& ledger, const std::string&) {
         // The journal may grow to the file's size or 64 * 1024 = 65,536 bytes, whichever is
         // larger. Four hundred hosts in one record pass that floor once they average more than
         // 163 bytes each, and the file holding four entries stays smaller.
         for (int i = 0; i < 400; ++i) {
           const SyncedItem item = newHost(testing::kAt + i);
           ledger.noteSaved(service.save(item), item);
         }
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir.path() / ("sync-" + std::to_string(n++) + ".plist")).string();
    const SyncLedgerStore store(path);
    SyncLedger ledger = fullLedger(testing::kAt);
    ASSERT_TRUE(store.save(ledger).has_value());
    c.meanwhile(ledger, path);
    ASSERT_TRUE(store.save(ledger).has_value());
    // Written whole: the file alone holds the ledger.
    EXPECT_EQ(SyncLedgerStore::decode(*base::readFile(path)), ledger);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(store.journalURL()), 0600u);
    EXPECT_EQ(SyncLedgerStore(path).load(), ledger);
  }
}

// What a crash can leave: a record cut anywhere, zeros where the file
// grew but its data never reached the disk, a damaged record, or a whole
// write that renamed its file but never emptied the journal. Each gives
// the ledger as of a save that completed, never bytes read as changes.
TEST(SyncLedgerStore, WhatACrashLeftInTheJournalIsDroppedNotRead) {
  base::testing::TempDir dir("ledger");
  const std::string path = (dir.path() / "sync.plist").string();
  const std::string journalPath = path + ".journal";
  ServiceZone service;
  SyncLedger first = fullLedger(testing::kAt);
  // Saved through a store that is then gone. The store below knows the files only from its load(),
  // so its appends also show that reading is enough to continue a journal.
  ASSERT_TRUE(SyncLedgerStore(path).save(first).has_value());
  const SyncLedgerStore store(path);
  SyncLedger ledger = store.load();
  saveWithANewHost(store, ledger, service, testing::kAt + 10);
  // The ledger the first journal record completes. With the last record cut or damaged, a load
  // must fall back to exactly this one.
  const SyncLedger beforeLast = ledger;
  const std::string journalBefore = *base::readFile(journalPath);
  changeEverything(ledger, service, testing::kAt + 100);
  ASSERT_TRUE(store.save(ledger).has_value());
  const SyncLedger last = ledger;
  const std::string journal = *base::readFile(journalPath);
  // Were the second save written whole, the journal would shrink and the loop below would run no
  // rounds, passing without testing anything.
  ASSERT_GT(journal.size(), journalBefore.size());

  auto loadWith = [&](const std::string& bytes) {
    // Rewrites the journal in place; the stream closes with this statement, so the bytes are there
    // before the load. Each load uses a new store, which remembers nothing of the rounds before.
    std::ofstream(journalPath, std::ios::binary | std::ios::trunc) << bytes;
    return SyncLedgerStore(path).load();
  };
  // Cut at every length between the two saves.
  for (std::size_t cut = journalBefore.size(); cut < journal.size(); ++cut) {
    // The shortest cut leaves just the first record, the longest lacks one byte of the second.
    // Between them lie cuts inside the length, the digest and the payload.
    ASSERT_EQ(loadWith(journal.substr(0, cut)), beforeLast) << "cut at " << cut;
  }
  EXPECT_EQ(loadWith(journal), last);
  // Zeros read as a record of length 0 with a digest of eight zero bytes. The SHA-256 of nothing
  // does not begin that way, so reading ends there and the records before it still count.
  EXPECT_EQ(loadWith(journal + std::string(4096, '\0')), last);
  std::string flipped = journal;
  // The third byte from the end lies in the last payload, so one flipped bit no longer fits its
  // digest. The record before it is whole and is kept.
  flipped[journal.size() - 3] ^= 0x20;
  EXPECT_EQ(loadWith(flipped), beforeLast);
  std::string longer = journal;
  longer[journalBefore.size()] = '\x7f';  // a length past the end
  EXPECT_EQ(loadWith(longer), beforeLast);

  // After a torn end the next save writes whole, so nothing goes after it.
  std::ofstream(journalPath, std::ios::binary | std::ios::trunc) << journal.substr(0, journal.size() - 1);
  const SyncLedgerStore reopened(path);
  SyncLedger resumed = reopened.load();
  // Loads as the ledger before the torn record. An append after the torn bytes would never be
  // reached by a reader, which stops at them.
  ASSERT_EQ(resumed, beforeLast);
  saveWithANewHost(reopened, resumed, service, testing::kAt + 200);

  // A whole write that renamed its file, then crashed before it emptied
  // the journal: the old journal's records are already in the file, and
  // the entry it removed is back since. Read twice, it would be lost.
  const SyncLedgerStore old(path);
  SyncLedger readd = old.load();
  ASSERT_EQ(readd, resumed);
  const std::string gone = std::find_if(first.entries.begin(), first.entries.end(), [](const auto& e) {
                             return e.second.item().kind() == SyncedKind::kLooks;
                           })->first;
  readd.forget(gone);
  ASSERT_TRUE(old.save(readd).has_value());
  // Kept while the file still names this journal. The whole write below gives the file a new
  // journal name, so these bytes, put back, must be passed over with the removal they hold.
  const std::string removing = *base::readFile(journalPath);
  readd.entries.insert_or_assign(gone, first.entries.at(gone));
  readd = SyncLedger(readd);  // another ledger to the store: written whole
  ASSERT_TRUE(old.save(readd).has_value());
  EXPECT_EQ(loadWith(removing), readd);
}

TEST(SyncLedgerStore, AnOlderBuildsFileReadsAndIsContinued) {
  base::testing::TempDir dir("ledger");
  const std::string path = (dir.path() / "sync.plist").string();
  ServiceZone service;
  SyncLedger ledger = fullLedger(testing::kAt);
  ASSERT_TRUE(base::writePrivateFile(path, *SyncLedgerStore::encode(ledger)));
  // A journal left beside it names no file that continues it.
  ASSERT_TRUE(base::writePrivateFile(path + ".journal", "norvo ledger journal 1 0000000000000000\n"));
  const SyncLedgerStore store(path);
  SyncLedger loaded = store.load();
  EXPECT_EQ(loaded, ledger);
  // The file names no journal, so this first save has to be a whole write. The decode below proves
  // it: the new host is already in the file alone.
  saveWithANewHost(store, loaded, service, testing::kAt + 10);
  // The file alone, as an older build reads it, is the ledger as of its
  // last whole write.
  auto alone = SyncLedgerStore::decode(*base::readFile(path));
  ASSERT_TRUE(alone);
  EXPECT_EQ(*alone, loaded);
  changeEverything(loaded, service, testing::kAt);
  ASSERT_TRUE(store.save(loaded).has_value());
  // The second save went to the journal, so the file alone is now behind the ledger.
  EXPECT_NE(*SyncLedgerStore::decode(*base::readFile(path)), loaded);
  store.remove();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(store.journalURL()));
}

TEST(SyncLedgerStore, PlistutilReadsOursAndWeReadItsXml) {
  base::testing::TempDir dir("ledger");
  // A whole number of seconds, and every other date in the ledger is 1 or 60 seconds earlier or
  // the same, so the XML form loses nothing and the ledgers can be compared exactly.
  const SyncLedger ledger = fullLedger(787654321.0);
  const std::string ours = (dir.path() / "sync.plist").string();
  ASSERT_TRUE(SyncLedgerStore(ours).save(ledger).has_value());

  const Ran xml = run("plistutil -i " + quoted(ours) + " -f xml");
  ASSERT_EQ(xml.status, 0);
  for (const char* key : {"<key>entries</key>", "<key>engineState</key>", "<key>zone</key>", "<key>retired</key>",
                          "<key>systemFields</key>", "<key>schema</key>", "<key>hostKey</key>"})
    EXPECT_NE(xml.out.find(key), std::string::npos) << key;

  const std::string theirs = (dir.path() / "theirs.plist").string();
  ASSERT_EQ(run("plistutil -i " + quoted(ours) + " -o " + quoted(theirs) + " -f xml").status, 0);
  // The converted file may name the journal of the original, but none lies beside it under its own
  // name. The load must make do with the file.
  EXPECT_EQ(SyncLedgerStore(theirs).load(), ledger);
}

TEST(SyncLedgerStore, MembersWrittenOnlyWhenPresent) {
  base::testing::TempDir dir("ledger");
  ServiceZone service;
  SyncLedger ledger;
  // An explicit "no schema", so that the key must be missing from the file and not stand there
  // with some number in its place.
  ledger.noteSaved(service.save(kKey), kKey, std::nullopt);
  const std::string path = (dir.path() / "sync.plist").string();
  ASSERT_TRUE(SyncLedgerStore(path).save(ledger).has_value());

  const Ran xml = run("plistutil -i " + quoted(path) + " -f xml");
  ASSERT_EQ(xml.status, 0);
  EXPECT_NE(xml.out.find("<key>entries</key>"), std::string::npos);
  for (const char* key : {"<key>engineState</key>", "<key>zone</key>", "<key>retired</key>", "<key>schema</key>"})
    EXPECT_EQ(xml.out.find(key), std::string::npos) << key;
  const SyncLedger loaded = SyncLedgerStore(path).load();
  EXPECT_EQ(loaded, ledger);
  // A missing schema has to come back as none: a default put in on reading would make the entry
  // claim a schema it never had.
  EXPECT_EQ(loaded.entries.at(kKey.recordName()).schema(), std::nullopt);
}

// ---- files of other builds, damaged files ----

std::string plistXml(const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">)" +
         body + "</plist>\n";
}

// "{}", as data.
constexpr const char* kFields = "<key>systemFields</key><data>e30=</data>";
// A coded item is a dictionary with one key, its kind, over a dictionary whose "_0" holds the
// value. The other item texts below follow the same shape.
const std::string kKeyItem =
    "<key>item</key><dict><key>hostKey</key><dict><key>_0</key><dict><key>host</key><string>build</string>"
    "<key>key</key><string>ssh-ed25519 AAAA</string></dict></dict></dict>";
// Uses kKeyItem while being initialised, so it must stay below it: these strings are built in the
// order they stand in the file.
const std::string kKeyEntry = "<key>key-1</key><dict>" + kKeyItem + kFields + "<key>schema</key><integer>5</integer></dict>";

std::string entries(const std::string& inside) { return "<key>entries</key><dict>" + inside + "</dict>"; }

// Two rules meet here. Damage inside one entry costs that entry alone, so the intact key-1
// survives. Damage to a member of the ledger itself, such as a zone without an owner, gives the
// empty ledger even with a good key-1 in the file.
TEST(SyncLedgerStore, FilesOfOtherBuildsAndDamagedFiles) {
  SyncLedger keyOnly;
  // Stored under "key-1", not under the item's own record name: the name in the file is what
  // counts as the entry's key.
  keyOnly.entries.emplace("key-1", Entry(kKey, clouddb::Bytes{'{', '}'}, 5));
  SyncLedger keyAndRetired = keyOnly;
  keyAndRetired.retired = {"listing-1"};
  // The name already stored and the one left by the retired entry must both be there: reading an
  // entry adds to the stored names and does not replace them.
  SyncLedger keyRetiredAndStored = keyAndRetired;
  keyRetiredAndStored.retired.insert("listing-0");
  struct Case {
    const char* name;
    std::string file;
    SyncLedger expected;
  };
  // Some texts are split after an escape, as in "\xb5" "519", because a hex escape takes in every
  // hex digit that follows it.
  const Case cases[] = {
      {"a listingKey entry beside a host key",
       plistXml("<dict>" +
                entries("<key>listing-1</key><dict><key>item</key><dict><key>listingKey</key><dict><key>_0</key>"
                        "<dict><key>key</key><string>ssh-ed25519 BBBB</string></dict></dict></dict>" +
                        std::string(kFields) + "</dict>" + kKeyEntry) +
                "</dict>"),
       keyAndRetired},
      {"stored retired names and a retired entry",
       plistXml("<dict>" +
                entries("<key>listing-1</key><dict><key>item</key><dict><key>listingKey</key><dict/></dict></dict>" +
                        kKeyEntry) +
                "<key>retired</key><array><string>listing-0</string></array></dict>"),
       keyRetiredAndStored},
      {"a kind this build does not have",
       plistXml("<dict>" +
                entries("<key>gadget-1</key><dict><key>item</key><dict><key>gadget</key><dict><key>_0</key>"
                        "<string>x</string></dict></dict>" +
                        std::string(kFields) + "</dict>" + kKeyEntry) +
                "</dict>"),
       keyOnly},
      {"an entry without system fields, one with a schema of text, one that is not a dictionary",
       plistXml("<dict>" +
                entries("<key>key-2</key><dict>" + kKeyItem + "</dict><key>key-3</key><dict>" + kKeyItem + kFields +
                        "<key>schema</key><string>5</string></dict><key>key-4</key><string>x</string>" + kKeyEntry) +
                "</dict>"),
       keyOnly},
      {"entries whose item holds a text or a key that is not UTF-8, and one whose name is not",
       plistXml("<dict>" +
                entries("<key>key-2</key><dict><key>item</key><dict><key>hostKey</key><dict><key>_0</key><dict>"
                        "<key>host</key><string>build</string><key>key</key><string>ssh-ed2\xb5" "519 AAAA</string>"
                        "</dict></dict></dict>" +
                        std::string(kFields) +
                        "</dict><key>key-3</key><dict><key>item</key><dict><key>hostKey</key><dict><key>_0</key>"
                        "<dict><key>host</key><string>build</string><key>k\xc0\xafy</key><string>ssh-ed25519 AAAA"
                        "</string></dict></dict></dict>" +
                        kFields + "</dict><key>key-\xad" "4</key><dict>" + kKeyItem + kFields + "</dict>" +
                        kKeyEntry) +
                "</dict>"),
       keyOnly},
      {"no retired names, no engine state, no zone", plistXml("<dict>" + entries(kKeyEntry) + "</dict>"), keyOnly},
      {"no entries", plistXml("<dict><key>retired</key><array><string>listing-1</string></array></dict>"),
       [] {
         SyncLedger l;
         l.retired = {"listing-1"};
         return l;
       }()},
      {"not a property list", "this is not a ledger\n", SyncLedger()},
      {"an empty file", "", SyncLedger()},
      {"a property list that is not a dictionary", plistXml("<array/>"), SyncLedger()},
      {"a zone without an owner",
       plistXml("<dict>" + entries(kKeyEntry) + "<key>zone</key><dict><key>name</key><string>Norvo</string></dict></dict>"),
       SyncLedger()},
      {"a retired name that is not UTF-8",
       plistXml("<dict>" + entries(kKeyEntry) +
                "<key>retired</key><array><string>listing\xad" "2</string></array></dict>"),
       SyncLedger()},
      {"retired names that are not an array",
       plistXml("<dict>" + entries(kKeyEntry) + "<key>retired</key><string>listing-1</string></dict>"), SyncLedger()},
      {"entries that are not a dictionary", plistXml("<dict><key>entries</key><array/></dict>"), SyncLedger()},
      {"engine state that is not data",
       plistXml("<dict>" + entries(kKeyEntry) + "<key>engineState</key><string>x</string></dict>"), SyncLedger()},
  };
  base::testing::TempDir dir("ledger");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one path, so from the second on the journal of the case before still lies
    // beside the new file. These files name no journal, and it must not leak into what is loaded.
    const std::string path = dir.write("sync.plist", c.file);
    const SyncLedgerStore store(path);
    EXPECT_EQ(store.load(), c.expected);
    // The next save replaces whatever was there.
    const SyncLedger saved = fullLedger(testing::kAt);
    // A load that came out empty or partial must not keep the store from writing: the ledger saved
    // here replaces the damaged file and reads back whole.
    ASSERT_TRUE(store.save(saved).has_value());
    EXPECT_EQ(store.load(), saved);
  }
}

TEST(SyncLedgerStore, FileNames) {
  EXPECT_EQ(SyncLedgerStore::fileName(SyncZone::personal()), "sync.plist");
  const SyncZone team = SyncZone::team(testing::kGroupID, "_ann");
  // The digest comes from a separate tool. printf '%s' adds no newline, which would be hashed
  // along with the text and give another name.
  const Ran digest = run("printf '%s' " + quoted(team.owner + "/" + team.name) + " | sha256sum");
  ASSERT_EQ(digest.status, 0);
  // The first 24 hex digits stand for the first 12 bytes of the digest.
  EXPECT_EQ(SyncLedgerStore::fileName(team), "sync-zone-" + digest.out.substr(0, 24) + ".plist");
  // Only the personal zone may use this file. Two zones sharing one would overwrite each other's
  // ledgers.
  EXPECT_NE(SyncLedgerStore::fileName(SyncZone{"Norvo", "_ann"}), "sync.plist");
}

}  // namespace
}  // namespace ledger_store_tests
}  // namespace norvo::sync
