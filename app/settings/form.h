// The grouped form the panes are laid out in: a section is a heading over a
// card of rows, with an optional footer under the card.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include "kit/colour.h"

namespace norvo::app_settings {

class FormSection : public QWidget {
  Q_OBJECT

 public:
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

// A pane's page: its title over its sections, in a scroll area of the
// window's content size.
QWidget* panePage(const QString& title, QWidget* content);

}  // namespace norvo::app_settings
