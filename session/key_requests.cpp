// The session's requests about keys: trusted host keys, the ~/.ssh folder,
// keys taken off hosts, and new keys for this device.
#include <fmt/format.h>

#include "session/terminal_session.h"

namespace norvo::session {

// Files no completion: the caller picks requestID, and the core's answer comes back to
// onTrustedHostKeys under that number. The core's unasked telling carries 0, so a caller that
// wants to know its own answer again passes something else.
void TerminalSession::trustHostKeys(const std::vector<cv1::TrustedHostKey>& keys, std::uint64_t requestID) {
  cv1::AppToCore m;
  auto* trust = m.mutable_trust_host_keys();
  for (const auto& key : keys) *trust->add_keys() = key;
  trust->set_request_id(requestID);
  send(m);
}

void TerminalSession::readSSHFolder(ReplyTable<cv1::SSHFolder>::Completion completion) {
  request(folderRequests, std::move(completion),
          [](cv1::AppToCore& m, std::uint64_t id) { m.mutable_read_ssh_folder()->set_request_id(id); });
}

void TerminalSession::removeKeys(const std::vector<std::string>& blobs, const cv1::Destination& destination,
                                 ReplyTable<cv1::KeysRemoved>::Completion completion) {
  // Reads blobs and destination by reference, so this lambda must run before removeKeys returns.
  request(removeKeyRequests, std::move(completion), [&](cv1::AppToCore& m, std::uint64_t id) {
    auto* remove = m.mutable_remove_keys();
    remove->set_request_id(id);
    *remove->mutable_destination() = destination;
    for (const auto& blob : blobs) remove->add_blobs(blob);
  });
}

void TerminalSession::hostKeys(cv1::HostKeys request, ReplyTable<cv1::HostKeysDone>::Completion completion) {
  // The parameter request hides the member function of that name, hence this->.
  this->request(hostKeyRequests, std::move(completion), [&](cv1::AppToCore& m, std::uint64_t id) {
    // Replaces whatever number the caller's message held.
    request.set_request_id(id);
    *m.mutable_host_keys() = std::move(request);
  });
}

// One removeKeys request goes out per host, and their completions share one Round. With hosts a, b
// and c and an error from c, waiting goes 3, 2, 1, 0 and done hears a single pair, c with its
// reason. The pairs stand in the order the answers came.
void TerminalSession::takeKeysOff(const std::vector<std::string>& blobs, const std::vector<cv1::Destination>& hosts,
                                  std::function<void(const KeysLeft&)> done) {
  struct Round {
    std::size_t waiting = 0;
    KeysLeft left;
    std::function<void(const KeysLeft&)> done;
  };
  // The full count is set before the first request leaves, so an early answer cannot bring it to 0
  // while hosts are still to be asked.
  auto round = std::make_shared<Round>(Round{hosts.size(), {}, std::move(done)});
  // With no hosts no answer would ever count down, so done is posted to the queue.
  if (hosts.empty()) return options_.queue->post([round] { round->done(round->left); });
  for (const auto& host : hosts) {
    removeKeys(blobs, host, [round, host](const cv1::KeysRemoved& removed) {
      if (!removed.error().empty()) round->left.emplace_back(host, removed.error());
      if (--round->waiting == 0) round->done(round->left);
    });
  }
}

// An error does not mean that nothing changed. If the device key fails, this returns with both
// identities as they were; if the listing key fails, the new device key is already in force and
// the core has been told of it.
base::Status TerminalSession::makeNewKeys() {
  if (!identityStore_ || !listingStore_) return base::fail("no secret store holds this device's keys");
  NORVO_ASSIGN_OR_RETURN(identity::DeviceIdentity device, identityStore_->rotate());
  auto tell = [this](const identity::DeviceIdentity& device, const std::string& listingLine) {
    cv1::AppToCore m;
    auto* keys = m.mutable_set_device_keys();
    keys->set_device_key(device.authorizedKey());
    for (const auto& retired : device.retired()) keys->add_retired_device_keys(retired);
    keys->set_listing_key(listingLine);
    send(m);
  };
  auto listing = listingStore_->rotate();
  if (!listing) {
    // The store now signs only with the new device key: the core must offer that one.
    sessionLog(platform::SystemLogLevel::error,
               "the listing key could not be replaced after the device key was: " + listing.error().text());
    identity_ = device;
    tell(device, listingIdentity_ ? listingIdentity_->authorizedKey() : std::string());
    return std::unexpected(listing.error());
  }
  identity_ = device;
  // Must come before the assignment below, which overwrites the old listing key.
  if (listingIdentity_) replacedListingKey_ = listingIdentity_->publicKeyBase64();
  listingIdentity_ = *listing;
  sessionLog(platform::SystemLogLevel::notice,
             fmt::format("new keys made: {}, listing {}", device.fingerprint(), listing->fingerprint()));
  tell(device, listing->authorizedKey());
  return {};
}

}  // namespace norvo::session
