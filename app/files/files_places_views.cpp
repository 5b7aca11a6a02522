/*
 * Shows a host's folders as painted rows or as menu actions, both built from the same
 * FilesPlace::lists result. The section subscribes to the fields its rows depend on and replaces
 * its whole column when one changes, whereas the menu refills itself each time it is about to
 * show. A row carries only its place and metrics: it reads the model through the section's setup
 * when it is painted or dropped on, and hands its path to `open` or to the model's drop.
 */
#include "app/files/files_places_views.h"

#include <QContextMenuEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/kit/artwork.h"
#include "app/kit/colours.h"
#include "app/kit/tiles.h"
#include "app/kit/plain_label.h"
#include "app/files/file_drags.h"
#include "app/files/file_menu.h"
#include "connect/destination_text.h"
#include "kit/palette.h"

namespace norvo::app_files {
namespace {

constexpr int kPlacesSymbolFrame = 18;
constexpr int kPlacesRowGap = 10;
constexpr int kPlacesInset = 8;
constexpr double kPlacesRowRadius = 7;
constexpr double kPlacesHeaderSize = 11;

QString placesText(const std::string& text) { return QString::fromStdString(text); }

QLabel* placesHeaderLabel(const QString& title, QWidget* parent) {
  auto* label = new QLabel(title, parent);
  label->setFont(app_kit::kitFont(kPlacesHeaderSize, QFont::DemiBold));
  app_kit::tint(label, QPalette::WindowText, kit::palette().tertiaryText);
  return label;
}

std::vector<hosts::SavedFavourite> favouritesShown(const FilesPlacesSetup& setup) {
  return filebrowser::paneFavourites(*setup.model, setup.connect->book());
}

}  // namespace

// ---- A row

FilesPlaceRow::FilesPlaceRow(filebrowser::FilesPlace place, const FilesPlacesSetup& setup, double rowText,
                             double rowHeight, QWidget* parent)
    : QWidget(parent), place_(std::move(place)), setup_(setup), rowText_(rowText), rowHeight_(rowHeight) {
  // `setup_` is a reference, so the setup passed in must outlive the row; the section passes its
  // own member.
  setObjectName(placesText("files.place." + place_.name));
  setAccessibleName(placesText(place_.name));
  setToolTip(placesText(setup_.model->displayPath(place_.path)));
  setAcceptDrops(true);
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(static_cast<int>(rowHeight_));
}

// Compares the strings exactly, so "/srv" does not mark a row whose path is "/srv/". Nothing is
// cached: a new model path makes the section rebuild its rows, which then paint the new mark.
bool FilesPlaceRow::marked() const { return place_.path == setup_.model->path(); }

QSize FilesPlaceRow::sizeHint() const {
  const QFontMetrics metrics(app_kit::kitFont(rowText_));
  // The fixed parts take 2 * 8 + 18 + 10 = 44 pixels, so a name 60 pixels wide asks for 104.
  // paintEvent lays the row out from the same constants; change both together or names get cut at
  // their hinted width.
  const int width = 2 * kPlacesInset + kPlacesSymbolFrame + kPlacesRowGap + metrics.horizontalAdvance(placesText(place_.name));
  return {width, static_cast<int>(rowHeight_)};
}

void FilesPlaceRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool on = marked();
  if (on) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kPlacesRowRadius, kPlacesRowRadius);
    painter.fillPath(shape, app_kit::resolved(kit::palette().selectionFill));
  }
  const double symbolSize = rowText_ - 1;
  // Centres the symbol in its 18 pixel frame, so names line up whatever the text size: with
  // rowText 13 the symbol is 12 wide and starts at 8 + (18 - 12) / 2 = 11.
  const QRectF symbolBox(kPlacesInset + (kPlacesSymbolFrame - symbolSize) / 2, (height() - symbolSize) / 2, symbolSize,
                         symbolSize);
  app_kit::drawSymbol(painter, symbolBox, place_.symbol,
                      app_kit::resolved(on ? kit::palette().accent : kit::palette().secondaryText));
  const QFont font = app_kit::kitFont(rowText_);
  painter.setFont(font);
  painter.setPen(app_kit::resolved(kit::palette().primaryText));
  const int left = kPlacesInset + kPlacesSymbolFrame + kPlacesRowGap;
  // The text starts at 8 + 18 + 10 = 36. A row narrower than 44 pixels would give a negative
  // width, hence the clamp to 0.
  const QRect textBox(left, 0, std::max(0, width() - left - kPlacesInset), height());
  painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(font).elidedText(placesText(place_.name), Qt::ElideRight, textBox.width()));
}

void FilesPlaceRow::mouseReleaseEvent(QMouseEvent* event) {
  // Acts on release inside the row, so moving the pointer off before letting go cancels the click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && setup_.open)
    setup_.open(place_.path);
}

void FilesPlaceRow::contextMenuEvent(QContextMenuEvent* event) {
  using Source = filebrowser::FilesPlace::Source;
  const QColor tint = app_kit::resolved(kit::palette().primaryText);
  // On the heap because popup() returns at once, while the menu is still open; it deletes itself
  // when it closes.
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // Each action copies what it needs: the row may be rebuilt before it runs.
  const filebrowser::FilesPlace place = place_;
  const FilesPlacesSetup& setup = setup_;
  switch (place.kind.source) {
    case Source::kFavourite: {
      connect::ConnectModel* connect = setup.connect;
      // The id is dereferenced unchecked, here and for picked folders: a place of either source
      // has to carry one.
      menu->addAction(menuSymbol("star.slash", tint), "Remove from Favourites", menu,
                      [connect, id = *place.kind.id] { connect->removeFavourite(id); });
      break;
    }
    case Source::kTrash:
      menu->addAction(menuSymbol("trash", tint), "Open", menu, [open = setup.open, path = place.path] { open(path); });
      break;
    case Source::kPicked:
      menu->addAction(menuSymbol("folder.badge.minus", tint), "Remove from Folders", menu,
                      [picked = setup.picked, id = *place.kind.id] { picked->remove(id); });
      break;
    case Source::kPlace:
    // These kinds have no actions. The menu was never shown, so no close will delete it and it has
    // to go here.
    case Source::kDisk: delete menu; return;
  }
  menu->popup(event->globalPos());
  event->accept();
}

// Gives the host items a drag carries, or an empty list when this row should refuse it;
// dragEnterEvent and dropEvent both decide by that. With no host open the destination key passed
// on is empty.
std::vector<filebrowser::HostItem> FilesPlaceRow::dropped(const QDropEvent& event) const {
  const bool ours = setup_.fromThisProcess ? setup_.fromThisProcess(event) : event.source() != nullptr;
  const auto& destination = setup_.model->destination();
  return draggedHostItems(*event.mimeData(), ours, destination ? connect::destinationKey(*destination) : std::string());
}

void FilesPlaceRow::dragEnterEvent(QDragEnterEvent* event) {
  // Qt sends a drop only to a widget that accepted the drag's entry, so an ignored drag never
  // reaches dropEvent.
  if (!dropped(*event).empty()) event->acceptProposedAction();
}

void FilesPlaceRow::dropEvent(QDropEvent* event) {
  auto items = dropped(*event);
  if (items.empty()) return;
  event->acceptProposedAction();
  // The third argument is true while Alt is held at the moment of the drop, not when the drag
  // began.
  setup_.model->drop(items, place_.path, event->modifiers().testFlag(Qt::AltModifier));
}

// ---- The section

FilesPlacesSection::FilesPlacesSection(FilesPlacesSetup setup, double rowText, double rowHeight, QWidget* parent)
    : QWidget(parent), setup_(std::move(setup)), rowText_(rowText), rowHeight_(rowHeight) {
  setObjectName("files.places");
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(2);
  auto& m = *setup_.model;
  // One helper for fields of different types: whichever of them changes, the whole column is
  // rebuilt. A new field that affects the rows has to be watched here, or they go stale.
  auto watch = [this](auto& field) { watches_.push_back(field.subscribe([this] { rebuild(); })); };
  watch(m.destination);
  watch(m.hostName);
  watch(m.hostID);
  watch(m.path);
  watch(m.home);
  watch(m.places);
  watch(m.disks);
  watch(m.trashFolder);
  watch(setup_.picked->folders);
  watch(setup_.connect->observe(connect::ConnectField::kBook));
  rebuild();
}

void FilesPlacesSection::setMetrics(double rowText, double rowHeight) {
  // A row fixes its height and text size when it is constructed, so new metrics need new rows, not
  // just a repaint.
  rowText_ = rowText;
  rowHeight_ = rowHeight;
  rebuild();
}

std::vector<FilesPlaceRow*> FilesPlacesSection::rows() const {
  std::vector<FilesPlaceRow*> out;
  // Walks the layout rather than the child widgets: rows replaced by rebuild() stay children until
  // they are deleted, but have already left the layout. The cast skips the headers.
  for (int i = 0; i < column_->count(); ++i)
    if (auto* row = qobject_cast<FilesPlaceRow*>(column_->itemAt(i)->widget())) out.push_back(row);
  return out;
}

QWidget* FilesPlacesSection::header(const QString& title, int top) {
  auto* box = new QWidget(this);
  auto* line = new QHBoxLayout(box);
  line->setContentsMargins(kPlacesInset, top, kPlacesInset, 5);
  line->addWidget(placesHeaderLabel(title, box), 1);
  return box;
}

void FilesPlacesSection::rebuild() {
  // Old rows may be running a menu or a drop: they go once control returns.
  while (QLayoutItem* item = column_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      // Hidden at once, since deleteLater() alone would leave the old row visible over the new
      // ones until the event loop runs. Deleting the layout item below does not delete its widget.
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  const auto& m = *setup_.model;
  // Without an open host the section stays empty; the old rows are already gone by this point.
  if (!m.destination()) return;
  const auto lists = filebrowser::FilesPlace::lists(m, favouritesShown(setup_), *setup_.picked);

  auto* top = new QWidget(this);
  top->setAccessibleName(placesText(m.hostName()));
  auto* line = new QHBoxLayout(top);
  line->setContentsMargins(kPlacesInset, 6, kPlacesInset, 5);
  line->setSpacing(6);
  line->addWidget(new app_kit::HostTile(setup_.connect->look(m.destination(), std::nullopt, ""), 14, 4, false, top));
  line->addWidget(placesHeaderLabel(placesText(m.hostName()), top), 1);
  column_->addWidget(top);

  auto addRows = [this](const std::vector<filebrowser::FilesPlace>& places) {
    // Passes the member `setup_`, not a copy, because each row keeps a reference to it.
    for (const auto& place : places) column_->addWidget(new FilesPlaceRow(place, setup_, rowText_, rowHeight_, this));
  };
  addRows(lists.places);
  if (!lists.favourites.empty()) {
    column_->addWidget(header("Favourites", 12));
    addRows(lists.favourites);
  }
  if (!lists.disks.empty()) {
    column_->addWidget(header("Disks", 12));
    addRows(lists.disks);
  }
}

// ---- The menu

FilesPlacesMenu::FilesPlacesMenu(FilesPlacesSetup setup, std::function<void()> addFolder, QWidget* parent)
    : QMenu(parent), setup_(std::move(setup)), addFolder_(std::move(addFolder)) {
  setObjectName("files.placesMenu");
  // The menu has no subscriptions, so this refill is what brings it up to date with the model, the
  // host book and the picked folders.
  connect(this, &QMenu::aboutToShow, this, [this] { fill(); });
  // Filled once here too, so the actions exist before the menu is first shown.
  fill();
}

void FilesPlacesMenu::fill() {
  clear();
  const auto& m = *setup_.model;
  // Fetched once, so the Favourites section and the add or remove choice further down agree on
  // what is a favourite.
  const auto favourites = favouritesShown(setup_);
  const auto lists = filebrowser::FilesPlace::lists(m, favourites, *setup_.picked);
  const QColor tint = app_kit::resolved(kit::palette().primaryText);
  auto addPlaces = [&](const std::vector<filebrowser::FilesPlace>& places) {
    for (const auto& place : places) {
      // A folder's name as it reads, an "&" in it included.
      QAction* action = addAction(menuSymbol(place.symbol, tint), app_kit::plainMenuText(placesText(place.name)), this,
                                  [open = setup_.open, path = place.path] { open(path); });
      action->setObjectName(placesText("files.place." + place.name));
    }
  };
  addSection(app_kit::plainMenuText(placesText(m.hostName())));
  addPlaces(lists.places);
  if (!lists.favourites.empty()) {
    addSection("Favourites");
    addPlaces(lists.favourites);
  }
  // With `addFolder_` set the heading appears even when there are no disks, since the action needs
  // a section to stand in.
  if (addFolder_ || !lists.disks.empty()) {
    addSection("Disks");
    addPlaces(lists.disks);
    if (addFolder_) addAction(menuSymbol("folder.badge.plus", tint), "Add Folder\u2026", this, addFolder_);
  }
  addSeparator();
  connect::ConnectModel* connect = setup_.connect;
  // A favourite is stored by host id and path, so with either absent neither action is offered.
  // Otherwise just one is: remove if the current folder is in the list, add if not.
  if (m.hostID() && !m.path().empty()) {
    if (auto favourite = filebrowser::favouriteAt(favourites, m.path())) {
      addAction(menuSymbol("star.slash", tint), "Remove from Favourites", this,
                [connect, id = favourite->id] { connect->removeFavourite(id); });
    } else {
      // The host and path are copied now, so the favourite added is the folder shown when the menu
      // was filled, even if the pane moves on before the action runs.
      addAction(menuSymbol("star", tint), "Add to Favourites", this, [connect, host = *m.hostID(), path = m.path()] {
        connect->addFavourite(filebrowser::newFavourite(host, path));
      });
    }
  }
  // The action itself does not keep the model alive. While it runs, the locked pointer does, even
  // if leaving the host tears down this menu and its setup.
  std::weak_ptr<filebrowser::FilesModel> weak = setup_.model;
  addAction(menuSymbol("server.rack", tint), "Choose Another Place", this, [weak] {
    if (auto model = weak.lock()) model->leaveHost();
  });
}

}  // namespace norvo::app_files

#include "moc_files_places_views.cpp"
