/*
 * Gathers key presses into a run of typed text and finds the item that text leads to. An accepted
 * press or a Backspace stamps last_, so the pause is measured from the last key that counted, not
 * from the start of the run. The text answered goes to TypeSelectIndex::pick, which walks an order
 * sorted once in the constructor; typeSelectPick builds such an index for a single lookup.
 */
#include "filebrowser/type_select.h"

#include <utf8proc.h>

#include <algorithm>
#include <numeric>

#include "filebrowser/name_order.h"

namespace norvo::filebrowser {
namespace {

enum class TypedKind { kWord, kGap, kOther };

// What the first character of a key press is to a run: a letter or a digit
// (starts or continues one), punctuation or a space (only continues one),
// or anything else: symbols, controls, the private-use code points of
// function keys.
TypedKind typedKind(std::string_view characters) {
  utf8proc_int32_t c = -1;
  // Answers the length of the first code point, 0 for empty text and a negative number for invalid
  // UTF-8. Later characters of the press are not looked at.
  if (utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(characters.data()),
                       static_cast<utf8proc_ssize_t>(characters.size()), &c) < 1)
    return TypedKind::kOther;
  switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO: return TypedKind::kWord;
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_ZS: return TypedKind::kGap;
    default: return TypedKind::kOther;
  }
}

}  // namespace

bool TypeSelectRun::continuesAt(Clock::time_point now) const {
  // The test for empty comes first: last_ starts at time_point::min(), and subtracting that would
  // overflow.
  return !typed_.empty() && now >= last_ && now - last_ <= kPause;
}

std::optional<std::string> TypeSelectRun::takeBack(Clock::time_point now) {
  if (!continuesAt(now)) return std::nullopt;
  // Back over the continuation bytes to the start of the last character.
  std::size_t end = typed_.size() - 1;
  while (end > 0 && (static_cast<unsigned char>(typed_[end]) & 0xC0) == 0x80) --end;
  // "ré" is 72 C3 A9: the scan steps from A9 back to C3, and "r" is left. A combining mark goes
  // alone, without its base letter.
  typed_.erase(end);
  last_ = now;
  return typed_;
}

std::optional<std::string> TypeSelectRun::add(std::string_view characters, Clock::time_point now) {
  if (characters.empty()) return std::nullopt;
  const bool continues = continuesAt(now);
  switch (typedKind(characters)) {
    case TypedKind::kWord:
      // The text of a run that timed out stays in typed_ until this point.
      if (!continues) typed_.clear();
      break;
    case TypedKind::kGap:
      if (!continues) return std::nullopt;
      break;
    // typed_ and last_ stay untouched, so a refused key neither ends a run nor prolongs it.
    case TypedKind::kOther: return std::nullopt;
  }
  typed_ += characters;
  last_ = now;
  return typed_;
}

std::optional<std::size_t> typeSelectPick(const ShownItems& items, std::string_view text) {
  return TypeSelectIndex(items).pick(text);
}

TypeSelectIndex::TypeSelectIndex(const ShownItems& items) {
  keys_.reserve(items.size());
  bare_.reserve(items.size());
  for (const auto& item : items) {
    keys_.push_back(collationKey(item.name));
    bare_.push_back(foldedBare(item.name));
  }
  order_.resize(items.size());
  std::iota(order_.begin(), order_.end(), 0);
  std::stable_sort(order_.begin(), order_.end(), [this](std::size_t a, std::size_t b) { return keys_[a] < keys_[b]; });
}

std::optional<std::size_t> TypeSelectIndex::pick(std::string_view text) const {
  if (order_.empty()) return std::nullopt;
  // A name that starts with the text wins over any that merely sorts after it, hence two passes.
  // Text that folds to nothing picks the first item.
  const std::string wanted = foldedBare(text);
  for (std::size_t i : order_)
    if (bare_[i].starts_with(wanted)) return i;
  const std::string textKey = collationKey(text);
  for (std::size_t i : order_)
    if (textKey < keys_[i]) return i;
  return order_.back();
}

}  // namespace norvo::filebrowser
