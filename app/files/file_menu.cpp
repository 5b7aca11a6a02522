/*
 * Turns a list of menu entries into a QMenu, with submenus built by the same class in turn. The
 * constructor hands the entries to fill(), which adds actions and submenus in order, tidies the
 * dividers and marks destructive actions with a dynamic property; initStyleOption() reads that
 * property back when an action is drawn. The closures are copied into the connections, so the
 * entry list may go once the constructor returns.
 */
#include "app/files/file_menu.h"

#include <QPainter>
#include <QStyleOptionMenuItem>

#include "app/kit/artwork.h"
#include "app/kit/colours.h"
#include "kit/palette.h"

namespace norvo::app_files {

namespace {

constexpr char kDestructiveProperty[] = "norvoDestructive";

bool endsWithSeparator(const QMenu& menu) {
  const auto actions = menu.actions();
  return !actions.isEmpty() && actions.back()->isSeparator();
}

}  // namespace

Qt::Key qtKeyOf(filebrowser::FilesKey::Name name) {
  using Name = filebrowser::FilesKey::Name;
  // There is no default label, so a compiler that checks enum switches can point at a name left
  // out. A value not listed ends in Key_unknown.
  switch (name) {
    case Name::kTab: return Qt::Key_Tab;
    case Name::kLeft: return Qt::Key_Left;
    case Name::kRight: return Qt::Key_Right;
    case Name::kUp: return Qt::Key_Up;
    case Name::kN: return Qt::Key_N;
    case Name::kV: return Qt::Key_V;
    case Name::kC: return Qt::Key_C;
    case Name::kX: return Qt::Key_X;
    case Name::kA: return Qt::Key_A;
    case Name::kZ: return Qt::Key_Z;
    case Name::kY: return Qt::Key_Y;
    case Name::kH: return Qt::Key_H;
    case Name::kL: return Qt::Key_L;
    case Name::kR: return Qt::Key_R;
    case Name::kF2: return Qt::Key_F2;
    case Name::kF5: return Qt::Key_F5;
    case Name::kF6: return Qt::Key_F6;
    case Name::kF7: return Qt::Key_F7;
    case Name::kF8: return Qt::Key_F8;
    case Name::kDelete: return Qt::Key_Delete;
    case Name::kBackspace: return Qt::Key_Backspace;
  }
  return Qt::Key_unknown;
}

QKeySequence fileKeySequence(const filebrowser::FilesKey& keys) {
  Qt::KeyboardModifiers qtMods;
  if (keys.mods.control) qtMods |= Qt::ControlModifier;
  if (keys.mods.alt) qtMods |= Qt::AltModifier;
  if (keys.mods.shift) qtMods |= Qt::ShiftModifier;
  return QKeySequence(QKeyCombination(qtMods, qtKeyOf(keys.name)));
}

QIcon menuSymbol(const std::string& symbol, const QColor& tint) {
  QPixmap pixmap(32, 32);
  // A new pixmap's content is undefined until filled. The margin of 2 below leaves 32 - 2 * 2 = 28
  // for the symbol.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  app_kit::drawSymbol(painter, QRectF(2, 2, 28, 28), symbol, tint);
  return QIcon(pixmap);
}

FileMenu::FileMenu(const std::vector<filebrowser::FileMenuEntry>& entries, QWidget* parent) : QMenu(parent) {
  fill(entries);
}

bool FileMenu::destructive(const QAction* action) { return action->property(kDestructiveProperty).toBool(); }

void FileMenu::fill(const std::vector<filebrowser::FileMenuEntry>& entries) {
  using filebrowser::FileMenuEntry;
  // The ink is resolved once, so the icons keep the colour in force when the menu was built.
  const QColor ink = app_kit::resolved(kit::palette().primaryText);
  const auto icon = [&ink](const std::string& symbol) { return symbol.empty() ? QIcon() : menuSymbol(symbol, ink); };
  for (const FileMenuEntry& entry : entries) {
    if (const auto* item = std::get_if<FileMenuEntry::Action>(&entry.entry)) {
      QAction* action = addAction(icon(item->symbol), QString::fromStdString(item->title));
      action->setEnabled(item->enabled);
      action->setProperty(kDestructiveProperty, item->destructive);
      if (item->keys) {
        // Shown only: the keys themselves reach the collection's own handling.
        action->setShortcut(fileKeySequence(*item->keys));
        // Active only while the menu itself has focus, unlike the default window-wide context.
        action->setShortcutContext(Qt::WidgetShortcut);
      }
      connect(action, &QAction::triggered, this, [run = item->run] {
        if (run) run();
      });
    } else if (const auto* sub = std::get_if<FileMenuEntry::Submenu>(&entry.entry)) {
      // addMenu() takes no ownership, so `this` as parent is what frees the submenu. Its own
      // fill() has already trimmed its dividers.
      auto* menu = new FileMenu(sub->entries, this);
      menu->setTitle(QString::fromStdString(sub->title));
      menu->setIcon(icon(sub->symbol));
      addMenu(menu);
    } else if (const auto* check = std::get_if<FileMenuEntry::Check>(&entry.entry)) {
      // A toggle or one option of a choice: drawn with the menu's check mark.
      QAction* action = addAction(icon(check->symbol), QString::fromStdString(check->title));
      action->setCheckable(true);
      action->setChecked(check->checked);
      if (check->keys) {
        action->setShortcut(fileKeySequence(*check->keys));
        action->setShortcutContext(Qt::WidgetShortcut);
      }
      connect(action, &QAction::triggered, this, [run = check->run] {
        if (run) run();
      });
    } else if (std::holds_alternative<FileMenuEntry::Divider>(entry.entry) && !actions().isEmpty() &&
               !endsWithSeparator(*this)) {
      // A leading divider finds no actions and a doubled one finds a separator, so neither gets
      // here: divider, A, divider, divider, B, divider leaves A, separator, B, separator.
      addSeparator();
    }
  }
  // One check is enough, as fill() never puts two separators together. removeAction() only
  // detaches the action, so it is deleted by hand.
  if (endsWithSeparator(*this)) {
    QAction* last = actions().back();
    removeAction(last);
    delete last;
  }
}

void FileMenu::initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const {
  // The base call comes first because it fills the palette changed below. A disabled destructive
  // action returns early and keeps its disabled look.
  QMenu::initStyleOption(option, action);
  if (!destructive(action) || !action->isEnabled()) return;
  const QColor danger = app_kit::resolved(kit::palette().danger);
  option->palette.setColor(QPalette::Text, danger);
  option->palette.setColor(QPalette::ButtonText, danger);
  option->palette.setColor(QPalette::WindowText, danger);
}

}  // namespace norvo::app_files

#include "moc_file_menu.cpp"
