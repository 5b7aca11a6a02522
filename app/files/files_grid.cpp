/*
 * Shows a folder's items as a scrolling grid of tiles and turns keys, mouse and drags on it into
 * selection changes and commands. `rules_` holds the items, the selection and the column count;
 * layoutChanged sets the columns from the width, and tileRect and indexAt then map between items
 * and points for painting, clicks and drops alike. Keys and edit commands go through `keys_`,
 * which works on a snapshot of the pane's actions that installGrid renews, so a change of those
 * actions has to be followed by actionsChanged. Menus, double clicks and drops ask for the actions
 * afresh.
 */
#include "app/files/files_grid.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>
#include <cmath>

#include "app/files/file_drags.h"
#include "app/files/file_icon.h"
#include "app/kit/colours.h"
#include "kit/palette.h"

namespace norvo::app_files {

using filebrowser::FileEdit;
using filebrowser::FileItem;
using GridRules = filebrowser::FilesGrid;
using GridKey = filebrowser::FilesGridKeys::Key;

namespace {

// Both the line breaking and the drawing use this width, so a line that fits when measured also
// fits when drawn.
constexpr int kGridNameWidth = GridRules::kTileWidth - 2 * GridRules::kTilePadding;
constexpr int kGridRowStep = 24;  // points per wheel or arrow step of the scroll bar
constexpr int kGridNameCacheLimit = 8192;

// A selected name is set in a heavier weight and so may break differently; that is why lines are
// measured and kept for each weight.
QFont gridNameFont(bool selected) { return app_kit::kitFont(FilesGrid::kNameSize, selected ? QFont::Medium : QFont::Normal); }

// Lays `text` out in lines of the name's width; false when it needs more
// than the tile's lines.
bool gridNameFits(const QString& text, const QFont& font, QStringList* lines) {
  QTextLayout layout(text, font);
  QTextOption option(Qt::AlignHCenter);
  // Breaks between words where possible and inside a word otherwise, so a long name without spaces
  // still fills its lines.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  int count = 0;
  bool fits = true;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(kGridNameWidth);
    // Stops at the first line too many. By then `lines` already holds the lines before it, so a
    // caller that gets false must clear the list before using it again.
    if (++count > GridRules::kNameLines) {
      fits = false;
      break;
    }
    // Trimming drops the space left at a break, which would push the centred line off its middle.
    // `lines` may be null when only the answer matters.
    if (lines != nullptr) lines->push_back(text.mid(line.textStart(), line.textLength()).trimmed());
  }
  layout.endLayout();
  return fits;
}

// The name with its middle cut out, keeping `kept` characters from both ends.
QString gridNameCut(const QString& name, int kept) {
  // An odd count gives the extra character to the front: "abcdefgh" with 5 kept becomes "abc", the
  // ellipsis and "gh". The result is one character longer than `kept`.
  return name.left((kept + 1) / 2) + QChar(0x2026) + name.right(kept / 2);
}

// Shift is left out on purpose: with an arrow key it extends the selection and does not make a
// command.
bool gridCommandHeld(Qt::KeyboardModifiers mods) {
  return mods.testAnyFlags(Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

}  // namespace

// In the active pane the selection colour wins over the mark of a broken item; in an inactive pane
// a selected name keeps its usual colour.
const kit::AdaptiveColour& tileNameColour(const FileItem& item, bool selected, bool active) {
  const auto& palette = kit::palette();
  if (selected && active) return palette.accent;
  return item.broken ? palette.tertiaryText : palette.primaryText;
}

// `rules_` is built from `setup_` after the move, so `setup_` must be declared before it in the
// class, and setup.selection must not be null.
FilesGrid::FilesGrid(Setup setup, QWidget* parent)
    : QAbstractScrollArea(parent), setup_(std::move(setup)), rules_(*setup_.selection) {
  setObjectName("files.grid");
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  setProperty(kFilesEditingProperty, QVariant::fromValue<QObject*>(this));
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  viewport()->setAutoFillBackground(true);
  app_kit::tint(viewport(), QPalette::Base, kit::palette().surface);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  verticalScrollBar()->setSingleStep(kGridRowStep);
  // Takes the current request number as already seen, so that a newly made grid does not grab the
  // keyboard for an old request.
  if (setup_.actions) seenRequest_ = setup_.actions().keyboardRequest;
}

// ---- Items and the keys' snapshot

void FilesGrid::setItems(filebrowser::ShownItems items) {
  rules_.setItems(std::move(items));
  // Lines are kept by name and weight, not by folder, so they stay right when the items change.
  // Clearing here only keeps the cache from growing without end.
  if (names_.size() > kGridNameCacheLimit) names_.clear();
  layoutChanged();
  installGrid();
}

// Called after the selection has changed elsewhere; the snapshot is renewed along with the
// picture.
void FilesGrid::selectionChanged() {
  installGrid();
  viewport()->update();
}

void FilesGrid::actionsChanged() {
  installGrid();
  viewport()->update();
  const std::int64_t request = setup_.actions ? setup_.actions().keyboardRequest : 0;
  // Only a change of the number asks for the keyboard, so repeated calls with the same number
  // leave the focus where it is.
  if (request == seenRequest_) return;
  seenRequest_ = request;
  takeKeyboard();
}

// Nothing is installed before the grid is first shown, so keys and edits
// go on until then.
void FilesGrid::installGrid() {
  // Once a snapshot exists it is renewed even while the grid is hidden, so it does not go stale.
  if (!keys_.grid && !isVisible()) return;
  filebrowser::FilesGridKeys::Grid grid;
  if (setup_.actions) grid.actions = setup_.actions();
  // The callbacks are stored and may be copied, so they hold the grid weakly: after its end they
  // give an empty selection or do nothing.
  QPointer<FilesGrid> self = this;
  grid.selected = [self] { return self ? self->rules_.selectedItems() : std::vector<FileItem>(); };
  grid.step = [self](int dx, int dy, bool extend) {
    if (self) self->rules_.step(dx, dy, extend);
  };
  grid.typed = [self](const std::string& text) {
    if (self) self->rules_.typeSelect(text);
  };
  keys_.grid = std::move(grid);
}

void FilesGrid::takeKeyboard() {
  // Asks the window for its focus widget, because hasFocus() is also false while the whole window
  // is inactive.
  if (window()->focusWidget() != this) setFocus(Qt::OtherFocusReason);
}

void FilesGrid::showEvent(QShowEvent* event) {
  QAbstractScrollArea::showEvent(event);
  layoutChanged();
  // The widget already counts as visible here, so this is the call that installs the first
  // snapshot.
  installGrid();
}

void FilesGrid::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  layoutChanged();
}

// ---- Geometry

// Every tile has room for two lines of the name, so rows are all alike.
int FilesGrid::tileHeight() const {
  // 0 means not measured yet. The height is worked out once, with the heavier font of selected
  // names, and kept.
  if (tileHeight_ == 0) {
    const int name = QFontMetrics(gridNameFont(true)).lineSpacing() * GridRules::kNameLines;
    // Three paddings: above the picture, between picture and name, and below the name. paintTile
    // places its parts by the same sums.
    tileHeight_ = 3 * GridRules::kTilePadding + GridRules::kPicture + name;
  }
  return tileHeight_;
}

// The columns follow the grid's whole width, as if the scroll bar took no
// room: its coming and going must not change the columns.
void FilesGrid::layoutChanged() {
  // `columns` must be at least 1, since the row count here and the index sums elsewhere divide by
  // it.
  const int columns = GridRules::columnsFitting(contentsRect().width());
  const bool changed = columns != rules_.columns;
  rules_.columns = columns;
  const auto count = static_cast<int>(rules_.items().size());
  // Rounds up: 7 items in 3 columns give (7 + 2) / 3 = 3 rows, and no items give 0.
  const int rows = (count + columns - 1) / columns;
  // There is one gap fewer than there are rows, and an inset above and below. An empty folder has
  // no height at all, so it never scrolls.
  const int content = rows == 0 ? 0 : 2 * GridRules::kInset + rows * tileHeight() + (rows - 1) * GridRules::kSpacing;
  verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));
  verticalScrollBar()->setPageStep(viewport()->height());
  if (changed) installGrid();
  viewport()->update();
}

// The rectangle is in viewport coordinates, so it moves with the scroll bar. With 3 columns, index
// 7 lies in column 1 of row 2, both counted from 0.
QRect FilesGrid::tileRect(std::size_t index) const {
  const auto columns = static_cast<std::size_t>(rules_.columns);
  const int column = static_cast<int>(index % columns);
  const int row = static_cast<int>(index / columns);
  const int x = GridRules::kInset + column * (GridRules::kTileWidth + GridRules::kSpacing);
  const int y = GridRules::kInset + row * (tileHeight() + GridRules::kSpacing) - verticalScrollBar()->value();
  return QRect(x, y, GridRules::kTileWidth, tileHeight());
}

// The reverse of tileRect: scrolling is added back, and a point in the inset, in a gap or past the
// last item belongs to no tile.
std::optional<std::size_t> FilesGrid::indexAt(QPoint at) const {
  const int stepX = GridRules::kTileWidth + GridRules::kSpacing;
  const int stepY = tileHeight() + GridRules::kSpacing;
  const int x = at.x() - GridRules::kInset;
  const int y = at.y() + verticalScrollBar()->value() - GridRules::kInset;
  // Negative values must be refused before the remainders are looked at: in C++ the remainder of a
  // negative number is not positive, so it would pass for a place inside a tile.
  if (x < 0 || y < 0 || x % stepX >= GridRules::kTileWidth || y % stepY >= tileHeight()) return std::nullopt;
  // Without this check a point to the right of the last column would land on the first tiles of
  // the next row.
  if (x / stepX >= rules_.columns) return std::nullopt;
  const auto index = static_cast<std::size_t>(y / stepY) * static_cast<std::size_t>(rules_.columns) +
                     static_cast<std::size_t>(x / stepX);
  // The last row may be only partly filled; its empty places are background.
  if (index >= rules_.items().size()) return std::nullopt;
  return index;
}

// ---- Painting

const QStringList& FilesGrid::nameLines(const FileItem& item, bool selected) const {
  // The reference returned points into the cache, so it should be used up before another call can
  // add to the cache or clear it.
  const QString name = QString::fromStdString(item.name);
  // The prefix keeps the two weights of the same name apart.
  const QString key = (selected ? QStringLiteral("m:") : QStringLiteral("r:")) + name;
  auto known = names_.find(key);
  if (known != names_.end()) return *known;
  const QFont font = gridNameFont(selected);
  QStringList lines;
  if (!gridNameFits(name, font, &lines)) {
    // The most characters from both ends that still fit the lines.
    int low = 0;
    // The whole name is known not to fit, so at least one character has to go.
    int high = static_cast<int>(name.size()) - 1;
    while (low < high) {
      // Rounds up so that the search always moves on: with low 3 and high 4 it tries 4, and then
      // either low becomes 4 or high becomes 3. Rounding down would try 3 for ever.
      const int mid = (low + high + 1) / 2;
      if (gridNameFits(gridNameCut(name, mid), font, nullptr)) low = mid;
      else high = mid - 1;
    }
    // The failed attempt above left its first lines in the list.
    lines.clear();
    gridNameFits(gridNameCut(name, low), font, &lines);
  }
  return *names_.insert(key, lines);
}

// Icons differ only by shape, badge and link mark: each is drawn once.
const QPixmap& FilesGrid::iconFor(const FileItem& item) const {
  const FileIcon icon{item, GridRules::kIconSize};
  // The pixel ratio is part of the key, so a window moved to a screen with another scale gets
  // icons drawn sharply for it.
  const QString key = QStringLiteral("%1:%2:%3:%4")
                          .arg(static_cast<int>(icon.shape()))
                          .arg(QString::fromStdString(icon.badge()))
                          .arg(icon.linkMark())
                          .arg(devicePixelRatioF());
  auto known = icons_.find(key);
  if (known == icons_.end()) known = icons_.insert(key, icon.pixmap(devicePixelRatioF()));
  return *known;
}

// Draws into the rectangle it is given and not into tileRect's, so the same code serves the
// viewport and the picture of a drag.
void FilesGrid::paintTile(QPainter& painter, std::size_t index, const QRect& rect) const {
  const FileItem& item = rules_.items()[index];
  const bool selected = rules_.selection().contains(item.path);
  // Before the first snapshot is installed, the pane is asked directly.
  const bool active = keys_.grid ? keys_.grid->actions.active : (setup_.actions && setup_.actions().active);
  const auto& palette = kit::palette();
  painter.setRenderHint(QPainter::Antialiasing);
  if (selected) {
    QPainterPath back;
    back.addRoundedRect(QRectF(rect), kTileRadius, kTileRadius);
    painter.fillPath(back, app_kit::resolved(active ? palette.accentTint : palette.selectionFill));
  }
  const QRect frame(rect.x() + (rect.width() - GridRules::kPicture) / 2, rect.y() + GridRules::kTilePadding,
                    GridRules::kPicture, GridRules::kPicture);
  // Only tiles being drawn ask for their thumbnails.
  const QImage thumbnail = setup_.thumbnail ? setup_.thumbnail(item) : QImage();
  if (!thumbnail.isNull()) {
    // Scales to the largest size that fits the square and keeps its shape, enlarging small images
    // too. A 200 by 100 thumbnail fills the width and half the height, and is then centred.
    const QSizeF fitted = QSizeF(thumbnail.size()).scaled(QSizeF(frame.size()), Qt::KeepAspectRatio);
    const QRectF at(frame.x() + (frame.width() - fitted.width()) / 2, frame.y() + (frame.height() - fitted.height()) / 2,
                    fitted.width(), fitted.height());
    QPainterPath clip;
    clip.addRoundedRect(at, kPictureRadius, kPictureRadius);
    // The rounded clip must not outlast the thumbnail, or it would cut off the name drawn below
    // it.
    painter.save();
    painter.setClipPath(clip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(at, thumbnail);
    painter.restore();
  } else {
    const int inset = (GridRules::kPicture - GridRules::kIconSize) / 2;
    painter.drawPixmap(frame.topLeft() + QPoint(inset, inset), iconFor(item));
  }
  painter.setPen(app_kit::resolved(tileNameColour(item, selected, active)));
  painter.setFont(gridNameFont(selected));
  const int lineHeight = QFontMetrics(painter.font()).lineSpacing();
  // QRect::bottom() is the last row inside the picture, hence the 1 before the padding.
  int y = frame.bottom() + 1 + GridRules::kTilePadding;
  for (const QString& line : nameLines(item, selected)) {
    painter.drawText(QRect(rect.x() + GridRules::kTilePadding, y, kGridNameWidth, lineHeight),
                     Qt::AlignHCenter | Qt::AlignTop, line);
    y += lineHeight;
  }
}

void FilesGrid::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  const auto count = rules_.items().size();
  const auto columns = static_cast<std::size_t>(rules_.columns);
  const int stepY = tileHeight() + GridRules::kSpacing;
  const int top = verticalScrollBar()->value();
  // Only rows that can be in sight are drawn. With a step of 100, an inset of 10, a scroll
  // position of 250 and a height of 300, the rows are 240 / 100 = 2 to 550 / 100 = 5. The last row
  // leaves the inset out of account, which can add a row out of sight but never miss one.
  const auto firstRow = static_cast<std::size_t>(std::max(0, (top - GridRules::kInset) / stepY));
  const auto lastRow = static_cast<std::size_t>(std::max(0, (top + viewport()->height()) / stepY));
  paintedTiles_ = 0;
  for (std::size_t i = firstRow * columns; i < std::min(count, (lastRow + 1) * columns); ++i) {
    paintTile(painter, i, tileRect(i));
    ++paintedTiles_;
  }
  const QColor accent = app_kit::resolved(kit::palette().accent);
  // Frames are stroked inside their bounds: a 2-point line inset by one.
  auto frame = [&](const QRect& bounds, double radius) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(accent, 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(bounds).adjusted(1, 1, -1, -1), radius - 1, radius - 1);
  };
  // The items may have changed since the drag marked this tile, so the index is checked again.
  if (targetedTile_ && *targetedTile_ < count) frame(tileRect(*targetedTile_), kTileRadius);
  if (backgroundTargeted_) frame(viewport()->rect(), kFrameRadius);
}

QPixmap FilesGrid::tilePicture(std::size_t index) const {
  const qreal ratio = devicePixelRatioF();
  // The pixmap is sized in device pixels, while the painter goes on working in points because of
  // the ratio set next.
  QPixmap picture(QSize(GridRules::kTileWidth, tileHeight()) * ratio);
  picture.setDevicePixelRatio(ratio);
  picture.fill(Qt::transparent);
  // An index past the end gives a clear picture of the usual size.
  if (index >= rules_.items().size()) return picture;
  QPainter painter(&picture);
  paintTile(painter, index, QRect(0, 0, GridRules::kTileWidth, tileHeight()));
  return picture;
}

// ---- Keys

std::optional<GridKey> FilesGrid::classify(const QKeyEvent& event) const {
  // Arrows on the number pad carry the keypad flag; without it they count as the ordinary ones.
  const Qt::KeyboardModifiers mods = event.modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
  const bool plain = !gridCommandHeld(mods);
  using Kind = GridKey::Kind;
  switch (event.key()) {
    case Qt::Key_Left: if (plain) return GridKey{Kind::kLeft, {}}; break;
    case Qt::Key_Right: if (plain) return GridKey{Kind::kRight, {}}; break;
    case Qt::Key_Up: if (plain) return GridKey{Kind::kUp, {}}; break;
    case Qt::Key_Down:
      if (plain) return GridKey{Kind::kDown, {}};
      // Ctrl+Shift stands for Command.
      if (mods == (Qt::ControlModifier | Qt::ShiftModifier)) return GridKey{Kind::kOpen, {}};
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter: if (plain) return GridKey{Kind::kOpen, {}}; break;
    case Qt::Key_Space: if (plain) return GridKey{Kind::kSpace, {}}; break;
    // Delete and Backspace want no modifier at all, not even Shift, unlike the keys above that use
    // `plain`.
    case Qt::Key_Delete: if (mods == Qt::NoModifier) return GridKey{Kind::kTrash, {}}; break;
    case Qt::Key_Backspace: if (mods == Qt::NoModifier) return GridKey{Kind::kBackspace, {}}; break;
    default: break;
  }
  // Alt does not rule text out here, as it does for `plain`; a press with Ctrl or Meta is never
  // text. Command keys that broke out of the switch end here too.
  if (mods.testAnyFlags(Qt::ControlModifier | Qt::MetaModifier) || event.text().isEmpty()) return std::nullopt;
  return GridKey{Kind::kText, event.text().toStdString()};
}

// Keys the grid takes before the window's shortcuts see them.
bool FilesGrid::usesKey(const QKeyEvent& event) const {
  // A file shortcut is claimed only if its command is possible now, so that a refused one stays
  // free for the window.
  if (const auto shortcut = fileShortcutOf(event); shortcut && shortcut->edit() && keys_.allows(*shortcut->edit()))
    return true;
  if (linuxEdit(event)) return true;
  const auto key = classify(event);
  // Typed text is not claimed ahead of the window's shortcuts; it reaches the grid as an ordinary
  // key press.
  return key && key->kind != GridKey::Kind::kText && keys_.grid.has_value();
}

filebrowser::TypeSelectRun::Clock::time_point FilesGrid::now() const {
  // A clock handed in through the setup makes the pauses of type-to-select repeatable.
  return setup_.now ? setup_.now() : filebrowser::TypeSelectRun::Clock::now();
}

std::optional<FileEdit> FilesGrid::linuxEdit(const QKeyEvent& event) const {
  if (!keys_.grid) return std::nullopt;
  // While a typed name can still be continued, Backspace is no command and is left to
  // type-to-select.
  return linuxEditOf(event, keys_.grid->actions, keys_.typeSelect.continuesAt(now()));
}

void FilesGrid::keyPressEvent(QKeyEvent* event) {
  // The order of the three steps is the rule: file shortcuts first, used up only if they ran; then
  // the Linux keys; then the grid's own keys, which take only what the first two left.
  if (const auto shortcut = fileShortcutOf(*event); shortcut && shortcut->edit() && keys_.perform(*shortcut->edit())) {
    event->accept();
    return;
  }
  if (const auto command = linuxEdit(*event)) {
    // The answer is dropped on purpose, because a Linux key is used up even when its command is
    // refused.
    keys_.perform(*command);
    event->accept();
    return;
  }
  const auto key = classify(*event);
  const auto now = this->now();
  if (key && keys_.handle(*key, event->modifiers().testFlag(Qt::ShiftModifier), now)) {
    event->accept();
    return;
  }
  // Arrows the grid does not use go on to the pane; the scroll area would
  // take them for scrolling. Page keys still scroll.
  const bool arrow = event->key() == Qt::Key_Left || event->key() == Qt::Key_Right || event->key() == Qt::Key_Up ||
                     event->key() == Qt::Key_Down;
  // An ignored key press is passed by Qt to the parent widget.
  if (arrow) return event->ignore();
  QAbstractScrollArea::keyPressEvent(event);
}

bool FilesGrid::event(QEvent* event) {
  // Accepting the ShortcutOverride makes Qt deliver the key as a key press here and not trigger a
  // shortcut of the window.
  if (event->type() == QEvent::ShortcutOverride && usesKey(*static_cast<QKeyEvent*>(event))) {
    event->accept();
    return true;
  }
  // Tab switches sides before the focus chain takes it.
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // QWidget's own event() would move the focus on Tab without calling keyPressEvent first, so
    // the handler is called from here. If it does not take the key, the normal focus chain
    // follows.
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      keyPressEvent(key);
      if (key->isAccepted()) return true;
    }
  }
  return QAbstractScrollArea::event(event);
}

bool FilesGrid::canEdit(const FileEdit& edit) const { return keys_.allows(edit); }

bool FilesGrid::edit(const FileEdit& edit) { return keys_.perform(edit); }

std::optional<std::string> FilesGrid::editTitle(const FileEdit& edit) const {
  // No title is given before the first snapshot or when the pane offers none.
  if (!keys_.grid || !keys_.grid->actions.editTitle) return std::nullopt;
  return keys_.grid->actions.editTitle(edit);
}

// ---- Mouse

void FilesGrid::mousePressEvent(QMouseEvent* event) {
  pressed_.reset();
  const auto index = indexAt(event->position().toPoint());
  // A press only notes the place and the tile. The selection changes on release, so pressing on
  // one of several selected items leaves them together for a drag.
  if (event->button() == Qt::LeftButton && index) pressed_ = Press{event->position().toPoint(), *index};
  if (event->button() != Qt::LeftButton) QAbstractScrollArea::mousePressEvent(event);
}

void FilesGrid::mouseMoveEvent(QMouseEvent* event) {
  // Only a left-button drag that began on a tile starts a drag.
  if (!pressed_ || !event->buttons().testFlag(Qt::LeftButton)) return;
  const QPoint moved = event->position().toPoint() - pressed_->at;
  // Measured in a straight line: 3 across and 4 down count as 5.
  if (std::hypot(moved.x(), moved.y()) < kDragDistance) return;
  const Press press = *pressed_;
  // Forgotten before the drag starts, so that a later release is not taken for a click; `press`
  // keeps the copy that beginDrag needs.
  pressed_.reset();
  beginDrag(press);
}

void FilesGrid::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const bool fromPress = pressed_.has_value();
  pressed_.reset();
  takeKeyboard();
  const auto index = indexAt(event->position().toPoint());
  // A release off the tiles counts as a click on the background, wherever the button went down.
  if (!index) return rules_.clickBackground();
  // Without a press noted on a tile, as after a drag or a double click, the release changes no
  // selection.
  if (!fromPress) return;
  const Qt::KeyboardModifiers mods = QApplication::keyboardModifiers() | event->modifiers();
  rules_.clickTile(*index, {mods.testFlag(Qt::ControlModifier), mods.testFlag(Qt::ShiftModifier)});
}

// Qt sends this event in place of the second press, so `pressed_` stays empty and the release that
// follows does not select again.
void FilesGrid::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const auto index = indexAt(event->position().toPoint());
  if (!index || !setup_.actions) return;
  const auto actions = setup_.actions();
  if (actions.open) actions.open(rules_.actedOn(rules_.items()[*index]));
}

void FilesGrid::contextMenuEvent(QContextMenuEvent* event) {
  const auto index = indexAt(event->pos());
  // An empty list of items asks for the menu of the folder's background.
  showMenu(event->pos(), index ? rules_.actedOn(rules_.items()[*index]) : std::vector<FileItem>());
}

void FilesGrid::showMenu(QPoint at, const std::vector<FileItem>& items) {
  if (!setup_.actions) return;
  const auto actions = setup_.actions();
  if (!actions.menu) return;
  const auto entries = actions.menu(items);
  if (entries.empty()) return;
  if (menu_) menu_->close();
  menu_ = new FileMenu(entries, this);
  // popup() returns at once, so the menu has to delete itself when it closes.
  menu_->setAttribute(Qt::WA_DeleteOnClose);
  menu_->popup(viewport()->mapToGlobal(at));
}

bool FilesGrid::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const auto index = indexAt(help->pos());
    if (!index) {
      QToolTip::hideText();
      return true;
    }
    const FileItem& item = rules_.items()[*index];
    const std::string tip = item.link ? "Links to " + item.linkTarget : item.name;
    // The tile's rectangle makes Qt hide the tip as soon as the pointer leaves that tile.
    QToolTip::showText(help->globalPos(), QString::fromStdString(tip), viewport(), tileRect(*index));
    return true;
  }
  return QAbstractScrollArea::viewportEvent(event);
}

// ---- Drags out

void FilesGrid::beginDrag(const Press& press) {
  // A drag runs its own event loop, in which mouse events can come back here; `dragging_` keeps a
  // second drag from starting. The index is checked because the items may have changed since the
  // press.
  if (dragging_ || press.index >= rules_.items().size()) return;
  const auto items = rules_.actedOn(rules_.items()[press.index]);
  if (items.empty()) return;
  dragging_ = true;
  const std::string host = setup_.host ? setup_.host() : std::string();
  std::vector<DragPiece> pieces;
  for (const auto& item : items) pieces.push_back(pasteboardWriter(item, host));
  QMimeData* data = dragData(pieces);
  const Qt::DropActions offered = dragActions(*data);
  // The tile drawn once, then a copy 6 points right and down per item.
  const QPixmap tile = tilePicture(press.index);
  const int copies = std::min<int>(static_cast<int>(items.size()), kDragImageCopies);
  // With a step of 6, three copies need 2 * 6 = 12 more points in each direction.
  const int spread = (copies - 1) * kDragStep;
  const qreal ratio = tile.devicePixelRatio();
  QPixmap picture(QSize(GridRules::kTileWidth + spread, tileHeight() + spread) * ratio);
  picture.setDevicePixelRatio(ratio);
  picture.fill(Qt::transparent);
  {
    QPainter painter(&picture);
    painter.setOpacity(0.8);
    // Drawn from back to front, so the copy at the top left lies on top; the hot spot is measured
    // on that one.
    for (int i = copies - 1; i >= 0; --i) painter.drawPixmap(QPoint(i * kDragStep, i * kDragStep), tile);
  }
  if (setup_.drag) {
    setup_.drag(data, picture, offered);
  } else {
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(picture);
    // The point of the tile that was pressed stays under the pointer.
    drag->setHotSpot(press.at - tileRect(press.index).topLeft());
    drag->exec(offered, Qt::CopyAction);
  }
  dragging_ = false;
}

// ---- Drops in

filebrowser::FilesDropDelegate FilesGrid::dropTarget(QPoint at, std::optional<std::size_t>* tile) const {
  const std::string host = setup_.host ? setup_.host() : std::string();
  const auto index = indexAt(at);
  if (index && rules_.items()[*index].folder) {
    *tile = index;
    const std::string& path = rules_.items()[*index].path;
    return {host, path, path};
  }
  tile->reset();
  return {host, setup_.folder ? setup_.folder() : std::string(), std::nullopt};
}

void FilesGrid::setTargets(bool background, std::optional<std::size_t> tile) {
  // Drag moves come in quick succession, so the grid is repainted only when the marked target
  // changes.
  if (background == backgroundTargeted_ && tile == targetedTile_) return;
  backgroundTargeted_ = background;
  targetedTile_ = tile;
  viewport()->update();
}

// Hovering and dropping share this check, so what is refused on the drop is what was refused while
// hovering over the same place. The answer is whether the drop is taken.
bool FilesGrid::dragOver(QDropEvent* event, bool drop) {
  std::optional<std::size_t> tile;
  const auto target = dropTarget(event->position().toPoint(), &tile);
  // Qt gives a source only for drags that began in this process.
  const bool fromHere = setup_.origin ? setup_.origin(event) : event->source() != nullptr;
  DropContent content;
  if (event->mimeData() != nullptr) content = readDrop(*event->mimeData(), fromHere, target.host);
  const bool others = !content.fileURLs.empty() || !content.data.empty();
  // No folder to drop into counts as a refusal, and any earlier mark is taken away.
  if (target.into.empty() || !target.accepts(content.hostItems, others)) {
    setTargets(false, std::nullopt);
    event->ignore();
    return false;
  }
  const bool alt = event->modifiers().testFlag(Qt::AltModifier);
  using Operation = filebrowser::FilesDropDelegate::Operation;
  // This tells the program the drag came from what will happen, and Qt shows the matching pointer.
  event->setDropAction(target.proposal(content.hostItems, alt) == Operation::kMove ? Qt::MoveAction : Qt::CopyAction);
  event->accept();
  if (!drop) {
    // Exactly one mark is shown: the folder tile if there is one, else the frame round the whole
    // grid.
    setTargets(!tile, tile);
    return true;
  }
  setTargets(false, std::nullopt);
  const auto actions = setup_.actions ? setup_.actions() : filebrowser::FilesCollectionActions();
  return target.perform(content.hostItems, others, alt, [&](const std::vector<filebrowser::HostItem>& kept, bool copy) {
    // Host items are narrowed to those that perform kept, while files and data from elsewhere are
    // passed on unchanged. The callback holds local variables by reference, so it is good only
    // during the call.
    DropContent left = content;
    left.hostItems = kept;
    deliverDrop(left, target.into, copy, actions);
  });
}

void FilesGrid::dragEnterEvent(QDragEnterEvent* event) { dragOver(event, false); }

void FilesGrid::dragMoveEvent(QDragMoveEvent* event) { dragOver(event, false); }

void FilesGrid::dragLeaveEvent(QDragLeaveEvent*) { setTargets(false, std::nullopt); }

void FilesGrid::dropEvent(QDropEvent* event) {
  // dragOver may have accepted the event and perform still have done nothing, so the acceptance is
  // taken back here.
  if (!dragOver(event, true)) event->ignore();
}

}  // namespace norvo::app_files

#include "moc_files_grid.cpp"
