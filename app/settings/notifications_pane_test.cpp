// The Notifications pane over a real push model, push device and connect
// model; the desktop's permission answer is held by the test, and failed
// registrations come from a run operation that refuses every write. The
// relay typed is looked for at a real norvo-server, whose certificate is
// trusted by its fingerprint or its CA.
#include "app/settings/notifications_pane.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <QPushButton>

#include "app/kit/dialog_sheet.h"
#include "app/kit/dialog_view.h"
#include "app/kit/testing/appearances.h"
#include "app/settings/settings_text.h"
#include "base/testing/temp_dir.h"
#include "platform/defaults.h"
#include "platform/main_task.h"
#include "push/model/push_model.h"
#include "push/model/relay_choice.h"
#include "push/model/testing/model_parts.h"
#include "sync/testing/shared_server.h"

namespace norvo::app_settings {
namespace {

using namespace std::chrono_literals;

TEST(NotificationTexts, ChoiceLabelsAndRelayAddresses) {
  std::vector<std::string> commandLabels, awayLabels;
  for (auto seconds : hosts::kPushCommandChoices) commandLabels.push_back(commandEndLabel(seconds));
  for (auto minutes : hosts::kPushAwayChoices) awayLabels.push_back(awayLabel(minutes));
  EXPECT_EQ(commandLabels, (std::vector<std::string>{"After 10 Seconds", "After 20 Seconds", "After 1 Minute",
                                                     "After 5 Minutes", "Never"}));
  EXPECT_EQ(commandEndLabel(90), "After 90 Seconds");
  EXPECT_EQ(commandEndLabel(7200), "After 120 Minutes");
  EXPECT_EQ(awayLabels, (std::vector<std::string>{"When Locked or Asleep", "Also After 5 Minutes Idle",
                                                  "Also After 15 Minutes Idle", "Also After 30 Minutes Idle"}));

  const struct {
    std::string typed;
    std::optional<std::string> stored;
  } relays[] = {{"  https://relay.example/relay ", "https://relay.example/relay"},
                {"https://relay.example:8443/", "https://relay.example:8443"},
                {"", std::nullopt},
                {"http://relay.example", std::nullopt},
                {"relay.example", std::nullopt},
                {"https://", std::nullopt},
                {"https://me@relay.example", std::nullopt},
                {"https://relay.example/?a=1", std::nullopt},
                {"https://relay.example/#top", std::nullopt}};
  for (const auto& r : relays) EXPECT_EQ(push::RelayChoice::address(r.typed), r.stored) << r.typed;
}

hosts::SavedHost titledHost(std::string label) {
  hosts::SavedHost h;
  h.id = hosts::Uuid::random();
  h.label = std::move(label);
  h.address = "host.example";
  return h;
}

class NotificationsPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = platform::setMainQueue(queue_);
    connect_ = push::testing::connectOfThisDevice();
    connect_->onPushChanged = [this] { ++pushChanges_; };
    device_ = push::testing::deviceOnRelay("https://relay.invalid/relay");
    ASSERT_TRUE(device_);
    push::PushModel::Options o;
    o.connect = connect_.get();
    o.device = device_;
    o.queue = queue_;
    o.authorize = [this](std::function<void(bool)> done) { answer_ = std::move(done); };
    o.deviceName = [] { return std::string("My computer"); };
    o.runOn = [this](const std::optional<push::cv1::Destination>&) { return refusingRun(); };
    model_ = std::make_unique<push::PushModel>(std::move(o));
    relays_ = std::make_unique<push::RelayChoice>(push::RelayChoice::Options{defaults_, dir_.str(), queue_, {}});
  }
  void TearDown() override {
    pane_.reset();
    model_.reset();
    platform::setMainQueue(previous_);
  }

  push::PushHostFiles::Run refusingRun() {
    return [this](const std::string&, const std::vector<std::string>&, const std::string&,
                  push::PushHostFiles::RunDone done) {
      queue_->post([done, this] { done(base::fail(push::PushModel::HostCommandFailed{refusal_}.sentence())); });
    };
  }

  NotificationsPane& pane() {
    NotificationsServices services{model_.get(), queue_, relays_.get(), [this] { return channelProblem_; },
                                   &channelChanges_, [this] { return caFile_; }};
    pane_ = std::make_unique<NotificationsPane>(std::move(services));
    pane_->resize(700, 900);
    return *pane_;
  }
  // Hosts whose registration for another device of the user was refused.
  void failOn(const std::vector<hosts::SavedHost>& hostList) {
    hosts::HostBook book = connect_->book();
    book.hosts = hostList;
    hosts::UserDevice other;
    other.deviceID = "DEV-A";
    other.pushSealKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    book.devices = {other};
    connect_->replaceBook(book);
    for (const auto& host : hostList) model_->updateHost(host, refusingRun());
    ASSERT_TRUE(queue_->runUntil([&] { return model_->failures().size() == hostList.size(); }, 30s));
  }
  void runQueue() {
    queue_->runPending();
    QApplication::processEvents();
  }
  bool until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      queue_->runPending();
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      // A sheet that went is deleted later, which no event loop here reaches.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return done();
  }
  // The relay typed into the field, as the user leaves it.
  void type(const std::string& text) {
    pane_->relayField()->setText(QString::fromStdString(text));
    emit pane_->relayField()->editingFinished();
  }
  // The question asked, or null; its button titled `title`.
  app_kit::NVDialog* question() const {
    app_kit::DialogSheet* sheet = pane_->questions();
    return sheet && sheet->sheet() ? sheet->card() : nullptr;
  }
  // Clicks the question's button titled `title`, and waits for it to go.
  void answer(const QString& title) {
    ASSERT_TRUE(question());
    QPushButton* button = nullptr;
    for (auto* b : question()->findChildren<QPushButton*>())
      if (b->text() == title && b->isVisible()) button = b;
    ASSERT_NE(button, nullptr) << "no button " << title.toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(until([&] { return question() == nullptr; }));
  }
  std::string said() const { return pane_->relayProblem()->isVisible() ? pane_->relayProblem()->text().toStdString() : ""; }
  std::string questionText() const {
    std::string all;
    for (auto* l : question()->findChildren<QLabel*>()) all += l->text().toStdString() + "\n";
    return all;
  }

  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<platform::MainQueue> previous_;
  std::unique_ptr<connect::ConnectModel> connect_;
  std::shared_ptr<push::PushDevice> device_;
  std::unique_ptr<push::PushModel> model_;
  std::unique_ptr<NotificationsPane> pane_;
  std::function<void(bool)> answer_;
  base::testing::TempDir dir_{"relay-choice"};
  std::shared_ptr<platform::MemoryDefaults> defaults_ = std::make_shared<platform::MemoryDefaults>();
  std::unique_ptr<push::RelayChoice> relays_;
  std::string channelProblem_;
  base::Observable channelChanges_;
  std::string caFile_;
  std::string refusal_ = "push: the folder is not writable";
  int pushChanges_ = 0;
};

TEST(NotificationsPaneAlone, WithoutAPushModelThePaneIsEmpty) {
  NotificationsPane pane({});
  EXPECT_EQ(pane.notifyToggle(), nullptr);
  EXPECT_TRUE(pane.findChildren<QWidget*>().isEmpty());
}

TEST_F(NotificationsPaneTest, ABookWithoutRulesShowsTheDefaultsAndTheFirstChangeStoresThemAll) {
  NotificationsPane& p = pane();
  EXPECT_TRUE(p.needsYouToggle()->isChecked());
  EXPECT_TRUE(p.finishedToggle()->isChecked());
  EXPECT_TRUE(p.fromProgramsToggle()->isChecked());
  EXPECT_EQ(p.commandPicker()->currentText(), "After 1 Minute");
  EXPECT_EQ(p.holdPicker()->currentText(), "Hold Them");
  EXPECT_EQ(p.awayPicker()->currentText(), "Also After 15 Minutes Idle");

  // The value in force, chosen again, stores, saves and tells nothing.
  p.commandPicker()->activated(p.commandPicker()->currentIndex());
  p.holdPicker()->activated(0);
  EXPECT_FALSE(connect_->book().pushRules);
  EXPECT_EQ(pushChanges_, 0);

  const auto before = hosts::Date::now();
  p.finishedToggle()->click();
  ASSERT_TRUE(connect_->book().pushRules);
  hosts::PushRules expected = hosts::PushRules::defaults();
  expected.finished = false;
  EXPECT_TRUE(connect_->book().pushRules->sameIgnoringDate(expected));
  EXPECT_GE(connect_->book().pushRules->modified, before);
  EXPECT_EQ(pushChanges_, 1);
  EXPECT_FALSE(p.finishedToggle()->isChecked());

  p.awayPicker()->activated(p.awayPicker()->findText("When Locked or Asleep"));
  EXPECT_EQ(connect_->book().pushRules->macAwayMinutes, 0);
  EXPECT_FALSE(connect_->book().pushRules->finished);
  EXPECT_EQ(pushChanges_, 2);

  // Rules that arrive in the book (another device's change) show at once.
  hosts::HostBook book = connect_->book();
  book.pushRules->commandSeconds = 300;
  connect_->replaceBook(std::move(book));
  EXPECT_EQ(p.commandPicker()->currentText(), "After 5 Minutes");
}

TEST_F(NotificationsPaneTest, SwitchingOnWaitsForThePermissionAnswerAndStaysOnWhenRefused) {
  NotificationsPane& p = pane();
  EXPECT_TRUE(p.statusRows().empty());
  p.notifyToggle()->click();
  runQueue();
  ASSERT_TRUE(answer_);
  EXPECT_FALSE(p.notifyToggle()->isChecked());
  EXPECT_TRUE(p.relayField()->isEnabled());

  answer_(false);
  runQueue();
  EXPECT_TRUE(device_->enabled());
  EXPECT_TRUE(p.notifyToggle()->isChecked());
  EXPECT_FALSE(p.relayField()->isEnabled());
  // On and not yet active: the waiting row, then the refusal in red.
  EXPECT_EQ(p.statusRows(), (std::vector<std::pair<QString, QString>>{
                                {"This Device", fromStd(NotificationsPane::kWaiting)},
                                {"", fromStd(push::PushModel::kNoService)}}));
  // A relay the channel cannot reach says why.
  channelProblem_ = "the relay could not be reached: Couldn't connect to server";
  channelChanges_.notify();
  EXPECT_EQ(p.statusRows().back().second, "The relay could not be reached: Couldn't connect to server.");
}

TEST_F(NotificationsPaneTest, FailedHostsAreRedRowsByTitleInPlainCharacterOrder) {
  const auto beta = titledHost("beta"), upper = titledHost("Alpha"), lower = titledHost("alpha"),
             gone = titledHost("gone");
  failOn({beta, upper, lower, gone});
  hosts::HostBook book = connect_->book();
  std::erase_if(book.hosts, [&](const auto& h) { return h.id == gone.id; });
  connect_->replaceBook(book);

  NotificationsPane& p = pane();
  const auto rows = p.statusRows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].first, "A host");
  EXPECT_EQ(rows[1].first, "Alpha");
  EXPECT_EQ(rows[2].first, "alpha");
  EXPECT_EQ(rows[3].first, "beta");
  EXPECT_NE(rows[3].second.toStdString().find("the folder is not writable"), std::string::npos)
      << rows[3].second.toStdString();
}

// The relay typed is looked for where it was typed, or under a
// norvo-server's own address; its certificate is trusted when the user has
// compared its fingerprint, or through the CA the user gives, and nothing
// is kept until it answers so.
TEST_F(NotificationsPaneTest, ATypedRelayIsTrustedAsTheSyncServiceIsAndKeptOnceItAnswers) {
  server::testing::ServerProcess& server = sync::testing::sharedServer();
  ASSERT_TRUE(server.running());
  const std::string origin = "https://127.0.0.1:" + std::to_string(server.port);
  NotificationsPane& p = pane();
  p.show();
  type("http://relay.example");
  EXPECT_EQ(said(), NotificationsPane::kBadRelay);

  // First met: its fingerprint is shown to be compared; declined, nothing is kept.
  type(origin);
  ASSERT_TRUE(until([&] { return question() != nullptr; }));
  EXPECT_NE(questionText().find("Trust This Relay?"), std::string::npos) << questionText();
  EXPECT_EQ(question()->content().details.at(0).value, server.fingerprint);
  answer("Cancel");
  EXPECT_EQ(said(), NotificationsPane::kNotTrusted);
  EXPECT_EQ(relays_->inUse(), std::nullopt);

  // Trusted: the relay under the server's address is kept, pinned.
  type(origin);
  ASSERT_TRUE(until([&] { return question() != nullptr; }));
  answer("Trust");
  ASSERT_TRUE(until([&] { return relays_->inUse().has_value(); })) << said();
  EXPECT_EQ(*relays_->inUse(), (push::ChosenRelay{origin + "/relay", platform::RelayTrust::pinned(server.fingerprint), false}));
  EXPECT_EQ(p.relayField()->text().toStdString(), origin + "/relay");
  EXPECT_EQ(said(), "");

  // A certificate that is not the one trusted there is warned of.
  defaults_->setString(push::RelayChoice::kFingerprintKey, std::string(95, 'A'));
  type(origin);
  ASSERT_TRUE(until([&] { return question() != nullptr; }));
  EXPECT_NE(questionText().find("The Relay's Certificate Has Changed"), std::string::npos) << questionText();
  answer("Cancel");
  EXPECT_EQ(said(), NotificationsPane::kNotTrusted);

  // Or the user's CA vouches for it.
  caFile_ = server.data() + "/cert.pem";
  relays_->forget();
  type(origin + "/relay");
  ASSERT_TRUE(until([&] { return question() != nullptr; }));
  answer("Use a Certificate Authority…");
  ASSERT_TRUE(until([&] { return relays_->inUse().has_value(); })) << said();
  EXPECT_EQ(relays_->inUse()->trust, platform::RelayTrust::signedBy(caFile_));

  // Where nothing answers, the pane says why, and keeps what it had.
  type("https://127.0.0.1:9");
  ASSERT_TRUE(until([&] { return said().starts_with("Could not reach https://127.0.0.1:9"); })) << said();
  EXPECT_EQ(relays_->inUse()->base, origin + "/relay");
}

TEST_F(NotificationsPaneTest, Screenshots) {
  failOn({titledHost("build server")});
  defaults_->setString(push::RelayChoice::kURLKey, "https://relay.example/relay");
  NotificationsPane& p = pane();
  p.notifyToggle()->click();
  runQueue();
  answer_(true);
  runQueue();
  p.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&p));
  app_kit::testing::saveInBothAppearances(p, "settings-notifications-pane");
}

}  // namespace
}  // namespace norvo::app_settings
