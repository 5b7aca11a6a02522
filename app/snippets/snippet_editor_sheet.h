// The sheet in which one snippet is made or edited. It works on a copy and
// writes only on Save or Delete, through the snippets model; the host book
// and the snippet book are followed while it is open, so the offered hosts,
// the groups and the footer stay current.
#pragma once

#include <QPointer>
#include <functional>
#include <memory>

#include "app/kit/form_kit.h"
#include "base/observable.h"
#include "connect/connect_model.h"
#include "kit/dialog.h"
#include "snippets/snippets_model.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace norvo::app_kit {
class DialogSheet;
}

namespace norvo::app_snippets {

class FlowLayout;

// What the editor opens on: a copy of a snippet, or a new one.
struct SnippetEditorItem {
  snippets::Snippet snippet;
  bool isNew = false;
};

class SnippetEditorSheet : public app_kit::NVSheet {
  Q_OBJECT

 public:
  SnippetEditorSheet(snippets::SnippetsModel& snippets, connect::ConnectModel& connectModel, SnippetEditorItem item,
                     std::function<void()> done, QWidget* parent);
  ~SnippetEditorSheet() override;

  const snippets::Snippet& copy() const { return snippet_; }
  bool chosen() const { return chosen_; }
  bool canSave() const;
  void save();
  // Removes the stored snippet, whatever the copy holds.
  void remove();
  // Takes `name`, trimmed, as the copy's group when it is not blank.
  void addGroup(const std::string& name);

  // The delete confirmation and the "New Group" alert.
  kit::DialogItem& dialog() { return dialog_; }
  app_kit::DialogSheet* dialogSheet() const { return dialogSheet_; }

 private:
  void chooseHosts(bool chosen);
  void groupChosen(int index);
  // Brings every control that shows derived values up to date.
  void refresh();
  void refreshChips();
  void refreshGroups();
  void askDelete();
  void askGroupName();
  void finish();

  snippets::SnippetsModel& snippets_;
  connect::ConnectModel& connect_;
  bool isNew_;
  std::function<void()> done_;
  snippets::Snippet snippet_;
  bool chosen_;
  bool finished_ = false;

  QPlainTextEdit* text_;
  QCheckBox* pressReturn_;
  QLabel* returnFooter_ = nullptr;
  app_kit::FormSection* where_;
  QPushButton* allHosts_;
  QPushButton* chosenHosts_;
  QWidget* chosenRow_;
  QWidget* chips_;
  FlowLayout* chipFlow_;
  QToolButton* add_;
  QComboBox* group_;
  app_kit::FormSection* returnSection_;
  kit::DialogItem dialog_;
  app_kit::DialogSheet* dialogSheet_;
  std::vector<base::Observable::Subscription> watches_;
};

}  // namespace norvo::app_snippets
