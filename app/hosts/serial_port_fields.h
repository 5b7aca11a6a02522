// The console rows of the host editor: the picker of the machine whose
// keeper holds a console, and the serial port card with its device, this
// computer's ports and another host's ports listed through the core, and
// the line settings. Both write only into the editor's draft.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <functional>
#include <memory>

#include "app/hosts/editor_rows.h"
#include "connect/host_editor.h"

class QProgressBar;

namespace norvo::app_hosts {

class ThroughPicker : public QWidget {
  Q_OBJECT

 public:
  ThroughPicker(connect::HostDraft& draft, std::string_view here, QWidget* parent = nullptr);
  QComboBox* picker() const { return picker_; }
  QLabel* note() const { return note_; }
  // The entries and the selection afresh from the draft and the book.
  void refresh();

 signals:
  void chosen();

 private:
  connect::HostDraft& draft_;
  std::string here_;
  QComboBox* picker_;
  QLabel* note_;
};

class SerialPortFields : public EditorCard {
  Q_OBJECT

 public:
  SerialPortFields(connect::HostDraft& draft, connect::SerialFolders folders, QString appName,
                   QWidget* parent = nullptr);

  ThroughPicker* through() const { return through_; }
  QLineEdit* deviceField() const { return device_->edit(); }
  // This computer's ports, shown while no other host holds the port.
  QToolButton* localPorts() const { return localPorts_; }
  // The through host's ports: a menu once listed, a progress bar while
  // asking, else the list button.
  QToolButton* hostPorts() const { return hostPorts_; }
  QProgressBar* progress() const { return progress_; }
  QToolButton* listButton() const { return listButton_; }
  QLabel* listError() const { return listError_; }
  QComboBox* speed() const { return speed_; }
  QComboBox* dataBits() const { return dataBits_; }
  QComboBox* parity() const { return parity_; }
  QComboBox* stopBits() const { return stopBits_; }
  QComboBox* flow() const { return flow_; }
  QLabel* note() const { return note_; }
  // The menus' entries as they would be built now.
  QStringList localPortTitles() const;
  QStringList hostPortTitles() const;

  // Starts afresh: nothing listed, no request, no error (shown again).
  void restart();
  void refresh();

 signals:
  void edited();

 private:
  hosts::SerialSettings settings() const;
  void write(const std::function<void(hosts::SerialSettings&)>& change);
  void fillLocalMenu();
  void fillHostMenu();

  connect::HostDraft& draft_;
  connect::SerialFolders folders_;
  std::shared_ptr<connect::PortListing> listing_;
  ThroughPicker* through_;
  EditorField* device_;
  QToolButton* localPorts_;
  QToolButton* hostPorts_;
  QProgressBar* progress_;
  QToolButton* listButton_;
  QLabel* listError_;
  QComboBox* speed_;
  QComboBox* dataBits_;
  QComboBox* parity_;
  QComboBox* stopBits_;
  QComboBox* flow_;
  QLabel* note_;
};

}  // namespace norvo::app_hosts
