// Field<T>: one observed field of a model confined to the main thread.
//
// Views read the value and subscribe to the field itself, so a write that
// changes one field tells only that field's observers. A write of the value
// already held tells no one, unless the field was made to announce every
// write (for values whose identity matters more than their contents).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <google/protobuf/message.h>

#include "base/observable.h"
#include "corebridge/equality.h"

namespace norvo::filebrowser {

namespace detail {

// Protocol messages compare by value, as the bridge defines it.
template <class T>
bool sameValue(const T& a, const T& b) {
  if constexpr (std::is_base_of_v<google::protobuf::Message, T>) {
    return corebridge::equal(a, b);
  } else {
    return a == b;
  }
}
template <class T>
bool sameValue(const std::optional<T>& a, const std::optional<T>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || sameValue(*a, *b);
}
template <class T>
bool sameValue(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!sameValue(a[i], b[i])) return false;
  return true;
}

}  // namespace detail

enum class Announce { kOnChange, kEveryWrite };

template <class T>
class Field {
 public:
  explicit Field(T initial = T{}, Announce announce = Announce::kOnChange)
      : value_(std::move(initial)), announce_(announce) {}

  const T& operator()() const { return value_; }

  // Stores `value`; tells the observers when it differs (or on every write).
  void set(T value) {
    if (announce_ == Announce::kOnChange && detail::sameValue(value_, value)) return;
    value_ = std::move(value);
    ++version_;
    if (written_) written_(value_);
    observers_.notify();
  }

  [[nodiscard]] base::Observable::Subscription subscribe(std::function<void()> handler) {
    return observers_.subscribe(std::move(handler));
  }
  // Raised by every stored write: what was computed from an older value is stale.
  std::uint64_t version() const { return version_; }

  // Called with the new value on every stored write, before the observers.
  void onWrite(std::function<void(const T&)> written) { written_ = std::move(written); }

 private:
  T value_;
  Announce announce_;
  std::uint64_t version_ = 0;
  std::function<void(const T&)> written_;
  base::Observable observers_;
};

}  // namespace norvo::filebrowser
