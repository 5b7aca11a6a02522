/*
 * Builds the texts and key rows the Keys page shows, and runs its device changes against a session
 * reached through a set of callbacks. Answers from the session are stored in the page, which then
 * notifies its observers, so they read the page and not the session. A change goes through three
 * stages: a dialog kept in `asking_`, the owner check in `whenOwnerApproves`, then the effect
 * itself. Deferred callbacks that touch the page hold it weakly, so a late answer does nothing
 * once the page is gone.
 */
#include "connect/keys_page.h"

#include <algorithm>

#include "hosts/key_names.h"
#include "session/device_owner.h"
#include "session/terminal_session.h"

namespace norvo::connect {

// ---- Keys in ~/.ssh and the agent

namespace {
constexpr const char* kFolderSource = "~/.ssh";
constexpr const char* kAgentSource = "agent";
}  // namespace

std::vector<FolderRow> folderRows(const google::protobuf::RepeatedPtrField<cv1::LocalKey>& keys,
                                  const google::protobuf::RepeatedPtrField<cv1::LocalKey>& agentKeys) {
  std::vector<FolderRow> rows;
  // Files are not merged with one another: two files with fingerprint F1 give two rows, and an
  // agent key F1 then joins the upper one.
  for (const cv1::LocalKey& key : keys) rows.push_back({key, {kFolderSource}});
  for (const cv1::LocalKey& agent : agentKeys) {
    // A pointer into `rows` holds only until the vector grows. It is looked up afresh for each
    // agent key, and `rows` grows in this loop only when there is no match.
    FolderRow* match = nullptr;
    if (!agent.fingerprint().empty()) {
      // Rows added for earlier agent keys are searched too, so a second agent entry with the same
      // fingerprint lands in the first one's row, under that row's title.
      for (FolderRow& row : rows) {
        if (row.key.fingerprint() == agent.fingerprint()) {
          match = &row;
          break;
        }
      }
    }
    if (match == nullptr) {
      rows.push_back({agent, {kAgentSource}});
    } else if (std::ranges::find(match->sources, kAgentSource) == match->sources.end()) {
      match->sources.push_back(kAgentSource);
    }
  }
  return rows;
}

std::string folderRowTitle(const cv1::LocalKey& key) {
  if (!key.path().empty()) return key.path();
  if (!key.comment().empty()) return key.comment();
  return "Agent key";
}

std::string folderSourcesText(const FolderRow& row) {
  std::string text;
  for (const std::string& source : row.sources) text += (text.empty() ? "" : " · ") + source;
  return text;
}

// ---- Texts about this device's keys

std::string identityTitle(const identity::DeviceIdentity& identity, const std::string& deviceName) {
  return identity.comment().empty() ? deviceName : identity.comment();
}

std::string identityKindText(const identity::DeviceIdentity& identity, bool keptInFiles) {
  // Both kinds live in the secret store of this computer: the text names
  // that, never hardware the key is not in.
  const bool ed25519 = identity.key().keyCase() == identity::DeviceIdentity::KeyCase::kEd25519;
  return std::string(ed25519 ? "Ed25519" : "ECDSA P-256") +
         (keptInFiles ? " · private files on this device" : " · this device's keyring");
}

// Finds fixed parts of the store's wording, case-sensitively, and the first hit wins: "keyring
// error: refused" gives the refusal text, not the keyring error one. A reason worded in another
// way falls through to the last sentence, so these parts must be kept in step with the store's
// messages.
std::string keysProblemText(const std::string& problem) {
  const auto says = [&](std::string_view part) { return problem.find(part) != std::string::npos; };
  if (says("did not answer")) return "The keyring did not answer in time.";
  if (says("cannot be reached")) return "The keyring cannot be reached.";
  if (says("refused")) return "The keyring refused to keep it.";
  if (says("stored but cannot be used")) return "It is stored but cannot be used; it is left as it is.";
  if (says("keyring error")) return "The keyring could not give it.";
  return "It could not be read.";
}

std::string madeText(const std::optional<hosts::Date>& made, const DateText& dayText) {
  return made ? dayText(*made) : "Not known";
}

std::string hostListText(const identity::DeviceIdentity& identity, const KeyRecords& records,
                         const hosts::HostBook& book) {
  const std::vector<KeyPlacement> placements = records.currentPlacements(identity.publicKeyBase64());
  if (placements.empty()) return "None yet";
  std::string text;
  for (const KeyPlacement& placement : placements) {
    // `saved` is null both for a placement without a host ID and for one whose host has left the
    // book; both fall back to the host text recorded with the placement.
    const hosts::SavedHost* saved = placement.hostID ? book.host(*placement.hostID) : nullptr;
    text += (text.empty() ? "" : ", ") + (saved != nullptr ? saved->title() : placement.host);
  }
  return text;
}

// The blob gives algorithm and fingerprint, the shown identity gives the date, and the records
// give the counts. Each lookup stands alone, so an unreadable blob can still have a date.
EarlierKeyTexts earlierKeyTexts(const std::string& blob, const identity::DeviceIdentity& shown,
                                const KeyRecords& records, const DateText& dayText) {
  EarlierKeyTexts texts;
  const std::string line = hosts::keyLineFromBlob(blob);
  if (!line.empty()) {
    texts.algorithm = hosts::keyAlgorithmName(line);
    texts.fingerprint = hosts::publicKeyFingerprint(line);
  }
  auto replaced = shown.replaced().find(blob);
  texts.replacement = replaced == shown.replaced().end() ? "Replaced" : "Replaced " + dayText(replaced->second);
  // With `takenOff` 1 and `placed` 2 the text is "removed 1 of 2 hosts". The plural follows
  // `placed`, so 0 and 1 give "removed 0 of 1 host".
  const auto [takenOff, placed] = records.removalCount(blob);
  if (placed >= 1) {
    texts.removal = "removed " + std::to_string(takenOff) + " of " + std::to_string(placed) +
                    (placed == 1 ? " host" : " hosts");
  }
  return texts;
}

std::string copyKeyNote(const std::string& appName) {
  return "A host learns this key after one password login; " + appName +
         " then offers to add it to the host's authorized_keys.";
}

std::optional<std::string> ownerCheckNote(const identity::DeviceIdentity& identity, bool canAskNow) {
  // Only a key of the kind the owner check guards records whether it was
  // made with it.
  const bool guarded = identity.kind() == identity::DeviceIdentity::Kind::kSecureEnclaveP256;
  const bool madeWithout = guarded && !identity.asksForOwner();
  // Tested first because it outweighs how the key was made. A guarded key that does not ask gets
  // "So this key was made without the owner check, and it logs in …"; others get "So this key logs
  // in …".
  if (!canAskNow)
    return std::string("This computer cannot check that you are its owner: no polkit agent answers, and no password "
                       "of your account can pass. So this key ") +
           (madeWithout ? "was made without the owner check, and it " : "") +
           "logs in and signs without asking anyone. Anyone using this account here can use it.";
  if (madeWithout)
    return std::string("This key was made without the owner check, when this computer could not ask for your "
                       "password; it asks now before each use.");
  return std::nullopt;
}

std::string listingKeyNote(const std::string& appName) {
  return "Lists the shells kept on a host, for Running, with no owner check. " + appName +
         " puts it on a host beside this device's key, and the host lets it do nothing else: its line in "
         "authorized_keys runs only the keeper's list and allows no shell, no forwarding and no files.";
}

// ---- The session as the page uses it

KeysPageLinks keysPageLinks(const std::shared_ptr<session::TerminalSession>& session) {
  KeysPageLinks links;
  // The links hold the session weakly, so a page that stays open does not keep it alive; a call
  // locks it just for its own length.
  std::weak_ptr<session::TerminalSession> weak = session;
  links.readSSHFolder = [weak](std::function<void(const cv1::SSHFolder&)> done) {
    if (auto held = weak.lock()) held->readSSHFolder(std::move(done));
  };
  links.removeKeys = removeThrough(weak);
  links.makeNewKeys = [weak]() -> base::Status {
    auto held = weak.lock();
    // A session that is gone must come back as a failure: an empty Status counts as success, and
    // the page would go on to read a new identity.
    if (!held) return base::fail(std::string(session::kCoreNotRunning));
    return held->makeNewKeys();
  };
  links.identity = [weak]() -> std::optional<identity::DeviceIdentity> {
    auto held = weak.lock();
    return held ? held->identity() : std::nullopt;
  };
  links.listingIdentity = [weak]() -> std::optional<identity::DeviceIdentity> {
    auto held = weak.lock();
    return held ? held->listingIdentity() : std::nullopt;
  };
  links.takeOwnKeys = [weak](ConnectModel& connect) {
    if (auto held = weak.lock()) connect.takeOwnKeys(*held);
  };
  links.keysProblem = [weak]() -> std::optional<std::string> {
    auto held = weak.lock();
    return held ? held->keysProblem() : std::nullopt;
  };
  links.readKeysAgain = [weak](std::function<void()> done) {
    if (auto held = weak.lock()) held->readKeysAgain(std::move(done));
  };
  links.keptInFiles = [weak] {
    auto held = weak.lock();
    return held && held->keysStore() == "files";
  };
  links.owner = session ? session->owner() : nullptr;
  return links;
}

// ---- The page

std::shared_ptr<KeysPage> KeysPage::make(Sources sources) {
  // The constructor is private, which rules out std::make_shared. The page must be owned by a
  // shared_ptr, because its callbacks are built on weak_from_this().
  return std::shared_ptr<KeysPage>(new KeysPage(std::move(sources)));
}

// `records_` and `connect_` are borrowed and used without a null check: both must be set and must
// outlive the page.
KeysPage::KeysPage(Sources sources)
    : identity_(std::move(sources.identity)),
      links_(std::move(sources.links)),
      records_(sources.records),
      connect_(sources.connect),
      push_(std::move(sources.push)) {}

// None when the model has no standing for this device, and none when the device is approved.
// `mayApprove` is true only in the second case.
std::optional<hosts::DeviceStanding> KeysPage::standingToShow() const {
  auto standing = connect_->standing();
  if (!standing || standing->approval() != nullptr) return std::nullopt;
  return standing;
}

bool KeysPage::mayApprove() const {
  auto standing = connect_->standing();
  return standing && standing->approval() != nullptr;
}

std::optional<identity::DeviceIdentity> KeysPage::listingIdentity() const {
  return links_.listingIdentity ? links_.listingIdentity() : std::nullopt;
}

// No owner check at all is a test's, or a session without keys: nothing to say.
bool KeysPage::canAskOwner() const { return !links_.owner || links_.owner->canAsk(); }
std::optional<std::string> KeysPage::keysProblem() const {
  if (shownIdentity() || readingKeys_ || !links_.keysProblem) return std::nullopt;
  const auto problem = links_.keysProblem();
  return problem ? std::optional(keysProblemText(*problem)) : std::nullopt;
}

void KeysPage::readKeysAgain() {
  if (!links_.readKeysAgain || readingKeys_) return;
  // Set before the link is called, so a second press is ignored and an answer given at once still
  // finds the flag to clear.
  readingKeys_ = true;
  notify();
  std::weak_ptr<KeysPage> self = weak_from_this();
  links_.readKeysAgain([self] {
    auto page = self.lock();
    if (!page) return;
    page->readingKeys_ = false;
    if (page->links_.identity) page->identity_ = page->links_.identity();
    page->notify();
  });
}

void KeysPage::readFolder() {
  if (!links_.readSSHFolder) return;
  std::weak_ptr<KeysPage> self = weak_from_this();
  links_.readSSHFolder([self](const cv1::SSHFolder& folder) {
    auto page = self.lock();
    if (!page) return;
    page->folder_ = folder;
    page->notify();
  });
}

std::string KeysPage::copyPublicKey() {
  const auto& shown = shownIdentity();
  if (!shown) return {};
  if (!copied_) {
    copied_ = true;
    notify();
  }
  return shown->authorizedKey();
}

void KeysPage::endRemoval() {
  if (!removal_) return;
  removal_.reset();
  notify();
}

// The closure ends up in `asking_`, which the page owns, so a strong pointer would make a cycle
// and keep the page alive. The page is locked at the press and again at the owner's answer, since
// it may go away between them.
std::function<void()> KeysPage::gated(std::string reason, std::function<void(KeysPage&)> effect) {
  std::weak_ptr<KeysPage> self = weak_from_this();
  return [self, reason = std::move(reason), effect = std::move(effect)] {
    auto page = self.lock();
    if (!page) return;
    page->whenOwnerApproves(reason, [self, effect] {
      if (auto held = self.lock()) effect(*held);
    });
  };
}

void KeysPage::askToApprove(const hosts::UserDevice& device) {
  // `device` is captured by value: the caller may pass an element of the book, and the dialog
  // outlives this call.
  asking_.set(approveDeviceDialog(device, gated("approve " + device.deviceName + " for your hosts",
                                                [device](KeysPage& page) { page.connect_->approve(device); })));
}

void KeysPage::askToRemove(const hosts::UserDevice& device) {
  // The run covers the hosts the user was told about, not one added later.
  std::vector<hosts::SavedHost> hosts = connect_->book().hosts;
  // Read before `hosts` is moved into `effect` below, after which its size could no longer be
  // relied on.
  const std::size_t count = hosts.size();
  const std::string checkName =
      links_.owner ? links_.owner->checkName() : std::string(platform::OwnerCheck::kDevicePasswordName);
  auto effect = [device, hosts = std::move(hosts)](KeysPage& page) { page.takeOff(device, hosts); };
  asking_.set(
      removeDeviceDialog(device, count, checkName, gated("take " + device.deviceName + " off your hosts", effect)));
}

void KeysPage::askToStartOver() {
  asking_.set(startOverDialog(
      gated("start over from this device", [](KeysPage& page) { page.connect_->approveOnlyThisDevice(); })));
}

void KeysPage::askToMakeNewKeys() {
  asking_.set(makeNewKeysDialog(gated("make new keys for this device", [](KeysPage& page) { page.makeNewKeys(); })));
}

void KeysPage::whenOwnerApproves(std::string reason, std::function<void()> action) {
  // Without an owner check nobody can approve: the action does not run.
  if (!links_.owner) return;
  // A refusal or a failed check drops the action without a notice, so nothing on the page changes.
  links_.owner->approve(std::move(reason), [action = std::move(action)](base::Status approved) {
    if (approved) action();
  });
}

void KeysPage::takeOff(const hosts::UserDevice& device, const std::vector<hosts::SavedHost>& hosts) {
  // The book changes first, and a refusal there stops the rest: no push withdrawal, no run over
  // the hosts, no sheet.
  if (!connect_->takeOff(device)) return;
  withdrawPush(device);
  // A book with just the confirmed hosts, so `removalHosts` cannot pick up one saved since.
  // Destinations still come from the live model.
  hosts::HostBook asConfirmed;
  asConfirmed.hosts = hosts;
  ConnectModel* connect = connect_;
  removal_ = DeviceRemoval::make(
      device,
      removalHosts(asConfirmed, [connect](const hosts::SavedHost& saved) { return connect->destination(saved); }),
      removeKeysFor(device));
  notify();
  removal_->start();
}

void KeysPage::withdrawPush(const hosts::UserDevice& device) {
  if (push_ && push_->withdrawLost) push_->withdrawLost(device.deviceID);
}

DeviceRemoval::Remove KeysPage::removeKeysFor(const hosts::UserDevice& device) {
  // Captures copies and not the page, so a run under way does not depend on it. For one host the
  // order is keys, then push key, then `answer`, so the outcome is reported only after the push
  // step is done.
  return [remove = links_.removeKeys, push = push_, clientID = device.deviceID](
             const std::vector<std::string>& blobs, const cv1::Destination& destination,
             std::function<void(const cv1::KeysRemoved&)> answer) {
    auto then = [push, clientID, destination, answer = std::move(answer)](const cv1::KeysRemoved& removed) {
      // A host whose keys did not come off keeps the device's push key too.
      if (!removed.error().empty() || !push || !push->removeDevice) return answer(removed);
      // `removed` is captured by value, since the message it refers to may be gone when the push
      // step finishes.
      push->removeDevice(clientID, destination, [answer, removed] { answer(removed); });
    };
    remove(blobs, destination, std::move(then));
  };
}

void KeysPage::makeNewKeys() {
  base::Status status = links_.makeNewKeys ? links_.makeNewKeys() : base::fail("no session");
  if (!status) {
    // A failure leaves `made_` and the book alone, so the page keeps showing the former key.
    failure_ = std::string(kNewKeysFailed) + status.error().text();
    notify();
    return;
  }
  made_ = links_.identity ? links_.identity() : std::nullopt;
  notify();
  // The book's entry is updated last, once the session holds the new keys it is written from.
  if (links_.takeOwnKeys) links_.takeOwnKeys(*connect_);
}

}  // namespace norvo::connect
