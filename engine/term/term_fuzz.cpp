// Arbitrary program output and resizes must never crash the emulator or
// break its screen invariants.
#include <cstddef>
#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string_view>

#include <re2/re2.h>

#include "engine/term/detail/emulator.h"
#include "engine/term/terminal.h"

namespace {

using norvo::term::Cell;
using norvo::term::kCellWide;
using norvo::term::kCellWideTail;
using norvo::term::Terminal;

void check(bool ok) {
  if (!ok) abort();
}

// Every screen line has exactly `columns` cells or none (blank), the cursor
// is on the screen, and ids in cells resolve.
void checkInvariants(const Terminal& t) {
  const auto c = t.cursor();
  check(c.column >= 0 && c.column < t.columns() && c.row >= 0 && c.row < t.rows());
  const auto& e = t.emulator();
  check(static_cast<int64_t>(e.mainLines.size()) == t.rows() && (e.altLines.empty() || static_cast<int64_t>(e.altLines.size()) == t.rows()));
  check(e.top >= 0 && e.top < e.bottom + 1 && e.bottom < t.rows());
  for (int64_t y = 0; y < t.rows(); ++y) {
    const auto& cells = t.line(y).cells;
    check(cells.empty() || static_cast<int64_t>(cells.size()) == t.columns());
    check(t.line(y).version != 0);
    check(norvo::term::detail::Emulator::plainRecordHolds(t.line(y)));
    for (const Cell& cell : cells) check(cell.decor < e.decors.size());
  }
  for (const auto& l : e.altLines) check(norvo::term::detail::Emulator::plainRecordHolds(*l));
  check(t.historyLen() >= 0 && t.historyLen() <= std::max<int64_t>(t.historyLimit(), 0));
}

// The modes, cursor style, keyboard flags and title that the replay prefix
// carries.
bool sameModes(const Terminal& a, const Terminal& b) {
  const auto& x = a.emulator();
  const auto& y = b.emulator();
  return x.cursorKeysApp == y.cursorKeysApp && x.keypadApp == y.keypadApp && x.autowrap == y.autowrap &&
         x.insertMode == y.insertMode && x.newlineMode == y.newlineMode && x.cursorHidden == y.cursorHidden &&
         x.cursorBlink == y.cursorBlink && x.cursorShape == y.cursorShape && x.bracketedPaste == y.bracketedPaste &&
         x.focusEvents == y.focusEvents && x.mouse == y.mouse && x.mouseSGR == y.mouseSGR && x.alt == y.alt &&
         x.keyboardMain == y.keyboardMain && x.keyboardAlt == y.keyboardAlt && x.title == y.title;
}

}  // namespace

// The first bytes choose the size and history; the rest is output, in which
// the byte 0xFE followed by two bytes asks for a resize.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int64_t cols = data[0] % 40;  // 0 asks for the default
  const int64_t rows = data[1] % 12;
  const int64_t history = data[2] % 4 == 0 ? -1 : data[2] % 32;
  size_t answered = 0;
  Terminal* self = nullptr;
  Terminal t({.columns = cols,
              .rows = rows,
              .historyLimit = history,
              .reply = [&](std::string_view b) { answered += b.size(); },
              .clipboard = [&](std::string_view b) { answered += b.size(); },
              .notify = [&](std::string_view a, std::string_view b) { answered += a.size() + b.size(); },
              .bell = [&] { ++answered; },
              .statusChanged = [&] { answered += self->status().state.size(); },
              .commandFinished = [&](const norvo::term::CommandFinished& f) { answered += f.command.size(); },
              .now = [] { return norvo::term::Time(std::chrono::seconds(1700000000)); },
              .hostname = "Fuzz-Host",
              .name = "",
              .triggered = [&](const norvo::term::Triggered& f) { answered += f.line.size(); }});
  self = &t;
  if (data[2] & 0x80)
    t.setTriggers({norvo::term::Trigger{"t", std::make_shared<re2::RE2>("[a-c]+ ?x"), true, true}});
  std::string_view rest(reinterpret_cast<const char*>(data) + 3, size - 3);
  while (!rest.empty()) {
    const size_t cut = rest.find('\xFE');
    t.write(rest.substr(0, cut));
    if (cut == std::string_view::npos || cut + 2 >= rest.size()) break;
    // Sizes from -2 to 61 columns and -2 to 29 rows: values below 1 become 1.
    t.resize(static_cast<uint8_t>(rest[cut + 1]) % 64 - 2, static_cast<uint8_t>(rest[cut + 2]) % 32 - 2);
    checkInvariants(t);
    rest.remove_prefix(cut + 3);
  }
  checkInvariants(t);
  // The replay prefix is output this emulator understands.
  // It brings a fresh terminal to the same modes.
  Terminal fresh;
  fresh.write(t.modeSequences());
  checkInvariants(fresh);
  check(sameModes(fresh, t));
  return 0;
}
