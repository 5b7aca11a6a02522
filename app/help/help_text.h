// The help's running text: a paragraph, a heading or a table cell as styled
// text (AttributedText, made from Markdown runs), and HelpText, the read-only
// view that shows one such text. Each view holds its own document, so a
// selection never reaches past the paragraph or cell it started in.
//
// Links keep the text's colour in the made text; the view draws them in the
// accent colour, never underlined, and hands a click to the opener it was
// given instead of opening anything itself. The pointer is a pointing hand
// over a link, an I-beam over other text, and an arrow where another widget
// lies over the view.
#pragma once

#include <QColor>
#include <QTextCursor>
#include <QTextDocument>
#include <QWidget>
#include <QTextCharFormat>
#include <QUrl>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "helpbook/markdown.h"
#include "kit/colour.h"

namespace norvo::app_help {

// How a view opens a clicked link; the help page passes its own down.
using OpenURL = std::function<void(const QUrl&)>;

// One run's span of the text and its look.
struct TextSpan {
  int start = 0;
  int length = 0;
  QTextCharFormat format;

  bool operator==(const TextSpan& other) const {
    return start == other.start && length == other.length && format == other.format;
  }
};

// Text with one span per run, in order; equal texts look alike.
struct AttributedText {
  QString text;
  std::vector<TextSpan> spans;

  bool operator==(const AttributedText&) const = default;
};

// The space between the lines of one text, in points.
inline constexpr double kLineSpacing = 2;

// The runs as one text: the system font at `size` (semibold where `bold` or
// the run is strong, italic where emphasised), code in the monospaced font
// one point smaller at regular weight on the code background, struck-out
// runs struck out, every run in `colour`, and links as anchors. Pure apart
// from the appearance in force, which picks the code background.
AttributedText attributedText(const helpbook::MarkdownRuns& runs, bool bold, const QColor& colour, double size);

// The address a link's destination gives: the text as it stands, else the
// text percent-encoded as a URL fragment may hold it; none when neither is a
// valid address.
std::optional<QUrl> linkURL(const std::string& destination);

// The distance from the top of the text to its first baseline: the ascent
// of the first character's font, 0 for an empty text.
double firstBaselineOffset(const AttributedText& text);

// A read-only text of its own: one widget drawing one document, with a
// selection made by dragging (or a double click on a word), copied with the
// Copy keys or the context menu, and links followed by a click.
class HelpText : public QWidget {
  Q_OBJECT

 public:
  HelpText(AttributedText text, OpenURL open, QWidget* parent = nullptr);
  // The text of `runs`, made again with the appearance's colours whenever
  // the appearance changes.
  HelpText(helpbook::MarkdownRuns runs, bool bold, const kit::AdaptiveColour& colour, double size, OpenURL open,
           QWidget* parent = nullptr);

  const AttributedText& shown() const { return text_; }
  // Shows `text`; an equal text is left as it is, with the reader's selection.
  void setText(const AttributedText& text);
  void setOpener(OpenURL open) { open_ = std::move(open); }
  // Where the lines stand in the view's width (a table column's alignment).
  void setLineAlignment(Qt::Alignment alignment);

  QTextDocument* document() const { return document_; }
  QString toPlainText() const;
  // The selection, as a cursor over the document.
  QTextCursor textCursor() const;
  void selectAll();
  void copy() const;
  // The link's address under a point of the view; empty when none is.
  QString anchorAt(const QPoint& point) const;
  // The caret's rectangle at the cursor's position, in the view.
  QRect cursorRect(const QTextCursor& cursor) const;

  // The size the text takes at `width`: without a width, or at a width
  // that is not above 0 or not finite, the text on unbounded lines.
  QSize fittingSize(std::optional<double> width) const;
  // The pointer for a point of the window, as a move there sets it.
  Qt::CursorShape pointerAt(const QPoint& windowPoint) const;
  int firstBaseline() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void build();
  // The document laid out at the view's width.
  void layOut() const;
  // The text position under a point; past the end above and below.
  int positionAt(const QPoint& point) const;
  void select(int anchor, int position);

  AttributedText text_;
  OpenURL open_;
  Qt::Alignment alignment_ = Qt::AlignLeft;
  QTextDocument* document_;
  int anchor_ = 0;
  int position_ = 0;
  QString pressedLink_;
  // Sizes measured for this text by width (-1: unbounded): layouts ask
  // again and again, and each answer lays the text out anew.
  mutable std::map<int, QSize> measured_;
};

}  // namespace norvo::app_help
