// The selection (widening, word boundaries, dragging, the selected text)
// and the scroll wheel.
#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "terminalkit/terminal_view_core.h"
#include "terminalkit/word_characters.h"

namespace norvo::terminalkit {

namespace {

// Spaces at the end of the characters of `line` that start in [from, to);
// TerminalLine::text drops them.
std::size_t trailingSpaces(const TerminalLine& line, int from, int to) {
  std::size_t count = 0;
  for (const TerminalRun& run : line.runs) {
    const int step = run.wide ? 2 : 1;
    if (run.cluster) {
      if (run.column >= from && run.column < to) count = 0;
      continue;
    }
    int column = run.column;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(run.text.data());
    const auto size = static_cast<utf8proc_ssize_t>(run.text.size());
    for (utf8proc_ssize_t i = 0; i < size; column += step) {
      utf8proc_int32_t scalar = 0;
      utf8proc_ssize_t n = utf8proc_iterate(bytes + i, size - i, &scalar);
      if (n <= 0) n = 1;
      if (column >= from && column < to) count = scalar == ' ' ? count + 1 : 0;
      i += n;
    }
  }
  return count;
}

}  // namespace

bool TerminalViewCore::isWordCharacter(std::string_view cellText) {
  if (cellText.empty()) return false;
  utf8proc_int32_t scalar = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(cellText.data()),
                                  static_cast<utf8proc_ssize_t>(cellText.size()), &scalar);
  if (n <= 0) return false;
  if (scalar < 0x80 && std::string_view("-_./~:@%+#=?&").find(static_cast<char>(scalar)) != std::string_view::npos) {
    return true;
  }
  return isAlphabeticOrNumeric(static_cast<char32_t>(scalar));
}

std::optional<TerminalSelectionRange> TerminalViewCore::selectionRange() const {
  if (!selection || !model_) return std::nullopt;
  const auto& [anchor, head, granularity] = *selection;
  const bool headFirst = head.line < anchor.line || (head.line == anchor.line && head.column < anchor.column);
  const TerminalSelection::Position first = headFirst ? head : anchor;
  const TerminalSelection::Position second = headFirst ? anchor : head;
  switch (granularity) {
    case TerminalSelection::Granularity::character:
      if (anchor == head) return std::nullopt;
      return TerminalSelectionRange{first.line, first.column, second.line, second.column};
    case TerminalSelection::Granularity::word:
      return TerminalSelectionRange{first.line, wordBoundary(first.line, first.column, false), second.line,
                                    wordBoundary(second.line, second.column, true)};
    case TerminalSelection::Granularity::line:
      return TerminalSelectionRange{first.line, 0, second.line, model_->columns()};
  }
  return std::nullopt;
}

int TerminalViewCore::wordBoundary(std::int64_t lineNumber, int column, bool forward) const {
  if (!model_) return column;
  const TerminalLine& line = model_->line(lineNumber - model_->historyBase());
  const int columns = model_->columns();
  const TerminalLine::Character here = line.run(column);
  if (!isWordCharacter(here.text)) return forward ? here.column + here.width : here.column;
  if (forward) {
    int b = here.column + here.width;
    while (b < columns) {
      const TerminalLine::Character next = line.run(b);
      if (!isWordCharacter(next.text)) break;
      b = next.column + next.width;
    }
    return b;
  }
  int b = here.column;
  while (b >= 1) {
    const TerminalLine::Character previous = line.run(b - 1);
    if (!isWordCharacter(previous.text)) break;
    b = previous.column;
  }
  return b;
}

void TerminalViewCore::extendSelection(TerminalPoint point) {
  if (!selection) return;
  if (point.y < kDragScrollMargin) {
    scrollBy(1);
  } else if (point.y > bounds.height - kDragScrollMargin) {
    scrollBy(-1);
  }
  if (selection) selection->head = position(point);
  redrawAll();
}

void TerminalViewCore::selectAll() {
  if (!model_) return;
  const std::int64_t base = model_->historyBase();
  selection = TerminalSelection{{base, 0},
                                {base + historyCount() + model_->rows() - 1, model_->columns()},
                                TerminalSelection::Granularity::character};
  redrawAll();
}

std::optional<std::string> TerminalViewCore::selectedText() const {
  const auto range = selectionRange();
  if (!model_ || !range) return std::nullopt;
  const std::int64_t i1 = range->startLine - model_->historyBase();
  const std::int64_t i2 = range->endLine - model_->historyBase();
  if (i2 < i1) return std::nullopt;
  std::string text;
  for (std::int64_t i = i1; i <= i2; ++i) {
    const TerminalLine& line = model_->line(i);
    const int from = i == i1 ? range->startColumn : 0;
    const int to = i == i2 ? range->endColumn : kEndOfLine;
    text += line.text(from, to);
    if (i == i2) break;
    // A row that wraps goes on in the next: its spaces are inside the
    // logical line, so they stay.
    if (line.wrapped) {
      text.append(trailingSpaces(line, from, to), ' ');
    } else {
      text += '\n';
    }
  }
  if (text.empty()) return std::nullopt;
  return text;
}

void TerminalViewCore::scrollWheel(std::uint32_t modifiers, double delta, TerminalPoint point) {
  if (!model_) return;
  if (model_->mouseTracking() == TerminalMouseTracking::kNone && !model_->alternateScreen()) {
    scrollPixels(delta);
    return;
  }
  if (wheelRemainder_ != 0 && std::signbit(wheelRemainder_) != std::signbit(delta)) wheelRemainder_ = 0;
  const double ch = cellHeight();
  const auto n = static_cast<std::int64_t>(std::trunc((delta + wheelRemainder_) / ch));
  wheelRemainder_ = delta + wheelRemainder_ - static_cast<double>(n) * ch;
  if (n == 0) return;
  const auto at = cell(point).value_or(std::pair{0, 0});
  for (std::int64_t k = 0; k < std::llabs(n); ++k) {
    InputKind input;
    auto* mouse = input.mutable_mouse();
    mouse->set_action(n >= 1 ? v1::TERMINAL_MOUSE_ACTION_WHEEL_UP : v1::TERMINAL_MOUSE_ACTION_WHEEL_DOWN);
    mouse->set_button(v1::TERMINAL_MOUSE_BUTTON_UNSPECIFIED);
    mouse->set_column(static_cast<std::uint32_t>(at.first));
    mouse->set_row(static_cast<std::uint32_t>(at.second));
    mouse->set_modifiers(modifiers);
    send(input);
  }
}

}  // namespace norvo::terminalkit
