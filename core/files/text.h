// What the text viewer reads and saves: windows of a file, the test of
// whether bytes are text, and the digest that tells a save whether the
// file is still the one that was read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norvo::files {

// The most a read returns and a save accepts.
inline constexpr std::int64_t kTextLimit = 8 << 20;
// The bytes of a window that the text test looks at.
inline constexpr std::size_t kTextTestBytes = 8192;
// How many links a save follows before it gives up.
inline constexpr int kLinkPasses = 40;

// A window of a file, with what the file was when it was read.
struct TextWindow {
  std::string data;
  std::int64_t offset = 0;    // where `data` starts
  std::int64_t size = 0;      // the file's
  std::int64_t modified = 0;  // whole seconds since 1970
  bool text = false;
};

// What a save did: the file after it (as it is, when nothing was written).
struct Saved {
  std::int64_t size = 0;
  std::int64_t modified = 0;
  std::string digest;  // of the data written; empty when nothing was
  bool changed = false;
};

// Whether the start of `bytes` is UTF-8 text without NUL bytes. A window
// may begin or end inside a character: that is not held against it.
bool looksLikeText(std::string_view bytes);

// Why a save of more than kTextLimit bytes is refused.
std::string textTooLong();

// The SHA-256 of `data`, 32 bytes.
std::string sha256(std::string_view data);

}  // namespace norvo::files
