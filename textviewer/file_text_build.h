// A finished rendering of viewer text, as plain data the text body shows.
//
// A build holds the text as UTF-16, its spans with one colour per token kind
// resolved from the theme once per build (0xRRGGBB; the foreground where the
// palette has no entry), the font choice and size, and the line starts,
// already shifted to their place in the whole shown text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "terminalkit/font_choice.h"
#include "terminalkit/theme.h"
#include "textviewer/file_syntax.h"

namespace norvo::textviewer {

// The viewer's theme, font and size; equal when all three are.
struct FileTextStyle {
  terminalkit::TerminalTheme theme;
  terminalkit::TerminalFontChoice font;
  double size = 12;
  friend bool operator==(const FileTextStyle&, const FileTextStyle&) = default;
};

// The palette index that colours each token kind, in token order.
inline constexpr std::array<int, kFileTokenCount> kTokenPaletteIndex = {8, 2, 5, 4, 6, 13, 1, 3, 2, 8, 6};

struct FileTextBuild {
  std::u16string text;
  std::uint32_t foreground = 0;
  // The colour of each token kind, by its raw value.
  std::array<std::uint32_t, kFileTokenCount> colours{};
  std::vector<FileSpan> spans;
  terminalkit::TerminalFontChoice font;
  double size = 12;
  std::vector<std::int64_t> lineStarts;

  std::uint32_t colour(FileToken token) const { return colours[static_cast<std::size_t>(token)]; }

  // The rendering of `text` in `syntax` and `style`, its line starts shifted
  // by `base`; `atLineStart` says whether the text before it ended a line.
  static FileTextBuild make(std::u16string text, FileSyntax syntax, const FileTextStyle& style, std::int64_t base,
                            bool atLineStart);

  // The offsets (plus `base`) of the units that begin a line: the first one
  // when `atLineStart`, and each one after a line feed. A final line feed
  // begins nothing, so an empty text has no line starts.
  static std::vector<std::int64_t> lineStartsOf(std::u16string_view units, std::int64_t base, bool atLineStart);
};

}  // namespace norvo::textviewer
