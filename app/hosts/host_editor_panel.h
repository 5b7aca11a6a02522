// The panel beside the hosts page in which a host is edited: a header with
// its title and close button, the host's fields in a scrolling body, and
// Save and Connect. It edits a copy of the host, tells the page of each
// edit, and stores the host through the connect model only on Save,
// Connect or Remove Host.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

#include "app/hosts/host_editor_fields.h"
#include "connect/host_editor.h"
#include "connect/hosts_page.h"

class QLabel;
class QMessageBox;
class QPushButton;
class QToolButton;

namespace norvo::app_hosts {

class HostEditorPanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 380;

  struct Hooks {
    std::function<void(const hosts::SavedHost&)> onDraft;
    std::function<void(const hosts::SavedHost&, const connect::cv1::Destination&)> connect;
    std::function<void()> done;
    // Where this computer's serial ports are read; the system's by default.
    connect::SerialFolders serialFolders;
  };
  HostEditorPanel(connect::ConnectModel& model, connect::HostEditorItem item, Hooks hooks, QWidget* parent = nullptr);

  const hosts::SavedHost& host() const { return draft_.host(); }
  const connect::HostDraft& draft() const { return draft_; }
  HostEditorFields* fields() const { return fields_; }
  QLineEdit* labelField() const { return fields_->labelField(); }
  QLineEdit* addressField() const { return fields_->addressField(); }
  QLineEdit* userField() const { return fields_->userField(); }
  QLineEdit* portField() const { return fields_->sshPortField(); }
  QPushButton* saveButton() const { return save_; }
  QPushButton* connectButton() const { return connect_; }
  QToolButton* closeButton() const { return close_; }
  QLabel* refusalLine() const { return refusal_; }
  QMessageBox* removalQuestion() const { return question_; }

  void saveAndClose();
  void saveAndConnect();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void edited();
  void updateButtons();
  void askToRemove();
  void finish();

  connect::ConnectModel& model_;
  connect::HostDraft draft_;
  Hooks hooks_;
  HostEditorFields* fields_;
  QToolButton* close_;
  QLabel* refusal_;
  QPushButton* save_;
  QPushButton* connect_;
  QPointer<QMessageBox> question_;
  bool finished_ = false;  // closed: the page drops the panel once control is back
};

}  // namespace norvo::app_hosts
