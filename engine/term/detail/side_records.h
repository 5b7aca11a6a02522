// What the emulator keeps for the operating-system commands beyond the
// screen: notifications still gathering their chunks, agent status records
// and the progress bar, and one entry per shell that marks its commands.
// Internal to this library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/term/terminal.h"

namespace norvo::term::detail {

// Operating-system commands.
inline constexpr size_t kMaxTitle = 256;        // characters of a window title
inline constexpr size_t kMaxClipboard = 32768;  // decoded bytes of one clipboard write

// Notifications.
inline constexpr size_t kMaxNoteTitle = 256;   // characters, after cleaning
inline constexpr size_t kMaxNoteBody = 1024;   // characters, after cleaning
inline constexpr size_t kMaxPending = 16;      // notifications gathering chunks at once
inline constexpr size_t kMaxNoteText = 8192;   // bytes of title plus body while gathering

// Agent status.
inline constexpr size_t kMaxRecords = 256;
inline constexpr size_t kMaxStatusOsc = 4096;  // bytes of one status argument
inline constexpr size_t kMaxRecordApp = 64;    // characters of an agent name
inline constexpr size_t kMaxRecordTitle = 192; // decoded bytes, and characters once cleaned
inline constexpr size_t kMaxRecordMsg = 2048;  // likewise

// Shell integration.
inline constexpr size_t kMaxCommands = 8;         // shells followed at once
inline constexpr size_t kMaxCommandLine = 1024;   // characters of a cleaned command line
inline constexpr uint64_t kMaxCommandSpan = 64;   // lines after the first that a command read from the screen may span

// Output triggers: a logical line is matched over at most this many rows.
inline constexpr int64_t kMaxTriggerRows = 64;

// An OSC 99 notification whose chunks are still arriving.
struct PendingNote {
  std::string title;
  std::string body;
};

// One agent status report (OSC 7501), kept per reporting identifier.
struct AgentRecord {
  std::string id;
  std::string state;  // "working", "blocked", "done", "error" or "idle"
  std::string kind;
  std::string app;
  std::string title;
  std::string msg;
  int64_t progress = -1;  // 0 to 100, or -1 for none
  uint64_t seq = 0;       // order of arrival
};

// The OSC 9;4 progress bar: state 0 (none), 1 (normal), 2 (error),
// 3 (indeterminate) or 4 (paused), and a percent or -1.
struct ProgressBar {
  int state = 0;
  int64_t percent = 0;
  bool operator==(const ProgressBar&) const = default;
};

enum Phase : uint8_t {
  kPhaseIdle = 0,
  kPhasePrompt = 1,
  kPhaseInput = 2,
  kPhaseOutput = 3,
};

// What the emulator knows of one shell's current command.
struct ShellEntry {
  std::string aid;  // the shell's identifier from its marks; may be empty
  Phase phase = kPhaseIdle;
  uint64_t inputLine = 0;  // absolute line where typing began
  int64_t inputCol = 0;
  bool hasInput = false;  // typing began on the main screen, so the position is valid
  std::string given;      // command line given by a 633 E mark
  std::string command;    // cleaned command line of the running command
  Time started{};         // the epoch when unknown
  bool continued = false; // a continuation prompt came while typing
};

// The side state, one member of the emulator.
struct SideRecords {
  std::map<std::string, PendingNote> pendingNotes;
  std::map<std::string, AgentRecord> records;
  uint64_t recordSeq = 0;
  ProgressBar progress;
  std::vector<ShellEntry> shells;  // newest last
};

}  // namespace norvo::term::detail
