/*
 * Draws the page as two cards, one for the forwards open now and one for the saved ones, and
 * rebuilds their rows whenever a model reports a change. The constructor lays out the fixed parts,
 * subscribes to both models and draws once. Row buttons call the models or open the editor sheet,
 * and the change that follows comes back through the subscriptions as a new set of rows. Between
 * redraws only the elapsed times move, each on a timer owned by its label. One editor sheet can be
 * open at a time, and editorDone() ends it.
 */
#include "app/forwards/port_forwarding_view.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/forwards/forward_editor_sheet.h"
#include "app/kit/artwork.h"
#include "app/forwards/qt_text.h"
#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "app/kit/form_kit.h"
#include "app/kit/plain_label.h"
#include "app/kit/tiles.h"
#include "connect/connect_model.h"
#include "forwards/forward_rows.h"
#include "kit/palette.h"
#include "kit/text.h"

namespace norvo::app_forwards {
namespace {

using forwards::RunningForward;

// Counts the side padding: the constructor gives the frame 900 - 48 = 852 for the content.
constexpr int kColumnLimit = 900;
constexpr double kCardRadius = 12;
constexpr int kRunningInset = 56;  // side margin 14, tile 30, spacing 12: where the address column starts
// Matches the left margin in savedRow(), so the hairline starts where the text does.
constexpr int kSavedInset = 14;
constexpr int kRowButtonHeight = 28;
// Dynamic property on an elapsed label holding the start as milliseconds since the clock's epoch.
// runningRow() writes it and tick() reads it back, so both must agree on the unit.
const char* const kStartedProperty = "startedMs";

// The forward's state as a tile: green while starting or running, red once failed.
class StateTile : public QWidget {
 public:
  // The state is fixed for the tile's life. A forward that fails gets a new tile when its card is
  // redrawn.
  StateTile(bool failed, QWidget* parent) : QWidget(parent), failed_(failed) {
    setFixedSize(30, 30);
    setObjectName(failed ? "forward.tile.failed" : "forward.tile.live");
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& p = kit::palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, 30, 30);
    painter.fillPath(app_kit::roundedSquare(box, 8), app_kit::resolved(failed_ ? p.dangerTint : p.successTint));
    painter.setPen(app_kit::resolved(failed_ ? p.danger : p.success));
    painter.setFont(app_kit::kitFont(15, QFont::Bold, true));
    painter.drawText(box, Qt::AlignCenter, QStringLiteral(":"));
  }

 private:
  bool failed_;
};

const kit::AdaptiveColour& toneColour(forwards::LineTone tone) {
  const auto& p = kit::palette();
  switch (tone) {
    case forwards::LineTone::kSecondary: return p.secondaryText;
    case forwards::LineTone::kGreen: return p.success;
    case forwards::LineTone::kAmber: return p.warning;
    case forwards::LineTone::kRed: return p.danger;
  }
  // Reached only by a value outside the enumerators. With no default label in the switch, a
  // compiler can still warn when a new tone is left out.
  return p.secondaryText;
}

QLabel* line(const forwards::RowLine& row, QWidget* parent) {
  auto* label = app_kit::plainLabel(q(row.text), row.size, toneColour(row.tone), parent, QFont::Normal, row.mono);
  // A single-line row keeps the label unwrapped. Otherwise the height is capped at whole lines:
  // with a line spacing of 16 pixels and maxLines 2 it is 32, and text past that is cut off.
  if (row.maxLines > 1) {
    label->setWordWrap(true);
    label->setMaximumHeight(QFontMetrics(label->font()).lineSpacing() * row.maxLines);
  }
  return label;
}

QPushButton* rowButton(const QString& title, const QString& name, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setObjectName(name);
  app_kit::NVButtonStyle::apply(button, app_kit::NVButtonStyle::Kind::kSecondary, kRowButtonHeight);
  return button;
}

// One section: its heading over a card whose rows `rows` receives.
QWidget* section(std::string_view title, std::string_view note, QVBoxLayout*& rows, QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(new app_kit::SectionHeading(q(title), q(note), nullptr, holder));
  auto* card = new app_kit::NVCard(kCardRadius, holder);
  // The card owns this layout. The caller keeps the pointer to refill the card later, so the card
  // has to stay in place while its rows come and go.
  rows = new QVBoxLayout(card);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  column->addWidget(card);
  return holder;
}

QLabel* emptyText(std::string_view text, QWidget* parent) {
  auto* label = app_kit::plainLabel(q(text), 12.5, kit::palette().tertiaryText, parent);
  // emptyOf() finds the label by this name, so the two must change together.
  label->setObjectName("forwards.empty");
  label->setWordWrap(true);
  label->setContentsMargins(14, 14, 14, 14);
  return label;
}

// Picks rows by object name, which leaves out the hairlines between them. Three running forwards
// make five layout items, three rows and two hairlines, and three widgets come back in drawn
// order.
std::vector<QWidget*> rowsOf(QVBoxLayout* layout, const char* name) {
  std::vector<QWidget*> out;
  for (int i = 0; i < layout->count(); ++i)
    if (QWidget* w = layout->itemAt(i)->widget(); w != nullptr && w->objectName() == name) out.push_back(w);
  return out;
}

// An item without a widget gives null, which qobject_cast passes on as null, so such items are
// skipped like any other widget that is not a label.
QLabel* emptyOf(QVBoxLayout* layout) {
  for (int i = 0; i < layout->count(); ++i)
    if (auto* label = qobject_cast<QLabel*>(layout->itemAt(i)->widget());
        label != nullptr && label->objectName() == "forwards.empty")
      return label;
  return nullptr;
}

}  // namespace

PortForwardingView::PortForwardingView(forwards::ForwardsModel& forwards, connect::ConnectModel& connect,
                                       OpenURL openURL, QWidget* parent)
    : QWidget(parent), forwards_(forwards), connect_(connect), openURL_(std::move(openURL)) {
  setObjectName("forwards.page");
  // The padded column is at most kColumnLimit wide.
  // Its scroll bar shows once the forwards outgrow the page, as on every
  // other page: an empty track beside two short sections scrolled nothing.
  const app_kit::PageFrame frame = app_kit::pageFrame(this, kColumnLimit - 48, true);
  QWidget* columnWidget = frame.column;
  auto* column = new QVBoxLayout(columnWidget);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(20);

  auto* heading = new QHBoxLayout;
  heading->setSpacing(12);
  heading->addWidget(new app_kit::PageHeading(q(forwards::kPageSubtitle), columnWidget));
  heading->addSpacing(12);
  heading->addStretch(1);
  newForward_ = new QPushButton(QStringLiteral("New Forward"), columnWidget);
  newForward_->setObjectName("forwards.new");
  newForward_->setIcon(app_kit::symbolIcon("plus"));
  app_kit::NVButtonStyle::apply(newForward_, app_kit::NVButtonStyle::Kind::kPrimary, 32);
  heading->addWidget(newForward_);
  column->addLayout(heading);
  QObject::connect(newForward_, &QPushButton::clicked, this, [this] {
    // The result is optional: when no forward could be made the click opens nothing.
    if (auto made = forwards::newForward(connect_.book())) edit({*made, true});
  });

  // section() fills in runningRows_ here and savedRows_ on the next line. Both must be set before
  // render() runs, since it draws into them.
  column->addWidget(section(forwards::kRunningTitle, forwards::kRunningNote, runningRows_, columnWidget));
  column->addWidget(section(forwards::kSavedTitle, forwards::kSavedNote, savedRows_, columnWidget));
  column->addStretch(1);

  // The saved card is redrawn too, because its Start buttons depend on which forwards are running.
  watches_.push_back(forwards_.subscribe([this] { renderRunning(), renderSaved(); }));
  // A book change needs the full render(), as the list of hosts also decides whether New Forward
  // is enabled.
  watches_.push_back(connect_.observe(connect::ConnectField::kBook).subscribe([this] { render(); }));
  render();
}

PortForwardingView::~PortForwardingView() {
  // The callbacks capture this, so they are dropped before the sheet closes; a change reported
  // during the close then cannot draw into a page that is going away.
  watches_.clear();
  if (sheet_) sheet_->close();
}

std::vector<QWidget*> PortForwardingView::runningRows() const { return rowsOf(runningRows_, "forward.running"); }
std::vector<QWidget*> PortForwardingView::savedRows() const { return rowsOf(savedRows_, "forward.saved"); }
QLabel* PortForwardingView::runningEmpty() const { return emptyOf(runningRows_); }
QLabel* PortForwardingView::savedEmpty() const { return emptyOf(savedRows_); }

void PortForwardingView::render() {
  newForward_->setEnabled(!connect_.book().hosts.empty());
  renderRunning();
  renderSaved();
}

void PortForwardingView::renderRunning() {
  // Rows are rebuilt, never updated in place, so a widget taken from runningRows() before a redraw
  // must not be used after it.
  app_kit::discardRows(runningRows_);
  const auto& all = forwards_.forwards();
  if (all.empty()) runningRows_->addWidget(emptyText(forwards::kRunningEmpty, this));
  for (std::size_t i = 0; i < all.size(); ++i) {
    // The line goes before each row but the first, so n rows have n - 1 lines and none hangs below
    // the last.
    if (i > 0) runningRows_->addWidget(app_kit::insetHairline(kRunningInset, this));
    runningRows_->addWidget(runningRow(all[i]));
  }
}

void PortForwardingView::renderSaved() {
  app_kit::discardRows(savedRows_);
  // This reference is used only while drawing. The row handlers take their own copies of a
  // forward, so they do not depend on the book's storage afterwards.
  const auto& all = connect_.book().forwards;
  if (all.empty()) savedRows_->addWidget(emptyText(forwards::kSavedEmpty, this));
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i > 0) savedRows_->addWidget(app_kit::insetHairline(kSavedInset, this));
    savedRows_->addWidget(savedRow(all[i]));
  }
}

QWidget* PortForwardingView::runningRow(const RunningForward& forward) {
  const auto& p = kit::palette();
  auto* row = new QWidget(this);
  row->setObjectName("forward.running");
  // Stored as qulonglong so that the full unsigned id reads back with toULongLong().
  row->setProperty("forwardID", QVariant::fromValue<qulonglong>(forward.id));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(14, 10, 14, 10);
  layout->setSpacing(12);
  const bool failed = forward.state == RunningForward::State::kFailed;
  layout->addWidget(new StateTile(failed, row), 0, Qt::AlignVCenter);

  auto* address = new QWidget(row);
  address->setMinimumWidth(140);
  auto* addressLines = new QVBoxLayout(address);
  addressLines->setContentsMargins(0, 0, 0, 0);
  addressLines->setSpacing(2);
  addressLines->addWidget(
      app_kit::plainLabel(q(forwards::runningAddress(forward)), 13, p.primaryText, address, QFont::Medium, true));
  // Without a process name no label is added, so the address stands alone in the vertical centre.
  if (!forward.process.empty())
    addressLines->addWidget(app_kit::plainLabel(q(forward.process), 11.5, p.secondaryText, address));
  layout->addWidget(address, 0, Qt::AlignVCenter);

  auto* state = new QWidget(row);
  state->setObjectName("forward.state");
  auto* stateLines = new QVBoxLayout(state);
  stateLines->setContentsMargins(0, 0, 0, 0);
  stateLines->setSpacing(2);
  for (const auto& text : forwards::stateLines(forward)) stateLines->addWidget(line(text, state));
  // Only this column stretches, which pushes the time and the buttons to the right edge.
  layout->addWidget(state, 1, Qt::AlignVCenter);

  // A starting or failed forward gets neither an elapsed time nor Open in Browser, just its texts
  // and the stop button.
  if (forward.state == RunningForward::State::kRunning) {
    auto* elapsed = app_kit::plainLabel({}, 12, p.tertiaryText, row);
    elapsed->setObjectName("forward.elapsed");
    const auto started = forward.started;
    // The timer below captures the start itself; tick() has only the label to go by and needs it
    // as a property.
    elapsed->setProperty(kStartedProperty,
                         QVariant::fromValue<qlonglong>(
                             std::chrono::duration_cast<std::chrono::milliseconds>(started.time_since_epoch()).count()));
    elapsed->setText(q(kit::elapsedText(started, forwards_.now())));
    // Ticks on the whole seconds since the start, so the text turns when the count does.
    auto* timer = new QTimer(elapsed);
    // Taken from the model's clock, the same one the text uses.
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(forwards_.now() - started).count();
    timer->setSingleShot(true);
    // Waits for the rest of the current second: at 2300 ms it is 1000 - 300 = 700, so the text
    // turns at 3000. The added 1000 covers a clock that reads before the start: -300 gives 1000 -
    // 700 = 300. The result lies between 1 and 1000, so the timer never fires at once.
    timer->start(static_cast<int>(1000 - (since % 1000 + 1000) % 1000));
    // With the label as context and as the timer's parent, both the connection and the timer end
    // when a redraw discards the row. The lambda's pointers cannot outlive what they point to.
    QObject::connect(timer, &QTimer::timeout, elapsed, [this, elapsed, timer, started] {
      elapsed->setText(q(kit::elapsedText(started, forwards_.now())));
      // The first shot lands on a whole second; from there the timer repeats every 1000 ms and
      // keeps that phase.
      if (timer->isSingleShot()) {
        timer->setSingleShot(false);
        timer->start(1000);
      }
    });
    layout->addWidget(elapsed, 0, Qt::AlignVCenter);

    auto* open = new QPushButton(QStringLiteral("Open in Browser"), row);
    open->setObjectName("forward.open");
    app_kit::NVButtonStyle::apply(open, app_kit::NVButtonStyle::Look{p.accent, p.accentTint, false}, kRowButtonHeight);
    open->setFont(app_kit::kitFont(12.5, QFont::Medium));
    // The port is captured by value, since `forward` refers into the model's list, which may have
    // changed by the time of the click.
    QObject::connect(open, &QPushButton::clicked, this, [this, port = forward.localPort] {
      // Strict parsing rejects a malformed address instead of repairing it. openURL_ is tested
      // because calling an empty std::function throws.
      const QUrl url(q(forwards::browserAddress(port)), QUrl::StrictMode);
      if (url.isValid() && openURL_) openURL_(url);
    });
    layout->addWidget(open, 0, Qt::AlignVCenter);
  }

  auto* stop = rowButton(q(forwards::stopTitle(forward)), "forward.stop", row);
  // One call serves both titles of the button. No row is removed here; it goes when the model
  // reports the change.
  QObject::connect(stop, &QPushButton::clicked, this, [this, id = forward.id] { forwards_.stop(id); });
  layout->addWidget(stop, 0, Qt::AlignVCenter);
  return row;
}

QWidget* PortForwardingView::savedRow(const hosts::SavedForward& saved) {
  const auto& p = kit::palette();
  const auto& book = connect_.book();
  auto* row = new QWidget(this);
  row->setObjectName("forward.saved");
  row->setProperty("savedID", q(saved.id.text()));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(14, 10, 14, 10);
  layout->setSpacing(12);
  auto* texts = new QWidget(row);
  auto* lines = new QVBoxLayout(texts);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(2);
  lines->addWidget(app_kit::plainLabel(q(forwards::savedAddress(book, saved)), 13, p.primaryText, texts, QFont::Normal, true));
  auto* details = app_kit::plainLabel(q(forwards::savedDetails(saved)), 11.5, p.secondaryText, texts);
  details->setObjectName("forward.details");
  lines->addWidget(details);
  layout->addWidget(texts, 1, Qt::AlignVCenter);

  if (!forwards_.running(saved)) {
    auto* start = rowButton(QStringLiteral("Start"), "forward.start", row);
    // The handler holds the forward as this row shows it. A later change to the book redraws the
    // card, and the new row's handlers hold the new values.
    QObject::connect(start, &QPushButton::clicked, this, [this, saved] { forwards_.start(saved); });
    layout->addWidget(start, 0, Qt::AlignVCenter);
  }
  auto* edit = rowButton(QStringLiteral("Edit"), "forward.edit", row);
  // The this-> is needed because the local button named edit hides the method.
  QObject::connect(edit, &QPushButton::clicked, this, [this, saved] { this->edit({saved, false}); });
  layout->addWidget(edit, 0, Qt::AlignVCenter);
  auto* toggle = new QCheckBox(row);
  toggle->setObjectName("forward.switch");
  // Set before toggled is connected. The other way round, drawing a row whose switch is on would
  // save the forward, and that change to the book would draw the rows again.
  toggle->setChecked(saved.startsWithConnection);
  toggle->setToolTip(q(forwards::kSwitchHelp));
  toggle->setAccessibleName(q(forwards::kSwitchHelp));
  QObject::connect(toggle, &QCheckBox::toggled, this, [this, saved](bool on) {
    // The captured copy is const inside the lambda, so the change is made on a second copy. The id
    // stays the same, which is how the stored forward is replaced and not added again.
    hosts::SavedForward changed = saved;
    changed.startsWithConnection = on;
    connect_.saveForward(changed);
  });
  layout->addWidget(toggle, 0, Qt::AlignVCenter);
  return row;
}

void PortForwardingView::tick() {
  // Each text is worked out afresh from the start and the current time, so missed or extra ticks
  // add no error.
  for (auto* elapsed : findChildren<QLabel*>("forward.elapsed")) {
    const auto started = forwards::SystemClock::time_point(
        std::chrono::milliseconds(elapsed->property(kStartedProperty).toLongLong()));
    elapsed->setText(q(kit::elapsedText(
        std::chrono::time_point_cast<forwards::SystemClock::duration>(started), forwards_.now())));
  }
}

void PortForwardingView::edit(forwards::ForwardEditorItem item) {
  // A second request while a sheet is open is ignored, and the sheet keeps what the user has
  // typed.
  if (sheet_) return;
  // Copied first, because the next statement moves `item` away.
  editing_ = item;
  sheet_ = new ForwardEditorSheet(connect_, forwards_, std::move(item), [this] { editorDone(); }, this);
  // Deletion on close also turns sheet_ null, so a sheet closed without editorDone() does not
  // block the next edit().
  sheet_->setAttribute(Qt::WA_DeleteOnClose);
  sheet_->open();
}

void PortForwardingView::editorDone() {
  editing_.reset();
  if (auto* sheet = sheet_.data()) {
    // Cleared before close(), so a second call to editorDone() during the close finds no sheet and
    // stops there. It also lets a new sheet open before the old one is deleted.
    sheet_ = nullptr;
    sheet->close();
  }
}

}  // namespace norvo::app_forwards

#include "moc_port_forwarding_view.cpp"
