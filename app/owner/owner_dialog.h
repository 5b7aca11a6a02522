// The confirmation the app shows when no polkit agent can ask the owner: a
// small dialog with the reason, "Cancel" and "Approve". Only a click on
// "Approve" approves; Escape, Enter, closing the
// window or the app's end decline, so a keystroke meant for a terminal never
// approves by accident.
#pragma once

#include <QDialog>
#include <QPointer>
#include <memory>
#include <string>

#include "platform/owner_check.h"

class QLabel;
class QPushButton;

namespace norvo::app_owner {

class OwnerDialog final : public QDialog {
  Q_OBJECT

 public:
  // "Norvo is trying to <reason>."
  explicit OwnerDialog(const QString& reason, QWidget* parent = nullptr);

  QPushButton* approveButton() const { return approve_; }
  QPushButton* cancelButton() const { return cancel_; }
  QString shownReason() const;

 private:
  QLabel* reason_;
  QPushButton* cancel_;
  QPushButton* approve_;
};

// The owner check of the in-app dialog. Approvals may be asked from any
// thread; the dialog always opens on the GUI thread, without blocking it,
// and each answer is given once.
class InAppOwnerCheck final : public platform::OwnerCheck {
 public:
  bool canAsk() override;
  void approve(std::string reason, Answer answer) override;
  std::string ownerCheckName() override;

  // The dialog on screen, if any (for tests).
  OwnerDialog* dialog() const { return *shown_; }

 private:
  static void show(const QString& reason, Answer answer, QPointer<OwnerDialog>& shown);

  std::shared_ptr<QPointer<OwnerDialog>> shown_ = std::make_shared<QPointer<OwnerDialog>>();
};

// The app's owner check: polkit first, the in-app dialog when polkit cannot ask.
std::shared_ptr<platform::OwnerCheck> makeOwnerCheck();

}  // namespace norvo::app_owner
