// What the Port Forwarding page writes in its rows, decided here so that the
// page's views only lay it out: the lines of a running forward by its state,
// a saved forward's address and details, the forward "New Forward" makes and
// the address "Open in Browser" opens.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forwards/forwards_model.h"
#include "hosts/host_book.h"

namespace norvo::forwards {

inline constexpr std::string_view kPageTitle = "Port Forwarding";
inline constexpr std::string_view kPageSubtitle = "Ports on your hosts, opened on this device";
inline constexpr std::string_view kRunningTitle = "Running now";
inline constexpr std::string_view kRunningNote = "from the Info panel or the status line";
inline constexpr std::string_view kRunningEmpty =
    "No port is open here. Forward one from a pane's Info panel, its status line, or New Forward.";
inline constexpr std::string_view kSavedTitle = "Saved";
inline constexpr std::string_view kSavedNote = "start with each host's first connection";
inline constexpr std::string_view kSavedEmpty =
    "Save a forward to open it whenever you connect to its host, on each of your devices.";
inline constexpr std::string_view kConnecting = "connecting\u2026";
inline constexpr std::string_view kSwitchHelp = "Start it with the host's first connection";
inline constexpr std::string_view kRemovedHost = "a removed host";

// How a line of a running row is set.
enum class LineTone { kSecondary, kGreen, kAmber, kRed };
struct RowLine {
  std::string text;
  LineTone tone = LineTone::kSecondary;
  double size = 12.5;
  bool mono = false;
  int maxLines = 1;
  friend bool operator==(const RowLine&, const RowLine&) = default;
};

// "build-box :8080".
std::string runningAddress(const RunningForward& forward);
// The state column: "connecting…"; the local address, the port taken when the
// asked one was in use, and a problem while running; the error when failed.
std::vector<RowLine> stateLines(const RunningForward& forward);
// "Dismiss" for a failed forward, else "Stop".
std::string_view stopTitle(const RunningForward& forward);

// The saved host's title, or "a removed host".
std::string savedHostName(const hosts::HostBook& book, const hosts::SavedForward& saved);
// "db :5432 → localhost:5432".
std::string savedAddress(const hosts::HostBook& book, const hosts::SavedForward& saved);
// "label · opens at localhost:5432 · starts with the first connection".
std::string savedDetails(const hosts::SavedForward& saved);

// The forward "New Forward" hands the editor: on the book's first host, both
// ports 0, no label, starting with the connection; none without hosts.
std::optional<hosts::SavedForward> newForward(const hosts::HostBook& book);
// "http://localhost:<port>".
std::string browserAddress(int localPort);

}  // namespace norvo::forwards
