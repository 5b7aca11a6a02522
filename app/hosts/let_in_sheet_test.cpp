// The "Who May Log In" sheet on a real X server (the test runs itself again
// under Xvfb), driven by synthesized clicks and typing against scripted core
// answers: the warning naming the account, member rows with their warnings,
// the other lines, the pasted key, the changes and a failed save.
// `make screenshots` saves it loaded, with a pasted key and after a failed
// save, light and dark.
#include "app/hosts/let_in_sheet.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "app/kit/testing/appearances.h"
#include "app/kit/testing/under_x.h"
#include "connect/connect_model.h"
#include "connect/testing/model_fixture.h"
#include "hosts/testing/key_blobs.h"

namespace norvo::app_hosts {
namespace {

using hosts::HostLine;
using hosts::testing::seededKeyBlob;

// Both skips in this file read this variable, in opposite senses. Without it only the outer test
// does its work and starts the rerun; with it only the LetInSheetX tests do, so the rerun never
// starts another one.
constexpr char kLetInUnderX[] = "NORVO_LETIN_UNDER_X";
// One id ties the pieces together: makeSheetBook gives it to the group, to the host's groupID and
// to the team's entry. If one of them differed, the host would not belong to the shared group.
const hosts::Uuid kSheetGroup = hosts::testing::idOf(8, 2);

TEST(LetInSheetUnderXvfb, ClicksTypingAndScreenshots) {
  if (std::getenv(kLetInUnderX)) GTEST_SKIP();
  app_kit::testing::rerunUnderX(kLetInUnderX, "1280x900x24", "LetInSheetX.*", true);
}

// Builds one line as the host would report it. The seed decides the blob: the same seed as in
// sheetKey means the host holds the published key, another seed ("mira-old" against "mira") means
// the key changed.
connect::cv1::TaggedKey sheetLine(std::string member, std::string device, std::string kind, std::string_view seed,
                                  std::string comment) {
  connect::cv1::TaggedKey t;
  t.set_member(std::move(member));
  t.set_device(std::move(device));
  t.set_kind(std::move(kind));
  t.set_blob(seededKeyBlob(seed));
  t.set_comment(std::move(comment));
  return t;
}

class LetInSheetX : public connect::testing::ModelTest {
 protected:
  // A skip in SetUp keeps the test body from running, so without a display no widget is ever made.
  void SetUp() override {
    if (!std::getenv(kLetInUnderX)) GTEST_SKIP() << "runs under Xvfb through LetInSheetUnderXvfb";
  }
  // The sheet refers to the inherited model, so it is dropped here while that model still exists.
  // After a skip there is no sheet and this does nothing.
  void TearDown() override { sheet_.reset(); }

  // Group "Lab" shared with Mira and Ole: Mira's Studio and Ole's Laptop publish keys.
  void makeSheetBook(std::int64_t port) {
    // The third key has no device name and a publisher that matches neither person's id. The sheet
    // lists it among the keys not offered, as "A device".
    makeSheetBook(port, {{"Mira", "", hosts::TeamShare::Role::kEditor, true, "mira-id"},
                         {"Ole", "", hosts::TeamShare::Role::kViewer, true, "ole-id"}},
                  {sheetKey("DEV-M", "Studio", "mira", "mira-id"), sheetKey("DEV-O", "Laptop", "ole", "ole-id"),
                   sheetKey("DEV-S", "", "stray", "stranger")});
  }
  void makeSheetBook(std::int64_t port, std::vector<hosts::TeamShare::Person> people,
                     std::vector<hosts::TeamMemberKey> keys) {
    // Tests call this in a loop, so the sheet of the round before may still be open. It goes
    // before make() brings in the new book.
    sheet_.reset();
    hosts::HostBook b;
    b.groups = {hosts::HostGroup{}};
    b.groups[0].id = kSheetGroup;
    b.groups[0].name = "Lab";
    auto host = connect::testing::savedHost(1, "lab.example", "ann", port);
    host.label = "Lab box";
    host.groupID = kSheetGroup;
    b.hosts = {host};
    hosts::GroupTeam team;
    // The share has to hold a value before the arrow below may reach into it.
    team.share = hosts::TeamShare{};
    team.share->people = std::move(people);
    team.memberKeys = std::move(keys);
    b.teams[kSheetGroup] = team;
    make(b);
  }
  static hosts::TeamMemberKey sheetKey(std::string device, std::string name, std::string_view seed,
                                       std::string publisher) {
    hosts::TeamMemberKey k;
    k.deviceID = std::move(device);
    k.deviceName = std::move(name);
    // A published key is the whole key text, type and blob, while a line from sheetLine carries
    // the blob alone.
    k.key = "ssh-ed25519 " + seededKeyBlob(seed);
    k.publisher = std::move(publisher);
    return k;
  }
  LetInSheet& show() {
    // The sender only stores each request with its answer callback. Nothing is answered until a
    // test calls answer(), so the asking and saving states can be looked at for as long as needed.
    auto state = connect::LetInSheet::make(
        model_->book().hosts[0], *model_,
        [this](connect::cv1::HostKeys request, connect::LetInSheet::Answer answer) {
          sent_.push_back(std::move(request));
          answers_.push_back(std::move(answer));
        },
        [this] { ++done_; });
    sheet_ = std::make_unique<LetInSheet>(std::move(state), *model_);
    sheet_->show();
    // This is an EXPECT because gtest's fatal ASSERT macros return without a value, which a
    // function returning a reference can't do.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet_.get()));
    return *sheet_;
  }
  // Answers the i-th request since the vectors were last cleared; at() throws if it was never
  // sent. An empty error stands for success. Pending events run before returning, so the checks
  // that follow see the sheet as redrawn.
  void answer(std::size_t i, std::vector<connect::cv1::TaggedKey> lines, std::string error = "") {
    connect::cv1::HostKeysDone done;
    done.set_error(std::move(error));
    for (auto& l : lines) *done.add_tagged() = std::move(l);
    answers_.at(i)(done);
    QApplication::processEvents();
  }
  std::vector<std::string> texts(QWidget* in) const {
    std::vector<std::string> out;
    // A section that is not drawn is null and reads as no texts, so a check on it fails instead of
    // crashing.
    if (!in) return out;
    // The search goes through nested widgets too and takes hidden labels as well, so a text found
    // here is not proven visible.
    for (auto* label : in->findChildren<QLabel*>())
      if (!label->text().isEmpty()) out.push_back(label->text().toStdString());
    return out;
  }
  // The whole label text must match; a part of it is not enough.
  static bool holds(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  // The ASSERT leaves only this helper: the test marks a failure but goes on after the call.
  void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(widget->width() / 2, widget->height() / 2));
    QApplication::processEvents();
  }
  void shot(const std::string& name) { app_kit::testing::saveInBothAppearances(*sheet_, "letin-sheet-" + name); }

  std::unique_ptr<LetInSheet> sheet_;
  // Grows in step with answers_, so answers_[i] belongs to sent_[i]. Clear both together or the
  // indexes drift apart.
  std::vector<connect::cv1::HostKeys> sent_;
  std::vector<connect::LetInSheet::Answer> answers_;
  // Counts how often the state reports that it is finished: a failed save leaves it at 0, Cancel
  // makes it 1.
  int done_ = 0;
};

TEST_F(LetInSheetX, TheAccountIsNamedWithAPortOnlyWhenItIsNot22) {
  // Port 0 and port 22 both give the bare account; 2222 is appended after a colon. No round
  // answers its request, so every check sees the sheet while it is still asking.
  for (const auto& [port, account] : {std::pair{std::int64_t{0}, "ann@lab.example"},
                                      std::pair{std::int64_t{22}, "ann@lab.example"},
                                      std::pair{std::int64_t{2222}, "ann@lab.example:2222"}}) {
    makeSheetBook(port);
    auto& sheet = show();
    EXPECT_EQ(sheet.trustLabel()->objectName(), "letin.trust");
    EXPECT_EQ(sheet.trustLabel()->text().toStdString(),
              std::string("A member you let in on a host logs in as ") + account +
                  ": they can see and control every shell of that account there, yours too, and do anything the "
                  "account may.");
    EXPECT_TRUE(holds(texts(sheet.membersSection()),
                      std::string("Each person logs in with their own device's key. Saving changes ") + account +
                          "'s authorized_keys there."));
    // Asking: the asking row above member rows whose switches are off and disabled.
    EXPECT_NE(sheet.findChild<QWidget*>("letin.asking"), nullptr);
    auto* toggle = sheet.findChild<QCheckBox*>("letin.toggle.Studio");
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->isEnabled() || toggle->isChecked());
    // Before the host has answered there are no lines to list and no changes to work out, so these
    // sections are not drawn at all.
    EXPECT_EQ(sheet.otherSection(), nullptr);
    EXPECT_EQ(sheet.changesSection(), nullptr);
    EXPECT_FALSE(sheet.confirmButton()->isEnabled());
    sent_.clear();
    answers_.clear();
  }
}

TEST_F(LetInSheetX, LoadedPastedAndAFailedSave) {
  makeSheetBook(2222);
  auto& sheet = show();
  ASSERT_EQ(sent_.size(), 1u) << "shown: one load";
  // Mira's Studio has two lines whose seeds differ from her published "mira", so its key counts as
  // changed. Ole's line matches his published key. DEV-GONE publishes no key, gus-id is not among
  // the people, and the line of member "sent" has no name after the colon, which is drawn as "A
  // key".
  answer(0, {sheetLine("mira-id", "DEV-M", "login", "mira-old", "Tovrel team Lab: Mira on Studio"),
             sheetLine("mira-id", "DEV-M", "listing", "mira-old-list", "Tovrel team Lab: Mira's listing on Studio"),
             sheetLine("ole-id", "DEV-O", "login", "ole", "Tovrel team Lab: Ole on Laptop"),
             sheetLine("mira-id", "DEV-GONE", "login", "mira-phone", "Tovrel team Lab: Mira on Phone"),
             sheetLine("gus-id", "DEV-G", "login", "gus", "Tovrel team Lab: Gus on Old"),
             sheetLine("sent", "FP", "login", "sent", "Tovrel team Lab:")});

  auto* studio = sheet.findChild<QWidget*>("letin.Studio");
  ASSERT_NE(studio, nullptr);
  ASSERT_NE(sheet.findChild<QWidget*>("letin.Laptop"), nullptr);
  const auto studioTexts = texts(studio);
  // Both old lines, login and listing, are named by fingerprint in one warning, in the order the
  // host gave them.
  EXPECT_TRUE(holds(studioTexts, "Its key changed since it was let in: the host holds " +
                                     HostLine::fingerprint(seededKeyBlob("mira-old")) + ", " +
                                     HostLine::fingerprint(seededKeyBlob("mira-old-list")) +
                                     ". Make sure Mira made it anew before you save."));
  EXPECT_TRUE(sheet.findChild<QCheckBox*>("letin.toggle.Studio")->isChecked()) << "changed members start on";
  const auto others = texts(sheet.otherSection());
  for (const char* text : {"A key someone sent", "No longer one of their devices, or its key is not offered",
                           "No longer in Lab", "A key", "Mira on Phone", "Gus on Old"})
    EXPECT_TRUE(holds(others, text)) << text;
  EXPECT_TRUE(holds(texts(sheet.notOfferedSection()), "A device"));
  ASSERT_NE(sheet.changesSection(), nullptr);
  // Save is enabled though nothing was clicked: the changed key alone leaves something to write.
  EXPECT_TRUE(sheet.confirmButton()->isEnabled());
  shot("loaded");

  // Typing: a text that is no key warns; a key heads the changes.
  sheet.pastedField()->setFocus();
  QTest::keyClicks(sheet.pastedField(), "hello there");
  QApplication::processEvents();
  EXPECT_TRUE(sheet.notAKeyLabel()->isVisible());
  EXPECT_EQ(sheet.notAKeyLabel()->text(), "This is not a public key.");
  sheet.pastedField()->selectAll();
  QTest::keyClick(sheet.pastedField(), Qt::Key_Backspace);
  QTest::keyClicks(sheet.pastedField(), "   ");
  QApplication::processEvents();
  EXPECT_FALSE(sheet.notAKeyLabel()->isVisible()) << "white space alone warns of nothing";
  // The three spaces typed above are still in the field, so this also shows that white space
  // before a key is accepted.
  QTest::keyClicks(sheet.pastedField(), "ssh-ed25519 " + QString::fromStdString(seededKeyBlob("pat")) + " pat@home");
  QApplication::processEvents();
  EXPECT_FALSE(sheet.notAKeyLabel()->isVisible());
  // Other labels of the section are left out, so index 0 is the first real change.
  std::vector<std::string> changes;
  for (const auto& text : texts(sheet.changesSection()))
    if (text.starts_with("Adds ") || text.starts_with("Removes ")) changes.push_back(text);
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes[0], "Adds the key someone sent") << "the pasted key heads the changes";
  shot("pasted");

  // A click switches Ole off: his line is among the removals.
  click(sheet.findChild<QCheckBox*>("letin.toggle.Laptop"));
  EXPECT_TRUE(holds(texts(sheet.changesSection()), "Removes Ole on Laptop"));

  click(sheet.confirmButton());
  // Request 0 was the read on showing; request 1 is the save.
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sheet.confirmButton()->text(), "Saving\u2026");
  EXPECT_FALSE(sheet.confirmButton()->isEnabled());
  EXPECT_FALSE(sheet.findChild<QCheckBox*>("letin.toggle.Studio")->isEnabled()) << "no switch while saving";
  // The failed save is followed by a fresh read, request 2, because some of the changes may have
  // reached the host before the error.
  answer(1, {}, "adding a key on lab.example: exit status 1");
  ASSERT_EQ(sent_.size(), 3u) << "the host is read again";
  // This read succeeds and still lists Ole's key. Neither fact may undo what the user sees: the
  // save's error stays up and his switch stays off.
  answer(2, {sheetLine("ole-id", "DEV-O", "login", "ole", "Tovrel team Lab: Ole on Laptop")});
  EXPECT_EQ(sheet.failureLabel()->text(), "adding a key on lab.example: exit status 1");
  EXPECT_TRUE(sheet.failureLabel()->isVisible());
  EXPECT_FALSE(sheet.findChild<QCheckBox*>("letin.toggle.Laptop")->isChecked()) << "the user's switch stays";
  EXPECT_EQ(sheet.confirmButton()->text(), "Save");
  EXPECT_EQ(done_, 0);
  shot("failed");

  click(sheet.cancelButton());
  EXPECT_EQ(done_, 1);
}

// Each state of the sheet, drawn: a freshly shared group where no one is a
// member yet, members without a published key, keys let in, a key that
// changed, a key with options, and a host that could not be read.
TEST_F(LetInSheetX, EveryStateIsDrawnScreenshot) {
  const hosts::TeamShare::Person mira{"Mira", "", hosts::TeamShare::Role::kEditor, true, "mira-id"};
  const hosts::TeamShare::Person ole{"Ole", "", hosts::TeamShare::Role::kViewer, true, "ole-id"};
  auto withOptions = sheetKey("DEV-X", "Build box", "x", "ole-id");
  // Options before the key type make this key one that can't be offered. As it is the only key of
  // its state, the sheet shows both "no one" and the reason.
  withOptions.key = "command=\"/usr/bin/true\" ssh-ed25519 " + seededKeyBlob("x");
  // One row of the table: people and keys go into the book, lines and error into the answer to the
  // first read.
  struct State {
    std::string name;
    std::vector<hosts::TeamShare::Person> people;
    std::vector<hosts::TeamMemberKey> keys;
    std::vector<connect::cv1::TaggedKey> lines;
    std::string error;
    std::vector<std::string> shown;  // object names that must be visible
  };
  // "keys" and "changed-key" differ only in the seed of the host's line, "mira" against
  // "mira-old"; that alone brings up the warning.
  const std::vector<State> states = {
      {"no-member", {}, {}, {}, "", {"letin.noOne"}},
      {"no-key", {mira, ole}, {}, {}, "", {"letin.noOne"}},
      {"keys", {mira, ole}, {sheetKey("DEV-M", "Studio", "mira", "mira-id")},
       {sheetLine("mira-id", "DEV-M", "login", "mira", "Tovrel team Lab: Mira on Studio")}, "", {"letin.Studio"}},
      {"changed-key", {mira, ole}, {sheetKey("DEV-M", "Studio", "mira", "mira-id")},
       {sheetLine("mira-id", "DEV-M", "login", "mira-old", "Tovrel team Lab: Mira on Studio")}, "",
       {"letin.Studio", "letin.warning"}},
      {"options", {mira, ole}, {withOptions}, {}, "", {"letin.noOne", "letin.notOffered", "letin.notOffered.why"}},
      {"failure", {mira, ole}, {sheetKey("DEV-M", "Studio", "mira", "mira-id")}, {},
       "reaching ann@lab.example:2222: connection refused", {"letin.Studio", "letin.failure"}},
  };
  for (const State& state : states) {
    SCOPED_TRACE(state.name);
    makeSheetBook(2222, state.people, state.keys);
    // All rounds share one fixture, so the vectors are emptied for index 0 to mean this round's
    // read.
    sent_.clear();
    answers_.clear();
    auto& sheet = show();
    ASSERT_EQ(sent_.size(), 1u);
    answer(0, state.lines, state.error);
    for (const std::string& name : state.shown) {
      auto* part = sheet.findChild<QWidget*>(QString::fromStdString(name));
      ASSERT_NE(part, nullptr) << name;
      EXPECT_TRUE(part->isVisible()) << name;
    }
    // After a failed read the member rows are still drawn, but with nothing known about the host
    // neither the switches nor Save can be used.
    if (!state.error.empty()) {
      EXPECT_EQ(sheet.failureLabel()->text().toStdString(), state.error);
      EXPECT_FALSE(sheet.findChild<QCheckBox*>("letin.toggle.Studio")->isEnabled()) << "nothing to switch";
      EXPECT_FALSE(sheet.confirmButton()->isEnabled());
    }
    if (state.name == "options") {
      const auto why = texts(sheet.notOfferedSection());
      EXPECT_TRUE(holds(why, "Its key carries options before the key (command=\"/usr/bin/true\"); a member's key is put "
                             "on a host as a plain key only."));
    }
    shot(state.name);
  }
}

}  // namespace
}  // namespace norvo::app_hosts
