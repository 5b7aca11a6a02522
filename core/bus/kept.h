// Kept shells as the app sees them: a keeper's description turned into a
// KeptTerminal, and which keepers of this device's folder are the app's own.
//
// The keepers folder of this device holds the keepers the app started for
// its local shells, and also those another device started when it reached
// this machine over SSH and ran the keeper build it installed under
// ~/.local/share/tovrel/<build>/. Lists of this device's shells leave the
// second kind out.
#pragma once

#include <string>
#include <vector>

#include "engine/host/hostkeeper/hostkeeper.h"
#include "engine/keeper/state_files.h"
#include "terminal/v1/terminal.pb.h"

namespace norvo::bus {

// The KeptTerminal of a keeper's description; `program` is what runs in
// front of the shell when the listing knows it (empty otherwise).
terminal::v1::KeptTerminal keptTerminal(const std::string& program, const keeper::Description& description);

// Whether the keeper process runs a keeper build installed under the home
// folder for SSH clients. A keeper whose program file cannot be read (it has
// just ended), or a user without a home folder, counts as the app's own.
bool startedOverSSH(const keeper::Description& description);

// The live keepers of `folder` that are the app's own, in listing order.
std::vector<keeper::Description> ownKeepers(const std::string& folder);

// The folder's listing (boot, home and ended records as the keeper's own
// `list` gives them) with only the app's own keepers, each with the program
// in front of its shell, read in one pass over the process table.
hostkeeper::ListAnswer ownListed(const std::string& folder);

}  // namespace norvo::bus
