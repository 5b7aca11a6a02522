// A walk over JSON text in place, for the wire's busiest paths (a batch of
// saves, its answer), where a tree of every member was built only to be
// copied out and torn down.
//
// The cursor takes no more than the tree parser takes: RFC 8259's grammar,
// well-formed UTF-8, surrogate escapes in pairs, numbers a double can hold,
// no more than `depthLimit` levels. It takes less where that keeps it
// simple (a byte-order mark, a number past int64 where an integer is
// read): once anything does not fit, failed() stays true and the caller
// reads the text the ordinary way, which settles it, error or not, as it
// always did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace norvo::clouddb::detail {

class JsonCursor {
 public:
  // `depthLimit` is at most 128 levels.
  JsonCursor(std::string_view text, int depthLimit);

  bool failed() const { return failed_; }
  // The next character past white space, or 0 at the end or once failed.
  char peek() {
    if (failed_) return 0;
    skipSpace();
    return at_ < text_.size() ? text_[at_] : 0;
  }
  // Only white space left, and nothing failed.
  bool finished();

  // An object: enterObject(), then nextMember(key) until it is false (the
  // object's end, or a failure). The same for an array with nextElement().
  bool enterObject() { return enter('{'); }
  bool nextMember(std::string& key, bool* compact = nullptr);
  bool enterArray() { return enter('['); }
  bool nextElement() { return nextIn(']'); }

  // Each reads one value of its kind; false (and failed) for any other.
  // `compact` is cleared when the text is not the one way a compact
  // writer puts that value: an escape where none was needed or written
  // another way, a number with other digits than it reads back with.
  bool string(std::string& out, bool* compact = nullptr);
  bool integer(std::int64_t& out, bool* compact = nullptr);
  bool number(double& out, std::string_view& text);
  bool boolean(bool& out);
  // Takes a null when one comes; false, and nothing read, otherwise.
  bool null();
  // Any one value, checked; its text, or empty when it failed.
  std::string_view skip();

  // Where the cursor stands in the text, and how many bytes of white space
  // it has stepped over so far (none within a value: that value is compact).
  std::size_t offset() const { return at_; }
  std::string_view textFrom(std::size_t start) const { return text_.substr(start, at_ - start); }
  std::size_t spaceSkipped() const { return spaces_; }

 private:
  // The steps every token takes, here to be inlined.
  bool fail() {
    failed_ = true;
    return false;
  }
  void skipSpace() {
    const std::size_t from = at_;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++at_;
    }
    spaces_ += at_ - from;
  }
  bool enter(char open) {
    if (peek() != open || depth_ >= depthLimit_) return fail();
    ++at_;
    first_[depth_++] = true;
    return true;
  }
  // Past the separator before the container's next item: true when there
  // is one, false at its end (the container closed) or on a failure.
  bool nextIn(char close) {
    if (failed_ || depth_ == 0) return fail();
    const char c = peek();
    if (c == close) {
      ++at_;
      --depth_;
      return false;
    }
    if (first_[depth_ - 1]) {
      first_[depth_ - 1] = false;
      return true;
    }
    if (c != ',') return fail();
    ++at_;
    // A separator must be followed by an item, not the end.
    if (peek() == close) return fail();
    return true;
  }
  bool literal(std::string_view word);
  std::string_view numberText();

  std::string_view text_;
  std::size_t at_ = 0;
  int depthLimit_;
  bool failed_ = false;
  std::size_t spaces_ = 0;
  // Per open container: no member read yet. The depth is bounded, so
  // making a cursor allocates nothing.
  static constexpr int kMaxDepth = 128;
  bool first_[kMaxDepth] = {};
  int depth_ = 0;
  std::string scratch_;
};

}  // namespace norvo::clouddb::detail
