/*
 * Asks the owner for a password in a dialog and turns the outcome into one answer for the caller.
 * A request is queued to the GUI thread, which picks the window and opens the dialog there; each
 * typed password is then checked on a thread of its own, and the result is queued back. The dialog
 * may be gone by then, so the result is dropped unless it still exists. Closing, cancelling and
 * deletion all end in the same answer slot, which is emptied on first use.
 */
#include "app/owner/owner_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <string.h>

#include <thread>

#include "platform/own_password.h"
#include "platform/polkit_owner_check.h"

namespace norvo::app_owner {

OwnerDialog::OwnerDialog(const QString& reason, PasswordCheck check, QWidget* parent)
    : QDialog(parent), check_(std::move(check)) {
  setWindowTitle(QApplication::applicationDisplayName().isEmpty() ? QStringLiteral("Norvo")
                                                                  : QApplication::applicationDisplayName());
  // The dialog frees itself once it closes, so nobody else may delete it or keep a plain pointer
  // to it; the code here holds it through QPointer.
  setAttribute(Qt::WA_DeleteOnClose);
  auto* icon = new QLabel(this);
  const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(side, side));
  icon->setAlignment(Qt::AlignTop);

  auto* heading = new QLabel(tr("Approve the use of this computer's key"), this);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  reason_ = new QLabel(tr("Norvo is trying to %1.").arg(reason), this);
  reason_->setWordWrap(true);
  reason_->setTextFormat(Qt::PlainText);  // a host name is never markup
  reason_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  reason_->setObjectName("owner.reason");

  password_ = new QLineEdit(this);
  password_->setEchoMode(QLineEdit::Password);
  password_->setPlaceholderText(tr("Your password"));
  password_->setAccessibleName(tr("Your password"));
  problem_ = new QLabel(this);
  problem_->setObjectName("owner.problem");
  problem_->setWordWrap(true);
  problem_->hide();

  auto* buttons = new QDialogButtonBox(this);
  cancel_ = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
  // ActionRole keeps the button box from treating a click as acceptance: the click only starts
  // tryPassword, and accept() is called solely after a check has passed.
  approve_ = buttons->addButton(tr("Approve"), QDialogButtonBox::ActionRole);
  // Enter in the field tries the password typed there, as in any password
  // prompt; with the field empty it does nothing. No button is the
  // default, so Enter never presses one as well.
  for (QPushButton* b : {cancel_, approve_}) {
    b->setDefault(false);
    b->setAutoDefault(false);
  }
  approve_->setEnabled(false);
  connect(password_, &QLineEdit::textChanged, this, [this](const QString& text) { approve_->setEnabled(!text.isEmpty()); });
  connect(password_, &QLineEdit::returnPressed, this, &OwnerDialog::tryPassword);
  connect(approve_, &QPushButton::clicked, this, &OwnerDialog::tryPassword);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* texts = new QVBoxLayout;
  texts->addWidget(heading);
  texts->addWidget(reason_);
  texts->addWidget(password_);
  texts->addWidget(problem_);
  texts->addStretch(1);
  auto* top = new QHBoxLayout;
  top->addWidget(icon);
  top->addLayout(texts, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(buttons);
  setMinimumWidth(380);
  password_->setFocus();
}

void OwnerDialog::growToFit() {
  // A wrapped reason takes the height its width needs; the window grows
  // for the line that now shows, rather than cutting the reason.
  layout()->activate();
  // With wrapped labels the height depends on the width, so sizeHint() alone could be too small.
  // If the layout needs 210 at width 380 and the window is 180 high, it becomes 380 by 210; a
  // window already tall enough is left alone, never shrunk.
  const int needed = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width()) : sizeHint().height();
  if (needed > height()) resize(width(), needed);
}

QString OwnerDialog::shownReason() const { return reason_->text(); }

// A hidden label may still hold the words of an earlier try, so its text counts only while it is
// visible.
QString OwnerDialog::shownProblem() const { return problem_->isVisible() ? problem_->text() : QString(); }

void OwnerDialog::tryPassword() {
  // returnPressed also fires on an empty field, where Approve is disabled but Enter still arrives.
  if (password_->text().isEmpty() || !check_) return;
  std::string typed = password_->text().toStdString();
  password_->clear();
  // With the field and Approve disabled, a second check cannot start while one is running. Cancel
  // stays usable, and the late result then finds no dialog.
  password_->setEnabled(false);
  approve_->setEnabled(false);
  problem_->hide();
  // PAM may take seconds to refuse a wrong password: asked off this thread.
  std::thread([check = check_, typed = std::move(typed), alive = std::weak_ptr<bool>(alive_),
               self = QPointer<OwnerDialog>(this)]() mutable {
    // Runs on the worker thread and may block; no widget may be touched here.
    base::Status checked = check(typed);
    ::explicit_bzero(typed.data(), typed.size());
    // Posted to the application object rather than the dialog, which may already be deleted. The
    // test for that is made inside the queued call, on the GUI thread where the dialog lives.
    QMetaObject::invokeMethod(
        qApp,
        [checked = std::move(checked), alive, self] {
          if (alive.expired() || !self) return;
          if (checked) return self->accept();
          // Every failed check ends here with the same words, and the field is opened again for
          // another try. Approve stays disabled until something is typed.
          self->password_->setEnabled(true);
          self->password_->setFocus();
          self->problem_->setText(tr("That is not your password."));
          self->problem_->show();
          self->growToFit();
        },
        Qt::QueuedConnection);
  }).detach();
}

InAppOwnerCheck::InAppOwnerCheck(OwnerDialog::PasswordCheck check, std::shared_ptr<OwnerWindows> windows,
                                 std::function<bool()> checkable)
    : checkable_(checkable ? std::move(checkable)
                 : check  ? std::function<bool()>([] { return true; })
                          : std::function<bool()>(platform::ownPasswordCanBeChecked)),
      windows_(std::move(windows)) {
  // Assigned in the body on purpose: check_ is declared before checkable_, so moving `check` in
  // the initializer list would empty it before checkable_'s initializer tests it.
  check_ = check ? std::move(check) : OwnerDialog::PasswordCheck(platform::checkOwnPassword);
}

bool InAppOwnerCheck::canAsk() { return QApplication::instance() != nullptr && checkable_(); }

std::string InAppOwnerCheck::ownerCheckName() { return "your password"; }

void InAppOwnerCheck::approve(std::string reason, Answer answer) {
  // Terminal 0 stands for no terminal, which sends the dialog to the active window.
  approveFor(0, std::move(reason), std::move(answer));
}

void InAppOwnerCheck::approveFor(std::uint64_t terminalID, std::string reason, Answer answer) {
  auto* app = QApplication::instance();
  // Both refusals are answered directly, on the caller's thread and before this call returns; only
  // a request that can be shown is queued.
  if (app == nullptr) return answer(std::unexpected(platform::ownerCannotAsk("the app shows no windows")));
  if (!checkable_()) return answer(std::unexpected(platform::ownerCannotAsk("no password of this account can pass")));
  const QString text = QString::fromStdString(reason);
  // Queued even on the GUI thread: the answer never comes inside approve.
  QMetaObject::invokeMethod(
      app,
      [shown = shown_, check = check_, windows = windows_, terminalID, text, answer = std::move(answer)]() mutable {
        // Looked up when shown, not when asked: the pane may have moved to
        // another window meanwhile.
        QWidget* window = windows && windows->windowOf && terminalID != 0 ? windows->windowOf(terminalID) : nullptr;
        // The lambda captures copies and shared pointers instead of `this`, and show is static, so
        // a queued request still works after the check object is gone. activeWindow() may be null
        // too; the dialog then has no parent.
        show(window != nullptr ? window : QApplication::activeWindow(), text, check, std::move(answer), *shown);
      },
      Qt::QueuedConnection);
}

void InAppOwnerCheck::show(QWidget* window, const QString& reason, const OwnerDialog::PasswordCheck& check,
                           Answer answer, QPointer<OwnerDialog>& shown) {
  auto* dialog = new OwnerDialog(reason, check, window);
  // Remembers the latest dialog only. A second request replaces the pointer while the first dialog
  // stays open and keeps its own answer.
  shown = dialog;
  // finished comes once: from a button, Escape, the window's close, or the
  // dialog's deletion with the app.
  auto once = std::make_shared<Answer>(std::move(answer));
  QObject::connect(dialog, &QDialog::finished, dialog, [once](int result) {
    if (!*once) return;
    // The slot is emptied before the answer is called, so the `destroyed` handler that follows a
    // normal close finds nothing left to give.
    auto give = std::exchange(*once, nullptr);
    if (result == QDialog::Accepted) return give({});
    give(std::unexpected(platform::ownerCancelled("the owner said no")));
  });
  QObject::connect(dialog, &QObject::destroyed, [once] {
    if (auto give = std::exchange(*once, nullptr)) give(std::unexpected(platform::ownerCancelled("the dialog went away")));
  });
  // open() makes it window-modal: only the terminal's own window waits.
  dialog->open();
  // The window is raised first so that the dialog, raised after it, ends up on top.
  if (window != nullptr) window->raise();
  dialog->raise();
  dialog->activateWindow();
}

std::shared_ptr<platform::OwnerCheck> makeOwnerCheck(std::shared_ptr<OwnerWindows> windows) {
  // The null check selects the PAM check and, with it, the probe of whether this account's
  // password can be checked at all.
  return std::make_shared<platform::FallbackOwnerCheck>(std::make_shared<platform::PolkitOwnerCheck>(),
                                                        std::make_shared<InAppOwnerCheck>(nullptr, std::move(windows)));
}

}  // namespace norvo::app_owner

#include "moc_owner_dialog.cpp"
