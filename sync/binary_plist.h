// A writer of binary property lists ("bplist00"), object by object: each
// object is added before the containers that hold it, and `finish` lays
// out the objects, their offset table and the trailer.
//
// libplist reads these files, but its own writer gives every node to a
// hash table first: a ledger of 10,000 entries took it about three seconds.
// This writer keeps no such table (a list may hold equal objects twice) and
// writes numbers, dates and texts straight from our values.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "sync/coded_value.h"

namespace norvo::sync::plist {

class BinaryWriter {
 public:
  // An object's number in the list.
  using Ref = std::uint64_t;

  // UTF-8; kept as ASCII when it is, else as UTF-16 (an ill-formed
  // sequence becomes U+FFFD).
  Ref string(std::string_view utf8);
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

  // The whole list with `top` as its root.
  std::string finish(Ref top) const;

 private:
  struct Object {
    std::string head;       // the marker, any count, and a scalar's bytes
    std::vector<Ref> refs;  // a container's objects, written after the head
  };
  Ref add(Object object);

  std::vector<Object> objects_;
};

}  // namespace norvo::sync::plist
