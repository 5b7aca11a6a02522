/*
 * Lays out and paints the sidebar column: an optional collapse bar, a scrolling list of page rows,
 * a Help row held below it, and the device row with its sync state. Data is pulled, not pushed:
 * subscriptions lead to refresh(), which reads the sources again and hands each row a new Look
 * that the row paints itself. Clicks leave through the actions. watchSync() and watchFiles()
 * subscribe anew when the objects they follow are swapped, and placesChanged() adds or removes the
 * places box under the Files row. The constructor builds the widgets before it subscribes, because
 * these methods write straight into them.
 */
#include "app/windows/app_sidebar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/files/files_places_views.h"
#include "app/kit/appearance.h"
#include "app/kit/artwork.h"
#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "app/kit/elided_label.h"
#include "app/windows/chrome_symbols.h"
#include "app/kit/sidebar_metrics.h"
#include "kit/palette.h"

namespace norvo::app_windows {

using app_kit::SidebarMetrics;
using desks::SidebarDestination;

namespace {

constexpr double kRowRadius = 7;
// Applied while painting, so the Running row's highlight and contents move in but its full width
// still takes clicks.
constexpr int kRunningIndent = 28;
constexpr int kBarHeight = 52;
constexpr int kPlacesIndent = 18;
constexpr int kPlacesBelow = 6;

// The Running row's symbol colour by urgency.
kit::AdaptiveColour urgencyColour(int urgency) {
  const auto& p = kit::palette();
  switch (urgency) {
    case 3: return p.danger;
    case 2: return p.warning;
    case 1: return p.success;
    // Any other number, 0 included, gets the quiet colour.
    default: return p.tertiaryText;
  }
}

kit::AdaptiveColour toneColour(desks::SyncLine::Tone tone) {
  switch (tone) {
    case desks::SyncLine::Tone::kQuiet: return kit::palette().tertiaryText;
    case desks::SyncLine::Tone::kWarning: return kit::palette().warning;
    case desks::SyncLine::Tone::kProblem: return kit::palette().danger;
  }
  // Reached for a value that none of the cases names; it reads as quiet.
  return kit::palette().tertiaryText;
}

// A plain button whose whole rectangle takes clicks and that draws nothing
// of its own: its children draw.
class PlainButton : public QAbstractButton {
 public:
  using QAbstractButton::QAbstractButton;

 protected:
  // QAbstractButton leaves paintEvent() pure virtual, so even a button that draws nothing must
  // define it.
  void paintEvent(QPaintEvent*) override {}
};

}  // namespace

// ---- A page row

SidebarRow::SidebarRow(SidebarDestination page, SidebarMetrics& metrics, QWidget* parent)
    : QAbstractButton(parent), page_(page), metrics_(metrics) {
  const auto& info = desks::pageInfo(page);
  // The page's strings come with a length, which is passed on so that no conversion depends on a
  // terminating zero. The object name is built from the page's name, not its title, so a reworded
  // title leaves it alone.
  setObjectName(QStringLiteral("sidebar.") + QString::fromUtf8(info.name.data(), static_cast<int>(info.name.size())));
  setText(QString::fromUtf8(info.title.data(), static_cast<int>(info.title.size())));
  setAccessibleName(text());
  setCursor(Qt::ArrowCursor);
  // refresh() starts from the row's present look and replaces the symbol for the Running page
  // alone, so the symbol set here stays for the others.
  look_.symbol = std::string(info.symbol);
  look_.symbolColour = kit::palette().secondaryText;
}

void SidebarRow::setLook(Look look) {
  // The sidebar refreshes at every change of what it counts; a row that
  // looks the same is neither laid out nor drawn again.
  if (look == look_) return;
  look_ = std::move(look);
  updateGeometry();
  update();
}

QSize SidebarRow::sizeHint() const {
  // The fraction is cut off just as applyMetrics() does when it fixes the height, so hint and real
  // height agree.
  return {160, static_cast<int>(metrics_.rowHeight())};
}

void SidebarRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const int indent = page_ == SidebarDestination::kRunning ? kRunningIndent : 0;
  const QRectF box = QRectF(rect()).adjusted(indent, 0, 0, 0);
  if (look_.selected) {
    QPainterPath path;
    path.addRoundedRect(box, kRowRadius, kRowRadius);
    p.fillPath(path, app_kit::resolved(kit::palette().selectionFill));
  }
  const double text = metrics_.text();
  // From here x is the left edge of what is drawn next. On an ordinary row the symbol's frame
  // starts at 8 and the title at 8 + 18 + 10 = 36; on the Running row, moved in by 28, they start
  // at 36 and 64. An 8-point symbol is drawn 5 points into its frame.
  double x = box.left() + 8;
  const double mid = box.center().y();
  // The symbol, centred in an 18-point frame.
  const double s = look_.symbolSize;
  app_kit::drawSymbol(p, QRectF(x + (18 - s) / 2, mid - s / 2, s, s), look_.symbol,
                      app_kit::resolved(isEnabled() ? look_.symbolColour : kit::palette().tertiaryText));
  x += 18 + 10;
  // Numbers from the trailing edge: the count, then the badge before it.
  double right = box.right() - 8;
  // Each number drawn moves `right` left by its own width and a 10-point gap. With `right` at 192,
  // a count 16 points wide fills 176 to 192 and leaves `right` at 166. A number below 1 draws
  // nothing and takes no room, so a badge without a count stands at the edge.
  auto number = [&](int n, bool badge) {
    if (n < 1) return;
    QFont f = app_kit::kitFont(text - 1.5, badge ? QFont::DemiBold : QFont::Normal);
    p.setFont(f);
    p.setPen(app_kit::resolved(badge ? kit::palette().warning : kit::palette().tertiaryText));
    const QString t = QString::number(n);
    const double w = QFontMetricsF(f).horizontalAdvance(t);
    p.drawText(QRectF(right - w, box.top(), w, box.height()), Qt::AlignVCenter | Qt::AlignRight, t);
    right -= w + 10;
  };
  number(look_.count, false);
  number(look_.badge, true);
  QFont f = app_kit::kitFont(text);
  p.setFont(f);
  p.setPen(app_kit::resolved(isEnabled() ? kit::palette().primaryText : kit::palette().tertiaryText));
  // The title gets what the numbers left, so it must come after them. In a very narrow row `right`
  // can fall below x; the width is then held at 0 instead of going negative.
  const QString title = QFontMetricsF(f).elidedText(this->text(), Qt::ElideRight, std::max(0.0, right - x));
  p.drawText(QRectF(x, box.top(), std::max(0.0, right - x), box.height()), Qt::AlignVCenter | Qt::AlignLeft, title);
}

// ---- The sidebar

AppSidebar::AppSidebar(Sources sources, Actions actions, SidebarMetrics& metrics, QWidget* parent)
    : QWidget(parent), sources_(std::move(sources)), actions_(std::move(actions)), metrics_(metrics) {
  ensureChromeSymbols();
  setObjectName(QStringLiteral("sidebar"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 1, 12);  // the divider takes the trailing point
  column->setSpacing(0);

  // Without a collapse action there is no bar, and the list begins at the top of the column.
  if (actions_.collapse) {
    auto* bar = new QWidget(this);
    bar->setFixedHeight(kBarHeight);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 0, 10, 0);
    row->addStretch(1);
    auto* button = new QToolButton(bar);
    button->setObjectName(QStringLiteral("sidebar.collapse"));
    button->setAutoRaise(true);
    button->setFixedSize(30, 26);
    // The icon is a pixmap with its colour already resolved, so it has to be made again when the
    // appearance changes. The button is the connection's context, which ends the connection when
    // the button is destroyed.
    const auto paint = [button] {
      button->setIcon(QIcon(symbolPixmap("sidebar.left", 15, app_kit::resolved(kit::palette().accent))));
    };
    paint();
    connect(&app_kit::Appearance::instance(), &app_kit::Appearance::changed, button, paint);
    button->setIconSize(QSize(15, 15));
    button->setToolTip(QStringLiteral("Hide Sidebar"));
    button->setAccessibleName(QStringLiteral("Hide Sidebar"));
    connect(button, &QToolButton::clicked, this, [this] {
      if (actions_.collapse) actions_.collapse();
    });
    row->addWidget(button);
    collapse_ = button;
    column->addWidget(bar);
  }

  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* list = new QWidget(scroll);
  // Given to the scroll area while empty: the area sizes what it is given
  // at once, and the rows measured here, before their fonts are set, would
  // be measured again as the window shows. The column's colour shows through.
  app_kit::showThrough(scroll, list);
  auto* rows = new QVBoxLayout(list);
  rowsLayout_ = rows;
  rows->setContentsMargins(10, 0, 10, 0);
  rows->setSpacing(2);
  // A heading goes in wherever the section differs from that of the page before, so pages of one
  // section must lie next to each other: sections A, A, B give two headings, but A, B, A would
  // give three.
  std::string_view section;
  for (const auto& info : desks::pageInfos()) {
    // Help is added below the scroll area instead, so it stays in view however far the list is
    // scrolled.
    if (info.page == SidebarDestination::kHelp) continue;
    if (info.section != section) {
      section = info.section;
      rows->addWidget(heading(QString::fromUtf8(section.data(), static_cast<int>(section.size()))));
    }
    auto* r = new SidebarRow(info.page, metrics_, list);
    rows->addWidget(r);
    rows_.push_back(r);
  }
  // Takes the spare height, so a short list keeps its rows together at the top.
  rows->addStretch(1);
  column->addWidget(scroll, 1);

  auto* helpBox = new QWidget(this);
  auto* helpRow = new QVBoxLayout(helpBox);
  helpRow->setContentsMargins(10, 0, 10, 0);
  auto* help = new SidebarRow(SidebarDestination::kHelp, metrics_, helpBox);
  helpRow->addWidget(help);
  // Help joins the same list as the other rows, so the click connections below, applyMetrics() and
  // refresh() reach it too.
  rows_.push_back(help);
  column->addWidget(helpBox);
  for (auto* r : rows_) {
    // Copied into the closure by value, so each row opens its own page after the loop has ended.
    const SidebarDestination page = r->page();
    connect(r, &QAbstractButton::clicked, this, [this, page] {
      if (actions_.open) actions_.open(page);
    });
  }

  // The device row.
  auto* device = new PlainButton(this);
  device->setObjectName(QStringLiteral("sidebar.device"));
  device->setCursor(Qt::ArrowCursor);
  auto* deviceRow = new QHBoxLayout(device);
  deviceRow->setContentsMargins(16, 10, 16, 0);
  deviceRow->setSpacing(10);
  initials_ = new QLabel(device);
  initials_->setFixedSize(28, 28);
  initials_->setAlignment(Qt::AlignCenter);
  initials_->setFont(app_kit::kitFont(11, QFont::DemiBold));
  // The labels and lines in this row let the mouse through, so a click on them lands on the button
  // beneath and the whole row acts as one target.
  initials_->setAttribute(Qt::WA_TransparentForMouseEvents);
  deviceRow->addWidget(initials_);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(1);
  // Both lines are one line each, cut at the end where the column ends.
  name_ = new app_kit::ElidedLabel(Qt::ElideRight, {}, device);
  name_->setFont(app_kit::kitFont(13));
  name_->setAttribute(Qt::WA_TransparentForMouseEvents);
  texts->addWidget(name_);
  syncLine_ = new QWidget(device);
  auto* syncRow = new QHBoxLayout(syncLine_);
  syncRow->setContentsMargins(0, 0, 0, 0);
  syncRow->setSpacing(4);
  syncSymbol_ = new QLabel(syncLine_);
  syncText_ = new app_kit::ElidedLabel(Qt::ElideRight, {}, syncLine_);
  syncText_->setFont(app_kit::kitFont(11));
  syncRow->addWidget(syncSymbol_);
  syncRow->addWidget(syncText_, 1);
  // Covers the symbol and text inside as well, since the attribute also takes a widget's children
  // out of mouse handling.
  syncLine_->setAttribute(Qt::WA_TransparentForMouseEvents);
  texts->addWidget(syncLine_);
  keysWait_ = new QWidget(device);
  keysWait_->setObjectName(QStringLiteral("sidebar.keysWait"));
  auto* keysRow = new QHBoxLayout(keysWait_);
  keysRow->setContentsMargins(0, 0, 0, 0);
  keysRow->setSpacing(4);
  auto* keySymbol = new QLabel(keysWait_);
  // Like the collapse icon, a pixmap with a fixed colour, drawn again at each change of
  // appearance.
  const auto paintKey = [keySymbol] {
    keySymbol->setPixmap(symbolPixmap("key", 10, app_kit::resolved(kit::palette().warning)));
  };
  paintKey();
  connect(&app_kit::Appearance::instance(), &app_kit::Appearance::changed, keySymbol, paintKey);
  // The device row's colours are the appearance's.
  connect(&app_kit::Appearance::instance(), &app_kit::Appearance::changed, this, [this] { refresh(); });
  auto* keyText = new QLabel(QStringLiteral("Keys wait for sync"), keysWait_);
  keyText->setFont(app_kit::kitFont(11));
  app_kit::followingStyle(keyText, [] { return QStringLiteral("color: %1").arg(app_kit::cssColour(kit::palette().warning)); });
  keysRow->addWidget(keySymbol);
  keysRow->addWidget(keyText);
  keysRow->addStretch(1);
  keysWait_->setAccessibleName(QStringLiteral("Keys wait for sync"));
  keysWait_->setAttribute(Qt::WA_TransparentForMouseEvents);
  texts->addWidget(keysWait_);
  deviceRow->addLayout(texts, 1);
  connect(device, &QAbstractButton::clicked, this, [this] {
    if (actions_.openSettings) actions_.openSettings();
  });
  device_ = device;
  column->addWidget(device);

  // These sources may be null; such a source is simply not watched, and refresh() shows no running
  // shells when there is no running source.
  if (sources_.running != nullptr) runningWatch_ = sources_.running->changed().subscribe([this] { refresh(); });
  metricsWatch_ = metrics_.measured().subscribe([this] { applyMetrics(); });
  if (sources_.deviceNameChanged != nullptr) nameWatch_ = sources_.deviceNameChanged->subscribe([this] { refresh(); });
  if (sources_.forwardsChanged != nullptr) forwardsWatch_ = sources_.forwardsChanged->subscribe([this] { refresh(); });
  watchSync();
  // Needs the rows and rowsLayout_ in place, since it ends in placesChanged(), which may insert a
  // box under the Files row.
  watchFiles();
  // Comes last because it ends in refresh(), which writes to the name, sync and key widgets made
  // above and so gives them their first contents.
  applyMetrics();
}

AppSidebar::~AppSidebar() {
  // A sidebar destroyed while shown cannot count on its own hideEvent(): by the time the QWidget
  // part is torn down, this class's overrides are no longer called. Ending the viewing here keeps
  // startViewing() and stopViewing() paired.
  if (viewing_ && sources_.running != nullptr) sources_.running->stopViewing();
}

void AppSidebar::watchSync() {
  if (sources_.sync == nullptr) return;
  // Runs itself again at each sync change, because cloud() may then return another object or none,
  // and the cloud watch below must follow it.
  syncWatch_ = sources_.sync->subscribe([this] {
    watchSync();
    refresh();
  });
  if (auto* cloud = sources_.sync->cloud()) cloudWatch_ = cloud->subscribe([this] { refresh(); });
  else cloudWatch_ = {};
}

// The active pane can change by its side (a click, the split) or by the
// models trading sides; whether it has a host, by its destination.
void AppSidebar::watchFiles() {
  // Starts from nothing each time, so watches on a model that has left its pane are dropped and
  // none is held twice.
  filesWatches_.clear();
  auto* panes = sources_.files;
  if (panes == nullptr) return;
  // These two watch which model each side holds; when one is replaced, everything is subscribed
  // again. The loop over the models further down watches the destination inside the models held
  // now.
  for (auto* field : {&panes->left, &panes->right})
    filesWatches_.push_back(field->subscribe([this] { watchFiles(); }));
  filesWatches_.push_back(panes->split.subscribe([this] { placesChanged(); }));
  filesWatches_.push_back(panes->focusedRight.subscribe([this] { placesChanged(); }));
  for (auto* model : {panes->left().get(), panes->right().get()})
    filesWatches_.push_back(model->destination.subscribe([this] { placesChanged(); }));
  // The change that led here may itself have altered the active pane, so the places are brought up
  // to date at once.
  placesChanged();
}

void AppSidebar::placesChanged() {
  // Stays null unless the Files page is selected, the sources and the open action are there, and
  // the active pane has a destination. Null means that no places are shown.
  std::shared_ptr<filebrowser::FilesModel> wanted;
  if (selection_ == SidebarDestination::kFiles && sources_.files != nullptr && sources_.connect != nullptr &&
      actions_.openPlace && sources_.files->active()->destination())
    wanted = sources_.files->active();
  // The same model, or still none, keeps the box as it is. A click within the active pane
  // therefore rebuilds nothing, while moving to the other pane's model does.
  if (wanted == placesOf_) return;
  placesOf_ = wanted;
  if (placesBox_ != nullptr) {
    // deleteLater() waits for the event loop, so the box is hidden now to leave the layout at
    // once. The delay also lets a call that came from inside the box return before it is
    // destroyed. Both pointers are cleared so that applyMetrics() does not touch the outgoing
    // section.
    placesBox_->hide();
    placesBox_->deleteLater();
    placesBox_ = nullptr;
    places_ = nullptr;
  }
  if (!wanted) return;
  app_files::FilesPlacesSetup setup;
  setup.model = wanted;
  setup.connect = sources_.connect;
  setup.open = [this](const std::string& path) {
    if (actions_.openPlace) actions_.openPlace(path);
  };
  auto* files = row(SidebarDestination::kFiles);
  placesBox_ = new QWidget(files->parentWidget());
  auto* box = new QVBoxLayout(placesBox_);
  box->setContentsMargins(kPlacesIndent, 0, 0, kPlacesBelow);
  places_ = new app_files::FilesPlacesSection(std::move(setup), metrics_.text(), metrics_.rowHeight(), placesBox_);
  box->addWidget(places_);
  // The position is looked up, not fixed, because the headings share this layout with the rows:
  // with the Files row at index 3, the box goes in at 4 and what follows moves down.
  rowsLayout_->insertWidget(rowsLayout_->indexOf(files) + 1, placesBox_);
}

QWidget* AppSidebar::heading(const QString& title) {
  auto* label = new QLabel(title, this);
  label->setContentsMargins(8, 12, 8, 5);
  label->setFont(app_kit::kitFont(metrics_.text() - 2, QFont::DemiBold));
  app_kit::followingStyle(label, [] { return QStringLiteral("color: %1").arg(app_kit::cssColour(kit::palette().tertiaryText)); });
  // Kept so that applyMetrics() can set the font again when the text size changes; its size there
  // must match the one used here.
  headings_.push_back(label);
  return label;
}

void AppSidebar::applyMetrics() {
  for (auto* h : headings_) h->setFont(app_kit::kitFont(metrics_.text() - 2, QFont::DemiBold));
  for (auto* r : rows_) r->setFixedHeight(static_cast<int>(metrics_.rowHeight()));
  if (places_ != nullptr) places_->setMetrics(metrics_.text(), metrics_.rowHeight());
  // Symbol sizes are worked out from the text size in refresh(), so new metrics need new looks as
  // well.
  refresh();
}

SidebarRow* AppSidebar::row(SidebarDestination page) const {
  for (auto* r : rows_)
    if (r->page() == page) return r;
  // Reached when no row has the page. placesChanged() and runningHelp() use the result directly,
  // so the Files and Running pages must stay among those listed by desks::pageInfos().
  return nullptr;
}

void AppSidebar::setSelection(std::optional<SidebarDestination> page) {
  if (page == selection_) return;
  // Set before both calls, as each reads it: refresh() for the highlight, placesChanged() to
  // decide whether the Files row has places below it. An empty selection matches no row.
  selection_ = page;
  refresh();
  placesChanged();
}

// The tooltip is the text that refresh() last put on the row, so this is as recent as the last
// refresh.
QString AppSidebar::runningHelp() const { return row(SidebarDestination::kRunning)->toolTip(); }

void AppSidebar::refresh() {
  const auto& p = kit::palette();
  const double text = metrics_.text();
  for (auto* r : rows_) {
    // Begins with the look the row has now, so whatever is not assigned below carries over; count
    // and badge must therefore be set on every path, or an old number would remain.
    SidebarRow::Look look = r->look();
    const SidebarDestination page = r->page();
    look.selected = selection_ == page;
    look.symbolSize = text - 1;
    look.symbolColour = look.selected ? p.accent : p.secondaryText;
    look.badge = 0;
    switch (page) {
      case SidebarDestination::kHosts: look.count = sources_.hostCount(); break;
      case SidebarDestination::kForwarding: look.count = sources_.forwardCount(); break;
      case SidebarDestination::kSnippets: look.count = sources_.snippetCount(); break;
      case SidebarDestination::kKnownHosts: look.count = sources_.knownHostCount(); break;
      case SidebarDestination::kRunning: {
        // Taken once, so that urgency, badge, count and summary all describe the same list of
        // shells.
        const std::vector<session::RunningShell> shells =
            sources_.running != nullptr ? sources_.running->shells() : std::vector<session::RunningShell>{};
        const int urgency = session::RunningShells::urgency(shells);
        // Urgency 3 differs in shape and size as well as colour: an exclamation mark at 11 points
        // in place of a dot at 8. These override the size and colour set for ordinary rows above,
        // selected or not.
        look.symbol = urgency == 3 ? "exclamationmark.circle.fill" : "circle.fill";
        look.symbolSize = urgency == 3 ? 11 : 8;
        look.symbolColour = urgencyColour(urgency);
        look.badge = session::RunningShells::badgeCount(shells);
        look.count = static_cast<int>(shells.size());
        const QString summary = QString::fromStdString(session::RunningShells::summary(shells));
        r->setAccessibleDescription(summary);
        r->setToolTip(QStringLiteral("Running: ") + summary);
        break;
      }
      // A count of 0 is not drawn, so these pages show no number.
      default: look.count = 0; break;
    }
    r->setLook(std::move(look));
  }
  // The device row.
  const std::string name = sources_.deviceName();
  name_->setText(QString::fromStdString(name));
  initials_->setText(QString::fromStdString(desks::deviceInitials(name)));
  // A sheet set again polishes its widget again, and the symbol is drawn
  // anew: each only when it changed.
  auto restyle = [](QWidget* widget, const QString& sheet) {
    if (widget->styleSheet() != sheet) widget->setStyleSheet(sheet);
  };
  // A radius of 14 on the fixed 28 by 28 label makes it a circle.
  restyle(initials_, QStringLiteral("background: %1; color: %2; border-radius: 14px")
                         .arg(app_kit::cssColour(p.accentTint), app_kit::cssColour(p.accent)));
  const auto line = desks::syncLine(sources_.sync, sources_.syncEnabled(), std::chrono::system_clock::now());
  const kit::AdaptiveColour colour = toneColour(line.tone);
  const QColor symbolColour = app_kit::resolved(colour);
  // Joins the symbol's name and its resolved colour, as in "name:#ff336699", so a new symbol or a
  // new colour alone is enough to draw the pixmap again, for example when the appearance changes
  // under the same sync state.
  const QString symbolKey = QString::fromUtf8(line.symbol.data(), static_cast<qsizetype>(line.symbol.size())) +
                            QLatin1Char(':') + symbolColour.name(QColor::HexArgb);
  if (symbolKey != syncSymbolKey_) {
    syncSymbolKey_ = symbolKey;
    syncSymbol_->setPixmap(symbolPixmap(line.symbol, 10, symbolColour));
  }
  syncText_->setText(QString::fromStdString(line.text));
  // In the palette, which the cut line draws with.
  if (QPalette tone = syncText_->palette(); tone.color(QPalette::WindowText) != app_kit::resolved(colour)) {
    tone.setColor(QPalette::WindowText, app_kit::resolved(colour));
    // palette() gives read access only, so the changed copy has to be set back on the label.
    syncText_->setPalette(tone);
  }
  syncLine_->setAccessibleName(QStringLiteral("Sync, ") + QString::fromStdString(line.text));
  // The line takes part in the layout only while it is visible, so the device row is shorter when
  // no keys are waiting.
  keysWait_->setVisible(sources_.sync != nullptr && sources_.sync->waitingForTeamHosts());
}

void AppSidebar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Show events can come more than once, so viewing_ lets only the first one start the viewing;
  // hideEvent() clears it and the next show starts again.
  if (!viewing_ && sources_.running != nullptr) {
    viewing_ = true;
    sources_.running->startViewing();
  }
}

void AppSidebar::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Stops only a viewing that showEvent() started, so a hide without one leaves the running source
  // alone.
  if (viewing_ && sources_.running != nullptr) {
    viewing_ = false;
    sources_.running->stopViewing();
  }
}

void AppSidebar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), app_kit::resolved(kit::palette().sidebarBackground));
  // Drawn after the background, which would otherwise cover it. In a sidebar 240 wide this is
  // column 239, which the layout's right margin of 1 keeps free of child widgets.
  p.fillRect(QRect(width() - 1, 0, 1, height()), app_kit::resolved(kit::palette().separator));
}

}  // namespace norvo::app_windows

#include "moc_app_sidebar.cpp"
