/*
 * Takes one bundle of inputs, pushes it into a terminal view's controller, and lays a scroll bar
 * slot, a find bar and a drop border around or over that view. Construction and `update` both end
 * in `rebuild`, which settles the theme first, then the slot, the controller and the find bar,
 * because the later steps read what the earlier ones set. The find bar edits a shared find model
 * and redraws itself from that model's notifications; the pane listens to the same model to decide
 * whether the bar exists. Resizes end in `placeOverlays`, which restores position and stacking.
 * Drags are checked against the current drop hook at each stage, since an update may replace it in
 * between.
 */
#include "app/terminal/terminal_pane_view.h"

#include <QDragEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QWindow>
#include <cmath>

#include "app/kit/appearance.h"
#include "app/terminal/terminal_scroll_bar.h"
#include "app/terminal/terminal_view.h"
#include "terminalkit/terminal_find.h"

namespace norvo::app_terminal {

namespace tk = terminalkit;
namespace v1 = terminalkit::v1;

namespace {

// The result is opaque whatever the theme's value holds in its top byte: 0x102030 gives red 16,
// green 32, blue 48, alpha 255.
QColor rgb(tk::Rgb value) { return QColor::fromRgb(static_cast<QRgb>(0xff000000u | value)); }

}  // namespace

// The app's one appearance, which asked the portal once, without waiting,
// and follows its change signal: a new pane asks nobody.
TerminalColorScheme desktopColorScheme() {
  return app_kit::Appearance::instance().dark() ? TerminalColorScheme::dark : TerminalColorScheme::light;
}

// ---- The find bar

TerminalFindBar::TerminalFindBar(std::shared_ptr<tk::TerminalFind> find, QWidget* parent)
    : QFrame(parent), find_(std::move(find)) {
  setObjectName(QStringLiteral("TerminalFindBar"));
  // `paintEvent` fills just the rounded box, so the band around it has to stay see-through for the
  // shadow.
  setAttribute(Qt::WA_TranslucentBackground);
  auto* row = new QHBoxLayout(this);
  // 8 points inside the rounded box and 8 more around it.
  row->setContentsMargins(16, 16, 16, 16);
  row->setSpacing(6);

  field_ = new QLineEdit(this);
  field_->setPlaceholderText(QStringLiteral("Find"));
  field_->setFixedWidth(180);
  field_->setText(QString::fromStdString(find_->query()));
  // The filter sees Return, Escape and the step shortcuts before the line edit can act on them.
  field_->installEventFilter(this);
  // The checked state is set here, before the signals are connected below, so building the bar
  // starts no search.
  const auto toggle = [this](const QString& text, const QString& tip, bool on) {
    auto* button = new QToolButton(this);
    button->setText(text);
    button->setCheckable(true);
    button->setChecked(on);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    return button;
  };
  regex_ = toggle(QStringLiteral(".*"), QStringLiteral("Regular Expression"), find_->regex());
  allTabs_ = toggle(QStringLiteral("All Tabs"), QStringLiteral("Find in All Tabs"), find_->allTabs());
  status_ = new QLabel(this);
  status_->setMinimumWidth(64);
  status_->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  QFont caption = status_->font();
  caption.setPointSizeF(caption.pointSizeF() * 0.85);
  caption.setStyleHint(QFont::Monospace, QFont::PreferDefault);
  status_->setFont(caption);
  const auto arrow = [this](QStyle::StandardPixmap icon, const QString& tip) {
    auto* button = new QToolButton(this);
    button->setAutoRaise(true);
    button->setIcon(style()->standardIcon(icon));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    return button;
  };
  older_ = arrow(QStyle::SP_ArrowUp, QStringLiteral("Older match"));
  newer_ = arrow(QStyle::SP_ArrowDown, QStringLiteral("Newer match"));
  done_ = new QPushButton(QStringLiteral("Done"), this);
  done_->setFlat(true);
  for (QWidget* part : std::initializer_list<QWidget*>{field_, regex_, allTabs_, status_, older_, newer_, done_}) {
    row->addWidget(part);
  }

  // Black at alpha 46 of 255, about 18 percent, shifted 2 down. `setGraphicsEffect` takes
  // ownership of the effect.
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setColor(QColor(0, 0, 0, 46));
  shadow->setBlurRadius(16);
  shadow->setOffset(0, 2);
  setGraphicsEffect(shadow);

  // The handlers hold the model weakly, so a connection is no further owner of it; `lock` then
  // keeps it alive for the length of one call.
  std::weak_ptr<tk::TerminalFind> weak = find_;
  // `textEdited` reports the user's edits and not `setText`, so `refresh` can write the model's
  // query into the field without starting another search.
  connect(field_, &QLineEdit::textEdited, this, [weak](const QString& text) {
    if (auto find = weak.lock()) {
      find->setQuery(text.toStdString());
      find->search();
    }
  });
  // Unlike `textEdited`, `toggled` also fires for `setChecked`. When `refresh` follows the model,
  // this handler writes the model's own value back, so button and model stay equal, and searches
  // again.
  connect(regex_, &QToolButton::toggled, this, [weak](bool on) {
    if (auto find = weak.lock()) {
      find->setRegex(on);
      find->search();
    }
  });
  connect(allTabs_, &QToolButton::toggled, this, [weak](bool on) {
    if (auto find = weak.lock()) {
      find->setAllTabs(on);
      find->search();
    }
  });
  connect(older_, &QToolButton::clicked, this, [weak] {
    if (auto find = weak.lock()) find->step(true);
  });
  connect(newer_, &QToolButton::clicked, this, [weak] {
    if (auto find = weak.lock()) find->step(false);
  });
  connect(done_, &QPushButton::clicked, this, [weak] {
    if (auto find = weak.lock()) find->close();
  });
  // Requests made before the bar existed count as seen, so the first `refresh` leaves the focus
  // alone; the pane calls `focusField` itself once the bar is shown and placed.
  focusRequests_ = find_->focusRequests();
  subscription_ = find_->subscribe([this] { refresh(); });
  refresh();
}

TerminalFindBar::~TerminalFindBar() = default;

// The order of the tests decides: a problem wins over all else, even an empty query. The current
// index counts from zero, so index 1 with 2 matches reads "2 of 2".
QString TerminalFindBar::statusText(const tk::TerminalFind& find) {
  if (find.problem()) return QString::fromStdString(*find.problem());
  if (find.query().empty()) return {};
  if (find.current() && find.count() > 0) {
    return QString::number(*find.current() + 1) + QStringLiteral(" of ") + QString::number(find.count());
  }
  return QStringLiteral("No matches");
}

// Runs on each notification of the model, including those caused by this bar's own edits, so it
// writes the field and toggles back only where they differ.
void TerminalFindBar::refresh() {
  const QString query = QString::fromStdString(find_->query());
  // While the user types, field and query are already equal. Setting the text regardless would
  // send the cursor to the end in the middle of an edit.
  if (field_->text() != query) field_->setText(query);
  if (regex_->isChecked() != find_->regex()) regex_->setChecked(find_->regex());
  if (allTabs_->isChecked() != find_->allTabs()) allTabs_->setChecked(find_->allTabs());
  status_->setText(statusText(*find_));
  QPalette palette = status_->palette();
  // The normal colour comes from the placeholder role, which is never overwritten here, so the
  // label finds its way back from red once the problem is gone.
  palette.setColor(QPalette::WindowText, find_->problem() ? QColor(Qt::red) : palette.color(QPalette::PlaceholderText));
  status_->setPalette(palette);
  older_->setEnabled(find_->count() > 0);
  newer_->setEnabled(find_->count() > 0);
  // A counter rather than a flag: holding 2 and reading 3 means someone asked again, and the field
  // takes the keyboard even though the bar is already open.
  if (find_->focusRequests() != focusRequests_) {
    focusRequests_ = find_->focusRequests();
    focusField();
  }
}

// Selecting the whole text lets the next typed character replace the old query.
void TerminalFindBar::focusField() {
  field_->setFocus(Qt::OtherFocusReason);
  field_->selectAll();
}

bool TerminalFindBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched != field_ || event->type() != QEvent::KeyPress) return QFrame::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  // Masking drops the keypad modifier among others, so Enter on the number pad counts as
  // unmodified.
  const Qt::KeyboardModifiers mods = key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
  if (enter && (mods == Qt::NoModifier || mods == Qt::ShiftModifier)) {
    // `step(true)` goes to the older match, so plain Return passes true and Shift+Return false.
    find_->step(mods == Qt::NoModifier);
    return true;
  }
  if (key->key() == Qt::Key_Escape && mods == Qt::NoModifier) {
    // Closing makes the pane drop this bar while the filter is still running. The pane defers the
    // deletion, and nothing here touches a member afterwards.
    find_->close();
    return true;
  }
  // The buttons' shortcuts, the same as Find Next and Find Previous.
  if (key->key() == Qt::Key_G && (mods == (Qt::ControlModifier | Qt::ShiftModifier) ||
                                  mods == (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier))) {
    // Without Alt this passes true and goes older, with Alt newer. The key is consumed even when
    // there are no matches, so it never reaches the field.
    if (find_->count() > 0) find_->step(!(mods & Qt::AltModifier));
    return true;
  }
  return QFrame::eventFilter(watched, event);
}

void TerminalFindBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The 8 left free on each side is half of the layout's margin of 16: a widget 300 by 60 gets a
  // box of 284 by 44.
  const QRectF box = QRectF(rect()).adjusted(8, 8, -8, -8);
  QPainterPath shape;
  shape.addRoundedRect(box, 10, 10);
  painter.fillPath(shape, palette().color(QPalette::Window));
  QColor outline = palette().color(QPalette::WindowText);
  outline.setAlphaF(0.1f);
  painter.setPen(QPen(outline, 1));
  painter.drawPath([&] {
    QPainterPath inner;
    // A pen 1 wide is centred on its path. Moving the path in by 0.5, and the radius from 10 to
    // 9.5, keeps the outline inside the filled box.
    inner.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 9.5, 9.5);
    return inner;
  }());
}

// ---- The pane

namespace {

// Stroked inside its border in the accent colour while a drag that the
// pane would take is over it; it takes no mouse events.
class DropBorder : public QWidget {
 public:
  explicit DropBorder(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    // Inset by half the pen's width of 2, so the stroke covers the outer 2 points and is not
    // clipped at the widget's edge.
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
  }
};

// A widget's window has no handle until its native window is created, so a pane built before
// showing falls back to the primary screen, and to 2 when there is no screen at all.
double scaleOf(const QWidget* widget) {
  if (const QWindow* window = widget->window() ? widget->window()->windowHandle() : nullptr) {
    return window->devicePixelRatio();
  }
  if (const QScreen* screen = QGuiApplication::primaryScreen()) return screen->devicePixelRatio();
  return 2;
}

}  // namespace

TerminalPaneView::TerminalPaneView(Inputs inputs, QWidget* parent)
    : TerminalPaneView(std::move(inputs), tk::TerminalViewCore::Options(), parent) {}

// `theme_` may read `inputs_` because it is declared after it. The light theme is a starting value
// that `rebuild` replaces before the constructor returns.
TerminalPaneView::TerminalPaneView(Inputs inputs, tk::TerminalViewCore::Options options, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)), theme_(inputs_.settings.themes.light) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  row_ = new QWidget(this);
  auto* row = new QHBoxLayout(row_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  view_ = new TerminalView(tk::TerminalPreferences::clampedFontSize(inputs_.settings.fontSize), std::move(options),
                           row_);
  // With its size hint ignored, the view neither widens the pane nor stops it from shrinking.
  view_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  // The floating bar follows the view, whichever layout pass resized it.
  view_->installEventFilter(this);
  row->addWidget(view_, 1);
  layout->addWidget(row_);
  setMinimumSize(0, 0);
  // Must exist before `rebuild`, which reaches `placeOverlays` and there uses the border without a
  // null check.
  dropBorder_ = new DropBorder(this);
  dropBorder_->hide();
  rebuild();
}

TerminalPaneView::~TerminalPaneView() = default;

// The parameter is taken by value, so a caller may pass the pane's own `inputs()`: the copy is
// made before `inputs_` is assigned.
void TerminalPaneView::update(Inputs inputs) {
  inputs_ = std::move(inputs);
  rebuild();
}

void TerminalPaneView::rebuild() {
  // An empty `colorScheme` function counts as light. The function is read here and not watched, so
  // a change shows at the next update.
  const bool dark = colorScheme && colorScheme() == TerminalColorScheme::dark;
  theme_ = inputs_.settings.themes.theme(dark);
  placeSlot();
  setAcceptDrops(inputs_.hooks.drop.has_value());
  // If the drop hook goes away in the middle of a drag, the border it raised has to come down
  // here.
  if (!inputs_.hooks.drop) setTargeted(false);
  updateView();
  updateFindBar();
}

// Recreates the slot when the setting changes and otherwise just recolours it. `slotSetting_`
// starts empty, so the first call takes the branch for any setting.
void TerminalPaneView::placeSlot() {
  using S = tk::TerminalScrollBarSetting;
  const S setting = inputs_.settings.scrollBar;
  const QColor ink = rgb(theme_.foreground());
  const QColor background = rgb(theme_.background());
  if (slotSetting_ != setting) {
    delete slot_;
    slot_ = nullptr;
    slotSetting_ = setting;
    if (setting == S::shown) {
      // A shown bar joins the row's layout and narrows the view; the one shown while scrolling
      // stays out of the layout, and `placeOverlays` lays it over the view's right edge.
      slot_ = new TerminalScrollBarSlot(scroll_, setting, ink, background, row_);
      static_cast<QHBoxLayout*>(row_->layout())->addWidget(slot_);
    } else if (setting == S::whileScrolling) {
      slot_ = new TerminalScrollBarSlot(scroll_, setting, ink, background, row_);
    }
  }
  if (slot_) slot_->setColors(ink, background);
  // Forces the layout now instead of at the next event loop turn, so the view's geometry is
  // current when the overlays are placed.
  row_->layout()->activate();
  placeOverlays();
}

void TerminalPaneView::updateView() {
  tk::TerminalViewCore& core = view_->core();
  const tk::TerminalSettings& settings = inputs_.settings;
  // 1: the scale.
  const double scale = scaleOf(this);
  // 2: the theme.
  core.theme = theme_;
  // 3: the minimum contrast (the drawing pass hands it to its renderer).
  if (core.minimumContrast() != settings.minimumContrast) core.setMinimumContrast(settings.minimumContrast);
  // 4: the scroll state.
  if (core.scrollState() != scroll_) core.setScrollState(scroll_);
  // 5: the controller's own marker only without a bar.
  core.drawsScrollPosition = settings.scrollBar == tk::TerminalScrollBarSetting::off;
  // 6
  core.optionAsMeta = settings.optionAsMeta;
  core.bell = settings.bell;
  core.find = inputs_.find;
  // 7: the operations, each holding its own copy of the hooks.
  tk::installHooks(core, inputs_.hooks);
  view_->setInputHooks(inputs_.hooks.send, inputs_.hooks.resize);
  // 8: a new font only when the typeface, the size or the scale changed.
  core.apply(settings.typeface(), tk::TerminalPreferences::clampedFontSize(settings.fontSize), scale);
  // 9
  core.setModel(inputs_.model);
  // 10
  if (inputs_.find) inputs_.find->registerCore(core);
  // 11
  view_->QWidget::update();
  // 12
  if (core.fitsScreen != inputs_.watching) {
    core.fitsScreen = inputs_.watching;
    // The scroll state is recomputed for the new mode, and the view is marked for redraw again; Qt
    // merges this with the redraw of step 11.
    core.updateScrollState();
    view_->QWidget::update();
  }
  // 13
  view_->setCovered(inputs_.covered);
  // 14: each new request takes the keyboard once.
  if (inputs_.focusRequest != honoured_) {
    // Any difference counts, not just a larger number. The request is recorded even while the pane
    // is covered, and `setCovered` has run before, so the view knows its state when asked to take
    // the keyboard.
    honoured_ = inputs_.focusRequest;
    view_->takeKeyboard();
  }
  view_->updateActions();
}

// Called by `rebuild` and by the find model's notifications, so it must cope with running when
// nothing has changed.
void TerminalPaneView::updateFindBar() {
  tk::TerminalFind* find = inputs_.find.get();
  if (find != watchedFind_) {
    // The raw pointer serves to notice a different model; the subscription is renewed just then,
    // not at each update.
    watchedFind_ = find;
    findSubscription_ = find ? find->subscribe([this] { updateFindBar(); }) : base::Observable::Subscription();
  }
  // The order matters: `active()` is tested before it is dereferenced, and the model before its
  // identifier is read. Of the panes sharing one find model, those showing the active terminal
  // pass.
  const bool wanted = find && find->shown() && find->active() && inputs_.model &&
                      *find->active() == inputs_.model->id();
  if (!wanted) {
    if (findBar_) {
      // The bar may still be handling the key or click that closed it, so deletion waits for the
      // event loop. Clearing the pointer at once makes `findBar()` null immediately.
      findBar_->hide();
      findBar_->deleteLater();
      findBar_ = nullptr;
    }
    return;
  }
  if (findBar_) return;
  findBar_ = new TerminalFindBar(inputs_.find, this);
  findBar_->show();
  placeOverlays();
  findBar_->focusField();
}

// The order of the `raise` calls is the stacking: scroll bar slot lowest, find bar above it, drop
// border on top. With a slot 15 wide, a view of 400 puts it at x 385.
void TerminalPaneView::placeOverlays() {
  if (slot_ && slot_->setting() == tk::TerminalScrollBarSetting::whileScrolling) {
    const int w = static_cast<int>(TerminalScrollBarSlot::kWidth);
    slot_->setGeometry(view_->width() - w, 0, w, view_->height());
    slot_->raise();
  }
  if (findBar_) {
    const QSize hint = findBar_->sizeHint();
    findBar_->setGeometry(width() - hint.width(), 0, hint.width(), hint.height());
    findBar_->raise();
  }
  dropBorder_->setGeometry(rect());
  dropBorder_->raise();
}

void TerminalPaneView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The row lays out the view first; the overlays follow it.
  row_->layout()->activate();
  placeOverlays();
}

bool TerminalPaneView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_ && event->type() == QEvent::Resize) placeOverlays();
  return QWidget::eventFilter(watched, event);
}

// One matching type is enough. A true result also proves that the drop hook is set, which
// `dropEvent` relies on when it dereferences it.
bool TerminalPaneView::accepts(const QMimeData* data) const {
  if (!inputs_.hooks.drop || !data) return false;
  for (const auto& type : inputs_.hooks.drop->types) {
    if (data->hasFormat(QString::fromStdString(type))) return true;
  }
  return false;
}

void TerminalPaneView::setTargeted(bool targeted) {
  if (targeted == targeted_) return;
  targeted_ = targeted;
  dropBorder_->setVisible(targeted);
  if (targeted) dropBorder_->raise();
}

void TerminalPaneView::dragEnterEvent(QDragEnterEvent* event) {
  if (!accepts(event->mimeData())) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  setTargeted(true);
}

void TerminalPaneView::dragMoveEvent(QDragMoveEvent* event) {
  // Checked again on each move, because an update during the drag may have changed the accepted
  // types.
  if (accepts(event->mimeData())) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void TerminalPaneView::dragLeaveEvent(QDragLeaveEvent* event) {
  QWidget::dragLeaveEvent(event);
  setTargeted(false);
}

void TerminalPaneView::dropEvent(QDropEvent* event) {
  // Qt sends no leave event after a drop, so the border is taken down here, before any early
  // return.
  setTargeted(false);
  if (!accepts(event->mimeData())) {
    event->ignore();
    return;
  }
  // One item per accepted type the drag carries, in the handler's order.
  std::vector<tk::TerminalDropItem> items;
  for (const auto& type : inputs_.hooks.drop->types) {
    const QString format = QString::fromStdString(type);
    if (!event->mimeData()->hasFormat(format)) continue;
    const QByteArray bytes = event->mimeData()->data(format);
    // Built from pointer and length, so zero bytes inside the data survive.
    items.push_back({type, std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()))});
  }
  const auto handler = *inputs_.hooks.drop;  // the handler may replace the pane's inputs
  // An empty function or a false result leaves the event ignored, which tells the drag's source
  // that nothing was taken.
  if (handler.perform && handler.perform(items)) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

}  // namespace norvo::app_terminal

#include "moc_terminal_pane_view.cpp"
