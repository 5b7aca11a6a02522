/*
 * Builds one round button per palette colour around a single chosen colour, which the buttons read
 * whenever they paint. A click first stores the colour, repaints and reports a change if there was
 * one, and only then reports the pick, so listeners to either signal find the new colour in place.
 */
#include "app/kit/colour_swatches.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>

#include "app/kit/colours.h"
#include "kit/colour.h"

namespace norvo::app_kit {
namespace {

class Swatch : public QAbstractButton {
 public:
  Swatch(hosts::TileColour colour, ColourSwatches& row) : QAbstractButton(&row), colour_(colour), row_(row) {
    setFixedSize(ColourSwatches::kSide, ColourSwatches::kSide);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(colour.gray ? QStringLiteral("gray") : QString::number(colour.hue));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor fill = ColourSwatches::swatchColour(colour_);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(2, 2, 24, 24));
    if (row_.colour() == colour_) {
      painter.setPen(QPen(fill, 2));
      painter.setBrush(Qt::NoBrush);
      painter.drawEllipse(QRectF(1, 1, 26, 26));
    }
  }

 private:
  hosts::TileColour colour_;
  ColourSwatches& row_;
};

}  // namespace

QColor ColourSwatches::swatchColour(const hosts::TileColour& colour) {
  if (colour.gray) return QColor(0x8E, 0x8E, 0x93);
  return qColour(kit::oklch(0.7, 0.13, static_cast<double>(colour.hue)));
}

ColourSwatches::ColourSwatches(hosts::TileColour colour, QWidget* parent) : QWidget(parent), colour_(colour) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kSpacing);
  for (const auto& c : hosts::tilePalette()) {
    auto* swatch = new Swatch(c, *this);
    // The colour is captured by value, because the loop variable is gone by the time of a click.
    connect(swatch, &QAbstractButton::clicked, this, [this, c] {
      setColour(c);
      emit picked(c);
    });
    row->addWidget(swatch);
    swatches_.push_back(swatch);
  }
  row->addStretch(1);
}

void ColourSwatches::setColour(hosts::TileColour colour) {
  // Compared before the member is overwritten; afterwards the two would be equal every time.
  const bool changed = !(colour == colour_);
  colour_ = colour;
  // Both the swatch losing the ring and the one gaining it must repaint, so the whole row does.
  for (auto* s : swatches_) s->update();
  if (changed) emit colourChanged(colour_);
}

int ColourSwatches::ringed() const {
  const auto palette = hosts::tilePalette();
  for (std::size_t i = 0; i < palette.size(); ++i) {
    if (palette[i] == colour_) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace norvo::app_kit

#include "moc_colour_swatches.cpp"
