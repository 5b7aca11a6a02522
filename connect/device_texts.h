// What the device views and the keys page's confirmations say about the
// user's devices: a device's keys and standing, a host's outcome in a removal
// run, the removal sheet's footer and retry button, this device's card, and
// the four confirmations (take a device off every host, approve one, start
// over from this device, make new keys for it) as dialog contents.
//
// Dates come through the caller's `DateText`, so that the views write them
// in the user's locale while tests read fixed texts.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "connect/device_removal.h"
#include "hosts/date.h"
#include "hosts/device.h"
#include "kit/dialog.h"

namespace norvo::connect {

// A moment as people read it: an abbreviated date and a short time.
using DateText = std::function<std::string(hosts::Date)>;

// "Login key ED25519 · SHA256:…", or that it was not published yet.
std::string loginKeyLine(const hosts::UserDevice& device);
// "Listing key SHA256:…"; none without a listing key.
std::optional<std::string> listingKeyLine(const hosts::UserDevice& device);
// "Taken off your hosts on <date>[ from <device>]."
std::string takenOffLine(const hosts::RevokedKey& revoked, const DateText& dateText);
// One line for any standing: approved by whom and when, taken off, or waiting.
std::string standingLine(const hosts::DeviceStanding& standing, const DateText& dateText);
// What became of one host in a removal run.
std::string outcomeLine(const DeviceRemoval::Outcome& outcome);
// "1 host", else the count and " hosts" (0 included).
std::string hostCountText(std::size_t count);
// A device's name in its row: "A device" when it has none.
std::string shownDeviceName(const hosts::UserDevice& device);

// The removal sheet's footer under its hosts.
std::string removalFooter(bool running, std::size_t failedCount);
// "Try Again on 1 Host", "Try Again on 3 Hosts".
std::string retryTitle(std::size_t failedCount);

// This device's card: the text under its heading when it was taken off, or
// while it waits for approval (`deviceName`: this device's name).
std::string thisDeviceTakenOffText(const hosts::RevokedKey& revoked, const DateText& dateText);
std::string thisDeviceWaitingText(const std::string& deviceName);

// The confirmations. Each has a new id, Cancel (which runs nothing) and the
// action that calls `confirm`. `checkName` is the owner check's name ("the
// device's password"); the dialogs name a device as it is stored.
kit::DialogContent removeDeviceDialog(const hosts::UserDevice& device, std::size_t hostCount,
                                      const std::string& checkName, std::function<void()> confirm);
kit::DialogContent approveDeviceDialog(const hosts::UserDevice& device, std::function<void()> confirm);
kit::DialogContent startOverDialog(std::function<void()> confirm);
kit::DialogContent makeNewKeysDialog(std::function<void()> confirm);

}  // namespace norvo::connect
