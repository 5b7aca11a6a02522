// The replay prefix: the bytes that bring a fresh terminal to this one's
// modes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/term/osc_test_support.h"

namespace norvo::term {
namespace {

using testing::Rig;

// Each input goes into a new terminal and the whole prefix is compared byte for byte, so the cases
// fix the order of the sequences as well as their presence. An empty want means the input left
// nothing for the prefix to carry.
TEST(ModeSequences, Prefix) {
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  };
  // The wanted order is that of modes(), not of the input: 1006 set before 1002 comes out as 1002,
  // then 1006. Style 0 comes back as 1, since both give a blinking block, and 1049 comes back as
  // 1047, which does not save the cursor.
  const Case cases[] = {
      {"new", "", ""},
      {"only text", "hello\r\nworld\x1b[3;4H", ""},
      {"steady block", "\x1b[2 q", ""},
      {"blinking block", "\x1b[0 q", "\x1b[1 q"},
      {"steady bar", "\x1b[6 q", "\x1b[6 q"},
      {"blinking underline", "\x1b[3 q", "\x1b[3 q"},
      {"blink alone", "\x1b[?12h", "\x1b[1 q"},
      {"drag with SGR reports", "\x1b[?1006h\x1b[?1002h", "\x1b[?1002h\x1b[?1006h"},
      {"press only", "\x1b[?9h", "\x1b[?9h"},
      {"motion", "\x1b[?1003h", "\x1b[?1003h"},
      {"alternate screen", "\x1b[?1049h", "\x1b[?1047h"},
      {"alternate keyboard flags", "\x1b[?1049h\x1b[>1u\x1b[?1049l", "\x1b[?1047h\x1b[>1u\x1b[?1047l"},
      {"main keyboard flags", "\x1b[>0u\x1b[>1u", "\x1b[>0u\x1b[>1u"},
      {"both stacks on the alternate screen", "\x1b[>1u\x1b[?1049h\x1b[>0u", "\x1b[>1u\x1b[?1047h\x1b[>0u"},
      {"every mode in order",
       "\x1b]2;t\x07\x1b[?1006h\x1b[?9h\x1b[?1004h\x1b[?2004h\x1b[5 q\x1b[?25l\x1b[20h\x1b[4h\x1b[?7l\x1b=\x1b[?1h"
       "\x1b[>1u",
       "\x1b[?1h\x1b=\x1b[?7l\x1b[4h\x1b[20h\x1b[?25l\x1b[5 q\x1b[?2004h\x1b[?1004h\x1b[?9h\x1b[?1006h\x1b[>1u"
       "\x1b]2;t\x07"},
      {"state the output brings back",
       "\x1b[3;4H\x1b[2;5r\x1b[?6h\x1b(0\x0E\x1b[1;31m\x1b]8;;x\x07\x1b[?2026h\x1b[3g\x1b" "7\x1b[44m\x1b[2J", ""},
  };
  for (const Case& c : cases) {
    Rig r;
    r << c.input;
    EXPECT_EQ(r.term().modeSequences(), c.want) << c.name;
  }
}

TEST(ModeSequences, WorkingDirectoryAsUrlPath) {
  Rig r;
  // Setting the field directly tests the writing side alone. The path's own slash follows the
  // empty host, hence three slashes in a row.
  r.emu().workingDirectory = "/Users/a b";
  EXPECT_EQ(r.term().modeSequences(), "\x1b]7;file:///Users/a%20b\x07");
}

// What the prefix is meant to carry, as one comparable record.
struct Modes {
  // A mode added to the prefix needs a field here and a value at the same place in modesOf, or the
  // round trip does not compare it. Origin mode is absent because the prefix leaves it out.
  bool cursorKeysApp, keypadApp, autowrap, insertMode, newlineMode, cursorHidden, cursorBlink;
  CursorShape cursorShape;
  bool bracketedPaste, focusEvents;
  MouseTracking mouse;
  bool mouseSGR, alt;
  std::vector<int64_t> keyboardMain, keyboardAlt;
  std::string title;
  bool operator==(const Modes&) const = default;
};

Modes modesOf(const Terminal& t) {
  const auto& e = t.emulator();
  return {e.cursorKeysApp, e.keypadApp,   e.autowrap,    e.insertMode,  e.newlineMode,  e.cursorHidden,
          e.cursorBlink,   e.cursorShape, e.bracketedPaste, e.focusEvents, e.mouse,     e.mouseSGR,
          e.alt,           e.keyboardMain, e.keyboardAlt, e.title};
}

// Random mode changes, in any order and with switches between the screens
// in between: a fresh terminal fed the prefix ends up with the same modes
// and gives the same prefix itself.
TEST(ModeSequences, RoundTrip) {
  // The last literal is split because the hex escape would otherwise take the c as another digit.
  const std::vector<std::string> ops = {
      "\x1b[?1h",    "\x1b[?1l",    "\x1b=",       "\x1b>",       "\x1b[?66h",   "\x1b[?7l",    "\x1b[?7h",
      "\x1b[4h",     "\x1b[4l",     "\x1b[20h",    "\x1b[20l",    "\x1b[?25l",   "\x1b[?25h",   "\x1b[?12h",
      "\x1b[?12l",   "\x1b[0 q",    "\x1b[2 q",    "\x1b[3 q",    "\x1b[4 q",    "\x1b[5 q",    "\x1b[6 q",
      "\x1b[?2004h", "\x1b[?2004l", "\x1b[?1004h", "\x1b[?1004l", "\x1b[?9h",    "\x1b[?1000h", "\x1b[?1002h",
      "\x1b[?1003h", "\x1b[?1000l", "\x1b[?1003l", "\x1b[?1006h", "\x1b[?1006l", "\x1b[?1049h", "\x1b[?1049l",
      "\x1b[?47h",   "\x1b[?47l",   "\x1b[?1047l", "\x1b[>1u",    "\x1b[>0u",    "\x1b[<u",     "\x1b[<3u",
      "\x1b[=1;2u",  "\x1b[=1;3u",  "\x1b[!p",     "\x1b]2;a title\x07",          "\x1b]0;other\x1b\\",
      "text\r\n",    "\x1b[2J",     "\x1b" "c",
  };
  // With a fixed seed, runs on the same standard library draw the same inputs, so a failure can be
  // repeated.
  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> pick(0, ops.size() - 1);
  std::uniform_int_distribution<int> length(1, 40);
  for (int round = 0; round < 300; ++round) {
    Terminal a;
    std::string input;
    for (int n = length(rng); n > 0; --n) input += ops[pick(rng)];
    a.write(input);
    const std::string prefix = a.modeSequences();
    Terminal b;
    b.write(prefix);
    // The input is printed with its control bytes escaped, ready to be turned into a case of its
    // own.
    ASSERT_EQ(modesOf(b), modesOf(a)) << ::testing::PrintToString(input);
    ASSERT_EQ(b.modeSequences(), prefix) << ::testing::PrintToString(input);
  }
}

}  // namespace
}  // namespace norvo::term
