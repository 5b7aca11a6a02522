// One sheet the hosts page presents from an item of its state: made when an
// item of another identity comes, closed when the item goes, and the item
// cleared when the user dismisses the sheet. A sheet nobody makes shows
// nothing, and its item is cleared at once instead of lingering.
#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>

namespace norvo::app_hosts {

class SheetSlot {
 public:
  // `owner` outlives the sheet and runs the deferred clearing.
  void sync(QObject* owner, const std::optional<std::string>& identity, const std::function<QDialog*()>& make,
            const std::function<void()>& clear);
  QDialog* shown() const { return dialog_; }

 private:
  QPointer<QDialog> dialog_;
  std::optional<std::string> identity_;  // of the item last made for
};

}  // namespace norvo::app_hosts
