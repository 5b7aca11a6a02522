#include "app/kit/appearance.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QMessageBox>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>
#include <chrono>

#include "app/kit/artwork.h"
#include "app/kit/colours.h"
#include "kit/palette.h"

namespace norvo::app_kit {
namespace {

// Fusion, but for the menu bar's overflow button, which every window's menu
// bar makes at once: Fusion's picture for it is a PNG, and the first PNG read
// loads every image-format plugin, milliseconds before the first window can
// show. The button takes our own chevron, drawn from SVG as the window's
// other symbols are.
//
// And without the menu bar's keyboard mode: a menu closed with Escape left
// the bar holding the keyboard, so what was typed next went to the menus
// rather than the shell, and the next menu opened found no terminal to act
// on. The bar's menus have no letters to reach them by anyway.
//
// And with check boxes and radio buttons outlined where they can be seen:
// Fusion draws the outline a shade darker than the window, which on the dark
// appearance's windows is no line at all ("Don't ask again" showed a label
// beside nothing).
//
// And with a message box's explanation given room to read: the box takes
// the width of its short question and wraps the explanation into a column
// a few words wide ("Quit Norvo?" over five lines of two words).
class KitStyle : public QProxyStyle {
 public:
  KitStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
  void polish(QWidget* widget) override {
    QProxyStyle::polish(widget);
    if (widget->objectName() == QLatin1String("qt_msgbox_informativelabel") &&
        qobject_cast<QMessageBox*>(widget->window()) != nullptr)
      widget->setMinimumWidth(kMessageBoxTextWidth);
  }
  using QProxyStyle::polish;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    const bool box = element == PE_IndicatorCheckBox, round = element == PE_IndicatorRadioButton;
    if ((!box && !round) || !Appearance::instance().dark()) return;
    // Over Fusion's own outline, on the same half-pixel grid.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(resolved(kit::palette().tertiaryText), 1));
    const QRectF edge = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    if (box) painter->drawRect(edge);
    else painter->drawEllipse(edge);
    painter->restore();
  }
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    // A pop-up narrower than its entry cuts the entry with an ellipsis, not
    // in the middle of a letter.
    if (const auto* box = qstyleoption_cast<const QStyleOptionComboBox*>(option);
        box != nullptr && element == CE_ComboBoxLabel && !box->editable && !box->currentText.isEmpty()) {
      const QRect room = subControlRect(CC_ComboBox, box, SC_ComboBoxEditField, widget);
      const int iconRoom = box->currentIcon.isNull() ? 0 : box->iconSize.width() + 4;
      QStyleOptionComboBox cut(*box);
      cut.currentText = box->fontMetrics.elidedText(box->currentText, Qt::ElideRight, room.width() - iconRoom - 2);
      return QProxyStyle::drawControl(element, &cut, painter, widget);
    }
    QProxyStyle::drawControl(element, option, painter, widget);
  }
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    if (hint == SH_MenuBar_AltKeyNavigation) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }
  QIcon standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const override {
    if (icon == SP_ToolBarHorizontalExtensionButton || icon == SP_ToolBarVerticalExtensionButton)
      return symbolIcon(icon == SP_ToolBarHorizontalExtensionButton ? "chevron.right" : "chevron.down");
    return QProxyStyle::standardIcon(icon, option, widget);
  }
};

const QString kPortalService = "org.freedesktop.portal.Desktop";
const QString kPortalPath = "/org/freedesktop/portal/desktop";
const QString kSettingsInterface = "org.freedesktop.portal.Settings";
const QString kAppearanceGroup = "org.freedesktop.appearance";
const QString kSchemeKey = "color-scheme";

// Read answers a variant that may hold another variant around the number.
std::optional<std::uint32_t> schemeOf(QVariant value) {
  while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
    value = value.value<QDBusVariant>().variant();
  }
  bool ok = false;
  const uint scheme = value.toUInt(&ok);
  return ok ? std::optional<std::uint32_t>(scheme) : std::nullopt;
}

}  // namespace

Appearance& Appearance::instance() {
  static Appearance* appearance = new Appearance();  // lives as long as the application
  return *appearance;
}

Appearance::Appearance() {
  // Reaching the session bus waits on the daemon twice (the connection's
  // greeting, then the signal's match rule): milliseconds the start's main
  // thread goes on meanwhile. The portal is asked once the change signal is
  // listened to, so no change falls between the two.
  reachBus_ = std::async(std::launch::async, [this] {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    bus.connect(kPortalService, kPortalPath, kSettingsInterface, "SettingChanged", this,
                SLOT(portalSettingChanged(QDBusMessage)));
    QMetaObject::invokeMethod(this, [this] { askPortal(); }, Qt::QueuedConnection);
  });
  // A bus that never answers holds the end up for a moment only.
  qAddPostRoutine([] { (void)Appearance::instance().reachBus_.wait_for(std::chrono::seconds(2)); });
}

void Appearance::askPortal() {
  QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, "Read");
  call << kAppearanceGroup << kSchemeKey;
  // Asked without waiting: a desktop without a portal must not hold up start-up.
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 2000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<QVariant> reply = *w;
    if (!reply.isError()) {
      colourScheme_ = schemeOf(reply.value());
      update();
    }
    w->deleteLater();
  });
}

void Appearance::portalSettingChanged(const QDBusMessage& message) {
  const QList<QVariant> arguments = message.arguments();
  if (arguments.size() != 3 || arguments[0].toString() != kAppearanceGroup || arguments[1].toString() != kSchemeKey) return;
  colourScheme_ = schemeOf(arguments[2]);
  update();
}

void Appearance::follow(std::string_view setting) {
  setting_ = std::string(setting);
  update();
}

void Appearance::update() {
  const kit::Appearance next = kit::appearanceFor(setting_, colourScheme_);
  const bool differs = next != current_;
  current_ = next;
  if (qApp != nullptr && (differs || !applied_)) {
    if (!applied_) QApplication::setStyle(new KitStyle);
    applied_ = true;
    QApplication::setPalette(kitPalette(current_));
    for (QWidget* widget : QApplication::allWidgets()) {
      // A widget styled by a sheet took its palette when the sheet was
      // applied; applied again, the sheet takes the new one.
      if (!widget->styleSheet().isEmpty()) widget->setStyleSheet(widget->styleSheet());
      widget->update();
    }
  }
  if (differs) emit changed();
}

QPalette kitPalette(kit::Appearance appearance) {
  const kit::Palette& p = kit::palette();
  const auto c = [appearance](const kit::AdaptiveColour& colour) { return qColour(colour.resolve(appearance)); };
  QPalette palette;
  palette.setColor(QPalette::Window, c(p.pageBackground));
  palette.setColor(QPalette::WindowText, c(p.primaryText));
  palette.setColor(QPalette::Base, c(p.surface));
  palette.setColor(QPalette::AlternateBase, c(p.well));
  palette.setColor(QPalette::Text, c(p.primaryText));
  palette.setColor(QPalette::PlaceholderText, c(p.tertiaryText));
  palette.setColor(QPalette::Button, c(p.controlFill));
  palette.setColor(QPalette::ButtonText, c(p.primaryText));
  palette.setColor(QPalette::BrightText, c(p.danger));
  palette.setColor(QPalette::Highlight, c(p.accent));
  palette.setColor(QPalette::HighlightedText, c(p.onAccent));
  palette.setColor(QPalette::Link, c(p.accent));
  palette.setColor(QPalette::ToolTipBase, c(p.sheetBackground));
  palette.setColor(QPalette::ToolTipText, c(p.primaryText));
  palette.setColor(QPalette::Light, c(p.cardBackground));
  palette.setColor(QPalette::Midlight, c(p.cardBorder));
  palette.setColor(QPalette::Mid, c(p.separator));
  palette.setColor(QPalette::Dark, c(p.cardBorder));
  palette.setColor(QPalette::Shadow, c(p.pageBackground));
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, c(p.tertiaryText));
  }
  return palette;
}

}  // namespace norvo::app_kit

#include "moc_appearance.cpp"
