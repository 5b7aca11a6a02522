// The device views' texts and the four confirmations, as tables; the key
// line's fingerprint is the one ssh-keygen -lf printed for it.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "connect/device_texts.h"

namespace norvo::connect {
namespace {

using Outcome = DeviceRemoval::Outcome;

// This line and the fingerprint below belong together: a fingerprint is a hash of the key blob, so
// changing one means changing the other. The trailing comment holds a space and has no part in the
// hash.
constexpr const char* kTextsLoginLine =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGRSV+iWnV9D3CIvaF+qD8ICB0aALrraJ1uxpMjUIbPc old laptop";
constexpr const char* kTextsFingerprint = "SHA256:kyupjIr+kMKQiJ5daRbnIvLrgEjY+B59KgyZh5k2fE4";

// Writes the seconds in angle brackets, Date{60} as "<60>", so expected texts depend on neither
// locale nor time zone. The cast drops any fraction.
std::string fixedDate(hosts::Date d) { return "<" + std::to_string(static_cast<long>(d.seconds)) + ">"; }

hosts::UserDevice textsDevice(std::string name, std::string login, std::string listing) {
  hosts::UserDevice d;
  d.deviceID = "DEV-9";
  d.deviceName = std::move(name);
  d.loginKey = std::move(login);
  d.listingKey = std::move(listing);
  return d;
}

TEST(DeviceTexts, LinesOfDevicesStandingsAndOutcomes) {
  // The same key line serves as login and listing key, so one known fingerprint checks both
  // functions.
  const auto published = textsDevice("Mac", kTextsLoginLine, kTextsLoginLine);
  // Name and both keys are empty, which drives each function into its fallback: the unpublished
  // text, no listing line, and "A device".
  const auto unpublished = textsDevice("", "", "");
  EXPECT_EQ(loginKeyLine(published), std::string("Login key ED25519 · ") + kTextsFingerprint);
  EXPECT_EQ(loginKeyLine(unpublished), "Login key not published: the device has not run this version yet");
  EXPECT_EQ(listingKeyLine(published), std::string("Listing key ") + kTextsFingerprint);
  EXPECT_EQ(listingKeyLine(unpublished), std::nullopt);
  EXPECT_EQ(shownDeviceName(unpublished), "A device");
  EXPECT_EQ(shownDeviceName(published), "Mac");

  const hosts::RevokedKey byMac{"K", "DEV-9", "Mac", "Studio", "DEV-1", hosts::Date{60}};
  // Differs from byMac only in the missing name of the revoking device, so the two rows below
  // isolate the "from" part.
  hosts::RevokedKey byNobody = byMac;
  byNobody.revokedBy.clear();
  // Approved and taken off each appear with and without the name of the device that did it;
  // waiting has one form.
  struct Row {
    hosts::DeviceStanding standing;
    std::string line;
  } standings[] = {
      {{hosts::DeviceApproval{"DEV-9", "L", "Studio", "DEV-1", hosts::Date{50}}}, "Approved from Studio on <50>"},
      {{hosts::DeviceApproval{"DEV-9", "L", "", "DEV-1", hosts::Date{50}}}, "Approved on <50>"},
      {{byMac}, "Taken off your hosts on <60> from Studio."},
      {{byNobody}, "Taken off your hosts on <60>."},
      {{hosts::DeviceStanding::Waiting{}}, "Waiting for your approval"},
  };
  for (const auto& row : standings) EXPECT_EQ(standingLine(row.standing, fixedDate), row.line);

  // One row for each outcome, and two for removed, because one line is singular and more are
  // plural.
  struct OutcomeRow {
    Outcome outcome;
    std::string line;
  } outcomes[] = {
      {Outcome::removed(1), "Taken off: 1 line"},
      {Outcome::removed(2), "Taken off: 2 lines"},
      {Outcome::failed("Permission denied."), "Permission denied."},
      {Outcome::waiting(), "Waiting"},
      {Outcome::working(), "Logging in and taking its keys off…"},
      {Outcome::notThere(), "Its keys were not there"},
  };
  for (const auto& row : outcomes) EXPECT_EQ(outcomeLine(row.outcome), row.line);

  // Zero takes the plural like three; only one is singular. The two functions are checked side by
  // side because they differ in the capital letter.
  for (auto [count, text, retry] : {std::tuple{0, "0 hosts", "Try Again on 0 Hosts"},
                                    std::tuple{1, "1 host", "Try Again on 1 Host"},
                                    std::tuple{3, "3 hosts", "Try Again on 3 Hosts"}}) {
    EXPECT_EQ(hostCountText(count), text);
    EXPECT_EQ(retryTitle(count), retry);
  }
  // Two failures are passed in, yet the progress text is expected: a running pass comes before
  // failures.
  EXPECT_EQ(removalFooter(true, 2), "Taking its keys off, one host after another.");
  // Only the opening is compared, so the advice that follows can be reworded without touching this
  // test.
  EXPECT_TRUE(removalFooter(false, 1).starts_with("Its keys may still be on the hosts marked so."));
  EXPECT_EQ(removalFooter(false, 0), "Its keys are on none of these hosts now.");
}

TEST(DeviceTexts, Confirmations) {
  int confirmed = 0;
  // Captures the counter by reference, so the copies held by the four dialogs all count into the
  // same variable.
  auto confirm = [&] { ++confirmed; };
  const auto unpublished = textsDevice("", "", "");
  const auto mac = textsDevice("Mac", kTextsLoginLine, "");
  // The approve row uses the device without a name, so its title is "Approve ?": dialogs insert
  // the stored name and have no fallback.
  struct Row {
    std::string name;
    kit::DialogContent content;
    std::string glyph;
    kit::DialogContent::Tone tone;
    std::string title;
    std::size_t paragraphs;
    std::string action;
    kit::DialogContent::Action::Kind kind;
  } rows[] = {
      {"remove", removeDeviceDialog(mac, 1, "the device's password", confirm), "!", kit::DialogContent::Tone::kError,
       "Remove Mac from every host?", 2, "Remove from Every Host", kit::DialogContent::Action::Kind::kDestructiveFill},
      {"approve", approveDeviceDialog(unpublished, confirm), "?", kit::DialogContent::Tone::kTint, "Approve ?", 2,
       "Approve", kit::DialogContent::Action::Kind::kPrimary},
      {"start over", startOverDialog(confirm), "!", kit::DialogContent::Tone::kError, "Start over from this device?",
       2, "Start Over", kit::DialogContent::Action::Kind::kDestructiveFill},
      {"new keys", makeNewKeysDialog(confirm), "?", kit::DialogContent::Tone::kTint,
       "Make new keys for this device?", 1, "Make New Keys", kit::DialogContent::Action::Kind::kPrimary},
  };
  std::set<std::string> ids;
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto& c = row.content;
    const auto* glyph = std::get_if<kit::DialogContent::Glyph>(&c.icon);
    // The icon can hold other kinds, for which get_if gives null, so this must stop the test
    // before the pointer is used.
    ASSERT_NE(glyph, nullptr);
    EXPECT_EQ(glyph->text, row.glyph);
    EXPECT_EQ(glyph->tone, row.tone);
    EXPECT_EQ(c.title, row.title);
    EXPECT_EQ(c.paragraphs.size(), row.paragraphs);
    // The parts a confirmation leaves unset must stay empty, or the dialog would show more than
    // its title, paragraphs and two buttons.
    EXPECT_TRUE(c.kicker.empty() && c.quote.empty() && c.foot.empty() && c.details.empty());
    EXPECT_FALSE(c.field || c.check);
    // A set keeps equal ids once, so the size of 4 checked after the loop means that no two
    // dialogs share an id.
    ids.insert(c.id.text());
    // The lines below index both actions, so a different count has to end the test here.
    ASSERT_EQ(c.actions.size(), 2u);
    EXPECT_EQ(c.actions[0].title, "Cancel");
    EXPECT_EQ(c.actions[0].kind, kit::DialogContent::Action::Kind::kSecondary);
    EXPECT_EQ(c.actions[1].title, row.action);
    EXPECT_EQ(c.actions[1].kind, row.kind);
    // The counter runs on through all the rows, so each row compares with its own starting value.
    const int before = confirmed;
    // Both ways of declining are tried, the Cancel button's action and the dialog's cancel(), and
    // neither may reach confirm.
    c.actions[0].run("");
    c.cancel();
    EXPECT_EQ(confirmed, before) << "Cancel confirms nothing";
    // The confirming action ignores the text it is handed, so an empty string does.
    c.actions[1].run("");
    EXPECT_EQ(confirmed, before + 1);
  }
  EXPECT_EQ(ids.size(), 4u) << "each dialog is new";

  // A reference into the rows array, which lives to the end of the test.
  const auto& removal = rows[0].content.paragraphs;
  EXPECT_NE(removal[0].find("each host in your book, 1 host, one after another"), std::string::npos) << removal[0];
  // The check name passed above appears in the middle of the sentence, so this also covers the
  // spaces around it.
  EXPECT_NE(removal[0].find("may ask for the device's password or its password."), std::string::npos);
  // Passes an empty confirm, which is fine for building a dialog, and a count of 0, which reads "0
  // hosts".
  EXPECT_NE(removeDeviceDialog(mac, 0, "x", {}).paragraphs[0].find(", 0 hosts, "), std::string::npos);
  EXPECT_NE(removal[1].find("sync account"), std::string::npos);
  // Compared in full, because here a sentence from loginKeyLine is joined to fixed text: the space
  // before it and the period after it both come from the dialog.
  EXPECT_EQ(rows[1].content.paragraphs[0],
            "Your devices will put its listing key on your hosts, so it lists the shells running there with their "
            "names and last lines. Login key not published: the device has not run this version yet.");
  EXPECT_NE(rows[1].content.paragraphs[1].find("your sync account"), std::string::npos);
  EXPECT_EQ(approveDeviceDialog(mac, {}).title, "Approve Mac?") << "the stored name, never \"A device\"";
}

TEST(DeviceTexts, ThisDeviceCard) {
  const hosts::RevokedKey revoked{"K", "DEV-1", "Mac", "Studio", "DEV-2", hosts::Date{60}};
  // The part compared runs across the seam between the taken-off line and the advice, so a missing
  // space or a doubled period there would show.
  EXPECT_TRUE(thisDeviceTakenOffText(revoked, fixedDate)
                  .starts_with("Taken off your hosts on <60> from Studio. Its keys came out of your hosts' "
                               "authorized_keys and go on none again. If that was not you, remove the devices"));
  // The name is inserted as passed in. The whole text is compared, including the last part, which
  // says that the device can still log in while it waits.
  EXPECT_EQ(thisDeviceWaitingText("Desk"),
            "Open Keys on another of your devices and approve Desk. Until then your other devices do not put this "
            "device's listing key on your hosts; it logs in to them as before.");
}

}  // namespace
}  // namespace norvo::connect
