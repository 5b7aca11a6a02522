// The marks of a desk as its pill draws them: a spinner while something is
// busy, then the first of the trouble sign, the amber waiting dot, the
// percentage and the plain dot (green when a shell is kept). The row is as
// wide as what it shows. Main thread only.
#pragma once

#include <QWidget>

#include "desks/tab_marks.h"

class QLabel;
class QTimer;

namespace norvo::app_kit {
class StatusDot;
}

namespace norvo::app_panes {

// The red sign of a shell that needs the user.
class TroubleMark : public QWidget {
  Q_OBJECT

 public:
  explicit TroubleMark(double size, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double size_;
};

// A small turning arc in the secondary text colour; it turns only while shown.
class BusySpinner : public QWidget {
  Q_OBJECT

 public:
  explicit BusySpinner(double side, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  double side_;
  int angle_ = 0;
  QTimer* timer_;
};

class TabMarkView : public QWidget {
  Q_OBJECT

 public:
  TabMarkView(desks::TabMarks marks, double dotSize, QWidget* parent = nullptr);
  void setMarks(const desks::TabMarks& marks);
  const desks::TabMarks& marks() const { return marks_; }

  // What the row shows now, for tests and the pill's accessibility text.
  bool showsSpinner() const;
  desks::TabMarks::Mark shownMark() const { return marks_.mark(); }
  QLabel* percentage() const { return percent_; }
  app_kit::StatusDot* dot() const { return dot_; }
  TroubleMark* trouble() const { return trouble_; }

 private:
  void apply();
  desks::TabMarks marks_;
  BusySpinner* spinner_;
  TroubleMark* trouble_;
  app_kit::StatusDot* dot_;
  QLabel* percent_;
};

}  // namespace norvo::app_panes
