// The in-app window of a file fetched from a shell's host: its text,
// read-only, when it is text; its picture when an image reader takes it;
// else its name, size and type. Nothing fetched is handed to another program.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace norvo::app_panes {

class HostFileWindow : public QDialog {
  Q_OBJECT

 public:
  enum class Kind { kText, kImage, kOther };

  // How much of a file is looked at to tell text: a NUL in it means not text.
  static constexpr qint64 kTextProbe = 8 * 1024;
  // How much of a text file the viewer reads.
  static constexpr qint64 kTextLimit = 4 * 1024 * 1024;

  // `location` names the folder the file came from on its host. With
  // `preview`, the window offers "Preview", which closes it and runs that.
  HostFileWindow(const QString& localPath, Kind kind, const QString& location, double textSize,
                 std::function<void()> preview = {}, QWidget* parent = nullptr);

  Kind kind() const { return kind_; }
  QString shownText() const;
  // The text font's size in Qt's points; 0 when no text is shown.
  double textSize() const;
  // The "Preview" button; none without a preview action.
  QPushButton* previewButton() const { return preview_; }
  QLabel* picture() const { return picture_; }
  QLabel* facts() const { return facts_; }

  // Whether the file's first bytes hold no NUL.
  static bool isText(const QString& localPath);
  // Text when text, an image when an image reader can read it, else other.
  static Kind kindOf(const QString& localPath);

 private:
  Kind kind_;
  QPlainTextEdit* text_ = nullptr;
  QLabel* picture_ = nullptr;
  QLabel* facts_ = nullptr;
  QPushButton* preview_ = nullptr;
};

}  // namespace norvo::app_panes
