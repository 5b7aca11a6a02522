/*
 * Builds a scrolling page of tiles on which the user picks this computer or a saved host, and
 * hands the choice to closures given by the owner. The constructor lays out the fixed parts, fills
 * in the hosts and then subscribes to the book. Every change of the book replaces all host tiles
 * and lays both grids out again. A resize of the viewport lays them out only when another number
 * of columns fits, which is judged against the count kept from the last layout.
 */
#include "app/files/files_host_picker.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "app/kit/artwork.h"
#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "app/kit/elided_label.h"
#include "app/kit/tiles.h"
#include "connect/destination_text.h"
#include "filebrowser/files_model.h"
#include "kit/palette.h"
#include "kit/tile.h"

namespace norvo::app_files {

namespace {

// The length is passed along because a string_view need not end in a zero byte.
QString pickerText(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QLabel* pickerLabel(const QString& text, double size, QFont::Weight weight, const kit::AdaptiveColour& colour,
                    QWidget* parent, bool elided = false) {
  QLabel* label = elided ? new app_kit::ElidedLabel(Qt::ElideRight, text, parent) : new QLabel(text, parent);
  label->setFont(app_kit::kitFont(size, weight));
  app_kit::tint(label, QPalette::WindowText, colour);
  return label;
}

// The laptop in its rounded square, as this computer's tile shows it.
class DevicePicture : public QWidget {
 public:
  explicit DevicePicture(QWidget* parent) : QWidget(parent) { setFixedSize(40, 40); }

 protected:
  // The colours are resolved at each paint, so a repaint picks up the current ones. The symbol is
  // centred by hand: 10 + 20 + 10 makes the fixed 40, so the numbers change together.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath square;
    square.addRoundedRect(QRectF(rect()), 9, 9);
    p.fillPath(square, app_kit::resolved(kit::palette().selectionFill));
    app_kit::drawSymbol(p, QRectF(10, 10, 20, 20), "laptopcomputer", app_kit::resolved(kit::palette().accent));
  }
};

// One tile: a card that reports a press by mouse, Space or Return.
class PickerTile : public app_kit::NVCard {
 public:
  // The tile becomes the picture's parent and so its owner; callers may pass one that has no
  // parent yet. An empty closure is allowed and makes presses do nothing.
  PickerTile(QWidget* picture, const QString& title, const QString& line, std::function<void()> pressed,
             QWidget* parent)
      : NVCard(12, parent), pressed_(std::move(pressed)) {
    setFixedHeight(FilesHostPicker::kTileHeight);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setMinimumWidth(0);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(12);
    picture->setParent(this);
    row->addWidget(picture, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    // Equal stretches above and below keep the two lines together in the middle of the fixed
    // height.
    texts->addStretch(1);
    title_ = pickerLabel(title, 14, QFont::Medium, kit::palette().primaryText, this, true);
    line_ = pickerLabel(line, 11.5, QFont::Normal, kit::palette().secondaryText, this, true);
    texts->addWidget(title_);
    texts->addWidget(line_);
    texts->addStretch(1);
    row->addLayout(texts, 1);
    setAccessibleName(title);
  }
  QString titleText() const { return title_->text(); }
  QString lineText() const { return line_->text(); }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // The press counts on release and only inside the tile, so sliding off before letting go
    // cancels it.
    if (rect().contains(event->position().toPoint()) && pressed_) pressed_();
  }
  void keyPressEvent(QKeyEvent* event) override {
    // Qt reports the main Return key and the keypad's Enter as different keys. Other keys go on to
    // the base class, so they are not swallowed here.
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        pressed_) {
      pressed_();
      return;
    }
    NVCard::keyPressEvent(event);
  }

 private:
  std::function<void()> pressed_;
  QLabel* title_;
  QLabel* line_;
};

QGridLayout* pickerGrid(QWidget* box) {
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(FilesHostPicker::kGridSpacing);
  grid->setVerticalSpacing(FilesHostPicker::kGridSpacing);
  return grid;
}

}  // namespace

int FilesHostPicker::columnsFor(int gridWidth) {
  // Columns of 220 with gaps of 10 need 230 * n - 10, so adding one gap to the width makes the
  // division exact: 449 gives 1 and 450 gives 2. The lower bound of one also keeps layoutGrids
  // from dividing by zero.
  return std::max(1, (gridWidth + kGridSpacing) / (kTileMinWidth + kGridSpacing));
}

// The model is kept by reference and must outlive the page.
FilesHostPicker::FilesHostPicker(connect::ConnectModel& connect, bool titled,
                                 std::function<void(const hosts::SavedHost&)> open, std::function<void()> openDevice,
                                 QWidget* parent)
    : QWidget(parent), connect_(connect), open_(std::move(open)), openDevice_(std::move(openDevice)) {
  setObjectName("files.picker");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setAutoFillBackground(true);
  app_kit::tint(scroll_->viewport(), QPalette::Window, kit::palette().pageBackground);
  scroll_->viewport()->setAutoFillBackground(true);
  outer->addWidget(scroll_);
  // The viewport is watched rather than the page itself, because a vertical scroll bar that
  // appears or goes changes the room for tiles without resizing the page.
  scroll_->viewport()->installEventFilter(this);

  auto* page = new QWidget();
  page->setAutoFillBackground(false);
  auto* pageRow = new QHBoxLayout(page);
  pageRow->setContentsMargins(0, 0, 0, 0);
  column_ = new QWidget(page);
  column_->setMaximumWidth(kMaxWidth);
  // The column fills the pane up to its cap; beyond it the page stays empty.
  pageRow->addWidget(column_, 1);
  pageRow->addStretch(0);
  scroll_->setWidget(page);

  auto* rows = new QVBoxLayout(column_);
  rows->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  rows->setSpacing(kRowSpacing);
  const auto& colours = kit::palette();
  if (titled) rows->addWidget(pickerLabel("Choose a place", 22, QFont::Bold, colours.primaryText, column_));
  auto* about = pickerLabel(
      "A host's files open here over SFTP, and this device's beside them: browse them, sort them into folders, and "
      "drag them from one to the other.",
      13.5, QFont::Normal, colours.secondaryText, column_);
  about->setWordWrap(true);
  rows->addWidget(about);

  auto* deviceBox = new QWidget(column_);
  // The device tile has a grid of its own but gets the same column count as the hosts, so it lines
  // up with the tiles below.
  deviceGrid_ = pickerGrid(deviceBox);
  device_ = new PickerTile(new DevicePicture(nullptr), pickerText(filebrowser::kThisComputerName),
                           pickerText(kDeviceLine), [this] { if (openDevice_) openDevice_(); }, deviceBox);
  device_->setObjectName("files.device");
  rows->addWidget(deviceBox);

  rows->addSpacing(6);
  rows->addWidget(pickerLabel("Hosts", 13, QFont::DemiBold, colours.secondaryText, column_));
  empty_ = pickerLabel("Add a host in Hosts first.", 13.5, QFont::Normal, colours.tertiaryText, column_);
  rows->addWidget(empty_);
  hostBox_ = new QWidget(column_);
  hostGrid_ = pickerGrid(hostBox_);
  rows->addWidget(hostBox_);
  rows->addStretch(1);

  // This needs both grids, the device tile, the empty line and the host box, so it runs after all
  // of them exist.
  fillHosts();
  bookWatch_ = connect_.observe(connect::ConnectField::kBook).subscribe([this] { fillHosts(); });
}

QString FilesHostPicker::keyLine(const hosts::SavedHost& host) const {
  return pickerText(connect::destinationKey(connect_.destination(host)));
}

void FilesHostPicker::fillHosts() {
  // deleteLater keeps a tile alive until control is back in the event loop, so a refill set off
  // from a tile's own press does not destroy the object still running. Hiding it takes it off the
  // page, and out of the grid's sizing, at once.
  for (QWidget* tile : hostTiles_) {
    tile->hide();
    tile->deleteLater();
  }
  hostTiles_.clear();
  const auto& hosts = connect_.book().hosts;
  for (const auto& host : hosts) {
    // The closure keeps its own copy of the host, so it does not depend on the book's list staying
    // as it is.
    const hosts::SavedHost saved = host;
    auto* picture = new app_kit::HostTile(kit::tileLook(host), 36, 10, false);
    auto* tile = new PickerTile(picture, pickerText(host.title()), keyLine(host),
                                [this, saved] { if (open_) open_(saved); }, hostBox_);
    tile->setObjectName(pickerText("files.host." + host.title()));
    hostTiles_.push_back(tile);
  }
  // Exactly one of the hint and the host grid is visible.
  empty_->setVisible(hosts.empty());
  hostBox_->setVisible(!hosts.empty());
  layoutGrids();
}

void FilesHostPicker::layoutGrids() {
  columns_ = columnsFor(gridWidth());
  const auto place = [this](QGridLayout* grid, const std::vector<QWidget*>& tiles) {
    // A grid layout accepts several items in one cell and would keep the old places, so each tile
    // is taken out before it is added again.
    for (QWidget* tile : tiles) grid->removeWidget(tile);
    // A QGridLayout never lowers its column count. Going from three columns to two, the third
    // would keep its stretch and hold an empty strip, so all are cleared first.
    for (int c = 0; c < grid->columnCount(); ++c) grid->setColumnStretch(c, 0);
    // Tiles fill row by row: with three columns, index 4 lands in row 1, column 1.
    for (std::size_t i = 0; i < tiles.size(); ++i)
      grid->addWidget(tiles[i], static_cast<int>(i) / columns_, static_cast<int>(i) % columns_);
    // Equal stretches share the width evenly, and columns without a tile take their share too,
    // which keeps the lone device tile to one column's width.
    for (int c = 0; c < columns_; ++c) grid->setColumnStretch(c, 1);
  };
  place(deviceGrid_, {device_});
  place(hostGrid_, hostTiles_);
  // Tiles created while the page is already on the screen start hidden.
  for (QWidget* tile : hostTiles_) tile->show();
}

bool FilesHostPicker::eventFilter(QObject* watched, QEvent* event) {
  // While the count stays the same, the stretches alone widen or narrow the tiles. The event is
  // passed on, so the viewport still handles its own resize.
  if (watched == scroll_->viewport() && event->type() == QEvent::Resize && columnsFor(gridWidth()) != columns_)
    layoutGrids();
  return QWidget::eventFilter(watched, event);
}

int FilesHostPicker::gridWidth() const {
  // This is worked out from the viewport because the column inside it has not been laid out yet
  // when the resize arrives. A viewport of 1000 is capped at 900 and leaves 852, three columns;
  // one of 500 leaves 452, two columns.
  return std::min(kMaxWidth, scroll_->viewport()->width()) - 2 * kPadding;
}

}  // namespace norvo::app_files

#include "moc_files_host_picker.cpp"
