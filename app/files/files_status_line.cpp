/*
 * Turns the state of a files model into stacked rows: a main row, a search row and one row for
 * each listed transfer. Changes to the watched model fields, a new appearance and the two setters
 * all lead to refresh(), which computes the whole status anew, keeps it in status_ and hands its
 * parts to showRow(). The main and search rows are built once and refilled, while transfer rows
 * are replaced when their list changes. Button presses go to the model or its session, and the
 * display then changes through the same refresh.
 */
#include "app/files/files_status_line.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/kit/appearance.h"
#include "app/kit/colours.h"
#include "app/panes/pane_lines.h"
#include "app/panes/tab_marks_view.h"
#include "app/panes/transfer_row.h"
#include "kit/palette.h"

namespace norvo::app_files {

using app_kit::kitFont;
using app_kit::resolved;
using StatusRowKind = filebrowser::FilesStatusRow::Kind;

namespace {

constexpr int kStatusPadX = 16;
constexpr int kStatusPadY = 7;
constexpr double kStatusTextSize = 12;
constexpr double kStatusSpinnerSide = 12;

// The palette keeps a colour already resolved for the current appearance, so this has to run again
// when the appearance changes. The constructor's connection to Appearance::changed sees to that.
void paintStatusText(QLabel* label, const kit::AdaptiveColour& colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, resolved(colour));
  label->setPalette(palette);
}

// Only a report looks at the error flag. Progress, working and searching rows fall to the default
// and share the colour of an ordinary report.
const kit::AdaptiveColour& statusRowColour(const filebrowser::FilesStatusRow& row) {
  const auto& p = kit::palette();
  switch (row.kind) {
    case StatusRowKind::report: return row.error ? p.danger : p.secondaryText;
    case StatusRowKind::searched:
    case StatusRowKind::count: return p.tertiaryText;
    default: return p.secondaryText;
  }
}

// Transfer bytes are formatted with the same byteCount that refresh() passes to filesStatus(), so
// a transfer and a running copy write their sizes alike. A failed transfer shows no bar.
app_panes::TransferRow::Look filesTransferLook() {
  app_panes::TransferRow::Look look;
  look.spacing = 8;
  look.barWhenFailed = false;
  look.textSize = kStatusTextSize;
  look.buttonSize = kStatusTextSize;
  look.buttonWeight = QFont::Normal;
  look.buttonColour = kit::palette().accent;
  look.progress = [](const session::FileTransfer& t) { return filebrowser::transferBytes(t, app_panes::byteCount); };
  return look;
}

// The row's text: one line shortened in the middle, or a report wrapped
// onto at most two lines.
class FilesStatusText : public app_panes::MiddleLabel {
 public:
  explicit FilesStatusText(QWidget* parent) : MiddleLabel(QString(), parent) {}

  // A report asks for its whole text on one line, and for a second line
  // only once it has less room than that.
  QSize sizeHint() const override {
    if (!wordWrap()) return MiddleLabel::sizeHint();
    const QFontMetrics metrics = fontMetrics();
    const int oneLine = metrics.horizontalAdvance(text()) + 2;
    // A text that needs 302 pixels asks for one line at width 400 and two at width 200. Width 0
    // means not laid out yet and counts as one line.
    const int lines = width() > 0 && width() < oneLine ? 2 : 1;
    return {oneLine, lines * metrics.lineSpacing()};
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    MiddleLabel::resizeEvent(event);
    // The height in sizeHint() depends on the current width, so the layout must ask again after a
    // resize; otherwise a report made narrower would keep the height of one line.
    if (wordWrap()) updateGeometry();
  }
  void paintEvent(QPaintEvent* event) override {
    // The call skips MiddleLabel on purpose: its painting shortens the text to one line, while
    // QLabel's own wraps it.
    if (wordWrap()) QLabel::paintEvent(event);
    else MiddleLabel::paintEvent(event);
  }
};

}  // namespace

StatusValueBar::StatusValueBar(QWidget* parent) : QWidget(parent) { setFixedSize(FilesStatusLine::kProgressWidth, 4); }

void StatusValueBar::setValue(double value) {
  // refresh() sets the value on each run, whatever field changed, so an equal value returns early
  // and costs no repaint.
  if (value == value_) return;
  value_ = value;
  update();
}

void StatusValueBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(resolved(kit::palette().separator));
  p.drawRoundedRect(rect(), 2, 2);
  // The track is already drawn, so at 0 it alone shows. At 0.5 the accent covers 45 of the 90
  // pixels.
  if (value_ <= 0) return;
  p.setBrush(resolved(kit::palette().accent));
  p.drawRoundedRect(QRectF(0, 0, width() * value_, height()), 2, 2);
}

FilesStatusLine::FilesStatusLine(std::shared_ptr<filebrowser::FilesModel> model, bool compact, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), compact_(compact) {
  setObjectName(QStringLiteral("files.status"));
  column_ = new QVBoxLayout(this);
  column_->setSpacing(kRowGap);
  const int padX = compact_ ? 0 : kStatusPadX;
  const int padY = compact_ ? 0 : kStatusPadY;
  // The rule along the top edge takes one point of the top padding's room.
  column_->setContentsMargins(padX, padY + (compact_ ? 0 : 1), padX, padY);
  // Both rows must exist before anything can call refresh(), which writes into their widgets. The
  // subscriptions therefore come after them, and the first refresh() comes last.
  main_ = makeRow(this);
  search_ = makeRow(this);
  search_.text->setObjectName(QStringLiteral("files.searchStatus"));
  main_.text->setObjectName(QStringLiteral("files.progress"));
  main_.undo->setObjectName(QStringLiteral("files.undo"));
  column_->addWidget(main_.box);
  column_->addWidget(search_.box);

  auto& m = *model_;
  // The lambda is generic because the watched fields have different types. The new value is
  // ignored, since refresh() reads the whole model again.
  auto watch = [this](auto& field) { watches_.push_back(field.subscribe([this] { refresh(); })); };
  watch(m.running);
  watch(m.progress);
  watch(m.report);
  watch(m.reportIsError);
  watch(m.searching);
  watch(m.searchLimited);
  watch(m.searchedFolders);
  watch(m.transfers);
  // Whether Undo is offered depends on the history as well as on the report, so a step recorded
  // elsewhere must refresh this line too.
  watch(m.history().undoSteps);
  watch(m.history().busy);
  connect(&app_kit::Appearance::instance(), &app_kit::Appearance::changed, this, [this] { refresh(); });
  refresh();
}

FilesStatusLine::~FilesStatusLine() = default;

FilesStatusLine::Row FilesStatusLine::makeRow(QWidget* parent) {
  Row r{};
  r.box = new QWidget(parent);
  auto* row = new QHBoxLayout(r.box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  r.bar = new StatusValueBar(r.box);
  r.spinner = new app_panes::BusySpinner(kStatusSpinnerSide, r.box);
  r.text = new FilesStatusText(r.box);
  r.text->setFont(kitFont(kStatusTextSize));
  r.stop = app_panes::plainButton(QStringLiteral("Stop"), kitFont(kStatusTextSize), kit::palette().accent, r.box);
  r.undo = app_panes::plainButton(QString(), kitFont(kStatusTextSize), kit::palette().accent, r.box);
  // The row is still a local here and is returned by value, so a reference to it would dangle by
  // the time of a click. The box pointer stays the same and identifies the row later.
  const QWidget* box = r.box;
  connect(r.stop, &QPushButton::clicked, this, [this, box] { stop(box == main_.box ? main_ : search_); });
  connect(r.undo, &QPushButton::clicked, this, [this] { model_->undo(); });
  row->addWidget(r.bar, 0, Qt::AlignVCenter);
  row->addWidget(r.spinner, 0, Qt::AlignVCenter);
  row->addWidget(r.text, 0);
  row->addWidget(r.stop);
  row->addWidget(r.undo);
  // The stretch takes the spare width, which keeps the widgets together at the left.
  row->addStretch(1);
  return r;
}

void FilesStatusLine::setCount(std::int64_t count) {
  if (count == count_) return;
  count_ = count;
  refresh();
}

void FilesStatusLine::setSearching(bool searching) {
  if (searching == searching_) return;
  searching_ = searching;
  refresh();
}

double FilesStatusLine::progressValue() const { return main_.bar->value(); }

// Stop acts on what runs when it is pressed: an operation that has ended
// meanwhile is not stopped twice, nor is a search that ended.
void FilesStatusLine::stop(const Row& row) {
  // Rows are told apart by address, so the argument must be main_ or search_ itself and never a
  // copy.
  const auto& shown = &row == &main_ ? status_.main : status_.search;
  if (!shown) return;
  // The kind decides, not the row: a search running alone is shown in the main row, and its Stop
  // must still end the search.
  if (shown->kind == StatusRowKind::searching) {
    if (model_->searching()) model_->stopSearch();
    return;
  }
  model_->stopRunning();
}

void FilesStatusLine::showRow(const Row& row, const std::optional<filebrowser::FilesStatusRow>& content) {
  // A row without content is only hidden. Its widgets keep their old texts until the next content
  // overwrites them.
  row.box->setVisible(content.has_value());
  if (!content) return;
  const StatusRowKind kind = content->kind;
  row.bar->setVisible(kind == StatusRowKind::progress);
  row.bar->setValue(content->value);
  row.spinner->setVisible(kind == StatusRowKind::working || kind == StatusRowKind::searching);
  row.text->setText(QString::fromStdString(content->text));
  // A report may take two lines; every other text keeps to one.
  row.text->setWordWrap(kind == StatusRowKind::report);
  // The same label serves all kinds in turn, so the two-line limit of a report has to be lifted
  // again for the next text.
  row.text->setMaximumHeight(kind == StatusRowKind::report ? 2 * row.text->fontMetrics().lineSpacing() : QWIDGETSIZE_MAX);
  paintStatusText(row.text, statusRowColour(*content));
  row.stop->setVisible(kind == StatusRowKind::progress || kind == StatusRowKind::working || kind == StatusRowKind::searching);
  row.undo->setVisible(content->undo.has_value());
  if (content->undo) row.undo->setText(QString::fromStdString(*content->undo));
}

void FilesStatusLine::refresh() {
  filebrowser::FilesStatus next = filebrowser::filesStatus(*model_, count_, searching_, compact_, app_panes::byteCount);
  // This compares with the old status and so must come before the move. The lists hold pointers:
  // progress within a transfer leaves them equal and its row in place, while an added or removed
  // transfer makes them differ.
  const bool transfersChanged = next.transfers != status_.transfers || transferRows_.size() != next.transfers.size();
  status_ = std::move(next);
  showRow(main_, status_.main);
  showRow(search_, status_.search);
  if (transfersChanged) rebuildTransfers();
}

void FilesStatusLine::rebuildTransfers() {
  // Later, not now: the row may hold the Dismiss button being pressed.
  for (auto* row : transferRows_) {
    // Hiding takes the old row out of the layout at once, so it does not sit beside its
    // replacement until the event loop deletes it.
    row->hide();
    row->deleteLater();
  }
  transferRows_.clear();
  // The row callbacks hold the model weakly, so a row waiting for deletion neither keeps the model
  // alive nor acts on one that is gone.
  std::weak_ptr<filebrowser::FilesModel> weak = model_;
  for (const auto& transfer : status_.transfers) {
    auto* row = new app_panes::TransferRow(
        transfer, filesTransferLook(),
        [weak, transfer] {
          if (auto m = weak.lock()) m->session()->cancelTransfer(*transfer);
        },
        [weak, transfer] {
          if (auto m = weak.lock()) m->removeTransfer(transfer);
        },
        this);
    row->setObjectName(QStringLiteral("files.transfer.%1").arg(transfer->id()));
    column_->addWidget(row);
    transferRows_.push_back(row);
  }
}

void FilesStatusLine::paintEvent(QPaintEvent*) {
  // A compact line paints nothing itself, so whatever lies behind it shows through.
  if (compact_) return;
  QPainter p(this);
  p.fillRect(rect(), resolved(kit::palette().paneBackground));
  // The rule is drawn in the extra pixel that the constructor adds to the top margin.
  p.fillRect(QRect(0, 0, width(), 1), resolved(kit::palette().separator));
}

}  // namespace norvo::app_files

#include "moc_files_status_line.cpp"
