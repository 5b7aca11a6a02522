#include "filebrowser/name_order.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/tblcoll.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <utf8proc.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "connect/destination_text.h"
#include "filebrowser/ascii_collation.h"

namespace norvo::filebrowser {
namespace {

bool isAscii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// The locale whose collation users expect: the first of LC_ALL, LC_COLLATE
// and LANG that is set, without its encoding and modifier. C and POSIX get
// the root order, not ICU's "en_US_POSIX", which sorts by code point.
icu::Locale userLocale() {
  std::string name;
  for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') {
      name = value;
      break;
    }
  }
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return icu::Locale::getRoot();
  return icu::Locale(name.c_str());
}

std::unique_ptr<icu::Collator> makeCollator() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(userLocale(), status));
  if (U_FAILURE(status)) {
    status = U_ZERO_ERROR;
    collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
  }
  if (!collator) return nullptr;
  // Secondary strength: accents count, case does not.
  collator->setStrength(icu::Collator::SECONDARY);
  collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  return collator;
}

// The collator's own key of `text`, appended to `out`.
void appendCollatorKey(icu::Collator& c, std::string& out, std::string_view text) {
  // The UTF-16 form on the stack for names of ordinary length: a listing's
  // keys are made ten thousand at a time.
  constexpr int32_t kOnStack = 256;
  UChar onStack[kOnStack];
  std::u16string onHeap;
  UChar* units = onStack;
  int32_t count = 0;
  UErrorCode status = U_ZERO_ERROR;
  const auto length = static_cast<int32_t>(text.size());
  if (length <= kOnStack && isAscii(text)) {
    // Each byte is its unit.
    for (char byte : text) units[count++] = static_cast<UChar>(byte);
  } else {
    u_strFromUTF8WithSub(units, kOnStack, &count, text.data(), length, 0xFFFD, nullptr, &status);
  }
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    onHeap.resize(static_cast<std::size_t>(count));
    units = reinterpret_cast<UChar*>(onHeap.data());
    status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(units, count, &count, text.data(), length, 0xFFFD, nullptr, &status);
  }
  if (U_FAILURE(status)) count = 0;
  const std::size_t at = out.size();
  auto room = static_cast<int32_t>(text.size() * 2 + 16);
  out.resize(at + static_cast<std::size_t>(room));
  int32_t made = c.getSortKey(units, count, reinterpret_cast<uint8_t*>(out.data() + at), room);
  if (made > room) {
    room = made;
    out.resize(at + static_cast<std::size_t>(room));
    made = c.getSortKey(units, count, reinterpret_cast<uint8_t*>(out.data() + at), room);
  }
  // The key ends with a zero byte that plays no part in comparisons.
  out.resize(at + (made > 0 ? static_cast<std::size_t>(made - 1) : 0));
}

// The collator and, where its order has no rules of its own, the keys of
// ASCII names made without it.
struct Collation {
  std::unique_ptr<icu::Collator> collator = makeCollator();
  std::optional<AsciiCollation> ascii = makeAscii(collator.get());

  static std::optional<AsciiCollation> makeAscii(icu::Collator* c) {
    const auto* rules = dynamic_cast<const icu::RuleBasedCollator*>(c);
    if (rules == nullptr || !rules->getRules().isEmpty()) return std::nullopt;
    AsciiCollation ascii([c](std::string_view text) {
      std::string key;
      appendCollatorKey(*c, key, text);
      return key;
    });
    if (!ascii.usable()) return std::nullopt;
    return ascii;
  }
};

// Collators are not to be shared between threads; the model lives on the
// main thread, benchmarks and tests may use others.
Collation& collation() {
  thread_local Collation made;
  return made;
}

icu::Collator* collator() { return collation().collator.get(); }

// `text` through utf8proc with `options`; invalid UTF-8 as it is.
std::string mapped(std::string_view text, int options) {
  utf8proc_uint8_t* out = nullptr;
  const auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                   static_cast<utf8proc_ssize_t>(text.size()), &out,
                                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | options));
  if (length < 0) return std::string(text);
  std::string form(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
  std::free(out);
  return form;
}

}  // namespace

std::string collationKey(std::string_view text) {
  std::string key;
  appendCollationKey(key, text);
  return key;
}

void appendCollationKey(std::string& out, std::string_view text) {
  Collation& made = collation();
  if (made.collator == nullptr) {
    out.append(text);
    return;
  }
  if (made.ascii && made.ascii->append(out, text)) return;
  appendCollatorKey(*made.collator, out, text);
}

namespace detail {

std::string collatorKey(std::string_view text) {
  std::string key;
  if (icu::Collator* c = collator()) appendCollatorKey(*c, key, text);
  return key;
}

bool keysAsciiNamesItself() { return collation().ascii.has_value(); }

}  // namespace detail

bool localizedLess(std::string_view a, std::string_view b) {
  icu::Collator* c = collator();
  if (c == nullptr) return a < b;
  UErrorCode status = U_ZERO_ERROR;
  return c->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                        icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status) == UCOL_LESS;
}

std::string plainForm(std::string_view text) {
  return isAscii(text) ? std::string(text) : mapped(text, 0);
}

void appendPlainForm(std::string& out, std::string_view text) {
  if (isAscii(text)) {
    out.append(text);
  } else {
    out.append(mapped(text, 0));
  }
}

bool plainLess(std::string_view a, std::string_view b) { return plainForm(a) < plainForm(b); }

std::string folded(std::string_view text) {
  if (isAscii(text)) return connect::lowered(text);
  return mapped(text, UTF8PROC_CASEFOLD);
}

std::string foldedBare(std::string_view text) {
  if (isAscii(text)) return connect::lowered(text);
  return mapped(text, UTF8PROC_CASEFOLD | UTF8PROC_STRIPMARK);
}

}  // namespace norvo::filebrowser
