/*
 * Puts a question's card into a dialog window and ties the window's life to a shared panel object.
 * The card's callback and the parent's watcher both end in close(), which takes effect once: it
 * tells the card it is gone, removes the window and last calls `onClose`. Both hold the panel
 * weakly, so the caller of show() must keep the returned pointer; dropping the last one destroys
 * the window without `onClose`.
 */
#include "app/connect/question_panel.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "app/kit/colours.h"
#include "app/kit/dialog_window.h"
#include "kit/palette.h"

namespace norvo::app_connect {
namespace {

// Closes the panel when the window it is a sheet of closes or goes away.
class ParentWatcher : public QObject {
 public:
  ParentWatcher(QWidget* parent, std::weak_ptr<QuestionPanel> panel) : QObject(parent), panel_(std::move(panel)) {
    parent->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Close || event->type() == QEvent::Hide)
      if (auto panel = panel_.lock()) panel->close();
    // False lets the window handle the event as usual; the watcher only listens.
    return false;
  }

 private:
  std::weak_ptr<QuestionPanel> panel_;
};

}  // namespace

std::shared_ptr<QuestionPanel> QuestionPanel::show(kit::DialogContent content, QWidget* parent) {
  std::shared_ptr<QuestionPanel> panel(new QuestionPanel());
  QWidget* owner = parent != nullptr ? parent->window() : nullptr;
  auto* window = new app_kit::DialogWindow(owner);
  // The panel deletes the window itself, in close() or its destructor.
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  // Read before `content` is moved into the card.
  window->setWindowTitle(QString::fromStdString(content.title));
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  std::weak_ptr<QuestionPanel> weak = panel;
  auto* card = new app_kit::NVDialog(std::move(content), [weak] {
    if (auto self = weak.lock()) self->close();
  }, window);
  window->setCard(card);
  layout->addWidget(card);
  window->setFixedSize(card->size());
  app_kit::tint(window, QPalette::Window, kit::palette().sheetBackground);
  panel->window_ = window;
  panel->card_ = card;
  panel->sheet_ = owner != nullptr;
  if (owner != nullptr) {
    window->setWindowModality(Qt::WindowModal);
    panel->watcher_ = new ParentWatcher(owner, weak);
    window->show();
  } else {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }
    window->show();
    window->raise();
    window->activateWindow();
  }
  return panel;
}

QuestionPanel::~QuestionPanel() {
  // The QPointers are null if the owner window has already deleted its children, and deleting null
  // does nothing.
  delete watcher_.data();
  delete window_.data();
}

void QuestionPanel::close() {
  if (closed_) return;
  // Set before anything else, so that a step below leading back into close() returns at once.
  closed_ = true;
  auto keep = shared_from_this();  // `onClose` may let go of the last holder
  if (card_ != nullptr) card_->goneOffScreen();
  if (window_ != nullptr) {
    window_->hide();
    window_->deleteLater();
  }
  if (watcher_ != nullptr) watcher_->deleteLater();
  onClose();
}

connect::Presenter questionPresenter() {
  return [](kit::DialogContent content, connect::WindowRef parent) -> std::shared_ptr<connect::DialogPanel> {
    // The cast checks nothing: `parent` must have been made from a QWidget pointer, or be null for
    // a free panel.
    auto* widget = static_cast<QWidget*>(const_cast<void*>(parent));
    return QuestionPanel::show(std::move(content), widget);
  };
}

}  // namespace norvo::app_connect
