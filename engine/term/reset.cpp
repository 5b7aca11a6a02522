// The terminal state after construction, the full reset and DECALN.
#include "engine/term/detail/emulator.h"

namespace norvo::term::detail {

// Leaves the screens, history, texts, keyboard stacks, counters and intern
// tables alone.
void Emulator::resetState() {
  cx = 0;
  cy = 0;
  wrapNext = false;
  pen = Style{};
  penDecorValid = false;
  top = 0;
  bottom = rows - 1;
  autowrap = true;
  originMode = insertMode = newlineMode = cursorKeysApp = keypadApp = false;
  cursorHidden = cursorBlink = bracketedPaste = focusEvents = mouseSGR = syncOutput = false;
  cursorShape = kCursorBlock;
  mouse = kMouseNone;
  charsets = {kCharsetAscii, kCharsetAscii};
  gl = 0;
  savedMain = SavedCursor{};
  savedAlt = SavedCursor{};
  resetTabs();
}

// The history, its counters, the bell count, the directories, the shell
// entries, the triggers, the colours and the intern tables survive.
void Emulator::fullReset() {
  altScreen(false, false);
  mainLines = blankLines();
  altLines.clear();
  lines = &mainLines;
  title.clear();
  side.pendingNotes.clear();
  keyboardMain.clear();
  keyboardAlt.clear();
  resetState();
  clearStatus();
}

void Emulator::decaln() {
  const Cell e = penCell('E', penDecor(), 0);
  for (auto& l : *lines) {
    l->cells.assign(static_cast<size_t>(cols), e);
    l->wrapped = false;
    touch(*l);
  }
  top = 0;
  bottom = rows - 1;
  cx = 0;
  cy = 0;
  wrapNext = false;
}

}  // namespace norvo::term::detail
