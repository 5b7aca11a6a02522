// A writer of binary property lists ("bplist00"), object by object: each
// object is added before the containers that hold it, and `finish` lays
// out the objects, their offset table and the trailer.
//
// libplist reads these files, but its own writer gives every node to a
// hash table first: a ledger of 10,000 entries took it about three seconds.
// This writer shares only dictionary keys (a ledger repeats the same few
// dozen names on every entry), so a list may hold equal values twice, and
// lays every object's bytes into one buffer as it is added: a ledger's
// hundreds of thousands of objects cost no allocation each.
//
// A writer given a sink holds no list whole: each object goes out as it is
// added, in parts of about kPart bytes, and only the offset table waits for
// the end. Its references are four bytes wide whatever the list's size, as
// the number of objects is not known until then.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "sync/coded_value.h"

namespace norvo::sync::plist {

class BinaryWriter {
 public:
  // An object's number in the list.
  using Ref = std::uint64_t;
  using Sink = std::function<base::Status(std::string_view part)>;
  static constexpr std::size_t kPart = 1 << 20;

  BinaryWriter() = default;
  explicit BinaryWriter(Sink sink) : sink_(std::move(sink)) {}

  // UTF-8; kept as ASCII when it is, else as UTF-16 (an ill-formed
  // sequence becomes U+FFFD).
  Ref string(std::string_view utf8);
  // A dictionary key: the object of an equal key added before, else a
  // new text.
  Ref key(std::string_view utf8);
  Ref data(std::string_view bytes);
  // Eight bytes for a negative number, as libplist reads them back.
  Ref integer(std::int64_t value);
  Ref real(double value);
  Ref boolean(bool value);
  // Seconds since 2001-01-01 UTC, kept to the bit.
  Ref date(double seconds);
  Ref array(std::span<const Ref> items);
  Ref dict(std::span<const std::pair<Ref, Ref>> members);
  // A coded tree; fails on a number or date that is not finite.
  [[nodiscard]] base::Result<Ref> value(const CodedValue& value);

  // The whole list with `top` as its root (a writer without a sink).
  std::string finish(Ref top) const;
  // Hands the rest of the list, with `top` as its root, to the sink; the
  // sink's first failure, from any part (a writer with a sink).
  [[nodiscard]] base::Status finishToSink(Ref top);

 private:
  // An object's bytes lie in `heads_` (the marker, any count, and a
  // scalar's bytes) and, for a container, its objects in `refs_`; they are
  // written one after the other.
  struct Object {
    std::size_t headAt;
    std::size_t refsAt;
    std::size_t refCount;
  };
  // Starts an object whose head is appended to `heads_` next.
  void open();
  Ref close(std::span<const Ref> refs = {});
  void putMarker(unsigned char kind, std::uint64_t count);
  Ref withDouble(unsigned char marker, double value);
  // A sink's writer: hands what the buffer holds past kPart to the sink.
  void flushPart();
  void putRef(Ref ref);

  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::string heads_;
  std::vector<Ref> refs_;
  std::vector<Object> objects_;
  std::unordered_map<std::string, Ref, KeyHash, std::equal_to<>> keys_;
  // With a sink, `heads_` holds only what is not handed over yet.
  Sink sink_;
  std::uint64_t handed_ = 0;             // bytes the sink has, the magic's too
  std::vector<std::uint64_t> offsets_;   // each object's
  base::Status sinkStatus_;
};

}  // namespace norvo::sync::plist
