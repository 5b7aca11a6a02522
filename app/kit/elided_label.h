// A one-line label that cuts its text where it does not fit, instead of
// asking for the room the whole text would take.
#pragma once

#include <QLabel>
#include <QPainter>

namespace norvo::app_kit {

class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(Qt::TextElideMode mode, const QString& text = {}, QWidget* parent = nullptr)
      : QLabel(text, parent), mode_(mode) {}
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
  // The text as drawn at the label's width.
  QString shownText() const { return fontMetrics().elidedText(text(), mode_, width()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(font());
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, shownText());
  }

 private:
  Qt::TextElideMode mode_;
};

}  // namespace norvo::app_kit
