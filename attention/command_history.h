// The command history: every shell command that finished on this device,
// with its exit code, duration, time, host, folder and pane, kept for the
// last 30 days and at most the newest 10,000.
//
// Stored as "history.json" in the app's data folder: a compact JSON array of
// records, oldest first. It holds whole command lines, tokens included, so
// the file is private from its first byte. A file that cannot be read is
// copied aside before the history starts empty, so that the next save never
// silently replaces a month of commands.
//
// Main thread only. Recording schedules one save a second after the last
// record (a burst of commands gives one write); save() writes at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/held_store.h"
#include "base/json.h"
#include "base/observable.h"
#include "hosts/uuid.h"
#include "platform/main_queue.h"
#include "session/terminal_handle.h"

namespace norvo::attention {

namespace tv1 = ::terminal::v1;
using HistoryClock = std::chrono::system_clock;
using HistoryTime = HistoryClock::time_point;

struct CommandRecord {
  hosts::Uuid id;
  std::string command;  // trimmed; never empty
  std::optional<std::int32_t> exitCode;
  std::optional<std::uint64_t> durationMs;
  HistoryTime finished;
  std::string host;  // where the shell runs, as the user reads it
  std::optional<hosts::Uuid> hostID;
  std::string folder;  // "~" form against the home of the machine it ran on
  std::string pane;    // CommandHistory::paneKey of the terminal

  bool operator==(const CommandRecord&) const = default;
};

// A time as the file stores it: seconds since 2001-01-01 00:00:00 UTC.
double referenceSeconds(HistoryTime at);
HistoryTime fromReferenceSeconds(double seconds);

base::Json recordJson(const CommandRecord& record);
// Fails on a missing required key or a value of the wrong type.
base::Result<CommandRecord> recordFromJson(const base::Json& json);
// The file's bytes for `records`, and back.
std::string encodeHistory(const std::vector<CommandRecord>& records);
base::Result<std::vector<CommandRecord>> decodeHistory(std::string_view bytes);

class CommandHistory : public base::Observable {
 public:
  static constexpr std::chrono::seconds kKeepFor{2'592'000};  // 30 days
  static constexpr std::size_t kMaxRecords = 10'000;
  static constexpr std::chrono::seconds kSaveDelay{1};
  static constexpr std::string_view kLogCategory = "history";

  struct Options {
    // Where the scheduled save runs.
    std::shared_ptr<platform::MainQueue> queue = platform::mainQueue();
    std::function<HistoryTime()> now = [] { return HistoryClock::now(); };
    // This device's home folder, for the "~" form of local folders.
    std::string home;
  };

  // Loads the file at `path` (nothing there: an empty history).
  CommandHistory(std::string path, Options options);
  explicit CommandHistory(std::string path) : CommandHistory(std::move(path), Options()) {}
  CommandHistory(const CommandHistory&) = delete;
  CommandHistory& operator=(const CommandHistory&) = delete;

  const std::vector<CommandRecord>& records() const { return records_; }
  // Replaces the list; schedules nothing (call save()).
  void setRecords(std::vector<CommandRecord> records);

  // Records one finished command of `terminal`; a command of only white
  // space records nothing.
  void record(const tv1::TerminalCommandFinished& finished, const session::TerminalHandle& terminal,
              std::string host, std::optional<hosts::Uuid> hostID);
  // Writes the file now, cancelling the scheduled save.
  void save();

  // The records of `terminal`'s pane, newest first.
  std::vector<CommandRecord> recordsInPaneOf(const session::TerminalHandle& terminal) const;
  // The part of `records` (oldest first) to keep: the old ones at the front
  // go, and at most the newest kMaxRecords stay.
  std::vector<CommandRecord> prune(std::vector<CommandRecord> records) const;

  // The keeper identifier, else "t" and the terminal identifier.
  static std::string paneKey(const session::TerminalHandle& terminal);

  bool savePending() const { return pendingSave_ != nullptr; }
  const std::string& path() const { return file_.path(); }
  // Where an unreadable file's bytes were copied; empty when none was.
  const std::string& copyPath() const { return file_.copyPath(); }

 private:
  std::size_t dropCount(const std::vector<CommandRecord>& records) const;
  void scheduleSave();
  void log(const std::string& line) const;

  Options options_;
  base::HeldStore file_;
  std::vector<CommandRecord> records_;
  // The scheduled save runs only while this token is the one held here: a
  // new schedule, a save or the history's end drops it.
  std::shared_ptr<int> pendingSave_;
};

}  // namespace norvo::attention
