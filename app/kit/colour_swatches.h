// The row of tile-colour swatches the editors offer: one circle per colour
// of the tile palette, the chosen one ringed in its own colour. A colour
// not in the palette rings none. The same colours in both appearances.
#pragma once

#include <QWidget>
#include <vector>

#include "hosts/host.h"

class QAbstractButton;

namespace norvo::app_kit {

class ColourSwatches : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSide = 28;
  static constexpr int kSpacing = 9;

  explicit ColourSwatches(hosts::TileColour colour, QWidget* parent = nullptr);

  const hosts::TileColour& colour() const { return colour_; }
  void setColour(hosts::TileColour colour);
  // The swatch buttons in palette order, and the one ringed (-1: none).
  const std::vector<QAbstractButton*>& swatches() const { return swatches_; }
  int ringed() const;

  // A swatch's colour: #8E8E93 for gray, else OKLCH 0.7, 0.13 at the hue.
  static QColor swatchColour(const hosts::TileColour& colour);

 signals:
  void colourChanged(const hosts::TileColour& colour);
  // Every click on a swatch, the one already ringed included.
  void picked(const hosts::TileColour& colour);

 private:
  hosts::TileColour colour_;
  std::vector<QAbstractButton*> swatches_;
};

}  // namespace norvo::app_kit
