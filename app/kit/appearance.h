// Which side of the kit's adaptive colours is drawn. The "app.appearance"
// setting decides when it says light or dark; for system, the desktop
// portal's org.freedesktop.appearance color-scheme is read and followed
// through its SettingChanged signal. Without a portal the appearance is light.
#pragma once

#include <QDBusMessage>
#include <QObject>
#include <QPalette>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "kit/colour.h"

namespace norvo::app_kit {

// The least width a message box gives the explanation under its question.
inline constexpr int kMessageBoxTextWidth = 340;

class Appearance : public QObject {
  Q_OBJECT

 public:
  // The one appearance of the application.
  static Appearance& instance();

  kit::Appearance current() const { return current_; }
  bool dark() const { return current_ == kit::Appearance::kDark; }

  // Follows the setting's raw value ("system", "light" or "dark"). Applies
  // the Fusion style and the kit's palette to the application.
  void follow(std::string_view setting);

 signals:
  void changed();

 public slots:
  // The portal's SettingChanged signal (group, key, value), taken whole.
  void portalSettingChanged(const QDBusMessage& message);

 private:
  Appearance();
  void askPortal();
  void update();

  std::string setting_ = "system";
  std::optional<std::uint32_t> colourScheme_;
  kit::Appearance current_ = kit::Appearance::kLight;
  bool applied_ = false;
  // The session bus reached off the main thread; the application waits for
  // it as it ends, so that the thread never runs into Qt's teardown.
  std::future<void> reachBus_;
};

// A palette for standard widgets made from the kit's colours.
QPalette kitPalette(kit::Appearance appearance);

}  // namespace norvo::app_kit
