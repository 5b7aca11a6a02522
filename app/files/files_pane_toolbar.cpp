/*
 * Builds the toolbar row of one pane and keeps it in step with the pane's model. The constructor
 * makes the widgets once; after that, changes in the watched model fields call refresh(), which
 * asks toolbarLook for the state and applies it to the row. Clicks go to the model or to the
 * callbacks in the setup, and the look follows when the model's fields change. The path parts are
 * the exception to widgets made once: fillPath() replaces them whenever they differ from
 * shownParts_, and clearing shownParts_ forces that. The path bar and the typed location take
 * turns in the row, with showLocation() and hideLocation() swapping them.
 */
#include "app/files/files_pane_toolbar.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QButtonGroup>
#include <QCompleter>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringListModel>
#include <QTimer>
#include <QToolButton>

#include "app/kit/appearance.h"
#include "app/kit/artwork.h"
#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "connect/destination_text.h"
#include "kit/palette.h"

namespace norvo::app_files {

using filebrowser::FilesToolbarLook;
using filebrowser::FileSearchScope;

namespace {

constexpr int kToolbarControl = 32;      // the square of icon buttons, and every control's height
constexpr double kToolbarSymbol = 14;    // the icon buttons' symbols
constexpr double kFolderSymbol = 17;     // the folder menu's symbol
constexpr double kPathText = 13.5;
constexpr int kPathSpacing = 4;
constexpr int kNavigationSpacing = 2;
// The row may squeeze the path bar down to this width; the rest of the path is then scrolled out
// of view.
constexpr int kLeastPathWidth = 60;
constexpr int kLocationLeast = 160;

// One symbol in one colour, alike enabled or not: the colour says which.
QIcon toolbarSymbol(const char* symbol, double size, const kit::AdaptiveColour& colour, qreal dpr) {
  // The pixmap is measured in device pixels and painted in logical ones: size 14 at a ratio of 2
  // gives 28 by 28 pixels, drawn as a 14 by 14 square.
  QPixmap pixmap(QSize(static_cast<int>(size * dpr), static_cast<int>(size * dpr)));
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  {
    // The inner block ends the painter before the pixmap is copied into the icon.
    QPainter painter(&pixmap);
    app_kit::drawSymbol(painter, QRectF(0, 0, size, size), symbol, app_kit::resolved(colour));
  }
  QIcon icon;
  icon.addPixmap(pixmap, QIcon::Normal);
  // Without a pixmap of its own for this mode Qt would derive a greyed one, and the colour would
  // be changed twice.
  icon.addPixmap(pixmap, QIcon::Disabled);
  return icon;
}

void setIconColour(QToolButton* button, const char* symbol, double size, const kit::AdaptiveColour& colour) {
  // The ratio is that of the button's screen at this moment; each refresh draws the symbol again.
  button->setIcon(toolbarSymbol(symbol, size, colour, button->devicePixelRatioF()));
  button->setIconSize(QSize(static_cast<int>(size), static_cast<int>(size)));
}

// The path bar's frame: as wide as its parts want, and no wider than the
// row gives; the current folder, at the end, stays in view.
class ToolbarPathScroll : public QScrollArea {
 public:
  explicit ToolbarPathScroll(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content fills the viewport when it is narrower, so the stretch at the end of the row
    // takes up the spare room and the parts stay at the left.
    setWidgetResizable(true);
    setFixedHeight(kToolbarControl);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
  }
  // Follows the content's own hint, so a longer path asks for more room once updateGeometry() has
  // been called; before there is a content widget the least width stands in.
  QSize sizeHint() const override {
    return QSize(widget() != nullptr ? widget()->sizeHint().width() : kLeastPathWidth, kToolbarControl);
  }
  QSize minimumSizeHint() const override { return QSize(kLeastPathWidth, kToolbarControl); }
};

// The search field asks for its least width, so that beside another pane
// the path bar, which the layout serves first, keeps the room it needs.
class ToolbarSearchField : public app_kit::NVSearchField {
 public:
  using NVSearchField::NVSearchField;
  // The minimum width is set by refresh(), so the hint changes with the number of panes and the
  // layout has to be told through updateGeometry().
  QSize sizeHint() const override { return QSize(minimumWidth(), NVSearchField::sizeHint().height()); }
};

}  // namespace

// Adds the widgets in their order from left to right. refresh() touches nearly all of them, so the
// subscriptions and the first refresh must stay at the end, after the last widget is made. The
// model must be set, as it is used here without a check.
FilesPaneToolbar::FilesPaneToolbar(Setup setup, QWidget* parent) : QWidget(parent), setup_(std::move(setup)) {
  setObjectName("files.toolbar");
  setFixedHeight(filebrowser::kPaneToolbarHeight);
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(filebrowser::kPaneToolbarInset, 0, filebrowser::kPaneToolbarInset, 0);
  row_->setSpacing(filebrowser::kPaneToolbarSpacing);

  auto* navigation = new QHBoxLayout();
  navigation->setSpacing(kNavigationSpacing);
  back_ = iconButton("Back", "chevron.left", nullptr);
  forward_ = iconButton("Forward", "chevron.right", nullptr);
  enclosing_ = iconButton("Enclosing Folder", "arrow.up", nullptr);
  for (auto* b : {back_, forward_, enclosing_}) navigation->addWidget(b);
  row_->addLayout(navigation);
  auto& model = *setup_.model;
  connect(back_, &QToolButton::clicked, this, [this] { setup_.model->goBack(); });
  connect(forward_, &QToolButton::clicked, this, [this] { setup_.model->goForward(); });
  connect(enclosing_, &QToolButton::clicked, this, [this] {
    // With no parent folder the click does nothing, even if the button were still enabled.
    if (const auto parent = setup_.model->parentPath()) setup_.model->go(*parent, true);
  });

  // The bar and the location field share the row, and the hidden one takes no space. The field
  // takes the spare width when shown; the bar's stretch of 0 is only a start, replaced in
  // refresh().
  row_->addWidget(makePathBar(), 0);
  row_->addWidget(makeLocation(), 1);
  row_->addWidget(makeScopePicker());
  search_ = new ToolbarSearchField(QString(), kToolbarControl, this);
  search_->setObjectName("files.search");
  // The text is passed on as typed, spaces included; whether it counts as a search is decided
  // elsewhere.
  connect(search_, &app_kit::NVSearchField::textChanged, this, [this](const QString& text) {
    if (setup_.setSearch) setup_.setSearch(text.toStdString());
  });
  row_->addWidget(search_);

  folder_ = new QToolButton(this);
  folder_->setObjectName("files.folderMenu");
  folder_->setAccessibleName("Folder");
  folder_->setToolTip("Folder");
  folder_->setAutoRaise(true);
  folder_->setFixedSize(kToolbarControl, kToolbarControl);
  connect(folder_, &QToolButton::clicked, this, [this] { showFolderMenu(); });
  row_->addWidget(folder_);

  close_ = iconButton("Close Pane", "xmark", "files.closePane");
  connect(close_, &QToolButton::clicked, this, [this] {
    if (setup_.closePane) setup_.closePane();
  });
  split_ = iconButton("Show Two Panes", "rectangle.split.2x1", "files.split");
  connect(split_, &QToolButton::clicked, this, [this] {
    if (setup_.showTwoPanes) setup_.showTwoPanes();
  });
  row_->addWidget(close_);
  row_->addWidget(split_);
  row_->addWidget(makeUpload());

  // These are the model fields whose change redraws the row. What comes through setup_.inputs,
  // such as the search text, is not watched here and shows at the next refresh().
  for (auto* field : {&model.backStack, &model.forwardStack})
    watches_.push_back(field->subscribe([this] { refresh(); }));
  watches_.push_back(model.path.subscribe([this] { refresh(); }));
  watches_.push_back(model.home.subscribe([this] { refresh(); }));
  watches_.push_back(model.hostName.subscribe([this] { refresh(); }));
  watches_.push_back(model.destination.subscribe([this] { refresh(); }));
  watches_.push_back(model.isTrash.subscribe([this] { refresh(); }));
  watches_.push_back(model.searchScope.subscribe([this] { refresh(); }));
  connect(&app_kit::Appearance::instance(), &app_kit::Appearance::changed, this, [this] {
    shownParts_.clear();  // the parts' colours are set as they are made
    refresh();
  });
  refresh();
}

FilesPaneToolbar::~FilesPaneToolbar() = default;

// Makes a square button and only notes its symbol; paintIcons() draws it later, so a button made
// here has no icon until the first refresh. A null id leaves the object name unset.
QToolButton* FilesPaneToolbar::iconButton(const QString& title, const char* symbol, const char* id) {
  auto* button = new QToolButton(this);
  if (id != nullptr) button->setObjectName(id);
  symbols_.emplace_back(button, symbol);
  button->setAccessibleName(title);
  button->setToolTip(title);
  button->setAutoRaise(true);
  button->setFixedSize(kToolbarControl, kToolbarControl);
  return button;
}

// The places button is item 0 of the row for good. fillPath() relies on that when it removes
// everything after it, including the stretch added here.
QWidget* FilesPaneToolbar::makePathBar() {
  scroll_ = new ToolbarPathScroll(this);
  scroll_->setObjectName("files.pathBar");
  pathContent_ = new QWidget();
  pathRow_ = new QHBoxLayout(pathContent_);
  pathRow_->setContentsMargins(0, 0, 0, 0);
  pathRow_->setSpacing(kPathSpacing);
  places_ = new QToolButton(pathContent_);
  places_->setObjectName("files.places");
  places_->setAutoRaise(true);
  // The button has no action of its own, so a press opens the menu at once.
  places_->setPopupMode(QToolButton::InstantPopup);
  places_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  places_->setFixedHeight(kToolbarControl);
  places_->setFont(app_kit::kitFont(kPathText));
  places_->setStyleSheet("QToolButton { border: none; } QToolButton::menu-indicator { image: none; width: 0; }");
  app_kit::tint(places_, QPalette::ButtonText, kit::palette().secondaryText);
  places_->setMenu(new FilesPlacesMenu(setup_.places, nullptr, places_));
  pathRow_->addWidget(places_);
  pathRow_->addStretch(1);
  app_kit::showThrough(scroll_, pathContent_);
  // What the bar cuts off at its head is there: an ellipsis says so.
  pathHead_ = new QLabel(QStringLiteral("\u2026"), scroll_);
  pathHead_->setObjectName("files.pathBar.cut");
  pathHead_->setFont(app_kit::kitFont(kPathText));
  pathHead_->setAlignment(Qt::AlignCenter);
  // The label lies over the scrolled parts and needs an opaque ground, or their text would show
  // through the ellipsis.
  pathHead_->setAutoFillBackground(true);
  // Clicks go through to the part beneath the ellipsis.
  pathHead_->setAttribute(Qt::WA_TransparentForMouseEvents);
  app_kit::tint(pathHead_, QPalette::Window, kit::palette().pageBackground);
  app_kit::tint(pathHead_, QPalette::WindowText, kit::palette().mutedText);
  // Hidden until keepTrailingEdge() finds that something is cut off.
  pathHead_->hide();
  // A change of the parts or of the bar's width moves the range: the end stays shown.
  connect(scroll_->horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this] { keepTrailingEdge(); });
  return scroll_;
}

// Scrolls to the end and shows the ellipsis if that moved the start out of view. Parts 500 wide in
// a bar of 300 give a maximum of 200, so the value is 200 and the path is cut; parts 250 wide give
// 0, and the ellipsis goes.
void FilesPaneToolbar::keepTrailingEdge() {
  QScrollBar* bar = scroll_->horizontalScrollBar();
  bar->setValue(bar->maximum());
  const bool cut = bar->value() > 0;
  if (cut) {
    // The label is only as wide as its text and a small margin, so it covers little of the first
    // part in view.
    const int width = QFontMetrics(pathHead_->font()).horizontalAdvance(pathHead_->text()) + 6;
    pathHead_->setGeometry(0, 0, width, scroll_->height());
    pathHead_->raise();
  }
  pathHead_->setVisible(cut);
}

// Asks for real visibility, so the answer is also false while the toolbar or the path bar is
// hidden.
bool FilesPaneToolbar::pathCut() const { return pathHead_->isVisible(); }

// The location field: the folder shown as the user would type it ("~" for
// home), completed with the folders of the folder typed so far.
QWidget* FilesPaneToolbar::makeLocation() {
  location_ = new QLineEdit(this);
  location_->setObjectName("files.location");
  location_->setFixedHeight(kToolbarControl - 4);
  location_->setMinimumWidth(kLocationLeast);
  location_->setFont(app_kit::kitFont(kPathText));
  location_->setPlaceholderText(QStringLiteral("Go to folder"));
  completions_ = new QStringListModel(this);
  completer_ = new QCompleter(completions_, this);
  completer_->setCaseSensitivity(Qt::CaseSensitive);
  completer_->setCompletionMode(QCompleter::PopupCompletion);
  location_->setCompleter(completer_);
  // eventFilter() reads completer_ for the events it sees, so the completer has to exist before
  // the filter is installed.
  location_->installEventFilter(this);
  location_->hide();
  // textEdited reports typing only. Text set by code does not arrive here, which is why
  // showLocation() asks for completions itself.
  connect(location_, &QLineEdit::textEdited, this, [this](const QString& typed) { completeLocation(typed); });
  connect(completer_, qOverload<const QString&>(&QCompleter::activated), this,
          [this](const QString& chosen) { completeLocation(chosen); });
  connect(location_, &QLineEdit::returnPressed, this, [this] { goToLocation(); });
  // Return in the completions with none chosen goes to what was typed.
  completer_->popup()->installEventFilter(this);
  // Return ends the editing as well as a loss of focus. While the completions are open the user is
  // still choosing, so the field stays.
  connect(location_, &QLineEdit::editingFinished, this, [this] {
    if (!location_->hasFocus() && (completer_->popup() == nullptr || !completer_->popup()->isVisible())) hideLocation();
  });
  return location_;
}

// Closes the field and goes to the typed folder, with spaces around it dropped. With the home
// /home/me, "~/src" becomes /home/me/src and "~" becomes /home/me, while "~other" is passed on as
// typed. If the home is not known yet "~" goes to the model unchanged, and an empty text only
// closes the field.
void FilesPaneToolbar::goToLocation() {
  std::string typed = location_->text().trimmed().toStdString();
  hideLocation();
  // "~" as the path bar writes it: the host's home, so that the folder
  // reached, or the one that is missing, is named in full.
  const std::string& home = setup_.model->home();
  if (!home.empty() && (typed == "~" || typed.starts_with("~/"))) typed = home + typed.substr(1);
  if (!typed.empty()) setup_.model->go(typed, true);
}

void FilesPaneToolbar::showLocation() {
  // Without a host there is no folder to go to, and the path bar stays.
  if (!setup_.model->destination()) return;
  const std::string& path = setup_.model->path();
  QString shown = QString::fromStdString(path.empty() ? std::string("~") : setup_.model->displayPath(path));
  // The closing slash makes the folder itself the one to be completed: "~/src/" offers what is in
  // src, where "~/src" would offer its neighbours.
  if (!shown.endsWith('/')) shown += '/';
  scroll_->hide();
  location_->setText(shown);
  location_->show();
  location_->setFocus(Qt::ShortcutFocusReason);
  // Focus given for a shortcut selects the whole text, and the first key would replace it. The
  // cursor goes to the end instead, so that typing continues the path.
  location_->deselect();
  location_->end(false);
  completeLocation(shown);
}

void FilesPaneToolbar::hideLocation() {
  // One Return can lead here twice, through goToLocation() and through the end of editing; the
  // second call stops at this line.
  if (!location_->isVisible()) return;
  // Read before hiding, because a hidden field no longer has the focus. The request below is a
  // counter, so that raising it is a change every time.
  const bool hadKeyboard = location_->hasFocus();
  location_->hide();
  scroll_->show();
  keepTrailingEdge();
  // The keyboard goes back to the pane's list or grid.
  if (hadKeyboard) setup_.model->keyboardRequest.set(setup_.model->keyboardRequest() + 1);
}

// Lists the folder up to the last slash and leaves the matching of the rest to the completer. For
// "~/sr" the folder is "~/", the host is asked for "~", and an item src is offered as "~/src/".
// Text without a slash names no folder to list.
void FilesPaneToolbar::completeLocation(const QString& typed) {
  const qsizetype slash = typed.lastIndexOf('/');
  if (slash < 0) return;
  const QString folder = typed.left(slash + 1);
  // More letters within the same folder need no new request, as its names are already listed or on
  // their way.
  if (folder == listedFolder_) return;
  listedFolder_ = folder;
  // The answer may come after the toolbar is gone, so the callback holds a pointer that turns null
  // with it.
  QPointer<FilesPaneToolbar> self = this;
  // The closing slash is dropped for the request, except for "/", which would otherwise become
  // empty.
  const std::string asked = folder.size() > 1 ? folder.chopped(1).toStdString() : folder.toStdString();
  setup_.model->listForChooser(asked, [self, folder](const std::string&, const std::vector<filebrowser::FileItem>& found,
                                                     const std::optional<std::string>&) {
    // An answer for a folder the user has typed past is dropped, so it cannot replace the names of
    // the current one.
    if (!self || self->listedFolder_ != folder) return;
    QStringList names;
    // The completer compares whole texts, so each name carries the folder as typed. The slash at
    // its end means that choosing one lists the next level.
    for (const auto& item : found) names.push_back(folder + QString::fromStdString(item.name) + '/');
    self->completions_->setStringList(names);
    // New names do not open the list by themselves. It opens only if the user is still in the
    // field and below this folder.
    if (self->location_->hasFocus() && self->location_->text().startsWith(folder)) self->completer_->complete();
  });
}

// Watches two widgets, the location field and the list of its completions; what is not handled
// here goes on to the base class.
bool FilesPaneToolbar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == completer_->popup() && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // With an entry marked, the key is left to the completer, which reports the choice. Only
    // Return with nothing marked is taken over.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !completer_->popup()->currentIndex().isValid()) {
      completer_->popup()->hide();
      goToLocation();
      return true;
    }
  }
  // Escape closes the field without navigating, and goes no further.
  if (watched == location_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    hideLocation();
    return true;
  }
  // The focus is still moving at this point, so the decision waits for the next turn of the event
  // loop. By then the field may have it back or the completions may be open, and the field stays.
  // The timer is bound to the toolbar and lapses with it.
  if (watched == location_ && event->type() == QEvent::FocusOut && QApplication::activePopupWidget() == nullptr &&
      location_->isVisible())
    QTimer::singleShot(0, this, [this] {
      if (!location_->hasFocus() && (completer_->popup() == nullptr || !completer_->popup()->isVisible())) hideLocation();
    });
  return QWidget::eventFilter(watched, event);
}

// Makes the two scope buttons. Each carries its scope as a property, by which scopeButton() and
// refresh() find it again, so the three places must use the same property name.
QWidget* FilesPaneToolbar::makeScopePicker() {
  scope_ = new QWidget(this);
  scope_->setObjectName("files.searchScope");
  scope_->setAccessibleName("Search");
  auto* pair = new QHBoxLayout(scope_);
  pair->setContentsMargins(0, 0, 0, 0);
  pair->setSpacing(0);
  auto* group = new QButtonGroup(scope_);
  group->setExclusive(true);
  for (const auto& [scope, title] : {std::pair{FileSearchScope::kFolder, "This Folder"},
                                     std::pair{FileSearchScope::kSubfolders, "Subfolders"}}) {
    auto* button = new QToolButton(scope_);
    button->setText(title);
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setFixedHeight(kToolbarControl - 6);
    button->setFont(app_kit::kitFont(12));
    button->setProperty("norvoScope", static_cast<int>(scope));
    group->addButton(button);
    pair->addWidget(button);
    // The click only sets the model's scope; the subscription to that field then refreshes the
    // colours.
    connect(button, &QToolButton::clicked, this, [this, scope] { setup_.model->searchScope.set(scope); });
  }
  scope_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return scope_;
}

// Null for a scope that has no button.
QAbstractButton* FilesPaneToolbar::scopeButton(FileSearchScope scope) const {
  for (auto* button : scope_->findChildren<QToolButton*>())
    if (button->property("norvoScope").toInt() == static_cast<int>(scope)) return button;
  return nullptr;
}

QPushButton* FilesPaneToolbar::makeUpload() {
  upload_ = new QPushButton(this);
  upload_->setObjectName("files.upload");
  upload_->setAutoDefault(false);  // Return belongs to the pane's dialogs
  upload_->setIcon(app_kit::symbolIcon("arrow.up"));
  upload_->setIconSize(QSize(13, 13));
  app_kit::NVButtonStyle::apply(upload_, app_kit::NVButtonStyle::Kind::kPrimary, kToolbarControl);
  // Without an upload callback the click does nothing.
  connect(upload_, &QPushButton::clicked, this, [this] {
    if (setup_.upload) setup_.upload();
  });
  upload_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(upload_, &QPushButton::customContextMenuRequested, this, [this](QPoint at) {
    // A new menu is made for each right click and deletes itself on closing.
    auto* menu = new QMenu(upload_);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(app_kit::symbolIcon("folder"), "From Files\u2026", this, [this] {
      if (setup_.upload) setup_.upload();
    });
    menu->popup(upload_->mapToGlobal(at));
  });
  return upload_;
}

// The entries are asked for at each opening, so they show the state of that moment; without a
// callback the menu is empty. popup() returns at once, and the menu handed back deletes itself
// when closed, so callers must not keep it beyond that.
FileMenu* FilesPaneToolbar::showFolderMenu() {
  if (menu_) menu_->close();
  menu_ = new FileMenu(setup_.folderMenu ? setup_.folderMenu() : std::vector<filebrowser::FileMenuEntry>(), this);
  menu_->setObjectName("files.folderMenu.menu");
  menu_->setAttribute(Qt::WA_DeleteOnClose);
  menu_->popup(folder_->mapToGlobal(QPoint(0, folder_->height())));
  return menu_;
}

void FilesPaneToolbar::setOriginForTests(HostItemDropTarget::Origin origin) {
  setup_.origin = std::move(origin);
  shownParts_.clear();  // the parts' targets are made anew with it
  fillPath();
}

// Applies the whole state each time, whichever field changed, so it can be called at any moment
// after construction. Without an inputs callback the default inputs are used.
void FilesPaneToolbar::refresh() {
  const filebrowser::FilesPaneInputs inputs = setup_.inputs ? setup_.inputs() : filebrowser::FilesPaneInputs{};
  const FilesToolbarLook look = filebrowser::toolbarLook(*setup_.model, inputs);
  back_->setEnabled(look.back);
  forward_->setEnabled(look.forward);
  enclosing_->setEnabled(look.enclosing);
  paintIcons(look);
  fillPath();
  // The bar's share of spare room depends on the look, so it is set again here over the value
  // given when the row was built.
  row_->setStretchFactor(scroll_, look.pathBarPriority);

  scope_->setVisible(look.scope);
  for (auto* button : scope_->findChildren<QToolButton*>()) {
    const bool on = button->property("norvoScope").toInt() == static_cast<int>(setup_.model->searchScope());
    // setChecked() does not send clicked, so showing the model's scope does not write it back.
    button->setChecked(on);
    // The colours are resolved into the style sheet as plain values and do not follow a change of
    // appearance by themselves; the refresh on that change renews them.
    const QColor ink = app_kit::resolved(on ? kit::palette().onAccent : kit::palette().secondaryText);
    const QColor fill = app_kit::resolved(on ? kit::palette().accent : kit::palette().controlFill);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 6px; padding: 0 10px; "
                                         "color: %1; background: %2; }")
                              .arg(ink.name(QColor::HexArgb), fill.name(QColor::HexArgb)));
  }

  search_->field()->setPlaceholderText(QString::fromStdString(look.searchPrompt));
  search_->setMinimumWidth(look.searchLeast);
  search_->setMaximumWidth(look.searchMost);
  // Equal bounds mean one exact width, as for a single pane; otherwise the field may grow from its
  // least width to its most.
  search_->setSizePolicy(look.searchLeast == look.searchMost ? QSizePolicy::Fixed : QSizePolicy::Preferred,
                         QSizePolicy::Fixed);
  search_->updateGeometry();
  // Text that already matches is left alone, since setting it again would move the cursor while
  // the user types. The blocker keeps text set here from being reported through setSearch as if it
  // were typed.
  if (search_->text().toStdString() != inputs.search) {
    const QSignalBlocker quiet(search_);
    search_->setText(QString::fromStdString(inputs.search));
  }

  // The two buttons depend on one value, so at most one of them shows.
  close_->setVisible(look.paneButton == FilesToolbarLook::PaneButton::closePane);
  split_->setVisible(look.paneButton == FilesToolbarLook::PaneButton::showTwoPanes);
  upload_->setEnabled(look.uploadEnabled);
  // With the symbol alone the button has no text, so the name below is what still identifies it to
  // assistive tools.
  upload_->setText(look.uploadSymbolOnly ? QString() : QStringLiteral("Upload"));
  upload_->setAccessibleName("Upload");
}

// Only the three navigation buttons can be muted; the others in symbols_ are drawn as enabled. The
// colours come from the same look as setEnabled(), as the icon itself is alike in both modes.
void FilesPaneToolbar::paintIcons(const FilesToolbarLook& look) {
  const auto& palette = kit::palette();
  for (const auto& [button, symbol] : symbols_) {
    const bool enabled = button == back_ ? look.back : button == forward_ ? look.forward
                                                    : button == enclosing_ ? look.enclosing : true;
    setIconColour(button, symbol, kToolbarSymbol, enabled ? palette.primaryText : palette.mutedText);
  }
  setIconColour(folder_, "ellipsis.circle", kFolderSymbol, palette.secondaryText);
}

// Brings the places button, the drop targets and the parts up to date with the model. The parts
// are made anew only when they have changed.
void FilesPaneToolbar::fillPath() {
  auto& model = *setup_.model;
  places_->setText(QString::fromStdString(model.hostName()));
  const auto parts = model.pathParts();
  const std::string host = model.destination() ? connect::destinationKey(*model.destination()) : std::string();
  // Done before the comparison below, because two hosts can have equal parts, such as a lone "~",
  // and the targets kept must still name the right host.
  for (auto* target : targets_) target->setHost(host);
  // The usual way out, as most watched fields do not alter the path. It also means that a new
  // colour or origin reaches the parts only after shownParts_ has been cleared.
  if (parts == shownParts_) return;
  shownParts_ = parts;
  // Everything after the places menu goes; the stretch comes back last.
  while (pathRow_->count() > 1) {
    // Always index 1, since the rest moves up after each removal. takeAt() hands over the layout
    // item but not its widget, so the two are disposed of separately.
    QLayoutItem* item = pathRow_->takeAt(1);
    if (QWidget* w = item->widget()) {
      // This can run within a click on one of these very buttons, so deletion waits for the event
      // loop; hiding takes the button off the screen until then.
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  // Both lists point to widgets just let go, so they are emptied before new ones are added.
  parts_.clear();
  targets_.clear();
  const auto& palette = kit::palette();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The last part is the current folder and stands out: in "~", "src", "app" it is app that gets
    // the accent and the heavier font.
    const bool last = i + 1 == parts.size();
    auto* separator = new QLabel(QStringLiteral("\u203A"), pathContent_);
    separator->setFont(app_kit::kitFont(kPathText));
    app_kit::tint(separator, QPalette::WindowText, palette.mutedText);
    pathRow_->addWidget(separator);
    auto* part = new QPushButton(QString::fromStdString(parts[i].first), pathContent_);
    part->setObjectName(QStringLiteral("files.pathPart.%1").arg(i));
    part->setFlat(true);
    part->setAutoDefault(false);
    part->setFixedHeight(kToolbarControl);
    part->setCursor(Qt::PointingHandCursor);
    part->setFont(app_kit::kitFont(kPathText, last ? QFont::DemiBold : QFont::Normal));
    const QColor ink = app_kit::resolved(last ? palette.accent : palette.secondaryText);
    part->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0 2px; color: %1; }").arg(ink.name()));
    // A copy for the handlers below, which outlive the local list of parts.
    const std::string path = parts[i].second;
    connect(part, &QPushButton::clicked, this, [this, path] { setup_.model->go(path, true); });
    // The handler holds the model weakly, so a drop target does not keep it alive, and a drop
    // after the model is gone does nothing.
    auto perform = [weak = std::weak_ptr(setup_.model), path](const std::vector<filebrowser::HostItem>& items,
                                                              bool alt) {
      if (auto m = weak.lock()) m->drop(items, path, alt);
    };
    targets_.push_back(new HostItemDropTarget(part, host, std::move(perform), setup_.origin));
    parts_.push_back(part);
    pathRow_->addWidget(part);
  }
  pathRow_->addStretch(1);
  // The content takes its new size first, so that the bar's hint, read after updateGeometry(), is
  // already that of the new parts.
  pathContent_->adjustSize();
  scroll_->updateGeometry();
  // Called directly as well, because new parts of the same total width leave the scroll range as
  // it was and no rangeChanged would come.
  keepTrailingEdge();
}

}  // namespace norvo::app_files

#include "moc_files_pane_toolbar.cpp"
