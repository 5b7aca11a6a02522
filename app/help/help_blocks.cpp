/*
 * Turns parsed Markdown blocks into Qt widgets and reserves room for blocks not yet built. A
 * HelpBlockSlot answers the layout with estimatedHeight until build() puts a HelpBlockView in it,
 * and from then on passes on the view's own sizes. The view picks one builder by the block's type;
 * quotes and lists create further views for the blocks inside them. Code and tables go through
 * SideScroll, which measures its content once, so that content must be complete before it is
 * handed over. Widgets that paint colours resolve them on each paint and repaint when Appearance
 * reports a change.
 */
#include "app/help/help_blocks.h"

#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/kit/appearance.h"
#include "app/kit/artwork.h"
#include "app/kit/colours.h"
#include "app/kit/plain_label.h"
#include "app/help/help_colours.h"
#include "kit/palette.h"

namespace norvo::app_help {

namespace fs = std::filesystem;
using helpbook::MarkdownBlock;

namespace {

// Installs the layout on `owner`, so call it once per widget: Qt refuses a second layout on a
// widget that already has one.
QVBoxLayout* column(QWidget* owner, int spacing) {
  auto* layout = new QVBoxLayout(owner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

HelpFill* horizontalRule(QWidget* parent) {
  auto* bar = new HelpFill(colours::hairline(), 0, parent);
  bar->setFixedHeight(1);
  bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return bar;
}

// A task's box in place of a list marker.
class TaskBox : public QWidget {
 public:
  TaskBox(bool done, QWidget* parent) : QWidget(parent), done_(done) {
    setFixedSize(16, 16);
    setAccessibleName(done ? "Done" : "Not done");
    // update() is overloaded, and qOverload<>() picks the one without arguments. With `this` as
    // the context the connection ends with the widget.
    connect(&app_kit::Appearance::instance(), &app_kit::Appearance::changed, this, qOverload<>(&QWidget::update));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QRectF box(1, 1, 14, 14);
    app_kit::drawSymbol(p, box, done_ ? "checkmark.square" : "square", app_kit::resolved(kit::palette().secondaryText));
  }

 private:
  bool done_;
};

// Sideways scrolling for content wider than the column (code and tables):
// the content keeps its own size; the view is as high as the content plus
// the scroll bar while one is needed.
class SideScroll : public QScrollArea {
 public:
  // Measures `content` here and never again, so its text, margins and children have to be in place
  // before the call. setWidget then makes it a child of the viewport, which is why callers may
  // create it without a parent.
  SideScroll(QWidget* content, QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A resizable widget would be fitted to the viewport, which would undo the size set below.
    setWidgetResizable(false);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // Its own width, every line unwrapped, whatever the column's width.
    const int width = content->sizeHint().width();
    content->resize(width, content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height());
    setWidget(content);
    // Must come after setWidget, which switches the background filling on.
    content->setAutoFillBackground(false);  // the block's own background shows
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

  bool hasHeightForWidth() const override { return true; }
  // Content of 900 by 120 in a column of 800 asks for 120 plus the bar's height; at 900 or wider
  // it asks for 120. Without the extra the bar would cover the last line, as there is no vertical
  // scrolling to reach it.
  int heightForWidth(int width) const override {
    const QSize content = widget()->size();
    return content.height() + (content.width() > width ? horizontalScrollBar()->sizeHint().height() : 0);
  }
  QSize sizeHint() const override { return {widget()->width(), heightForWidth(widget()->width())}; }
  // A minimum width of 0 lets the column become narrower than the content; otherwise one long code
  // line would widen the whole page.
  QSize minimumSizeHint() const override { return {0, widget()->height()}; }

 protected:
  void wheelEvent(QWheelEvent* event) override {
    // Only a sideways turn scrolls the content; the page takes the rest.
    if (event->angleDelta().x() != 0) return QScrollArea::wheelEvent(event);
    event->ignore();
  }
};

// The table's rounded frame, laid over its cells: outside the rounded
// rectangle the page's colour covers the cells' corners.
class TableFrame : public QWidget {
 public:
  // The frame is a child of the table but not in its grid, so it follows the table's size through
  // an event filter. Mouse events pass through it to the links and text in the cells below.
  explicit TableFrame(QWidget* table) : QWidget(table) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    table->installEventFilter(this);
    connect(&app_kit::Appearance::instance(), &app_kit::Appearance::changed, this, qOverload<>(&QWidget::update));
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) {
      setGeometry(parentWidget()->rect());
      // Keeps the frame above the cells, whose corners it has to cover.
      raise();
    }
    // False lets the table handle its own resize as usual; the filter just listens.
    return false;
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards puts the middle of the 1-wide pen on the middle of the outermost
    // pixels, so the line is not cut off at the widget's edge.
    const QRectF edge = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath outside;
    outside.addRect(QRectF(rect()));
    QPainterPath inside;
    inside.addRoundedRect(edge, 6, 6);
    // Fills just the four corners between the rectangle and the rounded one. This matches the
    // surroundings only where the table lies on the page's colour.
    p.fillPath(outside.subtracted(inside), app_kit::resolved(colours::pageFill()));
    p.setPen(QPen(app_kit::resolved(colours::border()), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(edge, 6, 6);
  }
};

// One cell of a table: its text padded, its edge drawn inside it, the header
// on the code background.
class TableCell : public QWidget {
 public:
  TableCell(const helpbook::MarkdownRuns& runs, bool header, Qt::Alignment alignment, const OpenURL& open,
            QWidget* parent)
      : QWidget(parent), header_(header) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 6);
    text_ = new HelpText(runs, header, kit::palette().primaryText, kCellSize, open, this);
    text_->setLineAlignment(alignment);
    layout->addWidget(text_);
    connect(&app_kit::Appearance::instance(), &app_kit::Appearance::changed, this, qOverload<>(&QWidget::update));
  }
  HelpText* text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (header_) p.fillRect(rect(), app_kit::resolved(colours::codeBackground()));
    QColor edge = app_kit::resolved(colours::border());
    edge.setAlphaF(edge.alphaF() * 0.6f);
    p.setPen(QPen(edge, 0.5));
    p.drawRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25));
  }

 private:
  bool header_;
  HelpText* text_;
};

// Columns past the end of `alignments` are aligned left: with two alignments given, column 2 (the
// third) falls back to it. Rows may have more cells than the head, so this does occur.
Qt::Alignment alignmentOf(const std::vector<helpbook::MarkdownAlignment>& alignments, std::size_t column) {
  if (column >= alignments.size()) return Qt::AlignLeft;
  switch (alignments[column]) {
    case helpbook::MarkdownAlignment::kLeading: return Qt::AlignLeft;
    case helpbook::MarkdownAlignment::kCenter: return Qt::AlignHCenter;
    case helpbook::MarkdownAlignment::kTrailing: return Qt::AlignRight;
  }
  return Qt::AlignLeft;
}

// The first text of a block view, to line a list marker up with.
HelpText* firstText(QWidget* view) {
  // Searches all levels and gives null when the item holds no HelpText, as for an empty item;
  // list() then leaves the marker at its starting offset.
  return view->findChild<HelpText*>(QString(), Qt::FindChildrenRecursively);
}

}  // namespace

// Keeps the adaptive colour and not a resolved one, so a change of appearance needs no more than a
// repaint.
HelpFill::HelpFill(const kit::AdaptiveColour& colour, double radius, QWidget* parent)
    : QWidget(parent), colour_(colour), radius_(radius) {
  connect(&app_kit::Appearance::instance(), &app_kit::Appearance::changed, this, qOverload<>(&QWidget::update));
}

void HelpFill::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(app_kit::resolved(colour_));
  p.drawRoundedRect(QRectF(rect()), radius_, radius_);
}

// Levels 4 and up share the body size. estimatedHeight uses the same function, so a new size here
// carries over to the estimate.
double headingSize(int level) {
  switch (level) {
    case 1: return 24;
    case 2: return 18;
    case 3: return 15;
    default: return kBodySize;
  }
}

QString listMarker(const MarkdownBlock::List& list, std::size_t position, int depth) {
  // A list that starts at 3 gives "5." for position 2. The sum is made in long long so that a
  // large start does not overflow int.
  if (list.ordered) return QString::number(static_cast<long long>(list.start) + static_cast<long long>(position)) + ".";
  static const QString kBullets[] = {QStringLiteral("\u2022"), QStringLiteral("\u25E6"), QStringLiteral("\u25AA")};
  // Depths 0, 1 and 2 have their own bullets and depth 3 starts again with the first. Adding 3
  // before the second remainder keeps a negative depth in range: -1 gives index 2.
  return kBullets[((depth % 3) + 3) % 3];
}

// ---- Blocks

HelpBlockView::HelpBlockView(const MarkdownBlock& block, int depth, std::optional<fs::path> base, const OpenURL& open,
                             QWidget* parent)
    : QWidget(parent), depth_(depth), base_(std::move(base)) {
  // Each builder installs the layout on this view, so exactly one runs per view. The last branch
  // takes whatever is not named above: a type added to the variant without its own branch would
  // compile and appear as a rule.
  std::visit(
      [this, &open](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, MarkdownBlock::Paragraph>) paragraph(value, open);
        else if constexpr (std::is_same_v<T, MarkdownBlock::Heading>) heading(value, open);
        else if constexpr (std::is_same_v<T, MarkdownBlock::Images>) images(value);
        else if constexpr (std::is_same_v<T, MarkdownBlock::Quote>) quote(value, open);
        else if constexpr (std::is_same_v<T, MarkdownBlock::List>) list(value, open);
        else if constexpr (std::is_same_v<T, MarkdownBlock::Code>) code(value);
        else if constexpr (std::is_same_v<T, MarkdownBlock::Table>) table(value, open);
        else if constexpr (std::is_same_v<T, MarkdownBlock::Html>) html(value);
        else rule();
      },
      block.value);
}

void HelpBlockView::paragraph(const MarkdownBlock::Paragraph& p, const OpenURL& open) {
  column(this, 0)->addWidget(new HelpText(p.runs, false, kit::palette().primaryText, kBodySize, open, this));
}

void HelpBlockView::heading(const MarkdownBlock::Heading& h, const OpenURL& open) {
  QVBoxLayout* stack = column(this, 6);
  // estimatedHeight repeats these margins, and its 7 for level 1 is the spacing of 6 plus the
  // 1-high rule. Change them together.
  stack->setContentsMargins(0, h.level <= 2 ? 10 : 4, 0, 0);
  stack->addWidget(new HelpText(h.runs, true, kit::palette().primaryText, headingSize(h.level), open, this));
  if (h.level == 1) stack->addWidget(horizontalRule(this));
}

void HelpBlockView::images(const MarkdownBlock::Images& i) {
  QVBoxLayout* stack = column(this, 6);
  for (const helpbook::MarkdownImage& image : i.images) stack->addWidget(new HelpPicture(image, base_, this));
}

void HelpBlockView::quote(const MarkdownBlock::Quote& q, const OpenURL& open) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  auto* bar = new HelpFill(colours::border(), 1.5, this);
  bar->setFixedWidth(3);
  bar->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  row->addWidget(bar);
  auto* inner = new QWidget(this);
  QVBoxLayout* stack = column(inner, 8);
  // The depth stays as it is, since a quote does not count as a list level: a list inside it keeps
  // the bullet it would have outside.
  for (const MarkdownBlock& b : q.blocks) stack->addWidget(new HelpBlockView(b, depth_, base_, open, inner));
  auto* faded = new QGraphicsOpacityEffect(inner);
  faded->setOpacity(0.75);
  // The effect fades everything inside `inner`, nested blocks included, while the bar beside it
  // keeps its full colour. The widget takes ownership of the effect.
  inner->setGraphicsEffect(faded);
  row->addWidget(inner, 1);
}

// Builds each item's blocks before its marker is placed, because the marker's offset comes from
// the first text found in them. Blocks in an item are one level deeper, which changes the bullets
// of a nested list.
void HelpBlockView::list(const MarkdownBlock::List& l, const OpenURL& open) {
  QVBoxLayout* rows = column(this, 5);
  const QFont markerFont = app_kit::kitFont(kBodySize);
  const double markerAscent = QFontMetricsF(markerFont).ascent();
  for (std::size_t position = 0; position < l.items.size(); ++position) {
    const helpbook::MarkdownItem& item = l.items[position];
    auto* row = new QHBoxLayout();
    row->setSpacing(7);
    auto* blocks = new QWidget(this);
    QVBoxLayout* stack = column(blocks, 6);
    for (const MarkdownBlock& b : item.blocks) stack->addWidget(new HelpBlockView(b, depth_ + 1, base_, open, blocks));
    QWidget* marker = nullptr;
    double markerTop = 0;
    if (item.checked) {
      marker = new TaskBox(*item.checked, this);
      // Puts the point 13 below the box's top on the baseline. With a marker ascent of 14 and a
      // first baseline at 20, this gives 1 and the step below adds 6: the box starts at 7, and 7 +
      // 13 = 20.
      markerTop = markerAscent - 13;
    } else {
      auto* label = app_kit::plainLabel(listMarker(l, position, depth_), kBodySize, kit::palette().tertiaryText, this);
      label->setAlignment(Qt::AlignRight | Qt::AlignTop);
      // As wide as a TaskBox, so the text of plain and task items starts at the same place as long
      // as the marker fits.
      label->setMinimumWidth(16);
      marker = label;
    }
    // On the first text's baseline.
    if (HelpText* first = firstText(blocks)) markerTop += first->firstBaseline() - markerAscent;
    auto* markerBox = new QVBoxLayout();
    // A first baseline above the marker's own would give a negative offset; the marker then stays
    // at the top of the row.
    markerBox->setContentsMargins(0, std::max(0, static_cast<int>(std::lround(markerTop))), 0, 0);
    markerBox->addWidget(marker, 0, Qt::AlignRight);
    // Takes up the rest of the row's height, so the marker stays by the first line of a tall item.
    markerBox->addStretch(1);
    row->addLayout(markerBox);
    row->addWidget(blocks, 1);
    rows->addLayout(row);
  }
}

void HelpBlockView::code(const MarkdownBlock::Code& c) {
  auto* background = new HelpFill(colours::codeBackground(), 8, this);
  column(this, 0)->addWidget(background);
  // Drops one final newline, which would show as an empty last line. "a\n" becomes "a", while
  // "a\n\n" keeps one newline and so its blank line.
  auto* text = app_kit::plainLabel(QString::fromStdString(c.text).chopped(c.text.ends_with('\n') ? 1 : 0), kCodeSize,
                                   kit::palette().primaryText, nullptr, QFont::Normal, true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text->setCursor(Qt::IBeamCursor);
  // Set before SideScroll is created, so that the measured size includes the padding.
  text->setContentsMargins(10, 10, 10, 10);
  column(background, 0)->addWidget(new SideScroll(text, background));
}

void HelpBlockView::table(const MarkdownBlock::Table& t, const OpenURL& open) {
  auto* padded = new QWidget();
  auto* pad = column(padded, 0);
  pad->setContentsMargins(1, 1, 1, 1);
  // The table goes into `padded` before SideScroll measures it. The margin of 1 on each side
  // accounts for the 2 that estimatedHeight adds to the rows.
  pad->addWidget(new HelpTable(t.alignments, t.head, t.rows, open, padded));
  column(this, 0)->addWidget(new SideScroll(padded, this));
}

// The source itself goes into the label, without any of its trailing newlines. Unlike code, long
// lines wrap here and do not scroll sideways.
void HelpBlockView::html(const MarkdownBlock::Html& h) {
  QString source = QString::fromStdString(h.text);
  while (source.endsWith('\n')) source.chop(1);
  auto* text = app_kit::plainLabel(source, kCodeSize, kit::palette().secondaryText, this, QFont::Normal, true);
  text->setWordWrap(true);
  text->setTextInteractionFlags(Qt::NoTextInteraction);
  column(this, 0)->addWidget(text);
}

void HelpBlockView::rule() {
  QVBoxLayout* stack = column(this, 0);
  // 4 + 1 + 4 makes the 9 that estimatedHeight returns for a rule.
  stack->setContentsMargins(0, 4, 0, 4);
  stack->addWidget(horizontalRule(this));
}

// ---- Places of blocks

namespace {

std::size_t textLength(const helpbook::MarkdownRuns& runs) {
  std::size_t n = 0;
  // size() counts code units and not visible characters, which is close enough for an estimate.
  for (const auto& run : runs) n += run.text.size();
  return n;
}

// Lines of body text that `characters` fill at `width`.
int lines(std::size_t characters, int width) {
  constexpr double kCharacterWidth = 7.2;
  // At width 800 a line holds about 111 characters, so 300 characters make 3 lines. Widths under
  // 100 count as 100, which also covers the zero or negative widths that deep nesting can produce.
  // Empty text still takes one line.
  const double perLine = std::max(10.0, std::max(width, 100) / kCharacterWidth);
  return std::max(1, static_cast<int>(std::ceil(static_cast<double>(characters) / perLine)));
}

}  // namespace

// Guesses a height from the block's data alone, without creating widgets or reading pictures.
// Several numbers repeat margins and spacings of the HelpBlockView builders; if they drift apart,
// the page shifts more when a slot is built.
int estimatedHeight(const MarkdownBlock& block, int width) {
  constexpr int kLine = 20;
  return std::visit(
      [width](const auto& value) -> int {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, MarkdownBlock::Paragraph>) {
          return lines(textLength(value.runs), width) * kLine;
        } else if constexpr (std::is_same_v<T, MarkdownBlock::Heading>) {
          // Level 1: 24 * 1.4 is cut to 33, plus 10 and 7 makes 50.
          return static_cast<int>(headingSize(value.level) * 1.4) + (value.level <= 2 ? 10 : 4) + (value.level == 1 ? 7 : 0);
        } else if constexpr (std::is_same_v<T, MarkdownBlock::Images>) {
          // A flat 200 for each picture, as its real size is known only once the file has been
          // read.
          return static_cast<int>(value.images.size()) * 200;
        } else if constexpr (std::is_same_v<T, MarkdownBlock::Quote> || std::is_same_v<T, MarkdownBlock::List>) {
          int height = 0;
          auto add = [&height, width](const std::vector<MarkdownBlock>& blocks) {
            // 23 is what a list row loses to its marker: 16 wide plus a spacing of 7. Quotes use
            // the same figure. The 6 stands for the gap after each block, so an item without
            // blocks adds nothing.
            for (const MarkdownBlock& inner : blocks) height += estimatedHeight(inner, width - 23) + 6;
          };
          if constexpr (std::is_same_v<T, MarkdownBlock::Quote>) add(value.blocks);
          else
            for (const auto& item : value.items) add(item.blocks);
          return height;
        } else if constexpr (std::is_same_v<T, MarkdownBlock::Code>) {
          // "a\nb\n" counts as 3 lines and gives 3 * 17 + 20 = 71; the 20 is the padding of 10
          // above and below.
          return static_cast<int>(std::count(value.text.begin(), value.text.end(), '\n') + 1) * 17 + 20;
        } else if constexpr (std::is_same_v<T, MarkdownBlock::Table>) {
          // The added 1 is the header row: 20 rows give 21 * 31 + 2 = 653.
          return static_cast<int>(value.rows.size() + 1) * 31 + 2;
        } else if constexpr (std::is_same_v<T, MarkdownBlock::Html>) {
          return static_cast<int>(std::count(value.text.begin(), value.text.end(), '\n') + 1) * 17;
        } else {
          return 9;
        }
      },
      block.value);
}

HelpBlockSlot::HelpBlockSlot(const MarkdownBlock& block, std::optional<fs::path> base, OpenURL open, QWidget* parent)
    : QWidget(parent), block_(block), base_(std::move(base)), open_(std::move(open)) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // The slot has no layout of its own, so this flag is what makes the page's layout ask for
  // heightForWidth.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void HelpBlockSlot::build() {
  // Calling build() again does nothing, so callers need not track which slots are built.
  if (view_ != nullptr) return;
  view_ = new HelpBlockView(block_, 0, base_, open_, this);
  view_->setGeometry(rect());
  // A child added to a parent that is already visible stays hidden until it is shown.
  view_->show();
  // Tells the page's layout to replace the estimate with the view's real size; blocks further down
  // may move.
  updateGeometry();
}

int HelpBlockSlot::heightForWidth(int width) const {
  return view_ != nullptr ? view_->heightForWidth(width) : estimatedHeight(block_, width);
}

QSize HelpBlockSlot::sizeHint() const {
  if (view_ != nullptr) return view_->sizeHint();
  return {100, estimatedHeight(block_, 100)};
}

// An unbuilt slot sets no lower limit, so it cannot hold the page open.
QSize HelpBlockSlot::minimumSizeHint() const { return view_ != nullptr ? view_->minimumSizeHint() : QSize(0, 0); }

void HelpBlockSlot::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The view is placed by hand, so it has to be given each new size here.
  if (view_ != nullptr) view_->setGeometry(rect());
}

// ---- Tables

HelpTable::HelpTable(const std::vector<helpbook::MarkdownAlignment>& alignments,
                     const std::vector<helpbook::MarkdownRuns>& head,
                     const std::vector<std::vector<helpbook::MarkdownRuns>>& rows, const OpenURL& open, QWidget* parent)
    : QWidget(parent) {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  columns_ = static_cast<int>(head.size());
  for (std::size_t c = 0; c < head.size(); ++c) {
    grid->addWidget(new TableCell(head[c], true, alignmentOf(alignments, c), open, this), 0, static_cast<int>(c));
  }
  // Static, because `runs` below binds to it by reference for cells that a row lacks.
  static const helpbook::MarkdownRuns kEmpty;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Short rows are filled up with empty cells to the head's width, so the grid has no gaps. With
    // a head of 3, a row of 2 gets one empty cell, and a row of 4 raises columns_ to 4 with no
    // header above the last.
    const std::size_t width = std::max(head.size(), rows[r].size());
    columns_ = std::max(columns_, static_cast<int>(width));
    for (std::size_t c = 0; c < width; ++c) {
      const helpbook::MarkdownRuns& runs = c < rows[r].size() ? rows[r][c] : kEmpty;
      grid->addWidget(new TableCell(runs, false, alignmentOf(alignments, c), open, this), static_cast<int>(r) + 1,
                      static_cast<int>(c));
    }
  }
  new TableFrame(this);
}

// Row 0 is the header, so body row r is at r + 1. A position outside the grid or without a cell
// gives null.
HelpText* HelpTable::cell(int row, int column) const {
  auto* grid = static_cast<QGridLayout*>(layout());
  QLayoutItem* item = grid->itemAtPosition(row, column);
  auto* cell = item != nullptr ? dynamic_cast<TableCell*>(item->widget()) : nullptr;
  return cell != nullptr ? cell->text() : nullptr;
}

// ---- Pictures

std::optional<fs::path> pictureFile(const fs::path& folder, const std::string& source) {
  // Takes relative paths only. Any colon rules a source out, which covers web addresses but also a
  // file name that contains one.
  if (source.empty() || source.find(':') != std::string::npos || source.front() == '/') return std::nullopt;
  std::error_code error;
  const fs::path root = fs::weakly_canonical(folder, error);
  if (error) return std::nullopt;
  // Resolves links and ".." in the part of the path that exists, so a missing file is no error
  // here; reading it fails later and the picture shows its text.
  const fs::path file = fs::weakly_canonical(folder / fs::path(source), error);
  if (error) return std::nullopt;
  // Inside the folder once links and ".." are resolved.
  const auto [end, rest] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  // Compares whole path components: for the folder /book, /book-old/a.png does not match although
  // the strings begin alike, and "img/../../a.png" resolves to /a.png and is refused. The second
  // test refuses the folder itself.
  if (end != root.end() || rest == file.end()) return std::nullopt;
  return file;
}

namespace {

// Every failure, from a missing base to an unreadable file, ends in a null image.
QImage readPicture(const std::optional<fs::path>& base, const std::string& source) {
  if (!base) return {};
  const std::optional<fs::path> file = pictureFile(*base, source);
  if (!file) return {};
  QImageReader reader(QString::fromStdString(file->string()));
  // Applies the orientation stored in the file, so width and height are those of the picture as it
  // is shown.
  reader.setAutoTransform(true);
  return reader.read();
}

}  // namespace

HelpPicture::HelpPicture(const helpbook::MarkdownImage& image, const std::optional<fs::path>& base, QWidget* parent)
    : QWidget(parent), image_(readPicture(base, image.source)) {
  if (loaded()) {
    setAccessibleName(QString::fromStdString(image.alt));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Keeps the layout from stretching the widget beyond the picture's natural size.
    setMaximumWidth(static_cast<int>(std::floor(naturalWidth())));
    return;
  }
  // Without a picture the alternative text takes its place, or the source path if there is none.
  const std::string& text = image.alt.empty() ? image.source : image.alt;
  standIn_ = app_kit::plainLabel(QString::fromStdString(text), kCodeSize, kit::palette().tertiaryText, this);
  standIn_->setWordWrap(true);
  column(this, 0)->addWidget(standIn_);
}

double HelpPicture::naturalWidth() const {
  // Image pixels become layout units: 1200 pixels at a ratio of 2 are 600 wide.
  const double scale = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1;
  return image_.width() / scale;
}

bool HelpPicture::hasHeightForWidth() const { return loaded() || QWidget::hasHeightForWidth(); }

int HelpPicture::heightForWidth(int width) const {
  if (!loaded()) return QWidget::heightForWidth(width);
  // An image of 1200 by 800 at a ratio of 2 gets 200 at width 300 and 400 at width 900, since it
  // is not enlarged past 600. Rounding up avoids cutting off a fraction of a row.
  const double shown = std::min<double>(width, naturalWidth());
  return static_cast<int>(std::ceil(shown * image_.height() / std::max(1, image_.width())));
}

QSize HelpPicture::sizeHint() const {
  if (!loaded()) return QWidget::sizeHint();
  const int width = static_cast<int>(std::floor(naturalWidth()));
  return {width, heightForWidth(width)};
}

// Lets the column become narrower than the picture, which then scales down.
QSize HelpPicture::minimumSizeHint() const { return loaded() ? QSize(1, 1) : QWidget::minimumSizeHint(); }

void HelpPicture::paintEvent(QPaintEvent*) {
  if (!loaded()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // Fits the picture into the widget without distortion or enlargement past its natural width. If
  // the height is the tighter limit the result is narrower than the widget, and the target below
  // centres it.
  const QSizeF fitted = QSizeF(image_.size()).scaled(QSizeF(std::min<double>(width(), naturalWidth()), height()),
                                                     Qt::KeepAspectRatio);
  const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
  p.drawImage(target, image_);
}

}  // namespace norvo::app_help

#include "moc_help_blocks.cpp"
