// Byte streams between the file service's parts: a command's input and
// output, an open file. Each stream is used by one thread at a time.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "base/error.h"

namespace norvo::files {

class Reader {
 public:
  virtual ~Reader() = default;
  // Up to `n` bytes into `buf`, waiting for some; 0 at the end.
  [[nodiscard]] virtual base::Result<std::size_t> read(char* buf, std::size_t n) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // All of `bytes`, or an error.
  [[nodiscard]] virtual base::Status write(std::string_view bytes) = 0;
};

// The input of a command that must end: closing it ends the command's input.
class InputPipe : public Writer {
 public:
  // Repeatable.
  virtual void close() = 0;
};

class StringReader final : public Reader {
 public:
  explicit StringReader(std::string text) : text_(std::move(text)) {}
  base::Result<std::size_t> read(char* buf, std::size_t n) override {
    n = std::min(n, text_.size() - at_);
    std::memcpy(buf, text_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string text_;
  std::size_t at_ = 0;
};

class StringWriter final : public Writer {
 public:
  base::Status write(std::string_view bytes) override {
    text.append(bytes);
    return {};
  }
  std::string text;
};

// Takes everything and keeps nothing.
class Discard final : public Writer {
 public:
  base::Status write(std::string_view) override { return {}; }
};

}  // namespace norvo::files
