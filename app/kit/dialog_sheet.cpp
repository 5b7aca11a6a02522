#include "app/kit/dialog_sheet.h"

#include <QEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "app/kit/colours.h"
#include "app/kit/dialog_view.h"
#include "app/kit/dialog_window.h"
#include "kit/palette.h"

namespace norvo::app_kit {

DialogSheet::DialogSheet(QWidget* asker, kit::DialogItem& item) : QObject(asker), asker_(asker), item_(item) {
  subscription_ = item_.subscribe([this] { itemChanged(); });
  if (asker_->isVisible()) {
    appeared_ = true;
    QTimer::singleShot(0, this, [this] { itemChanged(); });
  } else {
    asker_->installEventFilter(this);
  }
}

DialogSheet::~DialogSheet() {
  subscription_.cancel();
  // The card's cancel runs as it goes; the item is the asker's and may be gone.
  delete sheet_.data();
}

bool DialogSheet::eventFilter(QObject* watched, QEvent* event) {
  if (watched == asker_ && event->type() == QEvent::Show && !appeared_) {
    appeared_ = true;
    asker_->removeEventFilter(this);
    // Presented once the asker's window is up, not from inside its show.
    QTimer::singleShot(0, this, [this] { itemChanged(); });
  }
  return false;
}

void DialogSheet::itemChanged() {
  if (!appeared_) return;
  const auto& item = item_.get();
  if (!item) {
    closeShown();
  } else if (!onScreen_) {
    present(*item);
  } else if (shownID_ != item->id) {
    closeShown();  // the waiting content follows once this sheet has gone
  }
}

void DialogSheet::present(const kit::DialogContent& content) {
  onScreen_ = true;
  shownID_ = content.id;
  auto* window = new DialogWindow(asker_->window());
  window->setWindowModality(Qt::WindowModal);
  window->setWindowTitle(QString::fromStdString(content.title));
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  const hosts::Uuid id = content.id;
  auto* card = new NVDialog(content, [this, id] { item_.clearIf(id); }, window);
  window->setCard(card);
  layout->addWidget(card);
  window->setFixedSize(card->size());
  tint(window, QPalette::Window, kit::palette().sheetBackground);

  connect(window, &QDialog::finished, this, [this, window] {
    window->deleteLater();
    // The sheet reports that it has gone after the call that closed it returns.
    QTimer::singleShot(0, this, [this] { sheetGone(); });
  });
  sheet_ = window;
  card_ = card;
  window->show();
}

void DialogSheet::closeShown() {
  if (sheet_ != nullptr && sheet_->isVisible()) sheet_->done(QDialog::Accepted);
}

void DialogSheet::sheetGone() {
  onScreen_ = false;
  const std::optional<hosts::Uuid> remembered = shownID_;
  shownID_.reset();
  const auto& item = item_.get();
  if (item && item->id == remembered) {
    item_.clear();
  } else if (item) {
    present(*item);
  }
  emit settled();
}

}  // namespace norvo::app_kit

#include "moc_dialog_sheet.cpp"
