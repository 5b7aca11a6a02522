// Terminal input encoding: keys, pastes and mouse events as the bytes a
// VT/xterm terminal sends to its program.
//
// The app sends structured input; the program expects what xterm would send
// in the modes the program set. These functions are pure: they read a
// snapshot of the emulator's input modes (InputModes) and change nothing.
//
// References: xterm's "PC-Style Function Keys" and mouse tracking sections of
// ctlseqs, and the kitty keyboard protocol's "disambiguate escape codes"
// level (flag 1). Key codes, modifier bits and mouse values are the numbers
// of the terminal protocol's input enums, so they pass through unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/term/terminal.h"
#include "terminal/v1/terminal.pb.h"

namespace norvo::termhost {

// Which key was pressed. Function key n is 100 + n.
enum class Key : std::uint32_t {
  kNone = 0,
  kCharacter = 1,
  kEnter = 2,
  kTab = 3,
  kBackspace = 4,
  kEscape = 5,
  kUp = 6,
  kDown = 7,
  kLeft = 8,
  kRight = 9,
  kHome = 10,
  kEnd = 11,
  kPageUp = 12,
  kPageDown = 13,
  kInsert = 14,
  kDelete = 15,
  kF1 = 101,
  kF20 = 120,
};

// Function key n (1..20).
constexpr Key functionKey(int n) { return static_cast<Key>(100 + n); }

// Modifier bits; other bits are ignored.
inline constexpr std::uint32_t kModShift = 1;
inline constexpr std::uint32_t kModAlt = 2;
inline constexpr std::uint32_t kModControl = 4;

enum class MouseAction : std::uint32_t {
  kNone = 0,
  kPress = 1,
  kRelease = 2,
  kMove = 3,
  kWheelUp = 4,
  kWheelDown = 5,
  kWheelLeft = 6,
  kWheelRight = 7,
};

enum class MouseButton : std::uint32_t { kNone = 0, kLeft = 1, kMiddle = 2, kRight = 3 };

// The kitty keyboard flag that changes the encoding.
inline constexpr std::int64_t kKeyboardDisambiguate = 1;

// The emulator modes that input encoding reads.
struct InputModes {
  bool alt = false;                 // the alternate screen is active
  std::int64_t keyboardFlags = 0;   // the active screen's kitty keyboard flags
  bool cursorKeysApp = false;       // DECCKM
  bool newlineMode = false;         // LNM: Enter sends CR LF
  bool bracketedPaste = false;      // mode 2004
  bool focusEvents = false;         // mode 1004
  term::MouseTracking mouse = term::kMouseNone;  // modes 9, 1000, 1002, 1003
  bool mouseSGR = false;            // mode 1006
};

// The input modes of an emulator as they are now.
InputModes inputModes(const term::Terminal& terminal);

// The bytes of one key press; empty for a key that has no encoding.
std::string encodeKey(const InputModes& modes, Key key, std::uint32_t mods, std::string_view text);

// The kitty "disambiguate" form of a key, or nothing when the key keeps its
// legacy form.
std::optional<std::string> encodeKittyKey(Key key, std::uint32_t mods, std::string_view text);

// The control character that Control with a one-byte text gives, if any.
std::optional<char> controlByte(std::string_view text);

// Pasted text with line ends as CR, bracketed when the program asked for it.
std::string encodePaste(const InputModes& modes, std::string_view text);

// A mouse report; empty when the event is not reported.
std::string encodeMouse(const InputModes& modes, MouseAction action, MouseButton button, std::uint32_t column,
                        std::uint32_t row, std::uint32_t mods);

// A focus report (ESC [ I or ESC [ O); empty unless the program asked for them.
std::string encodeFocus(const InputModes& modes, bool focused);

// One piece of user input, as the app sends it.
struct TextInput {
  std::string text;  // typed text, sent unchanged
};
struct KeyInput {
  Key code = Key::kNone;
  std::uint32_t mods = 0;
  std::string text;
};
struct PasteInput {
  std::string text;
};
struct MouseInput {
  MouseAction action = MouseAction::kNone;
  MouseButton button = MouseButton::kNone;
  std::uint32_t column = 0;
  std::uint32_t row = 0;
  std::uint32_t mods = 0;
};
struct FocusInput {
  bool focused = false;
};
using InputEvent = std::variant<std::monostate, TextInput, KeyInput, PasteInput, MouseInput, FocusInput>;

// The app's input message as an input event (nothing for a message with no kind).
InputEvent inputEvent(const terminal::v1::TerminalInput& message);

// The bytes of one piece of input; empty when it sends nothing.
std::string encodeInput(const InputModes& modes, const InputEvent& event);

}  // namespace norvo::termhost
