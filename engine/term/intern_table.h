// A table that gives each distinct value a small id: styles and cluster
// texts are stored once and cells carry ids.
//
// Ids are positions in insertion order. They are stable only between two
// compactions of the emulator (at most once per Write), so readers look
// values up when they read the cells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/term/style.h"

namespace norvo::term {

template <class T, class Hash = std::hash<T>, class Eq = std::equal_to<>>
class InternTable {
 public:
  // The id of v, adding it when it is new.
  template <class K>
  uint32_t intern(const K& v) {
    if (auto it = ids_.find(v); it != ids_.end()) return it->second;
    const auto id = static_cast<uint32_t>(values_.size());
    values_.emplace_back(v);
    ids_.emplace(values_.back(), id);
    return id;
  }
  // The value of id, or the zero value for an id at or past the end. The
  // reference stays valid until the next intern.
  const T& get(uint32_t id) const { return id < values_.size() ? values_[id] : zero(); }
  size_t size() const { return values_.size(); }

 private:
  static const T& zero() {
    static const T z{};
    return z;
  }

  std::vector<T> values_;
  std::unordered_map<T, uint32_t, Hash, Eq> ids_;
};

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Styles; a new table holds the default style at id 0.
class StyleTable : public InternTable<Style, StyleHash, std::equal_to<Style>> {
 public:
  StyleTable() { intern(Style{}); }
};

// Cluster texts (a character and the zero-width characters joined to it); a
// new table is empty.
using ClusterTable = InternTable<std::string, StringHash, std::equal_to<>>;

}  // namespace norvo::term
