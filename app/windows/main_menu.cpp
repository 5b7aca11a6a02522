/*
 * Holds one list of menu items for the app and turns it into a menu bar for each window it is
 * installed in. The constructor fills the list in display order, with keys written in Mac terms
 * that linuxShortcut() translates. install() makes one window's actions from the list, and a
 * MenuStates object keeps their enabled state, tick, title and key current. An item's functions
 * take the window as an argument, so the shared list holds no window state. Editing commands go to
 * whichever view has the keyboard, and paneKeys() hands the translated keys to the panes.
 */
#include "app/windows/main_menu.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <map>

#include "app/files/file_menu.h"
#include "app/files/files_collection.h"
#include "app/panes/pane_content.h"
#include "app/snippets/snippets_menu.h"
#include "app/terminal/terminal_view.h"
#include "app/windows/app_controller.h"
#include "app/windows/desk_actions.h"
#include "app/windows/window_controller.h"
#include "settings/terminal_settings_store.h"
#include "terminalkit/terminal_actions.h"
#include "terminalkit/terminal_find.h"
#include "terminalkit/terminal_settings.h"

namespace norvo::app_windows {

// Translates a Mac-style key into the Linux one. Command alone becomes Ctrl+Shift, which leaves
// plain Ctrl with a letter to the shell: Command+C gives Ctrl+Shift+C, while Ctrl+C still reaches
// the program in the terminal. A key of 0 means no shortcut and gives an empty sequence, which
// callers test with isEmpty().
QKeySequence linuxShortcut(MenuKey key) {
  if (key.key == 0) return {};
  const unsigned m = key.mods;
  int mods = 0;
  // The page keys take plain Ctrl whatever modifiers the item names: Select Previous Desk, written
  // as Command+Shift+PageUp, becomes Ctrl+PageUp.
  if (key.key == Qt::Key_PageUp || key.key == Qt::Key_PageDown) {
    mods = Qt::ControlModifier;
  } else if ((m & MenuKey::kCommand) == 0) {
    // Control-only items stay as they are.
    if (m & MenuKey::kControl) mods |= Qt::ControlModifier;
    if (m & MenuKey::kShift) mods |= Qt::ShiftModifier;
    if (m & MenuKey::kOption) mods |= Qt::AltModifier;
  } else if (m & (MenuKey::kOption | MenuKey::kControl)) {
    // Option and Control beside Command both become Alt, so two items that differ in just that
    // would get the same keys. Command+Option+Shift likewise lands on the same keys as
    // Command+Shift below. Qt runs neither action when a shortcut is ambiguous, so check a new
    // item's translated key against the others.
    mods = Qt::ControlModifier | Qt::AltModifier;
    if (m & MenuKey::kShift) mods |= Qt::ShiftModifier;
  } else if (m & MenuKey::kShift) {
    // Shift is already part of the plain Command form, so Alt tells the two apart: Close Tab is
    // Ctrl+Shift+W, Close Desk Ctrl+Alt+W and Close Window Ctrl+Alt+Shift+W.
    mods = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;
  } else {
    mods = Qt::ControlModifier | Qt::ShiftModifier;
  }
  return QKeySequence(QKeyCombination(Qt::KeyboardModifiers(mods), Qt::Key(key.key)));
}

// Gives the keys an action answers to, the one shown in the menu first. Many layouts need Shift to
// type a question mark, so an item on that key also gets a form without Shift: Help answers to
// Ctrl+Shift+? and to Ctrl+?. Other items get one key, or an empty list when they have none.
QList<QKeySequence> linuxShortcuts(MenuKey key) {
  const QKeySequence shortcut = linuxShortcut(key);
  if (shortcut.isEmpty()) return {};
  const QKeyCombination combination = shortcut[0];
  const Qt::KeyboardModifiers mods = combination.keyboardModifiers();
  if (combination.key() != Qt::Key_Question || !(mods & Qt::ShiftModifier)) return {shortcut};
  return {shortcut, QKeySequence(QKeyCombination(mods & ~Qt::ShiftModifier, Qt::Key_Question))};
}

namespace {

// The files command of an editing item's slot.
std::optional<filebrowser::FileEdit> fileEditOf(std::string_view slot) {
  using Kind = filebrowser::FileEdit::Kind;
  // Built once and keyed by views of string literals, which live as long as the program. A slot
  // that is not listed gives no files command.
  static const std::map<std::string_view, Kind> kFileEdits = {
      {"copy", Kind::kCopy},   {"cut", Kind::kCut},   {"paste", Kind::kPaste},         {"selectAll", Kind::kSelectAll},
      {"undo", Kind::kUndo},   {"redo", Kind::kRedo}, {"newFolder", Kind::kNewFolder}, {"pasteMoving", Kind::kPasteMoving},
  };
  const auto found = kFileEdits.find(slot);
  return found == kFileEdits.end() ? std::nullopt : std::optional(filebrowser::FileEdit{found->second});
}

// What the window's focused view can do of the editing items: a files
// collection runs what its pane allows; a terminal copies, pastes and
// selects all; text fields answer their own slots.
bool editFocused(MacWindowController* window, const char* slot, bool run) {
  // With run false this just answers whether the command is available; with run true it also
  // carries it out. Both take the same path, so the enabled state and the action agree on which
  // view is meant. No window or no focused view gives false.
  QWidget* focus = window != nullptr ? window->focusWidget() : nullptr;
  if (focus == nullptr) return false;
  if (auto* files = app_files::FilesCollection::of(focus)) {
    const auto edit = fileEditOf(slot);
    if (!edit) return false;
    return run ? files->edit(*edit) : files->canEdit(*edit);
  }
  if (auto* terminal = qobject_cast<app_terminal::TerminalView*>(focus)) {
    const std::string_view name = slot;
    if (name == "selectAll") {
      if (run) terminal->selectAll();
      // Select All needs a model behind the terminal; Copy and Paste below count as available
      // whatever is selected or on the clipboard.
      return terminal->core().model() != nullptr;
    }
    if (name != "copy" && name != "paste") return false;
    if (run) name == "copy" ? terminal->copy() : terminal->pasteClipboard();
    return true;
  }
  // Any other widget is asked through Qt's meta-object: the lookup needs the full signature, such
  // as "cut()", while invokeMethod takes the bare name. A QLineEdit has cut() but no newFolder(),
  // so New Folder is disabled while one has the keyboard.
  const QByteArray signature = QByteArray(slot) + "()";
  if (focus->metaObject()->indexOfMethod(signature.constData()) < 0) return false;
  if (run) QMetaObject::invokeMethod(focus, slot);
  return true;
}

// The terminal that has the keyboard in `window`, once it shows a shell.
app_terminal::TerminalView* focusedTerminal(MacWindowController* window) {
  // qobject_cast gives null for a null pointer and for a widget of another class, so one test
  // covers no window, no focus and a view that is no terminal.
  auto* terminal = qobject_cast<app_terminal::TerminalView*>(window != nullptr ? window->focusWidget() : nullptr);
  return terminal != nullptr && terminal->core().model() ? terminal : nullptr;
}

}  // namespace

// Appends to the end of the list, so the order of calls is the order on screen. The title must not
// be empty, as that marks a separator. Without an enabled function the item stays enabled.
void MainMenu::add(QString menu, QString title, MenuKey key, std::function<void(MacWindowController*)> run,
                   std::function<bool(MacWindowController*)> enabled) {
  Item item;
  item.menu = std::move(menu);
  item.title = std::move(title);
  item.key = key;
  item.run = std::move(run);
  item.enabled = std::move(enabled);
  items_.push_back(std::move(item));
}

// A separator is an item with a menu and no title; install() recognises it by that.
void MainMenu::separator(QString menu) {
  Item item;
  item.menu = std::move(menu);
  items_.push_back(std::move(item));
}

// Fills the list once. A menu takes its place in the bar from the first item that names it, so
// moving a block moves its menu. The functions keep a plain pointer to the app controller, which
// must outlive the actions made from them.
MainMenu::MainMenu(AppController& app) : app_(app) {
  using K = MenuKey;
  const unsigned C = K::kCommand, S = K::kShift, O = K::kOption, Ct = K::kControl;
  const QString name = QStringLiteral(NORVO_APP_DISPLAY_NAME);
  AppController* a = &app;
  // Wraps a member function of the window as an item's run function that does nothing without a
  // window.
  auto window = [](void (MacWindowController::*f)()) {
    return [f](MacWindowController* w) {
      if (w != nullptr) (w->*f)();
    };
  };
  auto hasWindow = [](MacWindowController* w) { return w != nullptr; };
  auto showsDesk = [](MacWindowController* w) { return w != nullptr && w->canShowDesk(); };

  const QString appMenu = name;
  add(appMenu, "About " + name, {}, [a](MacWindowController*) { a->showAbout(); });
  add(appMenu, QStringLiteral("Check for Updates…"), {}, [a](MacWindowController*) { a->checkForUpdates(); },
      [a](MacWindowController*) { return a->updater().canCheck() && !a->updater().checking(); });
  separator(appMenu);
  add(appMenu, QStringLiteral("Settings…"), {C, Qt::Key_Comma}, [a](MacWindowController*) { a->showSettings(); });
  separator(appMenu);
  add(appMenu, "Quit " + name, {C, Qt::Key_Q}, [a](MacWindowController*) { a->quit(AppController::QuitReason::kUser); });

  const QString shell = QStringLiteral("Shell");
  add(shell, QStringLiteral("New Window"), {C, Qt::Key_N}, [a](MacWindowController*) { a->windows().newWindowWithShell(); });
  add(shell, QStringLiteral("New Tab"), {C, Qt::Key_T}, window(&MacWindowController::newTabInPane), hasWindow);
  add(shell, QStringLiteral("New Desk"), {C | S, Qt::Key_T}, window(&MacWindowController::openNewDesk), hasWindow);
  add(shell, QStringLiteral("New Connection…"), {C | S, Qt::Key_K},
      [a](MacWindowController* w) { a->windows().showPage(desks::SidebarDestination::kHosts, w); });
  add(shell, QStringLiteral("Split Left and Right"), {C, Qt::Key_D},
      [](MacWindowController* w) { if (w) w->splitPane(layout::SplitAxis::kHorizontal); }, showsDesk);
  add(shell, QStringLiteral("Split Top and Bottom"), {C | S, Qt::Key_D},
      [](MacWindowController* w) { if (w) w->splitPane(layout::SplitAxis::kVertical); }, showsDesk);
  add(shell, QStringLiteral("Equalize Splits"), {C | Ct, Qt::Key_Equal}, window(&MacWindowController::equalizeSplits),
      [](MacWindowController* w) { return w != nullptr && w->model().hasSplits(); });
  add(shell, QStringLiteral("Zoom Pane"), {C | S, Qt::Key_Return}, window(&MacWindowController::toggleZoomPane),
      [](MacWindowController* w) { return w != nullptr && w->model().canZoomPane(); });
  add(shell, QStringLiteral("Open Location…"), {C, Qt::Key_L},
      [](MacWindowController* w) { if (w) w->model().openLocation(); },
      showsDesk);
  add(shell, QStringLiteral("Rename Desk…"), {C | S, Qt::Key_R}, window(&MacWindowController::renameSelectedDesk), showsDesk);
  separator(shell);
  add(shell, QStringLiteral("Close Tab"), {C, Qt::Key_W}, window(&MacWindowController::closePaneInUse), hasWindow);
  add(shell, QStringLiteral("Close Desk"), {C | O, Qt::Key_W}, window(&MacWindowController::closeTabInFront), showsDesk);
  // Only a shell another device started needs it: closing ends the others.
  add(shell, QStringLiteral("End Shell"), {}, window(&MacWindowController::endShellInUse),
      [](MacWindowController* w) { return w != nullptr && w->canShowDesk() && w->model().endShellInUse() != nullptr; });
  add(shell, QStringLiteral("Close Window"), {C | S, Qt::Key_W}, [](MacWindowController* w) { if (w) w->close(); }, hasWindow);

  // Editing goes to the view that has the keyboard; the items it cannot
  // take are disabled.
  const QString edit = QStringLiteral("Edit");
  // Makes an Edit item whose run and enabled functions ask editFocused() about the same slot. They
  // keep the bare pointer, so slot must be a string literal or otherwise outlive the menu.
  auto editItem = [this, edit](const char* title, MenuKey key, const char* slot) {
    add(edit, QString::fromUtf8(title), key, [slot](MacWindowController* w) { editFocused(w, slot, true); },
        [slot](MacWindowController* w) { return editFocused(w, slot, false); });
  };
  // A files collection names the step that Undo and Redo would replay.
  auto stepTitle = [](const char* slot, QString plain) {
    // Gives the collection's own title for the step, or the plain word when another view has the
    // keyboard or the collection names no step.
    return [slot, plain](MacWindowController* w) {
      auto* files = app_files::FilesCollection::of(w != nullptr ? w->focusWidget() : nullptr);
      const auto edit = fileEditOf(slot);
      const auto title = files != nullptr && edit ? files->editTitle(*edit) : std::nullopt;
      return title ? QString::fromStdString(*title) : plain;
    };
  };
  // A files collection takes the Linux keys: the items show those there.
  auto filesKey = [](const char* slot, MenuKey key) {
    // Gives the key to show now: the files key while a collection has the keyboard and the command
    // has one, else the item's usual translated key. Coming back to the usual key matters, because
    // the action keeps the last key it was given.
    return [slot, key](MacWindowController* w) {
      const auto edit = fileEditOf(slot);
      const auto shown = edit ? filebrowser::shownKey(*edit) : std::nullopt;
      if (shown && app_files::FilesCollection::of(w != nullptr ? w->focusWidget() : nullptr) != nullptr)
        return app_files::fileKeySequence(*shown);
      return linuxShortcut(key);
    };
  };
  auto editItemKeyed = [&](const char* title, MenuKey key, const char* slot) {
    editItem(title, key, slot);
    // items_.back() is the item that editItem() has just added. Lines like this one must directly
    // follow their add, or they would change another item.
    items_.back().currentKey = filesKey(slot, key);
  };
  editItemKeyed("Undo", {C, Qt::Key_Z}, "undo");
  items_.back().currentTitle = stepTitle("undo", QStringLiteral("Undo"));
  editItemKeyed("Redo", {C | S, Qt::Key_Z}, "redo");
  items_.back().currentTitle = stepTitle("redo", QStringLiteral("Redo"));
  separator(edit);
  editItemKeyed("Cut", {C, Qt::Key_X}, "cut");
  editItemKeyed("Copy", {C, Qt::Key_C}, "copy");
  editItemKeyed("Paste", {C, Qt::Key_V}, "paste");
  // Added without a key function, so it keeps Ctrl+Alt+V in a files collection too.
  editItem("Move Item Here", {C | O, Qt::Key_V}, "pasteMoving");
  // The terminal's own actions go to the terminal that has the keyboard, on
  // the terms that terminal sets.
  using terminalkit::TerminalAction;
  // The terminal is looked up again when the item runs, not remembered from when it was enabled,
  // so the action goes to the one that has the keyboard at that moment.
  auto terminalItem = [this, edit](const char* title, MenuKey key, TerminalAction action) {
    add(edit, QString::fromUtf8(title), key,
        [action](MacWindowController* w) {
          if (auto* terminal = focusedTerminal(w)) terminal->runAction(action);
        },
        [action](MacWindowController* w) {
          auto* terminal = focusedTerminal(w);
          return terminal != nullptr && terminalkit::TerminalActions::isEnabled(action, terminal->core());
        });
  };
  // The texts pasted lately, as a menu at the focused terminal's cursor.
  // The terminal's own keys (Ctrl+Shift with the key), the same in the menu and the view.
  terminalItem("Paste from History…", {C, Qt::Key_H}, TerminalAction::pasteHistory);
  editItemKeyed("Select All", {C, Qt::Key_A}, "selectAll");
  editItem("New Folder", {C | S, Qt::Key_N}, "newFolder");
  // Find over the window's shells: the bar opens on the terminal that has
  // the keyboard; a step from the keyboard shows the bar when it is hidden.
  separator(edit);
  add(edit, QString::fromUtf8("Find…"), {C, Qt::Key_F},
      [](MacWindowController* w) {
        if (auto* terminal = focusedTerminal(w)) w->model().find()->show(terminal->core());
      },
      [](MacWindowController* w) { return focusedTerminal(w) != nullptr; });
  // A step with the bar hidden first opens it on the focused terminal and then steps. With the bar
  // hidden and no terminal focused, nothing happens. The item is also enabled while the bar is
  // shown, so stepping goes on when the keyboard is in a view other than a terminal.
  auto findStep = [this, edit](const char* title, MenuKey key, bool older) {
    add(edit, QString::fromUtf8(title), key,
        [older](MacWindowController* w) {
          if (w == nullptr) return;
          const auto& find = w->model().find();
          auto* terminal = focusedTerminal(w);
          if (!find->shown() && terminal != nullptr) find->show(terminal->core());
          if (find->shown()) find->step(older);
        },
        [](MacWindowController* w) {
          return w != nullptr && (focusedTerminal(w) != nullptr || w->model().find()->shown());
        });
  };
  // Next moves towards older output and Previous back towards newer.
  findStep("Find Next", {C, Qt::Key_G}, true);
  findStep("Find Previous", {C | S, Qt::Key_G}, false);
  // The prompt jumped to last, else the last command with output.
  separator(edit);
  terminalItem("Previous Prompt", {C, Qt::Key_Up}, TerminalAction::previousPrompt);
  terminalItem("Next Prompt", {C, Qt::Key_Down}, TerminalAction::nextPrompt);
  terminalItem("Select Output", {C | S, Qt::Key_A}, TerminalAction::selectOutput);
  terminalItem("Copy Output", {}, TerminalAction::copyOutput);

  const QString view = QStringLiteral("View");
  // Takes the function that works out the next size, so Bigger and Smaller share this code. When
  // it gives no size, the setting is left as it is.
  auto textSize = [a](std::function<std::optional<double>(double)> next) {
    return [a, next](MacWindowController*) {
      if (auto size = next(a->settings().fontSize())) a->settings().setFontSize(*size);
    };
  };
  // Enabled while there is a next size; without one the key does nothing.
  auto hasSize = [a](std::function<std::optional<double>(double)> next) {
    return [a, next](MacWindowController*) { return next(a->settings().fontSize()).has_value(); };
  };
  using terminalkit::TerminalPreferences;
  add(view, QStringLiteral("Bigger Text"), {C, Qt::Key_Plus}, textSize(TerminalPreferences::largerFontSize),
      hasSize(TerminalPreferences::largerFontSize));
  // A second, undrawn key for the same command, so the key works as "=" as well as "+". It has no
  // enabled function and stays enabled at the largest size, where textSize() changes nothing.
  add(view, QStringLiteral("Bigger Text"), {C, Qt::Key_Equal}, textSize(TerminalPreferences::largerFontSize));
  items_.back().hidden = true;
  add(view, QStringLiteral("Smaller Text"), {C, Qt::Key_Minus}, textSize(TerminalPreferences::smallerFontSize),
      hasSize(TerminalPreferences::smallerFontSize));
  // 13 stands both in the action and in its enabled test. The two must stay equal, or the item
  // would be enabled with nothing to do, or disabled while it still had a size to restore.
  add(view, QStringLiteral("Actual Size"), {C, Qt::Key_0}, [a](MacWindowController*) { a->settings().setFontSize(13); },
      [a](MacWindowController*) { return a->settings().fontSize() != 13; });
  separator(view);
  add(view, QStringLiteral("Show Status Line"), {},
      [a](MacWindowController*) { a->settings().setShowStatusLine(!a->settings().showStatusLine()); });
  items_.back().checkable = true;
  // The tick is read from the setting at each refresh, so it follows a change made elsewhere and
  // does not depend on Qt's own toggling of the action.
  items_.back().checked = [a] { return a->settings().showStatusLine(); };
  add(view, QStringLiteral("Show Side Panel"), {C | O, Qt::Key_I}, window(&MacWindowController::togglePanel), hasWindow);
  // Enabled while some pane needs the user.
  add(view, QStringLiteral("Go to Next Waiting"), {C | S, Qt::Key_U},
      [a](MacWindowController*) { a->attention().goToNextWaiting(); }, [a](MacWindowController*) {
        const auto panes = a->windows().allHandles();
        return std::any_of(panes.begin(), panes.end(),
                           [](const auto& h) { return attention::Attention::needsUser(h->attention()); });
      });

  const QString win = QStringLiteral("Window");
  add(win, QStringLiteral("Minimize"), {C, Qt::Key_M}, [](MacWindowController* w) { if (w) w->showMinimized(); }, hasWindow);
  add(win, QStringLiteral("Zoom"), {}, [](MacWindowController* w) {
    if (w) w->isMaximized() ? w->showNormal() : w->showMaximized();
  }, hasWindow);
  separator(win);
  add(win, QStringLiteral("Select Previous Desk"), {C | S, Qt::Key_PageUp}, window(&MacWindowController::showPreviousDesk), hasWindow);
  add(win, QStringLiteral("Select Next Desk"), {C | S, Qt::Key_PageDown}, window(&MacWindowController::showNextDesk), hasWindow);
  // Desk numbers start at 1 and positions at 0: Desk 3 has Ctrl+Shift+3 and selects position 2.
  // Starting at 1 also leaves the 0 key to Actual Size.
  for (int n = 1; n <= 9; ++n) {
    add(win, QStringLiteral("Desk %1").arg(n), {C, Qt::Key_0 + n},
        [n](MacWindowController* w) { if (w) w->selectDeskAt(n - 1); }, hasWindow);
    items_.back().hidden = true;
  }
  // Written with Control and no Command, so the keys pass through the translation unchanged:
  // Ctrl+Shift+Tab here and Ctrl+Tab below.
  add(win, QStringLiteral("Select Previous Tab"), {Ct | S, Qt::Key_Tab}, window(&MacWindowController::showPreviousPaneTab), hasWindow);
  add(win, QStringLiteral("Select Next Tab"), {Ct, Qt::Key_Tab}, window(&MacWindowController::showNextPaneTab), hasWindow);
  separator(win);
  add(win, QStringLiteral("Bring All to Front"), {}, [a](MacWindowController* front) {
    for (MacWindowController* w : a->windows().controllers()) {
      if (w->isMinimized()) w->showNormal();
      w->raise();
    }
    // The window the user was in stays in front of the others.
    if (front != nullptr) a->windows().bringToFront(*front);
  });

  const QString help = QStringLiteral("Help");
  add(help, name + " Help", {C, Qt::Key_Question},
      [a](MacWindowController* w) { a->windows().showPage(desks::SidebarDestination::kHelp, w); });
}

namespace {

// Keeps one window's items in step with what they act on. The states are
// worked out again when a menu opens, and, soon after, when the keyboard
// moves or the window's model changes; and at once when a key of the window
// is about to be matched, so a key never finds a state from before.
class MenuStates : public QObject {
 public:
  // One action with the functions that work out its state. An empty function leaves that part of
  // the action as install() set it.
  struct Bound {
    QAction* action;
    std::function<bool(MacWindowController*)> enabled;
    std::function<bool()> checked;
    std::function<QString(MacWindowController*)> title;
    std::function<QKeySequence(MacWindowController*)> key;
  };

  // The window is the QObject parent, so this object goes with it and the reference to the window
  // does not outlive it.
  explicit MenuStates(MacWindowController& window) : QObject(&window), window_(window) {
    // A single-shot timer of zero length waits for the event loop, so a burst of focus and model
    // changes ends in one refresh instead of one for each change.
    soon_.setSingleShot(true);
    soon_.setInterval(0);
    QObject::connect(&soon_, &QTimer::timeout, this, [this] { refresh(); });
    QObject::connect(qApp, &QApplication::focusChanged, this, [this] { soon_.start(); });
    modelWatch_ = window.model().subscribe([this] { soon_.start(); });
    // The filter sits on the application and sees the events of all windows; eventFilter() picks
    // out those of its own.
    qApp->installEventFilter(this);
  }

  void add(Bound bound) { bound_.push_back(std::move(bound)); }
  void refresh() {
    for (const Bound& b : bound_) {
      if (b.enabled) b.action->setEnabled(b.enabled(&window_));
      if (b.checked) b.action->setChecked(b.checked());
      if (b.title) b.action->setText(b.title(&window_));
      if (b.key) {
        // setShortcut() replaces the whole list of an action's keys with one, so it is called just
        // when the key differs. Help has two keys and no key function, and so keeps both.
        if (const QKeySequence key = b.key(&window_); key != b.action->shortcut()) b.action->setShortcut(key);
      }
    }
  }

 protected:
  // Qt sends ShortcutOverride before it matches a key against the shortcuts, which is the last
  // moment to bring the states up to date. The widget test comes first because it makes the cast
  // valid. Returning false lets the event go on to its receiver.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ShortcutOverride && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == &window_)
      refresh();
    return false;
  }

 private:
  MacWindowController& window_;
  std::vector<Bound> bound_;
  QTimer soon_;
  base::Observable::Subscription modelWatch_;
};

}  // namespace

// Lists the usual translated key of each item that has one, hidden items included. It does not
// look at whether an item is enabled, nor at the keys shown for a files collection.
std::vector<desks::PaneKey> MainMenu::paneKeys() const {
  std::vector<desks::PaneKey> keys;
  for (const Item& item : items_) {
    const QKeySequence shortcut = linuxShortcut(item.key);
    if (!shortcut.isEmpty()) keys.push_back(app_panes::paneKey(shortcut[0]));
  }
  return keys;
}

// Gives one window its own bar, actions and MenuStates, all owned by that window. The list is read
// once here, so an item added afterwards would not appear in a bar already built.
void MainMenu::install(MacWindowController& window) {
  auto* bar = new QMenuBar(&window);
  auto* states = new MenuStates(window);
  std::map<QString, QMenu*> menus;
  MacWindowController* w = &window;
  for (const Item& item : items_) {
    // A reference into the map: the first item of a menu finds null there, and the menu it creates
    // is stored for the items that follow.
    QMenu*& menu = menus[item.menu];
    if (menu == nullptr) {
      menu = bar->addMenu(item.menu);
      QObject::connect(menu, &QMenu::aboutToShow, states, [states] { states->refresh(); });
    }
    if (item.title.isEmpty()) {
      menu->addSeparator();
      continue;
    }
    auto* action = new QAction(item.title, &window);
    action->setShortcuts(linuxShortcuts(item.key));
    // Each window has its own action for the same key. Limiting the key to its window keeps them
    // from being ambiguous with one another.
    action->setShortcutContext(Qt::WindowShortcut);
    action->setCheckable(item.checkable);
    // A copy, so the connection does not depend on the item staying where it is in the list.
    const auto run = item.run;
    QObject::connect(action, &QAction::triggered, &window, [run, w] { run(w); });
    // A hidden item is not drawn; added to the window, its key still works.
    if (item.hidden) window.addAction(action);
    else menu->addAction(action);
    // Hidden items are registered too, since their keys must follow the enabled state just as the
    // drawn ones do.
    states->add({action, item.enabled, item.checked, item.currentTitle, item.currentKey});
  }
  // "Snippets" stands between "Edit" and "View"; one menu serves every bar.
  if (app_snippets::SnippetsMenu* snippets = app_.snippetsMenu(); snippets != nullptr && menus.contains("View"))
    bar->insertMenu(menus["View"]->menuAction(), snippets->menu());
  window.setMenuBar(bar);
  // New actions start out enabled and unticked; this sets their real state before a menu is opened
  // or a key is pressed.
  states->refresh();
}

}  // namespace norvo::app_windows
