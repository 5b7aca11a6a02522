/*
 * Draws three segments for one terminal: its snippets, the commands that ended in it, and facts
 * about it with its listening ports. The owner hands each view a handle through setHandle(); after
 * that, subscriptions and clicks lead to refresh(), which reads the shared sources again and puts
 * new widgets in place of the old. Actions leave through those sources, as text written to the
 * session or a port passed to forwardPort, or through the edit callback. The handle is a bare
 * pointer the views do not own, so it must stay alive until setHandle() is given another or null.
 */
#include "app/panel/panel_segments.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "app/snippets/snippet_tile.h"
#include "connect/snippet_hosts.h"
#include "kit/palette.h"

namespace norvo::app_panel {

namespace {

// A string_view need not end in a zero byte, so its size is passed along.
QString segmentText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* segmentLabel(const QString& text, const QFont& font, const kit::AdaptiveColour& colour, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  app_kit::tint(label, QPalette::WindowText, colour);
  return label;
}

// A label inside a button: clicks go through to the button.
QLabel* passLabel(const QString& text, const QFont& font, const kit::AdaptiveColour& colour, QWidget* parent) {
  QLabel* label = segmentLabel(text, font, colour, parent);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  // On a button a label would take the button's text role, not its own.
  label->setForegroundRole(QPalette::WindowText);
  return label;
}

QString elided(const QString& text, const QFont& font, int width) {
  QString line = text;
  // A command may span several lines; with its line breaks turned to spaces it stays in a one-line
  // row. The width is in pixels of the given font.
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return QFontMetrics(font).elidedText(line, Qt::ElideRight, width);
}

// A plain button that draws nothing of its own: its children are its label
// and the whole rectangle takes the click.
class SegmentPlainButton : public QPushButton {
 public:
  explicit SegmentPlainButton(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    // Without a focus policy a click leaves the keyboard focus where it was, for instance in the
    // search field.
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  // Child widgets get paint events of their own, so leaving this one empty hides only the button's
  // frame and background.
  void paintEvent(QPaintEvent*) override {}
};

// A rounded rectangle with a fill and a 1-point outline.
class SegmentCard : public QWidget {
 public:
  // Without a stroke the card is drawn with no pen, as a plain fill.
  SegmentCard(double radius, kit::AdaptiveColour fill, std::optional<kit::AdaptiveColour> stroke, QWidget* parent)
      : QWidget(parent), radius_(radius), fill_(fill), stroke_(stroke) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(app_kit::resolved(fill_));
    painter.setPen(stroke_ ? QPen(app_kit::resolved(*stroke_), 1) : QPen(Qt::NoPen));
    // A 1-point pen is centred on the path, so the path is moved in by half a point: in a card 100
    // wide it runs from 0.5 to 99.5 and the pen covers 0 to 100. On the bare rectangle half of the
    // outline would be cut off.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
  }

 private:
  double radius_;
  kit::AdaptiveColour fill_;
  std::optional<kit::AdaptiveColour> stroke_;
};

QPushButton* kitButton(const QString& title, app_kit::NVButtonStyle::Kind kind, double height, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  app_kit::NVButtonStyle::apply(button, kind, height);
  return button;
}

QWidget* hairline(QWidget* parent) {
  auto* line = new SegmentCard(0, kit::palette().separator, std::nullopt, parent);
  line->setFixedHeight(1);
  return line;
}

}  // namespace

// ---- Snippets

SnippetsSegmentView::SnippetsSegmentView(PanelSources& sources,
                                         std::function<void(const std::optional<snippets::Snippet>&)> edit,
                                         QWidget* parent)
    : QWidget(parent), sources_(sources), edit_(std::move(edit)) {
  // The edit callback must hold a function, since the buttons call it without a test. New Snippet
  // passes it no snippet, while a card's Edit button passes its own.
  const kit::Palette& p = kit::palette();
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  stack_ = new QStackedWidget(this);
  outer->addWidget(stack_);

  listPage_ = new QWidget(stack_);
  auto* column = new QVBoxLayout(listPage_);
  column->setContentsMargins(12, 12, 12, 0);
  column->setSpacing(10);
  search_ = new app_kit::NVSearchField(QStringLiteral("Search snippets"), 30, listPage_);
  search_->setObjectName(QStringLiteral("panel.search"));
  column->addWidget(search_);
  scroll_ = new QScrollArea(listPage_);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  column->addWidget(scroll_, 1);
  // The order of the two addWidget calls on the stack matters: the list becomes page 0 and the
  // empty state page 1, and refresh() and showsEmptyState() use these numbers.
  stack_->addWidget(listPage_);

  auto* emptyPage = new QWidget(stack_);
  auto* emptyColumn = new QVBoxLayout(emptyPage);
  emptyColumn->setContentsMargins(24, 24, 24, 24);
  emptyColumn->setSpacing(10);
  emptyColumn->addStretch(1);
  emptyColumn->addWidget(new app_snippets::SnippetTile(44, emptyPage), 0, Qt::AlignHCenter);
  emptyTitle_ = segmentLabel({}, app_kit::kitFont(14, QFont::DemiBold), p.primaryText, emptyPage);
  emptyTitle_->setObjectName(QStringLiteral("panel.noSnippets"));
  emptyTitle_->setAlignment(Qt::AlignCenter);
  emptyTitle_->setWordWrap(true);
  emptyColumn->addWidget(emptyTitle_);
  auto* note = segmentLabel(QStringLiteral("Save a command you type often, then run it from here."),
                            app_kit::kitFont(12.5), p.secondaryText, emptyPage);
  note->setAlignment(Qt::AlignCenter);
  note->setWordWrap(true);
  emptyColumn->addWidget(note);
  auto* fresh = kitButton(QStringLiteral("New Snippet"), app_kit::NVButtonStyle::Kind::kPrimary, 32, emptyPage);
  fresh->setObjectName(QStringLiteral("panel.newSnippet"));
  connect(fresh, &QPushButton::clicked, this, [this] { edit_(std::nullopt); });
  emptyColumn->addWidget(fresh, 0, Qt::AlignHCenter);
  emptyColumn->addStretch(1);
  stack_->addWidget(emptyPage);

  connect(search_, &app_kit::NVSearchField::textChanged, this, [this] { refresh(); });
  // Both subscriptions may fire before a handle is set; refresh() then returns at once. The host
  // book is watched too because the choice of snippets and the host name in the empty state are
  // worked out from the connect model.
  watches_.push_back(sources_.snippets.subscribe([this] { refresh(); }));
  watches_.push_back(sources_.connect.observe(connect::ConnectField::kBook).subscribe([this] { refresh(); }));
}

SnippetsSegmentView::~SnippetsSegmentView() = default;

// The search text and the open card carry over to the new handle unless reset() is called. After a
// null handle the last cards stay on the page, so run() has to test the handle again.
void SnippetsSegmentView::setHandle(session::TerminalHandle* handle) {
  handle_ = handle;
  refresh();
}

bool SnippetsSegmentView::showsEmptyState() const { return stack_->currentIndex() == 1; }

void SnippetsSegmentView::reset() {
  // The open card is forgotten first, so a refresh set off by the changed search text already
  // draws the list closed. The refresh() at the end does not rely on that signal, which an already
  // empty field has no reason to send.
  expanded_.reset();
  search_->setText({});
  refresh();
}

void SnippetsSegmentView::refresh() {
  if (handle_ == nullptr) return;
  std::vector<snippets::Snippet> ofHost = connect::snippetsFor(sources_.snippets, handle_, sources_.connect);
  // Emptiness is judged before the search is applied. If a host has three snippets and the search
  // matches none, the list page stays, without cards, and the search field remains there to be
  // changed; the empty page has no such field.
  if (ofHost.empty()) {
    emptyTitle_->setText(QStringLiteral("No snippets for ") +
                         QString::fromStdString(desks::SnippetsSegment::hostName(*handle_, sources_.connect)));
    stack_->setCurrentIndex(1);
    return;
  }
  stack_->setCurrentIndex(0);
  // Made without a parent, as setWidget() below takes ownership.
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("panel.snippets"));
  auto* cards = new QVBoxLayout(content);
  cards->setContentsMargins(0, 0, 0, 12);
  cards->setSpacing(8);
  for (const snippets::Snippet& snippet : desks::SnippetsSegment::shown(std::move(ofHost), search_->text().toStdString()))
    cards->addWidget(card(snippet));
  cards->addStretch(1);
  // Read before the old list is taken out, as the scroll bar's range belongs to the content. The
  // bar clamps the value set at the end, so a list that became shorter stops at its new end.
  const int scrolled = scroll_->verticalScrollBar()->value();
  // A click on a card's button rebuilds the list under it: the old one goes
  // once control is back in the event loop.
  if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
  scroll_->setWidget(content);
  scroll_->verticalScrollBar()->setValue(scrolled);
}

QWidget* SnippetsSegmentView::card(const snippets::Snippet& snippet) {
  const kit::Palette& p = kit::palette();
  // With no card expanded the optional is empty and equals no id, so every card is drawn closed.
  const bool open = expanded_ == snippet.id;
  auto* box = new SegmentCard(11, open ? p.accentTint : p.cardBackground, open ? p.accent : p.cardBorder, nullptr);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(10);

  const QString title = QString::fromStdString(snippet.title());
  auto* header = new SegmentPlainButton(box);
  header->setObjectName(QStringLiteral("panel.snippet.") + title);
  // The button has no text of its own, only labels inside it, so assistive tools need the name
  // given here.
  header->setAccessibleName(title);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  auto* tile = new app_snippets::SnippetTile(28, header);
  tile->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(tile);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  const QFont titleFont = app_kit::kitFont(13, QFont::Medium);
  const QFont detailFont = app_kit::kitFont(10.5, QFont::Normal, true);
  // Taken from a panel 310 wide: less 24 for the page's margins, 20 for the card's, 28 for the
  // tile, 10 for the gap and a further 16, it leaves 212 pixels. The texts are cut to this before
  // layout, so a change to any of those margins has to be made here too.
  constexpr int kTextWidth = 310 - 2 * 12 - 2 * 10 - 28 - 10 - 16;
  QLabel* titleLabel = passLabel(elided(title, titleFont, kTextWidth), titleFont, open ? p.accent : p.primaryText, header);
  titleLabel->setObjectName(QStringLiteral("panel.snippetTitle"));
  texts->addWidget(titleLabel);
  const QString detail = QString::fromStdString(desks::SnippetsSegment::detailLine(snippet));
  QLabel* detailLabel = passLabel(elided(detail, detailFont, kTextWidth), detailFont, p.tertiaryText, header);
  detailLabel->setObjectName(QStringLiteral("panel.snippetDetail"));
  texts->addWidget(detailLabel);
  row->addLayout(texts, 1);
  header->setMinimumHeight(32);
  // The id is copied because the click rebuilds the list and with it this card. One optional holds
  // the open card, so opening another closes the first, and a second click on the same card closes
  // it.
  connect(header, &QPushButton::clicked, this, [this, id = snippet.id] {
    expanded_ = expanded_ == id ? std::nullopt : std::optional(id);
    refresh();
  });
  column->addWidget(header);

  if (open) {
    auto* well = new SegmentCard(8, p.well, std::nullopt, box);
    auto* wellColumn = new QVBoxLayout(well);
    wellColumn->setContentsMargins(10, 10, 10, 10);
    QLabel* text = segmentLabel(QString::fromStdString(snippet.text), app_kit::kitFont(11.5, QFont::Normal, true),
                                p.previewText, well);
    text->setObjectName(QStringLiteral("panel.snippetText"));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setWordWrap(true);
    wellColumn->addWidget(text);
    column->addWidget(well);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    auto* run = kitButton(QStringLiteral("▶ Run"), app_kit::NVButtonStyle::Kind::kPrimary, 30, box);
    run->setObjectName(QStringLiteral("panel.run"));
    run->setToolTip(snippet.pressReturn ? QStringLiteral("Send the text and Return") : QStringLiteral("Send the text"));
    auto* paste = kitButton(QStringLiteral("Paste"), app_kit::NVButtonStyle::Kind::kSecondary, 30, box);
    paste->setObjectName(QStringLiteral("panel.paste"));
    auto* editButton = kitButton(QStringLiteral("Edit"), app_kit::NVButtonStyle::Kind::kSecondary, 30, box);
    editButton->setObjectName(QStringLiteral("panel.edit"));
    // The snippet is captured by value: the list that refresh() walked is gone by the time of a
    // click. The local button named run hides the method, hence the this-> in front of the call.
    connect(run, &QPushButton::clicked, this, [this, snippet] { this->run(snippet, snippet.pressReturn); });
    // Paste never sends Return, whatever the snippet's pressReturn says, so the text waits at the
    // prompt.
    connect(paste, &QPushButton::clicked, this, [this, snippet] { this->run(snippet, false); });
    connect(editButton, &QPushButton::clicked, this, [this, snippet] { edit_(snippet); });
    actions->addWidget(run);
    actions->addWidget(paste);
    actions->addWidget(editButton);
    column->addLayout(actions);
  }
  return box;
}

void SnippetsSegmentView::run(const snippets::Snippet& snippet, bool enter) {
  // A card can outlive its handle, as refresh() leaves the page alone when the handle is null. The
  // session has no such test: it must be set before a button can be clicked.
  if (handle_ == nullptr) return;
  sources_.session->write(snippet.text, true, handle_->id());
  // Return is a write of its own, after the text and with the other flag value, so it is not part
  // of the snippet's text.
  if (enter) sources_.session->write("\r", false, handle_->id());
}

// ---- History

HistorySegmentView::HistorySegmentView(PanelSources& sources, QWidget* parent) : QWidget(parent), sources_(sources) {
  const kit::Palette& p = kit::palette();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 12, 0, 0);
  column->setSpacing(8);
  auto* caption = segmentLabel(QStringLiteral("Commands in this shell, from shell integration"), app_kit::kitFont(11.5),
                               p.tertiaryText, this);
  caption->setObjectName(QStringLiteral("history.caption"));
  caption->setContentsMargins(14, 0, 14, 0);
  column->addWidget(caption);
  hint_ = segmentLabel(QStringLiteral("Commands appear here as they end. A shell without shell integration reports none."),
                       app_kit::kitFont(12.5), p.secondaryText, this);
  hint_->setObjectName(QStringLiteral("history.hint"));
  hint_->setWordWrap(true);
  hint_->setContentsMargins(14, 0, 14, 0);
  column->addWidget(hint_);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The canvas is sized by hand to the height of the whole list, built or not, so that the scroll
  // bar is right for rows that do not exist yet. A resizable scroll area would set that size
  // itself.
  scroll_->setWidgetResizable(false);
  scroll_->viewport()->setAutoFillBackground(false);
  canvas_ = new QWidget;
  canvas_->setObjectName(QStringLiteral("history.list"));
  scroll_->setWidget(canvas_);
  column->addWidget(scroll_, 1);
  // The viewport is a widget of its own, and its resize events reach this class only through the
  // filter.
  scroll_->viewport()->installEventFilter(this);
  // Scrolling changes neither records nor heights, so it needs layoutRows() alone and not a full
  // refresh().
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { layoutRows(); });
  historyWatch_ = sources_.history.subscribe([this] { refresh(); });
}

HistorySegmentView::~HistorySegmentView() = default;

void HistorySegmentView::setHandle(session::TerminalHandle* handle) {
  // Set before subscribing, because the callback reads the member and not the argument. The
  // callback compares against what refresh() last stored, so refresh() is the one place that
  // updates the program and its state.
  handle_ = handle;
  handleWatch_ = handle != nullptr ? handle->subscribe([this] {
    // The handle changes often; only a new program line redraws.
    auto program = handle_ != nullptr ? desks::HistorySegment::foregroundProgram(*handle_) : std::nullopt;
    auto state = handle_ != nullptr ? desks::HistorySegment::programState(handle_->attention())
                                    : desks::HistorySegment::ProgramState::kRunning;
    if (program != program_ || state != programState_) refresh();
  }) : base::Observable::Subscription();
  refresh();
}

void HistorySegmentView::reset() {
  selected_.reset();
  refresh();
}

// Counts the built record rows only; the line for the running program is kept apart in
// programLine_.
int HistorySegmentView::rowsBuilt() const { return static_cast<int>(rows_.size()); }

void HistorySegmentView::refresh() {
  // The list holds pointers to records, not copies. It is fetched again on each history
  // notification, before layoutRows() follows any of them.
  records_.clear();
  // The program state needs no reset beside it, as layoutRows() reads it only while there is a
  // program.
  program_.reset();
  if (handle_ != nullptr) {
    records_ = desks::HistorySegment::paneRecords(sources_.history, *handle_);
    program_ = desks::HistorySegment::foregroundProgram(*handle_);
    programState_ = desks::HistorySegment::programState(handle_->attention());
  }
  hint_->setVisible(records_.empty() && !program_);
  int height = program_ ? kLineHeight : 0;
  bool open = false;
  // The selected id may belong to a record that is not in this list, for instance after a change
  // of handle; then no room is added for its buttons.
  for (const auto* r : records_) open = open || r->id == selected_;
  // With a program line and three records, one of them open, the height is four times kLineHeight
  // plus one kActionsHeight. This sum must agree with the positions in layoutRows(), or the last
  // rows could not be scrolled to.
  height += static_cast<int>(records_.size()) * kLineHeight + (open ? kActionsHeight : 0);
  canvas_->resize(scroll_->viewport()->width(), std::max(height, 1));
  // A computed range starts at 0 or above, so -1 matches none and forces a rebuild. That is needed
  // even when the same row numbers are in view, as other records may stand behind them. It comes
  // after the resize, which can move the scroll bar and so build rows already.
  firstBuilt_ = lastBuilt_ = -1;
  layoutRows();
}

bool HistorySegmentView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scroll_->viewport() && event->type() == QEvent::Resize) {
    // Only the width follows the viewport; the height still belongs to the list. The rows are
    // rebuilt because their texts were cut to the old width.
    canvas_->resize(scroll_->viewport()->width(), canvas_->height());
    firstBuilt_ = lastBuilt_ = -1;
    layoutRows();
  }
  return QWidget::eventFilter(watched, event);
}

// Builds the rows between the top and the bottom of the view, and no more.
void HistorySegmentView::layoutRows() {
  const int top = scroll_->verticalScrollBar()->value();
  // Counts as at least one line high, so a viewport that has no height yet still gets a row.
  const int bottom = top + std::max(scroll_->viewport()->height(), kLineHeight);
  const int head = program_ ? kLineHeight : 0;
  int openAt = -1;
  // Stays -1 when nothing is selected or the selected record is not in the list, and no row is
  // then moved down.
  for (std::size_t i = 0; i < records_.size() && selected_; ++i)
    if (records_[i]->id == *selected_) openAt = static_cast<int>(i);
  // Only rows after the open one move down. With a program line and row 2 open, row 2 starts at 3
  // * kLineHeight and row 3 at 4 * kLineHeight + kActionsHeight.
  auto yOf = [&](int i) { return head + i * kLineHeight + (openAt >= 0 && i > openAt ? kActionsHeight : 0); };
  // A first guess that leaves out the open row's buttons and starts one row early. At the very top
  // with a program line it comes to -2, which max() lifts to 0. Below an open row the guess can be
  // too far down, so the loop after it steps back until the row starts at or above the top.
  int first = std::max(0, (top - head) / kLineHeight - 1);
  while (first > 0 && yOf(first) > top) --first;
  int last = first;
  // The end is exclusive: the loop stops at the first row that starts at or below the bottom, so a
  // row cut by the edge is still built.
  const int count = static_cast<int>(records_.size());
  while (last < count && yOf(last) < bottom) ++last;
  // Scrolling by a few pixels mostly leaves the same rows in view, and then the widgets are kept.
  // Callers that need a rebuild set both members to -1 first.
  if (first == firstBuilt_ && last == lastBuilt_) return;
  firstBuilt_ = first;
  lastBuilt_ = last;
  // A row's own button may be mid-click: the old rows leave the list now
  // and go once control is back in the event loop.
  if (programLine_ != nullptr) rows_.push_back(std::exchange(programLine_, nullptr));
  for (QWidget* row : rows_) {
    row->hide();
    // Off the canvas, a row is no longer deleted along with it, so the deleteLater() that follows
    // is what frees it.
    row->setParent(nullptr);
    row->deleteLater();
  }
  rows_.clear();
  const int width = canvas_->width();
  if (program_) {
    const kit::Palette& p = kit::palette();
    const bool waiting = programState_ == desks::HistorySegment::ProgramState::kWaiting;
    auto* line = new QWidget(canvas_);
    line->setObjectName(QStringLiteral("history.program"));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(8);
    QLabel* mark = segmentLabel(QStringLiteral("●"), app_kit::kitFont(11, QFont::Bold), waiting ? p.warning : p.success, line);
    mark->setFixedWidth(12);
    mark->setAlignment(Qt::AlignCenter);
    row->addWidget(mark);
    const QFont mono = app_kit::kitFont(12, QFont::Normal, true);
    // The 120 pixels held back are for the margins, the mark, the gaps and the state word.
    QLabel* name = segmentLabel(elided(QString::fromStdString(*program_), mono, width - 120), mono, p.primaryText, line);
    name->setObjectName(QStringLiteral("history.programName"));
    row->addWidget(name, 1);
    QLabel* state = segmentLabel(segmentText(desks::HistorySegment::stateWord(programState_)), app_kit::kitFont(11),
                                 p.tertiaryText, line);
    state->setObjectName(QStringLiteral("history.programState"));
    row->addWidget(state);
    // The line sits at the top of the canvas and scrolls away with the rows; head keeps the first
    // record clear of it.
    line->setGeometry(0, 0, width, kLineHeight);
    line->show();
    programLine_ = line;
  }
  for (int i = first; i < last; ++i) {
    QWidget* row = entry(*records_[static_cast<std::size_t>(i)], canvas_);
    // The extra height is the same that yOf() adds for the rows below and refresh() adds to the
    // canvas; the three must change together.
    const int height = kLineHeight + (i == openAt ? kActionsHeight : 0);
    row->setGeometry(0, yOf(i), width, height);
    row->show();
    rows_.push_back(row);
  }
}

QWidget* HistorySegmentView::entry(const attention::CommandRecord& record, QWidget* parent) {
  const kit::Palette& p = kit::palette();
  const bool open = selected_ == record.id;
  QWidget* box = open ? new SegmentCard(0, p.selectionFill, std::nullopt, parent) : new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const QString command = QString::fromStdString(record.command);
  auto* line = new SegmentPlainButton(box);
  line->setObjectName(QStringLiteral("history.") + command);
  line->setFixedHeight(kLineHeight);
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(14, 0, 14, 0);
  row->setSpacing(8);
  const auto mark = desks::HistorySegment::mark(record);
  QLabel* markLabel = passLabel(segmentText(mark.glyph), app_kit::kitFont(11, QFont::Bold),
                                mark.failed ? p.danger : p.success, line);
  markLabel->setObjectName(QStringLiteral("history.mark"));
  markLabel->setFixedWidth(12);
  markLabel->setAlignment(Qt::AlignCenter);
  row->addWidget(markLabel);
  const QString time = QString::fromStdString(desks::HistorySegment::timeText(record, [](attention::HistoryTime at) {
    // QDateTime counts from the start of 1970 in UTC and gives local time, so the history clock
    // has to count from the same epoch.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    return QLocale::system().toString(QDateTime::fromMSecsSinceEpoch(ms).time(), QLocale::ShortFormat).toStdString();
  }));
  const QFont small = app_kit::kitFont(11);
  const QFont mono = app_kit::kitFont(12, QFont::Normal, true);
  const int timeWidth = QFontMetrics(small).horizontalAdvance(time) + 2;
  // Takes off 28 for the two side margins, 12 for the mark and 16 for the two gaps. On a canvas
  // 310 wide with a time 40 pixels long, timeWidth is 42 and the command gets 212. In a very
  // narrow panel it keeps at least 20.
  const int commandWidth = std::max(20, parent->width() - 28 - 12 - 16 - timeWidth);
  QLabel* commandLabel = passLabel(elided(command, mono, commandWidth), mono, p.primaryText, line);
  commandLabel->setObjectName(QStringLiteral("history.command"));
  row->addWidget(commandLabel, 1);
  QLabel* timeLabel = passLabel(time, small, p.tertiaryText, line);
  timeLabel->setObjectName(QStringLiteral("history.time"));
  // Keeps the time whole when the row is tight; the command is the part that gets shortened.
  timeLabel->setMinimumWidth(timeWidth);
  row->addWidget(timeLabel);
  connect(line, &QPushButton::clicked, this, [this, id = record.id] { select(id); });
  column->addWidget(line);
  if (open) {
    auto* actions = new QHBoxLayout;
    // The left margin of 34 is the row's margin of 14, the mark's 12 and the gap of 8, so the
    // buttons line up with the command text.
    actions->setContentsMargins(34, 0, 14, 8);
    actions->setSpacing(8);
    auto* again = kitButton(QStringLiteral("Run Again"), app_kit::NVButtonStyle::Kind::kPrimary, 28, box);
    again->setObjectName(QStringLiteral("history.runAgain"));
    auto* copy = kitButton(QStringLiteral("Copy"), app_kit::NVButtonStyle::Kind::kSecondary, 28, box);
    copy->setObjectName(QStringLiteral("history.copy"));
    // The text is copied, since the record may be gone from the history by the time of the click.
    // Without a handle nothing is sent, but the row closes all the same.
    connect(again, &QPushButton::clicked, this, [this, text = record.command] {
      if (handle_ != nullptr) {
        sources_.session->write(text, true, handle_->id());
        sources_.session->write("\r", false, handle_->id());
      }
      selected_.reset();
      refresh();
    });
    connect(copy, &QPushButton::clicked, this, [text = record.command] {
      QClipboard* clipboard = QApplication::clipboard();
      clipboard->clear();
      clipboard->setText(QString::fromStdString(text));
    });
    actions->addWidget(again);
    actions->addWidget(copy);
    actions->addStretch(1);
    column->addLayout(actions);
  }
  return box;
}

void HistorySegmentView::select(const hosts::Uuid& id) {
  // A click on the open row closes it and a click on another moves the selection there. Either way
  // the canvas height and the rows below may change, so a full refresh follows.
  selected_ = selected_ == id ? std::nullopt : std::optional(id);
  refresh();
}

// ---- Info

InfoSegmentView::InfoSegmentView(PanelSources& sources, QWidget* parent) : QScrollArea(parent), sources_(sources) {
  setFrameShape(QFrame::NoFrame);
  // The content takes the viewport's width, which is what makes the long values wrap, as sideways
  // scrolling is off.
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
  // The session must already be set when this view is made; the other two views need it only at a
  // click.
  deviceWatch_ = sources_.session->deviceName().subscribe([this] { refresh(); });
}

void InfoSegmentView::setHandle(session::TerminalHandle* handle) {
  handle_ = handle;
  // Makes the next refresh() draw even if the new handle's facts equal the old ones. If the view
  // is hidden now, the flag stays down until showEvent() calls refresh().
  drawn_ = false;
  handleWatch_ = handle != nullptr ? handle->subscribe([this] { refresh(); }) : base::Observable::Subscription();
  refresh();
}

void InfoSegmentView::showEvent(QShowEvent* event) {
  QScrollArea::showEvent(event);
  // Catches up on the notifications that refresh() passed over while the view was hidden.
  refresh();
}

void InfoSegmentView::refresh() {
  // Built when it comes into view: every window has a panel, most start
  // closed, and its rows' monospaced font costs a first window milliseconds.
  if (handle_ == nullptr || !isVisible()) return;
  auto rows = desks::InfoSegment::rows(*handle_, sources_.connect, sources_.session->deviceName().name(), sources_.home);
  // All ports in one string, to compare with the last draw: port 8080 open on every address for
  // node gives "8080*node" and a line break. A detail shown in the port rows has to be part of it,
  // or a change to it alone would not be drawn.
  std::string ports;
  for (const auto& port : handle_->info().ports())
    ports += std::to_string(port.port()) + (port.everywhere() ? "*" : "") + port.process() + "\n";
  const auto button = desks::InfoSegment::portButton(*handle_);
  // The handle notifies for much the segment does not show.
  if (drawn_ && rows == rows_ && ports == ports_ && button == button_) return;
  rows_ = rows;
  ports_ = ports;
  button_ = button;
  drawn_ = true;

  const kit::Palette& p = kit::palette();
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("info.content"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(14);
  auto* facts = new app_kit::NVCard(12, content);
  auto* factRows = new QVBoxLayout(facts);
  factRows->setContentsMargins(0, 0, 0, 0);
  factRows->setSpacing(0);
  const QFont mono = app_kit::kitFont(12, QFont::Normal, true);
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (i > 0) factRows->addWidget(hairline(facts));
    auto* line = new QWidget(facts);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);
    QLabel* label = segmentLabel(QString::fromStdString(rows_[i].label), app_kit::kitFont(12), p.secondaryText, line);
    // The same width in each row puts the values in one column.
    label->setFixedWidth(64);
    row->addWidget(label, 0, Qt::AlignTop);
    const bool blank = rows_[i].value.empty();
    QLabel* value = segmentLabel(blank ? QStringLiteral("—") : QString::fromStdString(rows_[i].value), mono,
                                 blank ? p.tertiaryText : p.primaryText, line);
    value->setObjectName(QStringLiteral("info.") + QString::fromStdString(rows_[i].label));
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value->setWordWrap(true);
    value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A long path is one word: it must not widen the card past the column.
    value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(value, 1, Qt::AlignTop);
    factRows->addWidget(line);
  }
  column->addWidget(facts);

  const auto& listening = handle_->info().ports();
  if (!listening.empty()) {
    auto* section = new QWidget(content);
    section->setObjectName(QStringLiteral("info.ports"));
    auto* sectionColumn = new QVBoxLayout(section);
    sectionColumn->setContentsMargins(0, 0, 0, 0);
    sectionColumn->setSpacing(6);
    sectionColumn->addWidget(new app_kit::SectionHeading(QStringLiteral("Listening ports"), {}, nullptr, section));
    auto* card = new app_kit::NVCard(12, section);
    auto* portRows = new QVBoxLayout(card);
    portRows->setContentsMargins(0, 0, 0, 0);
    portRows->setSpacing(0);
    for (int i = 0; i < listening.size(); ++i) {
      const ::terminal::v1::TerminalPort& port = listening[i];
      if (i > 0) portRows->addWidget(hairline(card));
      auto* line = new QWidget(card);
      line->setObjectName(QStringLiteral("info.port.%1").arg(port.port()));
      auto* row = new QHBoxLayout(line);
      row->setContentsMargins(12, 8, 12, 8);
      row->setSpacing(10);
      row->addWidget(segmentLabel(QStringLiteral(":%1").arg(port.port()), app_kit::kitFont(12.5, QFont::Medium, true),
                                  p.accent, line));
      QLabel* process = segmentLabel(port.process().empty() ? QStringLiteral("—") : QString::fromStdString(port.process()),
                                     app_kit::kitFont(12), p.secondaryText, line);
      process->setObjectName(QStringLiteral("info.process"));
      // A long program name gives way before the row outgrows the panel.
      process->setMinimumWidth(24);
      row->addWidget(process);
      row->addStretch(1);
      if (port.everywhere()) {
        QLabel* all = segmentLabel(QStringLiteral("all addresses"), app_kit::kitFont(11), p.tertiaryText, line);
        all->setObjectName(QStringLiteral("info.everywhere"));
        row->addWidget(all);
      }
      // Some terminals offer no action on a port, and the row then ends without a button. Forward
      // and Open differ in wording only: both call forwardPort.
      if (button_ != desks::InfoSegment::PortButton::kNone) {
        const bool forward = button_ == desks::InfoSegment::PortButton::kForward;
        auto* open = new QPushButton(forward ? QStringLiteral("Forward") : QStringLiteral("Open"), line);
        open->setObjectName(QStringLiteral("info.open"));
        open->setFlat(true);
        open->setCursor(Qt::PointingHandCursor);
        open->setFont(app_kit::kitFont(12, QFont::Medium));
        // As wide as its word: the style's least button width would push
        // the row past the panel's edge.
        open->setFixedWidth(open->fontMetrics().horizontalAdvance(open->text()) + 12);
        app_kit::tint(open, QPalette::ButtonText, p.accent);
        open->setToolTip(forward ? QStringLiteral("Open this port here (Port Forwarding)")
                                 : QStringLiteral("Open it in the browser"));
        // The port is captured by value, because the handle's list may be replaced while the
        // button is still on screen. The handle may have become null and forwardPort may hold no
        // function; a click then does nothing.
        connect(open, &QPushButton::clicked, this, [this, port] {
          if (handle_ != nullptr && sources_.forwardPort) sources_.forwardPort(port, *handle_);
        });
        row->addWidget(open);
      }
      portRows->addWidget(line);
    }
    sectionColumn->addWidget(card);
    column->addWidget(section);
  }
  column->addStretch(1);
  // There is no old content at the first draw. Later it is deleted from the event loop, as a
  // refresh may start from a button inside it.
  if (QWidget* old = takeWidget()) old->deleteLater();
  setWidget(content);
}

}  // namespace norvo::app_panel

#include "moc_panel_segments.cpp"
