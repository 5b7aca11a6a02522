// Host tiles, operating-system logos, group tiles and status dots: small
// painted views with no actions. A tile's badge and keeps dot reach past its
// square, so the widget leaves room for them around it.
#pragma once

#include <QPainterPath>
#include <QWidget>
#include <optional>
#include <string>

#include "hosts/cloud.h"
#include "kit/colour.h"
#include "kit/tile.h"

namespace norvo::app_kit {

class HostTile : public QWidget {
  Q_OBJECT

 public:
  HostTile(kit::TileLook look, double size, double radius, bool keeps = false, QWidget* parent = nullptr);

  const kit::TileLook& look() const { return look_; }
  void setLook(kit::TileLook look);
  kit::TilePlan plan() const;
  // Where the tile's square sits inside the widget.
  QRectF tileRect() const;
  QSize sizeHint() const override;
  // Paints a tile whose square is `tile` without a widget of its own, for
  // views that draw many tiles in one widget.
  static void paint(QPainter& painter, const QRectF& tile, const kit::TileLook& look, double radius, bool keeps = false);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QMarginsF overhang() const;
  kit::TileLook look_;
  double size_;
  double radius_;
  bool keeps_;
};

class OSLogo : public QWidget {
  Q_OBJECT

 public:
  OSLogo(std::string os, double size, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // Paints the logo into `box` (used by host tiles for their badge).
  static void paint(QPainter& painter, const QRectF& box, const std::string& os);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string os_;
  double size_;
};

class GroupTile : public QWidget {
  Q_OBJECT

 public:
  GroupTile(hosts::TileColour colour, double size, std::optional<hosts::CloudProvider> provider = std::nullopt,
            QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  hosts::TileColour colour_;
  double size_;
  std::optional<hosts::CloudProvider> provider_;
};

class StatusDot : public QWidget {
  Q_OBJECT

 public:
  StatusDot(kit::AdaptiveColour colour, double size, QWidget* parent = nullptr);
  void setColour(kit::AdaptiveColour colour);
  const kit::AdaptiveColour& colour() const { return colour_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  kit::AdaptiveColour colour_;
  double size_;
};

// A rounded square with smooth corners.
QPainterPath roundedSquare(const QRectF& rect, double radius);

}  // namespace norvo::app_kit
