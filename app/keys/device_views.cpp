/*
 * Builds the widgets that show a device's standing, and the small parts they share with the
 * removal sheet. The row and the card read the standing once, in their constructors, and choose
 * from it which labels and buttons exist; nothing updates them later, so a changed standing needs
 * a new widget. Accessors can therefore return null for parts that were not built. SymbolView is
 * the exception: its symbol and colour can be replaced, and it repaints itself.
 */
#include "app/keys/device_views.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>
#include <utility>

#include "app/kit/appearance.h"
#include "app/kit/artwork.h"
#include "app/kit/colours.h"
#include "app/kit/plain_label.h"
#include "kit/palette.h"

namespace norvo::app_keys {
namespace {

// The length is passed along because a string_view need not end in a null byte.
QString deviceViewText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The rounded square with the devices symbol at the head of a device's row.
class DeviceTile : public QWidget {
 public:
  static constexpr int kSide = 40;
  static constexpr double kRadius = 10;
  static constexpr double kSymbol = 15;

  explicit DeviceTile(QWidget* parent) : QWidget(parent) { setFixedSize(kSide, kSide); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath square;
    square.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    p.fillPath(square, app_kit::resolved(kit::palette().controlFill));
    // Centres the symbol: 40 / 2 - 15 / 2 = 12.5, so it spans 12.5 to 27.5 both ways.
    const QRectF box(QPointF(kSide / 2.0 - kSymbol / 2, kSide / 2.0 - kSymbol / 2), QSizeF(kSymbol, kSymbol));
    app_kit::drawSymbol(p, box, "laptopcomputer.and.iphone", app_kit::resolved(kit::palette().secondaryText));
  }
};

// Whatever is neither approved nor revoked counts as waiting and takes the accent colour, as the
// card's heading does.
const kit::AdaptiveColour& standingColour(const hosts::DeviceStanding& standing) {
  if (standing.approval()) return kit::palette().secondaryText;
  if (standing.revocation()) return kit::palette().warning;
  return kit::palette().accent;
}

QLabel* keyLine(const std::string& text, const kit::AdaptiveColour& colour, QWidget* parent) {
  QLabel* line = app_kit::plainLabel(deviceViewText(text), 11.5, colour, parent, QFont::Normal, true);
  line->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return line;
}

// A heading with its symbol, both in `colour`.
QWidget* cardHeading(const std::string& title, std::string symbol, const kit::AdaptiveColour& colour, QLabel*& label,
                     QWidget* parent) {
  // `label` is an out parameter: the caller keeps the pointer for its accessor, while the returned
  // row owns the label as its parent.
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  layout->addWidget(new SymbolView(std::move(symbol), colour, 15, row), 0, Qt::AlignVCenter);
  label = app_kit::plainLabel(deviceViewText(title), 14.5, colour, row, QFont::DemiBold);
  layout->addWidget(label, 0, Qt::AlignVCenter);
  layout->addStretch(1);
  return row;
}

}  // namespace

QDateTime localDateTime(hosts::Date date) {
  // Date counts from an epoch of its own, so the Unix epoch on that same scale is subtracted
  // first. The moment 1766059200 s after the Unix epoch becomes 1766059200000 ms; rounding rather
  // than truncating keeps a floating-point error from costing a millisecond.
  const double unixSeconds = date.seconds - hosts::Date::unixEpoch().seconds;
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(unixSeconds * 1000))).toLocalTime();
}

std::string localDateText(hosts::Date date) {
  return QLocale().toString(localDateTime(date), QLocale::ShortFormat).toStdString();
}

SymbolView::SymbolView(std::string symbol, const kit::AdaptiveColour& colour, double size, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), colour_(colour), size_(size) {
  // A fractional size is rounded up so the symbol is not cut off: 14.2 would need a side of 15.
  // With the fixed policy, a layout gives the widget that side and does not stretch it.
  const int side = static_cast<int>(std::ceil(size));
  setMinimumSize(side, side);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(&app_kit::Appearance::instance(), &app_kit::Appearance::changed, this, [this] { update(); });
}

void SymbolView::setSymbol(std::string symbol, const kit::AdaptiveColour& colour) {
  // Setting the same symbol and colour again costs no repaint.
  if (symbol == symbol_ && colour == colour_) return;
  symbol_ = std::move(symbol);
  colour_ = colour;
  update();
}

void SymbolView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(QPointF(width() / 2.0 - size_ / 2, height() / 2.0 - size_ / 2), QSizeF(size_, size_));
  // The adaptive colour is resolved at each paint, not when it is set, which is why a plain
  // update() is enough when the appearance changes.
  app_kit::drawSymbol(p, box, symbol_, app_kit::resolved(colour_));
}

QPushButton* deviceButton(const std::string& title, app_kit::NVButtonStyle::Kind kind, const std::string& identifier,
                          std::function<void()> run, QWidget* parent) {
  auto* button = new QPushButton(deviceViewText(title), parent);
  button->setObjectName(deviceViewText(identifier));
  // Qt makes push buttons inside a dialog auto-default, which would let them take Return when
  // focused.
  button->setAutoDefault(false);
  button->setDefault(false);
  app_kit::NVButtonStyle::apply(button, kind, 32);
  // The closure lives in the connection and goes with the button. Calling an empty std::function
  // throws, hence the test before the call.
  QObject::connect(button, &QPushButton::clicked, button, [run = std::move(run)] {
    if (run) run();
  });
  return button;
}

OtherDeviceRow::OtherDeviceRow(const hosts::UserDevice& device, const hosts::DeviceStanding& standing,
                               bool mayApprove, std::function<void()> approve, std::function<void()> remove,
                               const connect::DateText& dateText, QWidget* parent)
    : QWidget(parent) {
  const std::string shownName = connect::shownDeviceName(device);
  // Object names use the raw device name, while the label and the accessible name use the shown
  // one. A device without a name is shown as "A device", but its row is named just "keys.device.".
  setObjectName(deviceViewText("keys.device." + device.deviceName));
  setAccessibleName(deviceViewText(shownName));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  row->addWidget(new DeviceTile(this), 0, Qt::AlignTop);

  auto* column = new QVBoxLayout;
  column->setSpacing(3);
  const auto& palette = kit::palette();
  name_ = app_kit::plainLabel(deviceViewText(shownName), 14, palette.primaryText, this, QFont::DemiBold);
  login_ = keyLine(connect::loginKeyLine(device), palette.secondaryText, this);
  column->addWidget(name_);
  column->addWidget(login_);
  // Without a listing key there is no line at all, and listing_ stays null.
  if (auto listing = connect::listingKeyLine(device)) {
    listing_ = keyLine(*listing, palette.tertiaryText, this);
    column->addWidget(listing_);
  }
  standing_ = app_kit::plainLabel(deviceViewText(connect::standingLine(standing, dateText)), 12,
                                  standingColour(standing), this);
  column->addWidget(standing_);
  column->addStretch(1);  // the texts stay together when the buttons stand taller
  // The key lines take what the buttons leave; at least 8 stay between.
  row->addLayout(column, 1);
  row->addSpacing(8);

  // Leaves approve_ and remove_ null, and both closures are dropped unused; callers must test the
  // accessors.
  if (!mayApprove) return;
  auto* actions = new QVBoxLayout;
  actions->setSpacing(8);
  using Kind = app_kit::NVButtonStyle::Kind;
  // Approving is offered only to a waiting device. Removing is offered in every standing, also
  // after a revocation, where only the title differs.
  if (standing.waiting()) {
    approve_ = deviceButton("Approve…", Kind::kPrimary, "keys.device.approve." + device.deviceName,
                            std::move(approve), this);
    actions->addWidget(approve_, 0, Qt::AlignRight);
  }
  remove_ = deviceButton(standing.revocation() ? "Remove Again…" : "Remove from Every Host…", Kind::kSecondary,
                         "keys.device.remove." + device.deviceName, std::move(remove), this);
  actions->addWidget(remove_, 0, Qt::AlignRight);
  row->addLayout(actions, 0);
  // This has to follow addLayout(): setAlignment() finds only items that are already in the
  // layout.
  row->setAlignment(actions, Qt::AlignTop);
}

ThisDeviceStandingCard::ThisDeviceStandingCard(const hosts::DeviceStanding& standing, std::function<void()> startOver,
                                               std::function<void()> makeNewKeys, const std::string& deviceName,
                                               const connect::DateText& dateText, QWidget* parent)
    : NVCard(kRadius, parent) {
  setObjectName("keys.thisDevice");
  if (standing.approval()) {
    // Hiding explicitly keeps the card hidden when its page is shown. Returning here, before any
    // child is made, leaves all three accessors null.
    setVisible(false);
    return;
  }
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(18, 16, 18, 16);
  column->setSpacing(10);
  const auto& palette = kit::palette();
  using Kind = app_kit::NVButtonStyle::Kind;
  // Both branches must set heading_, text_ and button_, since the lines after them use the last
  // two unchecked. Only the closure of the chosen branch is kept: new keys after a revocation,
  // starting over while waiting.
  if (const auto* revoked = standing.revocation()) {
    column->addWidget(
        cardHeading("This device was taken off your hosts", "exclamationmark.shield", palette.warning, heading_, this));
    text_ = app_kit::plainLabel(deviceViewText(connect::thisDeviceTakenOffText(*revoked, dateText)), 12.5,
                                palette.secondaryText, this);
    button_ = deviceButton("Make New Keys…", Kind::kSecondary, "keys.thisDevice.newKeys", std::move(makeNewKeys), this);
  } else {
    column->addWidget(
        cardHeading("This device waits for your approval", "hourglass", palette.accent, heading_, this));
    text_ = app_kit::plainLabel(deviceViewText(connect::thisDeviceWaitingText(deviceName)), 12.5,
                                palette.secondaryText, this);
    button_ = deviceButton("Start Over…", Kind::kSecondary, "keys.thisDevice.startOver", std::move(startOver), this);
  }
  text_->setWordWrap(true);
  column->addWidget(text_);
  column->addWidget(button_, 0, Qt::AlignLeft);
  // This hint sits under "Start Over…" and has no place on the card of a revoked device.
  if (standing.waiting())
    column->addWidget(app_kit::plainLabel("Only if none of your approved devices is at hand.", 11.5,
                                          palette.tertiaryText, this));
  // A wrapped text may ask for more height than it takes: the rest goes below.
  column->addStretch(1);
}

}  // namespace norvo::app_keys

#include "moc_device_views.cpp"
