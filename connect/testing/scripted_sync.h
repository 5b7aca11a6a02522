// Tests only: sync as a test scripts it:
// a cloud whose phase and last send the test sets, an app side with
// trust records and the team-hosts wait, and team sharing whose calls are
// recorded and whose answers the test gives.
#pragma once

#include <map>
#include <optional>
#include <utility>

#include "connect/app_sync.h"
#include "connect/team_invite.h"

namespace norvo::connect::testing {

// The phase moves only through `set`. `syncNow` just counts, without changing the phase or
// notifying, so a test plays out the progress of a sync itself.
class ScriptedCloud : public CloudSync {
 public:
  SyncPhase phase() const override { return phase_; }
  std::optional<std::chrono::system_clock::time_point> lastSynced() const override { return last_; }
  void syncNow() override { ++syncNows; }
  // Both values are stored before `notify`, so an observer reads them as a pair. Leaving out
  // `last` clears an earlier time.
  void set(SyncPhase phase, std::optional<std::chrono::system_clock::time_point> last = std::nullopt) {
    phase_ = std::move(phase);
    last_ = last;
    notify();
  }
  int syncNows = 0;

 private:
  SyncPhase phase_;
  std::optional<std::chrono::system_clock::time_point> last_;
};

// The public fields are read afresh at each call. Writing one directly tells no observer;
// `setEnabled` does.
class ScriptedSync : public AppSync {
 public:
  // The method is const but hands out a changeable driver, hence the cast. The pointer is valid
  // only as long as this object.
  CloudSync* cloud() const override { return hasCloud ? const_cast<ScriptedCloud*>(&cloud_) : nullptr; }
  std::optional<KeyTrust> trust(const TrustedKey& key) const override {
    // The first match wins, so a later pair with an equal key is not reached.
    for (const auto& [k, t] : trusts)
      if (k == key) return t;
    return std::nullopt;
  }
  bool waitingForTeamHosts() const override { return waiting; }
  bool enabled() const override { return on; }
  void setEnabled(bool value) override {
    on = value;
    notify();
  }
  bool signedIn() const override { return account; }
  // Reaches the driver even while `hasCloud` is false, so its phase can be set before the app side
  // sees it.
  ScriptedCloud& scriptedCloud() { return cloud_; }

  bool hasCloud = true;
  bool waiting = false;
  bool on = true;
  bool account = true;
  std::vector<std::pair<TrustedKey, KeyTrust>> trusts;

 private:
  ScriptedCloud cloud_;
};

// Apart from `existingShare`, the methods that take a `done` call it before they return. No share
// is kept here: each change edits a copy of the one passed in, so the caller must hand back the
// latest.
class ScriptedTeamSharing : public TeamSharing {
 public:
  // The answer waits in `existing` until the test calls it; a second request replaces the first
  // one's callback.
  void existingShare(const hosts::Uuid&, std::function<void(std::optional<PreparedShare>)> done) override {
    calls.push_back("existingShare");
    existing = std::move(done);
  }
  // A new share holds only its owner.
  void share(const hosts::HostGroup& group, Done<PreparedShare> done) override {
    calls.push_back("share " + group.name);
    done(PreparedShare{group.id, {SharePerson{"", "Me", "me@example.org", true, true, true}}});
  }
  void invite(const PreparedShare& share, const std::string& contact, bool canChange, Done<Invited> done) override {
    calls.push_back("invite " + contact + (canChange ? " change" : " view"));
    PreparedShare next = share;
    // With no name, `displayName` falls back to the contact, and the person counts as invited
    // until joined. The link is the same for everyone.
    next.people.push_back(SharePerson{"", "", contact, false, canChange, false});
    done(Invited{next, "norvo:https://127.0.0.1:1/invite/0123456789abcdef." + std::string(32, 'b')});
  }
  void setPermission(const PreparedShare& share, const SharePerson& person, bool canChange,
                     Done<PreparedShare> done) override {
    calls.push_back("permission " + person.displayName() + (canChange ? " change" : " view"));
    PreparedShare next = share;
    // People are matched by contact because the shares made here leave `userID` empty; entries
    // with equal contacts change together.
    for (auto& p : next.people)
      if (p.contact == person.contact) p.canChange = canChange;
    done(next);
  }
  void remove(const PreparedShare& share, const SharePerson& person, Done<PreparedShare> done) override {
    calls.push_back("remove " + person.displayName());
    PreparedShare next = share;
    std::erase_if(next.people, [&](const SharePerson& p) { return p.contact == person.contact; });
    done(next);
  }
  void stopSharing(const hosts::Uuid&) override { calls.push_back("stopSharing"); }
  void leave(const hosts::Uuid&, std::function<void(std::optional<std::string>)> done) override {
    calls.push_back("leave");
    // Unset means the team was left; a test sets the text beforehand to make leaving fail.
    done(leaveFailure);
  }
  // The link "good" leads to group "Lab" of Ada; any other is revoked.
  void openInvitation(const std::string& link, Done<InvitationOffer> done) override {
    calls.push_back("open " + link);
    // The offer's `join` is empty, so a test that goes on to join must supply its own.
    if (link == "good") return done(InvitationOffer{link, "Ada", "", "Lab", false, {}});
    done(base::fail("this invitation was revoked"));
  }
  std::optional<std::string> acceptFailure() const override { return failure; }
  void setAcceptFailure(std::optional<std::string> f) override {
    // Stored before `notify`, so observers read the new reason. Observers are told even when the
    // value is the same.
    failure = std::move(f);
    notify();
  }

  std::vector<std::string> calls;
  std::function<void(std::optional<PreparedShare>)> existing;
  std::optional<std::string> leaveFailure;
  std::optional<std::string> failure;
};

}  // namespace norvo::connect::testing
