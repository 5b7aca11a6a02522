#include "app/panes/pane_stack.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>

#include "app/kit/artwork.h"
#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "app/kit/dialog_view.h"
#include "app/kit/tiles.h"
#include "app/kit/plain_label.h"
#include "app/panes/tab_marks_view.h"
#include "desks/pane_state.h"
#include "kit/palette.h"

namespace norvo::app_panes {

using desks::PaneID;
using desks::WindowModel;
using desks::WindowTab;

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
QColor colour(const kit::AdaptiveColour& c) { return app_kit::resolved(c); }

constexpr double kTabMargin = 9;
constexpr double kTabSpacing = 6;
constexpr double kTabIcon = 10.5;
constexpr double kMarkSize = 6;
constexpr double kCloseSize = 14;

}  // namespace

// ---- A tab

PaneTab::PaneTab(PaneID pane, double height, QWidget* parent) : QWidget(parent), pane_(pane), height_(height) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFixedHeight(static_cast<int>(std::lround(height - 6)));
  setFocusPolicy(Qt::NoFocus);
  trouble_ = new TroubleMark(kMarkSize, this);
  waiting_ = new app_kit::StatusDot(kit::palette().warning, kMarkSize, this);
  close_ = new BarButton("xmark", QStringLiteral("Close Tab"), kCloseSize + 6, this);
  close_->setFixedSize(static_cast<int>(kCloseSize), static_cast<int>(kCloseSize));
  close_->setToolTip(QString());
  trouble_->hide();
  waiting_->hide();
  close_->hide();
  connect(close_, &QToolButton::clicked, this, &PaneTab::closeClicked);
}

void PaneTab::set(const QString& title, bool selected, bool trouble, bool waiting) {
  title_ = title;
  selected_ = selected;
  trouble_->setVisible(trouble);
  waiting_->setVisible(!trouble && waiting);
  close_->setVisible(selected);
  setObjectName(QStringLiteral("paneTab.") + title);
  QString label = title;
  if (trouble) label += QStringLiteral(", needs you");
  else if (waiting) label += QStringLiteral(", waiting");
  setAccessibleName(label);
  updateGeometry();
  place();
  update();
}

QSize PaneTab::sizeHint() const {
  const QFontMetricsF metrics(app_kit::kitFont(12, selected_ ? QFont::DemiBold : QFont::Normal));
  double width = 2 * kTabMargin + kTabIcon + kTabSpacing + std::ceil(metrics.horizontalAdvance(title_));
  if (!trouble_->isHidden()) width += kTabSpacing + trouble_->sizeHint().width();
  else if (!waiting_->isHidden()) width += kTabSpacing + waiting_->sizeHint().width();
  if (selected_) width += kTabSpacing + kCloseSize;
  return {std::min(static_cast<int>(std::ceil(width)), kMaxWidth), static_cast<int>(std::lround(height_ - 6))};
}

QSize PaneTab::minimumSizeHint() const { return sizeHint(); }

// The title takes what the icon and the trailing marks leave.
QRectF PaneTab::titleBox() const {
  double right = width() - kTabMargin;
  if (selected_) right -= kCloseSize + kTabSpacing;
  if (!trouble_->isHidden()) right -= trouble_->width() + kTabSpacing;
  else if (!waiting_->isHidden()) right -= waiting_->width() + kTabSpacing;
  const double left = kTabMargin + kTabIcon + kTabSpacing;
  return QRectF(left, 0, std::max(0.0, right - left), height());
}

void PaneTab::place() {
  double x = titleBox().right();
  const int mid = height() / 2;
  for (QWidget* mark : {static_cast<QWidget*>(trouble_), static_cast<QWidget*>(waiting_)}) {
    if (mark->isHidden()) continue;
    mark->move(static_cast<int>(std::lround(x + kTabSpacing)), mid - mark->height() / 2);
    x += kTabSpacing + mark->width();
  }
  if (selected_) close_->move(static_cast<int>(std::lround(x + kTabSpacing)), mid - close_->height() / 2);
}

void PaneTab::resizeEvent(QResizeEvent*) { place(); }

void PaneTab::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const kit::Palette& p = kit::palette();
  if (selected_) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour(p.selectionFill));
    painter.drawPath(app_kit::roundedSquare(QRectF(rect()), 6));
  }
  const double mid = height() / 2.0;
  app_kit::drawSymbol(painter, QRectF(kTabMargin, mid - kTabIcon / 2, kTabIcon, kTabIcon),
                      pane_.isPage() ? "globe" : "terminal", colour(selected_ ? p.accent : p.tertiaryText));
  const QFont font = app_kit::kitFont(12, selected_ ? QFont::DemiBold : QFont::Normal);
  painter.setFont(font);
  painter.setPen(colour(selected_ ? p.primaryText : p.secondaryText));
  const QRectF box = titleBox();
  const QString shown = QFontMetricsF(font).elidedText(title_, Qt::ElideRight, box.width());
  painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

void PaneTab::mousePressEvent(QMouseEvent* event) { event->accept(); }

void PaneTab::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

void PaneTab::contextMenuEvent(QContextMenuEvent* event) { emit menuWanted(event->globalPos()); }

// ---- A bar button

BarButton::BarButton(const char* symbol, const QString& text, double height, QWidget* parent)
    : QToolButton(parent), symbol_(symbol) {
  setFixedSize(26, static_cast<int>(std::lround(height - 6)));
  setAutoRaise(true);
  setFocusPolicy(Qt::NoFocus);
  setSymbol(symbol, text);
}

void BarButton::setSymbol(const char* symbol, const QString& text) {
  symbol_ = symbol;
  setToolTip(text);
  setAccessibleName(text);
  setText(text);
  update();
}

void BarButton::setActive(bool active) {
  if (active_ == active) return;
  active_ = active;
  update();
}

void BarButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const kit::Palette& p = kit::palette();
  if (isDown()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour(p.controlFill));
    painter.drawPath(app_kit::roundedSquare(QRectF(rect()), 5));
  }
  // The symbol is drawn at the size of the text it stands for.
  const double side = std::min<double>(height(), width() < 20 ? 8.5 : 12);
  const QRectF box(width() / 2.0 - side / 2, height() / 2.0 - side / 2, side, side);
  app_kit::drawSymbol(painter, box, symbol_, colour(active_ ? p.accent : p.secondaryText));
}

// ---- The bar

namespace {

// The grip: three lines that drag the whole stack.
class Grip : public QWidget {
 public:
  Grip(double height, QWidget* parent) : QWidget(parent) {
    setFixedSize(18, static_cast<int>(std::lround(height - 6)));
    setToolTip(QStringLiteral("Drag to Move the Pane"));
    setAccessibleName(QStringLiteral("Move the Pane"));
  }

 protected:
  // Taken, so that the moves of a drag from here come here.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = 10;
    app_kit::drawSymbol(painter, QRectF(width() / 2.0 - side / 2, height() / 2.0 - side / 2, side, side),
                        "line.3.horizontal", colour(kit::palette().tertiaryText));
  }
};

// The free room after the tabs: it takes presses, so a drag from it comes here.
class Room : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
};

// The strip scrolls sideways under the wheel too, without scroll bars.
class Strip : public QScrollArea {
 public:
  explicit Strip(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    // The keyboard stays with the pane's terminal.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Nothing here fills a background, so the bar's own colour shows
    // through in either appearance; no style sheet, whose style every tab
    // inside would be polished with as the pane first shows.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
  }

 protected:
  void wheelEvent(QWheelEvent* event) override {
    const QPoint delta = event->angleDelta();
    QScrollBar* bar = horizontalScrollBar();
    bar->setValue(bar->value() - (delta.x() != 0 ? delta.x() : delta.y()) / 4);
    event->accept();
  }
};

}  // namespace

PaneTabBar::PaneTabBar(std::weak_ptr<WindowModel> model, std::shared_ptr<WindowTab> desk, PaneID shown, double height,
                       PaneDrags drags, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), desk_(std::move(desk)), shown_(shown), height_(height),
      drags_(std::move(drags)) {
  setFixedHeight(static_cast<int>(std::lround(height)));
  setFocusPolicy(Qt::NoFocus);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(2, 0, 4, 0);
  row->setSpacing(0);

  grip_ = new Grip(height, this);
  row->addWidget(grip_, 0, Qt::AlignVCenter);
  if (drags_.grip) drags_.grip(grip_);

  strip_ = new Strip(this);
  strip_->setFixedHeight(static_cast<int>(std::lround(height)));
  row_ = new QWidget(strip_);
  rowLayout_ = new QHBoxLayout(row_);
  rowLayout_->setContentsMargins(4, 0, 4, 0);
  rowLayout_->setSpacing(2);
  room_ = new Room(row_);
  room_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  room_->installEventFilter(this);
  rowLayout_->addWidget(room_, 1);
  // The bar's own colour shows through, in either appearance.
  app_kit::showThrough(strip_, row_);
  row->addWidget(strip_, 1);
  if (drags_.room) drags_.room(room_);

  newTab_ = new BarButton("plus", QStringLiteral("New Tab"), height, this);
  connect(newTab_, &QToolButton::clicked, this, [this] { act([](WindowModel& m, WindowTab&) { m.newTabInPane(); }); });
  row->addWidget(newTab_, 0, Qt::AlignVCenter);

  pages_ = new BarButton("globe", QStringLiteral("Open a Page as a Tab"), height, this);
  pages_->setPopupMode(QToolButton::InstantPopup);
  auto* pageMenu = new QMenu(pages_);
  connect(pageMenu, &QMenu::aboutToShow, this, [this, pageMenu] {
    if (desk_->tab().focus() != shown_) desk_->tab().focus(shown_);
    fillPageMenu(*pageMenu);
  });
  // The button draws its globe alone, with no menu arrow.
  pages_->setMenu(pageMenu);
  row->addWidget(pages_, 0, Qt::AlignVCenter);

  splitRight_ = new BarButton("rectangle.split.2x1", QStringLiteral("Split Left and Right"), height, this);
  splitDown_ = new BarButton("rectangle.split.1x2", QStringLiteral("Split Top and Bottom"), height, this);
  connect(splitRight_, &QToolButton::clicked, this,
          [this] { act([](WindowModel& m, WindowTab&) { m.split(desks::SplitAxis::kHorizontal); }); });
  connect(splitDown_, &QToolButton::clicked, this,
          [this] { act([](WindowModel& m, WindowTab&) { m.split(desks::SplitAxis::kVertical); }); });
  row->addWidget(splitRight_, 0, Qt::AlignVCenter);
  row->addWidget(splitDown_, 0, Qt::AlignVCenter);

  move_ = new BarButton("rectangle", QStringLiteral("Move to New Desk"), height, this);
  connect(move_, &QToolButton::clicked, this, [this, shown] {
    act([shown](WindowModel& m, WindowTab& d) { m.moveToNewDesk(shown, d); });
  });
  row->addWidget(move_, 0, Qt::AlignVCenter);

  zoom_ = new BarButton("arrow.up.left.and.arrow.down.right", QStringLiteral("Zoom Pane"), height, this);
  connect(zoom_, &QToolButton::clicked, this, [this] {
    act([](WindowModel& m, WindowTab&) {
      if (m.canZoomPane() && m.selectedDesk() != nullptr) m.selectedDesk()->tab().toggleZoom();
    });
  });
  row->addWidget(zoom_, 0, Qt::AlignVCenter);

  refresh();
  deskWatch_ = desk_->subscribe([this] { refresh(); });
  if (auto m = model_.lock()) windowWatch_ = m->subscribe([this] { refresh(); });
}

PaneTabBar::~PaneTabBar() {
  if (prompt_) prompt_->window()->deleteLater();
}

PaneTab* PaneTabBar::tab(PaneID pane) const {
  for (PaneTab* t : tabs_)
    if (t->pane() == pane) return t;
  return nullptr;
}

bool PaneTabBar::zoomOffered() const {
  auto m = model_.lock();
  return m && desk_->tab().tree().leaves().size() >= 2 && !m->showsPanesOneAtATime();
}

void PaneTabBar::act(std::function<void(WindowModel&, WindowTab&)> action) {
  std::weak_ptr<WindowModel> model = model_;
  std::weak_ptr<WindowTab> desk = desk_;
  const PaneID shown = shown_;
  // The model's change may rebuild this bar: run after the click is done.
  QTimer::singleShot(0, qApp, [model, desk, shown, action = std::move(action)] {
    auto m = model.lock();
    auto d = desk.lock();
    if (!m || !d) return;
    if (d->tab().focus() != shown) d->tab().focus(shown);
    action(*m, *d);
  });
}

void PaneTabBar::rebuildTabs(const std::vector<PaneID>& panes) {
  for (PaneTab* t : tabs_) {
    rowLayout_->removeWidget(t);
    t->hide();
    t->deleteLater();
  }
  tabs_.clear();
  int at = 0;
  for (const PaneID& pane : panes) {
    auto* t = new PaneTab(pane, height_, row_);
    connect(t, &PaneTab::clicked, this, [this, pane] {
      std::weak_ptr<WindowModel> model = model_;
      std::weak_ptr<WindowTab> desk = desk_;
      QTimer::singleShot(0, qApp, [model, desk, pane] {
        auto m = model.lock();
        auto d = desk.lock();
        if (!m || !d) return;
        d->tab().show(pane);
        m->app().scheduleSave();
      });
    });
    connect(t, &PaneTab::closeClicked, this,
            [this, pane] { act([pane](WindowModel& m, WindowTab&) { m.askToClosePane(pane, false); }); });
    connect(t, &PaneTab::menuWanted, this, [this, pane](QPoint global) {
      auto* menu = new QMenu(this);
      menu->setAttribute(Qt::WA_DeleteOnClose);
      fillTabMenu(*menu, pane);
      menu->popup(global);
    });
    rowLayout_->insertWidget(at++, t, 0, Qt::AlignVCenter);
    tabs_.push_back(t);
    if (drags_.tab) drags_.tab(t, pane);
  }
  // A page tells every change (each console line among them): only a new
  // title, or the address shown without one, redraws the tabs.
  pageWatches_.clear();
  for (const PaneID& pane : panes) {
    if (!pane.isPage()) continue;
    auto page = desk_->tab().pages().find(pane.number);
    if (page == desk_->tab().pages().end() || !page->second) continue;
    std::weak_ptr<desks::WebPage> weak = page->second;
    pageWatches_.push_back(page->second->subscribe([this, weak, named = std::string()]() mutable {
      auto held = weak.lock();
      if (!held) return;
      std::string now = held->title().empty() ? held->address() : held->title();
      if (now == named) return;
      named = std::move(now);
      refresh();
    }));
  }
}

void PaneTabBar::refresh() {
  auto m = model_.lock();
  if (!m) return;
  const desks::TabModel& tab = desk_->tab();
  const std::vector<PaneID> panes = tab.stack(shown_);
  std::vector<PaneID> now;
  for (PaneTab* t : tabs_) now.push_back(t->pane());
  if (now != panes) rebuildTabs(panes);
  for (PaneTab* t : tabs_) {
    const PaneID pane = t->pane();
    const session::TerminalHandle* shell = pane.isTerminal() ? desk_->handle(pane.number) : nullptr;
    t->set(qs(m->paneTabTitle(pane, *desk_)), pane == shown_, shell != nullptr && shell->isInTrouble(),
           shell != nullptr && desks::isWaiting(shell->attention()));
  }
  const bool canSplit = m->canSplit();
  splitRight_->setVisible(canSplit);
  splitDown_->setVisible(canSplit);
  move_->setVisible(tab.allPanes().size() >= 2);
  zoom_->setVisible(zoomOffered());
  const bool zoomed = tab.isZoomed();
  zoom_->setSymbol(zoomed ? "arrow.down.right.and.arrow.up.left" : "arrow.up.left.and.arrow.down.right",
                   zoomed ? QStringLiteral("Show All Panes") : QStringLiteral("Zoom Pane"));
  zoom_->setActive(zoomed);
}

void PaneTabBar::fillPageMenu(QMenu& menu) {
  menu.clear();
  auto m = model_.lock();
  if (!m) return;
  std::shared_ptr<session::TerminalHandle> first;
  for (const PaneID& pane : desk_->tab().stack(shown_)) {
    if (!pane.isTerminal()) continue;
    if (auto it = desk_->handles().find(pane.number); it != desk_->handles().end() && it->second) {
      first = it->second;
      break;
    }
  }
  if (first && first->info().ports_size() > 0) {
    menu.addSection(QStringLiteral("Ports of This Shell"));
    std::weak_ptr<session::TerminalHandle> shell = first;
    for (const auto& port : first->info().ports()) {
      QString text = qs(desks::portLabel(port));
      if (!port.process().empty()) text += QStringLiteral(" · ") + qs(port.process());
      const std::uint32_t number = port.port();
      QAction* item = menu.addAction(app_kit::plainMenuText(text));
      connect(item, &QAction::triggered, this, [this, shell, number] {
        act([shell, number](WindowModel& w, WindowTab& d) {
          if (auto h = shell.lock()) w.openPage(number, "/", *h, d, true, true);
        });
      });
    }
  }
  QAction* web = menu.addAction(app_kit::symbolIcon("globe"), QStringLiteral("Web Page"));
  const PaneID shown = shown_;
  connect(web, &QAction::triggered, this,
          [this, shown] { act([shown](WindowModel& w, WindowTab& d) { w.openWebTab(shown, d); }); });
}

void PaneTabBar::fillTabMenu(QMenu& menu, PaneID pane) {
  menu.clear();
  auto m = model_.lock();
  if (!m) return;
  connect(menu.addAction(app_kit::symbolIcon("pencil"), QStringLiteral("Rename Tab…")), &QAction::triggered, this,
          [this, pane] { startRenaming(pane); });
  connect(menu.addAction(app_kit::symbolIcon("xmark"), QStringLiteral("Close Tab")), &QAction::triggered, this,
          [this, pane] { act([pane](WindowModel& w, WindowTab&) { w.askToClosePane(pane, false); }); });
  const session::TerminalHandle* shell = pane.isTerminal() ? desk_->handle(pane.number) : nullptr;
  if (shell != nullptr && m->mayEnd(shell)) {
    connect(menu.addAction(app_kit::symbolIcon("stop.circle"), QStringLiteral("End Shell")), &QAction::triggered,
            this, [this, pane] { act([pane](WindowModel& w, WindowTab&) { w.askToClosePane(pane, true); }); });
  }
}

void PaneTabBar::startRenaming(PaneID pane) {
  if (prompt_) return;
  const auto& names = desk_->tab().tabNames();
  const auto named = names.find(pane);
  renaming_ = pane;
  std::weak_ptr<WindowModel> model = model_;
  std::weak_ptr<WindowTab> desk = desk_;
  auto rename = [model, desk, pane](const std::string& name) {
    auto m = model.lock();
    auto d = desk.lock();
    if (m && d) m->renamePane(pane, *d, name);
  };
  using Action = kit::DialogContent::Action;
  kit::DialogContent content(kit::DialogContent::Glyph{"✎", kit::DialogContent::Tone::kTint}, "Rename Tab",
                             {{"Cancel", Action::Kind::kSecondary, [](const std::string&) {}},
                              {"Clear Name", Action::Kind::kSecondary, [rename](const std::string&) { rename(""); }},
                              {"Rename", Action::Kind::kPrimary, rename}});
  content.paragraphs = {"An empty name names it after what it shows."};
  kit::DialogContent::Field field;
  field.label = "Name";
  field.initial = named == names.end() ? std::string() : named->second;
  content.field = std::move(field);

  auto* panel = new QDialog(window(), Qt::Sheet);
  panel->setWindowTitle(QStringLiteral("Rename Tab"));
  panel->setWindowModality(Qt::WindowModal);
  panel->setAttribute(Qt::WA_DeleteOnClose);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(0, 0, 0, 0);
  QPointer<QDialog> guard = panel;
  prompt_ = new app_kit::NVDialog(std::move(content), [guard] {
    if (guard) guard->close();
  }, panel);
  column->addWidget(prompt_);
  QPointer<PaneTabBar> self = this;
  connect(panel, &QDialog::finished, this, [self] {
    if (self) self->renaming_.reset();
  });
  connect(panel, &QObject::destroyed, this, [self] {
    if (self) self->renaming_.reset();
  });
  panel->open();
}

void PaneTabBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const kit::Palette& p = kit::palette();
  painter.fillRect(rect(), colour(p.barBackground));
  painter.fillRect(QRectF(0, height() - 1, width(), 1), colour(p.separator));
}

bool PaneTabBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == room_ && event->type() == QEvent::MouseButtonDblClick) {
    if (zoomOffered()) {
      act([](WindowModel& m, WindowTab&) {
        if (m.canZoomPane() && m.selectedDesk() != nullptr) m.selectedDesk()->tab().toggleZoom();
      });
    }
    return true;
  }
  return false;
}

// ---- The stack

PaneStack::PaneStack(std::weak_ptr<WindowModel> model, std::shared_ptr<WindowTab> desk, PaneID shown, QWidget* content,
                     PaneDrags drags, QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto fitContent = drags.content;
  bar_ = new PaneTabBar(std::move(model), std::move(desk), shown, kBarHeight, std::move(drags), this);
  column->addWidget(bar_);
  // The content sits in a place of its own, which takes the pane drops the
  // content passes on; an empty place takes them too.
  place_ = new QWidget(this);
  auto* holder = new QVBoxLayout(place_);
  holder->setContentsMargins(0, 0, 0, 0);
  content_ = content;
  if (content_ != nullptr) {
    holder->addWidget(content_);
    content_->show();
  }
  column->addWidget(place_, 1);
  if (fitContent) fitContent(place_);
}

}  // namespace norvo::app_panes

#include "moc_pane_stack.cpp"
