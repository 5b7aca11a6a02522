// The Agents pane (the commands that register the keeper's page tools with
// coding agents), the This Device pane (this device's name) and the About
// pane (the mark, the version line and the licences).
#pragma once

#include <QWidget>
#include <string>
#include <string_view>

#include "base/observable.h"
#include "session/device_name.h"

class QLineEdit;
class QLabel;

namespace norvo::app_settings {

// Where the keeper lives on hosts whose shells are kept, with its literal tilde.
inline constexpr std::string_view kRemoteKeeper = "~/.local/share/tovrel/current/tovrel-keeper";

// `path` as one word of a POSIX shell: unchanged when it holds only
// [A-Za-z0-9_@%+=:,./-], else in single quotes with each ' written '\''.
std::string shellQuoted(std::string_view path);

struct AgentCommand {
  std::string agent;
  std::string command;
};
// The three commands for a keeper written as `keeper` (already a shell word).
std::vector<AgentCommand> agentCommands(std::string_view keeper);

// `localKeeper` is the keeper program this app starts.
QWidget* makeAgentsPane(const std::string& localKeeper);

class DeviceNamePane : public QWidget {
  Q_OBJECT

 public:
  explicit DeviceNamePane(session::DeviceName& name, QWidget* parent = nullptr);
  QLineEdit* field() const { return field_; }
  QLabel* footer() const { return footer_; }

 private:
  void refresh();

  session::DeviceName& name_;
  QLineEdit* field_;
  QLabel* footer_;
  base::Observable::Subscription subscription_;
};

}  // namespace norvo::app_settings
