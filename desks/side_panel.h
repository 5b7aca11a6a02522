// What the window's side panel decides apart from its widgets: the segment
// values and their coding, which snippets the snippets segment lists and for
// which host it says it has none, the new snippet it prepares, the program
// line, marks and times of the history segment, and the facts of the info
// segment. Plain functions over the terminal's handle and the models.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attention/command_history.h"
#include "base/error.h"
#include "base/json.h"
#include "connect/connect_model.h"
#include "desks/window_parts.h"
#include "session/terminal_handle.h"
#include "snippets/snippet.h"

namespace norvo::desks {

// ---- The panel

inline constexpr std::array<SidePanelSegment, 3> kSidePanelSegments = {
    SidePanelSegment::kSnippets, SidePanelSegment::kHistory, SidePanelSegment::kInfo};

std::string_view rawValue(SidePanelSegment segment);
// None for any text but the three raw values.
std::optional<SidePanelSegment> sidePanelSegment(std::string_view raw);
std::string_view segmentTitle(SidePanelSegment segment);
std::string_view segmentGlyph(SidePanelSegment segment);
base::Json segmentJson(SidePanelSegment segment);
// Fails on anything but one of the three raw values as a JSON string.
base::Result<SidePanelSegment> segmentFromJson(const base::Json& json);

inline constexpr std::string_view kPanelEmptyText = "Open a shell to see its snippets, history and info here.";
// How this device is named where a host's name would stand.
inline constexpr std::string_view kThisComputer = "this computer";

// The snippet "New Snippet" opens for `terminal`, preset by the host rule
// the segment lists by: the saved host by id, a host outside the book by its
// name, every host for a shell here; Return on.
snippets::Snippet newPanelSnippet(const session::TerminalHandle* terminal, const connect::ConnectModel& connect);

// ---- The snippets segment

struct SnippetsSegment {
  // The host's snippets the search leaves, in their order.
  static std::vector<snippets::Snippet> shown(std::vector<snippets::Snippet> ofHost, std::string_view search);
  // Whom the empty state names: this computer, the saved host's title, else
  // the terminal's host label.
  static std::string hostName(const session::TerminalHandle& terminal, const connect::ConnectModel& connect);
  // "a · b" of the group and the subtitle, leaving out the empty ones.
  static std::string detailLine(const snippets::Snippet& snippet);
};

// ---- The history segment

struct HistorySegment {
  static constexpr std::array<std::string_view, 9> kShellNames = {"bash", "zsh",  "fish",  "sh",  "dash",
                                                                  "ksh",  "tcsh", "-bash", "-zsh"};
  enum class ProgramState { kRunning, kWaiting };
  struct Mark {
    std::string_view glyph;
    bool failed = false;
  };

  // The terminal's records, newest first, without copying them.
  static std::vector<const attention::CommandRecord*> paneRecords(const attention::CommandHistory& history,
                                                                  const session::TerminalHandle& terminal);
  // The program in the foreground when it is not one of the shells.
  static std::optional<std::string> foregroundProgram(const session::TerminalHandle& terminal);
  static ProgramState programState(const session::PaneAttention& attention);
  static std::string_view stateWord(ProgramState state);
  static Mark mark(const attention::CommandRecord& record);
  // The duration, else the finish time in the short form `shortTime` gives.
  static std::string timeText(const attention::CommandRecord& record,
                              const std::function<std::string(attention::HistoryTime)>& shortTime);
};

// ---- The info segment

struct InfoRow {
  std::string label;
  std::string value;  // empty shows "—"
  bool operator==(const InfoRow&) const = default;
};

struct InfoSegment {
  enum class PortButton { kNone, kOpen, kForward };

  // Program, Folder, Branch, Keeper, Held by and Resume; `home` is this
  // computer's home folder.
  static std::vector<InfoRow> rows(const session::TerminalHandle& terminal, const connect::ConnectModel& connect,
                                   std::string_view deviceName, std::string_view home);
  static std::string keeperText(const session::TerminalHandle& terminal, const connect::ConnectModel& connect);
  static bool heldHere(const session::TerminalHandle& terminal);
  // "Forward" for a shell reached over SSH, "Open" for one here; a telnet
  // link's port is on its far host, which nothing here can reach, so none.
  static PortButton portButton(const session::TerminalHandle& terminal);
};

}  // namespace norvo::desks
