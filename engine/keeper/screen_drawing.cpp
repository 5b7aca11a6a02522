/*
 * Turns a terminal's visible state into escape sequences, and packs them behind a size for the
 * Screen frame. drawScreen goes row by row and remembers the last look it wrote, so style and link
 * sequences appear only where they change. The cursor is placed last because painting moves it.
 * screenOf splits such a payload again.
 */
#include "engine/keeper/screen_drawing.h"

#include <iterator>

#include <fmt/format.h>

namespace norvo::keeper {
namespace {

// The base picks the target: 38 foreground, 48 background, 58 underline. Indexed colour 208 as
// foreground gives ";38;5;208"; RGB 0x112233 gives ";38;2;17;34;51".
void colorParams(std::string& out, int base, term::Color c) {
  switch (c & term::kColorKindMask) {
    case term::kColorIndexed:
      fmt::format_to(std::back_inserter(out), ";{};5;{}", base, c & 0xFF);
      break;
    case term::kColorRGB:
      fmt::format_to(std::back_inserter(out), ";{};2;{};{};{}", base, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
      break;
    default:
      break;  // the default colour is what the reset gives
  }
}

// One SGR that sets the whole look from the default. Highlights come only
// from a client's own triggers, so none is drawn.
void drawLook(std::string& out, const term::Style& s) {
  // Starting with 0 clears the previous look, so attributes that ended need no codes of their own.
  out += "\x1b[0";
  static constexpr std::pair<term::Attr, int> kAttrs[] = {
      {term::kAttrBold, 1},    {term::kAttrFaint, 2},     {term::kAttrItalic, 3},         {term::kAttrBlink, 5},
      {term::kAttrInverse, 7}, {term::kAttrInvisible, 8}, {term::kAttrStrikethrough, 9}, {term::kAttrOverline, 53},
  };
  for (auto [attr, param] : kAttrs)
    if (s.attrs & attr) fmt::format_to(std::back_inserter(out), ";{}", param);
  // The colon keeps the style a sub-parameter of 4; ";4;3" would mean underlined and italic
  // instead of a curly underline.
  if (s.underline != term::kUnderlineNone) fmt::format_to(std::back_inserter(out), ";4:{}", static_cast<int>(s.underline));
  colorParams(out, 38, s.foreground);
  colorParams(out, 48, s.background);
  colorParams(out, 58, s.underlineColor);
  out += 'm';
}

// An empty target ends the current link.
void drawLink(std::string& out, std::string_view target) {
  out += "\x1b]8;;";
  out += target;
  out += "\x1b\\";
}

void drawCursorAndModes(std::string& out, const term::Terminal& screen) {
  const term::Cursor cursor = screen.cursor();
  // The terminal counts from 0, the sequence from 1: row 0, column 0 becomes ESC [1;1H.
  fmt::format_to(std::back_inserter(out), "\x1b[{};{}H", cursor.row + 1, cursor.column + 1);
  if (cursor.hidden) out += "\x1b[?25l";
  if (cursor.shape != term::kCursorBlock || cursor.blink)
    fmt::format_to(std::back_inserter(out), "\x1b[{} q", term::cursorStyleParam(cursor.shape, cursor.blink));
  if (const int mode = term::mouseTrackingMode(screen.mouse())) fmt::format_to(std::back_inserter(out), "\x1b[?{}h", mode);
}

}  // namespace

std::string drawScreen(const term::Terminal& screen) {
  std::string out;
  // The alternate screen without clearing or saving: the drawing goes onto it.
  if (screen.altScreen()) out += "\x1b[?1047h";
  term::Style look;
  for (std::int64_t y = 0; y < screen.rows(); ++y) {
    const auto& cells = screen.line(y).cells;
    std::size_t end = cells.size();
    while (end > 0 && cells[end - 1].isZero()) --end;
    if (end == 0) continue;
    // Each drawn row is addressed absolutely, so skipped rows need no output and a full row above
    // cannot shift this one.
    fmt::format_to(std::back_inserter(out), "\x1b[{}H", y + 1);
    for (std::size_t x = 0; x < end; ++x) {
      const term::Cell& cell = cells[x];
      // The head cell's character already moved the cursor over both columns.
      if (cell.flags & term::kCellWideTail) continue;
      const term::Style style = screen.style(cell);
      if (style != look) {
        drawLook(out, style);
        // SGR does not touch links, so a link is written only when it differs from the last one.
        if (style.link != look.link) drawLink(out, screen.link(style.link));
        look = style;
      }
      const std::string text = screen.cellText(cell);
      // A cell without text still needs a space, or the rest of the row would slide left.
      out += text.empty() ? std::string_view(" ") : std::string_view(text);
    }
  }
  if (!look.isDefault()) out += "\x1b[0m";
  if (look.link != 0) drawLink(out, "");
  drawCursorAndModes(out, screen);
  return out;
}

std::string screenPayload(const term::Terminal& screen) {
  return sizePayload(static_cast<int>(screen.columns()), static_cast<int>(screen.rows())) + drawScreen(screen);
}

// The drawing is a view into the payload, which must outlive the result. Four valid size bytes
// alone give an empty drawing; three bytes give nothing.
std::optional<ScreenDrawing> screenOf(std::string_view payload) {
  if (payload.size() < kSizePayloadLen) return std::nullopt;
  auto size = sizeOf(payload.substr(0, kSizePayloadLen));
  if (!size) return std::nullopt;
  return ScreenDrawing{*size, payload.substr(kSizePayloadLen)};
}

}  // namespace norvo::keeper
