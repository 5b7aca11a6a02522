#include "textviewer/file_text_build.h"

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
  starts.reserve(units.size() / 40);
  if (units.empty()) return starts;
  if (atLineStart) starts.push_back(base);
  const std::size_t last = units.size() - 1;
  for (std::size_t i = 0; i < last; ++i)
    if (units[i] == u'\n') starts.push_back(base + static_cast<std::int64_t>(i) + 1);
  return starts;
}

}  // namespace norvo::textviewer
