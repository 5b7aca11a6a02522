/*
 * Settles which relay address and trust this device uses, from typed text down to the stored
 * defaults. Typed text passes through one parser before a worker contacts the network, and the
 * coroutine stores or returns the result once the worker has answered. The three defaults keys
 * form one record: they are written together, removed together, and observers are told afterwards.
 * With no typed address stored, the sync service's origin stands in, with the relay path added.
 */
#include "push/model/relay_choice.h"

#include <algorithm>
#include <cctype>

#include "platform/certificate_pin.h"

namespace norvo::push {
namespace {

std::string trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

// "https://host:port" of an address.
std::string originOf(const std::string& address) {
  const auto slash = address.find('/', 8);
  return slash == std::string::npos ? address : address.substr(0, slash);
}

}  // namespace

RelayChoice::RelayChoice(Options options) : options_(std::move(options)) {
  // A caller may pass a null queue; the workers below then get the main queue.
  if (!options_.queue) options_.queue = platform::mainQueue();
}

std::optional<std::string> RelayChoice::address(std::string_view typed) {
  std::string text = trimmed(typed);
  if (!text.starts_with("https://")) return std::nullopt;
  while (text.size() > 8 && text.ends_with('/')) text.pop_back();
  const std::string host = originOf(text).substr(8);
  // A host and a port, then perhaps a path: no user, query or fragment.
  const bool plain = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view(".-:[]").find(c) != std::string_view::npos;
  });
  if (!plain || text.find_first_of("?#@ \t") != std::string::npos) return std::nullopt;
  return text;
}

std::optional<ChosenRelay> RelayChoice::inUse() const {
  const auto& d = *options_.defaults;
  // An empty stored address counts as none typed. A missing fingerprint or CA becomes an empty
  // string.
  if (auto url = d.getString(kURLKey); url && !url->empty())
    return ChosenRelay{*url, {d.getString(kFingerprintKey).value_or(""), d.getString(kCAKey).value_or("")}, false};
  if (!options_.syncService) return std::nullopt;
  auto sync = options_.syncService();
  if (!sync) return std::nullopt;
  sync->base = originOf(sync->base) + kServerPath;
  sync->fromSync = true;
  return sync;
}

platform::Task<base::Result<SeenRelay>> RelayChoice::examine(std::string typed) {
  const auto given = address(typed);
  if (!given) co_return base::fail("the relay's address is an https address, such as https://relay.example");
  // What was trusted at this origin before: the relay typed, or the sync service.
  std::string known;
  const std::string origin = originOf(*given);
  // A stored fingerprint counts only for the same origin; for another host or port it would make a
  // first contact look like a changed certificate.
  if (auto url = options_.defaults->getString(kURLKey); url && originOf(*url) == origin)
    known = options_.defaults->getString(kFingerprintKey).value_or("");
  if (auto sync = options_.syncService ? options_.syncService() : std::nullopt;
      known.empty() && sync && originOf(sync->base) == origin)
    known = sync->trust.fingerprint;
  platform::OnWorker<base::Result<std::string>> reading{options_.queue,
                                                         [origin] { return platform::presentedFingerprint(origin); }};
  auto presented = co_await reading;
  if (!presented) co_return base::fail("could not reach " + origin + ": " + presented.error().text());
  co_return SeenRelay{*given, *presented, known};
}

platform::Task<base::Result<ChosenRelay>> RelayChoice::choose(std::string typed, platform::RelayTrust trust) {
  const auto given = address(typed);
  if (!given) co_return base::fail("the relay's address is an https address, such as https://relay.example");
  // A norvo-server's own address names the relay under it.
  platform::OnWorker<base::Result<std::string>> finding{options_.queue, [base = *given, trust] {
    // The address is tried as typed first. Only a bare origin gets a second try under kServerPath,
    // and if that fails too, the first error is the one reported.
    base::Status at = platform::reachRelay(base, trust);
    if (at) return base::Result<std::string>(base);
    if (base == originOf(base) && platform::reachRelay(base + kServerPath, trust)) return base::Result<std::string>(base + kServerPath);
    return base::Result<std::string>(std::unexpected(at.error()));
  }};
  auto found = co_await finding;
  // Nothing has been stored yet, so a relay that cannot be reached leaves the earlier choice in
  // place.
  if (!found) co_return std::unexpected(found.error());
  auto& d = *options_.defaults;
  d.setString(kURLKey, *found);
  // An empty value removes its key, so a pin or CA of the previous relay cannot remain beside the
  // new address.
  if (trust.fingerprint.empty()) d.remove(kFingerprintKey);
  else d.setString(kFingerprintKey, trust.fingerprint);
  if (trust.caFile.empty()) d.remove(kCAKey);
  else d.setString(kCAKey, trust.caFile);
  changes_.notify();
  co_return ChosenRelay{*found, trust, false};
}

void RelayChoice::forget() {
  for (const char* key : {kURLKey, kFingerprintKey, kCAKey}) options_.defaults->remove(key);
  changes_.notify();
}

base::Status RelayChoice::share(const std::optional<ChosenRelay>& relay) const {
  // No relay is written as an empty address with default trust, which reads back as no settings.
  if (!relay) return platform::writeRelaySettings(options_.supportFolder, "", {});
  return platform::writeRelaySettings(options_.supportFolder, relay->base, relay->trust);
}

}  // namespace norvo::push
