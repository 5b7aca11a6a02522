// The form kit of settings panes and of editors shown as sheets: a section
// (a heading over a card of rows, with an optional footer); the sheet with
// its title, content and Cancel and confirm buttons; a titled row holding a
// field; a text field with a prompt; a destructive row that spans the card.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "kit/colour.h"

namespace norvo::app_kit {

class FormSection : public QWidget {
  Q_OBJECT

 public:
  // An empty heading leaves the heading out.
  explicit FormSection(const QString& heading, QWidget* parent = nullptr);

  // Adds a row to the card; the card owns it.
  void addRow(QWidget* row);
  // A row of a label (with a detail line under it when given) and content at
  // the trailing end.
  QWidget* addLabelledRow(const QString& label, QWidget* content, const QString& detail = {});
  // An empty group of rows in the card, for rows the pane rebuilds.
  QWidget* addRowGroup();
  // A row with one widget at its leading end and one at its trailing end.
  void addEndsRow(QWidget* leading, QWidget* trailing);
  // Where the rows go.
  QVBoxLayout* rows() const { return rows_; }
  // The footer's stack, under the card.
  QVBoxLayout* footer() const { return footer_; }

 private:
  QVBoxLayout* rows_;
  QVBoxLayout* footer_;
};

// A row of a label (and detail line) and content at the trailing end.
QWidget* labelledRow(const QString& label, QWidget* content, const QString& detail = {});
// A label row of both lines; the detail line in the caption size and the
// secondary text colour.
QWidget* labelColumn(const QString& label, const QString& detail);
// A wrapped line of text in a colour of the kit, kept in step with the
// appearance.
QLabel* colouredLine(const QString& text, const kit::AdaptiveColour& colour, double size = 12);
// Removes every widget of `layout`, the widgets deleted once control is back
// in the event loop (one may be the sender of the change that clears it).
void clearRows(QLayout* layout);
// A borderless button in a colour of the kit.
QPushButton* linkButton(const QString& text, const kit::AdaptiveColour& colour);

class NVSheet : public QDialog {
  Q_OBJECT

 public:
  // A window-modal sheet over `parent`'s window. Enter confirms while the
  // confirm button is enabled; Escape cancels.
  NVSheet(const QString& title, const QString& confirmLabel, QWidget* parent);

  // Where the sections go, top to bottom.
  QVBoxLayout* content() const { return content_; }
  QPushButton* confirmButton() const { return confirm_; }
  QPushButton* cancelButton() const { return cancel_; }
  void setConfirmEnabled(bool on) { confirm_->setEnabled(on); }

 signals:
  void confirmed();
  void cancelled();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override;

 private:
  QVBoxLayout* content_;
  QPushButton* confirm_;
  QPushButton* cancel_;
};

// A text field with a prompt, in the system font or monospaced; its object
// name is the given identifier.
class FormField : public QLineEdit {
  Q_OBJECT

 public:
  FormField(const QString& prompt, bool monospaced, const QString& identifier, QWidget* parent = nullptr);
};

// A row with its title at the leading end and the field filling the rest.
class FormRow : public QWidget {
  Q_OBJECT

 public:
  FormRow(const QString& title, QWidget* field, QWidget* parent = nullptr);
};

// A destructive action as a whole row in the danger colour.
class FormDestructiveRow : public QPushButton {
  Q_OBJECT

 public:
  FormDestructiveRow(const QString& title, const QString& identifier, QWidget* parent = nullptr);
};

}  // namespace norvo::app_kit
