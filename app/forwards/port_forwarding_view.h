// The Port Forwarding page of a main window: a heading with "New Forward",
// the forwards open on this device ("Running now", whatever their state) and
// the saved forwards of the host book ("Saved"). It reads both models with
// observation and keeps no data of its own but the editor sheet it shows.
#pragma once

#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "app/forwards/forward_editor_sheet.h"
#include "base/observable.h"
#include "forwards/forward_editor.h"
#include "forwards/forwards_model.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace norvo::connect {
class ConnectModel;
}

namespace norvo::app_forwards {

class PortForwardingView : public QWidget {
  Q_OBJECT

 public:
  // Opens an address in the default browser.
  using OpenURL = std::function<void(const QUrl&)>;

  PortForwardingView(forwards::ForwardsModel& forwards, connect::ConnectModel& connect, OpenURL openURL,
                     QWidget* parent = nullptr);
  ~PortForwardingView() override;

  QPushButton* newForwardButton() const { return newForward_; }
  // The rows as drawn now, in order.
  std::vector<QWidget*> runningRows() const;
  std::vector<QWidget*> savedRows() const;
  // The text of an empty card; none while the section has rows.
  QLabel* runningEmpty() const;
  QLabel* savedEmpty() const;
  // The sheet while one is shown.
  ForwardEditorSheet* editor() const { return sheet_; }
  const std::optional<forwards::ForwardEditorItem>& editing() const { return editing_; }

  // Redraws every elapsed time (each running row's one-second schedule does).
  void tick();

 private:
  void render();
  void renderRunning();
  void renderSaved();
  QWidget* runningRow(const forwards::RunningForward& forward);
  QWidget* savedRow(const hosts::SavedForward& saved);
  void edit(forwards::ForwardEditorItem item);
  void editorDone();

  forwards::ForwardsModel& forwards_;
  connect::ConnectModel& connect_;
  OpenURL openURL_;
  QPushButton* newForward_ = nullptr;
  QVBoxLayout* runningRows_ = nullptr;
  QVBoxLayout* savedRows_ = nullptr;
  std::optional<forwards::ForwardEditorItem> editing_;
  QPointer<ForwardEditorSheet> sheet_;
  std::vector<base::Observable::Subscription> watches_;
};

}  // namespace norvo::app_forwards
