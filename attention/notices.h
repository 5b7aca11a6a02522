// Notices: what happened in the shells while the user was not looking, in
// memory for this run only, newest first and at most kLimit of them. The
// attention tracker adds a pane's notices (a recent unread notice of the same
// pane and kind is refreshed in place instead of repeated), pushes from the
// hosts' keepers come in once each, and the notices popover reads, marks and
// clears them. An observable model confined to the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/observable.h"

namespace norvo::attention {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

struct Notice {
  enum class Kind { message, waiting, finished, failed, trigger, connection };

  std::int64_t id = 0;      // unique in the run
  Kind kind = Kind::message;
  std::string title;
  std::string body;
  std::string place;        // where it happened, as the adder worded it
  TimePoint at;
  std::uint64_t terminal = 0;  // 0: no open terminal of this app
  std::string keeper;          // the shell's keeper, or empty
  std::string hostRef;         // the host a pushed notice came from; empty for notices made here
  bool read = false;
  bool passed = false;  // a waiting notice whose shell no longer waits

  bool operator==(const Notice&) const = default;
};

// One notice that a host's keeper pushed to this device.
struct Pushed {
  std::string identifier;  // the push's own, taken in once per run
  std::string title;
  std::string body;
  std::string hostRef;
  std::string keeper;
  std::string state;  // the event's word
  TimePoint at;
};

// The line under a notice's body: "No longer waiting" once it passed, else
// its place, unless the place is empty or the title begins with it.
std::optional<std::string> detailLine(const Notice& notice);
// When a notice happened, numeric with abbreviated units: "12 sec. ago",
// "5 min. ago", "2 hr. ago", "3 days ago", "in 4 min." for a time ahead.
std::string relativeTime(TimePoint at, TimePoint now);

class Notices : public base::Observable {
 public:
  static constexpr std::size_t kLimit = 100;
  // A notice of the same pane and kind younger than this is refreshed, not repeated.
  static constexpr std::chrono::seconds kMergeWindow{10};
  // Between the place and the rest of a pushed notice's title.
  static constexpr std::string_view kPlaceSeparator = " \u00B7 ";

  const std::vector<Notice>& items() const { return items_; }
  std::int64_t nextID() const { return nextID_; }
  const std::set<std::string>& pushes() const { return pushes_; }

  // Adds a notice for a pane, or refreshes the first unread one of the same
  // terminal and kind when it is under kMergeWindow older (or newer) than `at`.
  void add(Notice::Kind kind, std::string title, std::string body, std::string place, std::uint64_t terminal,
           std::string keeper, TimePoint at);
  // Takes a pushed notice in, at its place by time; one taken in before
  // (even before a clear) changes nothing.
  void addPushed(const Pushed& pushed);
  // Marks read the notices of `terminal` (unless 0) and of `keeper` (unless empty).
  void markRead(std::uint64_t terminal, const std::string& keeper);
  // Marks passed the waiting notices of `keeper` (unless empty).
  void markPassed(const std::string& keeper);
  void markAllRead();
  // Empties the list; identifiers and the pushes taken in stay used.
  void clear();

  std::size_t unreadCount() const;
  // Some unread notice is a waiting one not passed, or a connection one.
  bool hasUrgent() const;
  // The keepers of waiting notices not passed, read or not; empty ones left out.
  std::set<std::string> waitingKeepers() const;

  // The kind a pushed notice's state word gives.
  static Notice::Kind kindOfPushed(std::string_view state);

 private:
  void trim();

  std::vector<Notice> items_;
  std::int64_t nextID_ = 1;
  std::set<std::string> pushes_;
};

}  // namespace norvo::attention
