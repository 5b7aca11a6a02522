// The plain half of the forward editor sheet: the saved forward being edited
// (a copy: nothing reaches the book before Save), the port fields' text
// binding, when Save may be pressed, and what Save and Delete do.
//
// A port field shows 0 as an empty text. What the user types is kept to the
// characters that are numbers in the Unicode sense (Numeric_Type other than
// None), the first five of them, read as a plain decimal number; anything
// that is then not made of the digits 0 to 9 (a fraction, a digit of another
// script) reads as 0. No range is checked while typing: canConfirm() does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hosts/forward.h"

namespace norvo::connect {
class ConnectModel;
}

namespace norvo::forwards {

class ForwardsModel;

inline constexpr std::string_view kNewForwardTitle = "New Forward";
inline constexpr std::string_view kEditForwardTitle = "Edit Forward";
inline constexpr std::string_view kSaveAndStart = "Save and Start";
inline constexpr std::string_view kSave = "Save";
inline constexpr std::string_view kPortsFooter =
    "Connections to the port here go to the port on the host, over its SSH connection. Empty Here: the host's "
    "number, or the next free one.";
inline constexpr std::string_view kStartFooter = "On each of your devices, when it first connects to the host.";
inline constexpr std::string_view kStartsWithConnection = "Start with the host's first connection";
inline constexpr std::string_view kDeleteForward = "Delete Forward";
inline constexpr std::string_view kDeleteQuestion = "Delete this forward?";
// On every device while sync carries the forwards.
inline std::string deleteMessage(bool syncing) {
  return std::string(syncing ? "It is deleted on all your devices." : "It is deleted on this device.") +
         " A port open now stays open until you stop it.";
}
// How many number characters a port field keeps.
inline constexpr std::size_t kPortDigits = 5;

// A saved forward handed to the editor; `isNew` for one not yet in the book.
struct ForwardEditorItem {
  hosts::SavedForward forward;
  bool isNew = false;
  const hosts::Uuid& id() const { return forward.id; }
};

// The text a port field shows for `value`: empty for 0.
std::string portText(std::int64_t value);
// The value a port field stores for the text typed into it.
std::int64_t portValue(std::string_view typed);

class ForwardEditor {
 public:
  ForwardEditor(connect::ConnectModel& connect, ForwardsModel& forwards, ForwardEditorItem item);

  bool isNew() const { return isNew_; }
  const hosts::SavedForward& forward() const { return forward_; }
  hosts::SavedForward& forward() { return forward_; }
  std::string_view title() const { return isNew_ ? kNewForwardTitle : kEditForwardTitle; }
  std::string_view confirmLabel() const { return isNew_ ? kSaveAndStart : kSave; }

  // The two port fields' binding.
  std::string remotePortText() const { return portText(forward_.remotePort); }
  void setRemotePortText(std::string_view typed) { forward_.remotePort = portValue(typed); }
  std::string localPortText() const { return portText(forward_.localPort); }
  void setLocalPortText(std::string_view typed) { forward_.localPort = portValue(typed); }

  // A remote port of 1 to 65535 and a local one of 0 to 65535.
  bool canConfirm() const { return forward_.isValid(); }
  // Trims the label of spaces and tabs, stores the forward in the book, and
  // starts it when it is new (whatever startsWithConnection says).
  void save();
  // Takes the forward out of the book; a forward running from it stays open.
  void remove();

 private:
  connect::ConnectModel& connect_;
  ForwardsModel& forwards_;
  bool isNew_;
  hosts::SavedForward forward_;
};

}  // namespace norvo::forwards
