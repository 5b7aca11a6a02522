/*
 * Feeds hand-written byte sequences to a codec and compares replies, terminal data and encoded
 * output with literal bytes, no socket involved. Apart from the opening check, the tests start
 * from fresh(), whose three opening requests are still unanswered, and that decides which server
 * messages deserve a reply. Several inputs are cut between calls to show that a half-read command
 * is carried over.
 */
#include "engine/telnet/codec.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace norvo::telnet {
namespace {

// Takes ints because values above 127 would be a narrowing error in a braced list of signed chars.
// Appending one by one also keeps zero bytes, at which a C string would end.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out += static_cast<char>(v);
  return out;
}

constexpr int IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252, DO = 253, DONT = 254;

Codec fresh(int cols = 80, int rows = 24) { return newCodec(cols, rows).first; }

TEST(Codec, OpeningBytes) {
  auto [codec, opening] = newCodec(80, 24);
  EXPECT_EQ(opening, bytes({255, 253, 3, 255, 251, 24, 255, 251, 31}));
  // An offer alone does not switch the option on; that takes the server's DO.
  EXPECT_FALSE(codec.us(kOptNAWS));
}

struct NegotiationCase {
  const char* name;
  std::string server;
  std::string reply;
};

TEST(Codec, Negotiation) {
  const std::string naws80x24 = bytes({255, 250, 31, 0, 80, 0, 24, 255, 240});
  // Replies depend on what the opening asked for. WILL 3 answers our own DO and gets silence,
  // whereas WILL 1 is the server's idea and gets DO 1. DO 31 draws no WILL, as that was already
  // sent, but brings the window size.
  const std::vector<NegotiationCase> cases = {
      {"asked for SGA", bytes({IAC, WILL, 3}), ""},
      {"offers echo", bytes({IAC, WILL, 1}), bytes({IAC, DO, 1})},
      {"offers echo twice", bytes({IAC, WILL, 1, IAC, WILL, 1}), bytes({IAC, DO, 1})},
      {"offers unknown", bytes({IAC, WILL, 34}), bytes({IAC, DONT, 34})},
      {"refuses SGA we asked for", bytes({IAC, WONT, 3}), ""},
      {"stops echo", bytes({IAC, WILL, 1, IAC, WONT, 1}), bytes({IAC, DO, 1, IAC, DONT, 1})},
      {"asks NAWS we offered", bytes({IAC, DO, 31}), naws80x24},
      {"asks echo of us", bytes({IAC, DO, 1}), bytes({IAC, WONT, 1})},
      {"asks binary", bytes({IAC, DO, 0}), bytes({IAC, WILL, 0})},
      {"asks terminal type twice", bytes({IAC, DO, 24, IAC, DO, 24}), ""},
      {"withdraws NAWS", bytes({IAC, DO, 31, IAC, DONT, 31}), naws80x24 + bytes({IAC, WONT, 31})},
      {"dont for something we never did", bytes({IAC, DONT, 1}), ""},
      {"terminal type before it is agreed", bytes({IAC, SB, 24, 1, IAC, SE}), ""},
      {"terminal type", bytes({IAC, DO, 24, IAC, SB, 24, 1, IAC, SE}),
       bytes({255, 250, 24, 0}) + "XTERM-256COLOR" + bytes({255, 240})},
      {"other subnegotiation", bytes({IAC, DO, 24, IAC, SB, 24, 1, 9, IAC, SE}), ""},
  };
  for (const auto& c : cases) {
    // A new codec per case, as option bits left by one case would change the replies of the next.
    Codec codec = fresh();
    auto got = codec.receive(c.server);
    EXPECT_EQ(got.reply, c.reply) << c.name;
    EXPECT_EQ(got.data, "") << c.name;
  }
}

TEST(Codec, TerminalTypeSplitOverReadsAnswersOnce) {
  Codec codec = fresh();
  codec.receive(bytes({IAC, DO, 24}));
  std::string reply;
  // The cuts fall after SB and between the closing IAC and SE, so both the collected bytes and the
  // pending IAC have to survive a call.
  for (const auto& part : {bytes({IAC, SB}), bytes({24, 1, IAC}), bytes({SE})}) reply += codec.receive(part).reply;
  EXPECT_EQ(reply, bytes({255, 250, 24, 0}) + "XTERM-256COLOR" + bytes({255, 240}));
}

TEST(Codec, ResizeOnlyOnceNAWSIsAgreed) {
  Codec codec = fresh();
  EXPECT_EQ(codec.resize(100, 40), std::nullopt);
  // The size asked for before the server agreed goes out when it does.
  EXPECT_EQ(codec.receive(bytes({IAC, DO, 31})).reply, bytes({255, 250, 31, 0, 100, 0, 40, 255, 240}));
  // 300 is 1 * 256 + 44, and the low byte of 255 is doubled to escape it.
  EXPECT_EQ(codec.resize(300, 255), bytes({255, 250, 31, 1, 44, 0, 255, 255, 255, 240}));
  // 70000 is clamped to 65535, two bytes of 255 that are each doubled, and -3 is clamped to 0.
  EXPECT_EQ(codec.resize(70000, -3), bytes({255, 250, 31, 255, 255, 255, 255, 0, 0, 255, 240}));
}

struct DataCase {
  const char* name;
  std::vector<std::string> reads;
  std::string data;
};

TEST(Codec, ServerData) {
  const std::vector<DataCase> cases = {
      {"plain", {"hello"}, "hello"},
      {"CR NUL split over reads", {"a\r", bytes({0})}, "a\r"},
      {"CR LF kept", {"a\r\nb"}, "a\r\nb"},
      {"NUL elsewhere kept", {bytes({'a', 0, 'b'})}, bytes({'a', 0, 'b'})},
      {"IAC IAC", {bytes({'x', IAC, IAC, 'y'})}, "x\xffy"},
      {"IAC split from IAC", {bytes({'x', IAC}), bytes({IAC, 'y'})}, "x\xffy"},
      {"verb split from option", {bytes({'x', IAC, WILL}), bytes({3, 'y'})}, "xy"},
      {"NOP and GA dropped", {bytes({'a', IAC, 241, 'b', IAC, 249, 'c'})}, "abc"},
      {"subnegotiation skipped", {bytes({'a', IAC, SB, 99, 'z', IAC, IAC, IAC, SE, 'b'})}, "ab"},
      {"stray command in subnegotiation", {bytes({'a', IAC, SB, 99, IAC, 241, 'z', IAC, SE, 'b'})}, "ab"},
  };
  for (const auto& c : cases) {
    Codec codec = fresh();
    std::string data;
    // The pieces are joined, so a case states the total data and not which read delivered it.
    for (const auto& r : c.reads) data += codec.receive(r).data;
    EXPECT_EQ(data, c.data) << c.name;
  }
}

TEST(Codec, BinaryServerKeepsNULAfterCR) {
  Codec codec = fresh();
  // Once the server sends in binary, a NUL after CR is data and no longer padding.
  codec.receive(bytes({IAC, WILL, 0}));
  EXPECT_EQ(codec.receive(bytes({'\r', 0})).data, bytes({'\r', 0}));
}

// A subnegotiation that never ends must not grow without bound, and the
// session carries on after it is dropped.
TEST(Codec, EndlessSubnegotiationIsCappedAndDropped) {
  Codec atLimit = fresh();
  // Exactly at the limit the bytes are still held, and the regular IAC SE ends the subnegotiation.
  auto got = atLimit.receive(bytes({IAC, SB}) + std::string(kMaxSubnegotiation, 'q'));
  EXPECT_EQ(atLimit.held(), kMaxSubnegotiation);
  got = atLimit.receive(bytes({IAC, SE}) + "!");
  EXPECT_EQ(got.data, "!");
  EXPECT_EQ(atLimit.held(), 0u);

  Codec over = fresh();
  got = over.receive(bytes({IAC, SB}) + std::string(kMaxSubnegotiation + 1, 'q'));
  EXPECT_EQ(got.data, "");
  EXPECT_EQ(over.held(), 0u);
  // The reader is back in plain data, so "ok" comes through and the late IAC SE is skipped as a
  // command without content.
  got = over.receive("ok" + bytes({IAC, SE}) + "!");
  EXPECT_EQ(got.data, "ok!");
}

TEST(Codec, Send) {
  Codec codec = fresh();
  EXPECT_EQ(codec.send("ls\r"), "ls\r\n");
  EXPECT_EQ(codec.send("a\r\nb"), "a\r\nb");
  EXPECT_EQ(codec.send(bytes({255})), bytes({255, 255}));
  // With binary agreed for our direction, the CR goes out without an added LF.
  codec.receive(bytes({IAC, DO, 0}));
  EXPECT_EQ(codec.send("ls\r"), "ls\r");
}

}  // namespace
}  // namespace norvo::telnet
