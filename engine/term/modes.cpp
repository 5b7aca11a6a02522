// ANSI and DEC private modes, their reports, the cursor style and the soft
// reset.
#include "engine/term/detail/handlers.h"

#include <fmt/format.h>

namespace norvo::term::detail {
namespace {

// Setting makes m the mouse mode; resetting drops only the mode in force,
// so resetting 1000 while 1002 is on leaves 1002.
void setMouse(Emulator& e, MouseTracking m, bool on) {
  if (on)
    e.mouse = m;
  else if (e.mouse == m)
    e.mouse = kMouseNone;
}

void ansiMode(Emulator& e, int64_t mode, bool on) {
  switch (mode) {
    case 4:  // IRM
      e.insertMode = on;
      break;
    case 20:  // LNM
      e.newlineMode = on;
      break;
    default:
      break;
  }
}

void privateMode(Emulator& e, int64_t mode, bool on) {
  switch (mode) {
    case 1:  // DECCKM
      e.cursorKeysApp = on;
      break;
    case 6:  // DECOM
      e.originMode = on;
      e.cx = 0;
      e.cy = on ? e.top : 0;
      e.wrapNext = false;
      break;
    case 7:  // DECAWM
      e.autowrap = on;
      if (!on) e.wrapNext = false;
      break;
    case 9:
      setMouse(e, kMousePress, on);
      break;
    case 12:
      e.cursorBlink = on;
      break;
    case 25:  // DECTCEM
      e.cursorHidden = !on;
      break;
    case 47:
      e.altScreen(on, false);
      break;
    case 66:  // DECNKM
      e.keypadApp = on;
      break;
    case 1000:
      setMouse(e, kMousePressRelease, on);
      break;
    case 1002:
      setMouse(e, kMouseDrag, on);
      break;
    case 1003:
      setMouse(e, kMouseMotion, on);
      break;
    case 1004:
      e.focusEvents = on;
      break;
    case 1006:
      e.mouseSGR = on;
      break;
    case 1047:
      if (on) {
        e.altScreen(true, false);
      } else if (e.alt) {
        e.clearLines(e.altLines);
        e.altScreen(false, false);
      }
      break;
    case 1048:
      if (on)
        e.saveCursor();
      else
        e.restoreCursor();
      break;
    case 1049:
      // Entering again clears the screen but keeps the main screen's
      // saved cursor; leaving is only meaningful from the alternate screen.
      if (on) {
        if (!e.alt) e.saveCursor();
        e.altScreen(true, true);
      } else if (e.alt) {
        e.altScreen(false, false);
        e.restoreCursor();
      }
      break;
    case 2004:
      e.bracketedPaste = on;
      break;
    case 2026:
      e.syncOutput = on;
      break;
    default:
      break;
  }
}

// 0: not recognised, 1: set, 2: reset.
int modeValue(bool on) { return on ? 1 : 2; }

int ansiModeValue(const Emulator& e, int64_t mode) {
  switch (mode) {
    case 4:
      return modeValue(e.insertMode);
    case 20:
      return modeValue(e.newlineMode);
    default:
      return 0;
  }
}

int privateModeValue(const Emulator& e, int64_t mode) {
  switch (mode) {
    case 1:
      return modeValue(e.cursorKeysApp);
    case 6:
      return modeValue(e.originMode);
    case 7:
      return modeValue(e.autowrap);
    case 9:
      return modeValue(e.mouse == kMousePress);
    case 12:
      return modeValue(e.cursorBlink);
    case 25:
      return modeValue(!e.cursorHidden);
    case 47:
    case 1047:
    case 1049:
      return modeValue(e.alt);
    case 66:
      return modeValue(e.keypadApp);
    case 1000:
      return modeValue(e.mouse == kMousePressRelease);
    case 1002:
      return modeValue(e.mouse == kMouseDrag);
    case 1003:
      return modeValue(e.mouse == kMouseMotion);
    case 1004:
      return modeValue(e.focusEvents);
    case 1006:
      return modeValue(e.mouseSGR);
    case 2004:
      return modeValue(e.bracketedPaste);
    case 2026:
      return modeValue(e.syncOutput);
    default:  // 1048 included: saving the cursor is an action, not a state
      return 0;
  }
}

template <class F>
void eachParam(const Sequence& seq, F&& f) {
  for (int i = 0; i < seq.paramCount(); ++i) f(seq.rawParam(i));
}

}  // namespace

void setMode(Emulator& e, const Sequence& seq) {
  eachParam(seq, [&](int64_t m) { ansiMode(e, m, true); });
}
void resetMode(Emulator& e, const Sequence& seq) {
  eachParam(seq, [&](int64_t m) { ansiMode(e, m, false); });
}
void setPrivateMode(Emulator& e, const Sequence& seq) {
  eachParam(seq, [&](int64_t m) { privateMode(e, m, true); });
}
void resetPrivateMode(Emulator& e, const Sequence& seq) {
  eachParam(seq, [&](int64_t m) { privateMode(e, m, false); });
}

void reportMode(Emulator& e, const Sequence& seq) {
  const int64_t m = seq.rawParam(0);
  e.replyBytes(fmt::format("\x1b[{};{}$y", m, ansiModeValue(e, m)));
}

void reportPrivateMode(Emulator& e, const Sequence& seq) {
  const int64_t m = seq.rawParam(0);
  e.replyBytes(fmt::format("\x1b[?{};{}$y", m, privateModeValue(e, m)));
}

// 0 and 1 blinking block, 2 steady block, 3 and 4 underline, 5 and 6 bar;
// odd values blink.
void cursorStyle(Emulator& e, const Sequence& seq) {
  const int64_t v = seq.rawParam(0);
  if (v < 0 || v > 6) return;
  static constexpr CursorShape kShapes[] = {kCursorBlock, kCursorBlock, kCursorBlock, kCursorUnderline,
                                            kCursorUnderline, kCursorBar, kCursorBar};
  e.cursorShape = kShapes[v];
  e.cursorBlink = v == 0 || v % 2 == 1;
}

void softResetCsi(Emulator& e, const Sequence&) { e.softReset(); }

// What DECSTR resets; the cursor's position, the screens, the mouse and
// keyboard modes, the cursor style and the tab stops stay.
void Emulator::softReset() {
  cursorHidden = false;
  originMode = false;
  autowrap = true;
  insertMode = cursorKeysApp = keypadApp = false;
  top = 0;
  bottom = rows - 1;
  setPen(Style{});
  charsets = {kCharsetAscii, kCharsetAscii};
  gl = 0;
  savedMain = SavedCursor{};
  savedAlt = SavedCursor{};
  wrapNext = false;
}

}  // namespace norvo::term::detail
