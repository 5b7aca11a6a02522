#include "engine/keeper/json_input.h"

#include <unistd.h>

#include <cerrno>

#include "base/json.h"

namespace norvo::keeper {
namespace {

// Follows a JSON text as it arrives and tells when its top-level object has
// closed, looking at each byte once; the parse itself happens once, at the end.
class ObjectEnd {
 public:
  // Feeds more of the text; true once the object that began it is complete.
  bool feed(std::string_view more) {
    for (char c : more) {
      if (done_ || notObject_) break;
      if (inString_) {
        if (escaped_) escaped_ = false;
        else if (c == '\\') escaped_ = true;
        else if (c == '"') inString_ = false;
        continue;
      }
      switch (c) {
        case '"': inString_ = true; break;
        case '{': case '[': ++depth_; break;
        case '}': case ']':
          if (depth_ == 0) notObject_ = true;
          else done_ = --depth_ == 0;
          break;
        case ' ': case '\t': case '\n': case '\r': break;
        default:
          if (depth_ == 0) notObject_ = true;  // read to the end; the parse tells what is wrong
      }
    }
    return done_;
  }

 private:
  std::size_t depth_ = 0;
  bool inString_ = false;
  bool escaped_ = false;
  bool done_ = false;
  bool notObject_ = false;
};

}  // namespace

// Not inlined: its buffer must not stay in the frame of a caller that lives
// as long as the keeper.
[[gnu::noinline]] base::Result<std::string> readObjectText(int fd, std::size_t limit) {
  std::string text;
  ObjectEnd end;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::failErrno("read", errno);
    if (n == 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > limit) return base::fail("the input is too large");
    if (end.feed(std::string_view(buf, static_cast<std::size_t>(n)))) return text;
  }
}

std::string parseErrorText(std::string_view text) {
  try {
    base::Json ignored = base::Json::parse(text);
    (void)ignored;
  } catch (const base::Json::exception& e) {
    std::string what = e.what();
    if (what.starts_with("[json.exception.")) {
      if (auto close = what.find("] "); close != std::string::npos) what.erase(0, close + 2);
    }
    return what;
  }
  return "not a JSON object";
}

}  // namespace norvo::keeper
