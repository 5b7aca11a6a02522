// Type-to-select: jumping to an item by typing the start of its name.
//
// Key presses that follow each other within a second make one run; a
// letter or a digit after a longer pause starts a new run. Punctuation and
// spaces only continue a run, so a hyphen typed first is left to the
// view's other keys; Backspace takes back a character of a run that goes
// on, and belongs to the view otherwise. The typed text then picks an item by the list's name
// order (name_order.h), matching its start without regard to case or
// diacritics.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filebrowser/file_item.h"
#include "filebrowser/file_list.h"

namespace norvo::filebrowser {

class TypeSelectRun {
 public:
  using Clock = std::chrono::steady_clock;
  // The longest pause between two key presses of one run.
  static constexpr std::chrono::milliseconds kPause{1000};

  // Feeds the characters of one key press (UTF-8) typed at `now`; answers
  // the text to look up, or none when the key is not for type-to-select.
  std::optional<std::string> add(std::string_view characters, Clock::time_point now);
  // Whether a key at `now` continues the run: something typed, within the pause.
  bool continuesAt(Clock::time_point now) const;
  // Backspace while the run continues: takes back its last character and
  // answers what is left (maybe nothing); none when no run continues.
  std::optional<std::string> takeBack(Clock::time_point now);

  const std::string& typed() const { return typed_; }
  Clock::time_point last() const { return last_; }

 private:
  std::string typed_;  // empty while no run goes on
  Clock::time_point last_ = Clock::time_point::min();
};

// The index in `items` of the item that `text` leads to, in name order: the
// first whose name begins with it, else the first whose name sorts after
// it, else the last. None only for an empty list.
std::optional<std::size_t> typeSelectPick(const ShownItems& items, std::string_view text);

// The name order of one listing with each name's key and folded form, made
// once per listing so that each key of a run only scans it.
class TypeSelectIndex {
 public:
  TypeSelectIndex() = default;
  explicit TypeSelectIndex(const ShownItems& items);
  // As typeSelectPick over the items the index was made from.
  std::optional<std::size_t> pick(std::string_view text) const;

 private:
  std::vector<std::size_t> order_;  // indexes in name order, ties in listing order
  std::vector<std::string> keys_;   // collation keys, by index
  std::vector<std::string> bare_;   // names folded without marks, by index
};

}  // namespace norvo::filebrowser
