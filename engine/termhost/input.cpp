/*
 * Turns structured user input into the bytes a terminal program reads. inputModes takes a snapshot
 * of the emulator, inputEvent turns the app's message into a variant, and encodeInput passes both
 * to the encoder for that kind of input. Keys try the kitty form first when the program has turned
 * it on, and fall back to the legacy xterm form when encodeKittyKey returns nothing. No state is
 * kept between calls, so take a new snapshot whenever the program may have changed its modes. An
 * empty result means there is nothing to send.
 */
#include "engine/termhost/input.h"

#include <utf8proc.h>

#include <fmt/format.h>

namespace norvo::termhost {
namespace {

constexpr std::string_view kEsc = "\x1b";
constexpr std::string_view kCsi = "\x1b[";
constexpr std::string_view kSs3 = "\x1bO";
constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

// xterm's modifier parameter: 1 plus the shift, alt and control bits.
int modifierParam(std::uint32_t mods) { return 1 + static_cast<int>(mods & 7); }

std::string withAlt(std::uint32_t mods, std::string_view bytes) {
  std::string out;
  if (mods & kModAlt) out += kEsc;
  out += bytes;
  return out;
}

// The final letter of the cursor keys and of F1 to F4; 0 for other keys.
char finalLetter(Key key) {
  switch (key) {
    // The letters do not follow the enum's order: kLeft comes before kRight, but left is D and
    // right is C, so they cannot be computed from the key's number.
    case Key::kUp: return 'A';
    case Key::kDown: return 'B';
    case Key::kRight: return 'C';
    case Key::kLeft: return 'D';
    case Key::kHome: return 'H';
    case Key::kEnd: return 'F';
    default: break;
  }
  if (key >= functionKey(1) && key <= functionKey(4)) {
    // F1 to F4 are consecutive, so F3 gives 'P' + 2 = 'R'.
    return static_cast<char>('P' + (static_cast<int>(key) - static_cast<int>(functionKey(1))));
  }
  return 0;
}

// The number of the keys sent as CSI n ~; 0 for other keys.
int tildeNumber(Key key) {
  // Indexed by n - 5 for F5 to F20. The numbers have gaps (16, 22, 27 and 30 are skipped), hence a
  // table: F12 is index 7, which is 24.
  static constexpr int kFunctionNumbers[] = {15, 17, 18, 19, 20, 21, 23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
  switch (key) {
    case Key::kPageUp: return 5;
    case Key::kPageDown: return 6;
    case Key::kInsert: return 2;
    case Key::kDelete: return 3;
    default: break;
  }
  if (key >= functionKey(5) && key <= functionKey(20)) {
    return kFunctionNumbers[static_cast<int>(key) - static_cast<int>(functionKey(5))];
  }
  return 0;
}

// Relies on kUp to kEnd being consecutive in Key; a key added between them would be taken for a
// cursor key.
bool isCursorKey(Key key) { return key >= Key::kUp && key <= Key::kEnd; }

std::string legacyCharacter(std::uint32_t mods, std::string_view text) {
  // A character key without text has nothing to send; alt alone would turn
  // it into a stray Escape.
  if (text.empty()) return {};
  if (mods & kModControl) {
    // The length is given because Control with space yields a NUL byte, which would be lost as a C
    // string. Text without a control byte, such as "1", falls through and is sent as typed.
    if (auto c = controlByte(text)) return withAlt(mods, std::string_view(&*c, 1));
  }
  return withAlt(mods, text);
}

// m is 1 when no modifier is held; above 1 it selects the longer forms that carry a parameter.
// Enter, Tab, Backspace and Escape have no such form here, so Shift+Enter sends the same bytes as
// Enter.
std::string legacyKey(const InputModes& modes, Key key, std::uint32_t mods, std::string_view text) {
  const int m = modifierParam(mods);
  switch (key) {
    case Key::kCharacter: return legacyCharacter(mods, text);
    case Key::kEnter: return withAlt(mods, modes.newlineMode ? "\r\n" : "\r");
    // Shift decides first: Shift+Alt+Tab is CSI Z without an Escape prefix.
    case Key::kTab: return (mods & kModShift) ? fmt::format("{}Z", kCsi) : withAlt(mods, "\t");
    case Key::kBackspace: return withAlt(mods, (mods & kModControl) ? "\x08" : "\x7f");
    case Key::kEscape: return withAlt(mods, kEsc);
    default: break;
  }
  if (isCursorKey(key)) {
    const char x = finalLetter(key);
    // A modified cursor key ignores application mode: Shift+Up is CSI 1;2A either way. Only the
    // plain key switches between CSI and SS3.
    if (m > 1) return fmt::format("{}1;{}{}", kCsi, m, x);
    return fmt::format("{}{}", modes.cursorKeysApp ? kSs3 : kCsi, x);
  }
  if (key >= functionKey(1) && key <= functionKey(4)) {
    const char x = finalLetter(key);
    if (m > 1) return fmt::format("{}1;{}{}", kCsi, m, x);
    // Unlike the cursor keys, plain F1 to F4 use SS3 in every mode.
    return fmt::format("{}{}", kSs3, x);
  }
  if (const int n = tildeNumber(key)) {
    if (m > 1) return fmt::format("{}{};{}~", kCsi, n, m);
    return fmt::format("{}{}~", kCsi, n);
  }
  return {};
}

// CSI code u, with the modifier parameter when there is one.
std::string kittyU(int code, int m) {
  if (m == 1) return fmt::format("{}{}u", kCsi, code);
  return fmt::format("{}{};{}u", kCsi, code, m);
}

// The single code point of text, when it holds exactly one valid one.
std::optional<utf8proc_int32_t> singleCodePoint(std::string_view text) {
  if (text.empty()) return std::nullopt;
  utf8proc_int32_t cp = -1;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                  static_cast<utf8proc_ssize_t>(text.size()), &cp);
  // n is the number of bytes read, or negative for invalid UTF-8. It must cover the whole text:
  // "ab" reads 1 of 2 bytes and is refused. U+FFFD is refused too, so the key falls back to its
  // legacy form.
  if (n <= 0 || static_cast<std::size_t>(n) != text.size() || cp < 0 || cp == 0xFFFD) return std::nullopt;
  return cp;
}

}  // namespace

std::optional<char> controlByte(std::string_view text) {
  // Counts bytes, not characters: e-acute is two bytes in UTF-8 and has no control byte.
  if (text.size() != 1) return std::nullopt;
  const char c = text[0];
  switch (c) {
    case ' ': case '2': case '@': return '\0';
    case '3': case '[': return '\x1b';
    case '4': case '\\': return '\x1c';
    case '5': case ']': return '\x1d';
    case '6': case '^': return '\x1e';
    case '-': case '/': case '7': case '_': return '\x1f';
    case '8': case '?': return '\x7f';
    default: break;
  }
  // 'C' is 67 - 64 = 3 and 'c' is 99 - 96 = 3, so both cases of a letter give the same byte.
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 64);
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 96);
  return std::nullopt;
}

// Masks mods itself because it can be called without encodeKey. Cursor keys and the other function
// keys reach the final nullopt and keep their legacy form.
std::optional<std::string> encodeKittyKey(Key key, std::uint32_t mods, std::string_view text) {
  mods &= 7;
  const int m = modifierParam(mods);
  switch (key) {
    case Key::kCharacter: {
      // Plain or merely shifted text is still sent as text.
      if ((mods & (kModAlt | kModControl)) == 0) return std::nullopt;
      auto cp = singleCodePoint(text);
      if (!cp) return std::nullopt;
      // The code is that of the lowercase letter, and the capital is expressed as shift. Alt with
      // "A" gives code 97 and mods 2 | 1 = 3, so CSI 97;4u even if the shift bit was not set.
      if (utf8proc_category(*cp) == UTF8PROC_CATEGORY_LU) {
        return kittyU(utf8proc_tolower(*cp), modifierParam(mods | kModShift));
      }
      return kittyU(*cp, m);
    }
    case Key::kEnter: return m == 1 ? std::nullopt : std::optional(kittyU(13, m));
    case Key::kTab: return m == 1 ? std::nullopt : std::optional(kittyU(9, m));
    case Key::kBackspace: return m == 1 ? std::nullopt : std::optional(kittyU(127, m));
    case Key::kEscape: return kittyU(27, m);
    default: break;
  }
  // F3 leaves its legacy letter R, since CSI 1;5R would look like a cursor position report.
  if (key == functionKey(3)) {
    if (m == 1) return fmt::format("{}13~", kCsi);
    return fmt::format("{}13;{}~", kCsi, m);
  }
  return std::nullopt;
}

std::string encodeKey(const InputModes& modes, Key key, std::uint32_t mods, std::string_view text) {
  mods &= 7;
  if (modes.keyboardFlags & kKeyboardDisambiguate) {
    if (auto kitty = encodeKittyKey(key, mods, text)) return *std::move(kitty);
  }
  return legacyKey(modes, key, mods, text);
}

std::string encodePaste(const InputModes& modes, std::string_view text) {
  std::string body;
  body.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A CR LF pair becomes one CR by skipping the LF. A lone CR takes the last branch unchanged.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      body += '\r';
      ++i;
    } else if (c == '\n') {
      body += '\r';
    } else {
      body += c;
    }
  }
  if (!modes.bracketedPaste) return body;

  // The end marker is cut wherever it appears, also where cutting one
  // occurrence joins the pieces around it into a new one: the text must not
  // be able to end the paste early and have the rest run as typed commands.
  std::string out(kPasteStart);
  const std::size_t start = out.size();
  // Checking the tail after each byte is enough, because a marker can only be completed by its
  // last byte. The size test counts pasted bytes alone, leaving out the start marker. After a cut,
  // the next bytes are compared with what was left before it.
  for (const char c : body) {
    out += c;
    if (out.size() - start >= kPasteEnd.size() && std::string_view(out).ends_with(kPasteEnd)) {
      out.resize(out.size() - kPasteEnd.size());
    }
  }
  out += kPasteEnd;
  return out;
}

// First decides from the tracking mode whether the event is reported, then builds the button code,
// then writes it in SGR or X10 form. Columns and rows come in counted from 0 and go out counted
// from 1.
std::string encodeMouse(const InputModes& modes, MouseAction action, MouseButton button, std::uint32_t column,
                        std::uint32_t row, std::uint32_t mods) {
  mods &= 7;
  const bool wheel = action >= MouseAction::kWheelUp && action <= MouseAction::kWheelRight;
  if (modes.mouse == term::kMouseNone) {
    // Programs on the alternate screen that do not track the mouse (pagers,
    // editors) still scroll with the wheel.
    if (!modes.alt) return {};
    // Goes through encodeKey so that application cursor mode applies. Modifiers are dropped, so
    // Control with the wheel is still a plain arrow.
    if (action == MouseAction::kWheelUp) return encodeKey(modes, Key::kUp, 0, {});
    if (action == MouseAction::kWheelDown) return encodeKey(modes, Key::kDown, 0, {});
    return {};
  }

  switch (action) {
    case MouseAction::kPress:
      break;
    case MouseAction::kRelease:
      if (modes.mouse == term::kMousePress) return {};
      break;
    case MouseAction::kMove: {
      // Motion tracking reports every move, drag tracking only those with a button held.
      const bool held = button != MouseButton::kNone;
      if (!(modes.mouse == term::kMouseMotion || (modes.mouse == term::kMouseDrag && held))) return {};
      break;
    }
    default:
      if (!wheel) return {};
      break;
  }

  const bool release = action == MouseAction::kRelease;
  const bool knownButton = button >= MouseButton::kLeft && button <= MouseButton::kRight;
  std::uint32_t code;
  if (wheel) {
    // kWheelUp is 4, so the wheel codes run from 64 to 67.
    code = 60 + static_cast<std::uint32_t>(action);
  } else if ((release && !modes.mouseSGR) || !knownButton) {
    code = 3;
  } else {
    code = static_cast<std::uint32_t>(button) - 1;
  }
  if (action == MouseAction::kMove) code += 32;
  if (modes.mouse != term::kMousePress) code += 4 * mods;

  if (modes.mouseSGR) {
    // Widened before adding 1 so that the largest 32-bit position does not wrap to 0.
    return fmt::format("{}<{};{};{}{}", kCsi, code, std::uint64_t{column} + 1, std::uint64_t{row} + 1,
                       release ? 'm' : 'M');
  }
  // The X10 form carries each number in one byte offset by 32.
  if (column > 222 || row > 222) return {};
  std::string out = fmt::format("{}M", kCsi);
  out += static_cast<char>(code + 32);
  out += static_cast<char>(column + 33);
  out += static_cast<char>(row + 33);
  return out;
}

InputModes inputModes(const term::Terminal& terminal) {
  InputModes modes;
  modes.alt = terminal.altScreen();
  modes.keyboardFlags = terminal.keyboardFlags();
  modes.cursorKeysApp = terminal.cursorKeysApp();
  modes.newlineMode = terminal.newlineMode();
  modes.bracketedPaste = terminal.bracketedPaste();
  modes.focusEvents = terminal.focusEvents();
  modes.mouse = terminal.mouse();
  modes.mouseSGR = terminal.mouseSGR();
  return modes;
}

std::string encodeFocus(const InputModes& modes, bool focused) {
  if (!modes.focusEvents) return {};
  return focused ? "\x1b[I" : "\x1b[O";
}

InputEvent inputEvent(const terminal::v1::TerminalInput& message) {
  using M = terminal::v1::TerminalInput;
  switch (message.kind_case()) {
    case M::kText:
      return TextInput{message.text()};
    case M::kKey: {
      const auto& key = message.key();
      // Numbers are cast unchecked. Key is based on uint32_t, so an unknown code stays a distinct
      // value and encodes to nothing.
      return KeyInput{static_cast<Key>(key.code()), key.modifiers(), key.text()};
    }
    case M::kPaste:
      return PasteInput{message.paste()};
    case M::kMouse: {
      const auto& mouse = message.mouse();
      return MouseInput{static_cast<MouseAction>(mouse.action()), static_cast<MouseButton>(mouse.button()),
                        mouse.column(), mouse.row(), mouse.modifiers()};
    }
    case M::kFocus:
      return FocusInput{message.focus()};
    case M::KIND_NOT_SET:
      break;
  }
  return std::monostate{};
}

std::string encodeInput(const InputModes& modes, const InputEvent& event) {
  // std::visit needs an overload for each alternative of InputEvent, so a new kind of input must
  // be added here as well.
  struct Encoder {
    const InputModes& modes;
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(const TextInput& in) const { return in.text; }
    std::string operator()(const KeyInput& in) const { return encodeKey(modes, in.code, in.mods, in.text); }
    std::string operator()(const PasteInput& in) const { return encodePaste(modes, in.text); }
    std::string operator()(const MouseInput& in) const {
      return encodeMouse(modes, in.action, in.button, in.column, in.row, in.mods);
    }
    std::string operator()(const FocusInput& in) const { return encodeFocus(modes, in.focused); }
  };
  return std::visit(Encoder{modes}, event);
}

}  // namespace norvo::termhost
