/*
 * Works out how a host's recorded registrations differ from the devices it should notify, and
 * carries out one change at a time through a run operation the caller supplies. The planning step
 * compares recorded digests with the ones passed in, so it needs no contact with the host. A write
 * sends the request text, checks the answer and returns a digest of the same inputs; once that
 * digest is recorded, a later plan finds the device current. The digest and the request both sort
 * the owners, so their order alone never causes a rewrite.
 */
#include "push/push_host_files.h"

#include <algorithm>

#include "base/base64.h"
#include "base/hex.h"
#include "base/json.h"
#include "engine/host/pushwire/crypto.h"
#include "push/push_wire.h"

namespace norvo::push {
namespace {

// Takes a copy, so the caller's order is left alone; duplicate owners stay.
std::vector<std::string> sortedOwners(std::vector<std::string> owners) {
  std::sort(owners.begin(), owners.end());
  return owners;
}

std::string joinedOwners(const std::vector<std::string>& owners) {
  std::string out;
  for (const std::string& owner : sortedOwners(owners)) {
    if (!out.empty()) out += ',';
    out += owner;
  }
  return out;
}

// The recorded key ids of `deviceID`, in recorded order.
std::vector<const PushHostFiles::Recorded*> recordsOf(const std::vector<PushHostFiles::Recorded>& recorded,
                                                      const std::string& deviceID) {
  // The pointers lead into `recorded`, so they hold only while that vector is unchanged.
  std::vector<const PushHostFiles::Recorded*> out;
  for (const auto& r : recorded)
    if (r.deviceID == deviceID) out.push_back(&r);
  return out;
}

}  // namespace

std::string PushHostFiles::Receiver::tag() const { return PushWire::deviceTag(deviceID); }

base::Result<PushHostFiles::Added> PushHostFiles::Added::fromJson(std::string_view text) {
  NORVO_ASSIGN_OR_RETURN(base::Json json, base::parseJson(text));
  if (!json.is_object()) return base::fail("the answer is no JSON object");
  auto keyID = json.find("key_id");
  auto publicKey = json.find("public");
  // The end tests must come first, because an end iterator may not be dereferenced.
  if (keyID == json.end() || !keyID->is_string() || publicKey == json.end() || !publicKey->is_string())
    return base::fail("the answer lacks \"key_id\" or \"public\"");
  return Added{keyID->get<std::string>(), publicKey->get<std::string>()};
}

PushHostFiles::Plan PushHostFiles::plan(const std::vector<Recorded>& recorded, const std::vector<Receiver>& receivers,
                                        const std::map<std::string, std::string>& digests) {
  Plan out;
  std::set<std::string> receiving;
  for (const Receiver& receiver : receivers) {
    // Noted even when nothing needs writing, or the last pass would remove a device that is
    // current.
    receiving.insert(receiver.deviceID);
    const auto records = recordsOf(recorded, receiver.deviceID);
    const auto wanted = digests.find(receiver.deviceID);
    // Stays null when no record matches or when `digests` lacks the device; both lead to a write.
    const Recorded* current = nullptr;
    if (wanted != digests.end()) {
      auto it = std::find_if(records.begin(), records.end(), [&](const Recorded* r) { return r->digest == wanted->second; });
      if (it != records.end()) current = *it;
    }
    if (current != nullptr) {
      // Compares key ids, not records, so a duplicate record of the current key is not dropped.
      // With k0/old, k1/da and a wanted digest of da, only k0 goes.
      for (const Recorded* r : records)
        if (r->keyID != current->keyID) out.drop.push_back(r->keyID);
      continue;
    }
    out.write.push_back(receiver);
    // A rewrite without a new key can be answered with the very key id listed here, so `drop`
    // names outdated records, not dead keys.
    for (const Recorded* r : records) out.drop.push_back(r->keyID);
    // A device with a registration already keeps the signing key the keeper holds for it.
    if (records.empty()) out.newKey.insert(receiver.deviceID);
  }
  // A set, so a device with several records is removed once: records of c, b, c give `remove` b,
  // c.
  std::set<std::string> gone;
  for (const Recorded& r : recorded)
    if (!receiving.contains(r.deviceID)) gone.insert(r.deviceID);
  for (const std::string& deviceID : gone) {
    out.remove.push_back(deviceID);
    for (const Recorded* r : recordsOf(recorded, deviceID)) out.drop.push_back(r->keyID);
  }
  return out;
}

std::string PushHostFiles::digest(const Relay& relay, const Receiver& receiver, const std::string& hostRef,
                                  const std::vector<std::string>& owners, const PushEvents& events) {
  // Recorded digests are compared as plain strings, so any change to this layout makes every
  // recorded registration look outdated.
  std::string text = relay.address + "\n" + receiver.sealKey + "\n" + hostRef + "\n" + joinedOwners(owners) + "\n" +
                     events.toJson().dump();
  if (!relay.fingerprint.empty()) text += "\nrelay_pin " + relay.fingerprint;
  // The PEM text spans lines, so its hash stands in and keeps this part to one line.
  if (!relay.caPem.empty()) text += "\nrelay_ca " + base::hexOf(pushwire::crypto::sha256(relay.caPem));
  return base::hexOf(pushwire::crypto::sha256(text));
}

std::string PushHostFiles::addRequest(const std::string& hostRef, const Relay& relay, const Receiver& receiver,
                                      std::vector<std::string> owners, const PushEvents& events, bool newKey) {
  base::Json request{{"device_tag", receiver.tag()},
                     {"relay", relay.address},
                     {"seal_key", receiver.sealKey},
                     {"host_ref", hostRef},
                     {"owners", sortedOwners(std::move(owners))},
                     {"events", events.toJson()}};
  // Left out rather than sent as false.
  if (newKey) request["new_key"] = true;
  if (!relay.fingerprint.empty()) request["relay_pin"] = relay.fingerprint;
  if (!relay.caPem.empty()) request["relay_ca"] = relay.caPem;
  return request.dump();  // compact, members in sorted order
}

platform::Task<std::expected<PushHostFiles::Written, PushHostFiles::WriteFailure>> PushHostFiles::write(
    std::string hostRef, Relay relay, Receiver receiver, std::vector<std::string> owners, PushEvents events,
    bool newKey, Run run) {
  using Out = std::expected<Written, WriteFailure>;
  // `owners` is copied here, not moved, because the digest at the end reads it again.
  const std::string request = addRequest(hostRef, relay, receiver, owners, events, newKey);
  platform::Completion<base::Result<std::string>> adding{*platform::mainQueue(),
                                                         [&](RunDone done) { run("add", {}, request, std::move(done)); }};
  base::Result<std::string> printed = co_await adding;
  if (!printed) co_return Out(std::unexpect, printed.error());
  // The parse error's text is discarded; the caller learns only that the answer was bad.
  auto added = Added::fromJson(*printed);
  if (!added) co_return Out(std::unexpect, Failure::badAnswer);
  auto signPublic = base::decodeBase64(added->publicKey);
  // The key id is computed afresh from the decoded key and must match exactly, letter case
  // included.
  if (!signPublic || PushWire::keyID(*signPublic) != added->keyID) co_return Out(std::unexpect, Failure::badAnswer);
  co_return Written{receiver.deviceID, added->keyID, std::move(*signPublic),
                    digest(relay, receiver, hostRef, owners, events)};
}

platform::Task<base::Status> PushHostFiles::remove(std::string deviceID, Run run) {
  // The same tag that `addRequest` sends, so this reaches the registration filed by `write`.
  const std::string tag = PushWire::deviceTag(deviceID);
  platform::Completion<base::Result<std::string>> removing{
      *platform::mainQueue(), [&](RunDone done) { run("remove", {tag}, "", std::move(done)); }};
  base::Result<std::string> printed = co_await removing;
  if (!printed) co_return std::unexpected(printed.error());
  co_return base::Status{};
}

}  // namespace norvo::push
