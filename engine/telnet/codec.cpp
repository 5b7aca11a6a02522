/*
 * Turns raw server bytes into terminal data plus the answers the server is owed, and terminal
 * bytes into what goes on the wire. newCodec() records its opening requests as pending, so that
 * negotiate() can tell an answer from a new proposal. receive() walks the input byte by byte
 * through a state kept in the object, which lets a command be cut anywhere between two calls. The
 * option bits set by negotiation then steer the rest: binary mode changes how CR is treated in
 * either direction, and an agreed NAWS lets resize() produce a message.
 */
#include "engine/telnet/codec.h"

#include <algorithm>

namespace norvo::telnet {
namespace {

constexpr char kCR = '\r';
constexpr char kLF = '\n';

void command(std::string& out, std::uint8_t verb, std::uint8_t opt) {
  out += static_cast<char>(kCmdIAC);
  out += static_cast<char>(verb);
  out += static_cast<char>(opt);
}

// One size as two bytes, with a byte 255 doubled so it is not read as IAC.
void putSize(std::string& out, int value) {
  // Clamped before the narrowing cast, which would otherwise wrap: 70000 becomes 65535, not 4464.
  // A size of 300 goes out as 1, 44, and 255 as 0, 255, 255.
  const auto v = static_cast<std::uint16_t>(std::clamp(value, 0, 65535));
  for (const auto byte : {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v & 0xff)}) {
    out += static_cast<char>(byte);
    if (byte == kCmdIAC) out += static_cast<char>(kCmdIAC);
  }
}

bool serverMayPerform(std::uint8_t opt) { return opt == kOptBinary || opt == kOptEcho || opt == kOptSGA; }

bool weMayPerform(std::uint8_t opt) {
  return opt == kOptBinary || opt == kOptSGA || opt == kOptTermType || opt == kOptNAWS;
}

}  // namespace

std::pair<Codec, std::string> newCodec(int cols, int rows) {
  Codec codec(cols, rows);
  std::string opening;
  command(opening, kCmdDo, kOptSGA);
  command(opening, kCmdWill, kOptTermType);
  command(opening, kCmdWill, kOptNAWS);
  // These bits must match the commands written above. They keep negotiate() from acknowledging the
  // server's agreement to something this side proposed.
  codec.askedThem_.set(kOptSGA);
  codec.askedUs_.set(kOptTermType);
  codec.askedUs_.set(kOptNAWS);
  return {std::move(codec), std::move(opening)};
}

Codec::Received Codec::receive(std::string_view bytes) {
  Received out;
  for (const char ch : bytes) {
    const auto b = static_cast<std::uint8_t>(ch);
    switch (state_) {
      case State::kCR:
        state_ = State::kData;
        if (b == 0) break;  // CR NUL is a bare CR
        // The CR is already in the output, so anything but NUL is handled as ordinary input here.
        // That covers an IAC right after a CR, and a second CR, which enters kCR again.
        [[fallthrough]];
      case State::kData:
        if (b == kCmdIAC) {
          state_ = State::kIAC;
        } else {
          out.data += ch;
          if (ch == kCR && !them_[kOptBinary]) state_ = State::kCR;
        }
        break;
      case State::kIAC:
        if (b == kCmdIAC) {
          out.data += ch;
          state_ = State::kData;
        } else if (b >= kCmdWill && b <= kCmdDont) {
          // Kept in the object because the option byte may arrive with the next call.
          verb_ = b;
          state_ = State::kVerb;
        } else if (b == kCmdSB) {
          state_ = State::kSub;
        } else {
          state_ = State::kData;  // NOP, GA, data mark and the like carry nothing for us
        }
        break;
      case State::kVerb:
        negotiate(verb_, b, out.reply);
        state_ = State::kData;
        break;
      case State::kSub:
        if (b == kCmdIAC) state_ = State::kSubIAC;
        else keepSub(ch);
        break;
      case State::kSubIAC:
        if (b == kCmdSE) {
          subnegotiation(out.reply);
          dropSub();
          state_ = State::kData;
        } else if (b == kCmdIAC) {
          // Set before keepSub(), which moves the state to kData when the limit is passed. In the
          // other order that move would be overwritten.
          state_ = State::kSub;
          keepSub(ch);
        } else {
          state_ = State::kSub;  // a stray command inside a subnegotiation is dropped
        }
        break;
    }
  }
  return out;
}

void Codec::keepSub(char ch) {
  // The byte that finds the buffer full is discarded along with it: 65536 bytes are held, and the
  // next one empties the buffer.
  if (sub_.size() < kMaxSubnegotiation) {
    sub_ += ch;
    return;
  }
  // No option this client speaks needs anywhere near this much: the server
  // lost the end of it. Drop it and read what follows as data, so the
  // session goes on rather than vanishing into the subnegotiation.
  dropSub();
  state_ = State::kData;
}

void Codec::dropSub() {
  sub_.clear();
  // clear() alone usually keeps the capacity, which could be up to the full limit.
  sub_.shrink_to_fit();
}

// Answers a change of state or a proposal it refuses, and stays silent when the option already is
// as the server says. Without that silence two sides could acknowledge each other forever.
void Codec::negotiate(std::uint8_t verb, std::uint8_t opt, std::string& reply) {
  switch (verb) {
    case kCmdWill: {
      const bool asked = askedThem_[opt];
      askedThem_.reset(opt);
      if (them_[opt]) return;
      if (serverMayPerform(opt)) {
        them_.set(opt);
        if (!asked) command(reply, kCmdDo, opt);
      } else {
        command(reply, kCmdDont, opt);
      }
      return;
    }
    case kCmdWont:
      askedThem_.reset(opt);
      if (them_[opt]) {
        them_.reset(opt);
        command(reply, kCmdDont, opt);
      }
      return;
    case kCmdDo: {
      const bool asked = askedUs_[opt];
      askedUs_.reset(opt);
      if (us_[opt]) return;
      if (weMayPerform(opt)) {
        us_.set(opt);
        if (!asked) command(reply, kCmdWill, opt);
        // Comes after any WILL, so the server sees the agreement before the size.
        if (opt == kOptNAWS) reply += windowSize();
      } else {
        command(reply, kCmdWont, opt);
      }
      return;
    }
    case kCmdDont:
      askedUs_.reset(opt);
      if (us_[opt]) {
        us_.reset(opt);
        command(reply, kCmdWont, opt);
      }
      return;
    default:
      return;
  }
}

void Codec::subnegotiation(std::string& reply) {
  // The length must match exactly: 24, 1 is answered, while 24, 1, 9 is ignored.
  const bool sendTermType = sub_.size() == 2 && static_cast<std::uint8_t>(sub_[0]) == kOptTermType &&
                            static_cast<std::uint8_t>(sub_[1]) == kTtSend;
  if (!sendTermType || !us_[kOptTermType]) return;
  reply += static_cast<char>(kCmdIAC);
  reply += static_cast<char>(kCmdSB);
  reply += static_cast<char>(kOptTermType);
  reply += static_cast<char>(kTtIs);
  reply += kTerminalType;
  reply += static_cast<char>(kCmdIAC);
  reply += static_cast<char>(kCmdSE);
}

std::string Codec::windowSize() const {
  std::string out;
  out += static_cast<char>(kCmdIAC);
  out += static_cast<char>(kCmdSB);
  out += static_cast<char>(kOptNAWS);
  putSize(out, cols_);
  putSize(out, rows_);
  out += static_cast<char>(kCmdIAC);
  out += static_cast<char>(kCmdSE);
  return out;
}

std::string Codec::send(std::string_view bytes) const {
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char ch = bytes[i];
    out += ch;
    if (static_cast<std::uint8_t>(ch) == kCmdIAC) {
      out += ch;
    } else if (ch == kCR && !us_[kOptBinary] && !(i + 1 < bytes.size() && bytes[i + 1] == kLF)) {
      // A bare CR is sent as CR LF, the network's end of line (RFC 854).
      out += kLF;
    }
  }
  return out;
}

std::optional<std::string> Codec::resize(int cols, int rows) {
  // Stored even before NAWS is agreed, since negotiate() sends the latest size when the server's
  // DO arrives.
  cols_ = cols;
  rows_ = rows;
  if (!us_[kOptNAWS]) return std::nullopt;
  return windowSize();
}

}  // namespace norvo::telnet
