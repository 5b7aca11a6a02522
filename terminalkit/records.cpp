/*
 * Builds the app's colour, style, mark and line records from terminal.v1 messages and answers
 * questions about the columns of a line. TerminalLine::from lays the runs end to end, and width,
 * run and text rely on the columns it stores. Numbers out of range are clamped or replaced by a
 * default instead of failing the conversion. Colours and styles hash by feeding their fields to
 * one Hasher in a fixed order.
 */
#include "terminalkit/records.h"

#include <algorithm>

namespace norvo::terminalkit {
namespace {

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The byte length of the UTF-8 sequence that starts at `at`: up to the next
// byte that is not a continuation byte, so that even malformed text walks.
std::size_t scalarLength(std::string_view text, std::size_t at) {
  // Starting at at + 1 makes the result at least 1, so a walk moves on even from a stray
  // continuation byte.
  std::size_t end = at + 1;
  while (end < text.size() && isContinuation(text[end])) ++end;
  return end - at;
}

void feedColor(Hasher& h, const std::optional<TerminalColor>& color) {
  // The presence mark keeps positions apart: without it, a style with only a foreground would feed
  // the same values as one with only that colour as background.
  h.feed(color ? 1 : 0);
  if (color) color->hash(h);
}

}  // namespace

void Hasher::feed(std::uint64_t value) {
  // FNV-1a over the eight bytes, then a final mix so that small values spread.
  for (int i = 0; i < 8; ++i) {
    // Bytes are taken by shifting, lowest first, so the result does not depend on the machine's
    // byte order.
    state_ ^= (value >> (i * 8)) & 0xFF;
    state_ *= 0x100000001b3ull;
  }
  state_ ^= state_ >> 29;
}

void Hasher::feed(std::string_view text) {
  // The length goes first so that neighbouring strings cannot run together: "ab", "c" feeds
  // differently from "a", "bc".
  feed(text.size());
  for (char c : text) {
    state_ ^= static_cast<unsigned char>(c);
    state_ *= 0x100000001b3ull;
  }
}

int scalarCount(std::string_view text) {
  int count = 0;
  for (char c : text) count += isContinuation(c) ? 0 : 1;
  return count;
}

std::optional<TerminalColor> TerminalColor::from(const v1::TerminalColor& message) {
  switch (message.kind_case()) {
    case v1::TerminalColor::kIndex:
      // The clamp must come before the narrowing cast, which would turn 300 into 44.
      return index(static_cast<std::uint8_t>(std::min<std::uint32_t>(message.index(), 255)));
    case v1::TerminalColor::kRgb:
      return rgb(message.rgb());
    case v1::TerminalColor::KIND_NOT_SET:
      return std::nullopt;
  }
  return std::nullopt;
}

void TerminalColor::hash(Hasher& h) const {
  h.feed(static_cast<std::uint64_t>(kind));
  h.feed(value);
}

std::optional<TerminalStyle::Underline> TerminalStyle::underlineFrom(std::int64_t raw) {
  if (raw < 0 || raw > 5) return std::nullopt;
  return static_cast<Underline>(raw);
}

TerminalStyle TerminalStyle::from(const v1::TerminalStyle& message) {
  TerminalStyle style;
  if (message.has_foreground()) style.foreground = TerminalColor::from(message.foreground());
  if (message.has_background()) style.background = TerminalColor::from(message.background());
  if (message.has_underline_color()) style.underlineColor = TerminalColor::from(message.underline_color());
  style.flags = Flags(message.flags());
  // An underline number without a kind here, such as 9, draws no underline.
  style.underline = underlineFrom(message.underline()).value_or(Underline::kNone);
  style.link = message.link();
  return style;
}

void TerminalStyle::hash(Hasher& h) const {
  feedColor(h, foreground);
  feedColor(h, background);
  feedColor(h, underlineColor);
  h.feed(flags.rawValue);
  h.feed(static_cast<std::uint64_t>(underline));
  h.feed(link);
}

TerminalMark TerminalMark::from(const v1::TerminalMark& message) {
  TerminalMark mark;
  mark.prompt = message.prompt();
  mark.output = message.output();
  // Clamped as unsigned first, since a column above the int range would turn negative in the cast.
  mark.outputColumn = static_cast<int>(std::min<std::uint32_t>(message.output_column(), kEndOfLine));
  mark.command = message.command();
  mark.directory = message.directory();
  if (message.has_end()) {
    const v1::TerminalCommandEnd& end = message.end();
    TerminalCommandEnd record;
    record.column = static_cast<int>(std::min<std::uint32_t>(end.column(), kEndOfLine));
    // Copied only when present, so a reported exit code 0 stays distinct from none.
    if (end.has_exit_code()) record.exitCode = end.exit_code();
    if (end.has_duration_ms()) record.duration = static_cast<double>(end.duration_ms()) / 1000.0;
    mark.end = record;
  }
  return mark;
}

TerminalLine TerminalLine::from(const v1::TerminalLine& message, std::span<const int> styleMap) {
  TerminalLine line;
  line.wrapped = message.wrapped();
  if (message.has_mark()) line.mark = TerminalMark::from(message.mark());
  line.runs.reserve(static_cast<std::size_t>(message.runs_size()));
  int column = 0;
  for (const v1::TerminalRun& r : message.runs()) {
    // A cluster takes one cell whatever its text, so an empty cluster is kept and holds its
    // column, while other empty runs are dropped.
    const int cells = r.cluster() ? 1 : scalarCount(r.text());
    if (cells == 0) continue;
    TerminalRun run;
    run.text = r.text();
    // Message styles count from 1. With the map {7, 9}, style 2 gives 9, and style 0 or 3 gives
    // the default 0.
    run.style = r.style() >= 1 && r.style() <= styleMap.size() ? styleMap[r.style() - 1] : 0;
    run.wide = r.wide();
    run.cluster = r.cluster();
    run.column = column;
    run.cells = cells;
    column += run.width();
    line.runs.push_back(std::move(run));
  }
  return line;
}

int TerminalLine::width() const { return runs.empty() ? 0 : runs.back().column + runs.back().width(); }

TerminalLine::Character TerminalLine::run(int column) const {
  for (const TerminalRun& r : runs) {
    if (column < r.column || column >= r.column + r.width()) continue;
    const int w = r.wide ? 2 : 1;
    if (r.cluster) return {r.text, r.column, w};
    // For a wide run at column 2, column 5 gives d = (5 - 2) / 2 = 1: the second character, which
    // begins at 2 + 1 * 2 = 4.
    const int d = (column - r.column) / w;
    std::size_t at = 0;
    for (int i = 0; i < d; ++i) at += scalarLength(r.text, at);
    return {r.text.substr(at, scalarLength(r.text, at)), r.column + d * w, w};
  }
  return {"", column, 1};
}

std::string TerminalLine::text(int from, int to) const {
  std::string out;
  for (const TerminalRun& r : runs) {
    const int w = r.wide ? 2 : 1;
    if (r.column >= to || r.column + r.width() <= from) continue;
    if (r.cluster) {
      // A cluster is taken whole or not at all, judged by its first column.
      if (r.column >= from) out += r.text;
      continue;
    }
    int column = r.column;
    // A character counts by where it begins: a wide one at column 2 is included whole for to = 3
    // and skipped for from = 3.
    for (std::size_t at = 0; at < r.text.size() && column < to; column += w) {
      const std::size_t length = scalarLength(r.text, at);
      if (column >= from) out.append(r.text, at, length);
      at += length;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace norvo::terminalkit
