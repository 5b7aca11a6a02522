// FileInfoSheetView: the window-modal Get Info sheet of one item of a pane:
// the icon, name and kind; a box of facts (size, place, link target, dates,
// Trash origin, owner, group); the permission boxes with their octal text;
// the model's problem; "Done" and "Apply". Everything shown is read from the
// FileInfoModel and follows its answers; closing the sheet by any way stops
// a folder's count.
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "base/observable.h"
#include "filebrowser/file_info_sheet.h"
#include "filebrowser/files_dialogs.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QPushButton;

namespace norvo::app_files {

class FileInfoSheetView : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kMinWidth = 380;
  static constexpr int kInset = 22;
  static constexpr int kLabelWidth = 78;

  FileInfoSheetView(filebrowser::FileInfoSheet sheet, filebrowser::FileTexts texts, QWidget* parent);
  ~FileInfoSheetView() override;

  const filebrowser::FileInfoSheet& sheet() const { return sheet_; }
  // The kind line's words for a MIME type: its description in the MIME database.
  static std::string describeType(const std::string& mimeType);

  // ---- Parts, for tests
  QLabel* kindLabel() const { return kind_; }
  QPushButton* applyButton() const { return apply_; }
  QPushButton* doneButton() const { return done_; }
  QLabel* modeLabel() const { return modeText_; }
  QLabel* problemLabel() const { return problem_; }
  QCheckBox* box(int row, int column) const { return boxes_[static_cast<std::size_t>(row * 3 + column)]; }
  // The facts as shown: label and value of each visible row.
  std::vector<std::pair<QString, QString>> facts() const;

 private:
  struct FactRow {
    QLabel* label;
    QLabel* value;
  };
  QWidget* makeFacts();
  QWidget* makePermissions();
  void refresh();
  void setFact(std::size_t index, std::optional<std::string> value);

  filebrowser::FileInfoSheet sheet_;
  filebrowser::FileTexts texts_;
  std::vector<base::Observable::Subscription> watches_;
  QLabel* kind_ = nullptr;
  std::vector<FactRow> facts_;
  QLabel* modeText_ = nullptr;
  std::array<QCheckBox*, 9> boxes_{};
  QLabel* problem_ = nullptr;
  QPushButton* done_ = nullptr;
  QPushButton* apply_ = nullptr;
};

}  // namespace norvo::app_files
