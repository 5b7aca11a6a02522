// The group editor sheet: a group's name, colour and jump host ("Through"),
// and for a stored group its hosts and, where the user may, "Delete Group".
// It edits a copy and writes the book only through the connect model.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <functional>

#include "app/kit/form_kit.h"
#include "base/observable.h"
#include "connect/hosts_page.h"

class QLabel;


namespace norvo::app_kit {
class ColourSwatches;
}

namespace norvo::app_hosts {

class GroupEditorSheet : public app_kit::NVSheet {
  Q_OBJECT

 public:
  GroupEditorSheet(connect::ConnectModel& model, connect::GroupEditorItem item, std::function<void()> done,
                   QWidget* parent);

  const hosts::HostGroup& group() const { return group_; }
  app_kit::FormField* nameField() const { return name_; }
  app_kit::FormField* jumpField() const { return jump_; }
  app_kit::ColourSwatches* swatches() const { return swatches_; }
  // The host rows' second lines, in book order; "No hosts yet." alone when none.
  QStringList hostLines() const;
  app_kit::FormDestructiveRow* deleteRow() const { return delete_; }
  // The line under the fields when a save was refused; hidden otherwise.
  QLabel* problemLine() const { return problem_; }
  QMessageBox* deleteQuestion() const { return question_; }

  void save();
  void askToDelete();

 private:
  void fillHosts();

  connect::ConnectModel& model_;
  bool isNew_;
  hosts::HostGroup group_;
  std::function<void()> done_;
  app_kit::FormField* name_;
  app_kit::FormField* jump_;
  app_kit::ColourSwatches* swatches_;
  app_kit::FormSection* hosts_ = nullptr;
  app_kit::FormDestructiveRow* delete_ = nullptr;
  QLabel* problem_;
  QPointer<QMessageBox> question_;
  base::Observable::Subscription bookWatch_;
  bool finished_ = false;
};

}  // namespace norvo::app_hosts
