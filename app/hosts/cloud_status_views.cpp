/*
 * Draws how a cloud inventory's listing stands and offers a button to list it again. Both widgets
 * subscribe to the status of CloudInventories and, on each change, compute their state anew from
 * the inventory's entry and from whether its credentials are stored here; what to show is decided
 * by functions in connect. A press goes to the model, and its effect comes back through that same
 * subscription. Each widget has a timer, for the elapsed time or the spinner, which runs only
 * while the widget is visible. The CloudInventories is held by reference and must outlive both.
 */
#include "app/hosts/cloud_status_views.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>

#include "app/kit/artwork.h"
#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "kit/palette.h"

namespace norvo::app_hosts {
namespace {

constexpr double kLineFont = 12.5;
constexpr int kSymbolSide = 14;
constexpr int kSpinnerSide = 14;
// The listed line names seconds first, then minutes: a second's tick is
// enough for both.
constexpr int kTickMs = 1000;
constexpr int kSpinnerStepMs = 80;

// The pixmap is sized in device pixels but painted in logical ones: at a ratio of 2 it is 28
// pixels wide, and drawing still uses 0 to 14. Without the ratio set on it, the symbol would fill
// just a quarter of the area.
QPixmap symbolPixmap(const std::string& symbol, const QColor& ink, qreal dpr) {
  QPixmap pixmap(QSize(kSymbolSide, kSymbolSide) * dpr);
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  app_kit::drawSymbol(painter, QRectF(0, 0, kSymbolSide, kSymbolSide), symbol, ink);
  return pixmap;
}

// One frame of a small turning arc; the button's style tints it.
QIcon spinnerFrame(int angle, qreal dpr) {
  QPixmap pixmap(QSize(kSpinnerSide, kSpinnerSide) * dpr);
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(Qt::black, 1.8);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  // Qt counts arcs in sixteenths of a degree, counter-clockwise. The minus sign makes a growing
  // angle turn clockwise: 30 starts the arc at -480, and its span of 270 degrees leaves a quarter
  // open. The inset of 2 leaves room for half the pen's width, 0.9.
  painter.drawArc(QRectF(2, 2, kSpinnerSide - 4, kSpinnerSide - 4), -angle * 16, 270 * 16);
  return QIcon(pixmap);
}

}  // namespace

CloudStatusLine::CloudStatusLine(connect::CloudInventories& clouds, hosts::CloudInventory cloud, QWidget* parent)
    : QWidget(parent), clouds_(clouds), cloud_(std::move(cloud)), symbol_(new QLabel(this)), text_(new QLabel(this)) {
  setObjectName("cloud.status");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  symbol_->setFixedSize(kSymbolSide, kSymbolSide);
  text_->setObjectName("cloud.status.text");
  text_->setFont(app_kit::kitFont(kLineFont));
  // The text can be an error from the provider, so markup in it must appear as plain characters.
  text_->setTextFormat(Qt::PlainText);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text_->setWordWrap(true);
  row->addWidget(symbol_, 0, Qt::AlignTop);
  row->addWidget(text_, 1);
  ticker_.setInterval(kTickMs);
  connect(&ticker_, &QTimer::timeout, this, [this] { tick(); });
  // The handle is kept in watch_, the last member declared and so the first destroyed, ahead of
  // the fields compute() uses. The direct call below shows the present state without waiting for a
  // change.
  watch_ = clouds_.observeStatus().subscribe([this] { compute(); });
  compute();
}

void CloudStatusLine::compute() {
  // The credential check is passed as a function, so it is made only if cloudStatusLine() calls
  // it. shown_ must be set before setVisible(), which can run showEvent(), and that reads it.
  shown_ = connect::cloudStatusLine(cloud_, clouds_.entry(cloud_.id), [this] { return clouds_.storedHere(cloud_.id); },
                                    clouds_.now());
  setVisible(shown_.has_value());
  if (!shown_) {
    ticker_.stop();
    return;
  }
  using Kind = connect::CloudStatusText::Kind;
  const kit::Palette& p = kit::palette();
  const kit::AdaptiveColour colour = shown_->kind == Kind::kError   ? p.danger
                                     : shown_->kind == Kind::kNotHere ? p.secondaryText
                                                                      : p.primaryText;
  app_kit::tint(text_, QPalette::WindowText, colour);
  text_->setText(QString::fromStdString(shown_->text));
  // A hidden symbol takes no room in the row, so a line without one starts at the left edge.
  symbol_->setVisible(!shown_->symbol.empty());
  if (!shown_->symbol.empty())
    symbol_->setPixmap(symbolPixmap(shown_->symbol, app_kit::resolved(colour), devicePixelRatioF()));
  // Before the page is shown isVisible() is false, and showEvent() starts the ticker instead.
  if (shown_->kind == Kind::kListed && isVisible()) {
    ticker_.start();
  } else {
    ticker_.stop();
  }
}

// Rewrites the text alone, leaving colour and symbol as compute() set them, and does not ask the
// credential store each second. The entry is looked up again, since it may be gone or hold no
// listing time.
void CloudStatusLine::tick() {
  const auto* entry = clouds_.entry(cloud_.id);
  if (!shown_ || shown_->kind != connect::CloudStatusText::Kind::kListed || entry == nullptr || !entry->listed) return;
  shown_->text = connect::listedText(cloud_.provider, *entry->listed, clouds_.now());
  text_->setText(QString::fromStdString(shown_->text));
}

void CloudStatusLine::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_ && shown_->kind == connect::CloudStatusText::Kind::kListed) {
    // The ticker stood still while the line was hidden, so the text is brought up to date now and
    // not a second later.
    tick();
    ticker_.start();
  }
}

void CloudStatusLine::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  ticker_.stop();
}

CloudRefreshButton::CloudRefreshButton(connect::CloudInventories& clouds, hosts::CloudInventory cloud, QWidget* parent)
    : QPushButton(QStringLiteral("Refresh"), parent), clouds_(clouds), cloud_(std::move(cloud)) {
  setObjectName("cloud.refresh");
  app_kit::NVButtonStyle::apply(this, app_kit::NVButtonStyle::Kind::kSecondary, 32);
  setIconSize(QSize(kSpinnerSide, kSpinnerSide));
  spinner_.setInterval(kSpinnerStepMs);
  connect(&spinner_, &QTimer::timeout, this, [this] { turn(); });
  // The refresh runs as its own task: the press returns at once, and the
  // model drops a second refresh of an inventory already listing.
  connect(this, &QPushButton::clicked, this, [clouds = &clouds_, id = cloud_.id] {
    // The lambda holds the model and the id, not the button, and is queued on the application
    // object, so the refresh still runs if the button is deleted in the meantime.
    QMetaObject::invokeMethod(
        qApp, [clouds, id] { clouds->refresh(id); }, Qt::QueuedConnection);
  });
  watch_ = clouds_.observeStatus().subscribe([this] { compute(); });
  compute();
}

void CloudRefreshButton::compute() {
  state_ = connect::cloudRefreshState(clouds_.entry(cloud_.id), clouds_.storedHere(cloud_.id));
  setEnabled(state_.enabled);
  if (state_.listing) {
    // Uses the current angle_, so a status change in the middle of a listing does not make the
    // spinner jump back.
    setIcon(spinnerFrame(angle_, devicePixelRatioF()));
    if (isVisible()) spinner_.start();
  } else {
    spinner_.stop();
    setIcon(app_kit::symbolIcon("arrow.clockwise"));
  }
}

void CloudRefreshButton::turn() {
  // Twelve steps of 30 degrees at 80 ms make one turn in 960 ms; the remainder keeps the angle
  // below 360.
  angle_ = (angle_ + 30) % 360;
  setIcon(spinnerFrame(angle_, devicePixelRatioF()));
}

void CloudRefreshButton::showEvent(QShowEvent* event) {
  QPushButton::showEvent(event);
  // compute() does not start the spinner on a hidden button, so a listing already under way gets
  // its animation here.
  if (state_.listing) spinner_.start();
}

void CloudRefreshButton::hideEvent(QHideEvent* event) {
  QPushButton::hideEvent(event);
  spinner_.stop();
}

}  // namespace norvo::app_hosts

#include "moc_cloud_status_views.cpp"
