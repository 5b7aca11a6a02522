/*
 * Feeds byte strings to the parser and compares the reported events, written as lines of text,
 * with the expected list. The table cases each run twice, once as a single feed and once byte by
 * byte, so a difference between the bulk scanning and the plain state machine shows up. The
 * recorder leaves the bulk callbacks at their defaults, which fall back to one print per character
 * or decline the offer, so both ways give the same lines. Separate tests look at the stored
 * sequence and at the state left between feeds.
 */
#include "engine/term/parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace norvo::term {
namespace {

// Writes every event as one line of text, so a test compares a whole run.
class Recorder : public ParserHandler {
 public:
  // In order of arrival. An entry is not final once pushed, since string content is appended to
  // the last one.
  std::vector<std::string> events;

  void print(char32_t c) override { events.push_back(fmt::format("print U+{:04X}", static_cast<uint32_t>(c))); }
  void execute(uint8_t c) override { events.push_back(fmt::format("execute {:02X}", c)); }
  // Shows only the first intermediate, as dispatch does: ESC ( % ) B becomes "esc (B".
  void escDispatch(const Sequence& s, uint8_t f) override {
    events.push_back(fmt::format("esc {}{}", s.nInter ? std::string(1, char(s.intermediate())) : "", char(f)));
  }
  void csiDispatch(const Sequence& s, uint8_t f) override {
    std::string p;
    // Stops at the stored parameters, while n= prints the full count, so dropped parameters still
    // show. The separator before parameter i comes from i's own flag, and "_" keeps an empty
    // parameter apart from an explicit 0: ESC [ ; 5 H gives "csi _;5H n=2".
    for (int i = 0; i < s.paramCount(); ++i) {
      if (i > 0) p += s.isSub(i) ? ":" : ";";
      p += s.paramHasVal[i] ? std::to_string(s.params[i]) : "_";
    }
    events.push_back(fmt::format("csi {}{}{}{} n={}", s.privateMarker ? std::string(1, char(s.privateMarker)) : "", p,
                                 s.nInter ? std::string(1, char(s.intermediate())) : "", char(f), s.nParams));
  }
  void oscDispatch(std::string_view data, bool bel) override {
    // Above 20 bytes only the length is compared, not the content.
    events.push_back(fmt::format("osc {} {}", data.size() > 20 ? fmt::format("<{} bytes>", data.size()) : std::string(data),
                                 bel ? "bel" : "st"));
  }
  void dcsHook(uint8_t i) override { events.push_back(fmt::format("hook {}", char(i))); }
  void dcsPut(uint8_t b) override {
    // Consecutive bytes gather in one "put " entry, so the result doesn't depend on how the string
    // was split. Another event in between, such as a hook, starts a new entry.
    if (events.empty() || events.back().rfind("put ", 0) != 0) events.push_back("put ");
    events.back().push_back(static_cast<char>(b));
  }
  void dcsUnhook(bool terminated) override { events.push_back(terminated ? "unhook st" : "unhook abort"); }
};

std::vector<std::string> parse(std::string_view bytes) {
  Recorder r;
  Parser p(r);
  p.feed(bytes);
  return r.events;
}

// The same bytes fed one at a time.
std::vector<std::string> parseByBytes(std::string_view bytes) {
  Recorder r;
  Parser p(r);
  // The view covers a loop variable that is gone after the call, so the parser has to copy
  // whatever it needs later.
  for (char c : bytes) p.feed(std::string_view(&c, 1));
  return r.events;
}

using Events = std::vector<std::string>;

struct Case {
  // Becomes part of the gtest test name, so it must be unique and use only letters, digits and
  // underscores.
  const char* name;
  // Built from plain literals, which end at the first NUL; an input containing one needs an
  // explicit length.
  std::string input;
  Events want;
};

// Found by gtest through Case's namespace; a failing case is then shown by its name instead of as
// raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ParserCases : public ::testing::TestWithParam<Case> {};

TEST_P(ParserCases, Events) {
  const Case& c = GetParam();
  EXPECT_EQ(parse(c.input), c.want);
  // A sequence may be split anywhere.
  EXPECT_EQ(parseByBytes(c.input), c.want);
}

// OSC strings keep at most 65536 bytes.
const std::string kFullOsc = "\x1b]" + std::string(65536, 'x') + "\x07";
// One byte over the limit: the extra byte is dropped, yet the terminator is still recognised and
// the string dispatched.
const std::string kLongOsc = "\x1b]" + std::string(65537, 'x') + "\x1b\\";

// Literals are split where a hex escape meets a character that could be read as another hex digit:
// "\x82" "A" is two bytes. In CsiDigitsFreeze, 12345 is below 100000 and takes the 6; 123456 is
// not, so the 7 is dropped.
INSTANTIATE_TEST_SUITE_P(
    Parser, ParserCases,
    ::testing::Values(
        // UTF-8
        Case{"Utf8Valid", "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", {"print U+0061", "print U+00E9", "print U+4E2D", "print U+1F600"}},
        Case{"Utf8BrokenThenAscii", "\xE2\x82" "A", {"print U+FFFD", "print U+0041"}},
        Case{"Utf8LoneC1", "\x9B", {"print U+FFFD"}},
        Case{"Utf8EncodedC1IsText", "\xC2\x9B", {"print U+009B"}},
        Case{"Utf8Overlong", "\xC0\x80\xE0\x80\x80", {"print U+FFFD", "print U+FFFD"}},
        Case{"Utf8Surrogate", "\xED\xA0\x80", {"print U+FFFD"}},
        Case{"Utf8AboveMax", "\xF4\x90\x80\x80\xF7\xBF\xBF\xBF", {"print U+FFFD", "print U+FFFD"}},
        Case{"Utf8BadLeads", "\xF8\xFF\xBF", {"print U+FFFD", "print U+FFFD", "print U+FFFD"}},
        Case{"Utf8BrokenByEscape", "\xE4\xB8\x1b[A", {"print U+FFFD", "csi A n=0"}},
        Case{"Utf8BrokenByLead", "\xE4\xC3\xA9", {"print U+FFFD", "print U+00E9"}},
        Case{"Utf8NotDecodedInCsi", "\x1b[\xC3\xA9" "5A", {"csi 5A n=1"}},
        // C0 and ESC
        Case{"Controls", "\x07\x08\x0D\x7F", {"execute 07", "execute 08", "execute 0D"}},
        Case{"EscFinal", "\x1b" "7\x1b" "c", {"esc 7", "esc c"}},
        Case{"EscIntermediate", "\x1b(0\x1b#8", {"esc (0", "esc #8"}},
        Case{"EscManyIntermediates", "\x1b(%)B", {"esc (B"}},
        Case{"CsiManyIntermediates", "\x1b[1 !$q", {"csi 1 q n=1"}},
        Case{"ControlInsideEscape", "\x1b(\x0D" "0", {"execute 0D", "esc (0"}},
        Case{"EscRestartsEscape", "\x1b(\x1b" "7", {"esc 7"}},
        // CSI parameters
        Case{"CsiPlain", "\x1b[1;2H", {"csi 1;2H n=2"}},
        Case{"CsiMissingFirst", "\x1b[;5H", {"csi _;5H n=2"}},
        Case{"CsiNoParams", "\x1b[m", {"csi m n=0"}},
        Case{"CsiDigitsFreeze", "\x1b[1234567A\x1b[999999;100000;1000000A", {"csi 123456A n=1", "csi 999999;100000;100000A n=3"}},
        Case{"CsiSubParams", "\x1b[4:3;38:2::1:2:3m", {"csi 4:3;38:2:_:1:2:3m n=8"}},
        Case{"CsiPrivate", "\x1b[?1049h\x1b[>c", {"csi ?1049h n=1", "csi >c n=0"}},
        Case{"CsiPrivateAfterDigitsIsMalformed", "\x1b[1?hA", {"print U+0041"}},
        Case{"CsiIntermediate", "\x1b[2 q\x1b[!p", {"csi 2 q n=1", "csi !p n=0"}},
        Case{"CsiDigitAfterIntermediateIsMalformed", "\x1b[ 2qA", {"print U+0041"}},
        Case{"CsiControlExecutes", "\x1b[1\x0D" "A", {"execute 0D", "csi 1A n=1"}},
        Case{"CsiCancelled", "\x1b[1\x18" "A\x1b[1\x1a" "B", {"print U+0041", "print U+0042"}},
        Case{"CsiRestartedByEscape", "\x1b[12\x1b[3A", {"csi 3A n=1"}},
        // OSC
        Case{"OscBel", "\x1b]0;title\x07", {"osc 0;title bel"}},
        Case{"OscSt", "\x1b]0;title\x1b\\", {"osc 0;title st"}},
        Case{"OscKeepsHighBytes", "\x1b]2;\xC3\xA9\x07", {"osc 2;\xC3\xA9 bel"}},
        Case{"OscIgnoresControls", "\x1b]2;a\x0D" "b\x07", {"osc 2;ab bel"}},
        Case{"OscBrokenByEscape", "\x1b]0;x\x1b[A", {"csi A n=0"}},
        Case{"OscCancelled", "\x1b]0;x\x18" "A", {"print U+0041"}},
        Case{"OscAtLimit", kFullOsc, {"osc <65536 bytes> bel"}},
        Case{"OscCut", kLongOsc, {"osc <65536 bytes> st"}},
        // DCS, SOS, PM, APC
        Case{"DcsSt", "\x1bPq#0\x07x\x1b\\A", {"hook P", "put q#0\x07x", "unhook st", "print U+0041"}},
        Case{"ApcCancelled", "\x1b_ab\x18" "A", {"hook _", "put ab", "unhook abort", "print U+0041"}},
        Case{"PmBrokenByEscape", "\x1b^a\x1b" "7", {"hook ^", "put a", "unhook abort", "esc 7"}},
        Case{"DcsEscapeThenCancel", "\x1bXa\x1b\x18" "A", {"hook X", "put a", "unhook abort", "print U+0041"}}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Printable runs are scanned many bytes at a time: wherever a byte that is
// not printable ASCII sits in a long run, the run ends right before it.
TEST(Parser, LongRunsEndAtTheFirstOtherByte) {
  // 1F and 7F sit just outside the printable range on either side; 80 and FF are negative where
  // char is signed.
  for (const char other : {'\x0D', '\x1F', '\x7F', '\x80', '\xFF'}) {
    for (size_t at = 0; at < 40; ++at) {
      std::string run(48, 'a');
      run[at] = other;
      SCOPED_TRACE(fmt::format("byte {:02X} at {}", static_cast<uint8_t>(other), at));
      // A one-byte feed holds no long run, so it serves as the reference for the bulk scan.
      Events want = parseByBytes(run);
      EXPECT_EQ(parse(run), want);
      // Guards against both ways agreeing on a wrong result: 48 letters less the replaced one.
      EXPECT_EQ(std::count(want.begin(), want.end(), "print U+0061"), 47);
    }
  }
}

TEST(Parser, ParameterLimits) {
  Recorder r;
  Parser p(r);
  std::string csi = "\x1b[";
  // The separator after the last number starts one more, empty parameter, hence 33 and, below, 41.
  for (int i = 1; i <= 32; ++i) csi += std::to_string(i) + ";";
  p.feed(csi + "m");
  EXPECT_EQ(p.sequence().nParams, 33);
  EXPECT_EQ(p.sequence().paramCount(), 32);
  csi = "\x1b[";
  for (int i = 1; i <= 40; ++i) csi += std::to_string(i) + ";";
  // Same parser again: the count starts afresh with each sequence.
  p.feed(csi + "m");
  const Sequence& s = p.sequence();
  EXPECT_EQ(s.nParams, 41);
  EXPECT_EQ(s.paramCount(), 32);
  // Values count from 1 and indexes from 0, so the last stored slot, 31, holds 32.
  EXPECT_EQ(s.rawParam(31), 32);
  EXPECT_EQ(s.rawParam(32), 0);
  EXPECT_EQ(s.param(40, 7), 7);
}

TEST(Parser, ParamDefaults) {
  Recorder r;
  Parser p(r);
  // An explicit 0, an empty parameter and a real value; index 3 was never sent.
  p.feed("\x1b[0;;3H");
  const Sequence& s = p.sequence();
  EXPECT_EQ(s.param(0, 1), 1);  // an explicit 0 means the default
  EXPECT_EQ(s.param(1, 1), 1);
  EXPECT_EQ(s.param(2, 1), 3);
  EXPECT_EQ(s.param(3, 9), 9);
}

TEST(Parser, StateSurvivesBetweenFeeds) {
  Recorder r;
  Parser p(r);
  p.feed("\x1b[3");
  EXPECT_EQ(p.state(), ParserState::kCsiParam);
  // The 8 continues the 3 from the feed before, making 38, and the feed ends on the first byte of
  // a three-byte character.
  p.feed("8;5;1m\xE4");
  p.feed("\xB8");
  // A half-received character doesn't show in the state; its bytes are kept apart from it.
  EXPECT_EQ(p.state(), ParserState::kGround);
  p.feed("\xAD");
  EXPECT_EQ(r.events, (Events{"csi 38;5;1m n=3", "print U+4E2D"}));
}

}  // namespace
}  // namespace norvo::term
