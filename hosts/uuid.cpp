#include "hosts/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "base/hex.h"

namespace norvo::hosts {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

using base::hexValue;

bool isDashAt(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

Uuid Uuid::random() {
  // Straight from the kernel: the first identifier is made while the first
  // window is built, and OpenSSL's generator would set itself up for it
  // there, on the main thread, for 16 bytes.
  Bytes bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::abort();
    got += static_cast<std::size_t>(n);
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Bytes bytes{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < 36;) {
    if (isDashAt(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[at++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return Uuid(bytes);
}

std::string Uuid::text() const {
  std::string out;
  appendText(out);
  return out;
}

void Uuid::appendText(std::string& out) const {
  // Written in place: record names are made for every item of a zone on
  // each send pass, so a check of capacity per character shows.
  const std::size_t at = out.size();
  out.resize(at + 36);
  char* p = out.data() + at;
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
    *p++ = kDigits[bytes_[i] >> 4];
    *p++ = kDigits[bytes_[i] & 0x0F];
  }
}

}  // namespace norvo::hosts
