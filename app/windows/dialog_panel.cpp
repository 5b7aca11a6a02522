/*
 * Shows a dialog card in a panel and brings the keyboard back when it closes. The card's answer
 * reaches close() through a weak pointer that show() fills, while Escape and the close button go
 * through the card's own cancel first. From show() to close() the registry owns the dialog, and
 * close() runs onClose before it gives that ownership up.
 */
#include "app/windows/dialog_panel.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <map>

#include "app/kit/dialog_view.h"
#include "app/windows/window_controller.h"

namespace norvo::app_windows {
namespace {

std::map<const MacDialog*, std::shared_ptr<MacDialog>>& openDialogs() {
  static std::map<const MacDialog*, std::shared_ptr<MacDialog>> dialogs;
  return dialogs;
}

}  // namespace

std::shared_ptr<MacDialog> MacDialog::make(kit::DialogContent content, QWidget* parent) {
  return std::shared_ptr<MacDialog>(new MacDialog(std::move(content), parent));
}

MacDialog::MacDialog(kit::DialogContent content, QWidget* parent) : parent_(parent) {
  // Parented when shown: the window may be gone by then.
  panel_ = new QDialog(nullptr);
  panel_->resize(470, 200);
  auto* layout = new QVBoxLayout(panel_);
  layout->setContentsMargins(0, 0, 0, 0);
  // The card's answers close the dialog; the action holds it weakly.
  std::weak_ptr<MacDialog>* self = new std::weak_ptr<MacDialog>();
  // The weak pointer is still empty here: no shared_ptr owns the object during its constructor, so
  // an answer can close the dialog only after show().
  card_ = new app_kit::NVDialog(std::move(content), [self] {
    if (auto dialog = self->lock()) dialog->close();
  }, panel_);
  // Freed with the panel, not with the dialog, because the panel and the card holding this pointer
  // are deleted later.
  QObject::connect(panel_, &QObject::destroyed, [self] { delete self; });
  layout->addWidget(card_);
  QObject::connect(panel_, &QDialog::rejected, [this] {
    // Escape or the window's close button: the card's cancel, then close.
    if (!closed_ && card_ != nullptr && !card_->answered()) card_->escape();
  });
  weakSelf_ = self;
}

MacDialog::~MacDialog() {
  // Deferred, since the dialog may go while a signal of this panel is still being handled.
  if (panel_) panel_->deleteLater();
}

void MacDialog::show() {
  if (closed_) return;
  *weakSelf_ = weak_from_this();
  openDialogs()[this] = shared_from_this();
  before_ = QApplication::focusWidget();
  if (parent_) {
    sheet_ = true;
    panel_->setParent(parent_->window(), Qt::Dialog);
    panel_->setWindowModality(Qt::WindowModal);
    panel_->show();
    return;
  }
  sheet_ = false;
  panel_->setParent(nullptr, Qt::Dialog);
  panel_->setWindowModality(Qt::NonModal);
  panel_->adjustSize();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = panel_->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    panel_->move(frame.topLeft());
  }
  panel_->show();
  panel_->raise();
  panel_->activateWindow();
}

void MacDialog::close() {
  if (closed_) return;
  // Set before hiding and onClose, so a nested close() returns at once and a late rejection no
  // longer reaches the card.
  closed_ = true;
  // onClose may drop the owner's pointer and the erase below drops the registry's; this one keeps
  // the object alive to the end of the call.
  auto keep = shared_from_this();
  if (panel_) panel_->hide();
  onClose();
  openDialogs().erase(this);
  // After what the answer changed has been drawn (a closed pane, a new one).
  QPointer<QWidget> window = parent_ ? parent_->window() : nullptr;
  QTimer::singleShot(0, qApp, [back = before_, window] {
    if (back && back->isVisible() && back->isEnabled() && back->focusPolicy() != Qt::NoFocus)
      return back->setFocus(Qt::OtherFocusReason);
    if (auto* controller = qobject_cast<MacWindowController*>(window.data())) controller->takeKeyboardBack();
  });
}

std::size_t MacDialog::openCount() { return openDialogs().size(); }

}  // namespace norvo::app_windows
