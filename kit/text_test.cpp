/*
 * Tables of inputs and exact outputs for the three display functions, weighted towards their
 * boundaries. `trimmed` has no test of its own and is exercised through `sentenceCased`. The cases
 * also record results that may look odd, such as "?." at the end of a question, so a change to
 * those rules shows up here.
 */
#include "kit/text.h"

#include <gtest/gtest.h>

namespace norvo::kit {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ElapsedText, WholeUnitsTruncatedAtEachStep) {
  // A fixed instant keeps the results independent of the clock.
  const auto start = std::chrono::system_clock::time_point(seconds(1'700'000'000));
  struct Case {
    milliseconds span;
    std::string_view want;
  };
  // Each unit is tried at its first value and just below the next: 3599 s is 59 m and 59 s, and
  // the seconds are dropped. Of the negative spans, -1 ms already truncates to zero, while -90'000
  // s needs the clamp.
  const Case cases[] = {
      {milliseconds(0), "0 s"},          {milliseconds(59'900), "59 s"},
      {seconds(60), "1 m"},              {seconds(3599), "59 m"},
      {seconds(3600), "1 h 0 m"},        {seconds(86399), "23 h 59 m"},
      {seconds(86400), "1 d"},           {seconds(86400 * 400 + 5), "400 d"},
      {milliseconds(-1), "0 s"},         {seconds(-90'000), "0 s"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.span.count());
    EXPECT_EQ(elapsedText(start, start + k.span), k.want);
  }
}

TEST(SentenceCased, MakesASentenceOfAMessage) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  // One character outside a to z anywhere in the first word keeps it as it is: the colon in
  // "ssh:", the digit in "x11", the accent in "élan". A tab ends the word just as a space does.
  const Case cases[] = {
      {"operation timed out", "Operation timed out."},
      {"ssh: no key found", "ssh: no key found."},
      {"  Already done.\n", "Already done."},
      {"Done.", "Done."},
      {"", ""},
      {"   \n\t ", ""},
      {"\u00a0\u2028", ""},  // Unicode spaces and separators count as white space
      {"\n  host unreachable \r\n", "Host unreachable."},
      {"is it up?", "Is it up?."},
      {"stop!", "stop!."},  // "!" is not a letter: the word stays
      {"x11 forwarding refused", "x11 forwarding refused."},
      {"can't connect", "can't connect."},
      {"well-known port", "well-known port."},
      {"élan lost", "élan lost."},
      {"a", "A."},
      {"tab\tafter", "Tab\tafter."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(sentenceCased(k.text), k.want);
  }
}

TEST(ClauseCased, MakesAClauseOfAMessage) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  // The accented capital takes two bytes, so that case fails if the second character is looked for
  // at byte 1.
  const Case cases[] = {
      {"Permission denied.", "permission denied"},
      {"permission denied", "permission denied"},
      {"SFTP failed", "SFTP failed"},  // a second capital: an acronym keeps its case
      {"X11 refused", "X11 refused"},  // a digit second keeps the first letter
      {"A", "a"},                      // one character alone is lower-cased
      {"A.", "a"},
      {"Done..", "done."},  // one final full stop only
      {"\u00c9tat perdu", "\u00e9tat perdu"},
      {"", ""},
      {".", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(clauseCased(k.text), k.want);
  }
}

}  // namespace
}  // namespace norvo::kit
