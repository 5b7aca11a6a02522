// A keeper's End record (how a kept shell ended) as the app receives it and
// as a sentence for a terminal's connection report.
#pragma once

#include <optional>
#include <string>

#include "engine/keeper/state_files.h"
#include "norvo/core/v1/core.pb.h"

namespace norvo::bus {

// The KeeperEnd message of an End record; none without a record.
std::optional<core::v1::KeeperEnd> keeperEnd(const std::optional<keeper::End>& end);

// One English sentence on how the shell ended, such as "its program exited
// with code 0, then it was closed by laptop at 2025-03-07 09:05" (local time).
std::string endSentence(const keeper::End& end);

}  // namespace norvo::bus
