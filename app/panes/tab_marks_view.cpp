/*
 * Draws the marks of one desk as a row of four child widgets, all made once in the constructor and
 * from then on only shown, hidden or recoloured. A new set of marks enters through setMarks(), is
 * kept in marks_, and apply() turns it into child visibility, dot colour and percentage text. The
 * spinner follows the busy flag on its own, while the other three share one choice, so at most one
 * of them shows at a time. The turning arc is driven by a timer tied to the spinner's show and
 * hide events, so hiding the spinner in apply() also stops its repaints.
 */
#include "app/panes/tab_marks_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <cmath>

#include "app/kit/artwork.h"
#include "app/kit/colours.h"
#include "app/kit/tiles.h"
#include "kit/palette.h"

namespace norvo::app_panes {

using desks::TabMarks;

namespace {

// Rounds up, because widget sizes are whole numbers: a side of 11.5 gets a 12-wide widget, so the
// drawing is not clipped.
int ceiled(double v) { return static_cast<int>(std::ceil(v)); }

}  // namespace

// ---- The trouble sign

TroubleMark::TroubleMark(double size, QWidget* parent) : QWidget(parent), size_(size) {
  setAccessibleName(QStringLiteral("Needs you"));
  setFixedSize(sizeHint());
}

// The sign is drawn a little larger than a dot, as a symbol of its text size.
QSize TroubleMark::sizeHint() const { return {ceiled(size_ + 4), ceiled(size_ + 4)}; }

void TroubleMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The unrounded side is used for drawing, and every measure below is a share of it. With size_ 7
  // the side is 11, the stroke 1.54 wide from 2.2 down to 6.6, and the point sits centred at 8.36.
  const double side = size_ + 4;
  const QRectF box(0, 0, side, side);
  painter.setPen(Qt::NoPen);
  painter.setBrush(app_kit::resolved(kit::palette().danger));
  painter.drawEllipse(box);
  // The exclamation mark, cut out of the disc.
  painter.setCompositionMode(QPainter::CompositionMode_Clear);
  // At least one unit wide, so that the stroke does not vanish in a very small sign.
  const double w = std::max(1.0, side * 0.14);
  painter.drawRoundedRect(QRectF(side / 2 - w / 2, side * 0.2, w, side * 0.4), w / 2, w / 2);
  painter.drawEllipse(QPointF(side / 2, side * 0.76), w * 0.65, w * 0.65);
}

// ---- The spinner

BusySpinner::BusySpinner(double side, QWidget* parent) : QWidget(parent), side_(side), timer_(new QTimer(this)) {
  setAccessibleName(QStringLiteral("Working"));
  setFixedSize(sizeHint());
  timer_->setInterval(80);
  connect(timer_, &QTimer::timeout, this, [this] {
    // Twelve steps of 30 degrees at 80 ms make a full turn in 960 ms; the remainder keeps angle_
    // within 0 to 330.
    angle_ = (angle_ + 30) % 360;
    update();
  });
}

QSize BusySpinner::sizeHint() const { return {ceiled(side_), ceiled(side_)}; }

// The timer is not started in the constructor, so a spinner that stays hidden costs no wake-ups.
void BusySpinner::showEvent(QShowEvent*) { timer_->start(); }
void BusySpinner::hideEvent(QHideEvent*) { timer_->stop(); }

void BusySpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double pen = std::max(1.2, side_ / 8);
  QPen line(app_kit::resolved(kit::palette().secondaryText), pen);
  line.setCapStyle(Qt::RoundCap);
  painter.setPen(line);
  // Half the pen keeps the outer edge of the stroke inside the widget, since Qt centres a stroke
  // on its path; the rest is a margin. For a side of 14 the pen is 1.75 and the inset 2.555.
  const double inset = pen / 2 + side_ * 0.12;
  const QRectF ring(inset, inset, side_ - 2 * inset, side_ - 2 * inset);
  // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The minus sign therefore
  // makes a growing angle_ turn clockwise, and the span of 270 leaves a quarter open.
  painter.drawArc(ring, -angle_ * 16, 270 * 16);
}

// ---- The row

TabMarkView::TabMarkView(TabMarks marks, double dotSize, QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  spinner_ = new BusySpinner(2 * dotSize, this);
  trouble_ = new TroubleMark(dotSize, this);
  dot_ = new app_kit::StatusDot(kit::palette().tertiaryText, dotSize, this);
  percent_ = new QLabel(this);
  QFont font = app_kit::kitFont(dotSize + 4, QFont::DemiBold, true);
  font.setStyleHint(QFont::Monospace);
  percent_->setFont(font);
  app_kit::tint(percent_, QPalette::WindowText, kit::palette().success);
  for (QWidget* w : {static_cast<QWidget*>(spinner_), static_cast<QWidget*>(trouble_), static_cast<QWidget*>(dot_),
                     static_cast<QWidget*>(percent_)})
    row->addWidget(w, 0, Qt::AlignVCenter);
  // Set directly rather than through setMarks(), which returns early when the marks equal the
  // default ones already in marks_ and would leave the children in their unset state.
  marks_ = marks;
  apply();
}

// Asks for the hidden flag rather than isVisible(), so the answer is right even before the row or
// its window is shown.
bool TabMarkView::showsSpinner() const { return !spinner_->isHidden(); }

void TabMarkView::setMarks(const TabMarks& marks) {
  if (marks == marks_) return;
  marks_ = marks;
  apply();
}

void TabMarkView::apply() {
  const TabMarks& marks = marks_;
  const TabMarks::Mark mark = marks.mark();
  // Independent of the chosen mark: busy with trouble shows both, and busy alone can leave the
  // spinner by itself.
  spinner_->setVisible(marks.busy);
  trouble_->setVisible(mark == TabMarks::Mark::kTrouble);
  if (mark == TabMarks::Mark::kWaiting) dot_->setColour(kit::palette().warning);
  if (mark == TabMarks::Mark::kKeptDot) dot_->setColour(kit::palette().success);
  if (mark == TabMarks::Mark::kIdleDot) dot_->setColour(kit::palette().tertiaryText);
  const bool dot = mark == TabMarks::Mark::kWaiting || mark == TabMarks::Mark::kKeptDot ||
                   mark == TabMarks::Mark::kIdleDot;
  dot_->setVisible(dot);
  dot_->setAccessibleName(mark == TabMarks::Mark::kWaiting ? QStringLiteral("Waiting") : QString());
  percent_->setVisible(mark == TabMarks::Mark::kProgress);
  // The text follows the progress even while another mark hides the label. A progress of 0 is a
  // value too and gives "0%"; only an empty optional skips this.
  if (marks.progress) percent_->setText(QString::number(*marks.progress) + QLatin1Char('%'));
  // Hidden children take no room in the layout, so the row has to be resized after the visibility
  // changes.
  adjustSize();
}

}  // namespace norvo::app_panes

#include "moc_tab_marks_view.cpp"
