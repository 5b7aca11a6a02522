// The keys made for ASCII names without the collator, held byte for byte to
// the collator's own, and the orders whose rules they must leave alone.
#include "filebrowser/ascii_collation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "filebrowser/name_order.h"

namespace norvo::filebrowser {
namespace {

// Runs `f` on a thread of its own, whose collator is made under `locale`.
template <class F>
void underLocale(const char* locale, F f) {
  const char* before = std::getenv("LC_ALL");
  const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("LC_ALL", locale, 1);
  std::thread(f).join();
  if (kept) {
    ::setenv("LC_ALL", kept->c_str(), 1);
  } else {
    ::unsetenv("LC_ALL");
  }
}

// Names that reach every kind of weight: digit runs of every length (with
// leading zeros, pairs of zeros at the end, numbers at the edges of the
// collator's bands), every printable character, spaces, tabs and ignorable
// controls, case, and lengths up to a file name's longest.
std::vector<std::string> asciiNames() {
  std::vector<std::string> out = {
      "", " ", "0", "00", "000123", "a0b00c", "file9", "file10", "File10", "file010", "73", "74", "10233", "10234",
      "1042489", "1042490", "9999999", "10000000", "123456789012345678901234567890", "1000000000000000000000000000",
      "12300", "1230000", "2024-05-01T12:30:00Z", "IMG_20231225_235959.jpg", "a b", "a  b", "a\tb", "a\x01" "b\x7f",
      "~!@#$%^&*()_+`-={}[]|\\:;\"'<>,.?/", ".hidden", "-dash", "_under", "MiXeD CaSe", std::string(255, 'z'),
      std::string(254, '7'), "x" + std::string(254, '0') + "1", std::string(33, 'a'), std::string(34, 'a'),
      std::string(66, 'a'), std::string(67, 'a')};
  std::mt19937 random(178);
  const std::string common = "0123456789009aAbBzZ _-.,;:!?'\"()[]{}@*/\\&#%`^+<=>|~$\t";
  for (int n = 0; n < 20'000; ++n) {
    std::string name;
    const std::size_t length = random() % (n % 50 == 0 ? 256 : 24);
    while (name.size() < length) {
      switch (random() % 8) {
        case 0: name += std::to_string(random() % 2'000'000); break;
        case 1: name.append(random() % 12, static_cast<char>('0' + random() % 2)); break;
        case 2: name.push_back(static_cast<char>(random() % 128)); break;
        default: name.push_back(common[random() % common.size()]);
      }
    }
    name.resize(length);
    out.push_back(std::move(name));
  }
  return out;
}

TEST(AsciiCollation, KeysEqualTheCollatorsOwnAndOrderAsItCompares) {
  underLocale("C.UTF-8", [] {
    ASSERT_TRUE(detail::keysAsciiNamesItself()) << "the root order has no rules of its own";
    const AsciiCollation ascii([](std::string_view text) { return detail::collatorKey(text); });
    ASSERT_TRUE(ascii.usable());
    const std::vector<std::string> all = asciiNames();
    std::vector<std::string> keys;
    for (const std::string& name : all) {
      std::string key;
      ASSERT_TRUE(ascii.append(key, name)) << name;
      ASSERT_EQ(key, detail::collatorKey(name)) << "[" << name << "]";
      keys.push_back(std::move(key));
    }
    // The keys' order is the collator's comparison, equal keys its ties:
    // "file9" before "file10", "a" with "A", "a01" with "a1".
    for (std::size_t i = 0; i + 1 < all.size() && i < 4'000; ++i) {
      const std::string &a = all[i], &b = all[i + 1];
      EXPECT_EQ(keys[i] < keys[i + 1], localizedLess(a, b)) << "[" << a << "] [" << b << "]";
      EXPECT_EQ(keys[i + 1] < keys[i], localizedLess(b, a)) << "[" << a << "] [" << b << "]";
    }
  });
}

TEST(AsciiCollation, LeavesToTheCollatorWhatItCannotKey) {
  underLocale("C.UTF-8", [] {
    const AsciiCollation ascii([](std::string_view text) { return detail::collatorKey(text); });
    for (const std::string& text : {std::string("caf\xC3\xA9"), "x" + std::string(255, '1'), std::string("\x80")}) {
      std::string key = "kept";
      EXPECT_FALSE(ascii.append(key, text)) << text;
      EXPECT_EQ(key, "kept");
      EXPECT_EQ(collationKey(text), detail::collatorKey(text));
    }
  });
  // A collator that orders otherwise than its checks expect is never stood in for.
  const AsciiCollation odd([](std::string_view text) { return std::string(text) + "\x01\x05"; });
  std::string key;
  EXPECT_FALSE(odd.usable());
  EXPECT_FALSE(odd.append(key, "a1"));
}

// An order with rules of its own keeps every key the collator's: Danish
// sorts "aa" as "å", after "z".
TEST(AsciiCollation, AnOrderWithRulesOfItsOwnKeysEveryNameByTheCollator) {
  underLocale("da_DK.UTF-8", [] {
    EXPECT_FALSE(detail::keysAsciiNamesItself());
    EXPECT_GT(collationKey("aa"), collationKey("z"));
    EXPECT_TRUE(localizedLess("z", "aa"));
  });
}

}  // namespace
}  // namespace norvo::filebrowser
