/*
 * Keeps three segment views pointed at the shell in focus in one window. A change in the window
 * model or in one of its desks, and a press of a segment button, both end in follow(), which looks
 * up the terminal again, hands it to the views if it differs, sets the buttons and picks the page
 * of the stack. The chosen segment is read from the window model, while the terminal is held
 * weakly, so the panel does not keep a shell alive. Snippets are edited in a single sheet that
 * edit() creates and the sheet's own callback takes down.
 */
#include "app/panel/terminal_side_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include "app/kit/colours.h"
#include "app/panel/panel_segments.h"
#include "app/snippets/snippet_editor_sheet.h"
#include "desks/side_panel.h"
#include "kit/palette.h"

namespace norvo::app_panel {

namespace {

using desks::SidePanelSegment;

QString panelText(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A segment button: glyph and title on a rounded rectangle, tinted while
// its segment is the chosen one.
class SegmentButton : public QPushButton {
 public:
  SegmentButton(SidePanelSegment segment, QWidget* parent) : QPushButton(parent), segment_(segment) {
    setObjectName(QStringLiteral("panel.segment.") + panelText(desks::rawValue(segment)));
    // The title is painted by hand and never set as the button's text, so assistive tools get it
    // from here.
    setAccessibleName(panelText(desks::segmentTitle(segment)));
    setFixedHeight(30);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // A click leaves the keyboard focus where it was, for instance in the terminal.
    setFocusPolicy(Qt::NoFocus);
  }
  QSize sizeHint() const override { return {90, 30}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const kit::Palette& p = kit::palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isChecked()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(app_kit::resolved(p.accentTint));
      painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    const QColor colour = app_kit::resolved(isChecked() ? p.accent : p.secondaryText);
    const QFont glyphFont = app_kit::kitFont(12, QFont::Bold, true);
    const QFont titleFont = app_kit::kitFont(12.5, QFont::Medium);
    const QString glyph = panelText(desks::segmentGlyph(segment_));
    const QString title = panelText(desks::segmentTitle(segment_));
    const int glyphWidth = QFontMetrics(glyphFont).horizontalAdvance(glyph);
    const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(title);
    // Centres glyph, gap and title as one block: in a button 95 wide with a glyph of 12 and a
    // title of 60, x is (95 - 12 - 6 - 60) / 2 = 8 and the title starts at 8 + 12 + 6 = 26.
    int x = (width() - glyphWidth - 6 - titleWidth) / 2;
    painter.setPen(colour);
    painter.setFont(glyphFont);
    painter.drawText(QRect(x, 0, glyphWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, glyph);
    x += glyphWidth + 6;
    painter.setFont(titleFont);
    painter.drawText(QRect(x, 0, titleWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, title);
  }

 private:
  SidePanelSegment segment_;
};

}  // namespace

TerminalSidePanel::TerminalSidePanel(PanelSources sources, std::shared_ptr<desks::WindowModel> window, QWidget* parent)
    : QWidget(parent), sources_(std::move(sources)), window_(std::move(window)) {
  setObjectName(QStringLiteral("panel"));
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  // The leading hairline is painted; the content starts after it.
  column->setContentsMargins(1, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget(this);
  header->setFixedHeight(46);
  auto* buttons = new QHBoxLayout(header);
  buttons->setContentsMargins(8, 8, 8, 8);
  buttons->setSpacing(4);
  // buttons_ and kSidePanelSegments share their index; follow() relies on that to find the button
  // of a segment.
  for (std::size_t i = 0; i < desks::kSidePanelSegments.size(); ++i) {
    const SidePanelSegment segment = desks::kSidePanelSegments[i];
    auto* button = new SegmentButton(segment, header);
    buttons->addWidget(button, 1);
    // A checkable button toggles itself before clicked is emitted, so a press on the chosen
    // segment would leave it unchecked if follow() did not set it again.
    connect(button, &QPushButton::clicked, this, [this, segment] {
      window_->setPanelSegment(segment);
      follow();  // the button's own check state must not wait for a change
    });
    buttons_[i] = button;
  }
  column->addWidget(header);
  auto* line = new QWidget(this);
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  app_kit::tint(line, QPalette::Window, kit::palette().separator);
  column->addWidget(line);

  body_ = new QStackedWidget(this);
  empty_ = new QLabel(panelText(desks::kPanelEmptyText), body_);
  empty_->setObjectName(QStringLiteral("panel.empty"));
  empty_->setWordWrap(true);
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setContentsMargins(24, 24, 24, 24);
  empty_->setFont(app_kit::kitFont(12.5));
  app_kit::tint(empty_, QPalette::WindowText, kit::palette().tertiaryText);
  body_->addWidget(empty_);
  // The views keep a reference to the member sources_; the constructor's argument has been moved
  // from by now.
  snippets_ = new SnippetsSegmentView(sources_, [this](const std::optional<snippets::Snippet>& s) { edit(s); }, body_);
  history_ = new HistorySegmentView(sources_, body_);
  info_ = new InfoSegmentView(sources_, body_);
  body_->addWidget(snippets_);
  body_->addWidget(history_);
  body_->addWidget(info_);
  column->addWidget(body_, 1);

  // This comes last because follow() uses the buttons, the stack and all three views. The direct
  // call sets the first state without waiting for a change.
  windowWatch_ = window_->subscribe([this] { follow(); });
  follow();
}

// The callbacks capture this, so the subscriptions are dropped before any member goes.
TerminalSidePanel::~TerminalSidePanel() {
  deskWatches_.clear();
  windowWatch_ = {};
}

// The lock ends with this call, so the pointer is good only while someone else owns the handle. It
// is null once the terminal is gone.
session::TerminalHandle* TerminalSidePanel::handle() const { return handle_.lock().get(); }

QWidget* TerminalSidePanel::emptyState() const { return empty_; }

// What the window shows decides the terminal: the focus of every desk is
// watched, since the selected one may change under it.
void TerminalSidePanel::follow() {
  // Rebuilt on each call, so a desk opened since the last one is watched and a closed one is
  // dropped.
  deskWatches_.clear();
  for (const auto& desk : window_->tabs()) deskWatches_.push_back(desk->subscribe([this] { follow(); }));
  // A web pane in focus leaves the panel without a shell, although the
  // desk's front terminal is still the one beside it.
  desks::WindowTab* desk = window_->showsDesk() ? window_->selectedDesk() : nullptr;
  session::TerminalHandle* front =
      desk != nullptr && desk->tab().focus().isTerminal() ? desk->focusedHandle() : nullptr;
  // handle_ needs an owner to watch, and shared_from_this() supplies it; the handle must already
  // be held by a shared_ptr.
  std::shared_ptr<session::TerminalHandle> shared = front != nullptr ? front->shared_from_this() : nullptr;
  if (shared != handle_.lock() || (shared == nullptr) != handle_.expired()) {
    handle_ = shared;
    // Hidden views are told as well, so switching the segment later needs no new handle.
    snippets_->setHandle(front);
    history_->setHandle(front);
    info_->setHandle(front);
  }
  const SidePanelSegment segment = window_->panelSegment();
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    // setChecked() does not emit clicked, so this cannot loop back into the handler that called
    // follow().
    buttons_[i]->setChecked(desks::kSidePanelSegments[i] == segment);
    buttons_[i]->update();
  }
  if (front == nullptr) {
    // shown_ stays as it is: when a shell comes back under the same segment, showSegment() calls
    // no reset().
    body_->setCurrentWidget(empty_);
    return;
  }
  showSegment(segment);
}

void TerminalSidePanel::showSegment(SidePanelSegment segment) {
  // A segment shown again starts with its view state cleared.
  if (shown_ != segment) {
    // shown_ starts empty, so the first segment shown is reset too. Going from history to info and
    // back resets history; the info view has no such state.
    if (segment == SidePanelSegment::kSnippets) snippets_->reset();
    if (segment == SidePanelSegment::kHistory) history_->reset();
    shown_ = segment;
  }
  QWidget* page = segment == SidePanelSegment::kSnippets  ? static_cast<QWidget*>(snippets_)
                  : segment == SidePanelSegment::kHistory ? static_cast<QWidget*>(history_)
                                                          : static_cast<QWidget*>(info_);
  body_->setCurrentWidget(page);
}

void TerminalSidePanel::edit(const std::optional<snippets::Snippet>& snippet) {
  if (editor_) return;  // one sheet at a time
  // The flag after the snippet is true for one made here and false for one passed in to be edited.
  app_snippets::SnippetEditorItem item{snippet ? *snippet : desks::newPanelSnippet(handle(), sources_.connect),
                                       !snippet.has_value()};
  // The sheet's callback may run when the panel is gone; self is null then.
  QPointer<TerminalSidePanel> self(this);
  editor_ = new app_snippets::SnippetEditorSheet(sources_.snippets, sources_.connect, std::move(item), [self] {
    if (!self || !self->editor_) return;
    self->editor_->hide();
    // The callback is called by the sheet itself, so deletion waits for the event loop. Clearing
    // editor_ at once lets the next edit() through before that.
    self->editor_->deleteLater();
    self->editor_ = nullptr;
  }, this);
  editor_->open();
}

void TerminalSidePanel::paintEvent(QPaintEvent*) {
  const kit::Palette& p = kit::palette();
  QPainter painter(this);
  painter.fillRect(rect(), app_kit::resolved(p.panelBackground));
  // The line lies in the layout's left margin of one pixel, where no child covers it.
  painter.fillRect(QRect(0, 0, 1, height()), app_kit::resolved(p.separator));
}

}  // namespace norvo::app_panel

#include "moc_terminal_side_panel.cpp"
