// Shows the dialog an asking view wants (its DialogItem) as a window-modal
// sheet over the view's window, one dialog at a time: a new content waits
// until the sheet of the previous one has gone. Answering or cancelling
// empties the item; a content with the id already on screen changes nothing.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <optional>

#include "base/observable.h"
#include "hosts/uuid.h"
#include "kit/dialog.h"

namespace norvo::app_kit {

class NVDialog;

class DialogSheet : public QObject {
  Q_OBJECT

 public:
  // The item must outlive the sheet; the sheet is a child of the asker.
  DialogSheet(QWidget* asker, kit::DialogItem& item);
  ~DialogSheet() override;

  // The window and card on screen, or null.
  QDialog* sheet() const { return sheet_; }
  NVDialog* card() const { return card_; }

 signals:
  // A sheet has gone away and the next one, if any, is up.
  void settled();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void itemChanged();
  void present(const kit::DialogContent& content);
  void closeShown();
  void sheetGone();

  QWidget* asker_;
  kit::DialogItem& item_;
  base::Observable::Subscription subscription_;
  QPointer<QDialog> sheet_;
  QPointer<NVDialog> card_;
  bool appeared_ = false;
  bool onScreen_ = false;
  std::optional<hosts::Uuid> shownID_;
};

}  // namespace norvo::app_kit
