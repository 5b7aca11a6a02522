/*
 * Builds the settings window with a tab button, a pane and a stack page for each entry of
 * kAllPanes; the holder makes it once, centres it and shows it again later. One number ties the
 * parts together: a pane's enum value is its button id, its slot in panes_ and its stack index, so
 * clicks and lookups convert between them with plain casts. The text, colours, keyboard and shell
 * panes share one settings store. A request for the licences travels from a pane's signal through
 * the window's own signal to the sheet.
 */
#include "app/settings/settings_window.h"

#include <QAction>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "app/kit/appearance.h"
#include "app/kit/artwork.h"
#include "app/kit/colours.h"
#include "app/settings/about_pane.h"
#include "app/settings/colours_pane.h"
#include "app/settings/device_panes.h"
#include "app/settings/form.h"
#include "app/settings/simple_panes.h"
#include "app/settings/sync_section.h"
#include "app/settings/text_pane.h"
#include "app/settings/triggers_pane.h"
#include "kit/palette.h"

namespace norvo::app_settings {
namespace {

QString fromView(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

constexpr int kSymbolSize = 22;

// Drawn at twice the logical size: the 22-unit symbol gets 44 by 44 pixels, and the ratio of 2
// lets the painter go on using 22-unit coordinates. The colour is resolved now, so the pixmap
// doesn't follow a later appearance change.
QPixmap symbolPixmap(std::string_view name, const kit::AdaptiveColour& colour) {
  QPixmap pixmap(kSymbolSize * 2, kSymbolSize * 2);
  pixmap.setDevicePixelRatio(2);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  app_kit::drawSymbol(painter, QRectF(0, 0, kSymbolSize, kSymbolSize), name, app_kit::resolved(colour));
  return pixmap;
}

// The tab's symbol in the secondary text colour, in the accent while chosen.
QIcon tabIcon(std::string_view name) {
  QIcon icon;
  icon.addPixmap(symbolPixmap(name, kit::palette().secondaryText), QIcon::Normal, QIcon::Off);
  icon.addPixmap(symbolPixmap(name, kit::palette().accent), QIcon::Normal, QIcon::On);
  return icon;
}

}  // namespace

SettingsWindow::SettingsWindow(settings::TerminalSettingsStore& store, const SettingsServices& services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setWindowTitle("Settings");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Ties the window to the layout's size hint, so the fixed 700 × 640 stack plus toolbar and rule
  // set its size and it can't be dragged larger or smaller.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  auto* toolbar = new QWidget;
  auto* tabRow = new QHBoxLayout(toolbar);
  tabRow->setContentsMargins(8, 6, 8, 6);
  tabRow->setSpacing(2);
  tabRow->addStretch(1);
  tabs_ = new QButtonGroup(this);
  tabs_->setExclusive(true);
  stack_ = new QStackedWidget;
  stack_->setFixedSize(kContentWidth, kContentHeight);

  for (SettingsPane pane : kAllPanes) {
    const QString paneTitle = fromView(title(pane));
    auto* button = new QToolButton;
    button->setObjectName("settings.tab." + fromView(rawValue(pane)));
    button->setText(paneTitle);
    button->setIcon(tabIcon(symbol(pane)));
    button->setIconSize(QSize(kSymbolSize, kSymbolSize));
    button->setAccessibleDescription(paneTitle);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setMinimumWidth(66);
    // The id is the enum value, which is also the page's stack index because pages are added in
    // this same order; idClicked can then pass it straight to the stack.
    tabs_->addButton(button, static_cast<int>(pane));
    tabRow->addWidget(button);

    QWidget* content = nullptr;
    if (pane == SettingsPane::text) {
      auto* text = new TextSettingsPane(store);
      // Asks anew on each call instead of storing an answer, and captures the pointer alone:
      // services may be a temporary that ends with the constructor call, but the AppSync itself
      // must live as long as the pane may ask.
      text->setSyncing([sync = services.sync] { return sync != nullptr && sync->syncing(); });
      connect(text, &TextSettingsPane::licencesRequested, this, &SettingsWindow::licencesRequested);
      content = text;
    } else if (pane == SettingsPane::colours) {
      auto* colours = new ColourSettingsPane(store, services.sidebarMetrics);
      connect(colours, &ColourSettingsPane::licencesRequested, this, &SettingsWindow::licencesRequested);
      content = colours;
    } else if (pane == SettingsPane::keyboard) {
      content = makeKeyboardPane(store);
    } else if (pane == SettingsPane::shell) {
      content = makeShellPane(store);
    } else if (pane == SettingsPane::notifications) {
      content = new NotificationsPane(services.notifications);
    } else if (pane == SettingsPane::triggers && services.triggers != nullptr) {
      auto* triggers = new TriggersPane(*services.triggers);
      triggers->syncing = [sync = services.sync] { return sync != nullptr && sync->syncing(); };
      content = triggers;
    } else if (pane == SettingsPane::agents) {
      content = makeAgentsPane(services.keeperPath);
    } else if (pane == SettingsPane::iCloud && services.deviceName != nullptr) {
      content = new QWidget;
      auto* stack = new QVBoxLayout(content);
      stack->setContentsMargins(0, 0, 0, 0);
      stack->setSpacing(20);
      stack->addWidget(new DeviceNamePane(*services.deviceName));
      if (services.sync != nullptr) stack->addWidget(new SyncSection(*services.sync, services.syncAccount, services.appName));
    } else if (pane == SettingsPane::about) {
      content = makeAboutPane();
    } else {
      // Also taken by triggers and This Device when their service is null; the empty widget keeps
      // the later panes at their right stack index.
      content = new QWidget;
    }
    content->setObjectName("settings.pane." + fromView(rawValue(pane)));
    panes_[static_cast<std::size_t>(pane)] = content;
    stack_->addWidget(panePage(paneTitle, content));
  }
  tabRow->addStretch(1);
  // The icons are ready-made pixmaps, so a changed appearance needs them drawn again.
  connect(&app_kit::Appearance::instance(), &app_kit::Appearance::changed, this, [this] {
    for (SettingsPane pane : kAllPanes) tab(pane)->setIcon(tabIcon(symbol(pane)));
  });
  // idClicked comes with a click, not with setChecked, which is why showPane moves the stack
  // itself.
  connect(tabs_, &QButtonGroup::idClicked, this, [this](int id) { stack_->setCurrentIndex(id); });
  connect(this, &SettingsWindow::licencesRequested, this, &SettingsWindow::showLicences);
  tabs_->button(0)->setChecked(true);

  auto* rule = new QWidget;
  rule->setFixedHeight(1);
  rule->setAutoFillBackground(true);
  app_kit::tint(rule, QPalette::Window, kit::palette().separator);
  layout->addWidget(toolbar);
  layout->addWidget(rule);
  layout->addWidget(stack_);

  // Ctrl+W closes it as it closes any Linux program's window; the app's own
  // Close Window key, Ctrl+Shift+W, does too.
  auto* closeAction = new QAction(QStringLiteral("Close"), this);
  closeAction->setObjectName(QStringLiteral("settings.close"));
  closeAction->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W)});
  connect(closeAction, &QAction::triggered, this, &QWidget::close);
  addAction(closeAction);
}

void SettingsWindow::showLicences() {
  // The QPointer turns null when the closed sheet is deleted, so a later request makes a new one.
  if (licences_) return licences_->raise();
  licences_ = new LicencesSheet(this);
  licences_->setAttribute(Qt::WA_DeleteOnClose);
  licences_->open();
}

SettingsPane SettingsWindow::currentPane() const { return kAllPanes[static_cast<std::size_t>(stack_->currentIndex())]; }

void SettingsWindow::showPane(SettingsPane pane) {
  tabs_->button(static_cast<int>(pane))->setChecked(true);
  stack_->setCurrentIndex(static_cast<int>(pane));
}

QToolButton* SettingsWindow::tab(SettingsPane pane) const {
  return static_cast<QToolButton*>(tabs_->button(static_cast<int>(pane)));
}

SettingsWindow& SettingsWindowHolder::show() {
  if (!window_) {
    window_ = std::make_unique<SettingsWindow>(store_, services_);
    // The size must be settled before centring, since the offset is half of it. This runs just on
    // the first show, so a window the user has moved isn't centred again.
    window_->adjustSize();
    if (const QScreen* screen = window_->screen()) {
      window_->move(screen->availableGeometry().center() - window_->rect().center());
    }
  }
  window_->show();
  window_->raise();
  window_->activateWindow();
  return *window_;
}

}  // namespace norvo::app_settings

#include "moc_settings_window.cpp"
