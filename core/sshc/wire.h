// The SSH wire encoding of RFC 4251 §5 as the agent protocol and signatures
// use it: big-endian uint32, and strings as a uint32 length and the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norvo::sshc::wire {

inline void putU32(std::string& out, std::uint32_t n) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
}

inline void putString(std::string& out, std::string_view bytes) {
  putU32(out, static_cast<std::uint32_t>(bytes.size()));
  out.append(bytes);
}

// Reads fields off the front of a buffer; each read fails, taking nothing,
// when the buffer is too short.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}

  bool byte(std::uint8_t& out) {
    if (rest_.empty()) return false;
    out = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return true;
  }
  bool u32(std::uint32_t& out) {
    if (rest_.size() < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) out = (out << 8) | static_cast<std::uint8_t>(rest_[i]);
    rest_.remove_prefix(4);
    return true;
  }
  bool string(std::string_view& out) {
    std::uint32_t n = 0;
    if (rest_.size() < 4) return false;
    Reader peek(rest_);
    peek.u32(n);
    if (n > rest_.size() - 4) return false;
    out = rest_.substr(4, n);
    rest_.remove_prefix(4 + n);
    return true;
  }
  bool empty() const { return rest_.empty(); }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

}  // namespace norvo::sshc::wire
