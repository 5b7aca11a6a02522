// Tests only: one finished command as the history keeps it.
#pragma once

#include <optional>
#include <string>

#include "attention/command_history.h"

namespace norvo::app_history::testing {

// The defaults make a 250 ms command in the home folder of this computer. Passing std::nullopt as
// code or ms leaves that field of the record empty.
inline attention::CommandRecord historyRecord(std::string command, std::optional<int> code,
                                              attention::HistoryTime finished, std::string host = "this computer",
                                              std::optional<hosts::Uuid> hostID = std::nullopt,
                                              std::string folder = "~", std::optional<std::uint64_t> ms = 250) {
  attention::CommandRecord r;
  // Random for each call, so equal commands stay separate records; a test that needs the id reads
  // it from the result.
  r.id = hosts::Uuid::random();
  r.command = std::move(command);
  r.exitCode = code;
  r.durationMs = ms;
  r.finished = finished;
  r.host = std::move(host);
  r.hostID = hostID;
  r.folder = std::move(folder);
  r.pane = "t1";
  return r;
}

}  // namespace norvo::app_history::testing
