// The page a files pane shows while no host is open: this computer's tile
// and one tile per host of the book, in the book's order. Choosing a tile
// only reports the choice through the pane's closures; the pane opens it.
// The page follows the book: a host added while it is shown gets its tile.
#pragma once

#include <QWidget>
#include <functional>
#include <vector>

#include "base/observable.h"
#include "connect/connect_model.h"

class QGridLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace norvo::app_files {

// The name this computer goes by in the files pane, and its tile's line.
inline constexpr std::string_view kDeviceLine = "Your computer's own files";

class FilesHostPicker : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxWidth = 900;  // the page's content, padding included
  static constexpr int kPadding = 24;
  static constexpr int kRowSpacing = 14;
  static constexpr int kTileMinWidth = 220;
  static constexpr int kGridSpacing = 10;
  static constexpr int kTileHeight = 60;

  // How many columns of tiles a grid of that width holds: each at least
  // 220 wide, 10 apart, and always one.
  static int columnsFor(int gridWidth);

  FilesHostPicker(connect::ConnectModel& connect, bool titled, std::function<void(const hosts::SavedHost&)> open,
                  std::function<void()> openDevice, QWidget* parent = nullptr);

  QWidget* deviceTile() const { return device_; }
  // The host tiles in the book's order; each is named "files.host." and its title.
  const std::vector<QWidget*>& hostTiles() const { return hostTiles_; }
  QLabel* emptyLine() const { return empty_; }
  int hostColumns() const { return columns_; }
  // The line under a host's title: the key of its destination.
  QString keyLine(const hosts::SavedHost& host) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int gridWidth() const;
  void fillHosts();
  void layoutGrids();

  connect::ConnectModel& connect_;
  std::function<void(const hosts::SavedHost&)> open_;
  std::function<void()> openDevice_;
  base::Observable::Subscription bookWatch_;
  QScrollArea* scroll_;
  QWidget* column_;
  QGridLayout* deviceGrid_;
  QGridLayout* hostGrid_;
  QWidget* hostBox_;
  QWidget* device_;
  QLabel* empty_;
  std::vector<QWidget*> hostTiles_;
  int columns_ = 1;
};

}  // namespace norvo::app_files
