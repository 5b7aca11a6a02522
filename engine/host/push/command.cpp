// `push add`, `push remove` and `push list`.
#include "engine/host/push/push.h"

#include <unistd.h>

#include "base/base64.h"
#include "base/quote.h"
#include "engine/host/push/detail/read_limited.h"
#include "engine/host/pushwire/crypto.h"
#include "engine/host/pushwire/pushwire.h"

namespace norvo::push {
namespace {

// At most kReadLimit bytes; a request cut off there then fails to decode.
base::Result<std::string> readRequest(int in) {
  auto text = detail::readLimited(in, kReadLimit);
  if (!text) return base::fail("cannot read the request", text.error());
  return text;
}

std::string registrationFile(const std::string& folder, std::string_view tag) {
  return folder + "/" + std::string(tag) + ".json";
}

// The registration of the tag when its file is private, readable and valid.
std::optional<Registration> validRegistration(const std::string& folder, std::string_view tag) {
  auto text = readPrivate(registrationFile(folder, tag));
  if (!text) return std::nullopt;
  auto r = registrationFromJson(*text);
  if (!r || r->version != 1 || !parse(*r)) return std::nullopt;
  return std::move(*r);
}

base::Result<std::string> addCommand(int in) {
  NORVO_ASSIGN_OR_RETURN(std::string text, readRequest(in));
  auto request = addRequestFromJson(text);
  if (!request) return base::fail("request", request.error());
  NORVO_ASSIGN_OR_RETURN(AddResult result, add(*request));
  return base::dumpLine(toJson(result));
}

base::Result<std::string> listCommand() {
  NORVO_ASSIGN_OR_RETURN(std::vector<ListEntry> entries, list());
  base::OrderedJson out = base::OrderedJson::array();
  for (const ListEntry& e : entries) out.push_back(toJson(e));
  return base::dumpLine(out);
}

}  // namespace

base::Result<std::string> command(const std::vector<std::string>& args, int in) {
  if (args.empty()) return base::fail(std::string(kUsage));
  const std::string& verb = args[0];
  if (verb == "add") return addCommand(in);
  if (verb == "remove") {
    if (args.size() != 2) return base::fail(std::string(kRemoveUsage));
    NORVO_ASSIGN_OR_RETURN(std::string removed, remove(args[1]));
    base::OrderedJson out = base::OrderedJson::object();
    out["key_id"] = removed;
    return base::dumpLine(out);
  }
  if (verb == "list") return listCommand();
  return base::fail("unknown command " + base::quote(verb));
}

base::Result<AddResult> add(const AddRequest& request) {
  if (!isDeviceTag(request.deviceTag)) return base::fail("device tag");
  auto sealKey = base::decodeBase64(request.sealKey);
  if (!sealKey || sealKey->size() != 32) return base::fail("seal key");
  NORVO_TRY(checkRelay(request.relay));
  NORVO_TRY(checkPin(request.relayPin));
  if (request.hostRef.empty()) return base::fail("host ref");
  NORVO_ASSIGN_OR_RETURN(std::string folder, dir());
  NORVO_TRY(checkDir(folder, true));

  // Keeping the key keeps the identifier the device already knows; a file
  // that is not private or not valid is not trusted with one.
  AddResult result;
  std::string seed;
  if (auto old = validRegistration(folder, request.deviceTag)) {
    if (request.newKey) result.replaced = old->keyId;
    else seed = old->seed;
  }
  if (seed.empty()) {
    NORVO_ASSIGN_OR_RETURN(seed, pushwire::crypto::randomBytes(32));
  }
  NORVO_ASSIGN_OR_RETURN(std::string publicKey, pushwire::crypto::ed25519Public(seed));

  Registration r;
  r.relay = request.relay;
  r.relayPin = request.relayPin;
  r.keyId = pushwire::keyId(publicKey);
  r.signKey = base::encodeBase64(seed);
  r.sealKey = request.sealKey;
  r.hostRef = request.hostRef;
  r.owners = request.owners;
  r.events = request.events;
  NORVO_TRY(writePrivate(registrationFile(folder, request.deviceTag), toJson(r).dump(2)));
  // A device that was given up on is tried afresh.
  ::unlink((folder + "/" + request.deviceTag + ".state").c_str());

  result.keyId = r.keyId;
  result.publicKey = base::encodeBase64(publicKey);
  return result;
}

base::Result<std::string> remove(std::string_view deviceTag) {
  if (!isDeviceTag(deviceTag)) return base::fail("device tag");
  NORVO_ASSIGN_OR_RETURN(std::string folder, dir());
  std::string keyId;
  if (auto text = readPrivate(registrationFile(folder, deviceTag))) {
    if (auto r = registrationFromJson(*text)) keyId = r->keyId;
  }
  forget(deviceTag);
  return keyId;
}

base::Result<std::vector<ListEntry>> list() {
  NORVO_ASSIGN_OR_RETURN(std::vector<Registration> all, registrations());
  std::vector<ListEntry> out;
  for (const Registration& r : all) out.push_back({r.tag, r.keyId, r.hostRef, r.relay, loadState(r.tag).givenUp});
  return out;
}

}  // namespace norvo::push
