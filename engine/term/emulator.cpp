/*
 * Turns a program's output bytes into changes of the terminal's state. write() feeds the parser,
 * and the dispatch methods look each finished sequence up in a table and call the handler of its
 * row with this emulator. A sequence with no row is dropped silently. The line makers here supply
 * the rows of a screen, and `lines` points at the screen in use.
 */
#include "engine/term/detail/emulator.h"

#include <algorithm>
#include <cctype>

#include "engine/term/detail/sequences.h"
#include "engine/term/detail/utf8.h"

namespace norvo::term::detail {

// A size of zero or less takes the default. Only a history limit of exactly 0 does: a negative one
// is passed on, and History then keeps nothing.
Emulator::Emulator(Options o)
    : cols(o.columns > 0 ? o.columns : kDefaultColumns),
      rows(o.rows > 0 ? o.rows : kDefaultRows),
      reply(std::move(o.reply)),
      clipboard(std::move(o.clipboard)),
      colors(o.colors.isZero() ? kDefaultColors : o.colors),
      hist(o.historyLimit == 0 ? kDefaultHistoryLimit : o.historyLimit, clusters),
      name(std::move(o.name)),
      onNotify(std::move(o.notify)),
      onBell(std::move(o.bell)),
      onTriggered(std::move(o.triggered)),
      onStatus(std::move(o.statusChanged)),
      onCommand(std::move(o.commandFinished)),
      clock(std::move(o.now)) {
  hostname = std::move(o.hostname);
  // tolower is undefined for negative values, hence the unsigned char parameter.
  std::transform(hostname.begin(), hostname.end(), hostname.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  mainLines = blankLines();
  lines = &mainLines;
  resetState();
}

void Emulator::write(std::string_view bytes) {
  parser.feed(bytes);
  maybeCompact();
}

std::unique_ptr<Line> Emulator::newLine() {
  auto l = std::make_unique<Line>();
  touch(*l);
  markPlain(*l, 0);
  return l;
}

// Unlike newLine(), this fills all `cols` cells with the current erase cell and does not mark the
// row plain.
std::unique_ptr<Line> Emulator::newEraseLine() {
  auto l = std::make_unique<Line>();
  l->cells.assign(static_cast<size_t>(cols), eraseCell());
  touch(*l);
  return l;
}

Screen Emulator::blankLines() {
  Screen s;
  s.reserve(static_cast<size_t>(rows));
  for (int64_t i = 0; i < rows; ++i) s.push_back(newLine());
  return s;
}

// With kCellCluster set, ch is an id in `clusters`, not a code point.
std::string Emulator::cellText(const Cell& c) const {
  if ((c.flags & kCellCluster) != 0) return clusters.text(static_cast<uint32_t>(c.ch));
  if (c.ch == 0) return {};
  std::string s;
  appendUtf8(s, static_cast<char32_t>(c.ch));
  return s;
}

void Emulator::escDispatch(const Sequence& seq, uint8_t final) {
  if (const EscRow* row = findEsc(seq.intermediate(), final)) row->handler(*this, seq, final);
}

// A sequence with more parameters than its row allows is ignored whole, not cut short.
void Emulator::csiDispatch(const Sequence& seq, uint8_t final) {
  const CsiRow* row = findCsi(seq.privateMarker, seq.intermediate(), final);
  if (row == nullptr) return;
  if (row->maxParams != kAnyParams && seq.paramCount() > row->maxParams) return;
  row->handler(*this, seq);
}

// Only the first semicolon splits: "0;a;b" gives number "0" and argument "a;b". Without one, the
// argument is empty.
void Emulator::oscDispatch(std::string_view data, bool endedByBel) {
  const size_t semi = data.find(';');
  const std::string_view number = data.substr(0, semi);
  const std::string_view arg = semi == std::string_view::npos ? std::string_view() : data.substr(semi + 1);
  if (const OscRow* row = findOsc(number)) row->handler(*this, arg, endedByBel);
}

}  // namespace norvo::term::detail
