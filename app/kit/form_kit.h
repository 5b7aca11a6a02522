// The form kit of settings panes and of editors shown as sheets: a section
// (a title in capitals over a card of rows parted by hairlines, with an
// optional footer); the sheet with its title, scrolling body and Cancel and
// confirm buttons; a labelled row holding a field; a borderless text field
// with a prompt; a destructive row that spans the card. Sizes are points.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <vector>

#include "kit/colour.h"

namespace norvo::app_kit {

// The card of a section: its rows stacked without spacing, each inset 14
// (a FormRow and a row group inset themselves, a FormDestructiveRow spans
// the card) and at least 38 high, on a rounded fill, a hairline above every shown row
// but the first. A hidden row makes no row and no hairline.
class FormCard : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kRadius = 12;
  static constexpr int kInset = 14;
  static constexpr int kRowHeight = 38;
  static constexpr double kHairline = 0.5;

  explicit FormCard(QWidget* parent = nullptr);
  QVBoxLayout* rows() const { return rows_; }
  // The hairlines as drawn now: from kInset to the right edge, each just
  // above a shown row that follows another.
  std::vector<QRectF> hairlines() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* rows_;
};

class FormSection : public QWidget {
  Q_OBJECT

 public:
  // An empty title leaves the title out; any other is shown in capitals,
  // untrimmed.
  explicit FormSection(const QString& title, QWidget* parent = nullptr);

  // Adds a row to the card; the card owns it.
  void addRow(QWidget* row);
  // A row of a label (with a detail line under it when given) and content at
  // the trailing end.
  QWidget* addLabelledRow(const QString& label, QWidget* content, const QString& detail = {});
  // An empty group of rows in the card, for rows the pane rebuilds.
  QWidget* addRowGroup();
  // A row with one widget at its leading end and one at its trailing end.
  void addEndsRow(QWidget* leading, QWidget* trailing);
  // A line of text under the card, in 12 pt tertiary text; empty adds none.
  void setFooter(const QString& text);
  // Where the rows go.
  QVBoxLayout* rows() const { return card_->rows(); }
  FormCard* card() const { return card_; }
  // The title shown; none for an empty title.
  QLabel* titleLabel() const { return title_; }
  // The footer's stack, under the card.
  QVBoxLayout* footer() const { return footer_; }

 private:
  QLabel* title_ = nullptr;
  FormCard* card_;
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

// The frame of a modal editor sheet: the title, a body that scrolls under
// it, and a bar of Cancel and the confirm button. Return confirms only while
// the confirm button is enabled; Escape always cancels. Nothing closes by
// itself on confirm: the caller decides.
class NVSheet : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 560;
  static constexpr int kMinimumHeight = 420;
  static constexpr int kIdealHeight = 620;
  static constexpr int kInset = 22;
  static constexpr int kButtonHeight = 32;

  // A window-modal sheet over `parent`'s window.
  NVSheet(const QString& title, const QString& confirmLabel, QWidget* parent);

  // Where the sections go, top to bottom, 20 apart; one added with a
  // stretch takes the body's free height.
  QVBoxLayout* content() const { return content_; }
  QLabel* titleLabel() const { return title_; }
  QScrollArea* body() const { return body_; }
  QWidget* buttonBar() const { return buttonBar_; }
  QPushButton* confirmButton() const { return confirm_; }
  QPushButton* cancelButton() const { return cancel_; }
  void setConfirmEnabled(bool on) { confirm_->setEnabled(on); }
  // A sheet that saves what it edits: Ctrl+S then presses its button too, as
  // in any Linux program's form, also from a text box that keeps Return for
  // its own lines. Off for sheets that import, continue or only close.
  void setConfirmSaves(bool saves) { confirmSaves_ = saves; }

  QSize sizeHint() const override;

 signals:
  void confirmed();
  void cancelled();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  // The first text field of the body that takes typing, in focus order.
  QWidget* firstField() const;

  QLabel* title_;
  QScrollArea* body_;
  QVBoxLayout* inner_;
  QVBoxLayout* content_;
  QWidget* buttonBar_;
  QPushButton* confirm_;
  QPushButton* cancel_;
  bool confirmSaves_ = false;
};

// A borderless text field with a prompt, 13.5 pt or 12.5 pt monospaced,
// without text correction; its object name is the given identifier.
class FormField : public QLineEdit {
  Q_OBJECT

 public:
  FormField(const QString& prompt, bool monospaced, const QString& identifier, QWidget* parent = nullptr);
};

// A row with its label in a column 124 wide and the control filling the
// rest, 10 apart.
class FormRow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kLabelWidth = 124;

  FormRow(const QString& title, QWidget* field, QWidget* parent = nullptr);
  QLabel* label() const { return label_; }

 private:
  QLabel* label_;
};

// A destructive action as a whole row: its title centred in the danger
// colour, the row at least 38 high.
class FormDestructiveRow : public QPushButton {
  Q_OBJECT

 public:
  FormDestructiveRow(const QString& title, const QString& identifier, QWidget* parent = nullptr);
};

}  // namespace norvo::app_kit
