// Team sharing as a group's team controls see it: which items a group
// offers (share, manage, stop, leave, send this device's key), the texts
// "Send My Key…" hands over, the link an invitation travels as, and the
// operations on a group's share (`TeamSharing`), which the app fills over
// its sync driver and sync account.
//
// Linux has no system sharing interface, so the app's own people dialog
// takes its place. `TeamInvite` hands that dialog a share: the group's
// existing one, or one prepared through AppSync's `share` once the user
// goes ahead. Invitations name one person each, with a permission; no
// option opens the share to whoever holds a link.
//
// An invitation travels as "norvo:" followed by the sync service's
// invitation address ("https://host:port/invite/<id>.<secret>"). The
// desktop hands such a link to the app, which reads what it leads to and
// asks before joining: a team's hosts enter the book, so no link may add
// one silently.
//
// Main thread only; every `done` runs on a later turn of the main queue.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/observable.h"
#include "connect/hosts_page.h"
#include "hosts/host_book.h"

namespace norvo::connect {

class AppSync;

// ---- the team items of a group

struct TeamActionItem {
  enum class Kind { kSendMyKey, kLeave, kShare, kStop };
  Kind kind;
  std::string label;
  std::string icon;        // the system image's name
  std::string identifier;  // empty when the item has none
  bool destructive = false;
  // What pressing it shows; none for "Send My Key…", which shares text.
  std::optional<TeamPresentation> presents;
  friend bool operator==(const TeamActionItem&, const TeamActionItem&) = default;
};

// The team items of `group`: none unless sync exists, has its driver and
// is on, and the group is not filled from a cloud account. `deviceKey`:
// the session holds this device's key.
std::vector<TeamActionItem> teamActionItems(const hosts::HostGroup& group, const hosts::HostBook& book,
                                            const AppSync* sync, bool deviceKey);

// What "Send My Key…" hands over: one line of text with its subject and message.
struct SentKey {
  std::string subject;
  std::string message;
  std::string key;  // the authorized_keys line
};
SentKey sentKey(const std::string& groupName, const std::string& appName, const std::string& authorizedKey);

// ---- the share and its people

struct SharePerson {
  std::string userID;   // empty while the service knows them by contact only
  std::string name;     // may be empty
  std::string contact;  // e-mail address; may be empty
  bool owner = false;
  bool canChange = false;
  bool joined = false;

  // The name, else the contact, else "someone".
  std::string displayName() const;
  // "can change" or "can view", then " · joined" or " · invited".
  std::string standing() const;
  friend bool operator==(const SharePerson&, const SharePerson&) = default;
};

// A group's share as the people dialog shows and changes it.
struct PreparedShare {
  hosts::Uuid group;
  std::vector<SharePerson> people;  // the owner first
  friend bool operator==(const PreparedShare&, const PreparedShare&) = default;
};

// Who may be invited, and how: each person named, with read-only or
// read-write permission; never whoever holds a link.
struct SharingOptions {
  bool readOnlyOrReadWrite = true;     // the inviter picks either permission
  bool specifiedRecipientsOnly = true;  // no public link
};

// What an invitation link leads to, read from the service before asking.
struct InvitationOffer {
  std::string link;
  std::string inviterName;     // may be empty
  std::string inviterContact;  // may be empty
  std::string groupName;
  bool canChange = false;
  // Joins the team; only the question's "Join" calls it.
  std::function<void()> join;
};

// The question asked before joining: its title and message.
struct InvitationQuestion {
  std::string title;
  std::string message;
};
InvitationQuestion invitationQuestion(const InvitationOffer& offer, const std::string& appName);

// The link of an invitation, and the service address inside one. A text
// that is no invitation link says why.
inline constexpr std::string_view kInvitationScheme = "norvo";
std::string invitationLink(const std::string& serviceLink);
base::Result<std::string> serviceLinkOf(std::string_view link);
// The service's origin ("https://host:port") an invitation address begins with.
std::string originOf(std::string_view serviceLink);

// The operations on group shares the team views call. Observed: notifies
// when acceptFailure changes.
class TeamSharing : public base::Observable {
 public:
  template <class T>
  using Done = std::function<void(base::Result<T>)>;

  virtual ~TeamSharing() = default;
  // The share of one of the user's own teams as the service holds it;
  // none when it cannot be read (or there is none yet).
  virtual void existingShare(const hosts::Uuid& group, std::function<void(std::optional<PreparedShare>)> done) = 0;
  // Makes the group a team of the user's own (AppSync's `share`).
  virtual void share(const hosts::HostGroup& group, Done<PreparedShare> done) = 0;
  // Names one more person on the share and makes their invitation link.
  struct Invited {
    PreparedShare share;
    std::string link;  // as invitationLink gives it
  };
  virtual void invite(const PreparedShare& share, const std::string& contact, bool canChange, Done<Invited> done) = 0;
  virtual void setPermission(const PreparedShare& share, const SharePerson& person, bool canChange,
                             Done<PreparedShare> done) = 0;
  virtual void remove(const PreparedShare& share, const SharePerson& person, Done<PreparedShare> done) = 0;
  virtual void stopSharing(const hosts::Uuid& group) = 0;
  // Leaves another owner's team; the error's text when that failed.
  virtual void leave(const hosts::Uuid& group, std::function<void(std::optional<std::string> failure)> done) = 0;
  // Reads what an invitation link leads to; a link that cannot be opened
  // gives why.
  virtual void openInvitation(const std::string& link, Done<InvitationOffer> done) = 0;
  // Why the last invitation could not be opened or joined.
  virtual std::optional<std::string> acceptFailure() const = 0;
  virtual void setAcceptFailure(std::optional<std::string> failure) = 0;
};

// An error's text as a sentence for an alert: capital first, full stop last.
std::string sentenceOf(const base::Error& error);

// Opens an invitation link: on success asks `ask` (which calls the offer's
// `join` only on "Join"); on failure puts the reason into acceptFailure.
void openInvitationLink(TeamSharing& sharing, const std::string& link,
                        std::function<void(const InvitationOffer&)> ask);

// What the share sheet hands the people dialog: the group, its share once
// read (none: one is prepared when the user goes ahead) and the sharing.
class TeamInvite {
 public:
  TeamInvite(hosts::HostGroup group, std::optional<PreparedShare> share, TeamSharing& sync)
      : group_(std::move(group)), share_(std::move(share)), sync_(sync) {}

  // The options of every invitation, made once.
  static const SharingOptions& sharingOptions();
  const hosts::HostGroup& group() const { return group_; }
  const std::optional<PreparedShare>& share() const { return share_; }
  // The existing share, or one prepared through AppSync's `share`.
  void exported(TeamSharing::Done<PreparedShare> done);

 private:
  hosts::HostGroup group_;
  std::optional<PreparedShare> share_;
  TeamSharing& sync_;
};

}  // namespace norvo::connect
