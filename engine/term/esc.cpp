// ESC sequences.
#include "engine/term/detail/handlers.h"

namespace norvo::term::detail {
namespace {

// Only '0' selects the graphics set; any other final byte, such as 'B', falls back to ASCII.
Charset charsetFor(uint8_t final) { return final == '0' ? kCharsetDecGraphics : kCharsetAscii; }

}  // namespace

void designateG0(Emulator& e, const Sequence&, uint8_t final) { e.charsets[0] = charsetFor(final); }
void designateG1(Emulator& e, const Sequence&, uint8_t final) { e.charsets[1] = charsetFor(final); }
void screenAlignment(Emulator& e, const Sequence&, uint8_t) { e.decaln(); }
void saveCursorEsc(Emulator& e, const Sequence&, uint8_t) { e.saveCursor(); }
void restoreCursorEsc(Emulator& e, const Sequence&, uint8_t) { e.restoreCursor(); }
void keypadApplication(Emulator& e, const Sequence&, uint8_t) { e.keypadApp = true; }
void keypadNumeric(Emulator& e, const Sequence&, uint8_t) { e.keypadApp = false; }
// The column is left to lineFeed(), whereas nextLine() zeroes it first.
void indexLine(Emulator& e, const Sequence&, uint8_t) { e.lineFeed(); }

void nextLine(Emulator& e, const Sequence&, uint8_t) {
  e.cx = 0;
  e.lineFeed();
}

// Sets a stop at the cursor's column. With 80 columns, cx 79 is the last that counts; a cx outside
// the row changes nothing, which keeps the index within the columns.
void tabSet(Emulator& e, const Sequence&, uint8_t) {
  if (e.cx >= 0 && e.cx < e.cols) e.tabs[static_cast<size_t>(e.cx)] = true;
}

void reverseIndexEsc(Emulator& e, const Sequence&, uint8_t) { e.reverseIndex(); }
void fullResetEsc(Emulator& e, const Sequence&, uint8_t) { e.fullReset(); }

}  // namespace norvo::term::detail
