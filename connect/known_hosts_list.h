// What the Known Hosts page lists, worked out without any view: the groups
// of the user's ~/.ssh/known_hosts as the core reads them, and the host keys
// the app trusts, filtered by the page's search, in the page's order, each
// with its fingerprint, algorithm, saved-host names and trust note; and the
// page's texts and its forget dialog.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "connect/app_sync.h"
#include "connect/connect_model.h"
#include "connect/key_records.h"
#include "kit/dialog.h"

namespace norvo::connect {

// Lines of ~/.ssh/known_hosts that share their marker and host patterns.
struct KnownHostGroup {
  std::string hosts;  // the first line's patterns
  std::vector<cv1::KnownHostEntry> lines;
};

// In the order of the entries; a hashed host ("|1|…") always starts a
// group of its own, as does a marker and patterns not seen before.
std::vector<KnownHostGroup> knownHostGroups(const std::vector<cv1::KnownHostEntry>& entries);
// "a hashed host" for a hashed first line, else its patterns; a marker goes
// in front with a space.
std::string knownHostGroupTitle(const KnownHostGroup& group);

struct TrustedKeyRow {
  TrustedKey key;
  bool changed = false;      // a refused record names its host exactly
  std::string fingerprint;   // empty when the key does not read
  std::string algorithm;     // as users read it ("ED25519")
  std::string names;         // the saved hosts' titles, ", " apart
  std::string note;          // "key changed", or where and when it was trusted
};

// What the trusted list reads besides the connect model.
struct TrustedKeySources {
  const KeyRecords* records = nullptr;
  const AppSync* sync = nullptr;  // none in a build without sync
  bool synced = false;            // sync is present, can run and is turned on
};

// The trusted keys the search (spaces and tabs at either end dropped)
// finds, by host or saved-host name in any letter case or by fingerprint
// exactly; changed keys first, then by host, then by key, in byte order.
std::vector<TrustedKeyRow> trustedKeyRows(const ConnectModel& connect, const TrustedKeySources& sources,
                                          std::string_view search);

// The page's subtitle.
std::string knownHostsSubtitle(std::string_view appName, bool synced);
// What the trusted section says when it lists nothing.
std::string trustedKeysEmptyText(std::string_view appName, std::string_view search);
// The short local date of a trust note ("Dec 16, 2026").
std::string abbreviatedDate(std::chrono::system_clock::time_point when);

// Asks before forgetting the trusted key `key` of `host`.
kit::DialogContent forgetTrustedKeyDialog(const std::string& host, const std::string& key, bool synced,
                                          std::function<void()> forget);

// `text` in a form that compares without regard to letter case (Unicode
// case folding); bytes that are not UTF-8 are only lower-cased.
std::string caseFolded(std::string_view text);

}  // namespace norvo::connect
