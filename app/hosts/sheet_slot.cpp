#include "app/hosts/sheet_slot.h"

#include <QMetaObject>

namespace norvo::app_hosts {

void SheetSlot::sync(QObject* owner, const std::optional<std::string>& identity, const std::function<QDialog*()>& make,
                     const std::function<void()>& clear) {
  if (identity == identity_) return;
  if (dialog_) {
    // Told first, so that its closing is not taken for a dismissal.
    QDialog* old = dialog_.data();
    dialog_ = nullptr;
    old->close();
  }
  identity_ = identity;
  if (!identity) return;
  QDialog* made = make ? make() : nullptr;
  if (made == nullptr) {
    // Cleared once this render is over: the page renders again on a change.
    QMetaObject::invokeMethod(owner, clear, Qt::QueuedConnection);
    return;
  }
  dialog_ = made;
  made->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(made, &QDialog::finished, owner, [this, made, clear] {
    if (dialog_ != made) return;
    dialog_ = nullptr;
    clear();
  });
  made->open();
}

}  // namespace norvo::app_hosts
