/*
 * Turns key placements and refused host keys into one line of JSON and back, and keeps the live
 * lists in step with a file. On the way in, the first wrong member ends the decoding, and its
 * error travels up to the KeyRecords constructor, which takes over the decoded lists only when the
 * whole file was read. On the way out, the recording and forgetting methods alter the lists first
 * and then go through changed(), which writes the file and then tells observers. New times are cut
 * to the microsecond before they enter the lists, so memory and file compare equal.
 */
#include "connect/key_records.h"

#include <algorithm>
#include <cmath>

#include "base/json.h"
#include "platform/system_log.h"
#include "session/terminal_session.h"

namespace norvo::connect {
namespace {

using RecordsClock = std::chrono::system_clock;
using RecordsJson = base::OrderedJson;

// The stored dates count from 2001-01-01 00:00:00 UTC.
constexpr std::chrono::seconds kRecordsEpoch{978'307'200};

// Dates are kept to the microsecond, which a stored double holds exactly
// for centuries either side of the epoch: what is read back equals what was
// recorded.
RecordsClock::time_point toMicroseconds(RecordsClock::time_point at) {
  // floor goes to the earlier microsecond on both sides of 1970, where a duration_cast would cut
  // towards zero: 1.5 microseconds before 1970 becomes 2 before, not 1.
  return std::chrono::floor<std::chrono::microseconds>(at);
}

double recordsSeconds(RecordsClock::time_point at) {
  // The clock counts from 1970, so the shift to 2001 comes first, in whole units, and only the
  // division is in floating point. 2001-01-01 00:00:01.5 gives 1'500'000 and then 1.5; a time
  // before 2001 comes out negative.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch() - kRecordsEpoch);
  return static_cast<double>(micros.count()) / 1e6;
}

// A required member of `object` of the JSON type `is`, or an error naming it.
base::Result<const RecordsJson*> member(const RecordsJson& object, const char* key, bool (RecordsJson::*is)() const,
                                        const char* type) {
  // The callers have checked that `object` is a JSON object before they come here.
  auto found = object.find(key);
  if (found == object.end()) return std::unexpected(base::Error(std::string("\"") + key + "\" is missing"));
  if (!((*found).*is)()) return std::unexpected(base::Error(std::string("\"") + key + "\" is not " + type));
  // Points into `object` and copies nothing, so the result is good only while `object` lives
  // unchanged.
  return &*found;
}

base::Result<RecordsClock::time_point> dateOf(const RecordsJson& value, const char* key) {
  const double seconds = value.get<double>();
  if (!std::isfinite(seconds) || std::fabs(seconds) > 1e11)
    return std::unexpected(base::Error(std::string("\"") + key + "\" is no date"));
  // The product can land just beside a whole number, so it is rounded to the nearest microsecond;
  // cutting it could lose one. A stored 1.5 gives 1'500'000, and -2 gives two seconds before 2001.
  const auto micros = std::chrono::microseconds(std::llround(seconds * 1e6));
  return RecordsClock::time_point(kRecordsEpoch + micros);
}

base::Result<std::string> textOf(const RecordsJson& object, const char* key) {
  auto found = member(object, key, &RecordsJson::is_string, "text");
  if (!found) return std::unexpected(found.error());
  return (*found)->get<std::string>();
}

base::Result<RecordsClock::time_point> requiredDate(const RecordsJson& object, const char* key) {
  auto found = member(object, key, &RecordsJson::is_number, "a number");
  if (!found) return std::unexpected(found.error());
  return dateOf(**found, key);
}

// An optional member: absent or null is none; any other type is an error.
const RecordsJson* optionalMember(const RecordsJson& object, const char* key) {
  // The type is not checked here: the caller tests it through the returned pointer, which points
  // into `object`.
  auto found = object.find(key);
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

// Looks members up by name, so their order does not matter and unknown ones are passed over. The
// first wrong member ends the reading, and the half-filled placement is dropped.
base::Result<KeyPlacement> placementOf(const RecordsJson& object) {
  if (!object.is_object()) return std::unexpected(base::Error("a placement is not an object"));
  KeyPlacement p;
  auto host = textOf(object, "host");
  if (!host) return std::unexpected(host.error());
  p.host = std::move(*host);
  if (const RecordsJson* id = optionalMember(object, "hostID")) {
    // Stays empty both for a value that is not text and for text that does not parse, so one check
    // covers the two.
    std::optional<hosts::Uuid> parsed;
    if (id->is_string()) parsed = hosts::Uuid::parse(id->get<std::string>());
    if (!parsed) return std::unexpected(base::Error("\"hostID\" is no UUID"));
    p.hostID = *parsed;
  }
  auto added = requiredDate(object, "added");
  if (!added) return std::unexpected(added.error());
  p.added = *added;
  // Without this member p.removed stays unset, which means that the key is still on the host.
  if (const RecordsJson* removed = optionalMember(object, "removed")) {
    if (!removed->is_number()) return std::unexpected(base::Error("\"removed\" is not a number"));
    auto at = dateOf(*removed, "removed");
    if (!at) return std::unexpected(at.error());
    p.removed = *at;
  }
  return p;
}

base::Result<RefusedKey> refusedOf(const RecordsJson& object) {
  if (!object.is_object()) return std::unexpected(base::Error("a refused key is not an object"));
  RefusedKey r;
  // Pairs each member name with the field it fills, so that the texts share one check. Each must
  // be present, but an empty text passes, as in a refusal recorded with no destination.
  const std::pair<const char*, std::string*> texts[] = {{"host", &r.host},
                                                        {"destination", &r.destination},
                                                        {"algorithm", &r.algorithm},
                                                        {"presented", &r.presented},
                                                        {"trusted", &r.trusted}};
  for (const auto& [key, field] : texts) {
    auto text = textOf(object, key);
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  auto at = requiredDate(object, "at");
  if (!at) return std::unexpected(at.error());
  r.at = *at;
  return r;
}

void recordsLog(std::string_view text) {
  platform::systemLog(platform::SystemLogLevel::error, session::kLogSubsystem, "keys", text);
}

}  // namespace

std::string encodeKeyRecords(const SavedKeyRecords& saved) {
  // Begins as an empty object and not as null, because decodeKeyRecords requires the member: empty
  // records still write {"placements":{},"refused":[]}.
  RecordsJson placements = RecordsJson::object();
  for (const auto& [key, list] : saved.placements) {
    RecordsJson entries = RecordsJson::array();
    for (const KeyPlacement& p : list) {
      RecordsJson entry = {{"host", p.host}};
      // Unset values are left out rather than written as null; optionalMember reads both the same
      // way.
      if (p.hostID) entry["hostID"] = p.hostID->text();
      entry["added"] = recordsSeconds(p.added);
      if (p.removed) entry["removed"] = recordsSeconds(*p.removed);
      entries.push_back(std::move(entry));
    }
    placements[key] = std::move(entries);
  }
  RecordsJson refused = RecordsJson::array();
  for (const RefusedKey& r : saved.refused)
    refused.push_back({{"host", r.host},
                       {"destination", r.destination},
                       {"at", recordsSeconds(r.at)},
                       {"algorithm", r.algorithm},
                       {"presented", r.presented},
                       {"trusted", r.trusted}});
  return base::dumpLine(RecordsJson{{"placements", std::move(placements)}, {"refused", std::move(refused)}});
}

base::Result<SavedKeyRecords> decodeKeyRecords(std::string_view bytes) {
  auto json = base::parseOrderedJson(bytes);
  if (!json) return std::unexpected(json.error());
  if (!json->is_object()) return std::unexpected(base::Error("the records are not an object"));
  auto placements = member(*json, "placements", &RecordsJson::is_object, "an object");
  if (!placements) return std::unexpected(placements.error());
  auto refused = member(*json, "refused", &RecordsJson::is_array, "an array");
  if (!refused) return std::unexpected(refused.error());
  // Filled step by step but returned only at the end, so a caller gets the whole records or an
  // error, never a part.
  SavedKeyRecords saved;
  for (const auto& [key, list] : (*placements)->items()) {
    if (!list.is_array()) return std::unexpected(base::Error("the placements of a key are not an array"));
    // Makes the entry even when the array is empty, so a key without placements survives the round
    // trip.
    auto& into = saved.placements[key];
    for (const RecordsJson& entry : list) {
      auto p = placementOf(entry);
      if (!p) return std::unexpected(p.error());
      into.push_back(std::move(*p));
    }
  }
  for (const RecordsJson& entry : **refused) {
    auto r = refusedOf(entry);
    if (!r) return std::unexpected(r.error());
    saved.refused.push_back(std::move(*r));
  }
  return saved;
}

KeyRecords::KeyRecords(std::string path) : path_(std::move(path)) {
  store_.emplace(path_, base::HeldStore::Policy::kCopyAsideAndGoOn);
  SavedKeyRecords read;
  // The error handed back here is what makes the store treat the bytes as unreadable, and it
  // leaves `read` untouched.
  const auto outcome = store_->load([&](std::string_view bytes) -> base::Status {
    auto decoded = decodeKeyRecords(bytes);
    if (!decoded) return std::unexpected(decoded.error());
    read = std::move(*decoded);
    return {};
  });
  if (outcome == base::HeldStore::Outcome::kRead) {
    placements_ = std::move(read.placements);
    refused_ = std::move(read.refused);
    return;
  }
  // Nothing was stored, so the lists stay empty and there is nothing to tell the user.
  if (outcome == base::HeldStore::Outcome::kEmpty) return;
  unreadableCopy_ = store_->copyPath();
  constexpr const char* kTitle = "Your key records could not be read";
  if (outcome == base::HeldStore::Outcome::kCopiedAside) {
    recordsLog("Norvo: the key records could not be read (" + store_->reason() + "); they are kept in " +
               unreadableCopy_ + " and start empty");
    base::tellSetAside(store_->report(
        kTitle, "the app starts new records of which hosts hold this computer's keys and which keys you refused"));
  } else {
    // The lists start empty here too and still take changes. This class keeps no flag for the
    // case: save() goes on calling the store, which holds the file back.
    recordsLog("Norvo: the key records could not be read (" + store_->reason() + ") nor copied aside; " +
               "they are not saved over");
    base::tellSetAside(store_->report(kTitle, "new records are kept until the app quits and the file is not written"));
  }
}

void KeyRecords::save() {
  // Records made without a path have no store and live in memory only.
  if (!store_) return;
  // Both lists are copied into a temporary for the encoder. The install failure is not among them,
  // so it does not outlive the process.
  if (base::Status saved = store_->save(encodeKeyRecords({placements_, refused_})); !saved)
    recordsLog("Norvo: the key records could not be saved: " + saved.error().text());
}

void KeyRecords::changed() {
  // The write is tried before observers run. They are told even if it failed, because the lists in
  // memory have changed all the same.
  save();
  notify();
}

void KeyRecords::recordRefused(const cv1::HostKeyChanged& changed, std::string destination,
                               std::chrono::system_clock::time_point at) {
  // Matches on the host label alone, whatever the destination, before the new record goes in.
  // Refusals of a, b and a again leave the second a, then b.
  std::erase_if(refused_, [&](const RefusedKey& r) { return r.host == changed.host(); });
  // Newest first means last recorded first: `at` is stored but not used for sorting.
  refused_.insert(refused_.begin(), RefusedKey{changed.host(), std::move(destination), toMicroseconds(at),
                                               changed.algorithm(), changed.fingerprint(),
                                               changed.trusted_fingerprint()});
  // The parameter `changed` hides the method of that name, so this-> is needed to reach it.
  this->changed();
}

void KeyRecords::forgetRefused(std::string_view host) {
  if (std::erase_if(refused_, [&](const RefusedKey& r) { return r.host == host; }) > 0) changed();
}

void KeyRecords::forgetRefusedAt(std::string_view destination) {
  // Several hosts can share a destination, so one call may drop more than one record. An empty
  // `destination` matches the records stored with none.
  if (std::erase_if(refused_, [&](const RefusedKey& r) { return r.destination == destination; }) > 0) changed();
}

void KeyRecords::recordPlacement(const std::string& key, const std::vector<std::string>& retired,
                                 const std::string& host, const std::optional<hosts::Uuid>& hostID,
                                 std::chrono::system_clock::time_point at) {
  // Cut once, before use, so that `added` here and `removed` below carry the same time as the
  // file.
  at = toMicroseconds(at);
  auto& list = placements_[key];
  auto on = std::ranges::find(list, host, &KeyPlacement::host);
  if (on == list.end()) {
    list.push_back(KeyPlacement{host, hostID, at, std::nullopt});
  } else {
    // The key is back on a host it was on before: the removal is cleared and `added` keeps the
    // first date.
    on->removed.reset();
    if (hostID) on->hostID = hostID;
  }
  // `key` itself must not be among `retired`, or the placement just made would be marked as
  // removed.
  for (const auto& old : retired) {
    // find and not [], so that a retired key without records does not gain an empty entry.
    auto found = placements_.find(old);
    if (found == placements_.end()) continue;
    for (auto& p : found->second)
      if (p.host == host && !p.removed) p.removed = at;
  }
  changed();
}

std::vector<KeyPlacement> KeyRecords::currentPlacements(const std::string& key) const {
  std::vector<KeyPlacement> out;
  if (auto found = placements_.find(key); found != placements_.end())
    std::ranges::copy_if(found->second, std::back_inserter(out), [](const KeyPlacement& p) { return !p.removed; });
  return out;
}

std::pair<std::size_t, std::size_t> KeyRecords::removalCount(const std::string& key) const {
  auto found = placements_.find(key);
  if (found == placements_.end()) return {0, 0};
  const auto removed = std::ranges::count_if(found->second, [](const KeyPlacement& p) { return p.removed.has_value(); });
  return {static_cast<std::size_t>(removed), found->second.size()};
}

void KeyRecords::setInstallFailure(std::optional<InstallFailure> failure) {
  // Covers clearing what is already clear as well: unset equals unset, and nobody is told.
  if (installFailure_ == failure) return;
  installFailure_ = std::move(failure);
  // notify() and not changed(), since nothing that is stored in the file has altered.
  notify();
}

}  // namespace norvo::connect
