/*
 * Draws the bar of desk pills along a window and turns clicks, hovers, wheel turns and drags on it
 * into calls on the window's model or on the actions the caller gave. The model owns the list of
 * desks. A refresh reads it again, makes or drops pills when the counts differ, then gives each
 * pill the look of the desk at the same index. Pills and desks are thus matched by position, so
 * handlers find their pill's position when the event comes. The desk menu's items hold weak
 * references instead and check them when chosen.
 */
#include "app/windows/window_tab_strip.h"

#include "app/kit/appearance.h"
#include "app/kit/elided_label.h"
#include "app/notices/notices_views.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionToolButton>
#include <QToolButton>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>

#include "app/kit/artwork.h"
#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "app/kit/plain_label.h"
#include "app/kit/tiles.h"
#include "app/windows/chrome_symbols.h"
#include "desks/sidebar_rows.h"
#include "kit/palette.h"

namespace norvo::app_windows {

using desks::WindowModel;
using desks::WindowTab;

namespace {

// The length is passed along, since a string_view need not end in a null character.
QString fromView(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// The copies share ownership, so the handles stay alive while the caller reads them, whatever the
// desk does meanwhile.
std::vector<std::shared_ptr<session::TerminalHandle>> handlesOf(const WindowTab& desk) {
  std::vector<std::shared_ptr<session::TerminalHandle>> out;
  for (const auto& [id, handle] : desk.handles()) out.push_back(handle);
  return out;
}

// One telnet pane is enough to mark the whole desk. A null handle or one without a console is
// passed over.
bool hasTelnet(const WindowTab& desk) {
  for (const auto& [id, handle] : desk.handles())
    if (handle && handle->console() && handle->console()->kind == hosts::HostConnection::kTelnet) return true;
  return false;
}


// Desks are compared by address, and -1 means the desk is no longer in the model. The menu items
// rely on that: a desk can still be alive through a shared pointer after it has left the window.
int indexOf(const WindowModel& model, const WindowTab* desk) {
  const auto& tabs = model.tabs();
  for (int i = static_cast<int>(tabs.size()) - 1; i >= 0; --i)
    if (tabs[static_cast<std::size_t>(i)].get() == desk) return i;
  return -1;
}

// The desk pill's close button: the symbol on a disc of the controls'
// fill, drawn here rather than by a style sheet, whose style the button
// would have to be polished with as it first shows (on the desk's first
// selection, in front of its first screen).
class PillCloseButton : public QToolButton {
 public:
  using QToolButton::QToolButton;

 protected:
  // The base class's painting is not called, so nothing of the style's own button frame appears
  // under the disc.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(app_kit::resolved(kit::palette().controlFill));
    painter.drawEllipse(QRectF(rect()));
    // Centred in whole pixels: a 9 pixel icon on the 16 pixel button covers pixels 3 to 11, which
    // leaves 3 free on the left and 4 on the right.
    QRect box(QPoint(0, 0), iconSize());
    box.moveCenter(rect().center());
    icon().paint(&painter, box);
  }
};

// A symbol as drawn in a colour: the strip refreshes at every change of its
// desks, and draws a symbol again only when this changes.
QString drawnAs(std::string_view symbol, const QColor& ink) {
  // The alpha is part of the key, so a colour that changes only in opacity also counts as a
  // change.
  return fromView(symbol) + QLatin1Char('|') + ink.name(QColor::HexArgb);
}

// A button that opens its menu at a press and shows no arrow for it.
class PlainMenuButton : public QToolButton {
 public:
  using QToolButton::QToolButton;

 protected:
  // The base class sets the flag for a button that has a menu, so it has to be cleared after that
  // call. Only the look changes; the menu still opens.
  void initStyleOption(QStyleOptionToolButton* option) const override {
    QToolButton::initStyleOption(option);
    option->features &= ~QStyleOptionToolButton::HasMenu;
  }
};

}  // namespace

// ---- Pills

StripPill::StripPill(const TabStripMetrics& metrics, QWidget* parent) : QAbstractButton(parent), metrics_(metrics) {
  row_ = new QHBoxLayout(this);
  // The padding grows with the pill: a height of 24 gives 7.92, rounded to 8 pixels on each side.
  const int side = static_cast<int>(std::round(0.33 * metrics.pillHeight));
  row_->setContentsMargins(side, 0, side, 0);
  row_->setSpacing(7);
  setMinimumHeight(static_cast<int>(metrics.pillHeight));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFont(app_kit::kitFont(metrics.text));
  setCursor(Qt::ArrowCursor);
}

void StripPill::setSelected(bool selected) {
  // Each refresh sets the selection on every pill, so an unchanged one returns without a repaint.
  if (selected == selected_) return;
  selected_ = selected;
  update();
}

// The hint comes from the row of children, which the button base class knows nothing of, and is
// never lower than the pill height.
QSize StripPill::sizeHint() const {
  QSize hint = row_->sizeHint();
  return {hint.width(), std::max(hint.height(), static_cast<int>(metrics_.pillHeight))};
}

// An unselected pill paints nothing of its own, so the strip's fill shows behind its children.
void StripPill::paintEvent(QPaintEvent*) {
  if (!selected_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double radius = 0.28 * metrics_.pillHeight;
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), radius, radius);
  p.fillPath(path, app_kit::resolved(kit::palette().selectionFill));
}

// The tile, title and marks let the mouse through, so a click on them reaches the pill and selects
// the desk. The lock and zoom labels keep it for their tool tips, and the close button for its own
// click.
DeskPill::DeskPill(const TabStripMetrics& metrics, QWidget* parent) : StripPill(metrics, parent) {
  tile_ = new app_kit::HostTile(kit::TileLook{}, metrics.tile, 0.28 * metrics.tile, false, this);
  tile_->setAttribute(Qt::WA_TransparentForMouseEvents);
  row()->addWidget(tile_);
  // The desk's title is cut at the end when the pill is at its limit.
  title_ = new app_kit::ElidedLabel(Qt::ElideRight, {}, this);
  title_->setFont(app_kit::kitFont(metrics.text));
  title_->setAttribute(Qt::WA_TransparentForMouseEvents);
  title_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  row()->addWidget(title_, 1);
  lock_ = new QLabel(this);
  lock_->setToolTip(QStringLiteral("Telnet: not encrypted"));
  lock_->setAccessibleName(QStringLiteral("Not encrypted"));
  row()->addWidget(lock_);
  zoom_ = new QLabel(this);
  zoom_->setToolTip(QStringLiteral("A pane is zoomed; its desk's others are hidden"));
  zoom_->setAccessibleName(QStringLiteral("Pane zoomed"));
  row()->addWidget(zoom_);
  marks_ = new app_panes::TabMarkView({}, 7, this);
  marks_->setAttribute(Qt::WA_TransparentForMouseEvents);
  row()->addWidget(marks_);
  close_ = new PillCloseButton(this);
  close_->setFixedSize(16, 16);
  close_->setAutoRaise(true);
  close_->setIconSize(QSize(9, 9));
  close_->setAccessibleName(QStringLiteral("Close Desk"));
  row()->addWidget(close_);
  // These three start hidden, and paintSymbols skips what is hidden, so a new pill draws none of
  // them before showMarks asks for it.
  lock_->hide();
  zoom_->hide();
  close_->hide();
  connect(&app_kit::Appearance::instance(), &app_kit::Appearance::changed, this, [this] {
    // All three count as undrawn after a change of appearance. Those in view are drawn now, a
    // hidden one when it is next shown.
    lockDrawn_ = zoomDrawn_ = closeDrawn_ = false;
    paintSymbols();
  });
}

// Draws each symbol at most once per appearance, and only when it is wanted. The test is isHidden
// rather than isVisible, because a label counts as not visible while its pill or window is still
// unshown, and its symbol must be ready by then.
void DeskPill::paintSymbols() {
  const kit::Palette& p = kit::palette();
  if (!lockDrawn_ && !lock_->isHidden()) {
    lock_->setPixmap(symbolPixmap("lock.open", 10, app_kit::resolved(p.warning)));
    lockDrawn_ = true;
  }
  if (!zoomDrawn_ && !zoom_->isHidden()) {
    zoom_->setPixmap(symbolPixmap("arrow.up.left.and.arrow.down.right", 9.5, app_kit::resolved(p.accent)));
    zoomDrawn_ = true;
  }
  if (!closeDrawn_ && !close_->isHidden()) {
    close_->setIcon(QIcon(symbolPixmap("xmark", 9, app_kit::resolved(p.secondaryText))));
    closeDrawn_ = true;
  }
}

// Visibility is set first, since paintSymbols goes by it. Hidden children take no room in the row,
// so this must also come before updatePill measures the pill's width.
void DeskPill::showMarks(bool lock, bool zoom, bool close) {
  lock_->setVisible(lock);
  zoom_->setVisible(zoom);
  close_->setVisible(close);
  paintSymbols();
}

QString DeskPill::title() const { return title_->text(); }

void DeskPill::setTitle(const QString& title) {
  // Returning here also keeps the accessible name from being set again at every refresh.
  if (title_->text() == title) return;
  title_->setText(title);
  setAccessibleName(title);
}

// The pill only reports the pointer. The strip remembers which desk is under it and decides
// whether the close button shows.
void DeskPill::enterEvent(QEnterEvent* event) {
  StripPill::enterEvent(event);
  emit hoverChanged(true);
}

void DeskPill::leaveEvent(QEvent* event) {
  StripPill::leaveEvent(event);
  emit hoverChanged(false);
}

// ---- The strip

QToolButton* WindowTabStrip::iconButton(const TabStripMetrics& metrics, const char* symbol, QWidget* parent) {
  return setUpIconButton(new QToolButton(parent), metrics, symbol);
}

// Takes a button already made, so that a subclass such as the one for the More menu gets the same
// size and settings. No icon is set here.
QToolButton* WindowTabStrip::setUpIconButton(QToolButton* button, const TabStripMetrics& metrics, const char* symbol) {
  button->setAutoRaise(true);
  button->setFixedSize(static_cast<int>(metrics.button + 4), static_cast<int>(metrics.button));
  button->setIconSize(QSize(static_cast<int>(metrics.text + 2), static_cast<int>(metrics.text + 2)));
  button->setProperty("symbol", QString::fromLatin1(symbol));
  button->setCursor(Qt::ArrowCursor);
  return button;
}

// Each refresh styles the buttons again; a title is told to the
// accessibility tools only when it changed.
void WindowTabStrip::styleIconButton(QToolButton* button, const char* symbol, bool on, const QString& title) {
  const kit::AdaptiveColour& colour = on ? kit::palette().accent : kit::palette().secondaryText;
  const QColor ink = app_kit::resolved(colour);
  const QString drawn = drawnAs(symbol, ink);
  // What was last drawn is kept on the button itself, so one method serves several buttons. A new
  // button has no such property, reads as an empty string, and is drawn the first time.
  if (button->property("drawnSymbol").toString() != drawn) {
    button->setIcon(QIcon(symbolPixmap(symbol, options_.metrics.text + 2, ink)));
    button->setProperty("drawnSymbol", drawn);
  }
  button->setProperty("on", on);
  if (button->toolTip() != title) button->setToolTip(title);
  if (button->accessibleName() != title) button->setAccessibleName(title);
}

WindowTabStrip::WindowTabStrip(WindowModel& model, Options options, Actions actions, QWidget* parent)
    : QWidget(parent), model_(model), options_(options), actions_(std::move(actions)) {
  ensureChromeSymbols();
  moveWindow = [this] {
    // There is no window handle until the native window exists; until then a drag does nothing.
    if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
  };
  const TabStripMetrics& m = options_.metrics;
  setFixedHeight(static_cast<int>(m.height));
  setObjectName(QStringLiteral("tab.strip"));
  outer_ = new QHBoxLayout(this);
  outer_->setSpacing(6);
  // The bottom margin of 1 keeps the children off the last pixel row, where paintEvent draws the
  // separator. The scroll area is one pixel lower than the strip for the same reason.
  outer_->setContentsMargins(10, 0, 10, 1);

  sidebarButton_ = iconButton(m, "sidebar.left", this);
  sidebarButton_->setObjectName(QStringLiteral("tab.sidebar"));
  styleIconButton(sidebarButton_, "sidebar.left", true, QStringLiteral("Show Sidebar"));
  connect(sidebarButton_, &QToolButton::clicked, this, [this] {
    // Each action may be left empty by the caller, so it is tested before the call.
    if (actions_.toggleSidebar) actions_.toggleSidebar();
  });
  outer_->addWidget(sidebarButton_);

  area_ = new QScrollArea(this);
  area_->setObjectName(QStringLiteral("tab.pills"));
  area_->setFrameShape(QFrame::NoFrame);
  // The bars are never shown, but the horizontal one still holds the scroll position, which
  // eventFilter moves.
  area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area_->setWidgetResizable(true);
  area_->setFixedHeight(static_cast<int>(m.height - 1));
  // Wheel events reach the viewport, not the scroll area, so the filter sits there.
  area_->viewport()->installEventFilter(this);
  areaRow_ = new QWidget(area_);
  pillRow_ = new QHBoxLayout(areaRow_);
  pillRow_->setContentsMargins(0, 0, 0, 0);
  pillRow_->setSpacing(6);

  pagePill_ = new StripPill(m, areaRow_);
  pagePill_->setObjectName(QStringLiteral("tab.page"));
  pageSymbol_ = new QLabel(pagePill_);
  pageSymbol_->setAttribute(Qt::WA_TransparentForMouseEvents);
  pageTitle_ = new QLabel(pagePill_);
  pageTitle_->setFont(app_kit::kitFont(m.text));
  pageTitle_->setAttribute(Qt::WA_TransparentForMouseEvents);
  pagePill_->row()->addWidget(pageSymbol_);
  pagePill_->row()->addWidget(pageTitle_);
  connect(pagePill_, &QAbstractButton::clicked, this, [this] { model_.setShowsHosts(true); });
  // The page pill is the row's first item, with the desk pills after it and the plus button behind
  // them. rebuildPills counts on this order when it inserts.
  pillRow_->addWidget(pagePill_);

  plus_ = iconButton(m, "plus", areaRow_);
  plus_->setObjectName(QStringLiteral("tab.new"));
  styleIconButton(plus_, "plus", false, QStringLiteral("New Desk"));
  connect(plus_, &QToolButton::clicked, this, [this] {
    if (actions_.newTab) actions_.newTab();
  });
  pillRow_->addWidget(plus_);
  pillRow_->addStretch(1);
  // On the strip's own fill, as the buttons beside it are.
  app_kit::showThrough(area_, areaRow_);
  outer_->addWidget(area_, 1);

  more_ = setUpIconButton(new PlainMenuButton(this), m, "ellipsis");
  more_->setObjectName(QStringLiteral("tab.menu"));
  more_->setIcon(QIcon(symbolPixmap("ellipsis", m.text + 2, app_kit::resolved(kit::palette().secondaryText))));
  more_->setAccessibleName(QStringLiteral("More"));
  more_->setPopupMode(QToolButton::InstantPopup);
  auto* moreMenu = new QMenu(more_);
  // Filled anew at each opening, so the items fit the state at that moment. Without the clear they
  // would pile up from one opening to the next.
  connect(moreMenu, &QMenu::aboutToShow, this, [this, moreMenu] {
    moreMenu->clear();
    if (actions_.menu) actions_.menu(*moreMenu);
  });
  more_->setMenu(moreMenu);
  outer_->addWidget(more_);

  // The panel button gets its icon and title from refresh, since both depend on whether the panel
  // is open.
  panel_ = iconButton(m, "sidebar.right", this);
  panel_->setObjectName(QStringLiteral("tab.panel"));
  connect(panel_, &QToolButton::clicked, this, [this] {
    if (actions_.togglePanel) actions_.togglePanel();
  });
  outer_->addWidget(panel_);
  // Comes after all the widgets are made, as refresh uses them without null checks.
  refresh();
  // The titles' and symbols' colours are the appearance's: drawn again at its change.
  connect(&app_kit::Appearance::instance(), &app_kit::Appearance::changed, this, [this] {
    // Drawn by hand, because refresh changes only this button's visibility.
    more_->setIcon(QIcon(symbolPixmap("ellipsis", options_.metrics.text + 2, app_kit::resolved(kit::palette().secondaryText))));
    refresh();
  });
}

WindowTabStrip::~WindowTabStrip() = default;

// May be called again: the earlier button goes first, and a null tracker leaves the strip without
// one.
void WindowTabStrip::setNotices(attention::Attention* tracker) {
  delete bell_;
  // Cleared before the early return, so that no pointer to the deleted button remains.
  bell_ = nullptr;
  if (tracker == nullptr) return;
  const TabStripMetrics& m = options_.metrics;
  bell_ = new app_notices::NoticesButton(*tracker, m.button, m.text, this);
  // The place is looked up from the More button: with the sidebar button at 0, the pills at 1 and
  // More at 2, the bell goes in at 2 and More moves to 3.
  outer_->insertWidget(outer_->indexOf(more_), bell_);
}

void WindowTabStrip::setSidebarHidden(bool hidden) {
  if (hidden == sidebarHidden_) return;
  sidebarHidden_ = hidden;
  refresh();
}

// The inset takes effect only while the sidebar is hidden; refresh leaves it out otherwise.
void WindowTabStrip::setLeadingInset(double inset) {
  options_.leadingInset = inset;
  refresh();
}

// Brings the number of pills to the number of desks. With 3 pills and 5 desks the 3 stay and two
// are added at 3 and 4; with 3 pills and 2 desks all 3 go and two new ones are made. The looks are
// not set here: refresh updates every pill right after.
void WindowTabStrip::rebuildPills() {
  // Desks added at the end (a restore adds them one by one) only add pills:
  // every pill takes its look from its index's desk when updated.
  if (pills_.size() > model_.tabs().size()) {
    // Taken out at once; deleted later, as the click that got here may come from one.
    for (auto* pill : pills_) pillRow_->removeWidget(pill), pill->hide(), pill->deleteLater();
    // A late signal from a pill taken out finds it no longer in the list and does nothing.
    pills_.clear();
  }
  // The hovered desk may be the one that went; the next enter event sets it again.
  hovered_.reset();
  for (std::size_t i = pills_.size(); i < model_.tabs().size(); ++i) {
    auto* pill = new DeskPill(options_.metrics, areaRow_);
    pill->setContextMenuPolicy(Qt::DefaultContextMenu);
    pill->installEventFilter(this);
    connect(pill, &QAbstractButton::clicked, this, [this, pill] {
      const auto at = std::find(pills_.begin(), pills_.end(), pill);
      if (at != pills_.end()) model_.selectDesk(static_cast<int>(at - pills_.begin()));
    });
    connect(pill->closeButton(), &QToolButton::clicked, this, [this, pill] {
      const auto at = std::find(pills_.begin(), pills_.end(), pill);
      // The false asks for a plain close. The menu's End Shells item passes true to the same call.
      if (at != pills_.end()) model_.askToCloseDesk(static_cast<int>(at - pills_.begin()), false);
    });
    connect(pill, &DeskPill::hoverChanged, this, [this, pill](bool inside) {
      const auto at = std::find(pills_.begin(), pills_.end(), pill);
      const auto index = static_cast<std::size_t>(at - pills_.begin());
      // The hover is kept by the desk's id, not its index, so it stays with the desk when
      // positions shift.
      if (at != pills_.end() && index < model_.tabs().size()) setHovered(model_.tabs()[index]->id(), inside);
    });
    // One further than the desk's index, as the page pill holds place 0. Desk 0 goes in at 1, and
    // the plus button is pushed along.
    pillRow_->insertWidget(static_cast<int>(i) + 1, pill);
    pill->show();
    pills_.push_back(pill);
  }
}

// A leave clears the hover only if it comes from the desk that holds it. If the pointer enters B
// before A's leave is reported, the hover stays on B.
void WindowTabStrip::setHovered(const hosts::Uuid& id, bool inside) {
  if (inside) hovered_ = id;
  else if (hovered_ == id) hovered_.reset();
  else return;
  // All pills are updated, since the desk hovered before has to lose its close button too.
  for (std::size_t i = 0; i < pills_.size(); ++i) updatePill(i);
}

// Sets everything a pill shows from the desk at its index. A hover can come while the model has
// changed and the strip has not been refreshed, so the index is checked against both lists.
void WindowTabStrip::updatePill(std::size_t index) {
  if (index >= pills_.size() || index >= model_.tabs().size()) return;
  DeskPill* pill = pills_[index];
  const WindowTab& desk = *model_.tabs()[index];
  // While the page is in view no desk pill is selected, though the model still remembers its
  // selected desk.
  const bool selected = !model_.showsHosts() && static_cast<int>(index) == model_.selected();
  pill->setSelected(selected);
  pill->setObjectName(QStringLiteral("tab.%1").arg(index));
  pill->closeButton()->setObjectName(QStringLiteral("tab.%1.close").arg(index));
  pill->tile()->setLook(model_.deskLook(desk));
  pill->setTitle(QString::fromStdString(model_.title(desk)));
  pill->marks()->setMarks(desks::TabMarks::of(handlesOf(desk)));
  pill->showMarks(hasTelnet(desk), desk.tab().isZoomed(),
                  options_.metrics.closeButtons && (selected || hovered_ == desk.id()));
  // The colour is set on the pill, and its children inherit it from there.
  QPalette palette = pill->palette();
  palette.setColor(QPalette::WindowText,
                   app_kit::resolved(selected ? kit::palette().primaryText : kit::palette().secondaryText));
  pill->setPalette(palette);
  // Measured last, after the title and marks are set, because both change the row's width. Beyond
  // the limit the title is what gives way.
  pill->setFixedWidth(std::min(pill->row()->sizeHint().width(), kDeskPillLimit));
}

// Brings the whole strip in line with the model. It keeps no record of what changed, so it can be
// called after any change and as often as needed.
void WindowTabStrip::refresh() {
  const TabStripMetrics& m = options_.metrics;
  const bool hasDesks = !model_.tabs().empty();
  // With no desks the page pill counts as selected, even if the model does not say the page is
  // shown.
  const bool showsDesk = !model_.showsHosts() && hasDesks;
  // With the sidebar hidden, an inset of 70 gives a left margin of 80. With it shown, the margin
  // is 10.
  outer_->setContentsMargins(10 + (sidebarHidden_ ? static_cast<int>(options_.leadingInset) : 0), 0, 10, 1);
  sidebarButton_->setVisible(sidebarHidden_);

  const auto& info = desks::pageInfo(model_.page());
  const QColor pageInk = app_kit::resolved(kit::palette().secondaryText);
  const QString pageDrawn = drawnAs(info.symbol, pageInk);
  if (pageDrawn != pageSymbolDrawn_) {
    pageSymbol_->setPixmap(symbolPixmap(info.symbol, m.text - 2, pageInk));
    pageSymbolDrawn_ = pageDrawn;
  }
  const QString title = fromView(info.title);
  pageTitle_->setText(title);
  if (pagePill_->accessibleName() != title) pagePill_->setAccessibleName(title);
  pagePill_->setSelected(!showsDesk);
  QPalette palette = pageTitle_->palette();
  palette.setColor(QPalette::WindowText,
                   app_kit::resolved(!showsDesk ? kit::palette().primaryText : kit::palette().secondaryText));
  pageTitle_->setPalette(palette);
  // The width is fixed, so it must be taken again after each change of title or symbol.
  pagePill_->setFixedWidth(pagePill_->row()->sizeHint().width());

  // Comparing the counts is enough: when desks only change places, or one replaces another, each
  // pill takes on its new desk in updatePill.
  if (pills_.size() != model_.tabs().size()) rebuildPills();
  for (std::size_t i = 0; i < pills_.size(); ++i) updatePill(i);
  // The selected pill stays in sight.
  if (showsDesk && model_.selected() >= 0 && static_cast<std::size_t>(model_.selected()) < pills_.size())
    area_->ensureWidgetVisible(pills_[static_cast<std::size_t>(model_.selected())], 0, 0);

  more_->setVisible(showsDesk);
  const bool open = model_.panelOpen();
  styleIconButton(panel_, "sidebar.right", open, open ? QStringLiteral("Hide Side Panel") : QStringLiteral("Show Side Panel"));
  panel_->setVisible(showsDesk && options_.showsPanelToggle);
}

// The strip and the desk are both held weakly, as either may be gone when Rename is chosen. The
// desk must also still be in the model, not merely alive.
void WindowTabStrip::fillContextMenu(QMenu& menu, const std::shared_ptr<WindowTab>& desk) {
  std::weak_ptr<WindowTab> weak = desk;
  QPointer<WindowTabStrip> self = this;
  menu.addAction(symbolMenuIcon("pencil"), QStringLiteral("Rename Desk…"), [self, weak] {
    auto d = weak.lock();
    if (self && d && self->actions_.rename && indexOf(self->model_, d.get()) >= 0) self->actions_.rename(*d);
  });
  fillTabCloseMenu(menu, model_, desk);
}

// The model must be owned by a shared pointer. Otherwise weak_from_this gives an empty reference
// and every item does nothing when chosen. Which items appear is settled now; what they act on is
// looked up when they are chosen.
void fillTabCloseMenu(QMenu& menu, WindowModel& model, const std::shared_ptr<WindowTab>& desk) {
  std::weak_ptr<WindowModel> weakModel = model.weak_from_this();
  std::weak_ptr<WindowTab> weakDesk = desk;
  // Every item checks again, when chosen, that the window and the desk are
  // still there.
  auto act = [weakModel, weakDesk](auto body) {
    // The locked pointers are held until the body returns, so the model and the desk outlive the
    // call even when it removes the desk.
    return [weakModel, weakDesk, body] {
      auto m = weakModel.lock();
      auto d = weakDesk.lock();
      if (m && d) body(*m, d);
    };
  };
  const auto targets = model.mergeTargets(*desk);
  if (!targets.empty()) {
    QMenu* merge = menu.addMenu(symbolMenuIcon("rectangle.split.3x1"), QStringLiteral("Merge Into"));
    for (const auto& target : targets) {
      std::weak_ptr<WindowTab> weakTarget = target;
      merge->addAction(app_kit::plainMenuText(QString::fromStdString(model.title(*target))),
                       act([weakTarget](WindowModel& m, const std::shared_ptr<WindowTab>& d) {
                         // The target may have closed since the menu was built, so both desks have
                         // to be in the model still.
                         if (auto t = weakTarget.lock(); t && indexOf(m, t.get()) >= 0 && indexOf(m, d.get()) >= 0)
                           m.merge(*d, *t);
                       }));
    }
  }
  menu.addAction(symbolMenuIcon("xmark"), QStringLiteral("Close Desk"),
                 act([](WindowModel& m, const std::shared_ptr<WindowTab>& d) {
                   // The index is looked up on choosing, not on opening: a desk at 2 when the menu
                   // opened is at 1 once an earlier one has closed, and the old index would close
                   // its neighbour.
                   if (int i = indexOf(m, d.get()); i >= 0) m.askToCloseDesk(i, false);
                 }));
  // One shell that the model allows to be ended is enough to offer the item.
  bool foreign = false;
  for (const auto& [id, handle] : desk->handles()) foreign = foreign || model.mayEnd(handle.get());
  if (foreign) {
    menu.addAction(symbolMenuIcon("stop.circle"), QStringLiteral("End Shells"),
                   act([](WindowModel& m, const std::shared_ptr<WindowTab>& d) {
                     if (int i = indexOf(m, d.get()); i >= 0) m.askToCloseDesk(i, true);
                   }));
  }
  if (model.tabs().size() >= 2) {
    menu.addAction(QStringLiteral("Close Other Desks"), act([](WindowModel& m, const std::shared_ptr<WindowTab>& d) {
                     // The last first, as before.
                     std::vector<std::shared_ptr<WindowTab>> others;
                     // The others are gathered in a list of their own before any is closed, since
                     // closing changes the model's tabs. For desks A, B, C, D and the menu on B,
                     // the list is D, C, A.
                     for (auto e = m.tabs().rbegin(); e != m.tabs().rend(); ++e)
                       if (*e != d) others.push_back(*e);
                     m.askToCloseDesks(others, false);
                   }));
  }
  // Offered only when a desk other than this one has ended; for this one alone, Close Desk does
  // the same.
  const auto ended = model.endedDesks();
  if (std::any_of(ended.begin(), ended.end(), [&](const auto& e) { return e != desk; })) {
    menu.addAction(symbolMenuIcon("xmark.square"), QStringLiteral("Close Ended Desks"),
                   act([](WindowModel& m, const std::shared_ptr<WindowTab>&) {
                     // The ended desks are asked for again, so one that ended while the menu was
                     // open is included. This desk is closed as well if it has ended.
                     m.askToCloseDesks(m.endedDesks(), false);
                   }));
  }
}

void WindowTabStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), app_kit::resolved(kit::palette().barBackground));
  // The separator takes the last pixel row: in a strip 36 high, row 35.
  p.fillRect(QRect(0, height() - 1, width(), 1), app_kit::resolved(kit::palette().separator));
}

// The bar's free room moves the window, as a title bar's does, once the
// pointer is dragged rather than at the press: a window manager that takes
// the pointer only after a plain click has ended (openbox does) leaves the
// move running, and the window then follows the pointer until the next click.
void WindowTabStrip::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    // The press is only remembered here. Accepting it makes the later moves and the release come
    // to the strip.
    pressedAt_ = event->position().toPoint();
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void WindowTabStrip::mouseMoveEvent(QMouseEvent* event) {
  // The distance is the sum of both axes. With a drag distance of 10, a move by 6 and 4 starts the
  // window's move, while 6 and 3 does not.
  if (pressedAt_ && (event->buttons() & Qt::LeftButton) &&
      (event->position().toPoint() - *pressedAt_).manhattanLength() >= QApplication::startDragDistance()) {
    // Forgotten before the move starts, so one press starts one move at most. The release may go
    // to the window manager and never arrive here.
    pressedAt_.reset();
    if (moveWindow) moveWindow();
    event->accept();
    return;
  }
  QWidget::mouseMoveEvent(event);
}

void WindowTabStrip::mouseReleaseEvent(QMouseEvent* event) {
  // A click without a drag ends here, so a later press starts measuring from its own point.
  pressedAt_.reset();
  QWidget::mouseReleaseEvent(event);
}

bool WindowTabStrip::eventFilter(QObject* watched, QEvent* event) {
  if (watched == area_->viewport() && event->type() == QEvent::Wheel) {
    // A plain wheel scrolls the pills sideways.
    auto* wheel = static_cast<QWheelEvent*>(event);
    const QPoint delta = wheel->angleDelta();
    // A sideways wheel or touchpad is followed as it is, and the vertical turn is used only
    // without one. A usual notch of 120 moves the pills by 60 pixels, to the left end when turned
    // away from the user; the scroll bar keeps the value in its range.
    const int step = delta.x() != 0 ? delta.x() : delta.y();
    area_->horizontalScrollBar()->setValue(area_->horizontalScrollBar()->value() - step / 2);
    // Taken here, so the scroll area does not scroll a second time.
    return true;
  }
  if (event->type() == QEvent::ContextMenu) {
    const auto at = std::find(pills_.begin(), pills_.end(), watched);
    const auto index = static_cast<std::size_t>(at - pills_.begin());
    if (at != pills_.end() && index < model_.tabs().size()) {
      // The menu runs its own event loop, in which the desk may close and the pill be deleted. So
      // the id is copied and the pill held by a guarded pointer before it opens.
      const hosts::Uuid id = model_.tabs()[index]->id();
      QPointer<QWidget> pill = *at;
      QMenu menu;
      fillContextMenu(menu, model_.tabs()[index]);
      menu.exec(static_cast<QContextMenuEvent*>(event)->globalPos());
      // The menu took the pointer, so the pill never saw it go: its close
      // button would stay until the pointer came back and left again.
      if (!pill || !pill->rect().contains(pill->mapFromGlobal(QCursor::pos()))) setHovered(id, false);
      return true;
    }
  }
  // Everything else, including a context menu event from something other than a current pill, goes
  // on its usual way.
  return QWidget::eventFilter(watched, event);
}

}  // namespace norvo::app_windows

#include "moc_window_tab_strip.cpp"
