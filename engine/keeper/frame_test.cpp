/*
 * Checks the keeper's frame format from both sides: bytes built by the encoders are compared with
 * literal layouts, and bytes fed to a FrameReader must come back as the same frames or as a fixed
 * error text. A frame is a four-byte big-endian length, a kind byte and the payload, and the
 * length counts the kind byte too. The reader is driven either over a real socket pair, where a
 * Pipe owns both ends, or by a callback that serves a string and records the size of each read.
 */
#include "engine/keeper/frame.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace norvo::keeper {
namespace {

// The cast to unsigned char keeps bytes from 0x80 up from being sign-extended before they are
// shifted into place.
std::uint32_t lengthField(const std::string& frame) {
  auto b = [&](int i) { return std::uint32_t{static_cast<unsigned char>(frame[i])}; };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

TEST(Frame, EncodeFrameAtAndPastTheLimit) {
  auto atLimit = encodeFrame(kFrameOutput, std::string(kMaxPayload, 'x'));
  ASSERT_TRUE(atLimit);
  EXPECT_EQ(lengthField(*atLimit), kMaxFrame);
  EXPECT_EQ(atLimit->size(), kHeaderSize + kMaxPayload);
  EXPECT_EQ(static_cast<FrameKind>((*atLimit)[4]), kFrameOutput);

  // One byte past the limit is refused rather than cut. The size in the message is the payload's
  // alone: 1,048,575 + 1, without the kind byte.
  auto over = encodeFrame(kFrameOutput, std::string(kMaxPayload + 1, 'x'));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "keeper: frame of 1048576 bytes is too large");

  auto empty = encodeFrame(kFrameReplayEnd, "");
  ASSERT_TRUE(empty);
  // The explicit 5 matters: built from the bare literal, the string would end at its first NUL.
  // Length 1 is the kind byte alone.
  EXPECT_EQ(*empty, std::string("\0\0\0\1\3", 5));
}

TEST(Frame, EncodeBytesCutsStreams) {
  // An empty stream gives no frame at all, unlike encodeFrame with an empty payload. 2,097,151 is
  // two full payloads of 1,048,575 and one byte over.
  struct Case {
    std::size_t size;
    std::vector<std::size_t> payloads;
  } cases[] = {
      {0, {}},
      {1, {1}},
      {kMaxPayload, {kMaxPayload}},
      {kMaxPayload + 1, {kMaxPayload, 1}},
      {2'097'151, {kMaxPayload, kMaxPayload, 1}},
  };
  for (const auto& c : cases) {
    std::string data(c.size, '\0');
    // The pattern repeats every 256 bytes and a full payload is not a multiple of that, so swapped
    // pieces would show in the joined data.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    auto frames = encodeBytes(kFrameInput, data);
    ASSERT_EQ(frames.size(), c.payloads.size()) << c.size;
    std::string joined;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(lengthField(frames[i]), c.payloads[i] + 1);
      EXPECT_EQ(static_cast<FrameKind>(frames[i][4]), kFrameInput);
      joined += frames[i].substr(kHeaderSize);
    }
    EXPECT_EQ(joined, data);
  }
}

TEST(Frame, SizePayloads) {
  EXPECT_EQ(sizePayload(0x1234, 0x0056), std::string("\x12\x34\x00\x56", 4));
  EXPECT_EQ(sizePayload(65536 + 80, 24), sizePayload(80, 24));  // low 16 bits
  EXPECT_EQ(sizeOf(sizePayload(120, 40)), (TermSize{120, 40}));
  EXPECT_EQ(sizeOf(sizePayload(65535, 65535)), (TermSize{65535, 65535}));
  // Only four bytes with both sides nonzero make a size: one byte short, one too many, a zero side
  // and nothing at all are each refused.
  for (std::string bad : {std::string("\0\x50\0", 3), std::string("\0\x50\0\x18\0", 5), sizePayload(0, 24),
                          sizePayload(80, 0), std::string()}) {
    EXPECT_FALSE(sizeOf(bad)) << bad.size();
  }
}

// A reader over one end of a socket pair, the other end written by the test.
struct Pipe {
  int fds[2];
  Pipe() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~Pipe() {
    ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
  }
  void send(const std::string& bytes) { ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
  void end() {
    ::close(fds[1]);
    // Marks the end as closed, so the destructor does not close the same descriptor number again.
    fds[1] = -1;
  }
};

TEST(Frame, ReadsFramesOfEverySizeThroughASmallBuffer) {
  Pipe p;
  const std::string big(kMaxPayload, 'b');
  // Writes from a second thread because the big frame may not fit in the socket's buffer: write
  // would then block until the reader below drains it.
  std::jthread writer([&] {
    p.send(*encodeFrame(kFrameHello, "{}"));
    p.send(*encodeFrame(kFrameReplayEnd, ""));
    p.send(*encodeFrame(kFrameOutput, big));
    p.send(*encodeFrame(255, "x"));  // unassigned kinds are read like any other
    p.end();
  });
  FrameReader r = FrameReader::forFd(p.fds[0], kKeeperReadBuffer);
  std::vector<Frame> got;
  for (;;) {
    auto f = r.readFrame();
    if (!f) {
      // A stream that ends between two frames gives this text; one cut within a frame gives
      // another (see RejectsBadLengthsAndCutStreams).
      EXPECT_EQ(f.error().text(), kEndOfStream);
      break;
    }
    got.push_back(std::move(*f));
  }
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].kind, kFrameHello);
  EXPECT_EQ(got[0].payload, "{}");
  EXPECT_EQ(got[1].payload, "");
  EXPECT_EQ(got[2].payload, big);
  EXPECT_EQ(got[3].kind, 255);
}

// A burst of small frames is read in ever larger steps up to the buffer's
// size, and once the stream goes quiet the buffer is back to its start size;
// no frame is lost or cut where the buffer changes.
TEST(Frame, ReadBufferGrowsInABurstAndShrinksWhenQuiet) {
  std::string stream;
  std::vector<std::string> sent;
  auto add = [&](std::size_t n) {
    // Neighbouring frames get different letters, so a frame lost or joined to the next fails the
    // payload comparison.
    sent.push_back(std::string(n, static_cast<char>('a' + sent.size() % 26)));
    stream += *encodeFrame(kFrameOutput, sent.back());
  };
  for (int i = 0; i < 3000; ++i) add(100 + static_cast<std::size_t>(i % 7) * 90);
  const std::size_t burst = stream.size();
  // Each is 45 bytes with its header, the most the callback hands out per read after the burst.
  for (int i = 0; i < 5; ++i) add(40);
  std::size_t pos = 0;
  std::vector<std::size_t> asked;
  FrameReader r(
      [&](char* buf, std::size_t len) -> base::Result<std::size_t> {
        asked.push_back(len);
        // The whole burst is there at once; after it, one frame per read.
        const std::size_t n = pos < burst ? std::min(len, burst - pos) : std::min({len, stream.size() - pos, std::size_t{45}});
        std::memcpy(buf, stream.data() + pos, n);
        pos += n;
        return n;
      },
      kClientReadBuffer);
  for (const std::string& want : sent) {
    auto f = r.readFrame();
    ASSERT_TRUE(f);
    ASSERT_EQ(f->payload, want);
  }
  const std::size_t start = FrameReader::kStartReadBuffer;
  // Keeps the begin() + 6 below within the vector.
  ASSERT_GE(asked.size(), 7u);
  EXPECT_EQ(std::vector(asked.begin(), asked.begin() + 6),
            (std::vector<std::size_t>{start, 2 * start, 4 * start, 8 * start, 16 * start, kClientReadBuffer}));
  EXPECT_EQ(*std::max_element(asked.begin(), asked.end()), kClientReadBuffer);
  EXPECT_EQ(asked.back(), start);
}

TEST(Frame, RejectsBadLengthsAndCutStreams) {
  // A length must be at least 1, for the kind byte, and at most kMaxFrame. The fourth case
  // announces 5 bytes but brings 3; the last ends within the length itself.
  struct Case {
    std::string bytes;
    std::string error;
  } cases[] = {
      {std::string("\0\0\0\0\2", 5), kBadFrameLength},
      {std::string("\0\x10\0\1\2", 5), kBadFrameLength},  // 1,048,577
      {std::string("\xff\xff\xff\xff\2", 5), kBadFrameLength},
      {std::string("\0\0\0\5\2ab", 7), "keeper: stream ended inside a frame"},
      {std::string("\0\0", 2), "keeper: stream ended inside a frame"},
  };
  for (const auto& c : cases) {
    Pipe p;
    p.send(c.bytes);
    p.end();
    FrameReader r = FrameReader::forFd(p.fds[0], kKeeperReadBuffer);
    auto f = r.readFrame();
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().text(), c.error);
  }
}

}  // namespace
}  // namespace norvo::keeper
