// The device views of the Keys page: another device of the user's as a row
// (its keys, its standing and, when this device may act, approve and remove),
// and this device's own card while it is not approved (taken off the hosts,
// or waiting for approval). They show what they are given and hold no state;
// the page makes them anew when it is drawn and supplies every action.
#pragma once

#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <string>
#include <string_view>

#include "app/kit/components.h"
#include "connect/device_texts.h"
#include "hosts/device.h"
#include "kit/colour.h"

namespace norvo::app_keys {

// A moment as this computer's local time.
QDateTime localDateTime(hosts::Date date);

// A moment in the user's locale: QLocale's short date and time.
std::string localDateText(hosts::Date date);

// A system symbol drawn in a colour of the kit, `size` points square, centred
// in the widget; it follows the appearance.
class SymbolView : public QWidget {
  Q_OBJECT

 public:
  SymbolView(std::string symbol, const kit::AdaptiveColour& colour, double size, QWidget* parent = nullptr);

  void setSymbol(std::string symbol, const kit::AdaptiveColour& colour);
  const std::string& symbol() const { return symbol_; }
  const kit::AdaptiveColour& colour() const { return colour_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string symbol_;
  kit::AdaptiveColour colour_;
  double size_;
};

class OtherDeviceRow : public QWidget {
  Q_OBJECT

 public:
  // `mayApprove`: this device is approved and may act on others; without it
  // the row has no buttons.
  OtherDeviceRow(const hosts::UserDevice& device, const hosts::DeviceStanding& standing, bool mayApprove,
                 std::function<void()> approve, std::function<void()> remove, const connect::DateText& dateText,
                 QWidget* parent = nullptr);

  QLabel* nameLabel() const { return name_; }
  QLabel* loginLine() const { return login_; }
  QLabel* listingLine() const { return listing_; }  // null without a listing key
  QLabel* standingLabel() const { return standing_; }
  QPushButton* approveButton() const { return approve_; }  // null unless it may approve a waiting device
  QPushButton* removeButton() const { return remove_; }    // null unless it may act

 private:
  QLabel* name_;
  QLabel* login_;
  QLabel* listing_ = nullptr;
  QLabel* standing_;
  QPushButton* approve_ = nullptr;
  QPushButton* remove_ = nullptr;
};

// Hidden, and empty, while this device is approved.
class ThisDeviceStandingCard : public app_kit::NVCard {
  Q_OBJECT

 public:
  static constexpr double kRadius = 14;

  // `deviceName`: this device's name, for the waiting text.
  ThisDeviceStandingCard(const hosts::DeviceStanding& standing, std::function<void()> startOver,
                         std::function<void()> makeNewKeys, const std::string& deviceName,
                         const connect::DateText& dateText, QWidget* parent = nullptr);

  QLabel* heading() const { return heading_; }
  QLabel* text() const { return text_; }
  QPushButton* button() const { return button_; }

 private:
  QLabel* heading_ = nullptr;
  QLabel* text_ = nullptr;
  QPushButton* button_ = nullptr;
};

// A button of the device views: its title, the kit's style at 32 points, the
// identifier as its object name; never the window's default button (the
// sheets answer Return themselves). Clicking calls `run` when there is one.
QPushButton* deviceButton(const std::string& title, app_kit::NVButtonStyle::Kind kind, const std::string& identifier,
                          std::function<void()> run, QWidget* parent);

}  // namespace norvo::app_keys
