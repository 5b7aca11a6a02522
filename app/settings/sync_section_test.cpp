/*
 * Drives the sync section of the settings window and checks its texts, colours, buttons and
 * question sheets. The phase and the sync switch come from scripted fakes that notify the section
 * when a test changes them, while signing in goes through a real SyncAccount. The two are not
 * connected: signing in leaves the fake phase as it was, so a test sets each by itself. The
 * account gets a manual queue, and work posted to it waits until a test calls until() or settle().
 * The last test talks to the shared test server and saves screenshots along the way.
 */
#include "app/settings/sync_section.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <nlohmann/json.hpp>

#include "app/kit/appearance.h"
#include "app/kit/dialog_sheet.h"
#include "app/kit/dialog_view.h"
#include "app/kit/form_kit.h"
#include "app/settings/settings_window.h"
#include "app/settings/test_store.h"
#include "app/testing/screenshot.h"
#include "base/private_file.h"
#include "platform/defaults.h"
#include "session/device_name.h"
#include "server/testing/signed_in_device.h"
#include "sync/testing/shared_server.h"

namespace norvo::app_settings {
namespace {

using namespace std::chrono_literals;
using SectionKind = connect::SyncPhase::Kind;

// A phase for a table of cases. Made by a call rather than braced in place:
// g++ 12 at -O3 takes the message of a phase braced inside an array element
// for uninitialised when the element is destroyed.
connect::SyncPhase syncPhase(connect::SyncPhase::Kind kind, std::string message = {}) {
  return {kind, std::move(message)};
}

class SectionCloud final : public connect::CloudSync {
 public:
  connect::SyncPhase phase() const override { return phase_; }
  std::optional<std::chrono::system_clock::time_point> lastSynced() const override { return last_; }
  void syncNow() override { ++syncNows; }
  // Both values are stored before notify(), so an observer that reads them back sees a matching
  // pair. Leaving out `last` clears an earlier time. syncNow() changes neither value, so a click
  // on the button does not move the status text.
  void set(connect::SyncPhase phase, std::optional<std::chrono::system_clock::time_point> last = std::nullopt) {
    phase_ = std::move(phase);
    last_ = last;
    notify();
  }
  int syncNows = 0;

 private:
  connect::SyncPhase phase_{SectionKind::kNoAccount, {}};
  std::optional<std::chrono::system_clock::time_point> last_;
};

class SectionAppSync final : public connect::AppSync {
 public:
  explicit SectionAppSync(bool withCloud) : withCloud_(withCloud) {}
  connect::CloudSync* cloud() const override { return withCloud_ ? &cloudSync : nullptr; }
  bool enabled() const override { return on; }
  void setEnabled(bool value) override {
    on = value;
    notify();
  }
  std::optional<connect::KeyTrust> trust(const connect::TrustedKey&) const override { return std::nullopt; }
  bool signedIn() const override { return cloudSync.phase().kind != SectionKind::kNoAccount; }
  // All three must hold. Turning the switch off ends the wait while `waiting` itself stays true,
  // and turning it on again brings the wait back.
  bool waitingForTeamHosts() const override { return withCloud_ && on && waiting; }
  void setWaiting(bool value) {
    waiting = value;
    notify();
  }
  // Mutable because cloud() is const yet hands out a non-const pointer to it.
  mutable SectionCloud cloudSync;
  bool on = true;
  bool waiting = false;

 private:
  bool withCloud_;
};

// A section in the settings window over a scripted AppSync and a real
// account in a folder of its own.
struct SectionHarness {
  explicit SectionHarness(bool withCloud = true, const std::string& knownServices = {}) : sync(withCloud) {
    // Written before the account is made, so the remembered certificates are in place whenever the
    // account reads its folder. The last test passes a JSON object from service address to
    // fingerprint.
    if (!knownServices.empty()) {
      EXPECT_TRUE(base::writePrivateFile(t.dir.str() + "/sync-services.json", knownServices));
    }
    sync::SyncAccount::Options o;
    o.secrets = std::shared_ptr<platform::SecretStore>(platform::makeFileSecretStore(t.dir.str() + "/secrets"));
    o.supportFolder = t.dir.str();
    o.queue = queue;
    o.deviceName = [] { return std::string("studio"); };
    // Answers before it returns and reads ownerApproves at each call, so a test can decline one
    // request and approve the next. It holds a pointer to the harness, which must therefore stay
    // where it was built.
    o.approveOwner = [this](std::string, std::function<void(base::Status)> done) {
      done(ownerApproves ? base::Status{} : std::unexpected(base::Error("the password check was cancelled")));
    };
    account = sync::SyncAccount::make(std::move(o));
    window = std::make_unique<SettingsWindow>(
        t.store, SettingsServices{nullptr, &deviceName, "/usr/libexec/norvo/tovrel-keeper", nullptr, &sync, account, "Norvo"});
    window->showPane(SettingsPane::iCloud);
    section = window->pane(SettingsPane::iCloud)->findChild<SyncSection*>();
  }
  // Runs the account's queue and Qt's events until `done`.
  bool until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      queue->runPending();
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      if (done()) return true;
    }
    return done();
  }
  // For checks with no condition to wait for, such as that no question appears. It makes several
  // rounds because a queued task may post an event and an event may queue another task.
  void settle() {
    for (int i = 0; i < 10; ++i) {
      queue->runPending();
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
  }

  // First of the members, so it is built first and destroyed last: the next member already writes
  // a file into its folder, and the constructor puts the account's files there too.
  testing::TestStore t;
  session::DeviceName deviceName{std::make_shared<platform::MemoryDefaults>(), t.dir.write("machine-info", "PRETTY_HOSTNAME=studio\n")};
  std::shared_ptr<platform::ManualMainQueue> queue = std::make_shared<platform::ManualMainQueue>();
  SectionAppSync sync;
  std::shared_ptr<sync::SyncAccount> account;
  bool ownerApproves = true;
  // Holds plain pointers to deviceName and sync, so it is declared after them and destroyed before
  // them. `section` belongs to its widget tree and dies with it.
  std::unique_ptr<SettingsWindow> window;
  SyncSection* section = nullptr;
};

// The card of the question on screen over `sheet`, or null.
app_kit::NVDialog* syncShownCard(app_kit::DialogSheet* sheet) { return sheet && sheet->sheet() ? sheet->card() : nullptr; }

// Matches the exact text and takes visible buttons alone, so the window must be on screen first. A
// null parent gives null, so the result of syncShownCard() can be passed straight in.
QPushButton* syncButtonTitled(QWidget* in, const QString& title) {
  if (in == nullptr) return nullptr;
  for (auto* b : in->findChildren<QPushButton*>())
    if (b->text() == title && b->isVisible()) return b;
  return nullptr;
}

// Tests the two plain functions behind the status line, with no window. The table fixes the
// precedence: a switch that is off gives "Off" whatever the phase, even over a problem; a problem
// shows its own message without the time; the time appears beside "Up to date" when there is one.
// Syncing now stays possible while a sync runs and after a problem.
TEST(SyncSectionTest, StatusTextsAndColours) {
  const kit::Palette& p = kit::palette();
  const auto at = std::chrono::system_clock::time_point(std::chrono::hours(500000));
  // A fixed reading keeps the expected "09:41" free of the machine's time zone and locale.
  auto clock = [](std::chrono::system_clock::time_point) { return std::string("09:41"); };
  struct Case {
    bool enabled;
    connect::SyncPhase phase;
    std::optional<std::chrono::system_clock::time_point> last;
    std::string text;
    // Compared by address, so the function has to return a pointer into the shared palette, not to
    // a copy of a colour with equal values.
    const kit::AdaptiveColour* colour;
    bool syncNow;
  } cases[] = {
      {false, syncPhase(SectionKind::kUpToDate), at, "Off", &p.tertiaryText, false},
      {true, syncPhase(SectionKind::kOff), std::nullopt, "Off", &p.tertiaryText, false},
      {true, syncPhase(SectionKind::kNoAccount), std::nullopt, "Not signed in to your sync service", &p.warning, false},
      {true, syncPhase(SectionKind::kWorking), at, "Syncing…", &p.secondaryText, true},
      {true, syncPhase(SectionKind::kUpToDate), std::nullopt, "Up to date", &p.accent, true},
      {true, syncPhase(SectionKind::kUpToDate), at, "Up to date · 09:41", &p.accent, true},
      {true, syncPhase(SectionKind::kProblem, "Sync did not finish: the disk is full"), at,
       "Sync did not finish: the disk is full", &p.danger, true},
      {false, syncPhase(SectionKind::kProblem, "x"), at, "Off", &p.tertiaryText, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const SyncStatusLine line = syncStatusLine(c.enabled, c.phase, c.last, clock);
    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.colour, c.colour);
    EXPECT_EQ(syncNowEnabled(c.enabled, c.phase), c.syncNow);
  }
}

TEST(SyncSectionTest, FollowsThePhaseTheSwitchAndTheTeamHostsWait) {
  SectionHarness h;
  ASSERT_NE(h.section, nullptr);
  EXPECT_EQ(h.section->accountLabel()->text(), "Not signed in");
  EXPECT_EQ(h.section->statusLabel()->text(), "Not signed in to your sync service");
  EXPECT_FALSE(h.section->syncNowButton()->isEnabled());
  EXPECT_FALSE(h.section->signOutButton()->isEnabled());
  EXPECT_FALSE(h.section->addDeviceButton()->isEnabled());

  // The label is read straight after the change without running events, so the section has to
  // update inside notify().
  h.sync.cloudSync.set({SectionKind::kProblem, "Sync did not finish: offline"});
  EXPECT_EQ(h.section->statusLabel()->text(), "Sync did not finish: offline");
  ASSERT_TRUE(h.section->syncNowButton()->isEnabled());
  QTest::mouseClick(h.section->syncNowButton(), Qt::LeftButton);
  EXPECT_EQ(h.sync.cloudSync.syncNows, 1);

  h.sync.setWaiting(true);
  // The window is never shown in this test, so isVisible() would be false either way; isHidden()
  // tells whether the row itself was hidden.
  EXPECT_FALSE(h.section->keysRow()->isHidden());
  EXPECT_NE(h.section->keysRow()->findChild<QLabel*>()->toolTip().indexOf("Until your sync service is read, Norvo puts"), -1);
  // Turning sync off ends the wait and the button.
  QTest::mouseClick(h.section->toggle(), Qt::LeftButton);
  EXPECT_FALSE(h.sync.on);
  EXPECT_TRUE(h.section->keysRow()->isHidden());
  EXPECT_EQ(h.section->statusLabel()->text(), "Off");
  EXPECT_FALSE(h.section->syncNowButton()->isEnabled());
}

TEST(SyncSectionTest, ALongProblemWrapsInsideThePaneAndTheButtonsStayInIt) {
  SectionHarness h;
  ASSERT_NE(h.section, nullptr);
  h.window->resize(700, 560);
  h.window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(h.window.get()));
  const std::string message =
      "Sync did not finish: could not reach the service: Failed to connect to 127.0.0.1 port 18443 after 0 ms: "
      "Could not connect to server";
  h.sync.cloudSync.set({SectionKind::kProblem, message});
  h.settle();
  EXPECT_EQ(h.section->statusLabel()->text().toStdString(), message);
  QScrollArea* scroll = nullptr;
  for (QWidget* w = h.section; w != nullptr && scroll == nullptr; w = w->parentWidget())
    scroll = qobject_cast<QScrollArea*>(w);
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
  const QRect inside = scroll->viewport()->rect();
  for (QWidget* w : {static_cast<QWidget*>(h.section->statusLabel()), static_cast<QWidget*>(h.section->addDeviceButton())}) {
    // The widget's rectangle in the viewport's coordinates. contains() also fails when the long
    // text has pushed the widget below the visible part.
    const QRect at(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
    EXPECT_TRUE(inside.contains(at)) << w->objectName().toStdString();
  }
  // A short status after it keeps one line.
  h.sync.cloudSync.set({SectionKind::kUpToDate, {}}, std::chrono::system_clock::now());
  h.settle();
  QLabel* status = h.section->statusLabel();
  // The height the label needs at its present width: with a font height of 16 pixels, one line
  // needs about 16 and passes under 32, while two lines reach 32 and fail.
  EXPECT_LT(status->heightForWidth(status->width()), 2 * status->fontMetrics().height());
}

TEST(SyncSectionTest, WithoutACloudOnlyTheAccountRowShowsSignedOut) {
  SectionHarness h(false);
  ASSERT_NE(h.section, nullptr);
  EXPECT_EQ(h.section->accountLabel()->text(), "Not signed in");
  EXPECT_FALSE(h.section->signInButton()->isEnabled());
  for (QWidget* w : {static_cast<QWidget*>(h.section->toggle()), static_cast<QWidget*>(h.section->statusLabel()),
                     static_cast<QWidget*>(h.section->syncNowButton()), h.section->keysRow()}) {
    // isVisibleTo() asks whether the widget would show if the section did. The window is not shown
    // here, so isVisible() would be false for all of them and prove nothing.
    EXPECT_FALSE(w->isVisibleTo(h.section));
  }
}

// Signs in through the sheet as a person would, up to the certificate
// question; gives the question's sheet.
app_kit::DialogSheet* syncTypeSignIn(SectionHarness& h, const std::string& address, const std::string& code) {
  QTest::mouseClick(h.section->signInButton(), Qt::LeftButton);
  // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and this function
  // gives a pointer.
  EXPECT_TRUE(h.until([&] { return h.section->signInSheet() && h.section->signInSheet()->isVisible(); }));
  auto* sheet = h.section->signInSheet();
  QTest::keyClicks(sheet->findChild<QLineEdit*>("sync.signIn.address"), QString::fromStdString(address));
  QTest::keyClicks(sheet->findChild<QLineEdit*>("sync.signIn.code"), QString::fromStdString(code));
  QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
  // Looked up at once, without waiting for the question to come up. Callers wait with until() and
  // syncShownCard(), which accepts null.
  return sheet->findChild<app_kit::DialogSheet*>();
}

void syncShoot(QWidget& window, QWidget* sheet, const std::string& name) {
  QApplication::processEvents();
  if (sheet != nullptr) {
    app_testing::saveScreenshot(app_testing::sheetOver(window, *sheet), name);
  } else {
    app_testing::saveScreenshot(window, name);
  }
}

TEST(SyncSectionScreenshot, SignInTrustTheCertificateAddADeviceAndTheChangedWarning) {
  auto& server = sync::testing::sharedServer();
  SectionHarness h;
  h.window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(h.window.get()));
  syncShoot(*h.window, nullptr, "sync-signed-out");

  // A bad address is refused in the sheet, before anything is sent.
  syncTypeSignIn(h, "http://sync.example.org", "whatever");
  auto* error = h.section->signInSheet()->findChild<QLabel*>("sync.signIn.error");
  EXPECT_NE(error->text().indexOf("must start with https://"), -1);
  h.section->signInSheet()->findChild<QLineEdit*>("sync.signIn.address")->clear();
  h.section->signInSheet()->findChild<QLineEdit*>("sync.signIn.code")->clear();
  h.section->signInSheet()->close();
  // Waits for the old sheet to go; otherwise the next sign-in could find it still visible and type
  // into it.
  ASSERT_TRUE(h.until([&] { return !h.section->signInSheet(); }));

  // The server is shared, so the account name must be unique. The returned code is what gets typed
  // into the sheet.
  const std::string code = server.addUser(server::testing::uniqueAccountName("screens"));
  auto* questions = syncTypeSignIn(h, server.address, code);
  syncShoot(*h.window, h.section->signInSheet(), "sync-sign-in");
  ASSERT_TRUE(h.until([&] { return syncShownCard(questions) != nullptr; }));
  app_kit::NVDialog* card = syncShownCard(questions);
  EXPECT_EQ(card->content().details.at(0).value, server.fingerprint);
  syncShoot(*h.window, questions->sheet(), "sync-certificate-question");
  QTest::mouseClick(syncButtonTitled(card, "Trust"), Qt::LeftButton);
  ASSERT_TRUE(h.until([&] { return h.account->account().has_value() && !h.section->signInSheet(); }));
  EXPECT_NE(h.section->accountLabel()->text().indexOf(QString::fromStdString(server.address)), -1);
  EXPECT_TRUE(h.section->signOutButton()->isEnabled());

  h.sync.cloudSync.set({SectionKind::kUpToDate, {}}, std::chrono::system_clock::now());
  syncShoot(*h.window, nullptr, "sync-up-to-date");
  h.sync.cloudSync.set({SectionKind::kProblem, "Sync did not finish: the sync service cannot be reached"});
  syncShoot(*h.window, nullptr, "sync-problem");

  // Declined: nothing shows. Approved: the code and how long it lasts.
  h.ownerApproves = false;
  QTest::mouseClick(h.section->addDeviceButton(), Qt::LeftButton);
  // The request has to finish first, then settle() gives a late card time to show; without both,
  // the null check could pass too early.
  ASSERT_TRUE(h.until([&] { return !h.account->busy(); }));
  h.settle();
  EXPECT_EQ(syncShownCard(h.section->questions()), nullptr);
  h.ownerApproves = true;
  QTest::mouseClick(h.section->addDeviceButton(), Qt::LeftButton);
  ASSERT_TRUE(h.until([&] { return syncShownCard(h.section->questions()) != nullptr; }));
  app_kit::NVDialog* codeCard = syncShownCard(h.section->questions());
  EXPECT_NE(codeCard->content().paragraphs.at(0).find("within 15 minutes"), std::string::npos);
  EXPECT_FALSE(codeCard->content().quote.empty());
  syncShoot(*h.window, h.section->questions()->sheet(), "sync-add-a-device");
  QTest::mouseClick(syncButtonTitled(codeCard, "Done"), Qt::LeftButton);

  // Signing out says plainly what becomes of the groups; Cancel keeps the account.
  QTest::mouseClick(h.section->signOutButton(), Qt::LeftButton);
  app_kit::NVDialog* out = nullptr;
  // Waiting for any card could stop at the code card, which may still be closing after Done, so
  // the title is checked as well.
  ASSERT_TRUE(h.until([&] {
    out = syncShownCard(h.section->questions());
    return out != nullptr && out->content().title == "Sign Out of Your Sync Service?";
  }));
  ASSERT_EQ(out->content().paragraphs.size(), 2u);
  EXPECT_EQ(out->content().paragraphs[1],
            "Groups you share stay on this device as your own, no longer shared from it; groups others share with you "
            "leave it.");
  syncShoot(*h.window, h.section->questions()->sheet(), "sync-sign-out-question");
  QTest::mouseClick(syncButtonTitled(out, "Cancel"), Qt::LeftButton);
  h.settle();
  EXPECT_TRUE(h.account->account().has_value());

  // Another device that trusted another certificate at this address.
  const std::string otherPin(server.fingerprint.size(), 'F');
  // A second harness has its own folder and account, so the first sign-in does not count here. The
  // nested braces give a JSON object with one entry, address to pin, which makes this service one
  // already known under another certificate.
  SectionHarness changed(true, nlohmann::json{{server.address, otherPin}}.dump());
  changed.window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(changed.window.get()));
  auto* warned = syncTypeSignIn(changed, server.address, server.addUser(server::testing::uniqueAccountName("changed")));
  ASSERT_TRUE(changed.until([&] { return syncShownCard(warned) != nullptr; }));
  app_kit::NVDialog* warning = syncShownCard(warned);
  ASSERT_EQ(warning->content().details.size(), 2u);
  EXPECT_EQ(warning->content().details[0].value, otherPin);
  EXPECT_EQ(warning->content().details[1].value, server.fingerprint);
  syncShoot(*changed.window, warned->sheet(), "sync-certificate-changed");
  QTest::mouseClick(syncButtonTitled(warning, "Cancel"), Qt::LeftButton);
  // Declining leaves the sign-in sheet open with the reason in it, so the sheet is read here
  // without a null check.
  ASSERT_TRUE(changed.until([&] {
    return changed.section->signInSheet()->findChild<QLabel*>("sync.signIn.error")->text().contains("not trusted");
  }));
  EXPECT_FALSE(changed.account->account());
}

}  // namespace
}  // namespace norvo::app_settings
