/*
 * Shows recorded commands grouped by day, narrowed by a search text and by chips for hosts and
 * failures, with actions to run again, copy or clear. Changes to the history, the saved hosts, the
 * search, the filter or the selected row end in render(), which remakes the chips and the list
 * from the records. Only a first batch of day sections is built then; buildMoreSections() adds
 * further ones as the scroll bar nears its end. days_, built_ and sections_ describe the same list
 * and have to change together.
 */
#include "app/history/history_view.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTextLayout>
#include <QVBoxLayout>
#include <cmath>

#include "app/kit/artwork.h"
#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "app/kit/dialog_sheet.h"
#include "app/kit/dialog_view.h"
#include "app/kit/elided_label.h"
#include "app/kit/plain_label.h"
#include "app/kit/tiles.h"
#include "kit/palette.h"

namespace norvo::app_history {

using attention::CommandRecord;
using attention::HistoryFilter;

namespace {

QString historyQ(const std::string& text) { return QString::fromStdString(text); }

// Cuts to whole milliseconds and gives the time in the device's zone, which can move the date:
// 23:30 UTC is 01:30 of the next day two hours east.
QDateTime historyLocalTime(attention::HistoryTime at) {
  return QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
}

// A filter chip: its title on a capsule, strong while chosen, quiet otherwise.
class HistoryChip : public QAbstractButton {
 public:
  // chosen is fixed for the chip's life. A click does not toggle the chip; it changes the filter,
  // and renderChips() then makes new ones.
  HistoryChip(const QString& title, bool chosen, QWidget* parent) : QAbstractButton(parent), chosen_(chosen) {
    setText(title);
    setFont(app_kit::kitFont(12.5, QFont::Medium));
    setCheckable(false);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(30);
    setAccessibleName(title);
  }
  bool chosen() const { return chosen_; }
  // The 24 pixels are 12 on either side of the title, measured in the font set by the constructor.
  QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()) + 24, 30}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const kit::Palette& p = kit::palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in from each edge, so that the smoothed outline is not cut off. A chip 30 high
    // leaves a box of 29 and a radius of 14.5, which makes the ends half circles.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.fillPath(capsule, app_kit::resolved(chosen_ ? p.primaryText : p.controlFill));
    painter.setPen(app_kit::resolved(chosen_ ? p.pageBackground : p.secondaryText));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
  }

 private:
  bool chosen_;
};

// The rule between the host chips and "Failed".
class ChipDivider : public QWidget {
 public:
  explicit ChipDivider(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("history.divider"));
    setFixedSize(9, 18);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // A line one pixel wide at 4 leaves 4 pixels on both sides within the 9.
    painter.fillRect(QRectF(4, 0, 1, 18), app_kit::resolved(kit::palette().separator));
  }
};

// The clock on an accent-washed rounded square of the empty page.
class HistoryBadge : public QWidget {
 public:
  explicit HistoryBadge(QWidget* parent) : QWidget(parent) { setFixedSize(64, 64); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(app_kit::roundedSquare(QRectF(rect()), 18), app_kit::resolved(kit::palette().accentTint));
    // Centred: 19 + 26 + 19 is 64.
    app_kit::drawSymbol(painter, QRectF(19, 19, 26, 26), "clock.arrow.circlepath",
                        app_kit::resolved(kit::palette().accent));
  }
};

// The clickable part of a row: all of its rectangle takes the click, the
// labels inside only show.
class HistoryRowButton : public QAbstractButton {
 public:
  // The labels draw in their own colours: a button's roles would hand them
  // its button text instead. The row is as wide as the page gives it: what
  // does not fit is cut inside it, never the page made wider.
  explicit HistoryRowButton(QWidget* parent) : QAbstractButton(parent) {
    setBackgroundRole(QPalette::Window);
    setForegroundRole(QPalette::WindowText);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The height then depends on the width given, so a row grows when the wrapped command inside
    // it needs more lines.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  // Both hints are the layout's own. Before a layout is set, an invalid size tells the parent that
  // there is no wish.
  QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
  QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }

 protected:
  // QAbstractButton leaves painting abstract, so an override is needed even though the labels draw
  // themselves.
  void paintEvent(QPaintEvent*) override {}
};

// The selected command whole, wrapped at the row's width: between words
// where it can, inside a word (a long path) where it must.
class HistoryWrappedCommand : public QLabel {
 public:
  HistoryWrappedCommand(const QString& text, QWidget* parent) : QLabel(text, parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  // A minimum width of 0 lets the layout make the label narrower than its text; otherwise a long
  // command would widen the page.
  QSize minimumSizeHint() const override { return {0, fontMetrics().height()}; }
  // The wish is for one line at its natural width; the layout gives less where the row is narrower
  // and then asks heightForWidth().
  QSize sizeHint() const override {
    const int width = fontMetrics().horizontalAdvance(text());
    return {width, heightForWidth(width)};
  }
  bool hasHeightForWidth() const override { return true; }
  // Measures with the same laidOut() that paintEvent() draws with, so the room reserved fits the
  // lines drawn. Rounding up keeps the last line from being cut, and the width is at least 1.
  int heightForWidth(int width) const override {
    QTextLayout layout(text(), font());
    return static_cast<int>(std::ceil(laidOut(layout, std::max(width, 1))));
  }

 protected:
  // Replaces QLabel's own drawing, so the label's alignment, margins and word wrap setting have no
  // effect here.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    QTextLayout layout(text(), font());
    laidOut(layout, width());
    layout.draw(&painter, QPointF(0, 0));
  }

 private:
  // Lays `layout` out in lines of `width`; the height they take.
  static qreal laidOut(QTextLayout& layout, int width) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    qreal height = 0;
    layout.beginLayout();
    // createLine() gives an invalid line once the text is used up. Each line is placed at the
    // height summed so far: three lines of 17 stand at 0, 17 and 34 and take 51.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      line.setPosition(QPointF(0, height));
      height += line.height();
    }
    layout.endLayout();
    return height;
  }
};

// The fixed width and right alignment make durations and times line up as columns from row to row.
QLabel* historyFixedText(const QString& text, double size, const kit::AdaptiveColour& colour, int width, QWidget* parent) {
  auto* label = app_kit::plainLabel(text, size, colour, parent);
  label->setFixedWidth(width);
  label->setAlignment(Qt::AlignRight | Qt::AlignTop);
  // Lets the click fall through to the row's button, which would otherwise not get it where a
  // label lies on top.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

// For text of one line that is cut with an ellipsis at its right end when the row is too narrow.
QLabel* historyRowLine(const QString& text, double size, const kit::AdaptiveColour& colour, bool mono, QWidget* parent) {
  auto* label = new app_kit::ElidedLabel(Qt::ElideRight, text, parent);
  label->setFont(app_kit::kitFont(size, QFont::Normal, mono));
  app_kit::tint(label, QPalette::WindowText, colour);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

// The dot appears only between two texts: "web" and "/srv" give "web · /srv", one alone stands by
// itself, and two empty ones give an empty line.
std::string historyDetail(const std::string& host, const std::string& folder) {
  if (host.empty()) return folder;
  if (folder.empty()) return host;
  return host + " · " + folder;
}

}  // namespace

QString abbreviatedDate(const QDate& date, const QLocale& locale) {
  // The long form without its weekday, its month named short.
  QString format = locale.dateFormat(QLocale::LongFormat);
  // For US English "dddd, MMMM d, yyyy" loses its weekday, then MMMM becomes MMM, so the date
  // reads like "Jan 2, 2026". A weekday at the end of a format leaves a blank behind, which
  // trimmed() takes away.
  format.remove(QRegularExpression(QStringLiteral("dddd[,.]?\\s*")));
  format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
  return locale.toString(date, format.trimmed());
}

// Only describes the question: nothing is forgotten until the second action runs `clear`. Cancel
// has an empty action, and an empty `clear` is tolerated.
kit::DialogContent clearHistoryDialog(std::function<void()> clear) {
  using Content = kit::DialogContent;
  Content c(Content::Glyph{"\u2715", Content::Tone::kError}, "Clear History?");
  c.paragraphs = {"Every command recorded on this device is forgotten. Other devices keep their own."};
  c.actions = {{"Cancel", Content::Action::Kind::kSecondary, [](const std::string&) {}},
               {"Clear History", Content::Action::Kind::kDestructiveFill, [clear = std::move(clear)](const std::string&) {
                  if (clear) clear();
                }}};
  return c;
}

HistoryView::HistoryView(Sources sources, Search search, QWidget* parent)
    : QWidget(parent), sources_(std::move(sources)), search_(std::move(search)) {
  setObjectName(QStringLiteral("history.page"));
  setAutoFillBackground(true);
  app_kit::tint(this, QPalette::Window, kit::palette().pageBackground);
  // The sheet is tied to clearing_, so askToClear() raises the question just by setting that.
  sheet_ = new app_kit::DialogSheet(this, clearing_);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(24, 20, 24, 12);
  header->setSpacing(12);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  titles->addWidget(app_kit::plainLabel(QStringLiteral("History"), 22, kit::palette().primaryText, this, QFont::Bold));
  titles->addWidget(new app_kit::PageHeading(QStringLiteral("Commands run in every shell, from shell integration"), this));
  header->addLayout(titles);
  header->addSpacing(12);
  header->addStretch(1);
  searchField_ = new app_kit::NVSearchField(QStringLiteral("Search commands"), 34, this);
  searchField_->setObjectName(QStringLiteral("history.search"));
  searchField_->setFixedWidth(240);
  // Set before textChanged is connected further down, so that the starting text is neither written
  // back to the search nor drawn too early.
  searchField_->setText(historyQ(searchText()));
  header->addWidget(searchField_);
  clearButton_ = new QPushButton(QStringLiteral("Clear History…"), this);
  clearButton_->setObjectName(QStringLiteral("history.clear"));
  app_kit::NVButtonStyle::apply(clearButton_, app_kit::NVButtonStyle::Kind::kSecondary, 32);
  header->addWidget(clearButton_);
  column->addLayout(header);

  auto* chips = new QScrollArea(this);
  chips->setObjectName(QStringLiteral("history.chips"));
  chips->setFrameShape(QFrame::NoFrame);
  // Neither bar shows, since the band is only as high as a chip, 30 pixels; chips that do not fit
  // can still be scrolled to.
  chips->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  chips->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  chips->setWidgetResizable(true);
  chips->setFixedHeight(30);
  chipRow_ = new QWidget;
  auto* chipLine = new QHBoxLayout(chipRow_);
  chipLine->setContentsMargins(0, 0, 0, 0);
  chipLine->setSpacing(8);
  app_kit::showThrough(chips, chipRow_);
  auto* chipBand = new QHBoxLayout;
  chipBand->setContentsMargins(24, 0, 24, 12);
  chipBand->addWidget(chips);
  column->addLayout(chipBand);

  // Holds two pages, the empty state and the list; render() picks one by whether there are records
  // at all, not by whether any match.
  body_ = new QStackedLayout;
  empty_ = emptyState();
  body_->addWidget(empty_);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("history.list"));
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  body_->addWidget(scroll_);
  column->addLayout(body_, 1);

  connect(clearButton_, &QPushButton::clicked, this, [this] { askToClear(); });
  connect(searchField_, &app_kit::NVSearchField::textChanged, this, [this](const QString& text) {
    if (search_.set) search_.set(text.toStdString());
    // With an observable, setting the text leads to render() through the subscription below.
    // Without one nobody would tell the page, so it draws itself here.
    if (search_.changed == nullptr) render();
  });
  // More sections when the end of those built comes near, or into view.
  QScrollBar* bar = scroll_->verticalScrollBar();
  // Near means within one viewport of the end: with a viewport of 600 and a maximum of 2000, from
  // 1400 on. While the list is shorter than the viewport the maximum is 0, so the test holds at
  // once and a change of range is enough to add sections until the space is filled.
  auto nearEnd = [this, bar] {
    if (bar->value() >= bar->maximum() - scroll_->viewport()->height()) buildMoreSections();
  };
  connect(bar, &QScrollBar::valueChanged, this, nearEnd);
  connect(bar, &QScrollBar::rangeChanged, this, nearEnd);
  // The subscriptions are kept in a member because their callbacks use this view.
  watches_.push_back(sources_.history.subscribe([this] { render(); }));
  // Chips and rows show hosts by looking them up among the saved ones, so a change there has to
  // redraw the page.
  watches_.push_back(sources_.connect.observe(connect::ConnectField::kBook).subscribe([this] { render(); }));
  if (search_.changed != nullptr) {
    watches_.push_back(search_.changed->subscribe([this] {
      const QString text = historyQ(searchText());
      // Text that came from the field is equal already and is left alone, so typing is not
      // disturbed by its own echo.
      if (searchField_->text() != text) searchField_->setText(text);
      render();
    }));
  }
  render();
}

HistoryView::~HistoryView() = default;

std::string HistoryView::searchText() const { return search_.get ? search_.get() : std::string(); }

// The two functions hold the model's address, not the view's: the model must outlive a lookup,
// while the view need not.
attention::HistoryHostLookup HistoryView::lookup() const {
  connect::ConnectModel* model = &sources_.connect;
  return {[model](const hosts::Uuid& id) { return model->savedHostByID(id); },
          [model](std::string_view text) { return model->savedHostForText(text); }};
}

// Choosing the current filter again costs no redraw. The filter is taken by value, so it does not
// depend on the clicked chip, which render() discards.
void HistoryView::setFilter(HistoryFilter filter) {
  if (filter_ == filter) return;
  filter_ = std::move(filter);
  render();
}

// At most one row is open: the id of the open row closes it, and another id moves the selection
// there.
void HistoryView::toggle(const hosts::Uuid& id) {
  if (selected_ == id)
    selected_.reset();
  else
    selected_ = id;
  render();
}

void HistoryView::askToClear() {
  if (sources_.history.records().empty()) return;
  // The question's action may run after the page is gone; the guarded pointer is null then and
  // nothing happens.
  QPointer<HistoryView> self(this);
  clearing_.set(clearHistoryDialog([self] {
    if (self) self->clear();
  }));
}

void HistoryView::clear() {
  selected_.reset();
  sources_.history.setRecords({});
  // Follows setRecords(), so that the emptied list is what gets saved.
  sources_.history.save();
  render();
}

void HistoryView::runAgain(const CommandRecord& record) {
  // Asked again at the click: the button was enabled from the answer at the last redraw, and the
  // pane may have gone since.
  session::TerminalHandle* shell = sources_.paneInUse ? sources_.paneInUse() : nullptr;
  if (shell == nullptr || !sources_.runAgain) return;
  sources_.runAgain(record.command, *shell);
}

void HistoryView::copy(const CommandRecord& record) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(historyQ(record.command));
}

void HistoryView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The pane in use may have changed while the page was away.
  render();
}

// The row also holds the divider and a stretch. The cast gives null for both, as the stretch has
// no widget, so only chips remain.
std::vector<QAbstractButton*> HistoryView::chips() const {
  std::vector<QAbstractButton*> out;
  for (int i = 0; i < chipRow_->layout()->count(); ++i)
    if (auto* chip = qobject_cast<QAbstractButton*>(chipRow_->layout()->itemAt(i)->widget())) out.push_back(chip);
  return out;
}

QWidget* HistoryView::shownBody() const { return body_->currentWidget(); }

// The 12 characters cut off are those of "history.day.". Only sections built so far are listed;
// later days join as the list is scrolled. The page without records has no sections and gives an
// empty list.
QStringList HistoryView::dayHeadings() const {
  QStringList out;
  if (sections_ == nullptr) return out;
  for (int i = 0; i < sections_->count(); ++i)
    if (QWidget* w = sections_->itemAt(i)->widget(); w != nullptr && w->objectName().startsWith("history.day."))
      out << w->objectName().mid(12);
  return out;
}

QWidget* HistoryView::emptyState() {
  auto* outer = new QWidget(this);
  outer->setObjectName(QStringLiteral("history.empty"));
  auto* centre = new QVBoxLayout(outer);
  centre->setContentsMargins(24, 24, 24, 24);
  auto* stack = new QWidget(outer);
  // A fixed width, so that the wrapped text is measured at the width it is drawn at.
  stack->setFixedWidth(440);
  auto* column = new QVBoxLayout(stack);
  column->setSpacing(12);
  column->addWidget(new HistoryBadge(stack), 0, Qt::AlignHCenter);
  column->addWidget(app_kit::plainLabel(QStringLiteral("No commands yet"), 22, kit::palette().primaryText, stack,
                                        QFont::Bold),
                    0, Qt::AlignHCenter);
  auto* text = app_kit::plainLabel(QStringLiteral("Commands appear here as they end, in shells with shell integration. "
                                                  "They stay on this device for 30 days."),
                                   14, kit::palette().secondaryText, stack);
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignHCenter);
  column->addWidget(text);
  // Equal stretches above and below keep the block in the middle of whatever height the page has.
  centre->addStretch(1);
  centre->addWidget(stack, 0, Qt::AlignHCenter);
  centre->addStretch(1);
  return outer;
}

void HistoryView::render() {
  const std::vector<CommandRecord>& records = sources_.history.records();
  clearButton_->setEnabled(!records.empty());
  renderChips();
  // Tests for records at all. A search or filter that matches nothing goes on below and shows its
  // own line instead.
  if (records.empty()) {
    days_.clear();
    built_ = 0;
    // sections_ and noMatch_ belong to the content taken out below, so they are cleared first;
    // buildMoreSections() returns at once when sections_ is null.
    sections_ = nullptr;
    noMatch_ = nullptr;
    if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
    body_->setCurrentWidget(empty_);
    return;
  }
  body_->setCurrentWidget(scroll_);
  // Filter and search are applied first and days are grouped afterwards, so a day without a match
  // gets no heading.
  days_ = attention::days(attention::shown(records, filter_, searchText(), lookup()));
  // A redraw keeps as many sections as were in view before it.
  const std::size_t keep = std::max<std::size_t>(built_, kSectionsPerStep);
  built_ = 0;
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("history.sections"));
  sections_ = new QVBoxLayout(content);
  sections_->setContentsMargins(24, 0, 24, 24);
  sections_->setSpacing(18);
  noMatch_ = nullptr;
  if (days_.empty()) {
    noMatch_ = app_kit::plainLabel(QStringLiteral("No command matches."), 13, kit::palette().tertiaryText, content);
    noMatch_->setObjectName(QStringLiteral("history.noMatch"));
    noMatch_->setContentsMargins(0, 8, 0, 0);
    sections_->addWidget(noMatch_);
  }
  // Stays the last item: sections are inserted before it, and it takes up the height left under a
  // short list.
  sections_->addStretch(1);
  // The button whose click changed the list may be on the stack still: the
  // old list goes once control is back in the event loop.
  const int scrolled = scroll_->verticalScrollBar()->value();
  if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
  // Changing the content can move the bar and call buildMoreSections() through its signals, so
  // days_, built_ and sections_ have to describe the new list before this point.
  scroll_->setWidget(content);
  while (built_ < keep && built_ < days_.size()) buildMoreSections();
  // A list that became shorter stops at its own end, since the bar limits the value to its range.
  scroll_->verticalScrollBar()->setValue(scrolled);
}

// Adds the next batch, and does nothing when all days are built. It can be called at any moment
// from the scroll bar, hence the null check.
void HistoryView::buildMoreSections() {
  if (sections_ == nullptr) return;
  // The last batch may be smaller: in steps of 10, 25 days with 20 built end at 25.
  const std::size_t end = std::min(days_.size(), built_ + kSectionsPerStep);
  // count() - 1 is the place of the closing stretch, so sections keep the order of days_ and the
  // stretch stays last.
  for (; built_ < end; ++built_) sections_->insertWidget(sections_->count() - 1, section(days_[built_]));
}

void HistoryView::renderChips() {
  auto* line = static_cast<QHBoxLayout*>(chipRow_->layout());
  app_kit::discardRows(line);
  auto add = [this, line](const QString& title, const HistoryFilter& filter) {
    auto* chip = new HistoryChip(title, filter_ == filter, chipRow_);
    // The filter is captured by value, since the one passed in is often a temporary that is gone
    // by the time of the click.
    connect(chip, &QAbstractButton::clicked, this, [this, filter] { setFilter(filter); });
    line->addWidget(chip);
  };
  // The default filter stands for no narrowing by host or failure.
  add(QStringLiteral("All hosts"), {});
  // Choices come from the whole history, not from the records shown, so a search or a chosen host
  // does not make the other chips vanish.
  for (const attention::HistoryHost& host : attention::hostChoices(sources_.history.records(), lookup()))
    add(historyQ(host.title), {HistoryFilter::Kind::kHost, host.key});
  line->addWidget(new ChipDivider(chipRow_));
  add(QStringLiteral("Failed"), {HistoryFilter::Kind::kFailed, {}});
  line->addStretch(1);
}

QWidget* HistoryView::section(const attention::HistoryDay& day) {
  auto* box = new QWidget;
  // The locale's way of writing a date is handed over as a function, which keeps QLocale out of
  // the code that words the heading.
  const QString heading = historyQ(attention::dayHeading(day.day, sources_.now(), [](attention::HistoryTime at) {
    return abbreviatedDate(historyLocalTime(at).date(), QLocale()).toStdString();
  }));
  // dayHeadings() reads the heading back from this name, so the prefix and the length it cuts off
  // belong together.
  box->setObjectName(QStringLiteral("history.day.") + heading);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(new app_kit::SectionHeading(heading, {}, nullptr, box));
  auto* card = new app_kit::NVCard(12, box);
  auto* rows = new QVBoxLayout(card);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  for (std::size_t i = 0; i < day.records.size(); ++i) {
    // Lines go only between rows: three rows get two. The inset of 40 is the row's margin of 14,
    // the mark's 14 and the spacing of 12, so the line starts under the command's text.
    if (i > 0) rows->addWidget(app_kit::insetHairline(40, card));
    rows->addWidget(row(*day.records[i], selected_ == day.records[i]->id));
  }
  column->addWidget(card);
  return box;
}

QWidget* HistoryView::row(const CommandRecord& record, bool selected) {
  const kit::Palette& p = kit::palette();
  auto* holder = new QWidget;
  holder->setObjectName(QStringLiteral("history.row.") + historyQ(record.command));
  if (selected) {
    // The holder is filled, not the button, so the tint also covers the margins and the actions
    // below.
    holder->setAutoFillBackground(true);
    app_kit::tint(holder, QPalette::Window, p.selectionFill);
  }
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(14, 9, 14, 9);
  column->setSpacing(8);

  auto* button = new HistoryRowButton(holder);
  button->setObjectName(QStringLiteral("history.") + historyQ(record.command));
  button->setAccessibleName(historyQ(record.command));
  auto* line = new QHBoxLayout(button);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(12);
  const bool failed = attention::failed(record);
  auto* mark = app_kit::plainLabel(failed ? QStringLiteral("✗") : QStringLiteral("✓"), 12, failed ? p.danger : p.success,
                                   button, QFont::Bold);
  mark->setObjectName(QStringLiteral("history.mark"));
  mark->setFixedWidth(14);
  mark->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  mark->setAttribute(Qt::WA_TransparentForMouseEvents);
  line->addWidget(mark, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  QLabel* command = nullptr;
  // The open row shows the command whole and may grow; the others keep to one cut line, so their
  // heights stay even.
  if (selected) {
    command = new HistoryWrappedCommand(historyQ(record.command), button);
    command->setFont(app_kit::kitFont(13.5, QFont::Normal, true));
    app_kit::tint(command, QPalette::WindowText, p.primaryText);
    command->setAttribute(Qt::WA_TransparentForMouseEvents);
  } else {
    command = historyRowLine(historyQ(record.command), 13.5, p.primaryText, true, button);
  }
  command->setObjectName(QStringLiteral("history.command"));
  texts->addWidget(command);
  // Looked up anew for each row drawn, so the redraw after a change to the saved hosts shows the
  // current title.
  const std::string host = attention::hostKey(record, lookup()).title;
  auto* detail = historyRowLine(historyQ(historyDetail(host, record.folder)), 11.5, p.secondaryText, false, button);
  detail->setObjectName(QStringLiteral("history.detail"));
  texts->addWidget(detail);
  // The texts alone stretch; mark, duration and time have fixed widths, so a narrow page cuts the
  // texts and leaves the columns whole.
  line->addLayout(texts, 1);
  auto* duration = historyFixedText(historyQ(attention::durationText(record.durationMs)), 12, p.secondaryText, 70, button);
  duration->setObjectName(QStringLiteral("history.duration"));
  line->addWidget(duration, 0, Qt::AlignTop);
  auto* time = historyFixedText(QLocale().toString(historyLocalTime(record.finished).time(), QLocale::ShortFormat), 12,
                         p.tertiaryText, 56, button);
  time->setObjectName(QStringLiteral("history.time"));
  line->addWidget(time, 0, Qt::AlignTop);
  // The click keeps a copy of the id, as the record belongs to the history and may be gone by
  // then.
  const hosts::Uuid id = record.id;
  connect(button, &QAbstractButton::clicked, this, [this, id] { toggle(id); });
  column->addWidget(button);

  if (selected) {
    auto* actions = new QHBoxLayout;
    // 26 is the mark's 14 and the spacing of 12, which puts the buttons under the command's text.
    actions->setContentsMargins(26, 0, 0, 0);
    actions->setSpacing(8);
    // Taken once while the row is built, so the button's state is as old as the last redraw;
    // showEvent() redraws for that reason.
    const bool shell = sources_.paneInUse && sources_.paneInUse() != nullptr;
    // The parent is the holder and not the row's button, so a click here does not also close the
    // row.
    auto* again = new QPushButton(QStringLiteral("Run Again"), holder);
    again->setObjectName(QStringLiteral("history.runAgain"));
    app_kit::NVButtonStyle::apply(again, app_kit::NVButtonStyle::Kind::kPrimary, 28);
    again->setEnabled(shell);
    again->setToolTip(shell ? QStringLiteral("Run it in the pane in use") : QStringLiteral("Open a shell to run it in"));
    auto* copyButton = new QPushButton(QStringLiteral("Copy"), holder);
    copyButton->setObjectName(QStringLiteral("history.copy"));
    app_kit::NVButtonStyle::apply(copyButton, app_kit::NVButtonStyle::Kind::kSecondary, 28);
    // Capturing the reference by value copies the whole record, so both actions work on the
    // command as shown even if the history changes meanwhile.
    connect(again, &QPushButton::clicked, this, [this, record] { runAgain(record); });
    connect(copyButton, &QPushButton::clicked, this, [this, record] { copy(record); });
    actions->addWidget(again);
    actions->addWidget(copyButton);
    actions->addStretch(1);
    column->addLayout(actions);
  }
  // Still without a parent; the layout of the card that it is added to gives it one.
  return holder;
}

}  // namespace norvo::app_history

#include "moc_history_view.cpp"
