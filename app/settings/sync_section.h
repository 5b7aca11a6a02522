// The This Device pane's sync section: this device's account on its sync
// service (signing in, out and to another account, adding a device), the
// sync switch, the status, whether keys on hosts wait for sync, and "Sync
// Now". It keeps no data: the switch and the status belong to AppSync and
// its driver, the account to SyncAccount; it follows every change of them.
#pragma once

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/observable.h"
#include "connect/app_sync.h"
#include "kit/dialog.h"
#include "kit/palette.h"
#include "sync/sync_account.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace norvo::app_kit {
class DialogSheet;
class NVSheet;
}  // namespace norvo::app_kit

namespace norvo::app_settings {

// The status line and its colour.
struct SyncStatusLine {
  std::string text;
  const kit::AdaptiveColour* colour = nullptr;
};
// What "Status" says for the switch, the phase and the last send; `timeText`
// writes a time of day in the locale's short style.
SyncStatusLine syncStatusLine(bool enabled, const connect::SyncPhase& phase,
                              std::optional<std::chrono::system_clock::time_point> lastSynced,
                              const std::function<std::string(std::chrono::system_clock::time_point)>& timeText);
// Whether "Sync Now" may be pressed.
bool syncNowEnabled(bool enabled, const connect::SyncPhase& phase);

class SyncSection : public QWidget {
  Q_OBJECT

 public:
  // `sync` and `account` must outlive the section; `appName` as texts show it.
  SyncSection(connect::AppSync& sync, std::shared_ptr<sync::SyncAccount> account, std::string appName,
              QWidget* parent = nullptr);
  ~SyncSection() override;

  QLabel* accountLabel() const { return accountLabel_; }
  QPushButton* signInButton() const { return signIn_; }
  QPushButton* signOutButton() const { return signOut_; }
  QPushButton* addDeviceButton() const { return addDevice_; }
  QCheckBox* toggle() const { return toggle_; }
  QLabel* statusLabel() const { return status_; }
  QWidget* keysRow() const { return keysRow_; }
  QPushButton* syncNowButton() const { return syncNow_; }
  // The sign-in sheet while it is up, and the question or notice on screen.
  app_kit::NVSheet* signInSheet() const { return signInSheet_; }
  app_kit::DialogSheet* questions() const { return questions_; }

 private:
  void refresh();
  void refreshAccount();
  void openSignIn();
  // The steps of a sign-in, each after the user's answer to the one before.
  void signInConfirmed();
  void examine(const std::string& address, const std::string& code);
  void askTrust(const sync::ServiceCertificate& certificate, const std::string& code);
  void finishSignIn(sync::AccountSignIn request);
  void showSignInError(const std::string& text);
  void confirmSignOut();
  void addDevice();
  void notice(const std::string& title, const std::string& text);

  connect::AppSync& sync_;
  std::shared_ptr<sync::SyncAccount> account_;
  std::string appName_;
  QLabel* accountLabel_ = nullptr;
  QPushButton* signIn_ = nullptr;
  QPushButton* signOut_ = nullptr;
  QPushButton* addDevice_ = nullptr;
  QCheckBox* toggle_ = nullptr;
  QLabel* status_ = nullptr;
  QWidget* keysRow_ = nullptr;
  QPushButton* syncNow_ = nullptr;
  QPointer<app_kit::NVSheet> signInSheet_;
  QLineEdit* addressField_ = nullptr;
  QLineEdit* codeField_ = nullptr;
  QLabel* signInError_ = nullptr;
  // Questions over the section, and over the sign-in sheet while it is up.
  kit::DialogItem item_;
  kit::DialogItem sheetItem_;
  app_kit::DialogSheet* questions_ = nullptr;
  app_kit::DialogSheet* sheetQuestions_ = nullptr;
  base::Observable::Subscription syncWatch_;
  base::Observable::Subscription cloudWatch_;
  base::Observable::Subscription accountWatch_;
};

}  // namespace norvo::app_settings
