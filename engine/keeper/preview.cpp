/*
 * Walks the visible rows from the bottom up, turns each into plain text, and reverses what it
 * gathered so the result reads top to bottom.
 */
#include "engine/keeper/preview.h"

#include <algorithm>

namespace norvo::keeper {
namespace {

std::string rowText(const term::Terminal& terminal, const term::Line& line) {
  std::string text;
  for (const term::Cell& cell : line.cells) {
    if (cell.flags & term::kCellWideTail) continue;  // its character came with the head cell
    if (cell.ch == 0 && (cell.flags & term::kCellCluster) == 0) text += ' ';
    else text += terminal.cellText(cell);  // a cluster's text, nothing for an unknown one
  }
  // On an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text is
  // erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace

std::vector<std::string> lastLines(const term::Terminal& terminal, std::size_t count) {
  std::vector<std::string> lines;
  for (std::int64_t y = terminal.rows() - 1; y >= 0 && lines.size() < count; --y) {
    std::string text = rowText(terminal, terminal.line(y));
    if (text.empty() && lines.empty()) continue;
    lines.push_back(std::move(text));
  }
  std::reverse(lines.begin(), lines.end());
  return lines;
}

}  // namespace norvo::keeper
