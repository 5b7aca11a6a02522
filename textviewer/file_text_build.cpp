#include "textviewer/file_text_build.h"

#include <bit>
#include <cstring>

namespace norvo::textviewer {

FileTextBuild FileTextBuild::make(std::u16string text, FileSyntax syntax, const FileTextStyle& style,
                                  std::int64_t base, bool atLineStart) {
  FileTextBuild build;
  build.spans = syntax.tokens(text);
  build.foreground = style.theme.foreground();
  const auto& ansi = style.theme.ansi();
  for (std::size_t kind = 0; kind < build.colours.size(); ++kind) {
    const auto index = static_cast<std::size_t>(kTokenPaletteIndex[kind]);
    build.colours[kind] = index < ansi.size() ? ansi[index] : build.foreground;
  }
  build.font = style.font;
  build.size = style.size;
  build.lineStarts = lineStartsOf(text, base, atLineStart);
  build.text = std::move(text);
  return build;
}

std::vector<std::int64_t> FileTextBuild::lineStartsOf(std::u16string_view units, std::int64_t base, bool atLineStart) {
  std::vector<std::int64_t> starts;
  starts.reserve(units.size() / 32);
  if (units.empty()) return starts;
  if (atLineStart) starts.push_back(base);
  const std::size_t last = units.size() - 1;
  auto feed = [&](std::size_t i) { starts.push_back(base + static_cast<std::int64_t>(i) + 1); };
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Four units at a time: lines run to tens of units, so most groups hold
    // no line feed and are passed over with one test. A unit that is zero
    // after the XOR is a line feed; the sum stays inside each unit, so a
    // line feed never marks its neighbour (as "\n\v" would with a borrow).
    constexpr std::uint64_t kLows = 0x7FFF7FFF7FFF7FFF, kHighs = 0x8000800080008000,
                            kFeeds = 0x0001000100010001 * u'\n';
    for (; i + 4 <= last; i += 4) {
      std::uint64_t group;
      std::memcpy(&group, units.data() + i, sizeof group);
      const std::uint64_t x = group ^ kFeeds;
      for (std::uint64_t hits = ~(((x & kLows) + kLows) | x) & kHighs; hits != 0; hits &= hits - 1)
        feed(i + static_cast<std::size_t>(std::countr_zero(hits)) / 16);
    }
  }
  for (; i < last; ++i)
    if (units[i] == u'\n') feed(i);
  return starts;
}

}  // namespace norvo::textviewer
