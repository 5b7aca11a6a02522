// A terminal for the OSC tests with every callback recorded.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "engine/term/detail/emulator.h"
#include "engine/term/terminal.h"

namespace norvo::term::testing {

// An operating-system command with its body, ended by BEL or by ST.
inline std::string osc(std::string_view body, bool bel = true) {
  return "\x1b]" + std::string(body) + (bel ? "\x07" : "\x1b\\");
}

struct Note {
  std::string title;
  std::string body;
  bool operator==(const Note&) const = default;
};

// Owns a Terminal whose callbacks append to the public members. The clock
// reads `now`, which tests move; the zero time means no clock.
class Rig {
 public:
  explicit Rig(int64_t columns = 80, int64_t rows = 24, std::string hostname = "", bool clock = true)
      : term_(makeOptions(columns, rows, std::move(hostname), clock)) {}
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  Rig& operator<<(std::string_view bytes) {
    term_.write(bytes);
    return *this;
  }
  Terminal& term() { return term_; }
  detail::Emulator& emu() { return term_.emulator(); }
  // The text of row y, blanks as spaces, trailing spaces removed.
  std::string row(int64_t y) const {
    std::string s;
    for (const Cell& c : term_.line(y).cells) {
      if ((c.flags & kCellWideTail) != 0) continue;
      s += c.isBlank() ? std::string(" ") : term_.cellText(c);
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  Style styleAt(int64_t y, int64_t x) const {
    return term_.style(term_.line(y).at(static_cast<size_t>(x)));
  }
  const std::string& linkAt(int64_t y, int64_t x) const { return term_.link(styleAt(y, x).link); }

  std::string replies;
  std::vector<std::string> clipboard;
  std::vector<Note> notes;
  int statusChanges = 0;
  std::vector<CommandFinished> commands;
  std::vector<Triggered> triggered;
  Time now = Time(std::chrono::seconds(1'700'000'000));

 private:
  Options makeOptions(int64_t columns, int64_t rows, std::string hostname, bool clock) {
    Options o;
    o.columns = columns;
    o.rows = rows;
    o.hostname = std::move(hostname);
    o.reply = [this](std::string_view b) { replies += b; };
    o.clipboard = [this](std::string_view t) { clipboard.emplace_back(t); };
    o.notify = [this](std::string_view t, std::string_view b) { notes.push_back({std::string(t), std::string(b)}); };
    o.statusChanged = [this] { ++statusChanges; };
    o.commandFinished = [this](const CommandFinished& c) { commands.push_back(c); };
    o.triggered = [this](const Triggered& t) { triggered.push_back(t); };
    if (clock) o.now = [this] { return now; };
    return o;
  }

  Terminal term_;
};

}  // namespace norvo::term::testing
