// The building blocks pages share so that they look alike: a card behind
// boxes and list entries, a page subtitle, a section heading row, a search
// field, and one button style with three kinds.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QToolButton>
#include <QWidget>

#include "kit/colour.h"

class QAbstractButton;
class QPushButton;
class QHBoxLayout;
class QScrollArea;

namespace norvo::app_kit {

// A card: its content (the widgets in its layout) on a rounded rectangle.
// A dashed card has no fill; its border keeps the colour its state gives.
// Clicks anywhere on the card, empty space included, reach the card.
class NVCard : public QWidget {
  Q_OBJECT

 public:
  explicit NVCard(double radius = 10, QWidget* parent = nullptr);

  void setWaiting(bool on);
  void setHighlighted(bool on);
  void setDashed(bool on);
  bool waiting() const { return waiting_; }
  bool highlighted() const { return highlighted_; }
  bool dashed() const { return dashed_; }

  // Transparent for a dashed card.
  kit::AdaptiveColour fillColour() const;
  kit::AdaptiveColour borderColour() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double radius_;
  bool waiting_ = false;
  bool highlighted_ = false;
  bool dashed_ = false;
};

// A page's subtitle line.
class PageHeading : public QLabel {
  Q_OBJECT

 public:
  explicit PageHeading(const QString& subtitle, QWidget* parent = nullptr);
};

// A section's title in capitals, an optional note, then the caller's
// trailing widget at the end of the row.
class SectionHeading : public QWidget {
  Q_OBJECT

 public:
  SectionHeading(const QString& title, const QString& note = {}, QWidget* trailing = nullptr,
                 QWidget* parent = nullptr);

  QLabel* titleLabel() const { return title_; }
  QLabel* noteLabel() const { return note_; }  // null when there is no note

 private:
  QLabel* title_;
  QLabel* note_ = nullptr;
};

// A search glyph, a plain text field, and a clear button shown while the
// text is not empty, on a rounded control fill.
class NVSearchField : public QWidget {
  Q_OBJECT

 public:
  NVSearchField(const QString& prompt, double height = 30, QWidget* parent = nullptr);

  QString text() const { return field_->text(); }
  void setText(const QString& text) { field_->setText(text); }
  QLineEdit* field() const { return field_; }
  QToolButton* clearButton() const { return clear_; }

 signals:
  void textChanged(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLineEdit* field_;
  QToolButton* clear_;
};

// How a button is drawn: label colour and fill when enabled, semibold or
// medium type; disabled buttons show the tertiary text on the control fill.
// Dialog buttons use the same painting with colours of their own.
class NVButtonStyle : public QProxyStyle {
  Q_OBJECT

 public:
  enum class Kind { kPrimary, kSecondary, kDestructive };

  struct Look {
    kit::AdaptiveColour text;
    kit::AdaptiveColour fill;
    bool semibold = false;
  };

  NVButtonStyle(Look look, double height);

  static Look look(Kind kind);
  // Gives the button the style (owned by the button) and its font.
  static void apply(QAbstractButton* button, Kind kind, double height = 32);
  static void apply(QAbstractButton* button, Look look, double height = 32);

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override;
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override;

  // The colours a button shows in its current state.
  QColor textColour(bool enabled) const;
  QColor fillColour(bool enabled) const;

 private:
  Look look_;
  double height_;
};

// A sidebar page's frame filling `page`: a scroll area without frame or
// sideways scrolling over the page colour, and in it a column padded 24 on
// every side, at most `maxWidth` wide, held to the top leading corner; with
// `fill` it takes all the width up to `maxWidth`, else only what it needs.
struct PageFrame {
  QScrollArea* scroll;
  QWidget* column;  // its layout is the caller's
};
PageFrame pageFrame(QWidget* page, int maxWidth, bool fill = false);

// Makes `content` what `scroll` shows, with neither of them filling its
// background, so that what lies behind the area shows through.
// QScrollArea::setWidget alone turns the content's fill on, in the palette's
// window colour.
void showThrough(QScrollArea* scroll, QWidget* content);

// Makes `button` a segment of a segmented control: checkable; never a
// dialog's default, whose accent frame would read as the chosen segment; and
// painted in the accent, with white text, while it is the checked one and
// again as the appearance changes, since the plain checked look hardly
// differs from the others in the dark appearance.
void makeSegment(QPushButton* button);

// A separator line between the rows of a card, starting `inset` from the
// leading edge.
QWidget* insetHairline(int inset, QWidget* parent);

// Empties a list of rows: the rows leave the screen at once and memory once
// control is back in the event loop (one may hold the button whose click
// changed the list).
void discardRows(QLayout* rows);

}  // namespace norvo::app_kit
