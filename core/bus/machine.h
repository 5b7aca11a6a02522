// This device's machine identifier, as the app compares machines: 32
// lower-case hexadecimal digits, the first 16 bytes of SHA-256 over
// "Norvo machine " and the machine's id. Equal identifiers mean the same
// machine; the same rule is applied to the machine ids of hosts.
#pragma once

#include <string>
#include <string_view>

namespace norvo::bus {

// The identifier made from a machine id (trimmed); empty for an empty id.
std::string machineIdentifier(std::string_view machineID);

// This device's identifier, from /etc/machine-id (or D-Bus's copy of it);
// empty when neither can be read.
std::string thisMachine();

}  // namespace norvo::bus
