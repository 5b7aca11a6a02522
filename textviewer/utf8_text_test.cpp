// UTF-8 decoding, the split before an unfinished character, and line starts,
// the last checked against GNU wc on generated multi-megabyte files.
#include "textviewer/utf8_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "base/testing/temp_dir.h"
#include "textviewer/file_text_build.h"
#include "textviewer/file_text_model.h"

namespace norvo::textviewer {
namespace {

std::string utf8TestBytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(Utf8Decode, EachMaximalSubpartBecomesOneReplacement) {
  const auto decoded = decodeUTF8(utf8TestBytes({0x61, 0xF1, 0x80, 0x80, 0xE1, 0x80, 0xC2, 0x62, 0x80, 0x63, 0x80, 0xBF, 0x64}));
  EXPECT_EQ(decoded.text, u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd");
  EXPECT_FALSE(decoded.valid);

  const std::pair<std::string, std::u16string> rows[] = {
      {"", u""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"é€\U0001F600"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},              // overlong: C0 leads nothing
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},    // overlong three-byte form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},    // a surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xEF\xBF\xBD", u"\uFFFD"},                // a real U+FFFD is valid
  };
  for (const auto& [bytes, text] : rows) EXPECT_EQ(decodeUTF8(bytes).text, text);
  EXPECT_TRUE(decodeUTF8("\xEF\xBF\xBD").valid);
}

TEST(Utf8Decode, EncodingGivesValidBytesBack) {
  const std::string bytes = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  EXPECT_EQ(encodeUTF8(decodeUTF8(bytes).text), bytes);
  EXPECT_EQ(encodeUTF8(u"\xD800x"), "\xEF\xBF\xBDx");
}

TEST(Utf8Split, HoldsBackOnlyAnUnfinishedLastCharacter) {
  struct Row {
    std::string bytes;
    std::u16string text;
    std::string tail;
  };
  const Row rows[] = {
      {"", u"", ""},
      {"ab", u"ab", ""},
      {"a\xC3", u"a", "\xC3"},                        // 2-byte tail
      {"a\xE2\x82", u"a", "\xE2\x82"},                // 3-byte tail
      {"a\xF0\x9F\x98", u"a", "\xF0\x9F\x98"},        // 4-byte tail
      {"a\xF0\x9F\x98\x80", u"a\U0001F600", ""},      // complete
      {"a\x80\x80\x80\x80", u"a\uFFFD\uFFFD\uFFFD\uFFFD", ""},  // four continuation bytes
      {"\x80\x80", u"\uFFFD\uFFFD", ""},              // only continuation bytes
  };
  for (const auto& row : rows) {
    const SplitUTF8 split = FileTextModel::splitUTF8(row.bytes);
    EXPECT_EQ(split.text, row.text);
    EXPECT_EQ(split.tail, row.tail);
  }
}

TEST(LineStarts, OnlyLineFeedsBeginLines) {
  EXPECT_EQ(FileTextBuild::lineStartsOf(u"a\nb\n", 0, true), (std::vector<std::int64_t>{0, 2}));
  EXPECT_EQ(FileTextBuild::lineStartsOf(u"", 0, true), std::vector<std::int64_t>{});
  EXPECT_EQ(FileTextBuild::lineStartsOf(u"a\r\nb", 0, true), (std::vector<std::int64_t>{0, 3}));
  // A piece appended mid-line begins no line of its own.
  EXPECT_EQ(FileTextBuild::lineStartsOf(u"x\ny", 10, false), (std::vector<std::int64_t>{12}));
  EXPECT_EQ(FileTextBuild::lineStartsOf(u"\n\n", 5, true), (std::vector<std::int64_t>{5, 6}));
  // A line feed at each place of a longer text, beside units that differ
  // from it by one bit or in the high byte only: each begins exactly the
  // unit after it.
  for (char16_t near : {u'\v', u'\x0B0A', u'\x800A', u'\x000B', u'\x0000'}) {
    for (std::size_t at = 0; at < 11; ++at) {
      std::u16string text(12, near);
      text[at] = u'\n';
      EXPECT_EQ(FileTextBuild::lineStartsOf(text, 0, false), (std::vector<std::int64_t>{std::int64_t(at) + 1}))
          << "feed at " << at << " beside " << int(near);
    }
  }
}

// Line starts of generated files of a few megabytes count as GNU wc -l does,
// plus one when the text does not end in a line feed.
TEST(LineStarts, MatchWcOnGeneratedFiles) {
  base::testing::TempDir dir("nv-linestarts");
  std::mt19937 random(4242);
  const std::string pieces[] = {"word ", "\r", "é", "€", "\xF0\x9F\x98\x80", "\t", "12345 "};
  for (bool endsInLineFeed : {true, false}) {
    std::string bytes;
    while (bytes.size() < 3'000'000) {
      for (int i = 0, n = static_cast<int>(random() % 30); i < n; ++i) bytes += pieces[random() % std::size(pieces)];
      bytes += random() % 7 == 0 ? "\n\n" : "\n";
    }
    if (!endsInLineFeed) bytes += "tail";
    const auto path = dir.path() / "lines.txt";
    std::ofstream(path, std::ios::binary) << bytes;
    FILE* pipe = ::popen(("wc -l < " + path.string()).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    long counted = -1;
    ASSERT_EQ(std::fscanf(pipe, "%ld", &counted), 1);
    ::pclose(pipe);
    const auto starts = FileTextBuild::lineStartsOf(decodeUTF8(bytes).text, 0, true);
    EXPECT_EQ(static_cast<long>(starts.size()), counted + (endsInLineFeed ? 0 : 1));
  }
}

}  // namespace
}  // namespace norvo::textviewer
