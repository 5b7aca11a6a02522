// The team items of a group, "Send My Key…"'s texts, invitation links and
// the question asked before joining: tables over the cases that decide them.
#include "connect/team_invite.h"

#include <gtest/gtest.h>

#include "connect/testing/scripted_sync.h"
#include "hosts/testing/sample_book.h"

namespace norvo::connect {
namespace {

using hosts::testing::idOf;
using Kind = TeamActionItem::Kind;
using Role = hosts::TeamShare::Role;

// An empty `owner` stands for the user's own team and a name for someone else's. Without a role
// `share` stays unset, which is how the rows describe a member whose book holds no share.
hosts::GroupTeam teamInviteTeam(std::string owner, std::optional<Role> role) {
  hosts::GroupTeam team;
  team.owner = std::move(owner);
  if (role) team.share = hosts::TeamShare{*role, {}, false};
  return team;
}

TEST(TeamActionItems, FollowSyncTheCloudAndTheTeam) {
  // `teams` is looked up by this id and an inventory points at it through `groupID`, so one group
  // serves each row and only the book and sync around it change.
  hosts::HostGroup group{idOf(7, 2), "Lab", {}, "", {}, {}};
  struct Row {
    std::string name;
    std::optional<hosts::GroupTeam> team;
    bool cloud = false;        // filled from a cloud account
    bool on = true;            // "sync.enabled"
    bool driver = true;        // sync has its driver
    bool key = true;           // this device has its key
    std::vector<Kind> items;
  };
  // The first six rows keep sync working and vary the team and the key; the last three each break
  // one precondition. "sync off" uses an own team, which otherwise gives Share and Stop, so its
  // empty list can only come from the switch. The vectors are compared whole, so the order of the
  // items counts too.
  const std::vector<Row> rows = {
      {"unshared", std::nullopt, false, true, true, true, {Kind::kShare}},
      {"own team", teamInviteTeam("", Role::kOwner), false, true, true, true, {Kind::kShare, Kind::kStop}},
      {"editor", teamInviteTeam("ann", Role::kEditor), false, true, true, true, {Kind::kLeave}},
      {"viewer", teamInviteTeam("ann", Role::kViewer), false, true, true, true, {Kind::kSendMyKey, Kind::kLeave}},
      {"viewer without key", teamInviteTeam("ann", Role::kViewer), false, true, true, false, {Kind::kLeave}},
      {"member without share", teamInviteTeam("ann", std::nullopt), false, true, true, true,
       {Kind::kSendMyKey, Kind::kLeave}},
      {"sync off", teamInviteTeam("", Role::kOwner), false, false, true, true, {}},
      {"no driver", std::nullopt, false, true, false, true, {}},
      {"cloud group", std::nullopt, true, true, true, true, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The book is built anew for each row, so no team or inventory of an earlier row carries over.
    hosts::HostBook book;
    book.groups = {group};
    // "unshared" means no entry in `teams` at all, which differs from an entry with an empty
    // owner: the first gives Share alone, the second adds Stop.
    if (row.team) book.teams[group.id] = *row.team;
    if (row.cloud) {
      hosts::CloudInventory inventory;
      inventory.id = idOf(8, 3);
      inventory.groupID = group.id;
      book.clouds = {inventory};
    }
    testing::ScriptedSync sync;
    sync.on = row.on;
    // With `hasCloud` false, `cloud()` returns null while `enabled()` still says true, so the
    // driver is tested apart from the switch.
    sync.hasCloud = row.driver;
    std::vector<Kind> kinds;
    for (const auto& item : teamActionItems(group, book, &sync, row.key)) kinds.push_back(item.kind);
    EXPECT_EQ(kinds, row.items);
  }
  // The group is unshared and the key present, as in the first row, which gives Share; the null
  // sync alone empties the list.
  hosts::HostBook book;
  EXPECT_TRUE(teamActionItems(group, book, nullptr, true).empty());
}

// One group passes through three states in one book: unshared, the user's own team, then a viewer
// in ann's. Comparing whole items also pins the icon, the identifier, the destructive flag and
// what pressing the item shows.
TEST(TeamActionItems, LabelsIconsAndWhatTheyPresent) {
  hosts::HostGroup group{idOf(7, 2), "Lab", {}, "", {}, {}};
  hosts::HostBook book;
  testing::ScriptedSync sync;
  const auto share = teamActionItems(group, book, &sync, true);
  ASSERT_EQ(share.size(), 1u);
  EXPECT_EQ(share[0], (TeamActionItem{Kind::kShare, "Share\u2026", "person.2", "group.share", false,
                                      TeamPresentation::kShare}));
  book.teams[group.id] = teamInviteTeam("", Role::kOwner);
  const auto own = teamActionItems(group, book, &sync, true);
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(own[0].label, "Manage Sharing\u2026");
  EXPECT_EQ(own[1], (TeamActionItem{Kind::kStop, "Stop Sharing\u2026", "person.2.slash", "", true,
                                    TeamPresentation::kStop}));
  book.teams[group.id] = teamInviteTeam("ann", Role::kViewer);
  const auto member = teamActionItems(group, book, &sync, true);
  ASSERT_EQ(member.size(), 2u);
  EXPECT_EQ(member[0], (TeamActionItem{Kind::kSendMyKey, "Send My Key\u2026", "key", "", false, std::nullopt}));
  EXPECT_EQ(member[1], (TeamActionItem{Kind::kLeave, "Leave Team\u2026", "rectangle.portrait.and.arrow.right", "",
                                       true, TeamPresentation::kLeave}));
}

// The subject and message are compared exactly, so a change of wording must be made here too. The
// key has to come through unchanged and is not part of the message.
TEST(TeamInviteTexts, SentKeyAndTheJoinQuestion) {
  const SentKey sent = sentKey("Lab", "Norvo", "ssh-ed25519 AAAA dev");
  EXPECT_EQ(sent.subject, "My key for Lab");
  EXPECT_EQ(sent.message,
            "This is my device's key for Lab in Norvo. In Norvo, open a host's Who May Log In\u2026 and paste it there.");
  EXPECT_EQ(sent.key, "ssh-ed25519 AAAA dev");

  // `join` is left empty: composing the question must not call it, as calling an empty
  // std::function throws.
  InvitationOffer offer{"norvo:x", "Ada Lovelace", "ada@example.org", "Lab", false, {}};
  const InvitationQuestion asked = invitationQuestion(offer, "Norvo");
  EXPECT_EQ(asked.title, "Join Lab?");
  EXPECT_NE(asked.message.find("Ada Lovelace (ada@example.org) invites you to \u201CLab\u201D, to view."),
            std::string::npos);
  offer.inviterName.clear();
  offer.canChange = true;
  EXPECT_NE(invitationQuestion(offer, "Norvo").message.find("ada@example.org invites you to \u201CLab\u201D, to change"),
            std::string::npos);
}

TEST(TeamInviteLinks, OnlyAWholeInvitationOfTheSchemeIsRead) {
  // The id is 16 lowercase hex digits and the secret after the dot is 32 characters long; the
  // refused links below are measured against this form.
  const std::string service = "https://127.0.0.1:8443/invite/0123456789abcdef." + std::string(32, 'a');
  EXPECT_EQ(invitationLink(service), "norvo:" + service);
  EXPECT_EQ(serviceLinkOf(invitationLink(service)).value(), service);
  EXPECT_EQ(originOf(service), "https://127.0.0.1:8443");
  // The secret of 31 characters is one short, and the capital letters in an id show that case
  // matters. The link with "/x?/invite/" ends in a complete id and secret, so merely searching for
  // "/invite/" would wrongly accept it.
  for (const std::string& bad : {
           std::string("https://127.0.0.1:8443/invite/0123456789abcdef.") + std::string(32, 'a'),  // no scheme
           std::string("norvo:ftp://h/invite/0123456789abcdef.") + std::string(32, 'a'),
           std::string("norvo:https://h/invite/0123456789abcdef.") + std::string(31, 'a'),  // cut short
           std::string("norvo:https://h/invite/0123456789ABCDEF.") + std::string(32, 'a'),
           std::string("norvo:https://h/share/0123456789abcdef0123456789abcdef"),
           std::string("norvo:https://h/x?/invite/0123456789abcdef.") + std::string(32, 'a'),
           std::string("norvo:"),
       }) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(serviceLinkOf(bad).has_value());
  }
}

TEST(TeamInvite, HandsTheExistingShareOrPreparesOneAndNeverOffersAPublicLink) {
  testing::ScriptedTeamSharing sharing;
  hosts::HostGroup group{idOf(7, 2), "Lab", {}, "", {}, {}};
  const PreparedShare existing{group.id, {SharePerson{"", "Me", "", true, true, true}}};
  std::optional<PreparedShare> got;
  TeamInvite(group, existing, sharing).exported([&](auto share) { got = *share; });
  EXPECT_EQ(got, existing);
  EXPECT_TRUE(sharing.calls.empty());
  // Without a share the request goes to `share`. The list was empty until now, so exactly one call
  // is expected.
  TeamInvite(group, std::nullopt, sharing).exported([&](auto share) { got = *share; });
  EXPECT_EQ(sharing.calls, std::vector<std::string>{"share Lab"});
  EXPECT_TRUE(TeamInvite::sharingOptions().specifiedRecipientsOnly);
  EXPECT_TRUE(TeamInvite::sharingOptions().readOnlyOrReadWrite);
}

TEST(TeamInvite, AnInvitationThatCannotBeOpenedSaysWhyAndAsksNothing) {
  testing::ScriptedTeamSharing sharing;
  std::vector<std::string> asked;
  auto ask = [&](const InvitationOffer& offer) { asked.push_back(offer.groupName); };
  // Any link but "good" fails with "this invitation was revoked"; the stored reason has gained its
  // capital and full stop.
  openInvitationLink(sharing, "bad", ask);
  EXPECT_EQ(sharing.failure, "This invitation was revoked.");
  EXPECT_TRUE(asked.empty());
  // Cleared by hand so that the last check concerns the second link alone: a success must leave no
  // failure behind.
  sharing.failure.reset();
  openInvitationLink(sharing, "good", ask);
  EXPECT_EQ(asked, std::vector<std::string>{"Lab"});
  EXPECT_FALSE(sharing.failure);
}

}  // namespace
}  // namespace norvo::connect
