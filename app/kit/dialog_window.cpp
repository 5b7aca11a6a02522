/*
 * Hands closing and the answer keys to the card while there is one.
 */
#include "app/kit/dialog_window.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace norvo::app_kit {

void DialogWindow::reject() {
  // Does not call QDialog::reject(): closing is left to the card's dismiss callback.
  if (card_ != nullptr) card_->escape();
}

void DialogWindow::keyPressEvent(QKeyEvent* event) {
  if (card_ != nullptr &&
      (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape)) {
    // The card accepts all three keys, so the event does not climb back to this window and loop.
    QCoreApplication::sendEvent(card_, event);
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace norvo::app_kit
