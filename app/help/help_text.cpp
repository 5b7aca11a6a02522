#include "app/help/help_text.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <cmath>
#include <limits>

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
    if (std::optional<QUrl> url = linkURL(*run.link)) {
      format.setAnchor(true);
      format.setAnchorHref(url->toString(QUrl::FullyEncoded));
    }
  }
  return format;
}

}  // namespace

std::optional<QUrl> linkURL(const std::string& destination) {
  const QString text = QString::fromStdString(destination);
  if (QUrl url(text, QUrl::StrictMode); url.isValid()) return url;
  const QByteArray encoded = QUrl::toPercentEncoding(text, kFragmentAllowed);
  if (QUrl url(QString::fromLatin1(encoded), QUrl::StrictMode); url.isValid()) return url;
  return std::nullopt;
}

AttributedText attributedText(const helpbook::MarkdownRuns& runs, bool bold, const QColor& colour, double size) {
  AttributedText out;
  const QColor codeBackground = app_kit::resolved(colours::codeBackground());
  for (const helpbook::MarkdownRun& run : runs) {
    const QString piece = QString::fromStdString(run.text);
    out.spans.push_back({static_cast<int>(out.text.size()), static_cast<int>(piece.size()),
                         runFormat(run, bold, colour, size, codeBackground)});
    out.text += piece;
  }
  return out;
}

double firstBaselineOffset(const AttributedText& text) {
  if (text.text.isEmpty() || text.spans.empty()) return 0;
  return QFontMetricsF(text.spans.front().format.font()).ascent();
}

// ---- The view

HelpText::HelpText(AttributedText text, OpenURL open, QWidget* parent)
    : QTextBrowser(parent), text_(std::move(text)), open_(std::move(open)) {
  setReadOnly(true);
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
  setFocusPolicy(Qt::ClickFocus);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  viewport()->setMouseTracking(true);
  viewport()->setCursor(Qt::IBeamCursor);
  setLineWrapMode(QTextEdit::WidgetWidth);
  document()->setDocumentMargin(0);
  QTextOption option = document()->defaultTextOption();
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  document()->setDefaultTextOption(option);
  // Narrower than its one-line width when the column is: it wraps instead.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  connect(this, &QTextBrowser::anchorClicked, this, &HelpText::followLink);
  build();
}

HelpText::HelpText(helpbook::MarkdownRuns runs, bool bold, const kit::AdaptiveColour& colour, double size, OpenURL open,
                   QWidget* parent)
    : HelpText(attributedText(runs, bold, app_kit::resolved(colour), size), std::move(open), parent) {
  connect(&app_kit::Appearance::instance(), &app_kit::Appearance::changed, this,
          [this, runs = std::move(runs), bold, colour, size] {
            show(attributedText(runs, bold, app_kit::resolved(colour), size));
          });
}

void HelpText::show(const AttributedText& text) {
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
  QTextDocument* doc = document();
  doc->clear();
  QTextCursor cursor(doc);
  QTextBlockFormat block;
  block.setLineHeight(kLineSpacing, QTextBlockFormat::LineDistanceHeight);
  block.setAlignment(alignment_);
  cursor.setBlockFormat(block);
  if (!text_.spans.empty()) doc->setDefaultFont(text_.spans.front().format.font());
  const QColor accent = app_kit::resolved(kit::palette().accent);
  for (const TextSpan& span : text_.spans) {
    QTextCharFormat format = span.format;
    if (format.isAnchor()) format.setForeground(accent);
    cursor.insertText(text_.text.mid(span.start, span.length), format);
  }
  measured_.clear();
  measurer_.reset();
  updateGeometry();
}

QTextDocument& HelpText::measurer() const {
  // A copy of the text: the view lays its own document out at its width and
  // puts that width back whenever it adjusts its scroll bars.
  if (!measurer_) {
    measurer_.reset(document()->clone());
    measurer_->setDocumentMargin(0);
    measurer_->setDefaultTextOption(document()->defaultTextOption());
  }
  return *measurer_;
}

QSize HelpText::fittingSize(std::optional<double> width) const {
  const bool unbounded = !width || !std::isfinite(*width) || *width <= 0;
  const int key = unbounded ? -1 : static_cast<int>(std::ceil(*width));
  if (auto it = measured_.find(key); it != measured_.end()) return it->second;
  QTextDocument& doc = measurer();
  doc.setTextWidth(unbounded ? kUnboundedWidth : *width);
  const QSize size(unbounded ? static_cast<int>(std::ceil(doc.idealWidth())) : key,
                   static_cast<int>(std::ceil(doc.size().height())));
  measured_.emplace(key, size);
  return size;
}

int HelpText::heightForWidth(int width) const { return fittingSize(width).height(); }

QSize HelpText::sizeHint() const { return fittingSize(std::nullopt); }

QSize HelpText::minimumSizeHint() const { return {1, 0}; }

int HelpText::firstBaseline() const { return static_cast<int>(std::lround(firstBaselineOffset(text_))); }

Qt::CursorShape HelpText::pointerAt(const QPoint& windowPoint) const {
  const QWidget* top = window();
  const QWidget* hit = top->childAt(windowPoint);
  if (hit == nullptr || (hit != this && !isAncestorOf(hit))) return Qt::ArrowCursor;
  const QPoint local = viewport()->mapFrom(top, windowPoint);
  return anchorAt(local).isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor;
}

void HelpText::mouseMoveEvent(QMouseEvent* event) {
  QTextBrowser::mouseMoveEvent(event);
  viewport()->setCursor(pointerAt(viewport()->mapTo(window(), event->position().toPoint())));
}

void HelpText::leaveEvent(QEvent* event) {
  QTextBrowser::leaveEvent(event);
  viewport()->setCursor(Qt::ArrowCursor);
}

void HelpText::wheelEvent(QWheelEvent* event) {
  // The text never scrolls inside itself: the page around it does.
  event->ignore();
}

void HelpText::followLink(const QUrl& url) {
  if (url.isValid() && open_) open_(url);
}

}  // namespace norvo::app_help
