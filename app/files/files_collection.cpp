/*
 * Adds file keys, a context menu and drag and drop to an item view without subclassing it, through
 * event filters on the view (keys) and its viewport (mouse and drags). Items and actions come from
 * the callbacks in source_, asked afresh when needed, so no selection is cached here. A key passes
 * twice: claimsKey() takes it from the window's shortcuts at ShortcutOverride, then keyPressed()
 * carries it out at KeyPress, so the two must recognise the same keys. Incoming drags go through
 * dragOver(), outgoing ones through pressed_ and startDrag().
 */
#include "app/files/files_collection.h"

#include <QApplication>
#include <algorithm>
#include <QDrag>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include "app/files/file_drags.h"

namespace norvo::app_files {

using filebrowser::FileEdit;
using filebrowser::FileShortcut;

namespace {

bool controlAndAlt(const QKeyEvent& event) {
  return event.modifiers().testFlag(Qt::ControlModifier) && event.modifiers().testFlag(Qt::AltModifier);
}

// A key whose symbol is N or V but whose place is not: under another layout
// the menu bar would take it by its symbol.
bool lettersElsewhere(const QKeyEvent& event) {
  // With a scan code present, fileKeyOf() goes by place, so Ctrl+Alt with an N symbol on another
  // key gives nothing there and true here. Without a scan code it falls back to the symbol, and
  // this is false.
  const bool letter = event.key() == Qt::Key_N || event.key() == Qt::Key_V;
  return letter && controlAndAlt(event) && !fileKeyOf(event);
}

bool opensSelection(const QKeyEvent& event) {
  // Ctrl+Shift+Down and nothing more: adding Alt fails the comparison. The keypad flag is masked
  // out so that the keypad's arrow counts too.
  return event.key() == Qt::Key_Down &&
         (event.modifiers() & ~Qt::KeypadModifier) == (Qt::ControlModifier | Qt::ShiftModifier);
}

}  // namespace

std::optional<FileShortcut::Key> fileKeyOf(const QKeyEvent& event) {
  using Key = FileShortcut::Key;
  switch (event.key()) {
    // Shift+Tab usually arrives as Backtab, so both map to Tab and linuxModsOf() adds the shift.
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return Key::kTab;
    case Qt::Key_Left: return Key::kLeft;
    case Qt::Key_Right: return Key::kRight;
    case Qt::Key_F5: return Key::kF5;
    case Qt::Key_F6: return Key::kF6;
    case Qt::Key_F7: return Key::kF7;
    case Qt::Key_F8: return Key::kF8;
    default: break;
  }
  // A non-zero scan code settles the letters by their place on the keyboard, and any other code
  // ends the search; the symbol is consulted only when the event carries no code, as synthetic
  // ones may.
  if (const quint32 code = event.nativeScanCode(); code != 0) {
    if (code == kPhysicalKeyN) return Key::kN;
    if (code == kPhysicalKeyV) return Key::kV;
    return std::nullopt;
  }
  if (event.key() == Qt::Key_N) return Key::kN;
  if (event.key() == Qt::Key_V) return Key::kV;
  return std::nullopt;
}

filebrowser::LinuxKeyMods linuxModsOf(const QKeyEvent& event) {
  const Qt::KeyboardModifiers mods = event.modifiers();
  return {mods.testFlag(Qt::ControlModifier), mods.testFlag(Qt::AltModifier),
          mods.testFlag(Qt::ShiftModifier) || event.key() == Qt::Key_Backtab, mods.testFlag(Qt::MetaModifier)};
}

std::optional<FileShortcut> fileShortcutOf(const QKeyEvent& event) {
  const auto key = fileKeyOf(event);
  return key ? FileShortcut::fromLinux(*key, linuxModsOf(event)) : std::nullopt;
}

std::optional<filebrowser::FilesKey> filesKeyOf(const QKeyEvent& event) {
  using Name = filebrowser::FilesKey::Name;
  static const std::pair<int, Name> kNames[] = {
      {Qt::Key_C, Name::kC},         {Qt::Key_X, Name::kX},        {Qt::Key_V, Name::kV},
      {Qt::Key_A, Name::kA},         {Qt::Key_Z, Name::kZ},        {Qt::Key_Y, Name::kY},
      {Qt::Key_H, Name::kH},         {Qt::Key_L, Name::kL},        {Qt::Key_R, Name::kR},
      {Qt::Key_F2, Name::kF2},       {Qt::Key_F5, Name::kF5},      {Qt::Key_Delete, Name::kDelete},
      {Qt::Key_Backspace, Name::kBackspace}, {Qt::Key_Up, Name::kUp}, {Qt::Key_Left, Name::kLeft},
      {Qt::Key_Right, Name::kRight},
  };
  for (const auto& [key, name] : kNames)
    if (event.key() == key) return filebrowser::FilesKey{name, linuxModsOf(event)};
  return std::nullopt;
}

std::optional<FileEdit> linuxEditOf(const QKeyEvent& event, const filebrowser::FilesCollectionActions& actions,
                                    bool typing) {
  const auto key = filesKeyOf(event);
  if (!key || (typing && key->name == filebrowser::FilesKey::Name::kBackspace)) return std::nullopt;
  const bool twoPanes = actions.canEdit && actions.canEdit(FileEdit{FileEdit::Kind::kSwitchSide});
  return filebrowser::linuxFilesEdit(*key, twoPanes);
}

FilesCollection::FilesCollection(QAbstractItemView* view, Source source)
    : QObject(view), view_(view), source_(std::move(source)) {
  // Stored as a QObject so that of() can find it from a widget inside the view. The view is also
  // the parent and deletes this object with itself.
  view_->setProperty(kFilesEditingProperty, QVariant::fromValue<QObject*>(this));
  view_->installEventFilter(this);
  view_->viewport()->installEventFilter(this);
  view_->setAcceptDrops(true);
  view_->viewport()->setAcceptDrops(true);
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(view_, &QWidget::customContextMenuRequested, this, [this](QPoint at) { showMenu(at); });
}

FilesEditing* FilesCollection::of(const QWidget* widget) {
  // Climbs from the widget to the nearest ancestor that carries the property, so a focused
  // viewport or editor inside the view finds its collection. Returns null when the climb ends
  // without one, or for a null widget.
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    const QVariant held = w->property(kFilesEditingProperty);
    if (held.isValid()) return dynamic_cast<FilesEditing*>(held.value<QObject*>());
  }
  return nullptr;
}

bool FilesCollection::canEdit(const FileEdit& edit) const {
  const auto actions = source_.actions();
  return actions.canEdit && actions.edit && actions.canEdit(edit);
}

bool FilesCollection::edit(const FileEdit& edit) {
  const auto actions = source_.actions();
  if (!actions.canEdit || !actions.edit || !actions.canEdit(edit)) return false;
  actions.edit(edit);
  return true;
}

std::optional<std::string> FilesCollection::editTitle(const FileEdit& edit) const {
  const auto actions = source_.actions();
  return actions.editTitle ? actions.editTitle(edit) : std::nullopt;
}

bool FilesCollection::typing() const { return source_.typing && source_.typing(); }

// Claims by recognition alone: a key whose edit is refused just now is claimed as well, and
// keyPressed() decides what becomes of it.
bool FilesCollection::claimsKey(const QKeyEvent& event) const {
  const auto shortcut = fileShortcutOf(event);
  return (shortcut && shortcut->edit()) || lettersElsewhere(event) || opensSelection(event) ||
         linuxEditOf(event, source_.actions(), typing());
}

bool FilesCollection::keyPressed(QKeyEvent* event) {
  if (const auto shortcut = fileShortcutOf(*event)) {
    if (const auto command = shortcut->edit(); command && edit(*command)) return true;
  }
  if (lettersElsewhere(*event)) return true;
  if (const auto command = linuxEditOf(*event, source_.actions(), typing())) {
    // Consumed even when the edit is refused, so the view doesn't act on the key itself.
    edit(*command);
    return true;
  }
  if (opensSelection(*event)) {
    const auto actions = source_.actions();
    const auto items = source_.selected();
    if (actions.open && !items.empty()) actions.open(items);
    return true;
  }
  return false;
}

void FilesCollection::showMenu(QPoint at) {
  const auto item = source_.itemAt(at);
  if (item) {
    const auto selected = source_.selected();
    const bool inSelection =
        std::ranges::any_of(selected, [&](const filebrowser::FileItem& s) { return s.path == item->path; });
    // An item outside the selection becomes the selection first, so the menu acts on what was
    // clicked; a click within the selection keeps all of it.
    if (!inSelection && source_.select) source_.select(item->path);
  }
  const auto actions = source_.actions();
  if (!actions.menu) return;
  const auto entries = actions.menu(item ? source_.selected() : std::vector<filebrowser::FileItem>());
  if (entries.empty()) return;
  if (menu_) menu_->close();
  menu_ = new FileMenu(entries, view_);
  menu_->setAttribute(Qt::WA_DeleteOnClose);
  menu_->popup(view_->viewport()->mapToGlobal(at));
}

bool FilesCollection::fromThisProcess(const QDropEvent* event) const {
  return source_.origin ? source_.origin(event) : event->source() != nullptr;
}

bool FilesCollection::dragOver(QDropEvent* event, bool drop) {
  if (event->mimeData() == nullptr) return true;
  const std::string host = source_.host();
  const DropContent content = readDrop(*event->mimeData(), fromThisProcess(event), host);
  const auto item = source_.itemAt(event->position().toPoint());
  // A folder under the pointer is the target; over a file or empty space it is the folder the
  // source reports.
  const std::string folder = item && item->folder ? item->path : source_.folder();
  if (content.empty() || folder.empty()) {
    event->ignore();
    return true;
  }
  const bool alt = event->modifiers().testFlag(Qt::AltModifier);
  // Content without host items is always proposed as a copy; for host items proposedDrop() decides
  // from the items, the host and the Alt key.
  event->setDropAction(content.hostItems.empty() ? Qt::CopyAction : proposedDrop(content.hostItems, host, alt));
  event->accept();
  if (drop) deliverDrop(content, folder, alt, source_.actions());
  return true;
}

void FilesCollection::startDrag() {
  const auto items = source_.selected();
  if (items.empty()) return;
  std::vector<DragPiece> pieces;
  const std::string host = source_.host();
  for (const auto& item : items) pieces.push_back(pasteboardWriter(item, host));
  auto* drag = new QDrag(view_);
  QMimeData* data = dragData(pieces);
  const Qt::DropActions offered = dragActions(*data);
  drag->setMimeData(data);
  drag->exec(offered, Qt::CopyAction);
}

bool FilesCollection::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_) {
    // Accepting ShortcutOverride makes Qt deliver the key as an ordinary KeyPress instead of
    // firing a matching shortcut.
    if (event->type() == QEvent::ShortcutOverride && claimsKey(*static_cast<QKeyEvent*>(event))) {
      event->accept();
      return true;
    }
    if (event->type() == QEvent::KeyPress) return keyPressed(static_cast<QKeyEvent*>(event));
    return false;
  }
  if (watched != view_->viewport()) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* press = static_cast<QMouseEvent*>(event);
      // Only a left press on an item arms a drag. The press isn't consumed, so the view still
      // handles it.
      pressed_.reset();
      if (press->button() == Qt::LeftButton && source_.itemAt(press->position().toPoint())) {
        pressed_ = press->position().toPoint();
      }
      return false;
    }
    case QEvent::MouseMove: {
      auto* move = static_cast<QMouseEvent*>(event);
      if (!pressed_ || !move->buttons().testFlag(Qt::LeftButton)) return false;
      // Horizontal and vertical travel are added: with a start distance of 10, a move of 6 and 3
      // gives 9 and waits, while 6 and 4 starts the drag.
      if ((move->position().toPoint() - *pressed_).manhattanLength() < QApplication::startDragDistance()) return false;
      // Disarmed before startDrag(), since exec() runs until the drag ends and the release may
      // never reach the viewport.
      pressed_.reset();
      startDrag();
      return true;
    }
    case QEvent::MouseButtonRelease:
      pressed_.reset();
      return false;
    case QEvent::DragEnter:
    case QEvent::DragMove: return dragOver(static_cast<QDropEvent*>(event), false);
    case QEvent::Drop: return dragOver(static_cast<QDropEvent*>(event), true);
    // The view saw neither enter nor move, so the leave is kept from it too.
    case QEvent::DragLeave: return true;
    default: return false;
  }
}

}  // namespace norvo::app_files

#include "moc_files_collection.cpp"
