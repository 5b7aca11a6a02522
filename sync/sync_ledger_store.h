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
  // Replaces the file whole, private to the user (0600).
  [[nodiscard]] base::Status save(const SyncLedger& ledger) const;

  // The ledger in the file's form, and back (what load() makes of bytes).
  [[nodiscard]] static base::Result<std::string> encode(const SyncLedger& ledger);
  [[nodiscard]] static base::Result<SyncLedger> decode(std::string_view bytes);

 private:
  std::string url_;
};

}  // namespace norvo::sync
