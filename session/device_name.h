// This device's name, shown to the user and sent to hosts: the custom name
// trimmed of white space and line breaks, when not empty; else the desktop's
// pretty host name (PRETTY_HOSTNAME of /etc/machine-info, which
// systemd-hostnamed serves); else the host name.
//
// The custom name is kept as the user typed it for the rest of the run, and
// stored cleaned under the user default "app.deviceName" (absent when there
// is none), so the next start reads the clean text. Main thread only.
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
  // The user's own name as last assigned (blanks at the ends included); at
  // start, as stored. Empty when there is none.
  const std::string& customName() const { return custom_; }
  // The name without a custom one: the pretty host name, else the host name.
  std::string machineName() const;
  // Stores the custom name made clean (nothing left removes it), then tells
  // every listener the resulting name, also when it did not change; observers
  // hear only of a change of the text assigned.
  void setCustomName(std::string_view name);
  // Listeners stay for the object's life.
  void addListener(Listener listener) { listeners_.push_back(std::move(listener)); }

 private:
  std::shared_ptr<platform::Defaults> defaults_;
  const std::string machineInfo_;
  std::string custom_;
  std::vector<Listener> listeners_;
};

// PRETTY_HOSTNAME from the text of a machine-info file (shell-style
// assignments, quoted or not); empty when absent.
std::string prettyHostname(std::string_view machineInfo);
// `text` without white space and line breaks (Unicode's, as the space
// separators and U+0009-U+000D, U+0085, U+2028, U+2029) at either end.
std::string trimmed(std::string_view text);
// A device name as it may be stored: other devices show it and hosts'
// authorized_keys lines carry it, so control characters (C0, DEL, C1) and the
// line and paragraph separators become spaces; then trimmed.
std::string cleanDeviceName(std::string_view text);

}  // namespace norvo::session
