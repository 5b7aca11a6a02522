// KeysView: the window's Keys page. Top to bottom: the heading, this
// device's standing while it is not approved, this device's key with where
// it is, the listing key, the earlier keys of this device, the user's other
// devices, and the keys in ~/.ssh and the SSH agent (read-only).
//
// The page's state and actions live in connect::KeysPage; the view draws
// them anew whenever the page, the host book or the key records change, and
// carries the confirmation and removal sheets. Main thread only.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/observable.h"
#include "connect/keys_page.h"

class QVBoxLayout;

namespace norvo::session {
class TerminalSession;
}

namespace norvo::app_kit {
class DialogSheet;
}

namespace norvo::app_keys {

class DeviceRemovalSheet;

// A date as the page shows it: QLocale's short date, no time.
std::string localDayText(hosts::Date date);

class KeysView : public QWidget {
  Q_OBJECT

 public:
  struct Sources {
    std::optional<identity::DeviceIdentity> identity;
    std::shared_ptr<session::TerminalSession> session;
    connect::KeyRecords* records = nullptr;
    connect::ConnectModel* connect = nullptr;
    std::optional<connect::KeysPush> push;
    std::string appName;
  };

  explicit KeysView(Sources sources, QWidget* parent = nullptr);
  // Tests: the page over scripted links.
  KeysView(std::shared_ptr<connect::KeysPage> page, std::string appName, QWidget* parent = nullptr);
  ~KeysView() override;

  connect::KeysPage& page() const { return *page_; }
  app_kit::DialogSheet* dialogSheet() const { return sheet_; }
  DeviceRemovalSheet* removalSheet() const { return removalSheet_; }
  // The page's parts now, by their identifiers ("keys.copy", "keys.folder.row"…).
  std::vector<QWidget*> parts(const QString& identifier) const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void build();
  void render();
  void followRemoval();
  QWidget* missingKey();
  QWidget* deviceCard(const identity::DeviceIdentity& shown);
  QWidget* listingCard(const identity::DeviceIdentity& listing);
  QWidget* earlierKeys(const identity::DeviceIdentity& shown);
  QWidget* otherDevices();
  QWidget* folderSection();
  QPushButton* shareButton(QWidget* parent);

  std::shared_ptr<connect::KeysPage> page_;
  std::string appName_;
  QWidget* column_ = nullptr;
  QVBoxLayout* parts_ = nullptr;
  app_kit::DialogSheet* sheet_ = nullptr;
  DeviceRemovalSheet* removalSheet_ = nullptr;
  std::vector<base::Observable::Subscription> watches_;
};

}  // namespace norvo::app_keys
