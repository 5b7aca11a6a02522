// A drawing of the screen as it is now, for a client that has just
// connected.
//
// The replay rebuilds the screen and its history by parsing up to a
// mebibyte of kept output, which takes a client tens of milliseconds. The
// keeper's screen terminal already holds the result, so it also sends a
// drawing of it first: the escape sequences that paint the visible rows,
// their looks and the cursor on a fresh terminal of the same size. A client
// can show that at once and put the replay's result in its place once the
// replay is in; a client that does not know the frame skips it.
//
// Only what a client shows is drawn: the cells, their styles and links, the
// cursor with its shape, the mouse mode and which screen is active. Modes
// that only steer input, marks and the history come with the replay.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/keeper/frame.h"
#include "engine/term/terminal.h"

namespace norvo::keeper {

// The escape sequences that paint `screen`'s visible state on a fresh
// terminal of its size.
std::string drawScreen(const term::Terminal& screen);

// The kFrameScreen payload: the size payload, then the drawing.
std::string screenPayload(const term::Terminal& screen);

struct ScreenDrawing {
  TermSize size;
  std::string_view drawing;
};
// The size and drawing of a kFrameScreen payload; nothing when its size is
// not valid (a reader skips the frame then).
std::optional<ScreenDrawing> screenOf(std::string_view payload);

}  // namespace norvo::keeper
