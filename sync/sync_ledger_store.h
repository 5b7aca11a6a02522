// One zone's ledger in one file: "sync.plist" for the personal zone,
// "sync-zone-<24 hex digits>.plist" beside it for every other zone.
//
// The file is a property list, written binary and read in any form:
//
//   entries      dict  record name -> {item: coded item, systemFields: data, schema?: integer}
//   engineState  data  only when the ledger holds one
//   zone         dict  {name, owner}, only when the ledger has a zone
//   retired      array of record names, only when not empty
//
// Reading is lenient so that a newer build reads what older ones wrote,
// and a ledger is only a memory of agreements: a file that cannot be read
// is the empty ledger (the next send offers every item, the next fetch
// decides every record anew), and an entry that cannot be read is dropped
// alone. An entry of a retired kind leaves its name in `retired`, so the
// record is still deleted on the service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "sync/sync_ledger.h"
#include "sync/sync_zone.h"

namespace norvo::sync {

class SyncLedgerStore {
 public:
  static constexpr std::string_view kPersonalFileName = "sync.plist";
  static constexpr std::string_view kZoneFilePrefix = "sync-zone-";

  explicit SyncLedgerStore(std::string url) : url_(std::move(url)) {}
  const std::string& url() const { return url_; }

  // The file name of a zone's ledger: "sync.plist" for the personal zone;
  // for another, "sync-zone-", the first 12 bytes of the SHA-256 of its
  // owner, "/" and its name in lower-case hex, and ".plist".
  static std::string fileName(const SyncZone& zone);

  // The stored ledger; the empty one when the file is missing, unreadable
  // or not a ledger. Never fails, and logs nothing.
  SyncLedger load() const;
  // Replaces the file whole, private to the user (0600). When the file is
  // still the one this store last wrote and already holds these bytes,
  // nothing is written.
  [[nodiscard]] base::Status save(const SyncLedger& ledger) const;

  // The ledger in the file's form, and back (what load() makes of bytes).
  [[nodiscard]] static base::Result<std::string> encode(const SyncLedger& ledger);
  [[nodiscard]] static base::Result<SyncLedger> decode(std::string_view bytes);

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

  std::string url_;
  // The bytes of the last write and the file it left. A catch-up that
  // decided nothing still saves, and writing and flushing a ledger of ten
  // thousand entries took longer than reading them; a copy of the store
  // starts without it and writes once.
  struct Written {
    std::string bytes;
    FileStamp file;
  };
  mutable std::optional<Written> written_;
};

}  // namespace norvo::sync
