// The sheet in which the user makes a new saved port forward or changes or
// deletes one: the host, the port there and here, what it is, and whether it
// starts with the host's first connection. It edits a copy (ForwardEditor);
// the book changes only on Save or Delete.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QMessageBox>
#include <QPointer>
#include <functional>

#include "app/kit/form_kit.h"
#include "forwards/forward_editor.h"

namespace norvo::app_forwards {

class ForwardEditorSheet : public app_kit::NVSheet {
  Q_OBJECT

 public:
  // `done` runs once, when the sheet closes by Save, Delete or Cancel.
  ForwardEditorSheet(connect::ConnectModel& connect, forwards::ForwardsModel& forwards, forwards::ForwardEditorItem item,
                     std::function<void()> done, QWidget* parent);

  const forwards::ForwardEditor& editor() const { return editor_; }
  QComboBox* hostPicker() const { return host_; }
  app_kit::FormField* remotePortField() const { return remote_; }
  app_kit::FormField* localPortField() const { return local_; }
  app_kit::FormField* labelField() const { return label_; }
  QCheckBox* startSwitch() const { return starts_; }
  // None for a new forward.
  app_kit::FormDestructiveRow* deleteRow() const { return delete_; }
  // The confirmation while it is shown.
  QMessageBox* deleteQuestion() const { return question_; }

  void save();
  void askToDelete();

 private:
  app_kit::FormField* portField(const QString& prompt, const QString& identifier,
                                std::string (forwards::ForwardEditor::*read)() const,
                                void (forwards::ForwardEditor::*write)(std::string_view));
  QWidget* startRow();
  void finish();

  forwards::ForwardEditor editor_;
  std::function<void()> done_;
  connect::ConnectModel& connect_;
  QComboBox* host_ = nullptr;
  app_kit::FormField* remote_ = nullptr;
  app_kit::FormField* local_ = nullptr;
  app_kit::FormField* label_ = nullptr;
  QCheckBox* starts_ = nullptr;
  app_kit::FormDestructiveRow* delete_ = nullptr;
  QPointer<QMessageBox> question_;
  bool finished_ = false;
};

}  // namespace norvo::app_forwards
