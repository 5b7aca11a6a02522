// The panel beside the hosts page in which a host is edited: a copy of the
// host, reported to the page on every edit, stored through the connect
// model on Save. This least form edits the name, address, user and port of
// an SSH host.
#pragma once

#include <QWidget>
#include <functional>

#include "connect/hosts_page.h"

class QLineEdit;
class QPushButton;

namespace norvo::app_hosts {

class HostEditorPanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 380;

  struct Hooks {
    std::function<void(const hosts::SavedHost&)> onDraft;
    std::function<void()> done;
  };
  HostEditorPanel(connect::ConnectModel& model, connect::HostEditorItem item, Hooks hooks, QWidget* parent = nullptr);

  const hosts::SavedHost& host() const { return host_; }
  QLineEdit* labelField() const { return label_; }
  QLineEdit* addressField() const { return address_; }
  QLineEdit* userField() const { return user_; }
  QLineEdit* portField() const { return port_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* cancelButton() const { return cancel_; }

  void saveAndClose();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void edited();

  connect::ConnectModel& model_;
  connect::HostEditorItem item_;
  hosts::SavedHost host_;
  Hooks hooks_;
  QLineEdit* label_;
  QLineEdit* address_;
  QLineEdit* user_;
  QLineEdit* port_;
  QPushButton* save_;
  QPushButton* cancel_;
};

}  // namespace norvo::app_hosts
