/*
 * Carries out what the user does with a group's share: make it, invite, change or remove people,
 * leave it, and open an invitation. Making, leaving and ending a share go through AppSync, while
 * changes to its people read and save the share record directly on a worker thread and then hand
 * the result to the driver. Answers from the worker come back on the main queue and are dropped
 * once this object is gone. Service errors are turned into readable ones before a caller sees
 * them.
 */
#include "appsync/team_sharing.h"

#include <thread>

#include "sync/sync_zone.h"

namespace norvo::appsync {
namespace {

using clouddb::CloudResult;

// The default owner stands for the signed-in user, so whatever goes through here works on the
// user's own zone, not on a zone of the same group that someone else owns.
sync::SyncZone ownTeamZone(const hosts::Uuid& group) {
  return sync::SyncZone::team(group, std::string(clouddb::kDefaultOwner));
}

// The owner never matches, so no edit can demote or remove them. A known user ID decides alone;
// the contact counts only between two entries without one. A person with no ID and contact "a@b"
// therefore does not match a participant who has that e-mail and the ID "u7".
bool namesPerson(const clouddb::Participant& p, const connect::SharePerson& person) {
  if (p.role == clouddb::ShareRole::owner) return false;
  if (!person.userID.empty()) return p.identity.userID == person.userID;
  return p.identity.userID.empty() && (p.identity.email == person.contact || p.identity.phone == person.contact);
}

// Avoids a stray space when one part is missing: "Ada" with no family name gives "Ada", and two
// empty parts give an empty string.
std::string fullName(const clouddb::PersonName& name) {
  if (name.given.empty()) return name.family;
  return name.family.empty() ? name.given : name.given + " " + name.family;
}

}  // namespace

// Keeps sync by reference, so AppSync has to outlive this object. The account may be null, which
// reads as not signed in; a null queue means the platform's main queue.
DriverTeamSharing::DriverTeamSharing(AppSync& sync, std::shared_ptr<clouddb::ServiceAccountStore> account,
                                     std::shared_ptr<platform::MainQueue> queue)
    : sync_(sync), account_(std::move(account)), queue_(std::move(queue)) {
  if (!queue_) queue_ = platform::mainQueue();
  // Recorded before subscribing, so a failure that is already there is not announced as new.
  told_ = sync_.acceptFailure();
  syncWatch_ = sync_.subscribe([this] {
    // AppSync tells its subscribers about other changes too; only a changed accept failure is
    // passed on.
    if (sync_.acceptFailure() == told_) return;
    // Updated before notify, so a listener that sets off another AppSync notice does not get the
    // same failure twice.
    told_ = sync_.acceptFailure();
    notify();
  });
}

// A record that carries no share gives the group with an empty list of people, not an error.
connect::PreparedShare DriverTeamSharing::preparedOf(const hosts::Uuid& group, const clouddb::Record& share) {
  connect::PreparedShare out{group, {}};
  if (share.share() == nullptr) return out;
  using Role = hosts::TeamShare::Role;
  for (const auto& person : sync::teamShare(*share.share()).people) {
    const bool owner = person.role == Role::kOwner;
    // The owner's user ID is left blank. Everyone but a viewer may change things, so an editor
    // gives true here and a viewer false.
    out.people.push_back(connect::SharePerson{owner ? std::string() : person.userID, person.name, person.contact,
                                              owner, person.role != Role::kViewer, person.accepted});
  }
  return out;
}

// Runs work on a thread of its own and done on the queue. Work is not cancelled when this object
// goes away, so it must own all it uses and not touch this; done is then never called.
template <class T>
void DriverTeamSharing::offMain(std::function<T()> work, std::function<void(T)> done) {
  std::thread([work = std::move(work), done = std::move(done), queue = queue_,
               alive = std::weak_ptr<bool>(alive_)]() mutable {
    // Held by pointer so that the posted closure, whose own captures are const, can still move the
    // result out.
    auto result = std::make_shared<T>(work());
    queue->post([alive, done = std::move(done), result] {
      // Checked on the queue just before the call, not on the worker, where the object could still
      // go away between check and call.
      if (alive.lock()) done(std::move(*result));
    });
  }).detach();
}

std::shared_ptr<clouddb::CloudContainer> DriverTeamSharing::container() const {
  return account_ ? account_->container() : nullptr;
}

void DriverTeamSharing::existingShare(const hosts::Uuid& group,
                                      std::function<void(std::optional<connect::PreparedShare>)> done) {
  sync::CloudSync* driver = sync_.driver();
  // Without a driver the answer is the same as for a group with no share, and it comes before this
  // method returns.
  if (driver == nullptr) return done(std::nullopt);
  driver->existingShare(ownTeamZone(group), [group, done = std::move(done)](std::optional<clouddb::Record> share) {
    if (!share) return done(std::nullopt);
    done(preparedOf(group, *share));
  });
}

void DriverTeamSharing::share(const hosts::HostGroup& group, Done<connect::PreparedShare> done) {
  sync_.share(group, [id = group.id, done = std::move(done)](CloudResult<clouddb::Record> share) {
    if (!share) return done(std::unexpected(readableError(share.error())));
    done(preparedOf(id, *share));
  });
}

// Reads the share, applies edit and saves it, all on the worker. The edit therefore runs off the
// main thread and has to own what it captures.
void DriverTeamSharing::editShare(const hosts::Uuid& group, Edit edit, Done<connect::PreparedShare> done) {
  auto box = container();
  if (!box) return done(base::fail("this device is not signed in to a sync service"));
  offMain<CloudResult<clouddb::Record>>(
      [box, group, edit = std::move(edit)]() -> CloudResult<clouddb::Record> {
        auto db = box->privateDatabase();
        const clouddb::RecordID id = clouddb::zoneShareID(ownTeamZone(group).zoneID());
        auto found = db->records({id});
        if (!found) return std::unexpected(found.error());
        // The list can be empty, the one record can carry an error, or it can be something other
        // than a share; each is answered as not shared.
        if (found->empty() || !found->front().result || found->front().result->share() == nullptr)
          return clouddb::cloudFail(clouddb::CloudErrorCode::unknownItem, "the group is not shared");
        clouddb::Record record = std::move(*found->front().result);
        edit(*record.share());
        // The save goes through only if the record is still the one just read, so a change made
        // meanwhile on another device is not overwritten. There is no second try: the conflict
        // reaches done as an error.
        auto saved = db->modifyRecords({record}, {}, clouddb::SavePolicy::ifServerRecordUnchanged, true);
        if (!saved) return std::unexpected(saved.error());
        // The result is picked by ID and may itself be an error, which is passed on as it is.
        for (auto& result : saved->saved)
          if (result.id == id) return std::move(result.result);
        return clouddb::cloudFail(clouddb::CloudErrorCode::internalError, "the service kept no share");
      },
      [this, group, done = std::move(done)](CloudResult<clouddb::Record> saved) {
        if (!saved) return done(std::unexpected(readableError(saved.error())));
        // The save went past the driver, so the driver is given the new share. It is looked up
        // again here because it may have gone while the worker ran.
        if (auto* driver = sync_.driver(); driver != nullptr && saved->share() != nullptr)
          driver->shareSaved(*saved->share(), ownTeamZone(group));
        done(preparedOf(group, *saved));
      });
}

// Two steps in a fixed order: the person is put on the share, then the link is made. If the link
// fails, the person stays on the share, and a second call finds them by e-mail and sets the
// permission without adding them twice.
void DriverTeamSharing::invite(const connect::PreparedShare& share, const std::string& contact, bool canChange,
                               Done<Invited> done) {
  if (contact.find('@') == std::string::npos) return done(base::fail("an invitation needs an e-mail address"));
  const auto permission = canChange ? clouddb::SharePermission::readWrite : clouddb::SharePermission::readOnly;
  auto named = [contact, permission](clouddb::Share& s) {
    for (auto& p : s.participants) {
      // Someone already on the share keeps their entry, accepted or not, and only the permission
      // changes.
      if (p.role != clouddb::ShareRole::owner && p.identity.email == contact) {
        p.permission = permission;
        return;
      }
    }
    clouddb::Participant p;
    p.permission = permission;
    p.identity.email = contact;
    s.participants.push_back(std::move(p));
  };
  // The worker gets its own hold on the store. It cannot be null by the time it is used, because
  // editShare fails first when there is no account.
  auto store = account_;
  const std::string zone = ownTeamZone(share.group).name;
  editShare(share.group, std::move(named),
            [this, store, zone, permission, contact, done = std::move(done)](base::Result<connect::PreparedShare> saved) {
              if (!saved) return done(std::unexpected(saved.error()));
              // The link is the named person's: taken off the share, they
              // can no longer use it.
              offMain<CloudResult<clouddb::ShareInvitation>>(
                  [store, zone, permission, contact] { return store->invite(zone, permission, contact); },
                  [saved = *saved, done](CloudResult<clouddb::ShareInvitation> made) {
                    if (!made) return done(std::unexpected(readableError(made.error())));
                    done(Invited{saved, connect::invitationLink(made->link)});
                  });
            });
}

// When nobody on the share matches, it is saved as it was and done still gets a success.
void DriverTeamSharing::setPermission(const connect::PreparedShare& share, const connect::SharePerson& person,
                                      bool canChange, Done<connect::PreparedShare> done) {
  editShare(
      share.group,
      [person, canChange](clouddb::Share& s) {
        for (auto& p : s.participants)
          if (namesPerson(p, person))
            p.permission = canChange ? clouddb::SharePermission::readWrite : clouddb::SharePermission::readOnly;
      },
      std::move(done));
}

void DriverTeamSharing::remove(const connect::PreparedShare& share, const connect::SharePerson& person,
                               Done<connect::PreparedShare> done) {
  // The person goes, and with them every link made for them that nobody
  // took: the service refuses such a link once they are off the share,
  // and revoking it keeps it refused should they be named again.
  auto store = account_;
  const std::string zone = ownTeamZone(share.group).name;
  editShare(
      share.group, [person](clouddb::Share& s) { std::erase_if(s.participants, [&](const auto& p) { return namesPerson(p, person); }); },
      [this, store, zone, contact = person.contact, done = std::move(done)](base::Result<connect::PreparedShare> left) {
        // A failed edit ends here with its error, so no link is revoked for someone still on the
        // share. Without a contact there is nothing to look links up by, and the removal alone is
        // the answer.
        if (!left || contact.empty() || !store) return done(std::move(left));
        offMain<CloudResult<void>>([store, zone, contact] { return store->revokeInvitationsFor(zone, contact); },
                                   // Off the share, the person's link is refused
                                   // whatever became of the revocation.
                                   [left = *left, done](CloudResult<void>) { done(left); });
      });
}

void DriverTeamSharing::stopSharing(const hosts::Uuid& group) { sync_.stopSharing(group); }

void DriverTeamSharing::leave(const hosts::Uuid& group, std::function<void(std::optional<std::string>)> done) {
  // An empty answer means the group was left; otherwise it holds a sentence that can be shown to
  // the user.
  sync_.leave(group, [done = std::move(done)](CloudResult<void> left) {
    if (left) return done(std::nullopt);
    done(connect::sentenceOf(readableError(left.error())));
  });
}

// Only looks at the invitation: nothing is joined until the caller runs the offer's join. The
// checks that need no network come first, each with its own message.
void DriverTeamSharing::openInvitation(const std::string& link, Done<connect::InvitationOffer> done) {
  auto serviceLink = connect::serviceLinkOf(link);
  if (!serviceLink) return done(std::unexpected(serviceLink.error()));
  const auto account = account_ ? account_->account() : std::nullopt;
  auto box = container();
  if (!account || !box || sync_.driver() == nullptr)
    return done(base::fail("this device is not signed in to a sync service, which teams need"));
  const std::string from = connect::originOf(*serviceLink);
  // Trailing slashes are the only difference evened out; beyond that the two have to be equal
  // character by character.
  std::string mine = account->address;
  while (mine.ends_with('/')) mine.pop_back();
  if (from != mine)
    return done(base::fail("the invitation is from the sync service at " + from + ", and this device syncs through " +
                           mine));
  offMain<CloudResult<clouddb::ShareMetadata>>(
      [box, url = *serviceLink] { return box->shareMetadata(url); },
      [link, weak = sync_.weak_from_this(), done = std::move(done)](CloudResult<clouddb::ShareMetadata> metadata) {
        if (!metadata) return done(std::unexpected(readableError(metadata.error())));
        connect::InvitationOffer offer;
        offer.link = link;
        offer.inviterName = fullName(metadata->ownerIdentity.name);
        offer.inviterContact = metadata->ownerIdentity.email;
        // A record without a share leaves the group name empty, and the offer is still made.
        if (const auto* share = metadata->share.share()) offer.groupName = share->title;
        offer.canChange = metadata->permission == clouddb::SharePermission::readWrite;
        // The offer may be kept for long, so join holds a copy of the metadata and AppSync only
        // weakly; once AppSync is gone it does nothing.
        offer.join = [weak, invitation = *metadata] {
          if (auto sync = weak.lock()) sync->acceptShare(invitation);
        };
        done(std::move(offer));
      });
}

}  // namespace norvo::appsync
