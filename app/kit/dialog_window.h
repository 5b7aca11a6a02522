// The window around a dialog card: Escape, Return and the window's close
// button go to the card, so the dialog ends through the card either way.
#pragma once

#include <QDialog>
#include <QPointer>

#include "app/kit/dialog_view.h"

namespace norvo::app_kit {

class DialogWindow : public QDialog {
 public:
  explicit DialogWindow(QWidget* parent) : QDialog(parent) {}
  void setCard(NVDialog* card) { card_ = card; }
  void reject() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QPointer<NVDialog> card_;
};

}  // namespace norvo::app_kit
