// What the app asks when no polkit agent can ask the owner: a small dialog
// with the reason, the user's own password, "Cancel" and "Approve". Only a
// password PAM accepts approves, with Enter in the field or a click on
// "Approve"; a wrong one is said and may be typed again; Escape, closing
// the window or the app's end decline. Nothing approves without the
// password, so a keystroke meant for a terminal never approves by
// accident, and nobody at an unlocked screen approves with one click.
//
// An account whose password can never pass (a locked one, as root's is on
// many servers) cannot be asked at all: the check says so, and the device
// owner then goes on as on a computer without an owner check.
#pragma once

#include <QDialog>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/owner_check.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace norvo::app_owner {

class OwnerDialog final : public QDialog {
  Q_OBJECT

 public:
  // Checks a typed password; success only when it is the user's own.
  using PasswordCheck = std::function<base::Status(const std::string&)>;

  // "Norvo is trying to <reason>."
  OwnerDialog(const QString& reason, PasswordCheck check, QWidget* parent = nullptr);

  QPushButton* approveButton() const { return approve_; }
  QPushButton* cancelButton() const { return cancel_; }
  QLineEdit* passwordField() const { return password_; }
  QString shownReason() const;
  // What the dialog says of the last password tried; empty before.
  QString shownProblem() const;

 private:
  // Checks the password off the GUI thread; accepted only when it passes.
  void tryPassword();
  // Grows the window to the height its lines need at its width.
  void growToFit();

  PasswordCheck check_;
  QLabel* reason_;
  QLineEdit* password_;
  QLabel* problem_;
  QPushButton* cancel_;
  QPushButton* approve_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Where an approval for a terminal is shown: the app's window holding that
// terminal, filled in by the app once its windows exist; null, or no
// window, puts the dialog over the window in front.
struct OwnerWindows {
  std::function<QWidget*(std::uint64_t terminalID)> windowOf;
};

// The owner check of the in-app dialog. Approvals may be asked from any
// thread; the dialog always opens on the GUI thread, window-modal over the
// window it belongs to, without blocking it or any other window, and each
// answer is given once.
class InAppOwnerCheck final : public platform::OwnerCheck {
 public:
  // Passwords are checked through PAM unless a test gives its own check.
  // `checkable` says whether any password could pass: by default, for PAM,
  // whether the user's own entry is neither locked nor empty; always, for a
  // test's own check.
  explicit InAppOwnerCheck(OwnerDialog::PasswordCheck check = nullptr,
                           std::shared_ptr<OwnerWindows> windows = nullptr, std::function<bool()> checkable = nullptr);

  bool canAsk() override;
  void approve(std::string reason, Answer answer) override;
  void approveFor(std::uint64_t terminalID, std::string reason, Answer answer) override;
  std::string ownerCheckName() override;

  // The dialog on screen, if any (for tests).
  OwnerDialog* dialog() const { return *shown_; }

 private:
  static void show(QWidget* window, const QString& reason, const OwnerDialog::PasswordCheck& check, Answer answer,
                   QPointer<OwnerDialog>& shown);

  OwnerDialog::PasswordCheck check_;
  std::function<bool()> checkable_;
  std::shared_ptr<OwnerWindows> windows_;
  std::shared_ptr<QPointer<OwnerDialog>> shown_ = std::make_shared<QPointer<OwnerDialog>>();
};

// The app's owner check: polkit first, the in-app dialog when polkit cannot
// ask, shown over the windows `windows` finds.
std::shared_ptr<platform::OwnerCheck> makeOwnerCheck(std::shared_ptr<OwnerWindows> windows);

}  // namespace norvo::app_owner
