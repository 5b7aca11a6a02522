// The panel a question's dialog shows in: the dialog kit's card in a
// window-modal sheet of the asking terminal's window, or, without one, a free
// panel centred on the screen, raised and activated (a Wayland compositor may
// refuse it the focus). A window closing under a sheet closes the sheet
// unanswered, so its question is answered with cancel and the queue goes on.
#pragma once

#include <QDialog>
#include <QPointer>
#include <memory>

#include "app/kit/dialog_view.h"
#include "connect/host_questions.h"

namespace norvo::app_connect {

class QuestionPanel final : public connect::DialogPanel, public std::enable_shared_from_this<QuestionPanel> {
 public:
  // Shows `content` on `parent`'s window, or as a free panel for none.
  static std::shared_ptr<QuestionPanel> show(kit::DialogContent content, QWidget* parent);
  ~QuestionPanel() override;

  // Ends the dialog: unanswered, its content's cancel runs; then `onClose`.
  void close() override;

  QDialog* window() const { return window_; }
  app_kit::NVDialog* card() const { return card_; }
  bool isSheet() const { return sheet_; }

 private:
  QuestionPanel() = default;

  QPointer<QDialog> window_;
  QPointer<app_kit::NVDialog> card_;
  QPointer<QObject> watcher_;
  bool sheet_ = false;
  bool closed_ = false;
};

// The presenter the question queue shows its dialogs with; its windows are
// QWidget windows.
connect::Presenter questionPresenter();

}  // namespace norvo::app_connect
