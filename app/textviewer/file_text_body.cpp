#include "app/textviewer/file_text_body.h"

#include <QFontDatabase>
#include <QGestureEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPinchGesture>
#include <QPlainTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QThread>

#include <algorithm>
#include <cmath>

#include "textviewer/file_ruler_lines.h"

namespace norvo::app_textviewer {

using textviewer::FileSpan;
using textviewer::FileTextStyle;
using textviewer::FileToken;

namespace {

QColor bodyRgb(terminalkit::Rgb rgb) { return QColor::fromRgb(static_cast<QRgb>(0xFF000000U | rgb)); }

// Marks a block that U+2029 ended in the file, so the text goes back as it came.
constexpr int kParagraphEnded = 1;
constexpr int kBodyMargin = 6;

// A stand-in for a carriage return that `text` does not hold, so it always
// means one.
char16_t carriageStandIn(const std::u16string& text) {
  char16_t standIn = 0xE000;
  while (text.find(standIn) != std::u16string::npos && standIn < 0xF8FF) ++standIn;
  return standIn;
}

// `text` as Qt shows it, with the offsets of its U+2029s: Qt ends a block
// there as at a line feed, and the block is marked so text() gives it back.
QString bodyShownText(const std::u16string& text, char16_t standIn, std::vector<qsizetype>& paragraphs) {
  QString shown = QString::fromStdU16String(text);
  shown.replace(QLatin1Char('\r'), QChar(standIn));
  for (qsizetype i = shown.indexOf(QChar::ParagraphSeparator); i >= 0; i = shown.indexOf(QChar::ParagraphSeparator, i + 1)) {
    paragraphs.push_back(i);
  }
  return shown;
}

void markParagraphEnds(QTextDocument& document, qsizetype base, const std::vector<qsizetype>& paragraphs) {
  for (qsizetype at : paragraphs) document.findBlock(static_cast<int>(base + at)).setUserState(kParagraphEnded);
}

}  // namespace

// Colours the blocks about to be drawn from the spans of the last build or
// recolouring, each block once per colouring, so that a new text or a
// recolouring costs the main thread only the lines on screen. A stand-in for
// a carriage return is drawn in no colour at all.
class FileTextBody::Colouring {
 public:
  std::vector<FileSpan> spans;
  std::array<QColor, textviewer::kFileTokenCount> colours;
  char16_t standIn = 0;
  // Raised whenever the spans or the colours change: every block is stale.
  int epoch = 0;

  void setColours(const terminalkit::TerminalTheme& theme) {
    for (std::size_t i = 0; i < colours.size(); ++i) colours[i] = tokenColour(theme, static_cast<FileToken>(i));
  }

  // Colours `block` unless it has this epoch's colours already.
  void colour(QTextBlock block) const {
    auto* mark = static_cast<ColouredAt*>(block.userData());
    if (mark != nullptr && mark->epoch == epoch) return;
    const std::int64_t start = block.position();
    const QString text = block.text();
    const std::int64_t end = start + text.size();
    QList<QTextLayout::FormatRange> ranges;
    auto it = std::partition_point(spans.begin(), spans.end(),
                                   [start](const FileSpan& s) { return s.location + s.length <= start; });
    for (; it != spans.end() && it->location < end; ++it) {
      const std::int64_t from = std::max(it->location, start);
      const std::int64_t to = std::min(it->location + it->length, end);
      QTextLayout::FormatRange range;
      range.start = static_cast<int>(from - start);
      range.length = static_cast<int>(to - from);
      range.format.setForeground(colours[static_cast<std::size_t>(it->token)]);
      ranges.push_back(range);
    }
    for (qsizetype i = text.indexOf(QChar(standIn)); i >= 0; i = text.indexOf(QChar(standIn), i + 1)) {
      QTextLayout::FormatRange range;
      range.start = static_cast<int>(i);
      range.length = 1;
      range.format.setForeground(QColor(Qt::transparent));
      ranges.push_back(range);
    }
    // The layout forgets its lines here and is laid out again as it is drawn.
    block.layout()->setFormats(ranges);
    if (mark == nullptr) {
      mark = new ColouredAt;
      block.setUserData(mark);
    }
    mark->epoch = epoch;
  }

 private:
  struct ColouredAt : QTextBlockUserData {
    int epoch = -1;
  };
};

// ---- FileRulerView

FileRulerView::FileRulerView(FileTextBody* body) : QWidget(body), body_(body) {}

QFont FileRulerView::labelFont() const {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSizeF(std::max(9.0, (style ? style->size : 13) - 1));
  return font;
}

void FileRulerView::setThickness(int thickness) {
  if (thickness == thickness_) return;
  thickness_ = thickness;
  body_->placeRuler();
}

void FileRulerView::paintEvent(QPaintEvent* event) {
  ++draws_;
  drawn_.clear();
  if (!style) return;
  QPainter painter(this);
  painter.fillRect(event->rect(), bodyRgb(style->theme.background()));
  if (lineStarts.empty()) return;
  const auto& ansi = style->theme.fields().ansi;
  painter.setPen(ansi.size() > 8 ? bodyRgb(ansi[8]) : bodyRgb(style->theme.foreground()));
  const QFont font = labelFont();
  painter.setFont(font);
  const QFontMetricsF metrics(font);
  const QPointF offset = body_->contentOffset();
  const int bottom = body_->viewport()->height();
  for (QTextBlock block = body_->firstVisibleBlock(); block.isValid(); block = block.next()) {
    const QRectF frame = body_->blockBoundingGeometry(block).translated(offset);
    if (frame.top() > bottom) break;
    if (!block.isVisible()) continue;
    const std::int64_t start = block.position();
    const auto index = textviewer::lineIndex(start, lineStarts);
    if (!index || lineStarts[*index] != start) continue;
    const QTextLayout* layout = block.layout();
    const double baseline = frame.top() + (layout && layout->lineCount() > 0
                                               ? layout->lineAt(0).y() + layout->lineAt(0).ascent() + layout->position().y()
                                               : frame.height());
    const QString label = QString::number(*index + 1);
    const double x = thickness_ - textviewer::kRulerTrailing - metrics.horizontalAdvance(label);
    painter.drawText(QPointF(x, baseline), label);
    drawn_.emplace_back(static_cast<std::int64_t>(*index + 1), static_cast<int>(std::lround(baseline)));
  }
}

// ---- FileTextBody

FileTextBody::FileTextBody(Options options, QWidget* parent)
    : QPlainTextEdit(parent), options_(std::move(options)), ruler_(new FileRulerView(this)),
      colouring_(std::make_unique<Colouring>()) {
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAnywhere);
  setUndoRedoEnabled(true);
  document()->setDocumentMargin(kBodyMargin);
  viewport()->grabGesture(Qt::PinchGesture);
  placeRuler();
  connect(this, &QPlainTextEdit::updateRequest, ruler_, [this](const QRect&, int) { ruler_->update(); });
  connect(document(), &QTextDocument::contentsChange, this, &FileTextBody::edited);
}

FileTextBody::~FileTextBody() { *alive_ = false; }

QColor FileTextBody::tokenColour(const terminalkit::TerminalTheme& theme, FileToken token) {
  const auto index = static_cast<std::size_t>(textviewer::kTokenPaletteIndex[static_cast<std::size_t>(token)]);
  const auto& ansi = theme.fields().ansi;
  return bodyRgb(index < ansi.size() ? ansi[index] : theme.foreground());
}

QFont FileTextBody::fontOf(const FileTextStyle& style) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  const auto faces = style.font.faces(style.size);
  if (!faces.empty()) font.setFamily(QString::fromStdString(faces.front().family()));
  font.setStyleHint(QFont::Monospace);
  font.setPointSizeF(style.size);
  return font;
}

void FileTextBody::placeRuler() {
  setViewportMargins(ruler_->thickness(), 0, 0, 0);
  const QRect area = contentsRect();
  ruler_->setGeometry(area.left(), area.top(), ruler_->thickness(), area.height());
}

void FileTextBody::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  placeRuler();
}

bool FileTextBody::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::NativeGesture) {
    auto* gesture = static_cast<QNativeGestureEvent*>(event);
    if (gesture->gestureType() == Qt::BeginNativeGesture) pinchScale_ = 1;
    if (gesture->gestureType() == Qt::ZoomNativeGesture) {
      const bool begins = pinchScale_ == 1;
      pinchScale_ *= 1 + gesture->value();
      pinch(begins, pinchScale_);
      return true;
    }
  } else if (event->type() == QEvent::Gesture) {
    if (auto* p = static_cast<QPinchGesture*>(static_cast<QGestureEvent*>(event)->gesture(Qt::PinchGesture))) {
      pinch(p->state() == Qt::GestureStarted, p->totalScaleFactor());
      return true;
    }
  }
  return QPlainTextEdit::viewportEvent(event);
}

void FileTextBody::pinch(bool begins, double scale) {
  if (!style_) return;
  if (begins) pinchStart_ = style_->size;
  if (pinchStart_ <= 0) return;
  const double requested = std::round(scale * pinchStart_);
  if (requested != style_->size && zoom_) zoom_(requested);
}

void FileTextBody::update(const std::shared_ptr<textviewer::FileTextModel>& model, const FileTextStyle& style,
                          std::function<void(double)> zoom) {
  model_ = model;
  style_ = style;
  zoom_ = std::move(zoom);
  // No edits into a text about to be replaced: they would be lost with it.
  const bool editing = model->editing() && !replacing();
  if (isReadOnly() == editing) {
    setReadOnly(!editing);
    if (editing) setFocus();
  }
  QPalette colours = palette();
  colours.setColor(QPalette::Base, bodyRgb(style.theme.background()));
  colours.setColor(QPalette::Text, bodyRgb(style.theme.foreground()));
  setPalette(colours);

  // The model's line starts are the new text's: the shown one keeps its own.
  if (!replacing()) ruler_->lineStarts = model->lineStarts();
  ruler_->style = style;
  const int thickness = static_cast<int>(textviewer::rulerThickness(
      static_cast<std::int64_t>(model->lineStarts().size()),
      QFontMetricsF(ruler_->labelFont()).horizontalAdvance(QLatin1Char('0'))));
  ruler_->setThickness(thickness);

  const bool newText = generation_ != model->generation() && model->content();
  if (newText && model->content()->text.size() >= options_.offThreadUnits) {
    if (replacingGeneration_ != model->generation() || !replacing()) replaceOffThread(*model);
  } else if (newText) {
    replacing_ = 0;  // a later, small text wins over one still being made
    held_.clear();
    generation_ = model->generation();
    appendGeneration_ = model->appendGeneration();
    applied_ = model->style();
    if (applied_) {
      colouring_->setColours(applied_->theme);
      setFont(fontOf(*applied_));
    }
    colouring_->spans = model->content()->spans;
    ++colouring_->epoch;
    put(model->content()->text, true);
  } else if (replacing()) {
    // Pieces that grow the text being made go on once it is shown.
    if (replacingAppend_ != model->appendGeneration() && model->appended()) {
      replacingAppend_ = model->appendGeneration();
      held_.push_back(model->appended());
    }
  } else if (appendGeneration_ != model->appendGeneration() && model->appended()) {
    appendGeneration_ = model->appendGeneration();
    append(*model->appended());
  }
  if (applied_ && *applied_ != style && !replacing()) {
    if (applied_->font != style.font || applied_->size != style.size) setFont(fontOf(style));
    if (applied_->theme != style.theme) scheduleRecolor(std::chrono::milliseconds(0), style);
    applied_ = style;
  }
  ruler_->update();
}

void FileTextBody::append(const textviewer::FileTextBuild& piece) {
  const auto base = static_cast<std::int64_t>(document()->characterCount() - 1);
  for (FileSpan span : piece.spans) {
    span.location += base;
    colouring_->spans.push_back(span);
  }
  put(piece.text, false);
}

void FileTextBody::put(const std::u16string& text, bool replace) {
  if (replace) {
    standIn_ = carriageStandIn(text);
    colouring_->standIn = standIn_;
  }
  std::vector<qsizetype> paragraphs;
  const QString shown = bodyShownText(text, standIn_, paragraphs);
  putting_ = true;
  qsizetype base = 0;
  if (replace) {
    setPlainText(shown);
  } else {
    base = document()->characterCount() - 1;
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(shown);
  }
  markParagraphEnds(*document(), base, paragraphs);
  seenRevision_ = document()->revision();
  const bool spansFit = replace || spansVersion_ == textVersion_;
  ++textVersion_;
  if (spansFit) spansVersion_ = textVersion_;
  putting_ = false;
}

void FileTextBody::replaceOffThread(const textviewer::FileTextModel& model) {
  const std::uint64_t number = ++replacements_;
  replacing_ = number;
  replacingGeneration_ = model.generation();
  replacingAppend_ = model.appendGeneration();
  held_.clear();
  setReadOnly(true);
  const QFont font = model.style() ? fontOf(*model.style()) : this->font();
  QTextOption option = document()->defaultTextOption();
  option.setWrapMode(wordWrapMode());
  QThread* home = thread();
  std::weak_ptr<bool> alive = alive_;
  options_.runBuild([this, alive, number, content = model.content(), style = model.style(), font, option, home,
                     queue = options_.queue] {
    if (alive.expired()) return;  // the viewer closed: nothing to make, maybe no application either
    // Made as the view would make it, so that taking it costs the main
    // thread one walk over its blocks and nothing per character.
    const char16_t standIn = carriageStandIn(content->text);
    auto made = std::make_shared<std::unique_ptr<QTextDocument>>(std::make_unique<QTextDocument>());
    QTextDocument& document = **made;
    document.setUndoRedoEnabled(false);
    document.setDocumentMargin(kBodyMargin);
    document.setDefaultFont(font);
    document.setDefaultTextOption(option);
    std::vector<qsizetype> paragraphs;
    document.setPlainText(bodyShownText(content->text, standIn, paragraphs));
    markParagraphEnds(document, 0, paragraphs);
    document.setDocumentLayout(new QPlainTextDocumentLayout(&document));
    // The editor lays out each block again at its width: the layouts it
    // would make block by block are made here.
    for (QTextBlock block = document.firstBlock(); block.isValid(); block = block.next()) block.layout();
    document.moveToThread(home);
    auto spans = std::make_shared<std::vector<FileSpan>>(content->spans);
    queue->post([this, alive, number, spans, style, font, standIn, made] {
      if (!alive.lock() || replacing_ != number) return;  // a later text came first
      land(made->release(), std::move(*spans), style, font, standIn);
    });
  });
}

void FileTextBody::land(QTextDocument* made, std::vector<FileSpan> spans,
                        const std::optional<FileTextStyle>& style, const QFont& font, char16_t standIn) {
  replacing_ = 0;
  generation_ = replacingGeneration_;
  applied_ = style;
  if (applied_) colouring_->setColours(applied_->theme);
  colouring_->spans = std::move(spans);
  ++colouring_->epoch;
  standIn_ = standIn;
  colouring_->standIn = standIn;

  QTextDocument* old = document();
  disconnect(old, &QTextDocument::contentsChange, this, &FileTextBody::edited);
  old->setParent(nullptr);  // or the editor would delete it here, on the main thread
  made->setParent(this);
  putting_ = true;
  setDocument(made);
  setUndoRedoEnabled(true);
  setFont(font);
  connect(made, &QTextDocument::contentsChange, this, &FileTextBody::edited);
  seenRevision_ = made->revision();
  ++textVersion_;
  spansVersion_ = textVersion_;
  putting_ = false;
  // Taking the old text apart is as long a walk as making it.
  old->moveToThread(nullptr);
  options_.runBuild([old] { delete old; });

  for (const auto& piece : std::exchange(held_, {})) append(*piece);
  appendGeneration_ = replacingAppend_;
  if (auto model = model_.lock(); model && style_) update(model, *style_, zoom_);
  emit replaced();
}

std::u16string FileTextBody::text() const {
  const QString whole = modelText();
  return {reinterpret_cast<const char16_t*>(whole.constData()), static_cast<std::size_t>(whole.size())};
}

QString FileTextBody::modelText() const {
  // The document's buffer in one copy, then block ends and stand-ins mended
  // in place: a save and each recolouring read millions of units, and every
  // further copy of them is megabytes of fresh pages.
  QString whole = document()->toRawText();
  QTextBlock block = document()->firstBlock();
  for (QChar& unit : whole) {
    if (unit == QChar::ParagraphSeparator) {  // every block end is one in the buffer
      if (block.userState() != kParagraphEnded) unit = QLatin1Char('\n');
      block = block.next();
    } else if (unit == QChar(standIn_)) {
      unit = QLatin1Char('\r');
    }
  }
  return whole;
}

std::u16string FileTextBody::units(int from, int to) const {
  std::u16string units;
  units.reserve(static_cast<std::size_t>(std::max(to - from, 0)));
  for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() < to; block = block.next()) {
    const QString line = block.text();
    const int start = block.position();
    const int end = start + static_cast<int>(line.size());  // where the block's end stands
    const int first = std::max(from, start), last = std::min(to, end);
    if (last > first) {
      const std::size_t at = units.size();
      units.append(reinterpret_cast<const char16_t*>(line.constData()) + (first - start),
                   static_cast<std::size_t>(last - first));
      std::replace(units.begin() + static_cast<std::ptrdiff_t>(at), units.end(), standIn_, u'\r');
    }
    if (end >= from && end < to && block.next().isValid()) {
      units.push_back(block.userState() == kParagraphEnded ? u'\u2029' : u'\n');
    }
  }
  return units;
}

void FileTextBody::edited(int position, int removed, int added) {
  if (putting_) return;
  auto model = model_.lock();
  // Colouring marks the document changed too; only a new revision is an edit.
  if (document()->revision() == seenRevision_) return;
  seenRevision_ = document()->revision();
  ++textVersion_;
  if (!model || !style_ || !model->editing()) return;
  // Only the units around the edit: a keystroke never reads the whole text.
  const int from = std::max(position - 1, 0);
  const int to = position + added;
  ruler_->lineStarts = textviewer::updateLineStarts(ruler_->lineStarts, position, added, added - removed,
                                                    units(from, to), from, document()->characterCount() - 1);
  model->setLineStarts(ruler_->lineStarts);
  model->setDirty(true);
  ruler_->update();
  scheduleRecolor(kRecolorPause, *style_);
}

void FileTextBody::scheduleRecolor(std::chrono::milliseconds delay, const FileTextStyle& style) {
  const std::uint64_t number = ++edits_;
  auto model = model_.lock();
  if (!model) return;
  const textviewer::FileSyntax syntax = model->syntax();
  std::weak_ptr<bool> alive = alive_;
  auto start = [this, alive, number, style, syntax, weakModel = model_] {
    if (!alive.lock() || edits_ != number) return;
    if (spansVersion_ == textVersion_) {
      // The spans were made for the text as it stands: only the colours change.
      paint(style);
      return;
    }
    auto taken = std::make_shared<const QString>(modelText());
    options_.runBuild([this, alive, number, version = textVersion_, style, syntax, taken, weakModel,
                       queue = options_.queue] {
      const std::u16string_view units(reinterpret_cast<const char16_t*>(taken->constData()),
                                      static_cast<std::size_t>(taken->size()));
      auto spans = syntax.tokens(units);
      auto starts = textviewer::FileTextBuild::lineStartsOf(units, 0, true);
      queue->post([this, alive, number, version, style, weakModel, spans = std::move(spans),
                   starts = std::move(starts)]() mutable {
        if (!alive.lock() || edits_ != number || textVersion_ != version) return;
        colouring_->spans = std::move(spans);
        spansVersion_ = version;
        paint(style);
        if (auto m = weakModel.lock(); m && m->editing()) m->setLineStarts(starts);
        ruler_->lineStarts = std::move(starts);
        ruler_->update();
      });
    });
  };
  if (delay.count() > 0) {
    options_.queue->postAfter(delay, std::move(start));
  } else {
    options_.queue->post(std::move(start));
  }
}

void FileTextBody::paint(const FileTextStyle& style) {
  ++paints_;
  colouring_->setColours(style.theme);
  ++colouring_->epoch;
  viewport()->update();
}

void FileTextBody::paintEvent(QPaintEvent* event) {
  const QPointF offset = contentOffset();
  const int bottom = viewport()->height();
  for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
    colouring_->colour(block);
    if (blockBoundingGeometry(block).translated(offset).top() > bottom) break;
  }
  QPlainTextEdit::paintEvent(event);
}

}  // namespace norvo::app_textviewer

#include "moc_file_text_body.cpp"
