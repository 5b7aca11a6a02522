/*
 * Feeds notification sequences to a terminal and checks what reaches the callback, what is sent
 * back as a reply and what stays pending. Most tests go through the Rig, which records notes and
 * replies, so parsing, gathering and cleaning are checked together. The last test calls the text
 * and base64 helpers directly. Expected titles and bodies are those after cleaning, not the bytes
 * sent.
 */
#include <gtest/gtest.h>

#include "engine/term/detail/codec.h"
#include "engine/term/detail/osc.h"
#include "engine/term/osc_test_support.h"

namespace norvo::term {
namespace {

using testing::Note;
using testing::Rig;

using testing::osc;

TEST(Notifications, Forms) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<Note> notes;
  };
  const std::string body1500(1500, 'b');
  // In the cut case, 1023 letters and the space fill the 1024 characters, and trimming then
  // removes the space. In the bad base64 case the first chunk is dropped before an entry exists,
  // so the body arrives without a title. Where identifiers are kept apart, the last sequence has
  // no text and only ends the note begun first.
  const Case cases[] = {
      {"OSC 9 message", osc("9;Build done"), {{"", "Build done"}}},
      {"OSC 9 with a number only", osc("9;42"), {}},
      {"OSC 9 progress is no notification", osc("9;4;1;50"), {}},
      {"OSC 9 other numbered form", osc("9;12;x"), {}},
      {"OSC 9 empty", osc("9;"), {}},
      {"OSC 9 text with a ;", osc("9;a;b"), {{"", "a;b"}}},
      {"OSC 777 body keeps later ;", osc("777;notify;Title;a;b"), {{"Title", "a;b"}}},
      {"OSC 777 without title", osc("777;notify;just body"), {{"", "just body"}}},
      {"OSC 777 other word", osc("777;other;T;B"), {}},
      {"OSC 777 word alone", osc("777;notify"), {}},
      {"spaces and controls give nothing", osc("777;notify;   ;\xc2\x85\xc2\x9f"), {}},
      {"trimmed", osc("777;notify;  T  ;\xe2\x80\x83 B \xef\xbf\xbd"), {{"T", "B"}}},
      {"body cut to 1024 then trimmed", osc("9;" + std::string(1023, 'b') + " " + body1500), {{"", std::string(1023, 'b')}}},
      {"OSC 99 title", osc("99;;Hello"), {{"Hello", ""}}},
      {"OSC 99 chunks", osc("99;i=a:d=0;Hello") + osc("99;i=a:p=body;World"), {{"Hello", "World"}}},
      {"OSC 99 identifiers cleaned alike", osc("99;i=a/b:d=0;X") + osc("99;i=ab:p=body;Y"), {{"X", "Y"}}},
      {"OSC 99 identifiers apart", osc("99;i=a:d=0;X") + osc("99;i=b:p=body;Y") + osc("99;i=a;"),
       {{"", "Y"}, {"X", ""}}},
      {"OSC 99 base64", osc("99;e=1;SGk=") + osc("99;e=1;SGk"), {{"Hi", ""}, {"Hi", ""}}},
      {"OSC 99 bad base64 leaves nothing pending", osc("99;i=x:e=1:d=0;!!!") + osc("99;i=x:p=body;B"), {{"", "B"}}},
      {"OSC 99 other kinds ignored", osc("99;i=k:p=icon;abc") + osc("99;i=k:p=close;"), {}},
      {"OSC 99 later key wins", osc("99;p=body:p=title;T"), {{"T", ""}}},
      {"OSC 99 d other than 0 ends", osc("99;i=q:d=1;A") + osc("99;i=q;B"), {{"A", ""}, {"B", ""}}},
      {"full reset drops pending notes", osc("99;i=r:d=0;A") + "\x1b" "c" + osc("99;i=r:p=body;B"), {{"", "B"}}},
  };
  for (const Case& c : cases) {
    Rig r;
    r << c.input;
    EXPECT_EQ(r.notes, c.notes) << c.name;
    EXPECT_EQ(r.replies, "") << c.name;
    // Each case must finish or drop the notes it starts; one left pending fails here.
    EXPECT_TRUE(r.emu().side.pendingNotes.empty()) << c.name;
  }
}

TEST(Notifications, CapabilityQueryReplies) {
  Rig r;
  // The second query ends differently from the first, and its reply must end the same way. Its
  // identifier comes back cleaned, as n1, and its payload is ignored.
  r << osc("99;p=?") << osc("99;i=n1!:p=?;ignored", false);
  EXPECT_EQ(r.replies, osc("99;i=:p=?;a=focus:o=always:p=title,body") +
                           osc("99;i=n1:p=?;a=focus:o=always:p=title,body", false));
  EXPECT_TRUE(r.notes.empty());
}

TEST(Notifications, PendingLimit) {
  Rig r;
  // With d=0 each note stays open and holds its place.
  for (size_t i = 0; i < detail::kMaxPending; ++i) r << osc("99;i=n" + std::to_string(i) + ":d=0;T" + std::to_string(i));
  r << osc("99;i=late;L");
  EXPECT_TRUE(r.notes.empty()) << "a seventeenth identifier is dropped";
  // A known identifier is still accepted when all places are taken, and finishing it frees the one
  // that the next note needs.
  r << osc("99;i=n3:p=body;done");
  EXPECT_EQ(r.notes, (std::vector<Note>{{"T3", "done"}}));
  r << osc("99;i=late;L");
  EXPECT_EQ(r.notes.back(), (Note{"L", ""})) << "a place came free";
}

TEST(Notifications, ChunkPastTheGatherLimitIsDroppedAlone) {
  Rig r;
  // The middle chunk would make 8300 bytes and is dropped, while the last brings the total to
  // 8192. The title counts with all its 8000 bytes, since it is cut only when the note is shown.
  r << osc("99;i=z:d=0;" + std::string(8000, 'a')) << osc("99;i=z:p=body:d=0;" + std::string(300, 'b'))
    << osc("99;i=z:p=body;" + std::string(192, 'c'));
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0].title, std::string(detail::kMaxNoteTitle, 'a'));
  EXPECT_EQ(r.notes[0].body, std::string(192, 'c')) << "8000 + 192 bytes fit exactly";
}

TEST(Notifications, WithoutCallbackNothingBreaks) {
  Terminal t;
  t.write(osc("9;hello"));
  // Chunks are gathered even when nobody listens; the callback matters only once a note is
  // complete.
  t.write(osc("99;i=a:d=0;x"));
  EXPECT_EQ(t.emulator().side.pendingNotes.size(), 1u);
}

TEST(Notifications, PlainText) {
  // The literals are split so that the hex escapes do not take in the letters after them. The
  // stray byte and the control U+009C both vanish.
  EXPECT_EQ(detail::plainText("\xff" "ab\xc2\x9c" "c", 10), "abc");
  EXPECT_EQ(detail::plainText("abcdef", 3), "abc");
  EXPECT_EQ(detail::plainText(" \xc2\xa0x y\xe3\x80\x80", 10), "x y");
  // One character is kept, although it takes three bytes.
  EXPECT_EQ(detail::plainText("\xe2\x82\xac\xe2\x82\xac", 1), "\xe2\x82\xac");
  EXPECT_EQ(detail::decodeBase64("SGk="), "Hi");
  EXPECT_EQ(detail::decodeBase64("SGk"), "Hi");
  EXPECT_EQ(detail::decodeBase64("SGk=="), "Hi") << "extra padding is removed before the second try";
  // A single base64 digit carries six bits, too few for a byte.
  EXPECT_FALSE(detail::decodeBase64("S"));
}

}  // namespace
}  // namespace norvo::term
