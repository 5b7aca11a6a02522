// The body of the host editor: the connection segments, the cards of the
// connection kind (address, SSH, shells; address, telnet; or the serial
// port card), the label and group, the kind and colour, the trusted host
// keys and "Remove Host". Every control writes into the draft it is given;
// `edited` tells the panel after each change.
#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <array>

#include "app/hosts/editor_rows.h"
#include "app/hosts/serial_port_fields.h"
#include "base/observable.h"
#include "connect/host_editor.h"

namespace norvo::app_kit {
class ColourSwatches;
class HostTile;
}  // namespace norvo::app_kit

namespace norvo::app_hosts {

class HostEditorFields : public QWidget {
  Q_OBJECT

 public:
  HostEditorFields(connect::HostDraft& draft, connect::SerialFolders folders, QWidget* parent = nullptr);

  QAbstractButton* connectionButton(hosts::HostConnection connection) const;
  QLineEdit* addressField() const { return address_->edit(); }
  QLineEdit* sshPortField() const { return sshPort_; }
  QLineEdit* telnetPortField() const { return telnetPort_; }
  QLineEdit* userField() const { return user_->edit(); }
  QLineEdit* jumpField() const { return jump_->edit(); }
  QCheckBox* agentSwitch() const { return agent_; }
  QLabel* agentWarning() const { return agentWarning_; }
  QLabel* keptAgentNote() const { return keptAgentNote_; }
  QAbstractButton* keepButton(connect::KeepSetting keep) const;
  QLabel* keepNote() const { return keepNote_; }
  QLabel* cloudNote() const { return cloudNote_; }
  QLineEdit* labelField() const { return label_->edit(); }
  QComboBox* groupPicker() const { return group_; }
  QComboBox* kindPicker() const { return kind_; }
  app_kit::ColourSwatches* swatches() const { return swatches_; }
  app_kit::HostTile* tile() const { return tile_; }
  ThroughPicker* telnetThrough() const { return telnetThrough_; }
  SerialPortFields* serial() const { return serial_; }
  QWidget* sshCard() const { return sshCard_; }
  QWidget* telnetCard() const { return telnetCard_; }
  QWidget* addressCard() const { return addressCard_; }
  QWidget* shellsCard() const { return shellsCard_; }
  // Each trusted key as its name and fingerprint; none without the card.
  QWidget* keysCard() const { return keysCard_; }
  QStringList keyLines() const;
  QPushButton* removeButton() const { return remove_; }

  // Everything shown afresh from the draft and the book.
  void refresh();

 signals:
  void edited();
  void removeAsked();

 private:
  QWidget* portRow(const QString& title, const QString& prompt, QLineEdit*& field);
  void portEdited(QLineEdit* field);
  void changed();

  connect::HostDraft& draft_;
  QString appName_;
  std::array<QAbstractButton*, 3> connections_{};
  std::array<QAbstractButton*, 3> keeps_{};
  QWidget* addressCard_;
  app_kit::HostTile* tile_;
  EditorField* address_;
  QLabel* cloudNote_;
  QWidget* sshCard_;
  QLineEdit* sshPort_ = nullptr;
  EditorField* user_;
  EditorField* jump_;
  QCheckBox* agent_;
  QLabel* agentWarning_;
  QLabel* keptAgentNote_;
  QWidget* shellsCard_;
  QLabel* keepNote_;
  QWidget* telnetCard_;
  QLineEdit* telnetPort_ = nullptr;
  ThroughPicker* telnetThrough_;
  SerialPortFields* serial_;
  EditorField* label_;
  QComboBox* group_;
  QComboBox* kind_;
  app_kit::ColourSwatches* swatches_;
  QWidget* keysCard_ = nullptr;
  QPushButton* remove_ = nullptr;
  base::Observable::Subscription bookWatch_;
  base::Observable::Subscription machineWatch_;
};

}  // namespace norvo::app_hosts
