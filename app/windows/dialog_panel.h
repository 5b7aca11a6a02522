// MacDialog: a dialog panel showing one dialog content through the kit's
// card: a window-modal sheet of its window, or, when the window is gone, a
// panel of its own centred on the screen. The open dialogs are kept in one
// registry from show to close, so the owner need not hold a shown dialog.
#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>

#include "kit/dialog.h"

namespace norvo::app_kit {
class NVDialog;
}

namespace norvo::app_windows {

class MacDialog : public std::enable_shared_from_this<MacDialog> {
 public:
  static std::shared_ptr<MacDialog> make(kit::DialogContent content, QWidget* parent);
  ~MacDialog();
  MacDialog(const MacDialog&) = delete;
  MacDialog& operator=(const MacDialog&) = delete;

  void show();
  // Only the first call has an effect. The keyboard goes back to what had
  // it, or, when that went with what the answer closed, to the focused pane
  // of the window.
  void close();

  QDialog* panel() const { return panel_; }
  app_kit::NVDialog* card() const { return card_; }
  bool closed() const { return closed_; }
  bool isSheet() const { return sheet_; }
  // Run once when the dialog closes.
  std::function<void()> onClose = [] {};

  // The dialogs shown and not yet closed.
  static std::size_t openCount();

 private:
  MacDialog(kit::DialogContent content, QWidget* parent);

  QPointer<QWidget> parent_;
  QPointer<QDialog> panel_;
  // What had the keyboard when the dialog showed; it gets it back.
  QPointer<QWidget> before_;
  app_kit::NVDialog* card_ = nullptr;
  bool closed_ = false;
  bool sheet_ = false;
  // The card's dismiss action's hold on the dialog; owned by the panel.
  std::weak_ptr<MacDialog>* weakSelf_ = nullptr;
};

}  // namespace norvo::app_windows
