/*
 * Turns known_hosts entries and the model's trusted keys into groups, rows and texts ready to
 * show. trustedKeyRows builds one SavedHostIndex, derives a key's fingerprint and saved-host
 * names, drops the key if the search misses it, and then fills in the changed mark, algorithm and
 * note before sorting. knownHostGroups merges repeated lines in entry order, and
 * knownHostGroupTitle words a group from its first line. No state is kept between calls, so a list
 * shows the model and sources as they stood when it was built.
 */
#include "connect/known_hosts_list.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <unordered_map>

#include "connect/destination_text.h"
#include "hosts/key_names.h"
#include "hosts/text.h"

namespace norvo::connect {

namespace {

constexpr std::string_view kHashedPrefix = "|1|";

// The separator depends on the output so far, not on the position, so empty parts at the front
// leave no separator: "" and "a" give "a".
std::string joined(const std::vector<std::string>& parts, std::string_view between) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += between;
    out += p;
  }
  return out;
}

// The saved hosts of the book by lower-cased address and port, so each key
// finds its names without walking the book.
class SavedHostIndex {
 public:
  // The index holds pointers into the book's hosts, so it must not outlive the book or see its
  // hosts change. Port 0 counts as 22: "Box" with port 0 and "box" with port 22 both land under
  // "box\n22".
  explicit SavedHostIndex(const ConnectModel& connect) : connect_(connect) {
    for (const auto& h : connect.book().hosts) byTarget_[key(lowered(trimmed(h.address)), h.port == 0 ? 22 : h.port)].push_back(&h);
  }
  // The titles of the saved hosts a known-hosts name stands for, each once.
  std::string names(std::string_view pattern) const {
    const auto target = connect_.knownHostTarget(pattern);
    // The match is exact, so the target's name must be in the lower-cased form the constructor
    // used.
    auto it = byTarget_.find(key(target.name, target.port));
    if (it == byTarget_.end()) return {};
    std::vector<std::string> titles;
    for (const auto* h : it->second) {
      std::string title = h->title();
      if (std::find(titles.begin(), titles.end(), title) == titles.end()) titles.push_back(std::move(title));
    }
    return joined(titles, ", ");
  }

 private:
  // The line break keeps name and port apart; without it "a1" with port 2 and "a" with port 12
  // would share a key.
  static std::string key(const std::string& name, std::int64_t port) { return name + '\n' + std::to_string(port); }
  const ConnectModel& connect_;
  std::unordered_map<std::string, std::vector<const hosts::SavedHost*>> byTarget_;
};

// A trust record wins over the synced flag, which decides only when sync holds no record for the
// key. A record without a device name gives the bare date.
std::string trustNote(const TrustedKey& key, const TrustedKeySources& sources) {
  if (sources.sync == nullptr) return "on this device";
  if (auto trust = sources.sync->trust(key)) {
    std::string note = abbreviatedDate(trust->trusted);
    if (!trust->device.empty()) note += " · " + trust->device;
    return note;
  }
  return sources.synced ? "synced" : "on this device";
}

bool listContains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

}  // namespace

std::vector<KnownHostGroup> knownHostGroups(const std::vector<cv1::KnownHostEntry>& entries) {
  std::vector<KnownHostGroup> groups;
  // Holds positions in groups rather than pointers, since push_back may move the groups.
  std::map<std::string, std::size_t, std::less<>> byKey;
  for (const auto& entry : entries) {
    // An unmarked entry's key begins with the space, so " box" and "@revoked box" stay in separate
    // groups.
    const std::string key = entry.marker() + " " + entry.hosts();
    const bool hashed = entry.hosts().starts_with(kHashedPrefix);
    if (!hashed) {
      if (auto it = byKey.find(key); it != byKey.end()) {
        groups[it->second].lines.push_back(entry);
        continue;
      }
      byKey.emplace(key, groups.size());
    }
    groups.push_back(KnownHostGroup{entry.hosts(), {entry}});
  }
  return groups;
}

std::string knownHostGroupTitle(const KnownHostGroup& group) {
  // A group without lines has no front() to read, so its own patterns serve as the title.
  if (group.lines.empty()) return group.hosts;
  const auto& first = group.lines.front();
  std::string title = first.hosts().starts_with(kHashedPrefix) ? std::string("a hashed host") : first.hosts();
  return first.marker().empty() ? title : first.marker() + " " + title;
}

std::vector<TrustedKeyRow> trustedKeyRows(const ConnectModel& connect, const TrustedKeySources& sources,
                                          std::string_view search) {
  const std::string q(hosts::trimSpacesAndTabs(search));
  const std::string foldedQ = caseFolded(q);
  const SavedHostIndex index(connect);
  std::vector<TrustedKeyRow> rows;
  rows.reserve(connect.trustedKeys().size());
  for (const auto& key : connect.trustedKeys()) {
    TrustedKeyRow row;
    row.key = key;
    // Fingerprint and names come before the filter because the search looks at both.
    row.fingerprint = hosts::publicKeyFingerprint(key.key);
    row.names = index.names(key.host);
    // The fingerprint is compared with the unfolded query, since letter case matters in its base64
    // text; host and names are folded on both sides.
    if (!q.empty() && !listContains(caseFolded(key.host), foldedQ) && !listContains(row.fingerprint, q) &&
        !listContains(caseFolded(row.names), foldedQ))
      continue;
    // Hosts are compared byte for byte, and a match marks every trusted key of that host, not just
    // one.
    if (sources.records != nullptr)
      for (const auto& r : sources.records->refused()) row.changed = row.changed || r.host == key.host;
    // Without a space find gives npos, and substr then passes the whole text on.
    row.algorithm = hosts::keyAlgorithmName(key.key.substr(0, key.key.find(' ')));
    row.note = row.changed ? std::string("key changed") : trustNote(key, sources);
    rows.push_back(std::move(row));
  }
  // Rows equal in mark, host and key keep the model's order, as the sort is stable.
  std::stable_sort(rows.begin(), rows.end(), [](const TrustedKeyRow& a, const TrustedKeyRow& b) {
    if (a.changed != b.changed) return a.changed;
    if (a.key.host != b.key.host) return a.key.host < b.key.host;
    return a.key.key < b.key.key;
  });
  return rows;
}

std::string knownHostsSubtitle(std::string_view appName, bool synced) {
  std::string text = "Host keys " + std::string(appName) + " trusts";
  if (synced) text += " · synced to your devices";
  return text;
}

std::string trustedKeysEmptyText(std::string_view appName, std::string_view search) {
  if (!search.empty()) return "No trusted host matches.";
  return std::string(appName) + " has not trusted a host key yet. The first connection to a host asks.";
}

// Month names are English whatever the locale. tm_mon counts from 0 and tm_year from 1900, so 5
// and 126 read as "Jun" and 2026.
std::string abbreviatedDate(std::chrono::system_clock::time_point when) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  return std::string(kMonths[local.tm_mon]) + " " + std::to_string(local.tm_mday) + ", " +
         std::to_string(local.tm_year + 1900);
}

kit::DialogContent forgetTrustedKeyDialog(const std::string& host, const std::string& key, bool synced,
                                          std::function<void()> forget) {
  using Content = kit::DialogContent;
  Content c(Content::Glyph{"\u2715", Content::Tone::kError}, "Forget " + host + "'s key?");
  std::string paragraph = "The next connection to " + host + " asks you to trust the key it presents. ";
  if (synced) paragraph += "The key is forgotten on all your devices.";
  c.paragraphs = {paragraph};
  c.details = {{"Fingerprint", hosts::publicKeyFingerprint(key), false}};
  c.actions = {{"Cancel", Content::Action::Kind::kSecondary, [](const std::string&) {}},
               {"Forget Key", Content::Action::Kind::kDestructiveFill, [forget](const std::string&) {
                  if (forget) forget();
                }}};
  return c;
}

// Folding can change the length: "ß" becomes "ss", so "STRASSE" finds "straße". Composing makes a
// letter with a combining accent equal to its single-character form.
std::string caseFolded(std::string_view text) {
  utf8proc_uint8_t* out = nullptr;
  const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                              static_cast<utf8proc_ssize_t>(text.size()), &out,
                              static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD | UTF8PROC_COMPOSE));
  // On failure utf8proc leaves no buffer to free; on success the caller owns it and must free it
  // after copying.
  if (n < 0) return lowered(text);
  std::string folded(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
  std::free(out);
  return folded;
}

}  // namespace norvo::connect
