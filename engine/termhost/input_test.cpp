/*
 * Checks the input encoders against exact byte strings, mostly through tables whose row name is
 * printed on failure. Beyond the tables, the keys are compared with the system's terminfo entry
 * for xterm-256color, the modes are read from a real emulator that was sent the escape sequences,
 * and a paste is sent to a real bash. The terminfo test therefore needs infocmp with that entry,
 * and the paste test needs /bin/bash and a pseudo-terminal.
 */
#include "engine/termhost/input.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/termhost/testing/pty_process.h"

namespace norvo::termhost {
namespace {

constexpr std::uint32_t kShift = kModShift;
constexpr std::uint32_t kAlt = kModAlt;
constexpr std::uint32_t kCtrl = kModControl;

// One row of a key table: the arguments of encodeKey and the bytes expected back. want is a
// std::string, not a C string, so that it can hold a NUL byte.
struct KeyCase {
  const char* name;
  InputModes modes;
  Key key;
  std::uint32_t mods;
  std::string text;
  std::string want;
};

// Default modes with just application cursor keys on, as a program leaves them after ESC [ ? 1 h.
InputModes appCursor() {
  InputModes m;
  m.cursorKeysApp = true;
  return m;
}

// Default modes with just the kitty flag on, so every other mode keeps its legacy meaning.
InputModes disambiguate() {
  InputModes m;
  m.keyboardFlags = kKeyboardDisambiguate;
  return m;
}

TEST(EncodeKey, LegacyForms) {
  InputModes lnm;
  lnm.newlineMode = true;
  // Control with space is written as std::string(1, '\0') because the literal "\0" would convert
  // to an empty string. Key 16 lies in the gap between kDelete (15) and F1 (101) and stands for a
  // code the encoder does not know. The f20 row holds all three modifiers: 1 + 7 = 8.
  const std::vector<KeyCase> cases = {
      {"ctrl c", {}, Key::kCharacter, kCtrl, "c", "\x03"},
      {"ctrl alt c", {}, Key::kCharacter, kCtrl | kAlt, "c", "\x1b\x03"},
      {"ctrl e-acute unchanged", {}, Key::kCharacter, kCtrl, "\xc3\xa9", "\xc3\xa9"},
      {"ctrl space", {}, Key::kCharacter, kCtrl, " ", std::string(1, '\0')},
      {"ctrl ?", {}, Key::kCharacter, kCtrl, "?", "\x7f"},
      {"ctrl 1 has none", {}, Key::kCharacter, kCtrl, "1", "1"},
      {"alt x", {}, Key::kCharacter, kAlt, "x", "\x1bx"},
      {"empty character with alt", {}, Key::kCharacter, kAlt, "", ""},
      {"enter", {}, Key::kEnter, 0, "", "\r"},
      {"enter newline mode", lnm, Key::kEnter, 0, "", "\r\n"},
      {"alt enter", {}, Key::kEnter, kAlt, "", "\x1b\r"},
      {"tab", {}, Key::kTab, 0, "", "\t"},
      {"shift tab", {}, Key::kTab, kShift, "", "\x1b[Z"},
      {"shift alt tab", {}, Key::kTab, kShift | kAlt, "", "\x1b[Z"},
      {"backspace", {}, Key::kBackspace, 0, "", "\x7f"},
      {"ctrl backspace", {}, Key::kBackspace, kCtrl, "", "\x08"},
      {"alt escape", {}, Key::kEscape, kAlt, "", "\x1b\x1b"},
      {"up", {}, Key::kUp, 0, "", "\x1b[A"},
      {"up app", appCursor(), Key::kUp, 0, "", "\x1bOA"},
      {"shift up", {}, Key::kUp, kShift, "", "\x1b[1;2A"},
      {"shift up app", appCursor(), Key::kUp, kShift, "", "\x1b[1;2A"},
      {"end", {}, Key::kEnd, 0, "", "\x1b[F"},
      {"ctrl delete", {}, Key::kDelete, kCtrl, "", "\x1b[3;5~"},
      {"page up", {}, Key::kPageUp, 0, "", "\x1b[5~"},
      {"f1 alt", {}, functionKey(1), kAlt, "", "\x1b[1;3P"},
      {"f4", {}, functionKey(4), 0, "", "\x1bOS"},
      {"f5", {}, functionKey(5), 0, "", "\x1b[15~"},
      {"f12 shift", {}, functionKey(12), kShift, "", "\x1b[24;2~"},
      {"f20 all", {}, functionKey(20), kShift | kAlt | kCtrl, "", "\x1b[34;8~"},
      {"high modifier bits ignored", {}, Key::kUp, 8 | 16, "", "\x1b[A"},
      {"unknown key", {}, static_cast<Key>(16), 0, "", ""},
      {"no key", {}, Key::kNone, 0, "x", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeKey(c.modes, c.key, c.mods, c.text), c.want) << c.name;
  }
}

TEST(EncodeKey, KittyDisambiguate) {
  // The rows cover both results of encodeKittyKey: a CSI u form, and nothing, after which the
  // legacy bytes are expected. The Cyrillic capital is U+0416; its lowercase U+0436 is 1078, and
  // the added shift makes the parameter 1 + 4 + 1 = 6. Two characters and invalid UTF-8 have no
  // single code point, so they come back unchanged even with Control held.
  const std::vector<KeyCase> cases = {
      {"escape", disambiguate(), Key::kEscape, 0, "", "\x1b[27u"},
      {"ctrl a", disambiguate(), Key::kCharacter, kCtrl, "a", "\x1b[97;5u"},
      {"alt shift A", disambiguate(), Key::kCharacter, kAlt | kShift, "A", "\x1b[97;4u"},
      {"alt A adds shift", disambiguate(), Key::kCharacter, kAlt, "A", "\x1b[97;4u"},
      {"ctrl cyrillic capital", disambiguate(), Key::kCharacter, kCtrl, "\xd0\x96", "\x1b[1078;6u"},
      {"plain a", disambiguate(), Key::kCharacter, 0, "a", "a"},
      {"ctrl two characters", disambiguate(), Key::kCharacter, kCtrl, "ab", "ab"},
      {"ctrl invalid utf-8", disambiguate(), Key::kCharacter, kCtrl, "\xff", "\xff"},
      {"shift enter", disambiguate(), Key::kEnter, kShift, "", "\x1b[13;2u"},
      {"enter", disambiguate(), Key::kEnter, 0, "", "\r"},
      {"ctrl tab", disambiguate(), Key::kTab, kCtrl, "", "\x1b[9;5u"},
      {"alt backspace", disambiguate(), Key::kBackspace, kAlt, "", "\x1b[127;3u"},
      {"f3", disambiguate(), functionKey(3), 0, "", "\x1b[13~"},
      {"ctrl f3", disambiguate(), functionKey(3), kCtrl, "", "\x1b[13;5~"},
      {"up", disambiguate(), Key::kUp, 0, "", "\x1b[A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeKey(c.modes, c.key, c.mods, c.text), c.want) << c.name;
  }
}

TEST(ControlByte, Table) {
  // Lists every punctuation mark and digit that has a control byte, but only the ends of the
  // letter ranges, since letters are computed by subtraction.
  const std::map<std::string, int> ok = {
      {" ", 0},   {"2", 0},   {"@", 0},   {"A", 1},    {"Z", 26},  {"a", 1},  {"z", 26},
      {"3", 27},  {"[", 27},  {"4", 28},  {"\\", 28},  {"5", 29},  {"]", 29}, {"6", 30},
      {"^", 30},  {"-", 31},  {"/", 31},  {"7", 31},   {"_", 31},  {"8", 127}, {"?", 127},
  };
  for (const auto& [text, want] : ok) {
    auto got = controlByte(text);
    // Must stop the test here: the next line reads the optional, which has no value to read when
    // the check fails.
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_EQ(static_cast<unsigned char>(*got), want) << text;
  }
  // None of these has a control byte: the empty and the two-byte texts fail on length, the others
  // are single bytes outside the table. "{" is the first character after 'z', so it checks the
  // upper end of the letter range.
  for (const char* text : {"", "1", "9", "{", "ab", "\xc3\xa9"}) EXPECT_FALSE(controlByte(text)) << text;
}

// Turns a terminfo string capability's value into its bytes.
std::string unescapeTerminfo(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // The bound keeps a backslash at the very end as an ordinary character instead of reading past
    // the value. The same holds for the caret below.
    if (c == '\\' && i + 1 < value.size()) {
      const char n = value[++i];
      if (n == 'E' || n == 'e') out += '\x1b';
      else if (n == 's') out += ' ';
      else out += n;
    } else if (c == '^' && i + 1 < value.size()) {
      const char n = value[++i];
      // Caret notation keeps the low five bits: ^H is 0x48 & 0x1f = 8. ^? needs its own case,
      // since the mask would turn 0x3f into 0x1f instead of 0x7f.
      out += n == '?' ? '\x7f' : static_cast<char>(n & 0x1f);
    } else {
      out += c;
    }
  }
  return out;
}

// The key and modifiers that a terminfo key capability names, if it is one
// we encode.
std::optional<std::pair<Key, std::uint32_t>> terminfoKey(const std::string& name) {
  static const std::map<std::string, std::pair<Key, std::uint32_t>> plain = {
      {"kcuu1", {Key::kUp, 0}},      {"kcud1", {Key::kDown, 0}},      {"kcub1", {Key::kLeft, 0}},
      {"kcuf1", {Key::kRight, 0}},   {"khome", {Key::kHome, 0}},      {"kend", {Key::kEnd, 0}},
      {"kbs", {Key::kBackspace, 0}}, {"kcbt", {Key::kTab, kShift}},   {"kdch1", {Key::kDelete, 0}},
      {"kich1", {Key::kInsert, 0}},  {"knp", {Key::kPageDown, 0}},    {"kpp", {Key::kPageUp, 0}},
      {"kri", {Key::kUp, kShift}},   {"kind", {Key::kDown, kShift}},
  };
  // Shifted and otherwise modified keys: kDC, kDC3 ... kDC7, where the digit is
  // xterm's modifier parameter (none meaning shift).
  static const std::map<std::string, Key> modified = {
      {"kDC", Key::kDelete}, {"kEND", Key::kEnd},      {"kHOM", Key::kHome},  {"kIC", Key::kInsert},
      {"kLFT", Key::kLeft},  {"kNXT", Key::kPageDown}, {"kPRV", Key::kPageUp}, {"kRIT", Key::kRight},
      {"kUP", Key::kUp},     {"kDN", Key::kDown},
  };
  // Looked up before any digit is stripped, because names such as kcuu1 and kdch1 end in a digit
  // that is part of the name and not a modifier.
  if (auto it = plain.find(name); it != plain.end()) return it->second;
  // The digit check keeps std::stoi, which throws when there is no number, away from other names
  // that start with kf.
  if (name.size() > 2 && name.starts_with("kf") && std::isdigit(static_cast<unsigned char>(name[2]))) {
    const int n = std::stoi(name.substr(2));
    // xterm lists F13 and up as F1 to F12 with shift, control, control+shift,
    // alt and alt+shift, twelve at a time.
    static constexpr std::uint32_t kGroups[] = {0, kShift, kCtrl, kCtrl | kShift, kAlt, kAlt | kShift};
    // Six groups of twelve cover kf1 to kf72; higher numbers name no key here.
    if (n < 1 || (n - 1) / 12 >= 6) return std::nullopt;
    // kf13 gives key 12 % 12 + 1 = F1 in group 1, shift. kf27 gives 26 % 12 + 1 = F3 in group 2,
    // control.
    return std::pair{functionKey((n - 1) % 12 + 1), kGroups[(n - 1) / 12]};
  }
  std::string base = name;
  // Without a digit the name means shift, which is parameter 2.
  int m = 2;
  if (!base.empty() && std::isdigit(static_cast<unsigned char>(base.back()))) {
    m = base.back() - '0';
    base.pop_back();
  }
  if (auto it = modified.find(base); it != modified.end()) {
    // The parameter is 1 plus the modifier bits, so kDC3 gives 3 - 1 = 2, alt, and kDC5 gives 4,
    // control.
    return std::pair{it->second, static_cast<std::uint32_t>(m - 1)};
  }
  return std::nullopt;
}

// Terminfo describes the keys as sent after the program's "keypad transmit"
// string, which turns on application cursor keys.
TEST(EncodeKey, AgreesWithTerminfo) {
  // -1 prints one capability on each line, which the loop below depends on. -x adds the extended
  // names such as kDC3 and kUP5.
  FILE* pipe = popen("infocmp -1 -x xterm-256color 2>/dev/null", "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) text.append(buf, n);
  // A missing infocmp or a missing terminal entry gives a nonzero status, so the test fails
  // instead of comparing against empty output.
  ASSERT_EQ(pclose(pipe), 0) << "infocmp failed";

  int checked = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    // Lets a last line without a newline be read too; pos then moves past the end and the loop
    // stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    line = line.substr(first);
    const auto eq = line.find('=');
    // String capabilities have the form name=value and a trailing comma. The line with the
    // terminal's names, the flags and the numbers have no '=' and are skipped.
    if (eq == std::string::npos || line.back() != ',') continue;
    const std::string name = line.substr(0, eq);
    auto key = terminfoKey(name);
    if (!key) continue;
    // The length leaves out the '=' and the final comma. For kcuu1=\EOA, the line has 11
    // characters and '=' is at 5, so 11 - 5 - 2 = 4 characters remain: \EOA.
    const std::string want = unescapeTerminfo(line.substr(eq + 1, line.size() - eq - 2));
    // Text is left empty because terminfoKey names no character keys. Application cursor mode
    // matters for the plain arrows, Home and End, which would otherwise come out as CSI.
    EXPECT_EQ(encodeKey(appCursor(), key->first, key->second, {}), want) << name;
    ++checked;
  }
  // Guards against a parsing slip that would make the loop check nothing.
  EXPECT_GT(checked, 50);
}

TEST(EncodePaste, LineEndsAndMarkers) {
  InputModes bracketed;
  bracketed.bracketedPaste = true;
  EXPECT_EQ(encodePaste({}, "a\r\nb\n"), "a\rb\r");
  EXPECT_EQ(encodePaste({}, "a\rb"), "a\rb");
  EXPECT_EQ(encodePaste(bracketed, "a\r\nb\n"), "\x1b[200~a\rb\r\x1b[201~");
  EXPECT_EQ(encodePaste(bracketed, "x\x1b[201~y"), "\x1b[200~xy\x1b[201~");
  // An empty paste still sends both markers, so the program sees a paste with nothing in it.
  EXPECT_EQ(encodePaste(bracketed, ""), "\x1b[200~\x1b[201~");
  // Cutting one marker must not leave another made of the pieces around it.
  EXPECT_EQ(encodePaste(bracketed, "\x1b[20\x1b[201~1~x"), "\x1b[200~x\x1b[201~");
  // Two joins in a row. The first cut leaves ESC[2 ESC[20, then 1~ completes a marker that is cut
  // down to ESC[2, then 01~ completes another, and just x remains.
  EXPECT_EQ(encodePaste(bracketed, "\x1b[2\x1b[20\x1b[201~1~01~x"), "\x1b[200~x\x1b[201~");
  // Text that only looks like the start of a marker is kept.
  EXPECT_EQ(encodePaste(bracketed, "\x1b[20~"), "\x1b[200~\x1b[20~\x1b[201~");
}

// One row of the mouse table. Columns and rows are given counted from 0, while want shows them
// counted from 1.
struct MouseCase {
  const char* name;
  term::MouseTracking tracking;
  bool sgr;
  MouseAction action;
  MouseButton button;
  std::uint32_t column, row, mods;
  std::string want;
};

TEST(EncodeMouse, Reports) {
  using A = MouseAction;
  using B = MouseButton;
  // In the X10 rows each byte is a number plus 32: a right press at column 4, row 9 is 2 + 32 =
  // 0x22, 5 + 32 = 0x25 and 10 + 32 = 0x2a. Control adds 16 to the wheel's 64, giving 80, except
  // in press-only mode, where modifiers are left out. A move adds 32, so it is 35 without a button
  // and 32 with the left one. Column 222 is the last that fits in a byte, and SGR has no such
  // limit.
  const std::vector<MouseCase> cases = {
      {"sgr left press", term::kMousePressRelease, true, A::kPress, B::kLeft, 0, 0, 0, "\x1b[<0;1;1M"},
      {"sgr left release", term::kMousePressRelease, true, A::kRelease, B::kLeft, 0, 0, 0, "\x1b[<0;1;1m"},
      {"x10 left press", term::kMousePressRelease, false, A::kPress, B::kLeft, 0, 0, 0, "\x1b[M\x20\x21\x21"},
      {"x10 release", term::kMousePressRelease, false, A::kRelease, B::kLeft, 0, 0, 0, "\x1b[M\x23\x21\x21"},
      {"x10 right press", term::kMousePressRelease, false, A::kPress, B::kRight, 4, 9, 0, "\x1b[M\x22\x25\x2a"},
      {"release in press-only mode", term::kMousePress, true, A::kRelease, B::kLeft, 0, 0, 0, ""},
      {"sgr ctrl wheel up", term::kMousePressRelease, true, A::kWheelUp, B::kNone, 2, 3, kCtrl, "\x1b[<80;3;4M"},
      {"ctrl wheel in press-only mode", term::kMousePress, true, A::kWheelUp, B::kNone, 2, 3, kCtrl, "\x1b[<64;3;4M"},
      {"wheel right", term::kMousePressRelease, true, A::kWheelRight, B::kNone, 0, 0, 0, "\x1b[<67;1;1M"},
      {"shift alt middle", term::kMousePressRelease, true, A::kPress, B::kMiddle, 0, 0, kShift | kAlt, "\x1b[<13;1;1M"},
      {"x10 column 222", term::kMousePressRelease, false, A::kPress, B::kLeft, 222, 0, 0, "\x1b[M\x20\xff\x21"},
      {"x10 column 223", term::kMousePressRelease, false, A::kPress, B::kLeft, 223, 0, 0, ""},
      {"x10 row 223", term::kMousePressRelease, false, A::kPress, B::kLeft, 0, 223, 0, ""},
      {"sgr column 223", term::kMousePressRelease, true, A::kPress, B::kLeft, 223, 0, 0, "\x1b[<0;224;1M"},
      {"move without button, motion", term::kMouseMotion, true, A::kMove, B::kNone, 0, 0, 0, "\x1b[<35;1;1M"},
      {"move without button, drag", term::kMouseDrag, true, A::kMove, B::kNone, 0, 0, 0, ""},
      {"drag with left", term::kMouseDrag, true, A::kMove, B::kLeft, 5, 5, 0, "\x1b[<32;6;6M"},
      {"move in press-release mode", term::kMousePressRelease, true, A::kMove, B::kLeft, 0, 0, 0, ""},
      {"press without button", term::kMousePressRelease, true, A::kPress, B::kNone, 0, 0, 0, "\x1b[<3;1;1M"},
      {"unknown action", term::kMouseMotion, true, static_cast<A>(9), B::kLeft, 0, 0, 0, ""},
      {"no tracking", term::kMouseNone, true, A::kPress, B::kLeft, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    // Fresh modes for each row, with the alternate screen off, so the row without tracking gets no
    // arrow keys in place of a report.
    InputModes modes;
    modes.mouse = c.tracking;
    modes.mouseSGR = c.sgr;
    EXPECT_EQ(encodeMouse(modes, c.action, c.button, c.column, c.row, c.mods), c.want) << c.name;
  }
}

TEST(EncodeMouse, WheelWithoutTrackingOnAlternateScreen) {
  InputModes modes;
  // On the main screen an untracked wheel sends nothing; the same call gives arrows once modes.alt
  // is set. Only up and down have an arrow, so a sideways wheel stays silent.
  EXPECT_EQ(encodeMouse(modes, MouseAction::kWheelUp, MouseButton::kNone, 0, 0, 0), "");
  modes.alt = true;
  EXPECT_EQ(encodeMouse(modes, MouseAction::kWheelUp, MouseButton::kNone, 0, 0, kCtrl), "\x1b[A");
  EXPECT_EQ(encodeMouse(modes, MouseAction::kWheelDown, MouseButton::kNone, 0, 0, 0), "\x1b[B");
  EXPECT_EQ(encodeMouse(modes, MouseAction::kWheelLeft, MouseButton::kNone, 0, 0, 0), "");
  modes.cursorKeysApp = true;
  EXPECT_EQ(encodeMouse(modes, MouseAction::kWheelDown, MouseButton::kNone, 0, 0, 0), "\x1bOB");
}

// The modes come from a real emulator, as the program set them.
TEST(InputModes, FollowTheProgram) {
  term::Terminal terminal;
  EXPECT_EQ(encodeKey(inputModes(terminal), Key::kUp, 0, {}), "\x1b[A");
  // Turns on, in order: application cursor keys, kitty flag 1, SGR mouse reports, drag tracking,
  // bracketed paste, focus reports and newline mode.
  terminal.write("\x1b[?1h\x1b[>1u\x1b[?1006h\x1b[?1002h\x1b[?2004h\x1b[?1004h\x1b[20h");
  // Taken after the write, because a snapshot does not follow later changes. The checks below each
  // exercise a different field of it.
  InputModes modes = inputModes(terminal);
  EXPECT_EQ(encodeKey(modes, Key::kUp, 0, {}), "\x1bOA");
  EXPECT_EQ(encodeKey(modes, Key::kEscape, 0, {}), "\x1b[27u");
  EXPECT_EQ(encodeKey(modes, Key::kEnter, 0, {}), "\r\n");
  // A move with a button held is reported under drag tracking, so this shows that mode 1002 was
  // read as well as the SGR form: 0 for left plus 32 for motion.
  EXPECT_EQ(encodeMouse(modes, MouseAction::kMove, MouseButton::kLeft, 0, 0, 0), "\x1b[<32;1;1M");
  EXPECT_EQ(encodePaste(modes, "x"), "\x1b[200~x\x1b[201~");
  EXPECT_EQ(encodeFocus(modes, true), "\x1b[I");
  // The main screen's keyboard flags do not apply on the alternate screen.
  terminal.write("\x1b[?1049h");
  EXPECT_EQ(encodeKey(inputModes(terminal), Key::kEscape, 0, {}), "\x1b");
  // The alternate screen keeps flags of its own, so the program has to ask for them again there.
  terminal.write("\x1b[>1u");
  EXPECT_EQ(encodeKey(inputModes(terminal), Key::kEscape, 0, {}), "\x1b[27u");
}

// The app's messages carry the same numbers as the encoder's own codes.
TEST(InputEvent, FromTheAppsMessage) {
  namespace v1 = terminal::v1;
  // keyboardFlags stays 0, so the keys below are expected in their legacy form.
  InputModes modes;
  modes.mouse = term::kMousePressRelease;
  modes.mouseSGR = true;
  modes.focusEvents = true;
  modes.bracketedPaste = true;

  v1::TerminalInput key;
  key.mutable_key()->set_code(v1::TERMINAL_KEY_CODE_F12);
  key.mutable_key()->set_modifiers(v1::TERMINAL_MODIFIER_SHIFT | v1::TERMINAL_MODIFIER_CONTROL);
  // F12 is number 24, and shift with control is 1 + 1 + 4 = 6.
  EXPECT_EQ(encodeInput(modes, inputEvent(key)), "\x1b[24;6~");
  key.mutable_key()->set_code(v1::TERMINAL_KEY_CODE_CHARACTER);
  key.mutable_key()->set_modifiers(v1::TERMINAL_MODIFIER_ALT);
  key.mutable_key()->set_text("x");
  EXPECT_EQ(encodeInput(modes, inputEvent(key)), "\x1bx");

  v1::TerminalInput mouse;
  mouse.mutable_mouse()->set_action(v1::TERMINAL_MOUSE_ACTION_RELEASE);
  mouse.mutable_mouse()->set_button(v1::TERMINAL_MOUSE_BUTTON_RIGHT);
  mouse.mutable_mouse()->set_column(4);
  mouse.mutable_mouse()->set_row(2);
  // Right is button 3, so its code is 2. Column 4 and row 2 become 5 and 3, and the final m marks
  // the release.
  EXPECT_EQ(encodeInput(modes, inputEvent(mouse)), "\x1b[<2;5;3m");

  v1::TerminalInput other;
  other.set_text("typed");
  EXPECT_EQ(encodeInput(modes, inputEvent(other)), "typed");
  // The kinds of input share a oneof, so setting the paste replaces the text, and the same message
  // can be used again for the next kind.
  other.set_paste("p\n");
  EXPECT_EQ(encodeInput(modes, inputEvent(other)), "\x1b[200~p\r\x1b[201~");
  // false is the field's default value, yet setting it still selects the focus kind. Without that,
  // losing focus would look like a message with no kind.
  other.set_focus(false);
  EXPECT_EQ(encodeInput(modes, inputEvent(other)), "\x1b[O");
  // A message with no kind becomes std::monostate, which encodes to nothing.
  EXPECT_EQ(encodeInput(modes, inputEvent(v1::TerminalInput{})), "");
}

TEST(EncodeFocus, OnlyWhenAsked) {
  InputModes modes;
  EXPECT_EQ(encodeFocus(modes, true), "");
  modes.focusEvents = true;
  EXPECT_EQ(encodeFocus(modes, true), "\x1b[I");
  EXPECT_EQ(encodeFocus(modes, false), "\x1b[O");
}

// A paste that hides the end marker inside itself is pasted into a real
// bash. Cut once, the hidden marker would end the paste and the command
// after it would run; cut until none is left, bash only sees pasted text.
TEST(PasteIntegration, HiddenEndMarkerRunsNothingInBash) {
  std::string dir = ::testing::TempDir() + "paste-XXXXXX";
  // mkdtemp replaces the XXXXXX inside dir itself, so dir holds the real path from here on.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  // The second round, which cuts the marker only once, is a control: it shows that the payload
  // really runs a command when a marker is left. Without it, a missing file in the first round
  // could just mean that the payload does nothing.
  for (const bool naive : {false, true}) {
    const std::string marker = dir + (naive ? "/naive-ran" : "/safe-ran");
    std::remove(marker.c_str());
    // The startup files are skipped and INPUTRC points to /dev/null, so the settings of whoever
    // runs the test cannot change the prompt or how readline handles a paste.
    auto shell = testutil::PtyProcess::start({"/bin/bash", "--norc", "--noprofile", "-i"},
                                            {"PS1=READY> ", "TERM=xterm-256color", "HOME=" + dir, "INPUTRC=/dev/null"});
    ASSERT_TRUE(shell) << shell.error().text();
    // Readline turns bracketed paste on as it reads each line.
    ASSERT_TRUE((*shell)->waitFor("\x1b[?2004h")) << (*shell)->output();

    // Taking out the complete marker in the middle joins ESC[20 and 1~ into a new one, right in
    // front of the touch command.
    const std::string payload = "\x1b[20\x1b[201~1~touch " + marker + "\n";
    std::string bytes;
    if (naive) {
      std::string once = payload;
      // Erases just the first marker, 6 bytes long, and so leaves the joined one in place.
      once.erase(once.find("\x1b[201~"), 6);
      bytes = "\x1b[200~" + once + "\x1b[201~";
    } else {
      InputModes modes;
      modes.bracketedPaste = true;
      bytes = encodePaste(modes, payload);
    }
    ASSERT_TRUE((*shell)->write(bytes));
    // The path is part of the pasted command, so seeing it in the output shows that bash has
    // received the paste.
    ASSERT_TRUE((*shell)->waitFor(marker)) << (*shell)->output();
    if (naive) {
      // The command ran on its own; bash prompts again once it is done.
      ASSERT_TRUE((*shell)->waitFor("READY> ")) << (*shell)->output();
      EXPECT_TRUE(std::filesystem::exists(marker)) << "the fixture no longer shows the fault";
    } else {
      // Clear the pasted text from the line with readline's own key, then
      // show that bash is reading commands and ran none of the paste.
      ASSERT_TRUE((*shell)->write("\x15" "echo DO\"NE\"\r"));
      ASSERT_TRUE((*shell)->waitFor("DONE")) << (*shell)->output();
      // Checked after DONE has appeared, when bash has already run a later command, so a touch
      // from the paste would have left its file by now.
      EXPECT_FALSE(std::filesystem::exists(marker)) << "the pasted command ran";
    }
    std::remove(marker.c_str());
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace norvo::termhost
