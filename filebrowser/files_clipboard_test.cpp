/*
 * Checks the text side of the clipboard on plain strings: splitting pasted text into paths, host
 * items as JSON lines, and the test for a common host. Only free functions and a static one are
 * called, so no shared clipboard is touched and the tests may run in any order.
 */
#include "filebrowser/files_clipboard.h"

#include <gtest/gtest.h>

namespace norvo::filebrowser {
namespace {

TEST(FilesClipboardText, PastedPathsSplitAtEveryLineBreak) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"spaces, an empty line, CRLF and a relative name", "  /etc/hosts  \n\nnotes.txt\r\n/var/log",
       {"/etc/hosts", "/var/log"}},
      {"CR alone", "/a\r/b", {"/a", "/b"}},
      {"CRLF is one break", "/a\r\n/b\r\n", {"/a", "/b"}},
      {"vertical tab", "/a\v/b", {"/a", "/b"}},
      {"form feed", "/a\f/b", {"/a", "/b"}},
      {"next line U+0085", "/a\xC2\x85/b", {"/a", "/b"}},
      {"line separator U+2028", "/a\xE2\x80\xA8/b", {"/a", "/b"}},
      {"paragraph separator U+2029", "/a\xE2\x80\xA9/b", {"/a", "/b"}},
      {"tabs trimmed, inner spaces kept", "\t/my files/a b\t", {"/my files/a b"}},
      {"no-break space after a C2 byte", "/caf\xC3\xA9/\xC2\xA0x", {"/caf\xC3\xA9/\xC2\xA0x"}},
      {"nothing", "", {}},
  };
  // The name is printed on failure, since the breaks themselves are hard to see in the output.
  for (const Case& c : cases) EXPECT_EQ(pastedPathsOf(c.text), c.paths) << c.name;
}

TEST(FilesClipboardText, HostItemsAreJsonOfHostThenPathAndBadLinesAreSkipped) {
  EXPECT_EQ(encodeHostItem({"ann@box:2222", "/srv/a \"b\""}), R"({"host":"ann@box:2222","path":"/srv/a \"b\""})");
  // Of the three added lines, the first is no JSON and the second lacks a path. The third decodes
  // although its keys are swapped and one is unknown.
  const std::string lines = encodeHostItemLines({{"ann@box", "/a"}, {"@this-device", "/b"}}) +
                            "\nnot json\n{\"host\":\"h\"}\n{\"path\":\"/c\",\"host\":\"h\",\"extra\":1}";
  EXPECT_EQ(decodeHostItemLines(lines),
            (std::vector<HostItem>{{"ann@box", "/a"}, {"@this-device", "/b"}, {"h", "/c"}}));
}

TEST(FilesClipboardText, AllOnHostNeedsAtLeastOneItem) {
  EXPECT_FALSE(HostItem::allOnHost({}, "h"));
  EXPECT_TRUE(HostItem::allOnHost({{"h", "/a"}, {"h", "/b"}}, "h"));
  EXPECT_FALSE(HostItem::allOnHost({{"h", "/a"}, {"g", "/b"}}, "h"));
}

}  // namespace
}  // namespace norvo::filebrowser
