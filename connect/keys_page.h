// The Keys page without its widgets: what it keeps while it stays in the
// window, the texts it shows about this device's keys, the rows of the keys
// in ~/.ssh and the agent, and the four device actions (approve another
// device, take one off every host, start over from this device, make new
// keys for it).
//
// Every action is confirmed in a dialog and then approved by the device
// owner with a reason of its own. Each asks as an exclusive check: a shared
// check would let an answer the owner gave to another question (a login's
// "connect to …") approve a change to the user's devices.
//
// Observed; main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/observable.h"
#include "connect/connect_model.h"
#include "connect/device_removal.h"
#include "connect/device_texts.h"
#include "connect/key_records.h"
#include "identity/device_identity.h"
#include "kit/dialog.h"
#include "norvo/core/v1/core.pb.h"

namespace norvo::session {
class DeviceOwner;
class TerminalSession;
}  // namespace norvo::session

namespace norvo::connect {

// ---- Keys in ~/.ssh and the agent

// One key as the section lists it: the entry shown and where it was found
// ("~/.ssh", "agent", or both in that order).
struct FolderRow {
  cv1::LocalKey key;
  std::vector<std::string> sources;
};

// The files first, in order; an agent key joins the first row with its
// fingerprint, else gets a row of its own. An empty fingerprint matches nothing.
std::vector<FolderRow> folderRows(const google::protobuf::RepeatedPtrField<cv1::LocalKey>& keys,
                                  const google::protobuf::RepeatedPtrField<cv1::LocalKey>& agentKeys);
// The file's path, else the agent's comment, else "Agent key".
std::string folderRowTitle(const cv1::LocalKey& key);
// "~/.ssh · agent".
std::string folderSourcesText(const FolderRow& row);

inline constexpr const char* kNoFolderKeys = "No keys in ~/.ssh or the SSH agent.";

// ---- Texts about this device's keys

// The identity's comment, else this device's name.
std::string identityTitle(const identity::DeviceIdentity& identity, const std::string& deviceName);
// "Ed25519 · this device's keyring", "ECDSA P-256 · this device's keyring".
std::string identityKindText(const identity::DeviceIdentity& identity, bool keptInFiles = false);
// The made date through `dayText`; "Not known" without one.
std::string madeText(const std::optional<hosts::Date>& made, const DateText& dayText);
// The hosts the key is on now, by the book's names where the book still
// holds the host; "None yet".
std::string hostListText(const identity::DeviceIdentity& identity, const KeyRecords& records,
                         const hosts::HostBook& book);

// A retired key of the shown identity, by its base64 blob.
struct EarlierKeyTexts {
  std::string algorithm;    // empty when the blob cannot be read
  std::string fingerprint;  // likewise
  std::string replacement;  // "Replaced <date>" or "Replaced"
  std::optional<std::string> removal;  // "removed 1 of 2 hosts"; none for a key never placed
};
EarlierKeyTexts earlierKeyTexts(const std::string& blob, const identity::DeviceIdentity& shown,
                                const KeyRecords& records, const DateText& dayText);

std::string copyKeyNote(const std::string& appName);
std::string listingKeyNote(const std::string& appName);
// What the device key's card says of the owner check: where this computer
// cannot ask its owner at all, that the key logs in and signs without
// asking (and whether it was made so); for a key made without the check
// on a computer that asks now, that it asks now. None otherwise.
std::optional<std::string> ownerCheckNote(const identity::DeviceIdentity& identity, bool canAskNow);

inline constexpr const char* kNewKeysFailed = "New keys could not be made: ";

// ---- The page

// Why this device's keys could not be loaded, as the page says it: the
// store's reason in the user's words.
std::string keysProblemText(const std::string& problem);

// What the page asks of the app's session; `keysPageLinks` fills it from the
// real one, tests script it.
struct KeysPageLinks {
  std::function<void(std::function<void(const cv1::SSHFolder&)>)> readSSHFolder;
  DeviceRemoval::Remove removeKeys;
  std::function<base::Status()> makeNewKeys;
  std::function<std::optional<identity::DeviceIdentity>()> identity;
  std::function<std::optional<identity::DeviceIdentity>()> listingIdentity;
  // Writes the session's new public keys into this device's entry of the book.
  std::function<void(ConnectModel&)> takeOwnKeys;
  // Why the keys could not be read; none when they were.
  std::function<std::optional<std::string>()> keysProblem;
  // Asks the keys' store again; `done` runs once the answer is in.
  std::function<void(std::function<void()> done)> readKeysAgain;
  // Whether the keys live in private files rather than a keyring.
  std::function<bool()> keptInFiles;
  std::shared_ptr<session::DeviceOwner> owner;
};
KeysPageLinks keysPageLinks(const std::shared_ptr<session::TerminalSession>& session);

// The app's push notices as the page uses them; absent in a build without them.
struct KeysPush {
  // Withdraws a lost device from the relay; the outcome is not looked at.
  std::function<void(const std::string& clientID)> withdrawLost;
  // Takes a device's push key off one host; `done` runs once, whatever came of it.
  std::function<void(const std::string& clientID, const cv1::Destination& destination, std::function<void()> done)>
      removeDevice;
};

class KeysPage : public base::Observable, public std::enable_shared_from_this<KeysPage> {
 public:
  struct Sources {
    std::optional<identity::DeviceIdentity> identity;  // as the session held it when the page was made
    KeysPageLinks links;
    KeyRecords* records = nullptr;
    ConnectModel* connect = nullptr;
    std::optional<KeysPush> push;
  };

  static std::shared_ptr<KeysPage> make(Sources sources);

  // ---- Kept state
  const std::optional<cv1::SSHFolder>& folder() const { return folder_; }
  bool copied() const { return copied_; }
  kit::DialogItem& asking() { return asking_; }
  const std::shared_ptr<DeviceRemoval>& removal() const { return removal_; }
  const std::optional<identity::DeviceIdentity>& made() const { return made_; }
  const std::optional<std::string>& failure() const { return failure_; }

  // ---- Worked out each time
  const std::optional<identity::DeviceIdentity>& shownIdentity() const { return made_ ? made_ : identity_; }
  std::optional<hosts::DeviceStanding> standingToShow() const;
  bool mayApprove() const;
  KeyRecords& records() const { return *records_; }
  ConnectModel& connect() const { return *connect_; }
  std::optional<identity::DeviceIdentity> listingIdentity() const;
  // Whether this computer can ask its owner now.
  bool canAskOwner() const;
  // Why this device's key is not shown, in the user's words; none while it is
  // or while the store is asked again.
  std::optional<std::string> keysProblem() const;
  bool keptInFiles() const { return links_.keptInFiles && links_.keptInFiles(); }
  bool readingKeys() const { return readingKeys_; }
  // "Try Again": asks the keys' store again and shows what came.
  void readKeysAgain();

  // Asks for ~/.ssh and the agent; the answer replaces `folder`.
  void readFolder();
  // The key line to copy (the caller puts it on the clipboard); sets `copied`.
  std::string copyPublicKey();
  // The removal sheet's done.
  void endRemoval();

  // ---- The actions: each puts its confirmation in `asking`.
  void askToApprove(const hosts::UserDevice& device);
  void askToRemove(const hosts::UserDevice& device);
  void askToStartOver();
  void askToMakeNewKeys();

  // Runs `action` once the owner approves `reason`; nothing at all otherwise.
  void whenOwnerApproves(std::string reason, std::function<void()> action);
  void takeOff(const hosts::UserDevice& device, const std::vector<hosts::SavedHost>& hosts);
  void makeNewKeys();

 private:
  explicit KeysPage(Sources sources);
  void withdrawPush(const hosts::UserDevice& device);
  DeviceRemoval::Remove removeKeysFor(const hosts::UserDevice& device);
  // A confirmation's action: the owner gate with `reason`, then `effect`.
  std::function<void()> gated(std::string reason, std::function<void(KeysPage&)> effect);

  std::optional<identity::DeviceIdentity> identity_;
  KeysPageLinks links_;
  KeyRecords* records_;
  ConnectModel* connect_;
  std::optional<KeysPush> push_;

  std::optional<cv1::SSHFolder> folder_;
  bool copied_ = false;
  kit::DialogItem asking_;
  std::shared_ptr<DeviceRemoval> removal_;
  std::optional<identity::DeviceIdentity> made_;
  std::optional<std::string> failure_;
  bool readingKeys_ = false;
};

}  // namespace norvo::connect
