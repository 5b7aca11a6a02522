#include "corebridge/received.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corebridge/coding.h"

namespace norvo::corebridge {
namespace {

namespace v1 = core::v1;

// A frame of `lines` history lines, some marked and some with two runs, and
// one changed row, as a stream's frames look.
v1::CoreToApp frameOf(std::uint64_t seq, int lines) {
  v1::CoreToApp m;
  auto* f = m.mutable_frame();
  f->set_terminal_id(1);
  f->set_seq(seq);
  f->set_scrolled(static_cast<std::uint64_t>(lines));
  for (int i = 0; i < lines; ++i) {
    auto* line = f->add_history_append();
    line->add_runs()->set_text("line " + std::to_string(i) + " of frame " + std::to_string(seq));
    if (i % 3 == 0) {
      auto* run = line->add_runs();
      run->set_style(1);
      run->set_text("styled");
    }
    if (i % 5 == 0) line->set_wrapped(true);
    if (i % 7 == 0) line->mutable_mark();
  }
  f->add_styles()->set_flags(1);
  auto* row = f->add_changed_rows();
  row->set_index(3);
  row->mutable_line()->add_runs()->set_text("$ ");
  f->mutable_cursor()->set_row(3);
  return m;
}

v1::CoreToApp logOf(const std::string& text) {
  v1::CoreToApp m;
  m.mutable_log()->set_message(text);
  return m;
}

std::string bytesOf(const v1::CoreToApp& m) { return *encode(m); }

// A stream of messages through one pool decodes each exactly as a fresh
// message would, whatever the message before it held: a smaller frame after
// a larger one, a frame after a log, a log after a frame, an empty message,
// a frame followed by a later field that takes the oneof, a frame after
// bytes the app does not know.
TEST(ReceivedPool, EachMessageDecodesAsIntoAFreshOne) {
  std::vector<std::string> stream = {
      bytesOf(frameOf(1, 300)), bytesOf(frameOf(2, 20)), bytesOf(frameOf(3, 0)), bytesOf(logOf("between")),
      bytesOf(frameOf(4, 50)),  std::string(),            bytesOf(frameOf(5, 10)),
  };
  // A frame, then a log in the same message: the later field wins.
  stream.push_back(bytesOf(frameOf(6, 40)) + bytesOf(logOf("later")));
  stream.push_back(bytesOf(frameOf(7, 40)));
  // A field the app does not know (number 999, a varint) before a frame.
  stream.push_back(std::string("\xb8\x3e\x05", 3) + bytesOf(frameOf(8, 5)));
  stream.push_back(bytesOf(frameOf(9, 5)) + std::string("\xb8\x3e\x05", 3));
  stream.push_back(bytesOf(frameOf(10, 5)));

  ReceivedPool pool;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    SCOPED_TRACE(i);
    auto fresh = decode<v1::CoreToApp>(stream[i]);
    ASSERT_TRUE(fresh.has_value());
    auto pooled = pool.decode(stream[i]);
    ASSERT_TRUE(pooled.has_value());
    EXPECT_EQ((*pooled)->kind_case(), fresh->kind_case());
    EXPECT_EQ((*pooled)->SerializeAsString(), fresh->SerializeAsString());
  }
}

// A message still held is never decoded into: the next one takes another,
// and each comes back to the pool when its last holder lets go.
TEST(ReceivedPool, HeldMessagesStayAsTheyWereAndComeBackWhenLetGo) {
  ReceivedPool pool;
  const std::string first = bytesOf(frameOf(1, 30));
  std::vector<Received> held;
  for (std::uint64_t seq = 1; seq <= kKeptMessages + 1; ++seq) held.push_back(*pool.decode(bytesOf(frameOf(seq, 30))));
  EXPECT_EQ(held.front()->SerializeAsString(), first);
  EXPECT_EQ(pool.kept(), 0u);
  held.clear();
  EXPECT_EQ(pool.kept(), kKeptMessages) << "at most kKeptMessages are kept";

  auto again = pool.decode(bytesOf(frameOf(9, 2)));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(pool.kept(), kKeptMessages - 1);
  EXPECT_EQ((*again)->frame().history_append_size(), 2);
}

// A message decoded from more than kKeptMessageBytes is freed, so a burst of
// large frames leaves no large messages behind; one of exactly the limit is
// kept.
TEST(ReceivedPool, OnlyMessagesUpToTheLimitAreKept) {
  auto sized = [](std::size_t size) {
    v1::CoreToApp m = logOf("");
    const std::size_t overhead = bytesOf(logOf(std::string(size, 'x'))).size() - size;
    m.mutable_log()->set_message(std::string(size - overhead, 'x'));
    return bytesOf(m);
  };
  ReceivedPool pool;
  const std::string atLimit = sized(kKeptMessageBytes);
  ASSERT_EQ(atLimit.size(), kKeptMessageBytes);
  { auto m = pool.decode(sized(kKeptMessageBytes + 1)); }
  EXPECT_EQ(pool.kept(), 0u);
  { auto m = pool.decode(atLimit); }
  EXPECT_EQ(pool.kept(), 1u);
}

TEST(ReceivedPool, UndecodableBytesFailWithTheirFault) {
  ReceivedPool pool;
  { auto m = pool.decode(bytesOf(frameOf(1, 10))); }
  const std::string truncated = bytesOf(frameOf(2, 10)).substr(0, 40);
  auto bad = pool.decode(truncated);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), decode<v1::CoreToApp>(truncated).error().text());
  auto good = pool.decode(bytesOf(logOf("after")));
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ((*good)->log().message(), "after");
}

}  // namespace
}  // namespace norvo::corebridge
