// The comments of this device's two public keys: "<app> on <device>" for the
// login key and "<app> listing on <device>" for the listing key. They end up
// in authorized_keys lines on hosts, so every white-space or control
// character of the device name (not only the space) becomes "-": no name can
// break a line or add options to it.
#pragma once

#include <string>
#include <string_view>

namespace norvo::session {

std::string loginKeyComment(std::string_view appName, std::string_view deviceName);
std::string listingKeyComment(std::string_view appName, std::string_view deviceName);
// The device name as a key comment takes it.
std::string commentSafe(std::string_view deviceName);

}  // namespace norvo::session
