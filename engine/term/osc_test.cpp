/*
 * Feeds raw OSC strings to a terminal and checks what they leave behind: reply bytes, title,
 * directories, links on cells and clipboard writes. A test streams osc() strings into a Rig, whose
 * callbacks append to its public members, then compares those members or the terminal's getters.
 * Table tests build a new Rig per case, because replies, title and directories would carry over.
 * The last test calls the UTF-8 and base64 helpers directly.
 */
#include <gtest/gtest.h>

#include "engine/term/detail/codec.h"
#include "engine/term/detail/osc.h"
#include "engine/term/detail/utf8.h"
#include "engine/term/osc_test_support.h"

namespace norvo::term {
namespace {

using testing::Rig;

using testing::osc;

TEST(Osc, QueriesAnswerWithTheRequestsTerminator) {
  struct Case {
    const char* name;
    std::string input;
    std::string reply;
  };
  // Each 8-bit channel is sent doubled, so b2 becomes b2b2. Index 196 is cube offset 180 = 5*36,
  // full red without green or blue; greys are 8 + 10 * (index - 232), so 255 gives 238, or ee.
  // Arguments are taken in pairs, which is why a skipped change still leaves "3;?" aligned and a
  // lone "1" asks nothing.
  const Case cases[] = {
      {"two palette entries, in order", osc("4;1;?;2;?"),
       osc("4;1;rgb:b2b2/1818/1818") + osc("4;2;rgb:1818/a2a2/1818")},
      {"background ended by ST", osc("11;?", false), osc("11;rgb:ffff/ffff/ffff", false)},
      {"foreground", osc("10;?"), osc("10;rgb:1d1d/1d1d/1f1f")},
      {"cursor", osc("12;?", false), osc("12;rgb:1d1d/1d1d/1f1f", false)},
      {"cube", osc("4;196;?"), osc("4;196;rgb:ffff/0000/0000")},
      {"first grey", osc("4;232;?"), osc("4;232;rgb:0808/0808/0808")},
      {"last grey", osc("4;255;?"), osc("4;255;rgb:eeee/eeee/eeee")},
      {"index written plainly", osc("4;007;?"), osc("4;7;rgb:b0b0/b0b0/b0b0")},
      {"index past the palette", osc("4;256;?"), ""},
      {"index not a number", osc("4;x;?"), ""},
      {"palette change ignored, query kept", osc("4;1;#ff0000;3;?"), osc("4;3;rgb:9a9a/8a8a/0000")},
      {"lone last element", osc("4;1"), ""},
      {"colour change", osc("11;#000000"), ""},
      {"leading zero in the number", osc("010;?"), ""},
  };
  for (const Case& c : cases) {
    Rig r;
    r << c.input;
    EXPECT_EQ(r.replies, c.reply) << c.name;
  }
}

TEST(Osc, PaletteQueriesUseTheTerminalsOwnBaseColours) {
  Colors colors{};
  colors.palette[3] = 0x123456;
  Rig r;
  r.term().setColors(colors);
  r << osc("4;3;?") << osc("4;16;?") << osc("11;?");
  EXPECT_EQ(r.replies, osc("4;3;rgb:1212/3434/5656") + osc("4;16;rgb:0000/0000/0000") + osc("11;rgb:0000/0000/0000"));
}

TEST(Osc, Title) {
  struct Case {
    const char* name;
    std::string input;
    std::string title;
  };
  const std::string long300(300, 'x');
  // The parser drops C0 bytes inside an OSC string but passes DEL and everything from 0x80 up, so
  // those cases test the title's own filtering. The euro sign takes three bytes yet counts once:
  // with 255 x's it makes 256 characters in 258 bytes. Literals are split after a hex escape
  // because a following "b" would be read as another hex digit.
  const Case cases[] = {
      {"OSC 2", osc("2;hello world"), "hello world"},
      {"OSC 0", osc("0;hi", false), "hi"},
      {"300 characters keep 256", osc("2;" + long300), std::string(256, 'x')},
      {"characters, not bytes", osc("2;\xe2\x82\xac" + long300), "\xe2\x82\xac" + std::string(255, 'x')},
      {"C1 control and DEL dropped", osc("2;a\xc2\x85" "b\x7f" "c"), "abc"},
      {"invalid UTF-8 kept as U+FFFD", osc("2;a\xff" "b"), "a\xef\xbf\xbd" "b"},
      {"empty clears", osc("2;x") + osc("2;"), ""},
      {"icon name changes nothing", osc("2;x") + osc("1;y"), "x"},
  };
  for (const Case& c : cases) {
    Rig r;
    r << c.input;
    EXPECT_EQ(r.term().title(), c.title) << c.name;
  }
  EXPECT_EQ(detail::sanitizeTitle("a\tb c"), "ab c");  // the parser never passes C0, the title drops it anyway
}

TEST(Osc, WorkingDirectory) {
  struct Case {
    const char* name;
    std::string arg;
    std::string working;  // "/start" when unchanged
    // The URL as received, with its escapes left undecoded; empty when the directory is local.
    std::string remote;
  };
  const Case cases[] = {
      {"empty host, escapes decoded", "file:///tmp/a%20b", "/tmp/a b", ""},
      {"localhost", "file://localhost/x", "/x", ""},
      {"this machine in another case", "file://MyHost.lan/y", "/y", ""},
      {"scheme in capitals", "FILE:///u", "/u", ""},
      {"another host", "file://other/z", "/start", "file://other/z"},
      {"path without slash", "file:relative", "/start", ""},
      {"slash only once decoded", "file:%2Ftmp", "/start", ""},
      {"other scheme", "http:///x", "/start", ""},
      {"bad escape", "file:///a%zz", "/start", ""},
      {"no path", "file://host", "/start", ""},
  };
  for (const Case& c : cases) {
    Rig r(80, 24, "myhost.LAN");
    // Starting from a known directory tells a rejected URL, which leaves "/start", from one that
    // clears the path.
    r << osc("7;file:///start") << osc("7;" + c.arg);
    EXPECT_EQ(r.term().workingDirectory(), c.working) << c.name;
    EXPECT_EQ(r.term().remoteDirectory(), c.remote) << c.name;
  }
  Rig r(80, 24, "");
  r << osc("7;file://other/z") << osc("7;file:///back");
  EXPECT_EQ(r.term().remoteDirectory(), "") << "a local directory ends the remote one";
  EXPECT_EQ(r.term().workingDirectory(), "/back");
  r << osc("7;file://x/y");
  EXPECT_EQ(r.term().remoteDirectory(), "file://x/y") << "an empty hostname matches no host";
}

TEST(Osc, HyperlinkGoesOnThePenUntilEnded) {
  Rig r;
  // Columns 0 to 4 receive a to e. Both an empty URI and a bare "8" with no fields end the link.
  r << osc("8;id=7;https://example.com/a") << "ab" << osc("8;;") << "c" << osc("8;;https://x") << "d" << osc("8")
    << "e";
  EXPECT_EQ(r.linkAt(0, 0), "https://example.com/a");
  EXPECT_EQ(r.linkAt(0, 1), "https://example.com/a");
  EXPECT_EQ(r.linkAt(0, 2), "");
  EXPECT_EQ(r.linkAt(0, 3), "https://x");
  EXPECT_EQ(r.linkAt(0, 4), "");
  EXPECT_TRUE(r.styleAt(0, 2).isDefault()) << "an ended link leaves the default style";
  // Cells written under the same link share one decor value.
  EXPECT_EQ(r.term().line(0).cells[0].decor, r.term().line(0).cells[1].decor);
}

TEST(Osc, ClipboardWrites) {
  // The limit counts decoded bytes. The encoded form is a third longer and must still fit in the
  // parser's OSC buffer, which discards bytes past kMaxOsc.
  const std::string exact(detail::kMaxClipboard, 'q');
  const std::string over(detail::kMaxClipboard + 1, 'q');
  struct Case {
    const char* name;
    std::string arg;
    // One element per callback call, so an empty list means no call at all, not a call with empty
    // text.
    std::vector<std::string> written;
  };
  const Case cases[] = {
      {"padded", "c;aGVsbG8=", {"hello"}},
      {"unpadded", "p;aGVsbG8", {"hello"}},
      {"no selection letters", ";aGk=", {"hi"}},
      {"at the limit", "c;" + detail::encodeBase64(exact), {exact}},
      {"over the limit", "c;" + detail::encodeBase64(over), {}},
      {"40000 bytes", "c;" + detail::encodeBase64(std::string(40000, 'z')), {}},
      {"read request", "c;?", {}},
      {"empty data", "c;", {}},
      {"no data", "c", {}},
      {"not base64", "c;@@@@", {}},
      {"not UTF-8", "c;" + detail::encodeBase64("\xff\xfe"), {}},
      {"decodes to nothing", "c;====", {}},
  };
  for (const Case& c : cases) {
    Rig r;
    r << osc("52;" + c.arg);
    EXPECT_EQ(r.clipboard, c.written) << c.name;
    EXPECT_EQ(r.replies, "") << c.name;
  }
}

TEST(Osc, ClipboardWithoutCallbackIsIgnored) {
  // Has no clipboard callback, unlike a Rig; the payload is a valid write of "hi".
  Terminal t;
  t.write(osc("52;c;aGk="));  // nothing to check but that nothing breaks
  EXPECT_EQ(t.title(), "");
}

TEST(Osc, ReplayPrefixCarriesTitleAndDirectories) {
  Rig r(80, 24, "here");
  EXPECT_EQ(r.term().modeSequences(), "");
  // The local path is stored decoded and without its query, then encoded again for the prefix. The
  // remote URL is kept verbatim, so %41 does not turn into A.
  r << osc("2;my title") << osc("7;file:///Users/a%20b?") << osc("7;file://far/srv/x%41");
  const std::string prefix = r.term().modeSequences();
  // The local directory must come before the remote one, since replaying a local directory clears
  // the remote.
  EXPECT_EQ(prefix, osc("2;my title") + osc("7;file:///Users/a%20b") + osc("7;file://far/srv/x%41"));
  Rig fresh(80, 24, "here");
  fresh << prefix;
  EXPECT_EQ(fresh.term().title(), "my title");
  EXPECT_EQ(fresh.term().workingDirectory(), "/Users/a b");
  EXPECT_EQ(fresh.term().remoteDirectory(), "file://far/srv/x%41");
}

TEST(Osc, UnknownNumbersChangeNothing) {
  Rig r;
  // One Rig takes all the bodies, so a change made by any of them would still show at the end. The
  // empty body is dispatched too, as an empty string.
  for (const char* body : {"1;x", "3;x", "5;1;?", "13;?", "104", "x;y", "", ";", "7501x"}) r << osc(body);
  EXPECT_EQ(r.replies, "");
  EXPECT_EQ(r.term().title(), "");
  EXPECT_TRUE(r.notes.empty());
}

TEST(Codec, Utf8AndBase64) {
  struct Case {
    std::string in;
    bool valid;
  };
  // The invalid inputs are an overlong slash, the surrogate U+D800, U+110000, a cut-off sequence
  // and a lone continuation byte. An encoded U+FFFD is valid, so validity cannot be judged by
  // looking for replacement characters in decoded text.
  const Case utf8[] = {{"plain", true},           {"\xc3\xa9", true},         {"\xef\xbf\xbd", true},
                       {"\xc0\xaf", false},       {"\xed\xa0\x80", false},    {"\xf4\x90\x80\x80", false},
                       {"a\xe2\x82", false},      {"\x80", false},            {"\xf0\x9f\x98\x80", true}};
  for (const Case& c : utf8) EXPECT_EQ(detail::isUtf8(c.in), c.valid) << c.in;
  using namespace std::string_literals;
  // Lengths 0 to 4 cover every remainder modulo 3, hence every amount of padding. The s suffix
  // keeps the bytes after the embedded zero.
  for (const std::string& s : {""s, "a"s, "ab"s, "abc"s, "abcd"s, "\xff\x00\x01"s}) {
    EXPECT_EQ(detail::decodeBase64Strict(detail::encodeBase64(s), true), s);
  }
  // The flag decides whether padding is required or forbidden. "YQ" carries 12 bits, the 8 of "a"
  // and four zeros, while a single "Y" has only 6, too few for a byte.
  EXPECT_FALSE(detail::decodeBase64Strict("YQ", true));
  EXPECT_EQ(detail::decodeBase64Strict("YQ", false), "a");
  EXPECT_FALSE(detail::decodeBase64Strict("YQ==", false));
  EXPECT_FALSE(detail::decodeBase64Strict("Y", false));
  EXPECT_FALSE(detail::decodeBase64Strict("Y=Q=", true));
}

}  // namespace
}  // namespace norvo::term
