/*
 * Shows the snippet book as a page of grouped rows, or a centred invitation when the book is
 * empty. Nothing in the list is updated in place: render() builds it anew from the book whenever
 * the snippets, the host book, the sync state or the search text changes. Rows and section feet
 * are drop zones that report to the page, which keeps the single current target and turns a drop
 * into a move in the model. The model's notice then brings the new order back through render().
 * Edits go through one editor sheet at a time.
 */
#include "app/snippets/snippets_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/kit/artwork.h"
#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "app/kit/dialog_sheet.h"
#include "app/kit/plain_label.h"
#include "app/kit/tiles.h"
#include "app/snippets/snippet_tile.h"
#include "app/snippets/snippets_text.h"
#include "connect/snippet_hosts.h"
#include "connect/snippet_views.h"
#include "kit/palette.h"

namespace norvo::app_snippets {

using snippets::Snippet;

namespace {

// The empty page's column.
constexpr int kEmptyWidth = 440;

// The result holds one text at most. An empty list stands for a drag without text, and
// dropOnFoot() checks for it before it reads the first entry.
std::vector<std::string> droppedTexts(const QMimeData* data) {
  if (data == nullptr || !data->hasText()) return {};
  return {data->text().toStdString()};
}

QLabel* oneLine(const QString& text, QFont font, const kit::AdaptiveColour& colour, QWidget* parent) {
  auto* label = new QLabel(parent);
  // Set before the text, so that a title such as "<b>x</b>" shows as typed instead of being taken
  // for rich text.
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  app_kit::tint(label, QPalette::WindowText, colour);
  label->setText(text);
  return label;
}

// A zone that takes drops: a snippet's row or a section's foot. It tells
// the page where a drag is, draws the indicator when the page's target is
// itself, and hands a drop to the page.
class DropZone : public QWidget {
 public:
  DropZone(SnippetsView& page, SnippetsView::DropTarget zone, QWidget* parent)
      : QWidget(parent), page_(page), zone_(std::move(zone)) {
    // setTarget() also goes by this flag to find the zones it must repaint, so a zone that stopped
    // accepting drops would keep a stale indicator.
    setAcceptDrops(true);
  }

 protected:
  bool targeted() const { return page_.target() == zone_; }
  void dragEnterEvent(QDragEnterEvent* event) override {
    // Only the presence of text is checked here, so text dragged from elsewhere lights the zone
    // too. Whether it names a snippet is settled at the drop.
    if (!event->mimeData()->hasText()) return;
    page_.enter(zone_);
    event->acceptProposedAction();
  }
  void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
  void dragLeaveEvent(QDragLeaveEvent*) override { page_.leave(zone_); }
  void dropEvent(QDropEvent* event) override {
    const std::vector<std::string> texts = droppedTexts(event->mimeData());
    // A row passes its own snippet as the one to insert before. A foot has no snippet, so the page
    // works out the end of the group.
    const bool taken = zone_.kind == SnippetsView::DropTarget::Kind::kRow
                           ? page_.drop(texts, zone_.id, zone_.group)
                           : page_.dropOnFoot(texts, zone_.group);
    event->setDropAction(Qt::MoveAction);
    // A refused drop stays unaccepted, which tells the drag's source that nothing was moved.
    event->setAccepted(taken);
  }
  // The line is 2 high and starts at y. A row draws it at its top edge, where the dropped snippet
  // would go in; a foot, 10 high, draws it from 4 to 6, in its middle.
  void paintIndicator(QPainter& painter, double y) {
    if (!targeted()) return;
    painter.fillRect(QRectF(0, y, width(), 2), app_kit::resolved(kit::palette().accent));
  }

  SnippetsView& page_;
  SnippetsView::DropTarget zone_;
};

class SnippetRow : public DropZone {
 public:
  // The row keeps its own copy of the snippet, so it does not depend on the book's storage staying
  // put. A change in the book reaches it only as a new row from render().
  SnippetRow(SnippetsView& page, const Snippet& snippet, const std::string& group, QWidget* parent)
      : DropZone(page, {SnippetsView::DropTarget::Kind::kRow, snippet.id, group}, parent), snippet_(snippet) {
    setObjectName(QStringLiteral("snippets.row.") + q(snippet.title()));
    setFixedHeight(54);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paintIndicator(painter, 0);
  }
  void mousePressEvent(QMouseEvent* event) override {
    // Only a left press arms a drag. Moves with the left button held are measured from this point.
    if (event->button() == Qt::LeftButton) pressedAt_ = event->position().toPoint();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!(event->buttons() & Qt::LeftButton) || !pressedAt_) return;
    if ((event->position().toPoint() - *pressedAt_).manhattanLength() < QApplication::startDragDistance()) return;
    // Cleared before the drag starts, because exec() runs an event loop of its own: another drag
    // then needs a new press.
    pressedAt_.reset();
    auto* data = new QMimeData;
    // The payload is the snippet's id as text, the form dropOnFoot() parses again. The title or
    // the snippet's text would not be found in the book.
    data->setText(q(snippet_.id.text()));
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(preview());
    // This is where the tile's top left corner lies in the preview. Before the turn it is at 190 -
    // 166 = 24 and 40 - 15 = 25, and the turn lowers the left side by a little under 2.
    drag->setHotSpot(QPoint(24, 27));
    drag->exec(Qt::MoveAction);
  }
  void contextMenuEvent(QContextMenuEvent* event) override {
    QMenu menu(this);
    const Snippet snippet = snippet_;
    SnippetsView* page = &page_;
    menu.addAction(QStringLiteral("Edit…"), this, [page, snippet] { page->edit(snippet); });
    menu.addAction(QStringLiteral("Copy Text"), this, [page, snippet] { page->copyText(snippet); });
    menu.exec(event->globalPos());
  }

 private:
  // The row as a card turned a little, with its tile, title and subtitle.
  QPixmap preview() const {
    const qreal ratio = devicePixelRatioF();
    // The pixmap is sized in device pixels, 760 by 160 at a ratio of 2, while the painter keeps to
    // the logical 380 by 80 once the ratio is set. Without the ratio the card would look blurred
    // on a dense screen.
    QPixmap pixmap(QSize(380, 80) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The origin moves to the middle so that the card turns about its own centre. The card is 360
    // by 54, which leaves 10 at the sides and 13 above and below; the turn shifts its ends by
    // about 1.9, so no corner is cut off.
    painter.translate(190, 40);
    painter.rotate(-0.6);
    const QRectF card(-180, -27, 360, 54);
    painter.setPen(QPen(app_kit::resolved(kit::palette().accent), 1));
    painter.setBrush(app_kit::resolved(kit::palette().cardBackground));
    painter.drawRoundedRect(card, 12, 12);
    const QRectF tile(card.left() + 14, -15, 30, 30);
    painter.fillPath(app_kit::roundedSquare(tile, 0.27 * 30), app_kit::resolved(kit::palette().accentTint));
    painter.setPen(app_kit::resolved(kit::palette().accent));
    painter.setFont(app_kit::kitFont(0.38 * 30, QFont::Bold, true));
    painter.drawText(tile, Qt::AlignCenter, QStringLiteral("{ }"));
    painter.setPen(app_kit::resolved(kit::palette().primaryText));
    painter.setFont(app_kit::kitFont(13.5, QFont::Medium));
    // The tile ends at -136, so the texts begin at -124 and are 180 + 136 - 26 = 290 wide. They
    // stop at 166, which is 14 short of the card's right edge, the same margin the tile has on the
    // left.
    const QRectF texts(tile.right() + 12, -20, card.right() - tile.right() - 26, 40);
    const std::string subtitle = snippet_.subtitle();
    // A title without a subtitle is centred in the 40 high box. With one, the title takes the top
    // and the subtitle the bottom of the same box.
    painter.drawText(texts, Qt::AlignLeft | (subtitle.empty() ? Qt::AlignVCenter : Qt::AlignTop), q(snippet_.title()));
    if (!subtitle.empty()) {
      painter.setPen(app_kit::resolved(kit::palette().secondaryText));
      painter.setFont(app_kit::kitFont(12, QFont::Normal, true));
      painter.drawText(texts, Qt::AlignLeft | Qt::AlignBottom, q(subtitle));
    }
    return pixmap;
  }

  Snippet snippet_;
  std::optional<QPoint> pressedAt_;
};

// The strip below a section's last row. Rows only take a drop in front of themselves, so without
// it nothing could be dropped at the end of a group.
class SectionFoot : public DropZone {
 public:
  SectionFoot(SnippetsView& page, const std::string& group, QWidget* parent)
      : DropZone(page, {SnippetsView::DropTarget::Kind::kFoot, {}, group}, parent) {
    setObjectName(QStringLiteral("snippets.foot.") + q(group));
    setFixedHeight(10);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paintIndicator(painter, 4);
  }
};

// A line 0.5 high from 54 in, between two rows of a card.
class RowSeparator : public QWidget {
 public:
  // A widget's height is a whole number, so the separator takes 1 and the half-high line is
  // painted inside it.
  explicit RowSeparator(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(QRectF(54, 0, width() - 54, 0.5), app_kit::resolved(kit::palette().separator));
  }
};

QPushButton* newSnippetButton(QWidget* parent) {
  auto* button = new QPushButton(app_kit::symbolIcon("plus"), QStringLiteral("New Snippet"), parent);
  // The empty page and the list each have such a button under this same name, and the constructor
  // connects both by looking the name up.
  button->setObjectName(QStringLiteral("snippets.new"));
  app_kit::NVButtonStyle::apply(button, app_kit::NVButtonStyle::Kind::kPrimary, 32);
  return button;
}

}  // namespace

SnippetsView::SnippetsView(Sources sources, Search search, QWidget* parent)
    : QWidget(parent), sources_(std::move(sources)), search_(std::move(search)) {
  setObjectName(QStringLiteral("snippets.page"));
  setAutoFillBackground(true);
  app_kit::tint(this, QPalette::Window, kit::palette().sidebarBackground);
  stack_ = new QStackedLayout(this);
  // Built before the first render(), which sets the text of this page and chooses between the two.
  empty_ = emptyState();
  stack_->addWidget(empty_);

  list_ = new QWidget(this);
  auto* column = new QVBoxLayout(list_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* heading = new QHBoxLayout;
  heading->setContentsMargins(24, 20, 24, 16);
  heading->setSpacing(12);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  titles->addWidget(app_kit::plainLabel(QStringLiteral("Snippets"), 22, kit::palette().primaryText, list_, QFont::Bold));
  count_ = new app_kit::PageHeading({}, list_);
  count_->setObjectName(QStringLiteral("snippets.count"));
  titles->addWidget(count_);
  heading->addLayout(titles);
  heading->addSpacing(12);
  heading->addStretch(1);
  searchField_ = new app_kit::NVSearchField(QStringLiteral("Search snippets"), 34, list_);
  searchField_->setObjectName(QStringLiteral("snippets.search"));
  searchField_->setFixedWidth(240);
  // Filled before textChanged is connected, so that showing the stored search does not write it
  // straight back through search_.set.
  searchField_->setText(q(searchText()));
  heading->addWidget(searchField_);
  heading->addWidget(newSnippetButton(list_));
  column->addLayout(heading);
  scroll_ = new QScrollArea(list_);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Lets the page's own background show behind the sections.
  scroll_->viewport()->setAutoFillBackground(false);
  column->addWidget(scroll_, 1);
  stack_->addWidget(list_);

  // Has to come after both pages are built, since it finds only the buttons that exist by now.
  // render() creates no more of them.
  for (auto* button : findChildren<QPushButton*>(QStringLiteral("snippets.new")))
    connect(button, &QPushButton::clicked, this, [this] { startNew(); });
  connect(searchField_, &app_kit::NVSearchField::textChanged, this, [this](const QString& text) {
    if (search_.set) search_.set(text.toStdString());
    // With a change notice in place, the subscription below renders once the new text is stored.
    // Without one nobody else would, so the page renders itself.
    if (search_.changed == nullptr) render();
  });
  watches_.push_back(sources_.snippets.subscribe([this] { render(); }));
  watches_.push_back(sources_.connect.observe(connect::ConnectField::kBook).subscribe([this] { render(); }));
  if (sources_.syncChanged != nullptr) watches_.push_back(sources_.syncChanged->subscribe([this] { render(); }));
  sheet_ = new app_kit::DialogSheet(this, dialog_);
  if (search_.changed != nullptr) {
    watches_.push_back(search_.changed->subscribe([this] {
      const QString text = q(searchText());
      // The notice also follows the user's own typing, when the field already holds the text.
      // Setting it again then would move the cursor to the end in the middle of an edit.
      if (searchField_->text() != text) searchField_->setText(text);
      render();
    }));
  }
  render();
}

SnippetsView::~SnippetsView() {
  if (editor_) editor_->deleteLater();
}

// Without a getter the text is always empty, and the page shows the whole book as if nothing were
// searched.
std::string SnippetsView::searchText() const { return search_.get ? search_.get() : std::string(); }

QWidget* SnippetsView::emptyState() {
  auto* outer = new QWidget(this);
  outer->setObjectName(QStringLiteral("snippets.empty"));
  auto* centre = new QVBoxLayout(outer);
  centre->setContentsMargins(24, 24, 24, 24);
  auto* stackWidget = new QWidget(outer);
  // A fixed width, so that the wrapped text is measured at the width it is drawn at.
  stackWidget->setFixedWidth(kEmptyWidth);
  auto* column = new QVBoxLayout(stackWidget);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  auto* tile = new SnippetTile(64, stackWidget);
  tile->setObjectName(QStringLiteral("snippets.emptyTile"));
  column->addWidget(tile, 0, Qt::AlignHCenter);
  auto* title = app_kit::plainLabel(QStringLiteral("No snippets yet"), 22, kit::palette().primaryText, stackWidget,
                                    QFont::Bold);
  column->addWidget(title, 0, Qt::AlignHCenter);
  // Left blank here because the wording depends on whether sync is on, which render() asks each
  // time.
  emptyText_ = app_kit::plainLabel({}, 14, kit::palette().secondaryText, stackWidget);
  emptyText_->setObjectName(QStringLiteral("snippets.emptyText"));
  emptyText_->setWordWrap(true);
  emptyText_->setAlignment(Qt::AlignHCenter);
  column->addWidget(emptyText_);
  column->addWidget(newSnippetButton(stackWidget), 0, Qt::AlignHCenter);
  centre->addStretch(1);
  centre->addWidget(stackWidget, 0, Qt::AlignHCenter);
  centre->addStretch(1);
  return outer;
}

// Safe to call for any change, since it reads everything afresh. An empty book returns early and
// leaves the previous rows in the hidden scroll area until the next list replaces them.
void SnippetsView::render() {
  const snippets::SnippetBook& book = sources_.snippets.book();
  const bool syncing = sources_.syncing && sources_.syncing();
  if (book.snippets.empty()) {
    emptyText_->setText(q(connect::snippetsEmptyText(syncing)));
    // The centred column gets the height it hints, which for wrapped text
    // is one line's: the text asks for the lines it wraps to at its width.
    emptyText_->setMinimumHeight(emptyText_->heightForWidth(kEmptyWidth));
    stack_->setCurrentWidget(empty_);
    return;
  }
  stack_->setCurrentWidget(list_);
  // This counts the whole book, not the snippets the search leaves over.
  count_->setText(q(connect::countLine(book.snippets.size(), syncing)));
  const std::string typed = searchText();
  const bool searching = !typed.empty();
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("snippets.list"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(24, 0, 24, 24);
  column->setSpacing(22);
  for (const snippets::SnippetSection& shown : connect::shownGroups(book, typed))
    column->addWidget(section(shown, searching));
  column->addStretch(1);
  // The widget that took a drop may be on the stack still: the old list
  // goes once control is back in the event loop.
  const int scrolled = scroll_->verticalScrollBar() ? scroll_->verticalScrollBar()->value() : 0;
  // takeWidget() hands the old list to the caller. If it were left in place, setWidget() would
  // delete it at once, perhaps during the drop event of one of its own rows.
  if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
  scroll_->setWidget(content);
  // Puts the reader back where they were, as a sync or an edit elsewhere can render at any time.
  // The scroll bar limits the value to its range, so a list that became shorter shows its end.
  scroll_->verticalScrollBar()->setValue(scrolled);
}

QWidget* SnippetsView::section(const snippets::SnippetSection& shown, bool searching) {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("snippets.section.") + q(shown.group));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(4, 0, 0, 0);
  header->setSpacing(8);
  QFont headerFont = app_kit::kitFont(12, QFont::DemiBold);
  headerFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
  // Only the label is replaced: the object name and the drop zones keep the empty group, which is
  // what a move needs to take a snippet out of its group.
  const QString name = shown.group.empty() ? QStringLiteral("No group") : q(shown.group);
  header->addWidget(oneLine(name.toUpper(), headerFont, kit::palette().secondaryText, box));
  header->addWidget(oneLine(QString::number(shown.snippets.size()), app_kit::kitFont(12), kit::palette().tertiaryText, box));
  header->addStretch(1);
  column->addLayout(header);
  auto* card = new app_kit::NVCard(12, box);
  auto* rows = new QVBoxLayout(card);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  for (std::size_t i = 0; i < shown.snippets.size(); ++i) {
    // Separators go before every row but the first, so three rows get two.
    if (i > 0) rows->addWidget(new RowSeparator(card));
    rows->addWidget(row(shown.snippets[i], shown.group, searching));
  }
  // Left out while searching, because the last row shown need not be the last of its group, and
  // "at the end" would point to a place the user cannot see.
  if (!searching) rows->addWidget(new SectionFoot(*this, shown.group, card));
  column->addWidget(card);
  return box;
}

QWidget* SnippetsView::row(const Snippet& snippet, const std::string& group, bool searching) {
  const kit::Palette& p = kit::palette();
  // Made without a parent. Adding it to the card's layout in section() gives it one, and with that
  // an owner.
  auto* zone = new SnippetRow(*this, snippet, group, nullptr);
  auto* line = new QHBoxLayout(zone);
  line->setContentsMargins(14, 0, 14, 0);
  line->setSpacing(12);
  auto* handle = oneLine(QStringLiteral("≡"), app_kit::kitFont(15), p.tertiaryText, zone);
  handle->setObjectName(QStringLiteral("snippets.handle"));
  handle->setFixedWidth(12);
  // Invisible while searching, still taking its room.
  if (searching) handle->setText({});
  line->addWidget(handle);
  line->addWidget(new SnippetTile(30, zone));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addStretch(1);  // title and subtitle together, centred in the row
  const std::string title = snippet.title();
  texts->addWidget(oneLine(q(title), app_kit::kitFont(13.5, QFont::Medium), p.primaryText, zone));
  if (const std::string subtitle = snippet.subtitle(); !subtitle.empty())
    texts->addWidget(oneLine(q(subtitle), app_kit::kitFont(12, QFont::Normal, true), p.secondaryText, zone));
  texts->addStretch(1);
  line->addLayout(texts, 1);
  auto* hosts = oneLine({}, app_kit::kitFont(12), p.secondaryText, zone);
  hosts->setFixedWidth(150);
  // The summary is cut to the label's fixed 150 in the label's own font, so the font has to be set
  // first. It is built from the saved hosts as well, which is why the page also renders when the
  // host book changes.
  hosts->setText(hosts->fontMetrics().elidedText(q(connect::hostsSummary(snippet, sources_.connect)), Qt::ElideRight, 150));
  line->addWidget(hosts);
  // Drawn as the text it is, in its colour; a click runs or pastes it.
  auto* run = new QPushButton(snippet.pressReturn ? QStringLiteral("↵ Run") : QStringLiteral("Paste only"), zone);
  run->setObjectName(QStringLiteral("snippets.run.") + q(title));
  run->setFlat(true);
  run->setCursor(Qt::PointingHandCursor);
  run->setFont(app_kit::kitFont(12, QFont::Medium));
  run->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; }"));
  app_kit::tint(run, QPalette::ButtonText, snippet.pressReturn ? p.accent : p.tertiaryText);
  run->setToolTip(snippet.pressReturn ? QStringLiteral("Run it in the shell in use")
                                      : QStringLiteral("Paste it into the shell in use"));
  // One width for both texts, so that the Edit buttons line up from row to row.
  run->setFixedWidth(84);
  // The snippet is captured by value, because the reference passed to row() does not outlive the
  // render.
  connect(run, &QPushButton::clicked, this, [this, snippet] { this->run(snippet); });
  line->addWidget(run);
  auto* edit = new QPushButton(QStringLiteral("Edit"), zone);
  edit->setObjectName(QStringLiteral("snippets.edit.") + q(title));
  app_kit::NVButtonStyle::apply(edit, app_kit::NVButtonStyle::Kind::kSecondary, 28);
  connect(edit, &QPushButton::clicked, this, [this, snippet] { this->edit(snippet); });
  line->addWidget(edit);
  return zone;
}

void SnippetsView::startNew() {
  Snippet fresh;
  // The id exists before anything is stored. Closing the sheet without saving leaves the book as
  // it was, as only the sheet's Save writes the new snippet.
  fresh.id = snippets::Uuid::random();
  fresh.pressReturn = true;
  fresh.created = fresh.modified = snippets::now();
  openEditor({std::move(fresh), true});
}

void SnippetsView::edit(const Snippet& snippet) { openEditor({snippet, false}); }

void SnippetsView::openEditor(SnippetEditorItem item) {
  if (editor_) return;  // one sheet at a time
  QPointer<SnippetsView> self(this);
  // The callback guards against a page that is gone and against a second call. It is called by the
  // sheet itself, so the sheet is only hidden here and deleted later from the event loop. Clearing
  // editor_ at once lets the next sheet open without waiting for that.
  editor_ = new SnippetEditorSheet(sources_.snippets, sources_.connect, std::move(item), [self] {
    if (!self || !self->editor_) return;
    self->editor_->hide();
    self->editor_->deleteLater();
    self->editor_ = nullptr;
  }, this);
  editor_->open();
}

void SnippetsView::copyText(const Snippet& snippet) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(q(snippet.text));
}

void SnippetsView::run(const Snippet& snippet) {
  // The callback returns true when the snippet was taken. A false result and a missing callback
  // both lead to the dialog.
  if (sources_.run && sources_.run(snippet)) return;
  using Content = kit::DialogContent;
  Content content(Content::Glyph{"{ }", Content::Tone::kTint}, "No shell to run it in");
  content.paragraphs = {"Open a shell, then run the snippet again: it goes to the shell in use."};
  content.actions = {{"OK", Content::Action::Kind::kPrimary, [](const std::string&) {}}};
  dialog_.set(std::move(content));
}

void SnippetsView::enter(const DropTarget& zone) { setTarget(zone); }

void SnippetsView::leave(const DropTarget& zone) {
  // Entering the next zone may come before leaving this one.
  if (target_ == zone) setTarget(std::nullopt);
}

void SnippetsView::setTarget(std::optional<DropTarget> target) {
  // Entering the zone that is already the target changes nothing, so it costs no repaint.
  if (target_ == target) return;
  target_ = std::move(target);
  // There is no list until the book has first had a snippet. All zones are repainted, not just the
  // new target, because the old one has to erase its line.
  if (QWidget* list = scroll_->widget()) {
    for (QWidget* child : list->findChildren<QWidget*>())
      if (child->acceptDrops()) child->update();
  }
}

bool SnippetsView::drop(const std::vector<std::string>& texts, const std::optional<snippets::Uuid>& before,
                        const std::string& group) {
  // Cleared first, so that a refused drop loses its indicator too: Qt sends no leave event after a
  // drop.
  setTarget(std::nullopt);
  const auto id = connect::droppedSnippet(sources_.snippets.book(), searchText(), texts, before);
  if (!id) return false;
  // The resulting notice may replace the whole list while the zone that took the drop is still
  // handling its event.
  sources_.snippets.move(*id, before, group);
  return true;
}

bool SnippetsView::dropOnFoot(const std::vector<std::string>& texts, const std::string& group) {
  // Text that is no id parses to nothing, just like an empty list. The drop still goes on to
  // drop(), which judges the texts themselves and clears the target either way.
  std::optional<snippets::Uuid> dragged = texts.empty() ? std::nullopt : snippets::Uuid::parse(texts.front());
  return drop(texts, connect::endOfGroup(sources_.snippets.book(), group, dragged), group);
}

}  // namespace norvo::app_snippets

#include "moc_snippets_view.cpp"
