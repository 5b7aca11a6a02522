// One zone's ledger in one file: "sync.plist" for the personal zone,
// "sync-zone-<24 hex digits>.plist" beside it for every other zone.
//
// The file is a property list, written binary and read in any form:
//
//   entries      dict  record name -> {item: coded item, systemFields: data, schema?: integer}
//   engineState  data  only when the ledger holds one
//   zone         dict  {name, owner}, only when the ledger has a zone
//   retired      array of record names, only when not empty
//   journal      text  the journal that continues this file, when there is one
//
// Reading is lenient so that a newer build reads what older ones wrote,
// and a ledger is only a memory of agreements: a file that cannot be read
// is the empty ledger (the next send offers every item, the next fetch
// decides every record anew), and an entry that cannot be read is dropped
// alone. An entry of a retired kind leaves its name in `retired`, so the
// record is still deleted on the service.
//
// A ledger of ten thousand entries is megabytes, and it is saved before
// every received change is applied. So a save writes the whole file only
// now and then; in between it appends what changed to the journal beside
// it, "<file>.journal":
//
//   header   "norvo ledger journal 1 " and the journal's 16 hex digits, "\n"
//   records  each: payload length (4 bytes, little-endian), the first 8
//            bytes of the payload's SHA-256, the payload: a binary property
//            list dictionary of what one save changed
//              entries      dict  record name -> entry, as above
//              removed      array of record names without an entry now
//              retired      array: every retired name, when that changed
//              engineState  data, when it changed; noEngineState: true when dropped
//
// The journal counts only while the file names it: a whole write gives the
// file a new journal name before it empties the journal, so a crash between
// the two leaves a journal that is ignored, and never one read twice. A
// record cut short or damaged by a crash ends the journal there; what
// follows it is dropped, never read as data. A record reaches the device
// after the save returns, so a crash of the machine (not of the app) may
// lose the newest records: the ledger is then as of an earlier save, with
// fewer agreements remembered, which the next send and fetch decide again.
// A build that knows no journal reads the file alone: the ledger as of its
// last whole write.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "base/error.h"
#include "base/private_file.h"
#include "sync/sync_ledger.h"
#include "sync/sync_zone.h"

namespace norvo::sync {

class SyncLedgerStore {
 public:
  static constexpr std::string_view kPersonalFileName = "sync.plist";
  static constexpr std::string_view kZoneFilePrefix = "sync-zone-";
  static constexpr std::string_view kFileSuffix = ".plist";
  static constexpr std::string_view kJournalSuffix = ".journal";
  // The journal is folded into a whole write once it would outgrow the
  // file, or this, whichever is larger.
  static constexpr std::int64_t kJournalFloor = 64 * 1024;

  explicit SyncLedgerStore(std::string url) : url_(std::move(url)) {}
  const std::string& url() const { return url_; }
  std::string journalURL() const { return url_ + std::string(kJournalSuffix); }

  // The file name of a zone's ledger: "sync.plist" for the personal zone;
  // for another, "sync-zone-", the first 12 bytes of the SHA-256 of its
  // owner, "/" and its name in lower-case hex, and ".plist".
  static std::string fileName(const SyncZone& zone);

  // The stored ledger, the file's and then its journal's; the empty one
  // when the file is missing, unreadable or not a ledger. Never fails: a file
  // that cannot be read is kept aside (0600) and told (base/set_aside.h).
  SyncLedger load() const;
  // Makes the files hold `ledger`, private to the user (0600): appends what
  // changed since this store last wrote or read these same entries, or
  // writes the file whole (and a new, empty journal). Nothing is written
  // when the files already hold it.
  [[nodiscard]] base::Status save(const SyncLedger& ledger) const;
  // Removes the file and its journal; failures are ignored.
  void remove() const;

  // The ledger in the file's form, and back (what load() makes of a file
  // without a journal).
  [[nodiscard]] static base::Result<std::string> encode(const SyncLedger& ledger);
  [[nodiscard]] static base::Result<SyncLedger> decode(std::string_view bytes);
  // Applies to `ledger` the whole records of `journal`, when its header
  // names `id`; gives the length of what was read: the header and the
  // records up to the first torn or damaged one, 0 for another journal.
  static std::size_t replay(std::string_view journal, std::string_view id, SyncLedger& ledger);

 private:
  // What tells a file apart from the one written: the same inode, size
  // and times mean nobody replaced, changed or re-permitted it.
  struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNanos = 0;
    std::int64_t changedNanos = 0;
    bool operator==(const FileStamp&) const = default;
  };
  static std::optional<FileStamp> stampOf(const std::string& path);

  // What the files hold, as this store last wrote or read them: the
  // entries of one ledger as of one of its versions, and the rest of it.
  struct OnDisk {
    std::uint64_t entries = 0;  // their identity
    std::uint64_t version = 0;
    FileStamp file, journal;
    std::set<std::string> retired;
    std::optional<clouddb::Bytes> engineState;
    std::optional<SyncZone> zone;
    // Set when a journal record's sync failed: what the files hold is then
    // unsure, and the next save writes whole.
    base::SyncFailed syncFailed = std::make_shared<std::atomic<bool>>(false);
  };
  // Appends what changed since `onDisk_`; none when only a whole write
  // will do (another ledger, files changed behind the store's back, too
  // much changed, or a journal grown past its bound).
  std::optional<base::Status> append(const SyncLedger& ledger) const;
  base::Status writeWhole(const SyncLedger& ledger) const;
  // What is on disk once `ledger` is, but for the files' stamps.
  static OnDisk remembered(const SyncLedger& ledger);

  std::string url_;
  // A copy of the store starts without it and writes whole once.
  mutable std::optional<OnDisk> onDisk_;
};

}  // namespace norvo::sync
