// The telnet protocol as a byte codec, without a connection.
//
// RFC 854 (the protocol and its commands), RFC 855 (option negotiation) and
// the options this client speaks: BINARY (RFC 856), ECHO (RFC 857),
// SUPPRESS-GO-AHEAD (RFC 858), TERMINAL-TYPE (RFC 1091) and NAWS, the window
// size (RFC 1073). Server bytes go in through receive(), which splits them
// into terminal data and the replies the server is owed; terminal bytes go
// out through send(). A Codec is not thread-safe; its owner serializes it
// together with the writes of what it returns.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace norvo::telnet {

inline constexpr std::uint8_t kCmdSE = 240;
inline constexpr std::uint8_t kCmdSB = 250;
inline constexpr std::uint8_t kCmdWill = 251;
inline constexpr std::uint8_t kCmdWont = 252;
inline constexpr std::uint8_t kCmdDo = 253;
inline constexpr std::uint8_t kCmdDont = 254;
inline constexpr std::uint8_t kCmdIAC = 255;

inline constexpr std::uint8_t kOptBinary = 0;
inline constexpr std::uint8_t kOptEcho = 1;
inline constexpr std::uint8_t kOptSGA = 3;
inline constexpr std::uint8_t kOptTermType = 24;
inline constexpr std::uint8_t kOptNAWS = 31;

inline constexpr std::uint8_t kTtIs = 0;
inline constexpr std::uint8_t kTtSend = 1;

// The terminal type this client reports.
inline constexpr std::string_view kTerminalType = "XTERM-256COLOR";

// The most bytes of one subnegotiation kept while waiting for its end. A
// longer one is dropped and what follows is read as data again: nothing
// this client understands comes close, so the server has lost its end.
inline constexpr std::size_t kMaxSubnegotiation = 64 * 1024;

class Codec {
 public:
  // What one call of receive() produced.
  struct Received {
    std::string data;   // for the terminal
    std::string reply;  // for the server
  };

  // Takes server bytes. An unfinished command at the end is kept and
  // completed by the next call.
  Received receive(std::string_view bytes);
  // Terminal bytes as the server expects them.
  std::string send(std::string_view bytes) const;
  // Remembers the size; the window size message when the server agreed to
  // NAWS, else nothing (the size goes out when it asks).
  std::optional<std::string> resize(int cols, int rows);

  bool us(std::uint8_t opt) const { return us_[opt]; }
  bool them(std::uint8_t opt) const { return them_[opt]; }
  // Bytes held for an unfinished subnegotiation.
  std::size_t held() const { return sub_.size(); }

 private:
  // Where the reader is between two bytes.
  enum class State {
    kData,         // plain data
    kCR,           // after a CR in non-binary mode: a NUL that follows is padding
    kIAC,          // after IAC
    kVerb,         // after IAC WILL/WONT/DO/DONT, waiting for the option
    kSub,          // inside IAC SB ...
    kSubIAC,       // after an IAC inside a subnegotiation
  };

  friend std::pair<Codec, std::string> newCodec(int cols, int rows);
  Codec(int cols, int rows) : cols_(cols), rows_(rows) {}

  void negotiate(std::uint8_t verb, std::uint8_t opt, std::string& reply);
  void subnegotiation(std::string& reply);
  void keepSub(char ch);
  void dropSub();
  std::string windowSize() const;

  std::bitset<256> us_;         // options this side performs
  std::bitset<256> them_;       // options the server performs
  std::bitset<256> askedUs_;    // offered with WILL, not yet answered
  std::bitset<256> askedThem_;  // asked for with DO, not yet answered
  int cols_ = 0;
  int rows_ = 0;

  State state_ = State::kData;
  std::uint8_t verb_ = 0;
  std::string sub_;  // the current subnegotiation's bytes, IAC IAC undone
};

// A codec for a window of cols x rows, and the bytes that open the
// negotiation: DO SGA, WILL TERMINAL-TYPE, WILL NAWS.
std::pair<Codec, std::string> newCodec(int cols, int rows);

}  // namespace norvo::telnet
