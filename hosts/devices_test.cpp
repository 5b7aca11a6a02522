// The book's operations on devices, approvals and revoked keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "hosts/host_book.h"

namespace norvo::hosts {
namespace {

// Wraps a body as the middle piece of a key line, so "L" becomes "ssh-ed25519 L listing" and
// keyBlob gives back "L". An empty body leaves the key empty, which stands for a device without
// that key.
UserDevice device(std::string id, std::string listingBody, std::string loginBody = "", double modified = 1) {
  UserDevice d;
  d.deviceID = id;
  d.deviceName = "name of " + id;
  if (!listingBody.empty()) d.listingKey = "ssh-ed25519 " + listingBody + " listing";
  if (!loginBody.empty()) d.loginKey = "ssh-ed25519 " + loginBody + " login";
  d.modified = Date{modified};
  return d;
}

// A device's approval of itself, as the first approval of a book makes one.
DeviceApproval approval(std::string id, std::string body) { return {id, body, "Mac", id, Date{1}}; }
// Only the body varies, since it identifies a revoked key; the other fields are filler.
RevokedKey revoked(std::string body) { return {body, "x", "x", "Mac", "revoker", Date{1}}; }

const char* standingName(const DeviceStanding& s) {
  if (s.approval()) return "approved";
  if (s.revocation()) return "revoked";
  return "waiting";
}

TEST(BookDevices, Standing) {
  // Approvals are matched on device and listing key body together, so a device with a new listing
  // key waits again. A revocation of either body counts and outweighs an approval: in "revocation
  // wins" the listing key L is approved, yet the revoked login key G decides. An empty body in an
  // approval does not match a device that has no listing key.
  struct Case {
    const char* name;
    UserDevice device;
    std::vector<DeviceApproval> approvals;
    std::vector<RevokedKey> revoked;
    const char* standing;
  } cases[] = {
      {"nothing", device("A", "L"), {}, {}, "waiting"},
      {"approved body", device("A", "L"), {approval("A", "L")}, {}, "approved"},
      {"approval of another device", device("A", "L"), {approval("B", "L")}, {}, "waiting"},
      {"approval holding the whole line", device("A", "L"), {approval("A", "ssh-ed25519 L listing")}, {}, "waiting"},
      {"earlier listing key", device("A", "L2"), {approval("A", "L")}, {}, "waiting"},
      {"revocation wins", device("A", "L", "G"), {approval("A", "L")}, {revoked("G")}, "revoked"},
      {"listing body revoked", device("A", "L"), {}, {revoked("L")}, "revoked"},
      {"no listing body", device("A", "", "G"), {approval("A", "")}, {}, "waiting"},
  };
  for (const Case& c : cases) {
    HostBook b;
    b.approvals = c.approvals;
    b.revokedKeys = c.revoked;
    EXPECT_STREQ(standingName(b.standing(c.device)), c.standing) << c.name;
  }
}

TEST(BookDevices, RegisterAndTake) {
  HostBook b;
  // The return value tells whether the record changed: true for a new one, false when the same
  // values come again.
  EXPECT_TRUE(b.registerDevice("M", "Mac", "t L", "t G", Date{3}, std::string("seal")));
  const Date first = b.devices[0].modified;
  EXPECT_FALSE(b.registerDevice("M", "Mac", "t L", "t G", Date{3}));
  EXPECT_EQ(b.devices[0].pushSealKey, "seal") << "no seal key given keeps the stored one";
  EXPECT_EQ(b.devices[0].modified, first);
  EXPECT_TRUE(b.registerDevice("M", "Mac Pro", "t L", "t G", Date{3}));
  EXPECT_EQ(b.devices[0].deviceName, "Mac Pro");
  // Asks only that the stamp does not go back; equal stamps pass.
  EXPECT_GE(b.devices[0].modified, first);
  // Leaving out the login key date clears the stored one, unlike a seal key left out, which stays.
  EXPECT_TRUE(b.registerDevice("M", "Mac Pro", "t L", "t G"));
  EXPECT_EQ(b.devices[0].loginKeyMade, std::nullopt);

  // C goes in before B, yet the list comes out ordered by device ID.
  b.takeDevice(device("C", "L3", "", 5));
  b.takeDevice(device("B", "L2", "", 5));
  std::vector<std::string> ids;
  for (const auto& d : b.devices) ids.push_back(d.deviceID);
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "C", "M"}));
  // Both meet a stored B of time 5: the record of time 4 is ignored and the one of time 5 replaces
  // it, so on a tie the incoming record wins.
  UserDevice older = device("B", "OLD", "", 4), same = device("B", "SAME", "", 5);
  b.takeDevice(older);
  EXPECT_EQ(b.devices[0].listingKeyBlob(), "L2");
  b.takeDevice(same);
  EXPECT_EQ(b.devices[0].listingKeyBlob(), "SAME");
  b.dropDevice("B");
  // Dropping an ID the book lacks changes nothing, so C and M are left, and of these M alone has a
  // seal key.
  b.dropDevice("absent");
  EXPECT_EQ(b.devices.size(), 2u);
  EXPECT_EQ(b.pushDevices().size(), 1u);
}

TEST(BookDevices, ApproveRevokeAndLists) {
  HostBook b;
  b.devices = {device("A", "LA", "GA"), device("B", "LB", "GB"), device("C", "LC")};
  b.takeApproval(approval("A", "LA"));
  EXPECT_TRUE(b.approveDevice("B", "A", "Mac", Date{2}));
  EXPECT_FALSE(b.approveDevice("B", "A", "Mac", Date{2})) << "already approved";
  EXPECT_FALSE(b.approveDevice("Z", "A", "Mac", Date{2}));
  // The approval stores the body LB cut from the listing line, not the line itself.
  EXPECT_EQ(b.approvals[1], (DeviceApproval{"B", "LB", "Mac", "A", Date{2}}));

  EXPECT_TRUE(b.revokeDevice("C", "A", "Mac", Date{3}));
  EXPECT_FALSE(b.revokeDevice("C", "A", "Mac", Date{3})) << "nothing left to revoke";
  EXPECT_FALSE(b.approveDevice("C", "A", "Mac", Date{2})) << "revoked";
  b.devices.push_back(device("D", "LC", "GD"));  // shares a body with C
  // LC is already revoked through C, so revoking D adds just GD; one new body is enough for true.
  EXPECT_TRUE(b.revokeDevice("D", "A", "Mac", Date{4}));
  EXPECT_EQ(b.revokedKeyTexts(), (std::vector<std::string>{"GD", "LC"})) << "bodies, sorted";

  b.takeApproval(approval("A", "LA"));
  // This names the same device and body as the stored approval, so its other approver and date
  // neither replace that one nor add a second.
  b.takeApproval(DeviceApproval{"A", "LA", "Other", "x", Date{9}});
  EXPECT_EQ(b.approvals.size(), 2u);
  EXPECT_EQ(b.approvals[0].approvedBy, "Mac") << "the stored approval stays";
  EXPECT_EQ(b.approvedDevices(), (std::vector<std::string>{"ssh-ed25519 LA listing", "ssh-ed25519 LB listing"}));
  b.dropApproval(approval("A", "LA"));
  b.dropRevokedKey(revoked("GD"));
  // LC is still in the book, so taking it again leaves one entry.
  b.takeRevokedKey(revoked("LC"));
  EXPECT_EQ(b.revokedKeyTexts(), (std::vector<std::string>{"LC"}));
}

TEST(BookDevices, ApprovedLinesNeverSpanLines) {
  HostBook b;
  b.devices.push_back(device("A", "LA"));
  b.takeApproval(approval("A", "LA"));
  // A line feed, a carriage return and a NUL byte, each in the third piece of the key line, so the
  // body is still found and the approval succeeds. The list of approved lines then leaves these
  // devices out, to keep each entry a single line. The length 18 keeps the text after the NUL,
  // where a plain literal would end at it.
  for (std::string bad : {std::string("ssh-ed25519 L1 a\nssh-rsa EVIL"), std::string("ssh-ed25519 L2 a\r"),
                          std::string("ssh-ed25519 L3 a\0b", 18)}) {
    // The growing list makes the IDs differ: D1, D2, D3.
    UserDevice d = device("D" + std::to_string(b.devices.size()), "");
    d.listingKey = bad;
    b.devices.push_back(d);
    ASSERT_TRUE(b.approveDevice(d.deviceID, "A", "Mac", Date{1})) << bad;
  }
  // Z follows the three devices that are left out and must still be listed, so skipping one does
  // not end the list.
  b.devices.push_back(device("Z", "LZ"));
  ASSERT_TRUE(b.approveDevice("Z", "A", "Mac", Date{1}));
  EXPECT_EQ(b.approvedDevices(), (std::vector<std::string>{"ssh-ed25519 LA listing", "ssh-ed25519 LZ listing"}));
}

// An approval counts only from the device itself or from a device of this
// book that is approved in turn; a record naming any other approver, as sync
// may bring, approves nobody.
TEST(BookDevices, AnApprovalCountsOnlyFromAnApprovedDeviceOfThisBook) {
  // In the chain B rests on C, C on A, and A on itself, which grounds all three. In the ring B and
  // C name only each other and neither reaches a device that approved itself, so B waits.
  struct Case {
    const char* name;
    std::vector<DeviceApproval> approvals;
    std::vector<RevokedKey> revoked;
    const char* standingOfB;
  } cases[] = {
      {"approved by itself", {{"B", "LB", "B", "B", Date{1}}}, {}, "approved"},
      {"by an approved device", {approval("A", "LA"), {"B", "LB", "A", "A", Date{2}}}, {}, "approved"},
      {"through a chain", {approval("A", "LA"), {"C", "LC", "A", "A", Date{2}}, {"B", "LB", "C", "C", Date{3}}}, {}, "approved"},
      {"by a waiting device", {{"B", "LB", "A", "A", Date{2}}}, {}, "waiting"},
      {"by a device of no record", {{"B", "LB", "Z", "Z", Date{2}}}, {}, "waiting"},
      {"by a revoked device", {approval("A", "LA"), {"B", "LB", "A", "A", Date{2}}}, {revoked("LA")}, "waiting"},
      {"a ring approving itself", {{"B", "LB", "C", "C", Date{2}}, {"C", "LC", "B", "B", Date{2}}}, {}, "waiting"},
  };
  for (const Case& c : cases) {
    HostBook b;
    // The same three devices serve each case, so Z is an approver without a record, while A has
    // one but waits unless the case approves it.
    b.devices = {device("A", "LA"), device("B", "LB"), device("C", "LC")};
    b.approvals = c.approvals;
    b.revokedKeys = c.revoked;
    EXPECT_STREQ(standingName(b.standing(b.devices[1])), c.standingOfB) << c.name;
    const auto listed = b.approvedDevices();
    // The list must agree with the standing: B's line appears exactly once when approved and not
    // at all otherwise, as the bool converts to 1 or 0.
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "ssh-ed25519 LB listing"), std::strcmp(c.standingOfB, "approved") == 0)
        << c.name;
  }
}

TEST(BookDevices, FirstApprovalsApproveOnlyTheApprover) {
  HostBook b;
  b.devices = {device("A", "LA"), device("B", "LB"), device("M", "LM")};
  EXPECT_FALSE(b.approveWaitingDevices("X", "Ghost", Date{1})) << "no record of the approver";
  // M has a record and the book holds no approvals yet; this call needs both.
  EXPECT_TRUE(b.approveWaitingDevices("M", "Mac", Date{1}));
  EXPECT_TRUE(b.standing(b.devices[2]).approval());
  EXPECT_TRUE(b.standing(b.devices[0]).waiting()) << "a synced record is not approved by arriving";
  EXPECT_TRUE(b.standing(b.devices[1]).waiting());
  EXPECT_FALSE(b.approveWaitingDevices("M", "Mac", Date{2})) << "the book has approvals now";
  EXPECT_TRUE(b.approveDevice("A", "M", "Mac", Date{3})) << "the user approves the others one by one";
}

TEST(BookDevices, StartOver) {
  HostBook b;
  b.devices = {device("A", "LA", "GA"), device("B", "LB", "GB"), device("M", "LM", "GM")};
  b.approvals = {approval("A", "LA")};
  EXPECT_TRUE(b.startOver("M", "Mac", Date{5}));
  // The bodies of the two other devices: LA, GA, LB and GB. LM and GM stay out, or M would be
  // revoked as well.
  EXPECT_EQ(b.revokedKeys.size(), 4u);
  EXPECT_TRUE(b.standing(b.devices[2]).approval());
  EXPECT_EQ(b.standing(b.devices[2]).approval()->approverID, "M");
  EXPECT_TRUE(b.standing(b.devices[0]).revocation());
  // A's earlier approval and M's new one. A is revoked all the same, since a revocation outweighs
  // an approval.
  EXPECT_EQ(b.approvals.size(), 2u) << "approvals of others stay";
  EXPECT_FALSE(b.startOver("A", "A", Date{6})) << "a revoked device cannot start over";
  EXPECT_FALSE(b.startOver("Z", "Z", Date{6}));
}

}  // namespace
}  // namespace norvo::hosts
