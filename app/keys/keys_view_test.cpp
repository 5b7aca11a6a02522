// The Keys page drawn over a real stored book and key records, with the
// session scripted: one table of the states the page must show, copying,
// the ~/.ssh section, and a confirmation opened by a synthesized click.
// `make screenshots` saves the page approved and waiting, light and dark.
#include "app/keys/keys_view.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTest>
#include <gtest/gtest.h>

#include "app/keys/device_views.h"
#include "app/kit/dialog_sheet.h"
#include "app/kit/dialog_view.h"
#include "app/kit/testing/appearances.h"
#include "connect/testing/model_fixture.h"
#include "platform/main_queue.h"
#include "session/device_owner.h"

namespace norvo::app_keys {
namespace cv1 = ::norvo::core::v1;
namespace {

using connect::testing::idOf;
using connect::testing::savedHost;

// The book's entry for one device. Only the authorized-key line of the listing key is kept; the
// identity made for it is dropped here, so a test that needs the blob takes it back from the
// entry, as makeBook does for the approvals.
hosts::UserDevice pageDevice(std::string id, std::string name, const identity::DeviceIdentity& key) {
  hosts::UserDevice d;
  d.deviceID = std::move(id);
  d.deviceName = std::move(name);
  d.loginKey = key.authorizedKey();
  d.listingKey = identity::DeviceIdentity::makeEd25519("listing").authorizedKey();
  d.modified = hosts::Date{100};
  return d;
}

// A key as the core reports it. An empty path is how these tests give a key that the agent holds
// and no file does.
cv1::LocalKey pageLocalKey(std::string path, std::string algorithm, std::string fingerprint, std::string comment) {
  cv1::LocalKey k;
  k.set_path(std::move(path));
  k.set_algorithm(std::move(algorithm));
  k.set_fingerprint(std::move(fingerprint));
  k.set_comment(std::move(comment));
  return k;
}

// Holds what a page is opened over. A test fills records_, folder_, owner_ and links_ as it needs,
// calls makeBook for the model, then open for the view. The order matters: open hands the page a
// plain pointer to the model and copies owner_ into the links, so a later change to owner_ reaches
// only the next page opened.
class KeysPageView : public connect::testing::ModelTest {
 protected:
  // This device is DEV-1; with `others` the book holds two more devices.
  void makeBook(bool approved, bool others) {
    view_.reset();  // it follows the model about to go
    hosts::HostBook b;
    b.devices = {pageDevice("DEV-1", "Mac 1", me_)};
    if (others) {
      b.devices.push_back(pageDevice("DEV-2", "Studio Mac", identity::DeviceIdentity::makeEd25519("studio")));
      b.devices.push_back(pageDevice("DEV-3", "Work laptop", identity::DeviceIdentity::makeSoftwareP256("work")));
    }
    // An approval names the device's listing key blob, so the devices must be in the book first.
    // Approved, DEV-1 vouches for itself. Otherwise the one approval is for DEV-9, which is not
    // among the devices: the list is not empty, yet it leaves DEV-1 out.
    if (approved) b.approvals = {{"DEV-1", *b.devices[0].listingKeyBlob(), "Mac 1", "DEV-1", hosts::Date{50}}};
    else b.approvals = {{"DEV-9", "L9", "Other", "DEV-9", hosts::Date{50}}};
    // DEV-2 is approved by DEV-1 while DEV-3 gets no approval, so a book with others holds one
    // device of each standing.
    if (approved && others) b.approvals.push_back({"DEV-2", *b.devices[1].listingKeyBlob(), "Mac 1", "DEV-1", hosts::Date{60}});
    // Placements recorded with idOf(1, 1) point at the first of these; idOf(9, 1) points at no
    // host in the book.
    b.hosts = {savedHost(1, "db.example.org", "ann"), savedHost(2, "build.example.org", "ci")};
    make(b);
  }

  // Makes the page and shows its window. Each call replaces view_, so a reference or widget
  // pointer taken from an earlier page must not be used after it. makeBook must have run, since
  // the model is passed on as it is now.
  KeysView& open(std::optional<identity::DeviceIdentity> identity, bool listing) {
    connect::KeysPage::Sources sources;
    sources.identity = std::move(identity);
    sources.records = &records_;
    sources.connect = model_.get();
    // Answers within the call when folder_ is set. When it is not, the callback is dropped and the
    // page stays at its progress line.
    sources.links.readSSHFolder = [this](std::function<void(const cv1::SSHFolder&)> done) {
      if (folder_) done(*folder_);
    };
    sources.links.owner = owner_;
    // Runs after the folder and owner links are set, so a test can override them, but before the
    // listing link, which wins when listing is true.
    if (links_) links_(sources.links);
    if (listing) {
      sources.links.listingIdentity = [] {
        // Static, so repeated questions, and later pages too, get the same key.
        static const auto listingKey = identity::DeviceIdentity::makeEd25519("Mac 1 listing");
        return std::optional(listingKey);
      };
    }
    view_ = std::make_unique<KeysView>(connect::KeysPage::make(std::move(sources)), "Norvo");
    view_->resize(900, 1100);
    view_->show();
    // EXPECT rather than ASSERT: a function that returns a value cannot use the latter, which
    // returns nothing.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    return *view_;
  }
  // The text of the first part with this identifier. Further parts are not looked at, so a test of
  // several rows walks view_->parts itself. "(none)" means no such part, and "(shown)" a part that
  // is neither label nor button, which lets the state table check absence and text alike.
  std::string text(const QString& identifier) {
    QApplication::processEvents();  // a redrawn part shows on the next turn
    auto parts = view_->parts(identifier);
    if (parts.empty()) return "(none)";
    auto* label = qobject_cast<QLabel*>(parts.front());
    auto* button = qobject_cast<QPushButton*>(parts.front());
    return label ? label->text().toStdString() : button ? button->text().toStdString() : "(shown)";
  }
  // Runs the waiting events first, as text() does, so a redraw put off to the next turn is
  // counted.
  std::size_t count(const QString& identifier) {
    QApplication::processEvents();
    return view_->parts(identifier).size();
  }

  // The comment is empty, so the title "Mac 1" the page must show cannot come from the key itself.
  identity::DeviceIdentity me_ = identity::DeviceIdentity::makeEd25519("");
  connect::KeyRecords records_;
  // Unset means not answered yet; an empty SSHFolder means answered, with no keys found.
  std::optional<cv1::SSHFolder> folder_;
  std::shared_ptr<session::DeviceOwner> owner_;
  // More of the session's side, for the pages opened from now on.
  std::function<void(connect::KeysPageLinks&)> links_;
  std::unique_ptr<KeysView> view_;

  // The view goes here, while the model and the records its page points into still stand.
  void TearDown() override { view_.reset(); }
};

TEST_F(KeysPageView, WhatEachStateShows) {
  auto placed = me_;
  placed.setMade(hosts::Date{7e8});
  const auto now = std::chrono::system_clock::now();
  records_.recordPlacement(me_.publicKeyBase64(), {}, "ann@db.example.org", idOf(1, 1), now);
  records_.recordPlacement(me_.publicKeyBase64(), {}, "root@gone.example", idOf(9, 1), now);
  auto retiredOnce = identity::DeviceIdentity::makeEd25519("old").publicKeyBase64();
  auto retiredTwice = identity::DeviceIdentity::makeEd25519("older").publicKeyBase64();
  // One old key is recorded on h1 alone, the other on h1 and h2. The last call puts the current
  // key on h2 and names retiredTwice as taken off there. That gives "removed 0 of 1 host" for the
  // first and "removed 1 of 2 hosts" for the second, and adds h2 to the current key's hosts.
  records_.recordPlacement(retiredOnce, {}, "h1", std::nullopt, now);
  records_.recordPlacement(retiredTwice, {}, "h1", std::nullopt, now);
  records_.recordPlacement(retiredTwice, {}, "h2", std::nullopt, now);
  records_.recordPlacement(me_.publicKeyBase64(), {retiredTwice}, "h2", std::nullopt, now);
  auto withEarlier = placed;
  // Four earlier keys: two with placements, one never recorded anywhere, and one that cannot be
  // decoded. Each must get a row, but only the first two have hosts to count, hence 4 rows and 2
  // removal texts below.
  withEarlier.setRetired({retiredOnce, retiredTwice, identity::DeviceIdentity::makeEd25519("x").publicKeyBase64(),
                          "not*base64"});
  withEarlier.setReplaced({{"not*base64", hosts::Date{7e8}}});

  // One row is one page: approved and others shape the book, listing and identity shape the links.
  // The row without an identity turns others and listing on and still expects neither section, as
  // both depend on this device having its key.
  struct State {
    std::string name;
    bool approved, others, listing;
    std::optional<identity::DeviceIdentity> identity;
    std::vector<std::pair<QString, std::string>> texts;  // part, its text ("(none)": absent)
    std::vector<std::pair<QString, std::size_t>> counts;
  } states[] = {
      {"no identity", false, true, true, std::nullopt,
       {{"keys.noIdentity", "This device's key could not be loaded."}, {"keys.deviceCard", "(none)"}},
       {{"keys.thisDevice", 1}, {"keys.listingCard", 0}, {"keys.earlier", 0}, {"keys.otherDevices", 0}, {"keys.folder", 1}}},
      {"an empty comment and no made date", true, false, false, me_,
       {{"keys.device.title", "Mac 1"}, {"keys.detail.Made", "Not known"},
        {"keys.detail.On hosts", "h1, root@gone.example, h2"}, {"keys.device.kind", "Ed25519 · this device's keyring"}},
       {{"keys.thisDevice", 0}, {"keys.listingCard", 0}, {"keys.otherDevices", 0}, {"keys.earlier", 0}}},
      {"approved with others, a listing key and earlier keys", true, true, true, withEarlier,
       {{"keys.earlier.removal", "removed 0 of 1 host"}},
       {{"keys.thisDevice", 0}, {"keys.listingCard", 1}, {"keys.otherDevices", 1}, {"keys.earlier.row", 4},
        {"keys.earlier.removal", 2}}},
      {"waiting", false, true, false, placed, {{"keys.detail.Made", localDayText(hosts::Date{7e8})}},
       {{"keys.thisDevice", 1}, {"keys.otherDevices", 1}, {"keys.noIdentity", 0}}},
  };
  // Each state gets a new model and view, but records_ is shared, so the placements above count in
  // all of them.
  for (auto& state : states) {
    SCOPED_TRACE(state.name);
    makeBook(state.approved, state.others);
    open(state.identity, state.listing);
    for (const auto& [part, expected] : state.texts) EXPECT_EQ(text(part), expected) << part.toStdString();
    for (const auto& [part, n] : state.counts) EXPECT_EQ(count(part), n) << part.toStdString();
  }
  // The earlier keys of the last identity with rows: their texts in order.
  makeBook(true, false);
  // The loop ends on a key without earlier ones, so the page is opened again. Others and listing
  // are off this time: the earlier keys must not depend on them.
  open(withEarlier, false);
  std::vector<std::string> removals, replaced;
  for (auto* w : view_->parts("keys.earlier.removal")) removals.push_back(qobject_cast<QLabel*>(w)->text().toStdString());
  for (auto* w : view_->parts("keys.earlier.replaced")) replaced.push_back(qobject_cast<QLabel*>(w)->text().toStdString());
  EXPECT_EQ(removals, (std::vector<std::string>{"removed 0 of 1 host", "removed 1 of 2 hosts"}));
  // The undecodable key is the last one retired, so its date is the last. Going through
  // localDayText keeps the expectation right in whatever locale the test runs.
  EXPECT_EQ(replaced.back(), "Replaced " + localDayText(hosts::Date{7e8})) << "a key that is no Base64 keeps it";
}

// Where the owner cannot be asked at all the key is used without asking,
// and its card says so; a key made so says it asks now, once it can.
TEST_F(KeysPageView, TheDeviceCardSaysWhenTheOwnerCheckIsLeftOut) {
  // Whether the computer can ask now and whether the key was made with the check are separate
  // facts. All four pairs are tried, and only the one where both hold leaves the note out.
  struct Row {
    bool canAsk, madeWithCheck;
    std::string said;
  } rows[] = {
      {false, false,
       "This computer cannot check that you are its owner: no polkit agent answers, and no password of your account "
       "can pass. So this key was made without the owner check, and it logs in and signs without asking anyone. "
       "Anyone using this account here can use it."},
      {false, true,
       "This computer cannot check that you are its owner: no polkit agent answers, and no password of your account "
       "can pass. So this key logs in and signs without asking anyone. Anyone using this account here can use it."},
      {true, false,
       "This key was made without the owner check, when this computer could not ask for your password; it asks now "
       "before each use."},
      {true, true, "(none)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.said);
    // Set before open, which copies it into the page's links.
    owner_ = std::make_shared<session::DeviceOwner>(std::make_shared<platform::ScriptedOwnerCheck>(row.canAsk),
                                                    platform::mainQueue());
    auto key = identity::DeviceIdentity::makeSoftwareP256("");
    key.setAsksForOwner(row.madeWithCheck);
    makeBook(true, false);
    open(key, false);
    EXPECT_EQ(text("keys.device.ownerCheck"), row.said);
  }
}

TEST_F(KeysPageView, CopiedStaysAndTheClipboardHoldsOnlyTheKeyLine) {
  makeBook(true, true);
  auto& view = open(me_, false);
  // Not used after the click: the page is drawn anew when its state changes, which may replace the
  // button. text() looks the part up afresh.
  auto* copy = qobject_cast<QPushButton*>(view.parts("keys.copy").front());
  EXPECT_EQ(copy->text(), "Copy Public Key");
  QTest::mouseClick(copy, Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), me_.authorizedKey());
  EXPECT_EQ(text("keys.copy"), "Copied");
  // "Copied" has to survive this because it belongs to the page's state and not to the button that
  // was clicked.
  model_->saveHost(savedHost(3, "later.example"));  // the page is drawn again
  EXPECT_EQ(text("keys.copy"), "Copied");
  for (auto* button : view.findChildren<QPushButton*>()) EXPECT_FALSE(button->isDefault());
  auto* share = qobject_cast<QPushButton*>(view.parts("keys.share").front());
  // ASSERT, since the menu is dereferenced next.
  ASSERT_NE(share->menu(), nullptr);
  QStringList actions;
  for (auto* action : share->menu()->actions()) actions << action->text();
  EXPECT_EQ(actions, (QStringList{"Copy", "Save to File…", "Send by E-mail…"}));
}

// Save to File writes the key line where the user picked; a place that
// cannot be written says so instead of leaving no file behind silently.
TEST_F(KeysPageView, SaveToFileWritesTheKeyLineOrSaysWhyNot) {
  makeBook(true, true);
  auto& view = open(me_, false);
  auto* share = qobject_cast<QPushButton*>(view.parts("keys.share").front());
  QAction* save = nullptr;
  for (auto* action : share->menu()->actions())
    if (action->text() == "Save to File…") save = action;
  ASSERT_NE(save, nullptr);
  // The file dialog waits in its own loop: the pick is made from a timer of it.
  auto saveAs = [&](const QString& path) {
    // Queued before the trigger, which does not return until the dialog closes. When saveAs
    // returns, the file has been written or the failure reported.
    QTimer::singleShot(0, [path] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      dialog->selectFile(path);
      // QFileDialog's own accept is protected; called through QDialog, the virtual call still
      // reaches it.
      static_cast<QDialog*>(dialog)->accept();  // QFileDialog checks the picked file first
    });
    save->trigger();
  };
  const QString good = QString::fromStdString(dir_.str() + "/mine.pub");
  saveAs(good);
  QFile written(good);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  // The file ends in a newline, which the clipboard's copy of the same line does not have.
  EXPECT_EQ(written.readAll().toStdString(), me_.authorizedKey() + "\n");
  EXPECT_EQ(view.window()->findChild<QMessageBox*>("keys.saveFailed"), nullptr);

  saveAs(QStringLiteral("/proc/self/mine.pub"));  // a folder no one may write, root included
  // Found after the trigger has returned, so the box must be shown without a waiting loop of its
  // own; nothing here would close one.
  auto* failed = view.window()->findChild<QMessageBox*>("keys.saveFailed");
  ASSERT_NE(failed, nullptr);
  // Only the start is compared, as the reason after the colon is the system's wording.
  EXPECT_TRUE(failed->text().startsWith(QStringLiteral("“/proc/self/mine.pub” could not be written: ")))
      << failed->text().toStdString();
  failed->close();
}

TEST_F(KeysPageView, TheSSHFolderSection) {
  makeBook(true, false);
  open(me_, false);
  EXPECT_EQ(count("keys.folder.progress"), 1u) << "no answer yet";
  // Three entries make two rows: the file's key and the first agent key share the fingerprint
  // SHA256:abc and are shown once, with both sources named. The other agent key has neither path
  // nor comment and falls back to the title "Agent key". The error is set beside the keys, and
  // must not hide them.
  cv1::SSHFolder folder;
  *folder.add_keys() = pageLocalKey("~/.ssh/id_ed25519.pub", "ssh-ed25519", "SHA256:abc", "me@box");
  *folder.add_agent_keys() = pageLocalKey("", "ssh-ed25519", "SHA256:abc", "me@box");
  *folder.add_agent_keys() = pageLocalKey("", "ecdsa-sha2-nistp256", "SHA256:def", "");
  folder.set_error("the SSH agent: broken pipe");
  folder_ = folder;
  open(me_, false);
  std::vector<std::string> rows;
  for (auto* w : view_->parts("keys.folder.title")) rows.push_back(qobject_cast<QLabel*>(w)->text().toStdString());
  EXPECT_EQ(rows, (std::vector<std::string>{"~/.ssh/id_ed25519.pub", "Agent key"}));
  EXPECT_EQ(text("keys.folder.sources"), "~/.ssh · agent");
  EXPECT_EQ(text("keys.folder.error"), "the SSH agent: broken pipe") << "the core's error under the list";

  // An answer without keys, unlike the unset folder_ at the start: the page must say so rather
  // than go on showing progress.
  folder_ = cv1::SSHFolder();
  open(me_, false);
  EXPECT_EQ(text("keys.folder.empty"), "No keys in ~/.ssh or the SSH agent.");
  EXPECT_EQ(count("keys.folder.row"), 0u);
}

// A key the keyring did not give: the page says why and offers Try Again,
// which asks again and shows the key once it comes. Keys kept in private
// files say so, not "keyring".
TEST_F(KeysPageView, AKeyTheKeyringDidNotGiveSaysWhyAndTriesAgain) {
  makeBook(true, false);
  std::optional<std::string> problem = "keyring error -25291: the keyring did not answer within 4 seconds";
  std::optional<identity::DeviceIdentity> stored;
  std::function<void()> answered;
  // The links read the test's variables at the time of the call, so changing stored and problem
  // later changes what the open page learns. The callback of readKeysAgain is kept instead of run,
  // which holds the page in its asking state for the checks.
  links_ = [&](connect::KeysPageLinks& links) {
    links.keysProblem = [&] { return problem; };
    links.identity = [&] { return stored; };
    links.readKeysAgain = [&](std::function<void()> done) { answered = std::move(done); };
    links.keptInFiles = [] { return true; };
  };
  open(std::nullopt, false);
  EXPECT_EQ(text("keys.noIdentity"), "This device's key could not be loaded.");
  EXPECT_EQ(text("keys.noIdentity.reason"),
            "The keyring did not answer in time. Without it, Norvo cannot sign logins to hosts or list their kept shells.");
  QTest::mouseClick(qobject_cast<QPushButton*>(view_->parts("keys.readAgain").front()), Qt::LeftButton);
  ASSERT_TRUE(answered);
  EXPECT_EQ(text("keys.readAgain"), "Asking the keyring\u2026");
  EXPECT_FALSE(view_->parts("keys.readAgain").front()->isEnabled());
  EXPECT_EQ(text("keys.noIdentity.reason"), "(none)") << "nothing said while asking";

  // Both change before answered() runs, so that the page finds the key, and no problem, when it
  // looks again.
  stored = me_;
  problem.reset();
  answered();
  EXPECT_EQ(count("keys.noIdentity"), 0u);
  EXPECT_EQ(count("keys.deviceCard"), 1u);
  // The same key reads "this device's keyring" in the state table, where keptInFiles is not set.
  EXPECT_EQ(text("keys.device.kind"), "Ed25519 \u00b7 private files on this device");
}

TEST_F(KeysPageView, RemoveOpensItsConfirmationAndScreenshots) {
  auto earlier = me_;
  earlier.setMade(hosts::Date{7e8});
  const auto old = identity::DeviceIdentity::makeSoftwareP256("old").publicKeyBase64();
  earlier.setRetired({old});
  earlier.setReplaced({{old, hosts::Date{6.9e8}}});
  // The old key was on host 1 and the current key then took its place there, so the earlier row
  // has a finished removal to show in the picture.
  records_.recordPlacement(old, {}, "ann@db.example.org", idOf(1, 1), std::chrono::system_clock::now());
  records_.recordPlacement(me_.publicKeyBase64(), {old}, "ann@db.example.org", idOf(1, 1),
                           std::chrono::system_clock::now());
  cv1::SSHFolder folder;
  *folder.add_keys() = pageLocalKey("~/.ssh/id_ed25519.pub", "ssh-ed25519",
                                    "SHA256:Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6cXU", "me@box");
  *folder.add_agent_keys() = pageLocalKey("", "ssh-rsa", "SHA256:cXV4Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6cXV4Zm9vYmFy", "work");
  folder_ = folder;

  makeBook(true, true);
  auto& view = open(earlier, true);
  app_kit::testing::saveInBothAppearances(view, "keys-page-approved");
  // The button's object name ends in the device's name, here that of DEV-2.
  auto* remove = view.findChild<QPushButton*>("keys.device.remove.Studio Mac");
  ASSERT_NE(remove, nullptr);
  QTest::mouseClick(remove, Qt::LeftButton);
  // The page holds the question as soon as the click is handled; the sheet that shows it may come
  // some turns later, so that is waited for.
  ASSERT_TRUE(view.page().asking().get());
  EXPECT_EQ(view.page().asking().get()->title, "Remove Studio Mac from every host?");
  EXPECT_TRUE(QTest::qWaitFor([&] { return view.dialogSheet()->sheet() != nullptr; }));

  // This destroys the first view, so view and remove are not to be used from here on.
  makeBook(false, true);
  auto& waiting = open(me_, false);
  EXPECT_EQ(count("keys.thisDevice"), 1u);
  app_kit::testing::saveInBothAppearances(waiting, "keys-page-waiting");
}

}  // namespace
}  // namespace norvo::app_keys
