// Collation keys of ASCII names made without the collator, byte for byte as
// the collator makes them, for the many names of a listing that are plain
// ASCII: the collator's key of one takes about as long as the rest of a
// listing's first sort.
//
// Under an order with no rules of its own (the root order, which most
// locales keep), at secondary strength and with runs of digits compared by
// value, the collator's key of an ASCII text is: each character's primary
// weight (none for the ignorable controls); for each run of digits, leading
// zeros dropped, one or more numeric weights after the digits' lead byte;
// the level separator; and the count of the text's weights, all of them
// common at the second level, written in steps of 33. Each character's
// weight is read from the collator's key of that character alone, and the
// whole is checked against the collator's own keys of sample names: where
// anything differs, no name is keyed here.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace norvo::filebrowser {

class AsciiCollation {
 public:
  // The collator's sort key of a text, without its final zero byte.
  using KeyOf = std::function<std::string(std::string_view)>;
  // Longest number keyed here, in digits past its leading zeros; the
  // collator splits longer ones.
  static constexpr std::size_t kMostDigits = 254;

  // Reads each character's weight from `keyOf` and checks the keys made
  // here against its keys of sample names.
  explicit AsciiCollation(const KeyOf& keyOf);
  // Whether any name is keyed here.
  bool usable() const { return usable_; }
  // Appends the key of `text` and answers true; answers false, with `out`
  // as it was, for a text the collator keys itself: one that is not ASCII,
  // holds a character whose key has another shape or a longer number.
  bool append(std::string& out, std::string_view text) const;

 private:
  struct Weight {
    std::array<std::uint8_t, 4> bytes{};
    std::uint8_t size = 0;  // 0 for a character the collator ignores
    bool known = false;     // the collator's key of the character alone has the expected shape
  };
  // Appends the numeric weights of `digits` (values 0–9, no leading zero
  // unless it is the only one) and answers how many there are.
  std::size_t appendNumber(std::string& out, const std::uint8_t* digits, std::size_t count) const;
  void appendPrimary(std::string& out, std::uint32_t primary) const;

  std::array<Weight, 128> weights_{};
  std::uint8_t digitLead_ = 0;
  bool usable_ = false;
};

}  // namespace norvo::filebrowser
