// This device's keys on the hosts it reaches: the device key offered after
// a login by typed secrets, the listing keys put on after a key login, the
// revoked keys taken off every host reached, and the listing-key login used
// where the user must not be asked. Hosts of team groups are left alone.
//
// What was put on or taken off is remembered by route key, not by host
// label: two machines with the same user@name behind different jump hosts
// are different hosts.
#include <fmt/format.h>

#include "base/text.h"
#include "core/bus/asker.h"
#include "core/bus/core.h"
#include "core/sshc/authorized_keys.h"

namespace norvo::bus {

using core::v1::Log;

namespace {

std::optional<sshc::PublicKey> keyOf(const std::string& line) {
  if (auto entry = sshc::parseAuthorizedKey(line)) return entry->key;
  return std::nullopt;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

}  // namespace

std::optional<sshc::PublicKey> deviceKeyOf(const core::v1::Start* start) {
  return start == nullptr ? std::nullopt : keyOf(start->device_key());
}

std::optional<sshc::PublicKey> listingKeyOf(const core::v1::Start* start) {
  return start == nullptr ? std::nullopt : keyOf(start->listing_key());
}

bool Core::ownRevoked(const core::v1::Start& start) {
  std::vector<std::string> own;
  for (const auto& key : {deviceKeyOf(&start), listingKeyOf(&start)})
    if (key) own.push_back(key->base64());
  std::lock_guard lock(mu_);
  for (const auto& blob : own)
    if (std::find(revoked_.begin(), revoked_.end(), blob) != revoked_.end()) return true;
  return false;
}

bool Core::leavesKeys(const std::string& routeKey, const std::shared_ptr<const core::v1::Start>& start) {
  if (!start) return true;
  std::vector<core::v1::Destination> team;
  {
    std::lock_guard lock(mu_);
    if (!teamHostsKnown_) return true;
    team = teamHosts_;
  }
  if (team.empty()) return false;
  auto env = routeEnv(start.get());
  for (const auto& d : team) {
    sshc::Target target{d.host(), d.user(), static_cast<int>(d.port()), d.jump(), false};
    auto hops = sshc::route(target, env);
    if (hops && sshc::routeKey(*hops) == routeKey) return true;
  }
  return false;
}

void Core::offerDeviceKey(const base::Context& ctx, Asker& asker, const std::shared_ptr<sshc::Client>& client,
                          const std::shared_ptr<const core::v1::Start>& start, const std::string& routeKey) {
  goTakeOffRevoked(client, routeKey, start);
  auto device = deviceKeyOf(start.get());
  if (!device || ownRevoked(*start) || leavesKeys(routeKey, start)) return;
  const auto& login = client->login();
  if (login && login->signedWithKey()) {
    goPutListingKey(client, routeKey, start);
    return;
  }
  if (!login || !login->typedOnly()) return;
  const std::string label = client->hop().label();
  core::v1::Question question;
  question.mutable_install_key()->set_fingerprint(sshc::fingerprint(*device));
  auto answer = asker.ask(ctx, label, std::move(question));
  if (!answer || !answer->has_yes() || !answer->yes()) return;

  std::vector<std::string> retired(start->retired_device_keys().begin(), start->retired_device_keys().end());
  auto installed = sshc::installKey(client, base::trimmed(start->device_key()), retired);
  core::v1::CoreToApp out;
  auto* done = out.mutable_device_key_installed();
  done->set_terminal_id(asker.terminal());
  done->set_host(label);
  if (!installed) {
    sendLog(Log::LEVEL_ERROR, installed.error().text());
    done->set_error(installed.error().text());
  } else {
    goPutListingKey(client, routeKey, start);
  }
  send(out);
}

void Core::goPutListingKey(const std::shared_ptr<sshc::Client>& client, const std::string& routeKey,
                           const std::shared_ptr<const core::v1::Start>& start) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    listingPuts_.add();
  }
  auto started = startTask([this, client, routeKey, start] {
    putListingKey(client, routeKey, start);
    listingPuts_.done();
  });
  if (!started) listingPuts_.done();
}

void Core::putListingKey(const std::shared_ptr<sshc::Client>& client, const std::string& routeKey,
                         const std::shared_ptr<const core::v1::Start>& start) {
  if (!start || leavesKeys(routeKey, start) || ownRevoked(*start)) return;
  std::vector<std::string> candidates, revoked;
  {
    std::lock_guard lock(mu_);
    candidates.push_back(start->listing_key());
    candidates.insert(candidates.end(), listingKeys_.begin(), listingKeys_.end());
    revoked = revoked_;
  }
  std::vector<std::string> kept, seen;
  for (const auto& candidate : candidates) {
    std::string line(base::trimmed(candidate));
    std::vector<std::string> words;
    for (std::size_t i = 0; i < line.size();) {
      while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      const std::size_t from = i;
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      if (i > from) words.push_back(line.substr(from, i - from));
    }
    if (words.size() < 2) continue;
    const std::string& blob = words[1];
    if (std::find(seen.begin(), seen.end(), blob) != seen.end()) continue;
    if (std::find(revoked.begin(), revoked.end(), blob) != revoked.end()) continue;
    if (!sshc::plainKeyLine(line)) continue;
    seen.push_back(blob);
    kept.push_back(std::move(line));
  }
  if (kept.empty()) return;
  const std::string joined = joinLines(kept);
  {
    std::lock_guard lock(mu_);
    auto& put = listingPut_[routeKey];
    if (put == joined) return;
    put = joined;
  }
  const std::string label = client->hop().label();
  for (const auto& line : kept) {
    auto installed = sshc::installKey(client, sshc::listingLine(line), {});
    if (!installed) {
      {
        std::lock_guard lock(mu_);
        listingPut_.erase(routeKey);
      }
      sendLog(Log::LEVEL_ERROR, "putting the listing keys on " + label + ": " + installed.error().text());
      return;
    }
    for (const auto& broader : installed->broader)
      sendLog(Log::LEVEL_INFO, "a listing key may log in to " + label + " with full rights by this line: " + broader);
  }
  std::lock_guard lock(mu_);
  listingRefused_.erase(routeKey);
}

void Core::goTakeOffRevoked(const std::shared_ptr<sshc::Client>& client, const std::string& routeKey,
                            const std::shared_ptr<const core::v1::Start>& start) {
  {
    std::lock_guard lock(mu_);
    if (stopping_ || !start || revoked_.empty()) return;
    listingPuts_.add();
  }
  auto started = startTask([this, client, routeKey] {
    takeOffRevoked(client, routeKey);
    listingPuts_.done();
  });
  if (!started) listingPuts_.done();
}

void Core::takeOffRevoked(const std::shared_ptr<sshc::Client>& client, const std::string& routeKey) {
  std::vector<std::string> revoked;
  {
    std::lock_guard lock(mu_);
    const std::string joined = joinLines(revoked_);
    auto& done = revokedDone_[routeKey];
    if (revoked_.empty() || done == joined) return;
    done = joined;
    revoked = revoked_;
  }
  const std::string label = client->hop().label();
  auto removed = sshc::removeKeys(client, revoked, {});
  if (!removed) {
    {
      std::lock_guard lock(mu_);
      revokedDone_.erase(routeKey);
    }
    sendLog(Log::LEVEL_ERROR, "taking revoked keys off " + label + ": " + removed.error().text());
    return;
  }
  if (*removed == 0) return;
  sendLog(Log::LEVEL_INFO, fmt::format("took {} line(s) of revoked keys off {}", *removed, label));
  core::v1::CoreToApp out;
  out.mutable_revoked_taken_off()->set_host(label);
  out.mutable_revoked_taken_off()->set_removed(static_cast<std::uint32_t>(*removed));
  send(out);
}

void Core::putListingKeysOnOpen(const std::shared_ptr<const core::v1::Start>& start) {
  if (!start) return;
  for (const auto& [key, client] : pool_.routes()) {
    const auto& login = client->login();
    if (login && login->signedWithKey() && !leavesKeys(key, start)) goPutListingKey(client, key, start);
  }
}

void Core::takeOffRevokedOnOpen(const std::shared_ptr<const core::v1::Start>& start) {
  for (const auto& [key, client] : pool_.routes()) goTakeOffRevoked(client, key, start);
}

base::Result<hostkeeper::ListAnswer> Core::listWithListingKey(const base::Context& ctx,
                                                              const std::vector<sshc::Hop>& hops,
                                                              const std::shared_ptr<const core::v1::Start>& start) {
  auto listing = listingKeyOf(start.get());
  if (!listing) return base::fail("no listing key");
  const std::string label = hops.back().label();
  const std::string key = sshc::routeKey(hops);
  {
    std::lock_guard lock(mu_);
    if (listingRefused_.contains(key)) return base::fail(label + " turned the listing key down");
  }
  auto asker = std::make_shared<Asker>(shared_from_this(), 0);
  auto signer = std::make_shared<sshc::ListingSigner>(
      *listing, [asker, ctx, label](std::string_view data) -> base::Result<std::string> {
        core::v1::Question question;
        question.mutable_sign()->set_data(std::string(data));
        question.mutable_sign()->set_listing(true);
        NORVO_ASSIGN_OR_RETURN(auto answer, asker->ask(ctx, label, std::move(question)));
        return answer.has_signature() ? answer.signature() : std::string();
      });
  sshc::Silent silent;
  auto client = dialer(*start).dialListing(ctx, hops, silent, signer);
  if (!client) {
    if (client.error().findCode(sshc::kLoginRefusedCode) != nullptr) {
      std::lock_guard lock(mu_);
      listingRefused_[key] = true;
    }
    return std::unexpected(client.error());
  }
  auto out = sshc::runListing(*client);
  (*client)->close();
  if (!out) return std::unexpected(out.error());
  auto reply = keeperssh::parseList(*out);
  if (reply.error) return std::unexpected(*reply.error);
  return reply.answer;
}

base::Result<sshc::Pool::Lease> Core::clientOn(const base::Context& ctx,
                                               const std::shared_ptr<const core::v1::Start>& start,
                                               const core::v1::Destination& dest, std::uint64_t terminal,
                                               bool mayDial) {
  if (!start) return base::fail("the core was not started");
  sshc::Target target{dest.host(), dest.user(), static_cast<int>(dest.port()), dest.jump(), dest.forward_agent()};
  NORVO_ASSIGN_OR_RETURN(auto hops, sshc::route(target, routeEnv(start.get())));
  const std::string key = sshc::routeKey(hops);
  if (!mayDial && !pool_.holds(key)) return base::fail("not connected to the host");
  auto asker = std::make_shared<Asker>(shared_from_this(), terminal);
  return pool_.get(ctx, key, [this, asker, hops, start, key, mayDial](const base::Context& dialCtx)
                                 -> base::Result<std::shared_ptr<sshc::Client>> {
    // The pooled connection may have ended since holds() saw it.
    if (!mayDial) return base::fail("not connected to the host");
    NORVO_ASSIGN_OR_RETURN(auto client, dialer(*start).dial(dialCtx, hops, asker));
    offerDeviceKey(dialCtx, *asker, client, start, key);
    return client;
  });
}

}  // namespace norvo::bus
