#include "app/windows/least_views.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QSplitter>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "app/terminal/terminal_renderer.h"
#include "session/terminal_session.h"

namespace norvo::app_windows {

namespace tk = terminalkit;
using desks::PaneID;
using desks::SidebarDestination;

QString pageTitle(SidebarDestination page) {
  switch (page) {
    case SidebarDestination::kHosts: return QStringLiteral("Hosts");
    case SidebarDestination::kRunning: return QStringLiteral("Running");
    case SidebarDestination::kFiles: return QStringLiteral("SFTP");
    case SidebarDestination::kForwarding: return QStringLiteral("Port Forwarding");
    case SidebarDestination::kSnippets: return QStringLiteral("Snippets");
    case SidebarDestination::kKeys: return QStringLiteral("Keys");
    case SidebarDestination::kKnownHosts: return QStringLiteral("Known Hosts");
    case SidebarDestination::kHistory: return QStringLiteral("History");
    case SidebarDestination::kHelp: return QStringLiteral("Help");
  }
  return {};
}

// ---- The tab strip

WindowTabStrip::WindowTabStrip(desks::WindowModel& model, Actions actions, QWidget* parent)
    : QWidget(parent), model_(model), actions_(std::move(actions)) {
  setFixedHeight(52);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(8, 10, 8, 10);
  auto* sidebar = new QToolButton(this);
  sidebar->setText(QStringLiteral("☰"));
  sidebar->setToolTip(QStringLiteral("Show Sidebar"));
  connect(sidebar, &QToolButton::clicked, this, [this] { if (actions_.toggleSidebar) actions_.toggleSidebar(); });
  outer->addWidget(sidebar);
  row_ = new QHBoxLayout();
  row_->setSpacing(4);
  outer->addLayout(row_);
  plus_ = new QToolButton(this);
  plus_->setText(QStringLiteral("+"));
  plus_->setToolTip(QStringLiteral("New Desk"));
  connect(plus_, &QToolButton::clicked, this, [this] { if (actions_.newTab) actions_.newTab(); });
  outer->addWidget(plus_);
  outer->addStretch(1);
  auto* panel = new QToolButton(this);
  panel->setText(QStringLiteral("◧"));
  panel->setToolTip(QStringLiteral("Show Side Panel"));
  connect(panel, &QToolButton::clicked, this, [this] { if (actions_.togglePanel) actions_.togglePanel(); });
  outer->addWidget(panel);
  refresh();
}

void WindowTabStrip::refresh() {
  const auto& titles = model_.deskTitles();
  const bool showing = model_.showsDesk();
  const std::size_t count = model_.tabs().size();
  if (pills_.size() != count) {
    // Taken out at once; deleted later, as the click that got here may come from one.
    for (auto* b : pills_) row_->removeWidget(b), b->hide(), b->deleteLater();
    for (auto* b : closers_) row_->removeWidget(b), b->hide(), b->deleteLater();
    pills_.clear();
    closers_.clear();
    for (std::size_t i = 0; i < count; ++i) {
      auto* pill = new QToolButton(this);
      pill->setCheckable(true);
      pill->setFixedHeight(32);
      pill->setToolButtonStyle(Qt::ToolButtonTextOnly);
      const int index = static_cast<int>(i);
      connect(pill, &QToolButton::clicked, this, [this, index] { model_.selectDesk(index); });
      pill->setContextMenuPolicy(Qt::CustomContextMenu);
      connect(pill, &QToolButton::customContextMenuRequested, this, [this, index] {
        if (index < static_cast<int>(model_.tabs().size()) && actions_.rename) actions_.rename(*model_.tabs()[index]);
      });
      auto* close = new QToolButton(this);
      close->setText(QStringLiteral("×"));
      close->setToolTip(QStringLiteral("Close Desk"));
      close->setAutoRaise(true);
      connect(close, &QToolButton::clicked, this, [this, index] { if (actions_.closeDesk) actions_.closeDesk(index); });
      row_->addWidget(pill);
      row_->addWidget(close);
      pill->show();
      close->show();
      pills_.push_back(pill);
      closers_.push_back(close);
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    pills_[i]->setText(QString::fromStdString(i < titles.size() ? titles[i] : std::string()));
    pills_[i]->setChecked(showing && static_cast<int>(i) == model_.selected());
  }
}

// ---- The pane menu

QMenu* makePaneMenu(const PaneMenuActions& actions, QWidget* parent) {
  auto* menu = new QMenu(parent);
  if (actions.split) {
    menu->addAction(QStringLiteral("Split Left and Right"), [f = actions.split] { f(layout::SplitAxis::kHorizontal); });
    menu->addAction(QStringLiteral("Split Top and Bottom"), [f = actions.split] { f(layout::SplitAxis::kVertical); });
    menu->addSeparator();
  }
  if (actions.close) menu->addAction(QStringLiteral("Close"), actions.close);
  if (actions.endShell) menu->addAction(QStringLiteral("End Shell"), actions.endShell);
  return menu;
}

// ---- A pane's terminal

namespace {

app_terminal::TerminalRenderer& renderer(double scale) {
  static std::map<double, std::unique_ptr<app_terminal::TerminalRenderer>> renderers;
  auto& r = renderers[scale];
  if (!r) {
    tk::TerminalTypeface typeface;
    typeface.font = tk::TerminalFontChoice(tk::TerminalFontChoice::Kind::jetBrainsMono);
    r = std::make_unique<app_terminal::TerminalRenderer>(typeface, 13, scale);
  }
  return *r;
}

const tk::TerminalTheme& theme() { return tk::TerminalThemePair::basic().dark; }

// The bytes a key sends to the shell; empty for none.
std::string keyBytes(const QKeyEvent& event) {
  const bool alt = event.modifiers().testFlag(Qt::AltModifier);
  std::string bytes;
  switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: bytes = "\r"; break;
    case Qt::Key_Backspace: bytes = "\x7f"; break;
    case Qt::Key_Tab: bytes = "\t"; break;
    case Qt::Key_Backtab: bytes = "\x1b[Z"; break;
    case Qt::Key_Escape: bytes = "\x1b"; break;
    case Qt::Key_Up: bytes = "\x1b[A"; break;
    case Qt::Key_Down: bytes = "\x1b[B"; break;
    case Qt::Key_Right: bytes = "\x1b[C"; break;
    case Qt::Key_Left: bytes = "\x1b[D"; break;
    case Qt::Key_Home: bytes = "\x1b[H"; break;
    case Qt::Key_End: bytes = "\x1b[F"; break;
    case Qt::Key_Delete: bytes = "\x1b[3~"; break;
    case Qt::Key_PageUp: bytes = "\x1b[5~"; break;
    case Qt::Key_PageDown: bytes = "\x1b[6~"; break;
    default: bytes = event.text().toStdString(); break;
  }
  if (!bytes.empty() && alt) bytes.insert(0, "\x1b");
  return bytes;
}

}  // namespace

PaneContent::PaneContent(std::shared_ptr<session::TerminalHandle> handle, session::TerminalSession* session,
                         QWidget* parent)
    : QWidget(parent), handle_(std::move(handle)), session_(session) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(80, 40);
  observation_ = handle_->model().observe([this](const tk::TerminalChange&) { update(); });
}

PaneContent::~PaneContent() = default;

void PaneContent::setFocusRequest(int request) {
  if (request == focusRequest_) return;
  focusRequest_ = request;
  setFocus(Qt::OtherFocusReason);
}

QString PaneContent::screenText() const {
  QString text;
  for (const auto& line : handle_->model().screen()) {
    for (const auto& run : line.runs) text += QString::fromStdString(run.text);
    text += QLatin1Char('\n');
  }
  return text;
}

void PaneContent::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const tk::TerminalTheme& t = theme();
  p.fillRect(rect(), app_terminal::qColor({t.colors().background, 1}));
  auto& r = renderer(devicePixelRatioF());
  const auto& model = handle_->model();
  const auto& styles = model.styles();
  const double x0 = 4;
  const double y0 = 4;
  for (std::size_t row = 0; row < model.screen().size(); ++row) {
    const double y = y0 + static_cast<double>(row) * r.cellHeight();
    if (y > height()) break;
    const auto& line = model.screen()[row];
    for (const tk::TerminalRun& run : line.runs) {
      const auto colors = app_terminal::TerminalRenderer::styleColors(tk::styleAt(styles, run.style), t);
      if (colors.background)
        p.fillRect(QRectF(x0 + run.column * r.cellWidth(), y, run.width() * r.cellWidth(), r.cellHeight()),
                   app_terminal::qColor(*colors.background));
    }
    app_terminal::TerminalRenderer::Row options;
    options.columns = model.columns();
    r.drawRow(p, line, styles, t, options, y, x0);
  }
  const auto& cursor = model.cursor();
  if (!cursor.hidden && !model.closed()) {
    const QRectF cell(x0 + cursor.column * r.cellWidth(), y0 + cursor.row * r.cellHeight(), r.cellWidth(),
                      r.cellHeight());
    QColor colour = app_terminal::qColor({t.colors().cursor.value_or(t.colors().foreground), 1});
    if (hasFocus()) {
      colour.setAlphaF(0.6);
      p.fillRect(cell, colour);
    } else {
      p.setPen(colour);
      p.drawRect(cell.adjusted(0.5, 0.5, -0.5, -0.5));
    }
  }
}

void PaneContent::keyPressEvent(QKeyEvent* event) {
  const std::string bytes = keyBytes(*event);
  if (bytes.empty() || session_ == nullptr) return QWidget::keyPressEvent(event);
  session_->write(bytes, false, handle_->id());
  event->accept();
}

void PaneContent::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  sendSize();
}

void PaneContent::sendSize() {
  auto& r = renderer(devicePixelRatioF());
  const int columns = std::max(2, static_cast<int>((width() - 8) / r.cellWidth()));
  const int rows = std::max(1, static_cast<int>((height() - 8) / r.cellHeight()));
  if (columns == sentColumns_ && rows == sentRows_) return;
  sentColumns_ = columns;
  sentRows_ = rows;
  if (session_ == nullptr) return;
  ::norvo::core::v1::AppToCore m;
  m.mutable_resize()->set_terminal_id(handle_->id());
  m.mutable_resize()->set_columns(static_cast<std::uint32_t>(columns));
  m.mutable_resize()->set_rows(static_cast<std::uint32_t>(rows));
  session_->send(m);
}

void PaneContent::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  update();
  if (focusChanged) focusChanged(true);
}

void PaneContent::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
  if (focusChanged) focusChanged(false);
}

void PaneContent::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = makePaneMenu(menuActions, this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

// ---- A stack's tab row

PaneStack::PaneStack(desks::WindowTab& desk, PaneID shown, QWidget* content, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const auto stack = desk.tab().stack(shown);
  if (stack.size() > 1) {
    bar_ = new QTabBar(this);
    bar_->setDocumentMode(true);
    bar_->setExpanding(false);
    int current = 0;
    for (std::size_t i = 0; i < stack.size(); ++i) {
      std::string title;
      const auto& names = desk.tab().tabNames();
      if (auto it = names.find(stack[i]); it != names.end()) title = it->second;
      else if (auto* h = stack[i].isTerminal() ? desk.handle(stack[i].number) : nullptr) title = h->title();
      bar_->addTab(QString::fromStdString(title.empty() ? std::string("Shell") : title));
      if (stack[i] == shown) current = static_cast<int>(i);
    }
    bar_->setCurrentIndex(current);
    desks::WindowTab* d = &desk;
    connect(bar_, &QTabBar::tabBarClicked, this, [d, stack](int index) {
      if (index >= 0 && index < static_cast<int>(stack.size())) d->tab().show(stack[static_cast<std::size_t>(index)]);
    });
    column->addWidget(bar_);
  }
  if (content != nullptr) column->addWidget(content, 1);
  else column->addStretch(1);
}

// ---- The split view

PaneSplitView::PaneSplitView(const desks::PaneTree& tree, Leaf leaf, Resize resize, QWidget* parent)
    : QWidget(parent), leaf_(std::move(leaf)), resize_(std::move(resize)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(build(tree, {}));
}

QSplitter* PaneSplitView::splitterAt(const std::vector<std::size_t>& path) const {
  auto it = splitters_.find(path);
  return it == splitters_.end() ? nullptr : it->second;
}

QWidget* PaneSplitView::build(const desks::PaneTree& tree, std::vector<std::size_t> path) {
  if (const PaneID* pane = tree.leaf()) {
    QWidget* w = leaf_ ? leaf_(*pane) : nullptr;
    return w != nullptr ? w : new QWidget();
  }
  const auto& split = *tree.asSplit();
  auto* splitter = new QSplitter(split.axis == layout::SplitAxis::kHorizontal ? Qt::Horizontal : Qt::Vertical);
  splitter->setChildrenCollapsible(false);
  splitter->setHandleWidth(3);
  splitters_[path] = splitter;
  for (std::size_t i = 0; i < split.children.size(); ++i) {
    auto childPath = path;
    childPath.push_back(i);
    splitter->addWidget(build(split.children[i], childPath));
    splitter->setStretchFactor(static_cast<int>(i), 1);
  }
  // Sizes in proportion to the fractions; large numbers keep the shares exact
  // before the splitter has its real size.
  QList<int> sizes;
  for (double f : split.fractions) sizes.append(static_cast<int>(std::lround(f * 100000)));
  splitter->setSizes(sizes);
  connect(splitter, &QSplitter::splitterMoved, this, [this, splitter, path] {
    const QList<int> now = splitter->sizes();
    double total = 0;
    for (int s : now) total += s;
    if (total <= 0 || !resize_) return;
    std::vector<double> fractions;
    for (int s : now) fractions.push_back(s / total);
    resize_(path, fractions);
  });
  return splitter;
}

// ---- The sidebar

AppSidebar::AppSidebar(Actions actions, QWidget* parent) : QWidget(parent), actions_(std::move(actions)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 12, 8, 8);
  newDesk_ = new QToolButton(this);
  newDesk_->setText(QStringLiteral("New Desk"));
  newDesk_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  newDesk_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(newDesk_, &QToolButton::clicked, this, [this] { if (actions_.newDesk) actions_.newDesk(); });
  column->addWidget(newDesk_);
  list_ = new QListWidget(this);
  list_->setFrameShape(QFrame::NoFrame);
  for (int i = 0; i <= static_cast<int>(SidebarDestination::kHelp); ++i) {
    auto* item = new QListWidgetItem(pageTitle(static_cast<SidebarDestination>(i)), list_);
    item->setData(Qt::UserRole, i);
  }
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    if (actions_.open) actions_.open(static_cast<SidebarDestination>(item->data(Qt::UserRole).toInt()));
  });
  column->addWidget(list_, 1);
  auto* settings = new QToolButton(this);
  settings->setText(QStringLiteral("Settings"));
  connect(settings, &QToolButton::clicked, this, [this] { if (actions_.openSettings) actions_.openSettings(); });
  column->addWidget(settings);
}

void AppSidebar::setSelection(std::optional<SidebarDestination> page) {
  const QSignalBlocker block(list_);
  if (!page) {
    list_->clearSelection();
    list_->setCurrentRow(-1);
    return;
  }
  list_->setCurrentRow(static_cast<int>(*page));
}

}  // namespace norvo::app_windows
