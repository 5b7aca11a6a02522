#include "app/windows/device_key_failure_alert.h"

#include <QTimer>

#include "app/windows/dialog_panel.h"
#include "kit/text.h"

namespace norvo::app_windows {

kit::DialogContent deviceKeyFailureContent(const std::optional<connect::InstallFailure>& failure) {
  kit::DialogContent content(kit::DialogContent::Glyph{"!", kit::DialogContent::Tone::kError},
                             "This device's key is not on " + (failure ? failure->host : std::string("the host")));
  content.paragraphs = {kit::sentenceCased(failure ? failure->reason : std::string()) +
                        " The next login there asks for the password again."};
  // "OK" only dismisses; clearing the failure is the dismissal's own doing.
  content.actions = {{"OK", kit::DialogContent::Action::Kind::kPrimary, [](const std::string&) {}}};
  return content;
}

DeviceKeyFailureAlert::DeviceKeyFailureAlert(connect::KeyRecords& records, QWidget* window)
    : records_(records), window_(window) {
  watch_ = records_.subscribe([this] { follow(); });
  // A window made while a failure stands tells it once it is on screen.
  QTimer::singleShot(0, &postedLook_, [this] { follow(); });
}

DeviceKeyFailureAlert::~DeviceKeyFailureAlert() { takeDown(); }

MacDialog* DeviceKeyFailureAlert::shown() const { return dialog_ && !dialog_->closed() ? dialog_.get() : nullptr; }

void DeviceKeyFailureAlert::follow() {
  // A window can outlive the app's records: its deletion is posted, as may
  // be this first look.
  if (!watch_.live()) return;
  const auto& failure = records_.installFailure();
  if (failure && failure == told_ && shown() != nullptr) return;
  takeDown();
  if (!failure || window_.isNull()) return;
  told_ = failure;
  dialog_ = MacDialog::make(deviceKeyFailureContent(failure), window_);
  // However the user sends the alert away (OK, Escape, the sheet closed),
  // the failure has been told: every window's alert goes.
  dialog_->onClose = [this] { dismissed(); };
  dialog_->show();
}

// Runs inside the dialog's own onClose, which therefore is left as it is.
void DeviceKeyFailureAlert::dismissed() {
  dialog_.reset();
  told_.reset();
  records_.setInstallFailure(std::nullopt);
}

// Taken down by the app, not the user: the failure stays as it is.
void DeviceKeyFailureAlert::takeDown() {
  told_.reset();
  if (auto dialog = std::exchange(dialog_, nullptr)) {
    dialog->onClose = [] {};
    dialog->close();
  }
}

}  // namespace norvo::app_windows
