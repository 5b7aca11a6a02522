/*
 * Draws the help page from three sources: the window's history, the help library and the search
 * text. Clicks on rows, buttons and links don't change the page themselves; they call the history,
 * whose notification comes back through historyChanged and redraws the list, buttons, document and
 * alert. A document starts as a column of block slots that are built when they come near the view.
 * Scrolling to a heading therefore runs in steps over the event loop: build the blocks above it,
 * wait for their heights, then measure and animate.
 */
#include "app/help/help_view.h"

#include <QAbstractButton>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/help/help_blocks.h"
#include "app/kit/appearance.h"
#include "app/kit/artwork.h"
#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "app/kit/dialog_sheet.h"
#include "app/kit/dialog_view.h"
#include "app/kit/plain_label.h"
#include "app/help/help_colours.h"
#include "kit/palette.h"

namespace norvo::app_help {

namespace {

constexpr int kSidebarWidth = 250;
constexpr int kBarHeight = 44;
// The most the document's column may take, its margins included; a narrower pane makes it
// narrower.
constexpr int kColumnWidth = 760;
constexpr int kScrollMillis = 250;
// Event-loop rounds a scroll waits for the layout of the blocks above its place.
constexpr int kLayoutRounds = 8;

QString q(const std::string& text) { return QString::fromStdString(text); }

// A document's row in the sidebar: its symbol and title on a rounded fill
// while it is the document shown. The whole row takes clicks.
class DocumentRow : public QAbstractButton {
 public:
  // The selected state is fixed for the row's life. When another document is shown, renderList
  // makes new rows instead of changing these.
  DocumentRow(const helpbook::HelpDocument& document, bool selected, QWidget* parent)
      : QAbstractButton(parent), selected_(selected) {
    setObjectName(q("help.document." + document.file()));
    setText(q(document.title()));
    setAccessibleName(text());
    setFixedHeight(30);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
    setProperty("selected", selected);
    // Colours are resolved while painting, so a repaint is enough to follow a change of
    // appearance.
    connect(&app_kit::Appearance::instance(), &app_kit::Appearance::changed, this, qOverload<>(&QWidget::update));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (selected_) {
      p.setPen(Qt::NoPen);
      p.setBrush(app_kit::resolved(kit::palette().selectionFill));
      p.drawRoundedRect(QRectF(rect()), 7, 7);
    }
    // A 12.5 square centred in a 16 wide slot that starts at 8: its left edge is at 8 + 1.75 =
    // 9.75, and in a row 30 high its top is at 8.75.
    const QRectF symbol(8 + (16 - 12.5) / 2, (height() - 12.5) / 2, 12.5, 12.5);
    app_kit::drawSymbol(p, symbol, "doc.text",
                        app_kit::resolved(selected_ ? kit::palette().accent : kit::palette().secondaryText));
    p.setFont(app_kit::kitFont(13));
    p.setPen(app_kit::resolved(kit::palette().primaryText));
    // The title starts at 33, after the symbol's slot and a gap of 9, and ends 8 before the right
    // edge: in a row 226 wide it has 185.
    const QRect title(8 + 16 + 9, 0, width() - (8 + 16 + 9) - 8, height());
    p.drawText(title, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideRight, title.width()));
  }
  // The sidebar's width less its two side margins of 12.
  QSize sizeHint() const override { return {kSidebarWidth - 24, 30}; }

 private:
  bool selected_;
};

// Back or Forward on the bar: a chevron in the accent colour, dimmed while
// there is nowhere to go.
class StepButton : public QAbstractButton {
 public:
  // Keeps the symbol's pointer and not a copy, so the name must outlive the button, as a string
  // literal does. The object name comes from the lowercased name: "Back" gives "help.back".
  StepButton(const char* symbol, const QString& name, QWidget* parent) : QAbstractButton(parent), symbol_(symbol) {
    setObjectName("help." + name.toLower());
    setAccessibleName(name);
    setToolTip(name);
    setFixedSize(30, 28);
    setFocusPolicy(Qt::NoFocus);
    connect(&app_kit::Appearance::instance(), &app_kit::Appearance::changed, this, qOverload<>(&QWidget::update));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QColor colour = app_kit::resolved(kit::palette().accent);
    if (!isEnabled()) colour = app_kit::resolved(kit::palette().tertiaryText);
    const double side = 15;
    app_kit::drawSymbol(p, QRectF((width() - side) / 2, (height() - side) / 2, side, side), symbol_, colour);
  }

 private:
  const char* symbol_;
};

}  // namespace

// The name goes in as it stands, between curly quotes: "a.md" and "Norvo" give “a.md” is a
// document of Norvo's source, not of its help.
std::string HelpView::missingMessage(const std::string& name, const std::string& appName) {
  return "\u201C" + name + "\u201D is a document of " + appName + "'s source, not of its help.";
}

HelpView::HelpView(Sources sources, Search search, OpenOutside openOutside, QWidget* parent)
    : QWidget(parent), sources_(std::move(sources)), searchBinding_(std::move(search)),
      openOutside_(std::move(openOutside)) {
  setObjectName("help.page");
  sheet_ = new app_kit::DialogSheet(this, alert_);
  // Without a library the page is one centred label. Nothing is subscribed and the search field,
  // list, buttons and document stay null, so the methods that use them must not be reached from
  // here.
  if (sources_.library == nullptr) {
    auto* column = new QVBoxLayout(this);
    auto* absent = app_kit::plainLabel("Help is not in this build.", 13, kit::palette().secondaryText, this);
    absent->setObjectName("help.absent");
    absent->setAlignment(Qt::AlignCenter);
    column->addWidget(absent, 1, Qt::AlignCenter);
    return;
  }
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(makeSidebar());
  auto* line = new HelpFill(colours::hairline(), 0, this);
  line->setFixedWidth(1);
  row->addWidget(line);
  row->addWidget(makePane(), 1);

  // Subscribed once the widgets exist, since the callbacks use them. The first drawing below is
  // done by hand, because a history that already has a place sends no notice of it.
  historyWatch_ = sources_.navigation->subscribe([this] { historyChanged(); });
  if (searchBinding_.changed != nullptr) searchWatch_ = searchBinding_.changed->subscribe([this] { searchChanged(); });
  renderList();
  renderButtons();
  renderDocument();
  // A name already missing when the page is made raises its alert at once.
  renderAlert();
}

HelpView::~HelpView() = default;

QWidget* HelpView::makeSidebar() {
  auto* sidebar = new HelpFill(colours::sidebarFill(), 0, this);
  sidebar->setFixedWidth(kSidebarWidth);
  auto* column = new QVBoxLayout(sidebar);
  column->setContentsMargins(12, 14, 12, 0);
  column->setSpacing(10);
  search_ = new app_kit::NVSearchField("Search Help", 32, sidebar);
  search_->setObjectName("help.search");
  // Filled before the signal is connected, so the starting text is not written back to the
  // binding.
  search_->setText(q(searchBinding_.get ? searchBinding_.get() : std::string()));
  connect(search_, &app_kit::NVSearchField::textChanged, this, [this](const QString& text) {
    if (searchBinding_.set) searchBinding_.set(text.toStdString());
    // A binding without a model to tell the page draws the list itself.
    if (searchBinding_.changed == nullptr) searchChanged();
  });
  column->addWidget(search_);
  auto* scroll = new QScrollArea(sidebar);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_ = new QWidget();
  listColumn_ = new QVBoxLayout(list_);
  listColumn_->setContentsMargins(0, 0, 0, 12);
  listColumn_->setSpacing(2);
  app_kit::showThrough(scroll, list_);
  column->addWidget(scroll, 1);
  return sidebar;
}

QWidget* HelpView::makePane() {
  auto* pane = new HelpFill(colours::pageFill(), 0, this);
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The bar: the buttons at the left, a hairline along its bottom edge.
  auto* bar = new QWidget(pane);
  bar->setFixedHeight(kBarHeight);
  auto* barColumn = new QVBoxLayout(bar);
  barColumn->setContentsMargins(0, 0, 0, 0);
  barColumn->setSpacing(0);
  auto* buttons = new QHBoxLayout();
  buttons->setContentsMargins(16, 0, 16, 0);
  buttons->setSpacing(4);
  // The buttons keep their size: the room around them is stretch, so the
  // line stays on the bottom edge.
  barColumn->addStretch(1);
  barColumn->addLayout(buttons);
  barColumn->addStretch(1);
  auto* underline = new HelpFill(colours::hairline(), 0, bar);
  underline->setFixedHeight(1);
  barColumn->addWidget(underline);
  back_ = new StepButton("chevron.left", "Back", bar);
  forward_ = new StepButton("chevron.right", "Forward", bar);
  buttons->addWidget(back_);
  buttons->addWidget(forward_);
  buttons->addStretch(1);
  // The library is dereferenced without a check in both handlers; the pane is made only after the
  // constructor has found one.
  connect(back_, &QAbstractButton::clicked, this, [this] { sources_.navigation->goBack(*sources_.library); });
  connect(forward_, &QAbstractButton::clicked, this, [this] { sources_.navigation->goForward(*sources_.library); });
  column->addWidget(bar);
  document_ = new QScrollArea(pane);
  document_->setObjectName("help.document");
  document_->setFrameShape(QFrame::NoFrame);
  document_->setWidgetResizable(true);
  document_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  document_->viewport()->setAutoFillBackground(false);
  // Blocks are built as scrolling brings them near, including the steps of an animated scroll.
  connect(document_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { buildVisible(); });
  column->addWidget(document_, 1);
  return pane;
}

// Needs a library, so it may be called only on a page that has one. Empty when the history shows
// no place.
std::optional<helpbook::HelpPlace> HelpView::place() const {
  return sources_.navigation->shownPlace(*sources_.library);
}

// ---- Following the history and the search

void HelpView::historyChanged() {
  // Drawn again on each change, because the selected row follows the place shown.
  renderList();
  renderButtons();
  renderDocument();
  // Comes after renderDocument, which asks for a scroll itself when the document changes and so
  // records the serial. What is left for this line is a move within the same document. A notice
  // with an unchanged serial, such as one about the alert, leaves the reader's position alone.
  if (sources_.navigation->serial() != scrolledSerial_) requestScroll();
  renderAlert();
}

void HelpView::searchChanged() {
  const std::string text = searchBinding_.get ? searchBinding_.get() : search_->text().toStdString();
  if (search_->text().toStdString() != text) {
    // Without this, setting the text would fire textChanged and write the same text to the binding
    // again.
    const QSignalBlocker quiet(search_);
    search_->setText(q(text));
  }
  // The list is left alone when it already shows this query, which spares the rows and the list's
  // position.
  if (listedQuery_ != text) renderList();
}

void HelpView::renderList() {
  const std::string query = searchBinding_.get ? searchBinding_.get() : search_->text().toStdString();
  const std::optional<helpbook::HelpPlace> shown = place();
  const std::string selectedFile = shown ? shown->file : std::string();
  listedQuery_ = query;
  // The row clicked may be the one asking: the old rows go once it returns.
  while (QLayoutItem* item = listColumn_->takeAt(0)) {
    // The stretch at the end of the list has no widget. takeAt hands the item over, so it is
    // deleted here in either case.
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  // The old rows and label are about to be deleted, so no pointer to them may stay behind.
  rows_.clear();
  noMatch_ = nullptr;
  const std::vector<helpbook::HelpGroup> groups = sources_.library->search(query);
  if (groups.empty()) {
    noMatch_ = app_kit::plainLabel(q("No document holds \u201C" + query + "\u201D."), 12.5,
                                   kit::palette().secondaryText, list_);
    noMatch_->setObjectName("help.noMatch");
    noMatch_->setWordWrap(true);
    noMatch_->setContentsMargins(8, 6, 8, 0);
    listColumn_->addWidget(noMatch_);
  }
  for (const helpbook::HelpGroup& group : groups) {
    auto* name = app_kit::plainLabel(q(group.name), 11.5, kit::palette().tertiaryText, list_, QFont::DemiBold);
    name->setContentsMargins(8, 12, 8, 4);
    listColumn_->addWidget(name);
    for (const helpbook::HelpDocument& document : group.documents) {
      auto* row = new DocumentRow(document, document.file() == selectedFile, list_);
      // Copied into the handler because the groups are local to this call, while the row lives on.
      const std::string file = document.file();
      // No anchor is given, so a row leads to the top of its document.
      connect(row, &QAbstractButton::clicked, this,
              [this, file] { sources_.navigation->go(file, std::nullopt, *sources_.library); });
      listColumn_->addWidget(row);
      rows_.push_back(row);
    }
  }
  listColumn_->addStretch(1);
}

void HelpView::renderButtons() {
  back_->setEnabled(!sources_.navigation->back().empty());
  forward_->setEnabled(!sources_.navigation->forward().empty());
}

void HelpView::renderDocument() {
  const std::optional<helpbook::HelpPlace> shown = place();
  const helpbook::HelpDocument* document = shown ? sources_.library->document(shown->file) : nullptr;
  const std::string file = document != nullptr ? document->file() : std::string();
  // A redraw for the same document would lose the position and the blocks built. The widget check
  // lets the first call through even without a document, when both names are empty.
  if (file == shownFile_ && document_->widget() != nullptr) return;
  // A new document starts at its top with its blocks made afresh.
  shownFile_ = file;
  // Cleared before the old content goes, since the slots belong to it.
  blocks_.clear();
  // The animation drives the scroll bar, which both documents share; left running, it would move
  // the new one.
  if (scrollAnimation_) scrollAnimation_->stop();
  auto* content = new QWidget();
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  auto* column = new QWidget(content);
  // With side margins of 28, a full column of 760 leaves 704 for the blocks.
  column->setMaximumWidth(kColumnWidth);
  auto* stack = new QVBoxLayout(column);
  stack->setContentsMargins(28, 20, 28, 20);
  stack->setSpacing(12);
  if (document != nullptr) {
    const OpenURL open = [this](const QUrl& url) { openLink(url); };
    for (const helpbook::MarkdownBlock& block : document->blocks()) {
      auto* slot = new HelpBlockSlot(block, sources_.folder, open, column);
      stack->addWidget(slot);
      blocks_.push_back(slot);
    }
  }
  stack->addStretch(1);
  // The column grows until it reaches its greatest width, and the spacer after it takes the rest,
  // which keeps the text at the left.
  row->addWidget(column, 1);
  row->addStretch(0);
  // A link clicked in the old document may be what moved the history.
  if (QWidget* old = document_->takeWidget()) {
    old->hide();
    old->deleteLater();
  }
  app_kit::showThrough(document_, content);
  // The bar may still hold the old document's position.
  document_->verticalScrollBar()->setValue(0);
  requestScroll();
  // Deferred because the slots have no places yet. It is queued after the scroll just requested,
  // so that one gets its turn first.
  QTimer::singleShot(0, this, [this] { buildVisible(); });
}

// `last` is included, and a range past the end is cut to the blocks there are.
bool HelpView::buildBlocks(std::size_t first, std::size_t last) {
  bool any = false;
  for (std::size_t i = first; i <= last && i < blocks_.size(); ++i) {
    // Read before build(), which changes the answer.
    any |= !blocks_[i]->built();
    blocks_[i]->build();
  }
  return any;
}

void HelpView::buildVisible() {
  QWidget* content = document_->widget();
  if (content == nullptr || blocks_.empty() || !isVisible()) return;
  const int top = document_->verticalScrollBar()->value();
  // With a view 600 high scrolled to 1000, this covers 1000 to 2200: the view and one more below
  // it.
  const int bottom = top + 2 * document_->viewport()->height();
  bool any = false;
  for (std::size_t i = 0; i < blocks_.size(); ++i) {
    const int y = blocks_[i]->mapTo(content, QPoint(0, 0)).y();
    // The slots are stacked downwards, so the first one below the range ends the search.
    if (y > bottom) break;
    // With the top at 1000, a block at 900 that is 80 high ends at 980 and is passed over, while
    // one 100 high just touches the view and is built.
    if (y + blocks_[i]->height() >= top) any |= buildBlocks(i, i);
  }
  // Built blocks take their own heights: others may have come into view.
  if (any) QTimer::singleShot(0, this, [this] { buildVisible(); });
}

void HelpView::renderAlert() {
  const std::optional<std::string>& missing = sources_.navigation->missing();
  // The history reports other changes too; an alert already raised for this name is not set again.
  if (missing == alerted_) return;
  alerted_ = missing;
  if (!missing) {
    alert_.clear();
    return;
  }
  // The handlers hold the history, which outlives the page, and not the page itself.
  helpbook::HelpNavigation* navigation = sources_.navigation;
  kit::DialogContent content(kit::DialogContent::Glyph{"?", kit::DialogContent::Tone::kTint}, "Not in Help");
  content.paragraphs = {missingMessage(*missing, sources_.appName)};
  // OK and cancel only clear the name in the history. The alert itself is cleared above, when this
  // method next finds no missing name.
  content.actions = {{"OK", kit::DialogContent::Action::Kind::kPrimary,
                      [navigation](const std::string&) { navigation->setMissing(std::nullopt); }}};
  content.cancel = [navigation] { navigation->setMissing(std::nullopt); };
  alert_.set(std::move(content));
}

// ---- Links and scrolling

void HelpView::openLink(const QUrl& url) {
  // follow moves the history or marks a name as missing by itself, and returns an address only
  // when it lies outside the help. The encoded form is passed, so a space arrives as %20.
  const std::optional<std::string> outside =
      sources_.navigation->follow(url.toString(QUrl::FullyEncoded).toStdString(), *sources_.library);
  // Calling an empty std::function would throw.
  if (outside && openOutside_) openOutside_(*outside);
}

void HelpView::requestScroll() {
  // Recorded at the request, not at the arrival, so further notices with this serial don't start
  // the scroll over.
  scrolledSerial_ = sources_.navigation->serial();
  scrollPending_ = true;
  layoutWaits_ = 0;
  // After the scroll area has laid out the blocks it was just given.
  QTimer::singleShot(0, this, [this] { scrollToPlace(); });
}

void HelpView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A request made while the page was hidden stays pending, as scrollToPlace returns early then,
  // and is taken up here.
  if (scrollPending_) QTimer::singleShot(0, this, [this] { scrollToPlace(); });
}

// `through` is included. A block 40 high whose width asks for 120 has not been laid out since it
// was built, and the places below it would be 80 too high.
bool HelpView::laidOut(std::size_t through) const {
  for (std::size_t i = 0; i <= through && i < blocks_.size(); ++i)
    if (blocks_[i]->height() != blocks_[i]->heightForWidth(blocks_[i]->width())) return false;
  return true;
}

// Also true while the scroll still waits for layout, before there is an animation. The guarded
// pointer turns null when a finished animation deletes itself.
bool HelpView::scrolling() const {
  return scrollPending_ || (scrollAnimation_ && scrollAnimation_->state() == QAbstractAnimation::Running);
}

void HelpView::scrollToPlace() {
  // Returning here while hidden leaves the request pending for showEvent.
  if (!scrollPending_ || document_ == nullptr || !isVisible()) return;
  QScrollBar* bar = document_->verticalScrollBar();
  const std::optional<helpbook::HelpPlace> shown = place();
  const helpbook::HelpDocument* document = shown ? sources_.library->document(shown->file) : nullptr;
  // An empty list for the case without a document, so the lookup below needs no branch of its own.
  static const std::vector<helpbook::MarkdownBlock> kNone;
  // A place without an anchor and an anchor that no block answers to both give 0.
  const std::size_t index = shown && shown->anchor
                                ? helpbook::MarkdownDocument::blockIndex(*shown->anchor, document ? document->blocks() : kNone)
                                      .value_or(0)
                                : 0;
  // The first block has none above it that could shift it, so it needs no waiting.
  if (index > 0 && index < blocks_.size()) {
    // The blocks above take their real heights before the place is
    // measured, and those of a view's height below it, so the page can
    // scroll that far.
    std::size_t last = index;
    for (int below = 0; last + 1 < blocks_.size() && below < document_->viewport()->height(); ++last)
      below += blocks_[last]->heightForWidth(blocks_[last]->width());
    // Built blocks ask for a new layout, and each layout done can ask for the
    // next (the column, then the scroll area's content): until the blocks
    // above have their heights, the place would be measured among blocks
    // still squeezed into the old content.
    if (buildBlocks(0, last) || (!laidOut(index) && layoutWaits_++ < kLayoutRounds)) {
      QTimer::singleShot(0, this, [this] { scrollToPlace(); });
      return;
    }
  }
  scrollPending_ = false;
  if (scrollAnimation_) scrollAnimation_->stop();
  // A place without an anchor is the document's top, reached at once. The index check also covers
  // a document with no blocks, where 0 is already past the end.
  if (!shown || !shown->anchor || index >= blocks_.size()) {
    bar->setValue(0);
    return;
  }
  // A heading near the end can't reach the top of the view: at 1900 with a maximum of 1500, the
  // target is 1500.
  const int target = std::clamp(blocks_[index]->mapTo(document_->widget(), QPoint(0, 0)).y(), 0, bar->maximum());
  auto* animation = new QPropertyAnimation(bar, "value", this);
  animation->setDuration(kScrollMillis);
  animation->setEasingCurve(QEasingCurve::InOutQuad);
  animation->setStartValue(bar->value());
  animation->setEndValue(target);
  scrollAnimation_ = animation;
  // The animation deletes itself when it ends or is stopped, which is why it is held in a guarded
  // pointer.
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace norvo::app_help

#include "moc_help_view.cpp"
