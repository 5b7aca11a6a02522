/*
 * Turns Markdown runs into styled text and shows it in a widget that measures, selects, copies and
 * follows links. The runs become an AttributedText, which build() pours into the view's document;
 * a change of text or alignment goes through build() again, which drops the selection and the
 * measured sizes. The same document serves for measuring and for drawing, and fittingSize() leaves
 * it at the width it last measured. Painting, hit testing and finding the caret therefore call
 * layOut() first, to bring it back to the view's width. The selection is kept as two positions
 * beside the document and handed over when painting.
 */
#include "app/help/help_text.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <cmath>
#include <limits>
#include <utility>

#include "app/kit/appearance.h"
#include "app/kit/colours.h"
#include "app/help/help_colours.h"
#include "kit/palette.h"

namespace norvo::app_help {

namespace {

// A width no line reaches: lines laid out in it are never wrapped.
constexpr double kUnboundedWidth = 1e7;

// What a URL fragment may hold unencoded besides letters, digits and "-._~".
constexpr char kFragmentAllowed[] = "!$&'()*+,/:;=?@";

// The look of one run. `bold` and a strong run give the same weight, so a strong run in a heading
// is no heavier than the rest.
QTextCharFormat runFormat(const helpbook::MarkdownRun& run, bool bold, const QColor& colour, double size,
                          const QColor& codeBackground) {
  QTextCharFormat format;
  format.setForeground(colour);
  if (run.code) {
    // Code keeps its own face whatever the text around it is.
    format.setFont(app_kit::kitFont(size - 1, QFont::Normal, true));
    format.setBackground(codeBackground);
  } else {
    QFont font = app_kit::kitFont(size, bold || run.strong ? QFont::DemiBold : QFont::Normal);
    font.setItalic(run.emphasis);
    format.setFont(font);
  }
  if (run.strikethrough) format.setFontStrikeOut(true);
  if (run.link) {
    // A destination that gives no address leaves the run as plain text, without accent colour or
    // click.
    if (std::optional<QUrl> url = linkURL(*run.link)) {
      format.setAnchor(true);
      // Anchors hold strings: the address is written fully encoded here, and mouseReleaseEvent
      // parses it back into a QUrl.
      format.setAnchorHref(url->toString(QUrl::FullyEncoded));
    }
  }
  return format;
}

}  // namespace

std::optional<QUrl> linkURL(const std::string& destination) {
  const QString text = QString::fromStdString(destination);
  if (QUrl url(text, QUrl::StrictMode); url.isValid()) return url;
  // Everything outside the allowed set is encoded, "%" and "#" included: "100%" is not valid as it
  // stands, since no two hex digits follow the sign, and becomes "100%25".
  const QByteArray encoded = QUrl::toPercentEncoding(text, kFragmentAllowed);
  if (QUrl url(QString::fromLatin1(encoded), QUrl::StrictMode); url.isValid()) return url;
  return std::nullopt;
}

AttributedText attributedText(const helpbook::MarkdownRuns& runs, bool bold, const QColor& colour, double size) {
  AttributedText out;
  const QColor codeBackground = app_kit::resolved(colours::codeBackground());
  for (const helpbook::MarkdownRun& run : runs) {
    const QString piece = QString::fromStdString(run.text);
    // Offsets count QString's UTF-16 units, not the bytes of run.text: "é" followed by "b" gives
    // spans at 0 and 1, though "é" takes two bytes. The span has to be added before the piece,
    // because its start is the length of the text so far.
    out.spans.push_back({static_cast<int>(out.text.size()), static_cast<int>(piece.size()),
                         runFormat(run, bold, colour, size, codeBackground)});
    out.text += piece;
  }
  return out;
}

double firstBaselineOffset(const AttributedText& text) {
  // Both are checked, as a text put together by hand may have characters but no span to take a
  // font from.
  if (text.text.isEmpty() || text.spans.empty()) return 0;
  return QFontMetricsF(text.spans.front().format.font()).ascent();
}

// ---- The view

HelpText::HelpText(AttributedText text, OpenURL open, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), open_(std::move(open)), document_(new QTextDocument(this)) {
  document_->setUndoRedoEnabled(false);
  // Without a margin the text starts at the view's edge, so points of the view are points of the
  // document and the first baseline is just the font's ascent.
  document_->setDocumentMargin(0);
  QTextOption option = document_->defaultTextOption();
  // A word or address longer than the column is broken inside instead of running out of the view.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  document_->setDefaultTextOption(option);
  // The copy and select keys reach the view only while it has the focus, which a click gives; Tab
  // passes it by.
  setFocusPolicy(Qt::ClickFocus);
  // Without tracking, moves arrive only while a button is held, and the pointer would not change
  // over a link.
  setMouseTracking(true);
  setCursor(Qt::IBeamCursor);
  // Narrower than its one-line width when the column is: it wraps instead.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  build();
}

HelpText::HelpText(helpbook::MarkdownRuns runs, bool bold, const kit::AdaptiveColour& colour, double size, OpenURL open,
                   QWidget* parent)
    : HelpText(attributedText(runs, bold, app_kit::resolved(colour), size), std::move(open), parent) {
  // The runs can be moved into the handler because the text has been made from them by now. With
  // `this` as the context, the connection ends when the view is destroyed.
  connect(&app_kit::Appearance::instance(), &app_kit::Appearance::changed, this,
          [this, runs = std::move(runs), bold, colour, size] {
            setText(attributedText(runs, bold, app_kit::resolved(colour), size));
          });
}

void HelpText::setText(const AttributedText& text) {
  if (text == text_) return;
  text_ = text;
  build();
}

void HelpText::setLineAlignment(Qt::Alignment alignment) {
  if (alignment == alignment_) return;
  alignment_ = alignment;
  build();
}

void HelpText::build() {
  document_->clear();
  QTextCursor cursor(document_);
  QTextBlockFormat block;
  block.setLineHeight(kLineSpacing, QTextBlockFormat::LineDistanceHeight);
  block.setAlignment(alignment_);
  cursor.setBlockFormat(block);
  // The default font serves where no character brings a format, such as the line of an empty text.
  if (!text_.spans.empty()) document_->setDefaultFont(text_.spans.front().format.font());
  const QColor accent = app_kit::resolved(kit::palette().accent);
  for (const TextSpan& span : text_.spans) {
    QTextCharFormat format = span.format;
    if (format.isAnchor()) format.setForeground(accent);
    cursor.insertText(text_.text.mid(span.start, span.length), format);
  }
  // The old positions may lie past the end of the new text.
  anchor_ = position_ = 0;
  // The sizes belong to the old text and must be gone before updateGeometry() has the layouts ask
  // again.
  measured_.clear();
  updateGeometry();
  update();
}

QString HelpText::toPlainText() const { return document_->toPlainText(); }

// The anchor is where the selection began, so after a drag backwards the position is the smaller
// of the two.
QTextCursor HelpText::textCursor() const {
  QTextCursor cursor(document_);
  cursor.setPosition(anchor_);
  cursor.setPosition(position_, QTextCursor::KeepAnchor);
  return cursor;
}

void HelpText::select(int anchor, int position) {
  if (anchor == anchor_ && position == position_) return;
  anchor_ = anchor;
  position_ = position;
  update();
}

void HelpText::selectAll() {
  QTextCursor end(document_);
  end.movePosition(QTextCursor::End);
  select(0, end.position());
}

void HelpText::copy() const {
  // The fragment's plain text has ordinary line breaks, where selectedText() would give Unicode
  // paragraph separators. With nothing selected the clipboard stays as it is.
  const QString selected = textCursor().selection().toPlainText();
  if (!selected.isEmpty()) QGuiApplication::clipboard()->setText(selected);
}

// ---- Size

QSize HelpText::fittingSize(std::optional<double> width) const {
  const bool unbounded = !width || !std::isfinite(*width) || *width <= 0;
  // Widths are kept by their next whole number, 240.2 as 241. The unbounded case is sorted out
  // first, since converting an infinity or NaN to int is undefined, and its key of -1 cannot meet
  // a real width, which is above 0.
  const int key = unbounded ? -1 : static_cast<int>(std::ceil(*width));
  if (auto it = measured_.find(key); it != measured_.end()) return it->second;
  document_->setTextWidth(unbounded ? kUnboundedWidth : *width);
  // On unbounded lines the width reported is that of the longest line, not the huge width the text
  // was laid out in.
  const QSize size(unbounded ? static_cast<int>(std::ceil(document_->idealWidth())) : key,
                   static_cast<int>(std::ceil(document_->size().height())));
  measured_.emplace(key, size);
  return size;
}

void HelpText::layOut() const {
  // Setting a width lays the text out anew, so an unchanged one is left alone.
  if (document_->textWidth() != width()) document_->setTextWidth(width());
}

int HelpText::heightForWidth(int width) const { return fittingSize(width).height(); }

QSize HelpText::sizeHint() const { return fittingSize(std::nullopt); }

// Next to nothing, so that a layout may make the view narrower than its one-line width and have it
// wrap.
QSize HelpText::minimumSizeHint() const { return {1, 0}; }

int HelpText::firstBaseline() const { return static_cast<int>(std::lround(firstBaselineOffset(text_))); }

// ---- Drawing, pointing and selecting

void HelpText::paintEvent(QPaintEvent* event) {
  layOut();
  QPainter painter(this);
  QAbstractTextDocumentLayout::PaintContext context;
  context.palette = palette();
  context.clip = QRectF(event->rect());
  if (anchor_ != position_) {
    QAbstractTextDocumentLayout::Selection selection;
    selection.cursor = textCursor();
    selection.format.setBackground(palette().brush(QPalette::Highlight));
    selection.format.setForeground(palette().brush(QPalette::HighlightedText));
    context.selections.append(selection);
  }
  document_->documentLayout()->draw(&painter, context);
}

QString HelpText::anchorAt(const QPoint& point) const {
  layOut();
  return document_->documentLayout()->anchorAt(QPointF(point));
}

QRect HelpText::cursorRect(const QTextCursor& cursor) const {
  layOut();
  const QTextBlock block = cursor.block();
  const QTextLayout* layout = block.layout();
  // Text lines count from the start of their block: position 14 in a block that starts at 10 is 4.
  // The block's own place is added back to the result below.
  const int inBlock = cursor.position() - block.position();
  const QTextLine line = layout->lineForTextPosition(inBlock);
  const QRectF box = document_->documentLayout()->blockBoundingRect(block);
  if (!line.isValid()) return box.toRect();
  return QRectF(box.x() + line.cursorToX(inBlock), box.y() + line.y(), 1, line.height()).toRect();
}

int HelpText::positionAt(const QPoint& point) const {
  layOut();
  QTextCursor end(document_);
  end.movePosition(QTextCursor::End);
  // Above the view is the start and below it the end, whatever the x. Level with the text, the
  // fuzzy hit takes the nearest position, so a point beside a line still counts.
  if (point.y() < 0) return 0;
  if (point.y() >= height()) return end.position();
  const int hit = document_->documentLayout()->hitTest(QPointF(point), Qt::FuzzyHit);
  return hit < 0 ? end.position() : hit;
}

Qt::CursorShape HelpText::pointerAt(const QPoint& windowPoint) const {
  const QWidget* top = window();
  // childAt gives the topmost widget at the point, so a widget lying over the text is found
  // instead of this view. It gives null where only the window itself is hit.
  const QWidget* hit = top->childAt(windowPoint);
  if (hit == nullptr || (hit != this && !isAncestorOf(hit))) return Qt::ArrowCursor;
  return anchorAt(mapFrom(top, windowPoint)).isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor;
}

void HelpText::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  const QPoint point = event->position().toPoint();
  const int at = positionAt(point);
  // With the anchor at 3, a Shift click at 9 selects 3 to 9; a plain click there moves both to 9,
  // which selects nothing.
  select(event->modifiers() & Qt::ShiftModifier ? anchor_ : at, at);
  pressedLink_ = anchorAt(point);
}

void HelpText::mouseMoveEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  // The press grabbed the pointer: a drag past the edges selects to the
  // start or the end of this text, never into the next one.
  if (event->buttons() & Qt::LeftButton) select(anchor_, positionAt(point));
  setCursor(pointerAt(mapTo(window(), point)));
}

void HelpText::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  // Taken and cleared whatever follows, so one press opens a link at most once. A double click
  // arrives without a second press and records no link, so its last release opens nothing.
  const QString link = std::exchange(pressedLink_, QString());
  // A click, not a drag, that ends on the link it started on.
  if (link.isEmpty() || anchor_ != position_ || anchorAt(event->position().toPoint()) != link) return;
  const QUrl url(link);
  // The opener may be empty, and calling an empty std::function throws.
  if (url.isValid() && open_) open_(url);
}

void HelpText::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
  QTextCursor word(document_);
  word.setPosition(positionAt(event->position().toPoint()));
  word.select(QTextCursor::WordUnderCursor);
  // The word's start becomes the anchor, so a Shift click afterwards extends from there.
  select(word.anchor(), word.position());
}

void HelpText::keyPressEvent(QKeyEvent* event) {
  const bool copyKeys = event->matches(QKeySequence::Copy) ||
                        (event->key() == Qt::Key_C && event->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier));
  // The keys count as handled even when nothing is selected. Others go on to QWidget, which
  // ignores them so that the parent gets its turn.
  if (copyKeys) return copy();
  if (event->matches(QKeySequence::SelectAll)) return selectAll();
  QWidget::keyPressEvent(event);
}

void HelpText::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copying = menu.addAction(QStringLiteral("Copy"), this, &HelpText::copy);
  copying->setEnabled(anchor_ != position_);
  menu.addAction(QStringLiteral("Select All"), this, &HelpText::selectAll);
  // exec() returns only when the menu has closed, so the menu can live on the stack.
  menu.exec(event->globalPos());
}

void HelpText::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  // The next move over the view picks the shape again through pointerAt().
  setCursor(Qt::ArrowCursor);
}

}  // namespace norvo::app_help

#include "moc_help_text.cpp"
