/*
 * Shows a file transfer as a row of labels, a thin bar and one button, and keeps it in step with
 * the transfer. The constructor builds the parts, fills them once with follow(), then has follow()
 * run again on each notice from the transfer or change of appearance. Nothing about the state is
 * cached: follow(), the bar's painting and the button's handler each read the shared FileTransfer
 * when they run. The bar does not subscribe to anything itself and relies on the row to ask for
 * its repaint.
 */
#include "app/panes/transfer_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "app/kit/appearance.h"
#include "app/kit/colours.h"
#include "app/panes/pane_lines.h"
#include "kit/palette.h"

namespace norvo::app_panes {

using app_kit::kitFont;
using app_kit::resolved;
using session::FileTransfer;

namespace {

// Copies the palette, changes one role and sets it back, leaving the other roles as they were. The
// resolved colour is a fixed value, so follow() must call this again when the appearance changes.
void paintTransferRole(QWidget* widget, QPalette::ColorRole role, const kit::AdaptiveColour& colour) {
  QPalette palette = widget->palette();
  palette.setColor(role, resolved(colour));
  widget->setPalette(palette);
}

}  // namespace

QPushButton* plainButton(const QString& title, const QFont& font, const kit::AdaptiveColour& colour, QWidget* parent) {
  auto* b = new QPushButton(title, parent);
  b->setFlat(true);
  b->setFont(font);
  b->setCursor(Qt::PointingHandCursor);
  // Return stays with the dialogs of the pane the line sits in.
  b->setAutoDefault(false);
  app_kit::tint(b, QPalette::ButtonText, colour);
  b->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0 2px; }"));
  return b;
}

// ---- TransferBar

TransferBar::TransferBar(std::shared_ptr<const FileTransfer> transfer, QWidget* parent)
    : QWidget(parent), transfer_(std::move(transfer)) {
  setFixedHeight(4);
  setMinimumWidth(kLeastWidth);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// A transfer without a known fraction counts as 0, which paintEvent() draws as the bare track.
double TransferBar::value() const { return transfer_->fraction().value_or(0); }

void TransferBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const QRectF all = rect();
  p.setBrush(resolved(kit::palette().separator));
  // The radius of 2 is half the fixed height of 4, which makes the ends fully round.
  p.drawRoundedRect(all, 2, 2);
  const double fraction = value();
  if (fraction <= 0) return;
  const bool failed = std::holds_alternative<FileTransfer::Failed>(transfer_->state());
  p.setBrush(resolved(failed ? kit::palette().danger : kit::palette().accent));
  // The done part is a share of the whole width: at 200 wide and a fraction of 0.25 it covers 50.
  p.drawRoundedRect(QRectF(all.left(), all.top(), all.width() * fraction, all.height()), 2, 2);
}

// ---- TransferRow

TransferRow::TransferRow(std::shared_ptr<FileTransfer> transfer, Look look, std::function<void()> cancel,
                         std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), transfer_(std::move(transfer)), look_(std::move(look)) {
  // From here on only the members transfer_ and look_ may be used, as the parameters have been
  // moved from.
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(look_.spacing);
  parts_.arrow = new QLabel(transfer_->isUpload() ? QStringLiteral("\u2191") : QStringLiteral("\u2193"), this);
  parts_.arrow->setFont(kitFont(11, QFont::Bold, true));
  parts_.name = new MiddleLabel(QString::fromStdString(transfer_->name()), this);
  parts_.name->setFont(kitFont(12));
  parts_.bar = new TransferBar(transfer_, this);
  parts_.text = new QLabel(this);
  parts_.text->setFont(kitFont(look_.textSize));
  parts_.text->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  parts_.button = plainButton(QString(), kitFont(look_.buttonSize, look_.buttonWeight), look_.buttonColour, this);
  // Whether a click cancels or dismisses is decided at the click, not when the row is made, so one
  // connection serves both states. Both functions must be callable, since calling an empty
  // std::function throws.
  connect(parts_.button, &QPushButton::clicked, this,
          [this, cancel = std::move(cancel), dismiss = std::move(dismiss)] { failed() ? dismiss() : cancel(); });
  row_->addWidget(parts_.arrow);
  row_->addWidget(parts_.name, 0);
  row_->addWidget(parts_.bar, 1, Qt::AlignVCenter);
  row_->addWidget(parts_.text);
  row_->addWidget(parts_.button);
  // Runs once all parts exist, because it touches each of them, and before the subscription, so
  // the row is filled without waiting for a first notice. It calls look_.progress for a transfer
  // that has not failed, so that function must be set.
  follow();
  watch_ = transfer_->subscribe([this] { follow(); });
  connect(&app_kit::Appearance::instance(), &app_kit::Appearance::changed, this, [this] { follow(); });
}

bool TransferRow::failed() const { return std::holds_alternative<FileTransfer::Failed>(transfer_->state()); }

void TransferRow::follow() {
  const bool failure = failed();
  const auto& red = kit::palette().danger;
  parts_.name->setText(QString::fromStdString(transfer_->name()));
  paintTransferRole(parts_.arrow, QPalette::WindowText, failure ? red : kit::palette().accent);
  paintTransferRole(parts_.name, QPalette::WindowText, kit::palette().primaryText);
  paintTransferRole(parts_.text, QPalette::WindowText, failure ? red : kit::palette().secondaryText);
  // std::get is reached only when failure is true; on any other state it would throw.
  parts_.text->setText(QString::fromStdString(
      failure ? look_.failedPrefix + std::get<FileTransfer::Failed>(transfer_->state()).message
              : look_.progress(*transfer_)));
  parts_.button->setText(failure ? QStringLiteral("Dismiss") : QStringLiteral("Cancel"));
  // Must come before the stretch is chosen below, which reads this visibility. isVisibleTo(this)
  // gives the right answer even in the constructor, when the row itself is not on screen yet.
  parts_.bar->setVisible(!failure || look_.barWhenFailed);
  // With no bar the text takes the free width, so the button stays at the end.
  row_->setStretchFactor(parts_.text, parts_.bar->isVisibleTo(this) ? 0 : 1);
  // The bar's own fields do not change with the transfer, so without this call it would keep
  // showing the old fraction and colours.
  parts_.bar->update();
}

}  // namespace norvo::app_panes

#include "moc_transfer_row.cpp"
