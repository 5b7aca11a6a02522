// The two views of a cloud group's page: the line that says how the
// inventory's listing stands, and the Refresh button that lists it again.
// Both follow the inventory's entry in CloudInventories as it changes, and
// ask the credential store whether this device holds its credentials each
// time they compute what they show.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <optional>

#include "base/observable.h"
#include "connect/cloud_inventories.h"
#include "connect/cloud_status.h"
#include "hosts/cloud.h"

namespace norvo::app_hosts {

class CloudStatusLine : public QWidget {
  Q_OBJECT

 public:
  CloudStatusLine(connect::CloudInventories& clouds, hosts::CloudInventory cloud, QWidget* parent = nullptr);

  // What the line shows now, none when hidden.
  const std::optional<connect::CloudStatusText>& shown() const { return shown_; }
  QLabel* text() const { return text_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void compute();
  // Only the time since the listing moves on while the line shows.
  void tick();

  connect::CloudInventories& clouds_;
  hosts::CloudInventory cloud_;
  std::optional<connect::CloudStatusText> shown_;
  QLabel* symbol_;
  QLabel* text_;
  QTimer ticker_;
  base::Observable::Subscription watch_;
};

class CloudRefreshButton : public QPushButton {
  Q_OBJECT

 public:
  CloudRefreshButton(connect::CloudInventories& clouds, hosts::CloudInventory cloud, QWidget* parent = nullptr);

  const connect::CloudRefreshState& state() const { return state_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void compute();
  void turn();

  connect::CloudInventories& clouds_;
  hosts::CloudInventory cloud_;
  connect::CloudRefreshState state_;
  int angle_ = 0;
  QTimer spinner_;
  base::Observable::Subscription watch_;
};

}  // namespace norvo::app_hosts
