/*
 * Turns running and saved forwards into the texts shown for them, and keeps no state between
 * calls. savedAddress gets its host name through savedHostName, and both saved texts take the
 * local port from effectiveLocalPort(), so a row's address and details agree. Only newForward
 * draws on more than its arguments: a random id and the current time.
 */
#include "forwards/forward_rows.h"

#include <fmt/format.h>

#include "kit/text.h"

namespace norvo::forwards {

std::string runningAddress(const RunningForward& forward) {
  return fmt::format("{} :{}", forward.host, forward.remotePort);
}

std::vector<RowLine> stateLines(const RunningForward& forward) {
  using State = RunningForward::State;
  switch (forward.state) {
    case State::kStarting:
      return {{std::string(kConnecting), LineTone::kSecondary, 12.5}};
    case State::kRunning: {
      std::vector<RowLine> lines{{fmt::format("\u2192 localhost:{}", forward.localPort), LineTone::kGreen, 12.5, true}};
      // Needs wanted to be 0: remote 3000 opened on 3001 adds the line, while 4000 asked for and
      // 4001 opened does not.
      if (forward.wanted == 0 && forward.localPort != forward.remotePort)
        lines.push_back({fmt::format("{} was in use here", forward.remotePort), LineTone::kSecondary, 11.5});
      if (!forward.error.empty())
        lines.push_back({kit::sentenceCased(forward.error), LineTone::kAmber, 11.5, false, 2});
      return lines;
    }
    case State::kFailed:
      return {{kit::sentenceCased(forward.error), LineTone::kRed, 12, false, 2}};
  }
  // Each enumerator returns above, so only a value outside the enum gets here.
  return {};
}

std::string_view stopTitle(const RunningForward& forward) {
  return forward.state == RunningForward::State::kFailed ? "Dismiss" : "Stop";
}

std::string savedHostName(const hosts::HostBook& book, const hosts::SavedForward& saved) {
  // A saved forward holds just its host's id, so a host gone from the book is found out here.
  const hosts::SavedHost* host = book.host(saved.hostID);
  return host != nullptr ? host->title() : std::string(kRemovedHost);
}

std::string savedAddress(const hosts::HostBook& book, const hosts::SavedForward& saved) {
  return fmt::format("{} :{} \u2192 localhost:{}", savedHostName(book, saved), saved.remotePort,
                     saved.effectiveLocalPort());
}

std::string savedDetails(const hosts::SavedForward& saved) {
  std::string details;
  if (!saved.label.empty()) details = saved.label + " \u00b7 ";
  details += fmt::format("opens at localhost:{} \u00b7 ", saved.effectiveLocalPort());
  details += saved.startsWithConnection ? "starts with the first connection" : "started by hand";
  return details;
}

std::optional<hosts::SavedForward> newForward(const hosts::HostBook& book) {
  // front() below needs at least one host.
  if (book.hosts.empty()) return std::nullopt;
  hosts::SavedForward f;
  f.id = hosts::Uuid::random();
  f.hostID = book.hosts.front().id;
  f.startsWithConnection = true;
  f.created = hosts::Date::now();
  // Copied instead of reading the clock again, so both times are equal.
  f.modified = f.created;
  return f;
}

std::string browserAddress(int localPort) { return fmt::format("http://localhost:{}", localPort); }

}  // namespace norvo::forwards
