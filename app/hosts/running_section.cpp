#include "app/hosts/running_section.h"

#include <QContextMenuEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/hosts/plain_label.h"
#include "app/kit/tiles.h"
#include "connect/running_section.h"
#include "connect/running_texts.h"
#include "kit/palette.h"

namespace norvo::app_hosts {
namespace {

using session::RunningShell;
constexpr double kTall = 136, kShort = 62, kFooter = 52;

template <class W>
W* passive(W* widget) {
  widget->setAttribute(Qt::WA_TransparentForMouseEvents);
  return widget;
}

kit::AdaptiveColour dotColour(connect::DotTone tone) {
  const auto& p = kit::palette();
  switch (tone) {
    case connect::DotTone::kTrouble: return p.danger;
    case connect::DotTone::kQuiet: return p.tertiaryText;
    case connect::DotTone::kWaiting: return p.warning;
    case connect::DotTone::kGood: break;
  }
  return p.success;
}

kit::AdaptiveColour urgencyColour(int urgency) {
  const auto& p = kit::palette();
  switch (urgency) {
    case 3: return p.danger;
    case 2: return p.warning;
    case 1: return p.success;
    default: return p.tertiaryText;
  }
}

// The status dot: a ring of the card's fill around the state's colour.
class Dot : public QWidget {
 public:
  Dot(kit::AdaptiveColour colour, double size, bool exclaim, QWidget* parent)
      : QWidget(parent), colour_(std::move(colour)), size_(size), exclaim_(exclaim) {
    setFixedSize(static_cast<int>(size_ + 4), static_cast<int>(size_ + 4));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(app_kit::resolved(kit::palette().cardBackground));
    painter.drawEllipse(rect());
    painter.setBrush(app_kit::resolved(colour_));
    painter.drawEllipse(QRectF(2, 2, size_, size_));
    if (exclaim_) {
      painter.setPen(Qt::white);
      painter.setFont(app_kit::kitFont(9, QFont::Black));
      painter.drawText(QRectF(2, 2, size_, size_), Qt::AlignCenter, "!");
    }
  }

 private:
  kit::AdaptiveColour colour_;
  double size_;
  bool exclaim_;
};

// The last lines of a shell's screen, drawn in one widget: a card holds
// up to twelve, and the section hundreds of cards.
class PreviewLines : public QWidget {
 public:
  PreviewLines(const std::vector<std::string>& lines, QWidget* parent) : QWidget(parent) {
    for (const auto& line : lines) lines_.push_back(q(line));
    setFont(app_kit::kitFont(9.5, QFont::Normal, true));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  }
  const std::vector<QString>& lines() const { return lines_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const auto& p = kit::palette();
    painter.fillRect(rect(), app_kit::resolved(p.previewBackground));
    painter.setPen(app_kit::resolved(p.previewText));
    const QFontMetrics metrics(font());
    const QRect room = rect().adjusted(11, 9, -11, -9);
    painter.setClipRect(room);
    int y = room.top() + metrics.ascent();
    for (const auto& line : lines_) {
      if (y - metrics.ascent() > room.bottom()) break;
      painter.drawText(room.left(), y, line);
      y += metrics.height();
    }
  }

 private:
  std::vector<QString> lines_;
};

QWidget* previewPanel(const std::vector<std::string>& lines, QWidget* parent) {
  auto* panel = new PreviewLines(lines, parent);
  panel->setObjectName("running.preview");
  return passive(panel);
}

}  // namespace

// ---- Tile

RunningTile::RunningTile(const RunningShell& shell, double size, QWidget* parent) : QWidget(parent) {
  exclaims_ = connect::isTrouble(shell);
  dotSize_ = exclaims_ ? 13 : 10;
  auto* tile = new app_kit::HostTile(shell.look, size, 0.27 * size, false, this);
  const QSize hint = tile->sizeHint();
  setFixedSize(hint.width() + 6, hint.height() + 6);
  tile->move(0, 0);
  dot_ = new Dot(dotColour(connect::dotTone(shell)), dotSize_, exclaims_, this);
  dot_->setObjectName("running.dot");
  dot_->setToolTip(q(connect::helpText(shell)));
  const QRectF square = tile->tileRect();
  dot_->move(static_cast<int>(square.right() - dot_->width() / 2.0 + 3),
             static_cast<int>(square.bottom() - dot_->height() / 2.0 + 3));
}

// ---- Card

RunningCard::RunningCard(const RunningShell& shell, double height, Actions actions, QWidget* parent)
    : app_kit::NVCard(14, parent), shell_(shell), actions_(std::move(actions)) {
  setObjectName(q("running." + shell.name));
  setWaiting(std::holds_alternative<RunningShell::Waiting>(shell.state));
  setFixedHeight(static_cast<int>(height));
  setMinimumWidth(10);
  setCursor(Qt::PointingHandCursor);
  const auto& p = kit::palette();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  if (shell.handle || !shell.preview.empty()) {
    if (shell.fullScreen) {
      auto* panel = new QWidget(this);
      panel->setAutoFillBackground(true);
      app_kit::tint(panel, QPalette::Window, p.previewBackground);
      auto* inner = new QVBoxLayout(panel);
      inner->setContentsMargins(11, 10, 11, 10);
      inner->setSpacing(4);
      screenTitle_ = plainLabel(q(shell.screenTitle.empty() ? shell.name : shell.screenTitle), 12.5, QFont::Medium,
                                p.primaryText, panel);
      screenTitle_->setWordWrap(true);
      inner->addWidget(screenTitle_);
      inner->addWidget(plainLabel(q(shell.name + " \u00b7 full screen"), 10.5, QFont::Normal, p.tertiaryText, panel));
      inner->addStretch(1);
      column->addWidget(passive(panel), 1);
    } else {
      column->addWidget(previewPanel(shell.preview, this), 1);
    }
    auto* rule = new QWidget(this);
    rule->setFixedHeight(1);
    rule->setAutoFillBackground(true);
    app_kit::tint(rule, QPalette::Window, p.separator);
    column->addWidget(passive(rule));
  } else {
    column->addStretch(1);
  }

  auto* footer = new QWidget(this);
  footer->setFixedHeight(static_cast<int>(kFooter));
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(12, 0, 12, 0);
  row->setSpacing(10);
  tile_ = new RunningTile(shell, 30, footer);
  row->addWidget(tile_);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  title_ = passive(plainLabel(q(connect::cardTitle(shell, true)), 14, QFont::DemiBold, p.primaryText, footer));
  texts->addWidget(title_);
  lines_ = connect::cardLines(shell, true, session::Clock::now());
  line_ = passive(plainLabel(q(lines_.empty() ? std::string() : lines_.front()), 11, QFont::Normal, p.secondaryText,
                             footer, true));
  texts->addWidget(line_);
  row->addLayout(texts, 1);
  if (const auto title = connect::actionTitle(shell)) {
    const bool reconnects = !std::holds_alternative<RunningShell::Ended>(shell.state);
    action_ = new QPushButton(q(*title), footer);
    action_->setObjectName(reconnects ? "running.reconnect" : "running.remove");
    action_->setFlat(true);
    action_->setFont(app_kit::kitFont(12, QFont::DemiBold));
    app_kit::tint(action_, QPalette::ButtonText, p.accent);
    connect(action_, &QPushButton::clicked, this, [this, reconnects] {
      const auto& act = reconnects ? actions_.reconnect : actions_.remove;
      if (act) act();
    });
    row->addWidget(action_);
  } else {
    const bool waiting = std::holds_alternative<RunningShell::Waiting>(shell.state);
    state_ = passive(plainLabel(q(connect::stateText(shell, session::Clock::now())), 12, QFont::DemiBold,
                                waiting ? p.warning : p.secondaryText, footer));
    row->addWidget(state_);
  }
  column->addWidget(footer);
  if (shell.handle || !shell.preview.empty()) column->setStretch(0, 1);
}

void RunningCard::resizeEvent(QResizeEvent* event) {
  NVCard::resizeEvent(event);
  // The first candidate line that fits, else the last.
  const int room = line_->width();
  for (const auto& candidate : lines_) {
    if (line_->fontMetrics().horizontalAdvance(q(candidate)) <= room || &candidate == &lines_.back()) {
      line_->setText(q(candidate));
      break;
    }
  }
}

std::vector<std::string> RunningCard::menuItems() const {
  std::vector<std::string> items;
  const bool troubled = std::holds_alternative<RunningShell::Lost>(shell_.state) ||
                        std::holds_alternative<RunningShell::StillTrying>(shell_.state);
  if (shell_.canWatch()) items.push_back("Watch");
  if (troubled && shell_.handle) items.push_back("Reconnect");
  if (connect::canRemove(shell_)) items.push_back("Remove");
  return items;
}

void RunningCard::choose(const std::string& item) {
  const auto& act = item == "Watch" ? actions_.watch : item == "Reconnect" ? actions_.reconnect : actions_.remove;
  if (act) act();
}

void RunningCard::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && actions_.open)
    actions_.open();
}

void RunningCard::contextMenuEvent(QContextMenuEvent* event) {
  const auto items = menuItems();
  if (items.empty()) return;
  QMenu menu(this);
  for (const auto& item : items) {
    auto* action = menu.addAction(q(item));
    connect(action, &QAction::triggered, this, [this, item] { choose(item); });
  }
  menu.exec(event->globalPos());
}

// ---- Group line

RunningGroupLine::RunningGroupLine(const session::RunningGroup& group, bool open, QWidget* parent)
    : QPushButton(parent) {
  setObjectName(q("running.group." + group.host));
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  const auto& p = kit::palette();
  const int urgency = session::RunningShells::urgency(group.shells);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 4, 0, 4);
  row->setSpacing(10);
  auto* chevron = passive(plainLabel(open ? "\u2304" : "\u203a", 13, QFont::DemiBold, p.tertiaryText, this));
  chevron->setFixedWidth(14);
  row->addWidget(chevron);
  row->addWidget(passive(new app_kit::HostTile(group.look, 26, 7, false, this)));
  row->addWidget(passive(plainLabel(q(group.host), 14, QFont::DemiBold, p.primaryText, this)));
  symbol_ = passive(plainLabel(urgency == 3 ? "!" : "\u25cf", urgency == 3 ? 11 : 7, QFont::Black,
                               urgencyColour(urgency), this));
  symbol_->setObjectName(urgency == 3 ? "exclamationmark.circle.fill" : "circle.fill");
  row->addWidget(symbol_);
  subtitle_ = passive(plainLabel(q(group.subtitle()), 12.5, QFont::Normal,
                                 urgency == 3 ? p.danger : urgency == 2 ? p.warning : p.secondaryText, this));
  row->addWidget(subtitle_);
  row->addStretch(1);
  setAccessibleName(q(group.host + ", " + group.subtitle()));
  setAccessibleDescription(open ? "open" : "closed");
  setMinimumHeight(34);
}

// ---- Desk card

DeskMiniature::DeskMiniature(layout::SavedPane root, std::vector<RunningShell> shells, QWidget* parent)
    : QWidget(parent), root_(std::move(root)), shells_(std::move(shells)) {}

void DeskMiniature::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const auto& p = kit::palette();
  if (!root_.tree()) {
    painter.fillRect(rect(), app_kit::resolved(p.previewBackground));
    return;
  }
  paintPane(painter, root_, QRectF(rect()));
}

void DeskMiniature::paintPane(QPainter& painter, const layout::SavedPane& pane, const QRectF& box) const {
  const auto& p = kit::palette();
  if (pane.axis && !pane.children.empty()) {
    painter.fillRect(box, app_kit::resolved(p.separator));
    const bool across = *pane.axis == layout::SplitAxis::kHorizontal;
    const auto lengths = connect::splitLengths(across ? box.width() : box.height(), pane.fractions);
    double at = across ? box.left() : box.top();
    for (std::size_t i = 0; i < pane.children.size() && i < lengths.size(); ++i) {
      const QRectF child = across ? QRectF(at, box.top(), lengths[i], box.height())
                                  : QRectF(box.left(), at, box.width(), lengths[i]);
      paintPane(painter, pane.children[i], child);
      at += lengths[i] + 1;
    }
    return;
  }
  painter.save();
  painter.setClipRect(box);
  painter.fillRect(box, app_kit::resolved(p.previewBackground));
  const auto shell = connect::paneShell(pane, shells_);
  if (shell) {
    painter.setPen(app_kit::resolved(p.previewText));
    painter.setFont(app_kit::kitFont(9.5, QFont::Normal, true));
    double y = box.top() + 8 + painter.fontMetrics().ascent();
    for (const auto& line : shell->preview) {
      painter.drawText(QPointF(box.left() + 9, y), q(line));
      y += painter.fontMetrics().lineSpacing();
    }
  }
  double right = box.right() - 6;
  if (shell && std::holds_alternative<RunningShell::Waiting>(shell->state)) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(app_kit::resolved(p.warning));
    painter.drawEllipse(QRectF(right - 6, box.top() + 6 + 3, 6, 6));
    right -= 10;
  }
  if (const auto badge = connect::tabsBadge(pane); !badge.empty()) {
    painter.setPen(app_kit::resolved(p.tertiaryText));
    painter.setFont(app_kit::kitFont(9.5, QFont::Medium));
    painter.drawText(QRectF(box.left(), box.top() + 6, right - box.left(), 14), Qt::AlignRight | Qt::AlignVCenter,
                     q(badge));
  }
  painter.restore();
}

RunningDeskCard::RunningDeskCard(const layout::ArrangedDesk& desk, std::vector<RunningShell> shells, double height,
                                 std::function<void()> open, QWidget* parent)
    : app_kit::NVCard(14, parent), open_(std::move(open)) {
  setObjectName("running.desk");
  setWaiting(connect::deskWaiting(shells));
  setFixedHeight(static_cast<int>(height));
  setCursor(Qt::PointingHandCursor);
  const auto& p = kit::palette();
  const std::string title = connect::deskTitle(desk, shells), subtitle = connect::deskSubtitle(shells);
  setAccessibleName(q(title + ", " + subtitle));
  setAccessibleDescription(q(connect::deskHint(desk, shells)));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(passive(new DeskMiniature(desk.arrangement.tab.root, shells, this)), 1);
  auto* rule = new QWidget(this);
  rule->setFixedHeight(1);
  rule->setAutoFillBackground(true);
  app_kit::tint(rule, QPalette::Window, p.separator);
  column->addWidget(passive(rule));
  auto* footer = new QWidget(this);
  footer->setFixedHeight(static_cast<int>(kFooter));
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(12, 0, 12, 0);
  row->setSpacing(10);
  auto* symbol = plainLabel("\u25eb", 14, QFont::Medium, p.accent, footer);
  symbol->setFixedSize(30, 30);
  symbol->setAlignment(Qt::AlignCenter);
  row->addWidget(symbol);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  title_ = plainLabel(q(title), 14, QFont::DemiBold, p.primaryText, footer);
  subtitle_ = plainLabel(q(subtitle), 11, QFont::Normal, p.secondaryText, footer, true);
  texts->addWidget(title_);
  texts->addWidget(subtitle_);
  row->addLayout(texts, 1);
  action_ = plainLabel(q(connect::deskActionTitle(desk, shells)), 12, QFont::DemiBold, p.accent, footer);
  row->addWidget(action_);
  column->addWidget(passive(footer));
}

void RunningDeskCard::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && open_) open_();
}

// ---- Section

RunningSection::RunningSection(session::RunningShells& running, connect::HostsActions actions, Room room,
                               QWidget* parent)
    : QWidget(parent), running_(running), actions_(std::move(actions)), room_(std::move(room)) {
  setObjectName("running.section");
  const auto& p = kit::palette();
  const auto shells = running_.shells();
  const auto desks = session::RunningShells::arrangedDesks(shells, running_.desksHere ? running_.desksHere()
                                                                                      : std::vector<layout::SharedArrangement>{});
  const auto byID = session::RunningShells::byID(shells);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  const auto ended = session::RunningShells::endedKept(shells);
  if (ended.size() >= 2) {
    removeEnded_ = new QPushButton(QString("Remove Ended (%1)").arg(ended.size()), this);
    removeEnded_->setObjectName("running.removeEnded");
    removeEnded_->setFlat(true);
    removeEnded_->setFont(app_kit::kitFont(12.5, QFont::Medium));
    app_kit::tint(removeEnded_, QPalette::ButtonText, p.accent);
    connect(removeEnded_, &QPushButton::clicked, this, [this] { running_.clearEnded(); });
  }
  auto* heading = new app_kit::SectionHeading(
      "Running", shells.empty() ? QString() : QString("the last lines of each, wherever it is open"), removeEnded_,
      this);
  note_ = heading->noteLabel();
  column->addWidget(heading);

  if (shells.empty()) {
    auto* card = new app_kit::NVCard(14, this);
    card->setDashed(true);
    card->setMinimumHeight(88);
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(10, 10, 10, 10);
    inner->setSpacing(6);
    kit::TileLook look;
    look.face = kit::TileFace::ofGlyph("$_");
    look.colour = hosts::TileColour::ofHue(160);
    inner->addWidget(new app_kit::HostTile(look, 40, 11, false, card), 0, Qt::AlignHCenter);
    inner->addWidget(plainLabel("No shells running", 14, QFont::DemiBold, p.primaryText, card), 0, Qt::AlignHCenter);
    auto* text = plainLabel("Shells you open on a host that keeps them show here, and stay here after you leave.", 12,
                            QFont::Normal, p.secondaryText, card);
    text->setAlignment(Qt::AlignHCenter);
    text->setWordWrap(true);
    inner->addWidget(text);
    empty_ = card;
    column->addWidget(card);
    return;
  }
  for (const auto& group : session::RunningShells::groups(shells)) column->addWidget(buildGroup(group, desks, byID, this));
}

QWidget* RunningSection::buildGroup(const session::RunningGroup& group, const std::vector<layout::ArrangedDesk>& desks,
                                    const std::map<std::string, RunningShell>& byID, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto& choices = running_.groupChoices();
  const bool open = choices.isOpen(group);
  auto* line = new RunningGroupLine(group, open, box);
  connect(line, &QPushButton::clicked, this, [&choices, group] { choices.toggle(group); });
  lines_.push_back(line);
  column->addWidget(line);
  if (!open) return box;

  const auto groupDesks = session::RunningShells::desksOfGroup(desks, group);
  if (!groupDesks.empty()) {
    const auto layout = connect::deskColumns(room_.columns, room_.width);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(static_cast<int>(connect::kRunningGap));
    grid->setVerticalSpacing(static_cast<int>(connect::kRunningGap));
    for (std::size_t i = 0; i < groupDesks.size(); ++i) {
      std::vector<RunningShell> members;
      for (const auto& id : groupDesks[i].members)
        if (auto it = byID.find(id); it != byID.end()) members.push_back(it->second);
      auto* card = new RunningDeskCard(groupDesks[i], members, kTall,
                                       [this, desk = groupDesks[i], members] { openDesk(desk, members); }, box);
      if (layout.width > 0) card->setFixedWidth(static_cast<int>(layout.width));
      deskCards_.push_back(card);
      grid->addWidget(card, static_cast<int>(i) / layout.count, static_cast<int>(i) % layout.count, Qt::AlignLeft);
    }
    column->addLayout(grid);
  }

  const auto rest = session::RunningShells::outsideDesks(group.shells, groupDesks);
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(static_cast<int>(connect::kRunningGap));
  grid->setVerticalSpacing(static_cast<int>(connect::kRunningGap));
  const int n = std::max(1, room_.columns);
  for (int c = 0; c < n; ++c) grid->setColumnStretch(c, 1);
  const auto cells = connect::shellCells(rest);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    auto* cell = new QWidget(box);
    cell->setFixedHeight(static_cast<int>(kTall));
    auto* stack = new QVBoxLayout(cell);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(static_cast<int>(connect::kRunningGap));
    for (const auto& shell : cells[i]) {
      RunningCard::Actions acts;
      acts.open = [this, shell] { actions_.openRunning(shell); };
      acts.watch = [this, shell] {
        auto watched = shell;
        watched.joins = true;
        actions_.openRunning(watched);
      };
      acts.reconnect = [this, shell] { actions_.reconnect(shell); };
      acts.remove = [this, shell] { remove(running_, shell); };
      auto* card = new RunningCard(shell, connect::isTall(shell) ? kTall : kShort, acts, cell);
      cards_.push_back(card);
      stack->addWidget(card);
    }
    if (cells[i].size() == 1 && !connect::isTall(cells[i][0])) stack->addStretch(1);
    grid->addWidget(cell, static_cast<int>(i) / n, static_cast<int>(i) % n, Qt::AlignTop);
  }
  column->addLayout(grid);
  column->addSpacing(6);
  return box;
}

void RunningSection::remove(session::RunningShells& running, const RunningShell& shell) {
  running.remove(shell);
}

void RunningSection::openDesk(const layout::ArrangedDesk& desk, const std::vector<RunningShell>& members) {
  if (connect::allOpenHere(members)) {
    for (auto it = members.rbegin(); it != members.rend(); ++it) actions_.openRunning(*it);
    return;
  }
  layout::DeskRoom room;
  room.width = room_.width;
  room.height = room_.height;
  if (room_.minimum) {
    const QSizeF least = room_.minimum();
    room.minimum = {least.width(), least.height()};
  }
  actions_.openDesk(desk, room);
}

}  // namespace norvo::app_hosts
