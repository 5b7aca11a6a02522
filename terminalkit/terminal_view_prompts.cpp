// The controller's use of the commands that shell integration marks: jumps
// between prompts, the command an action applies to, selecting its output,
// the bars beside prompt rows and their summaries.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "terminalkit/terminal_view_core.h"

namespace norvo::terminalkit {

std::optional<std::int64_t> TerminalViewCore::jumpToPrompt(bool previous) {
  if (!model_ || model_->alternateScreen()) return std::nullopt;
  const std::vector<std::int64_t> prompts = model_->promptRows();
  if (prompts.empty()) return std::nullopt;
  const std::int64_t base = model_->historyBase();
  std::int64_t reference = 0;
  if (jumpedPrompt) {
    reference = *jumpedPrompt - base;
  } else if (scrollOffset_ > 0) {
    reference = topLine();
  } else if (previous) {
    // The first jump back skips the prompt at the bottom, where the user types.
    reference = prompts.back();
  } else {
    reference = historyCount() + model_->rows();
  }
  std::optional<std::int64_t> target;
  if (previous) {
    const auto it = std::lower_bound(prompts.begin(), prompts.end(), reference);
    if (it != prompts.begin()) target = *std::prev(it);
  } else {
    const auto it = std::upper_bound(prompts.begin(), prompts.end(), reference);
    if (it != prompts.end()) target = *it;
  }
  if (!target) {
    if (previous) return std::nullopt;
    const bool hadJump = jumpedPrompt.has_value();
    jumpedPrompt.reset();
    if (scrollOffset_ > 0) {
      storeOffset(0);
      updateScrollState();
      redrawAll();
    } else if (hadJump) {
      redrawAll();  // the highlighted bar goes
    }
    return std::nullopt;
  }
  const std::int64_t offset = std::clamp<std::int64_t>(liveTop() - *target, 0, historyCount());
  const bool moved = offset != scrollOffset_;
  storeOffset(offset);
  scrollFraction_ = 0;
  if (moved) updateScrollState();
  jumpedPrompt = *target + base;
  redrawAll();
  return jumpedPrompt;
}

std::optional<TerminalCommand> TerminalViewCore::command(TerminalPoint point, bool keyboard) const {
  if (!model_) return std::nullopt;
  const std::int64_t base = model_->historyBase();
  std::optional<TerminalCommand> found;
  if (!keyboard) {
    found = model_->command(position(point).line - base);
  } else if (jumpedPrompt) {
    found = model_->command(*jumpedPrompt - base);
  } else {
    found = model_->lastCommand();
  }
  if (!found || !model_->outputText(*found)) return std::nullopt;
  return found;
}

bool TerminalViewCore::selectOutput(TerminalPoint point, bool keyboard) {
  if (!model_ || model_->alternateScreen()) return false;
  const auto found = command(point, keyboard);
  if (!found || !found->outputStart || !found->outputEnd) return false;
  const TerminalPosition start = *found->outputStart;
  TerminalPosition end = *found->outputEnd;
  // The newline after the last line of output is not selected.
  if (end.column == 0 && end.line > start.line) end = {end.line - 1, model_->columns()};
  const std::int64_t base = model_->historyBase();
  selection = TerminalSelection{{start.line + base, static_cast<int>(start.column)},
                                {end.line + base, static_cast<int>(end.column)},
                                TerminalSelection::Granularity::character};
  const std::int64_t top = topLine();
  if (start.line < top || start.line >= top + visibleGrid().rows) {
    const std::int64_t offset = std::clamp<std::int64_t>(liveTop() - start.line, 0, historyCount());
    const bool moved = offset != scrollOffset_;
    storeOffset(offset);
    scrollFraction_ = 0;
    if (moved) updateScrollState();
  }
  redrawAll();
  return true;
}

std::optional<TerminalViewCore::PromptBar> TerminalViewCore::promptBar(std::int64_t row, double y) const {
  if (!model_) return std::nullopt;
  const auto found = model_->command(row);
  if (!found || found->prompt != row) return std::nullopt;
  const TerminalThemeColors& colors = theme.colors();
  TerminalDrawColor color;
  if (jumpedPrompt == row + model_->historyBase()) {
    color = {colors.selection.value_or(colors.foreground), 1.0};
  } else if (!found->end) {
    return std::nullopt;
  } else if (found->end->exitCode && *found->end->exitCode != 0) {
    color = kFailureColor;
  } else {
    color = {colors.foreground, kFaintAlpha};
  }
  return PromptBar{{1.5, y + 2, 3, std::max(cellHeight() - 4, 4.0)}, color};
}

std::optional<std::string> TerminalViewCore::commandSummary(TerminalPoint point) const {
  if (!model_ || !(point.x < kInset)) return std::nullopt;
  const std::int64_t row = position(point).line - model_->historyBase();
  const auto found = model_->command(row);
  if (!found || found->prompt != row || !found->end) return std::nullopt;
  std::string parts;
  auto add = [&](const std::string& part) { parts += (parts.empty() ? "" : ", ") + part; };
  if (const auto code = found->end->exitCode) {
    add(*code == 0 ? std::string("Succeeded") : fmt::format("Failed with exit status {}", *code));
  }
  if (const auto duration = found->end->duration) add("ran " + durationText(*duration));
  if (found->command.empty()) return parts;
  return parts.empty() ? found->command : found->command + "\n" + parts;
}

std::string TerminalViewCore::durationText(double seconds) {
  const auto s = static_cast<long long>(std::round(seconds));
  if (s <= 59) return fmt::format("{} s", s);
  if (s <= 3599) {
    const long long m = s / 60, r = s - 60 * m;
    return r == 0 ? fmt::format("{} min", m) : fmt::format("{} min {} s", m, r);
  }
  const long long h = (s + 30) / 3600, m = ((s + 30) / 60) % 60;
  return m == 0 ? fmt::format("{} h", h) : fmt::format("{} h {} min", h, m);
}

}  // namespace norvo::terminalkit
