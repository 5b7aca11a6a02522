// This device's name, shown to the user and sent to hosts: the custom name
// in the user default "app.deviceName" trimmed of white space, when not empty;
// else the desktop's pretty host name (PRETTY_HOSTNAME of /etc/machine-info);
// else the host name. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/observable.h"

namespace norvo::platform {
class Defaults;
}

namespace norvo::session {

inline constexpr std::string_view kDeviceNameKey = "app.deviceName";

class DeviceName : public base::Observable {
 public:
  using Listener = std::function<void(const std::string& name)>;

  // `defaults` may be null: then there is no custom name.
  explicit DeviceName(std::shared_ptr<platform::Defaults> defaults, std::string machineInfo = "/etc/machine-info");

  std::string name() const;
  // The name stored by the user, as stored; empty when there is none.
  std::string customName() const;
  // The name without a custom one: the pretty host name, else the host name.
  std::string machineName() const;
  // Stores the custom name made clean (nothing left removes it), then tells
  // every listener the resulting name, also when it did not change, and
  // notifies observers.
  void setCustomName(std::string_view name);
  // Listeners stay for the object's life.
  void addListener(Listener listener) { listeners_.push_back(std::move(listener)); }

 private:
  std::shared_ptr<platform::Defaults> defaults_;
  const std::string machineInfo_;
  std::vector<Listener> listeners_;
};

// PRETTY_HOSTNAME from the text of a machine-info file (shell-style
// assignments, quoted or not); empty when absent.
std::string prettyHostname(std::string_view machineInfo);
// `text` without white space and line ends at either end.
std::string trimmed(std::string_view text);
// A device name as it may be stored: other devices show it and hosts'
// authorized_keys lines carry it, so control characters (C0, DEL, C1) and the
// line and paragraph separators become spaces; then trimmed.
std::string cleanDeviceName(std::string_view text);

}  // namespace norvo::session
