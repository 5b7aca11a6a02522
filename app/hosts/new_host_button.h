// "New Host" with the other ways to add hosts behind its chevron: a new
// group, the SSH configuration import and a new inventory of each cloud
// provider. Read together as one split button.
#pragma once

#include <functional>

#include <QMenu>
#include <QWidget>

#include "connect/hosts_page.h"

class QPushButton;

namespace norvo::app_hosts {

// The menu of the ways to add hosts besides typing one. It offers only new
// inventories: an existing one is edited from its group's own menu.
class HostSourceMenu : public QMenu {
  Q_OBJECT

 public:
  HostSourceMenu(std::function<void()> newGroup, std::function<void(const connect::HostSource&)> choose,
                 QWidget* parent);
};

class NewHostButton : public QWidget {
  Q_OBJECT

 public:
  NewHostButton(double height, std::function<void()> newHost, std::function<void()> newGroup,
                std::function<void(const connect::HostSource&)> choose, QWidget* parent = nullptr);

  QPushButton* newHostButton() const { return newHost_; }
  QPushButton* menuButton() const { return more_; }
  // Built when first asked for: most pages are shown and left without it.
  HostSourceMenu* menu();

 private:
  QPushButton* newHost_;
  QPushButton* more_;
  std::function<void()> newGroup_;
  std::function<void(const connect::HostSource&)> choose_;
  HostSourceMenu* menu_ = nullptr;
};

}  // namespace norvo::app_hosts
