#include "engine/term/parser.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/term/detail/utf8.h"

namespace norvo::term {
namespace {

using detail::kReplacement;

using S = ParserState;

enum Action : uint8_t {
  kIgnore,
  kExecute,
  kCollect,
  kEnterEscape,  // ESC: intermediates cleared
  kEnterCsi,     // parameters, private marker and intermediates cleared
  kParamDigit,
  kParamSeparator,
  kPrivateMarker,
  kEscDispatch,
  kCsiDispatch,
  kOscStart,
  kOscPut,
  kOscEndBel,
  kOscEndSt,
  kOscDrop,
  kOscReenter,  // the string is dropped and the byte handled again after ESC
  kDcsStart,
  kDcsPut,
  kDcsEnd,
  kDcsAbort,
  kDcsReenter,  // the string ends and the byte is handled again after ESC
};

struct Transition {
  Action action = kIgnore;
  S next = S::kGround;
};

struct Table {
  Transition t[kParserStates][256];

  constexpr void row(S from, int lo, int hi, Action a, S to) {
    for (int b = lo; b <= hi; ++b) t[static_cast<int>(from)][b] = {a, to};
  }
  constexpr void row(S from, int b, Action a, S to) { row(from, b, b, a, to); }
  // C0 controls other than the ones the "from any state" rows take over.
  constexpr void controls(S s) { row(s, 0x00, 0x1F, kExecute, s); }
};

// Rows are applied in order; a later row overrides an earlier one.
constexpr Table makeTable() {
  Table tb{};
  for (S s : {S::kGround, S::kEscape, S::kEscapeIntermediate, S::kCsiEntry, S::kCsiParam, S::kCsiIntermediate,
              S::kCsiIgnore})
    tb.row(s, 0x00, 0xFF, kIgnore, s);

  tb.controls(S::kGround);

  tb.controls(S::kEscape);
  tb.row(S::kEscape, 0x20, 0x2F, kCollect, S::kEscapeIntermediate);
  tb.row(S::kEscape, 0x30, 0x7E, kEscDispatch, S::kGround);
  tb.row(S::kEscape, '[', kEnterCsi, S::kCsiEntry);
  tb.row(S::kEscape, ']', kOscStart, S::kOsc);
  for (int b : {'P', 'X', '^', '_'}) tb.row(S::kEscape, b, kDcsStart, S::kDcs);

  tb.controls(S::kEscapeIntermediate);
  tb.row(S::kEscapeIntermediate, 0x20, 0x2F, kCollect, S::kEscapeIntermediate);
  tb.row(S::kEscapeIntermediate, 0x30, 0x7E, kEscDispatch, S::kGround);

  for (S s : {S::kCsiEntry, S::kCsiParam}) {
    tb.controls(s);
    tb.row(s, '0', '9', kParamDigit, S::kCsiParam);
    tb.row(s, ':', ';', kParamSeparator, S::kCsiParam);
    tb.row(s, 0x20, 0x2F, kCollect, S::kCsiIntermediate);
    tb.row(s, 0x40, 0x7E, kCsiDispatch, S::kGround);
  }
  tb.row(S::kCsiEntry, '<', '?', kPrivateMarker, S::kCsiParam);
  tb.row(S::kCsiParam, '<', '?', kIgnore, S::kCsiIgnore);

  tb.controls(S::kCsiIntermediate);
  tb.row(S::kCsiIntermediate, 0x20, 0x2F, kCollect, S::kCsiIntermediate);
  tb.row(S::kCsiIntermediate, 0x30, 0x3F, kIgnore, S::kCsiIgnore);
  tb.row(S::kCsiIntermediate, 0x40, 0x7E, kCsiDispatch, S::kGround);

  tb.controls(S::kCsiIgnore);
  tb.row(S::kCsiIgnore, 0x40, 0x7E, kIgnore, S::kGround);

  // From any state but the strings: CAN and SUB abort, ESC starts afresh.
  for (S s : {S::kGround, S::kEscape, S::kEscapeIntermediate, S::kCsiEntry, S::kCsiParam, S::kCsiIntermediate,
              S::kCsiIgnore}) {
    tb.row(s, 0x18, kIgnore, S::kGround);
    tb.row(s, 0x1A, kIgnore, S::kGround);
    tb.row(s, 0x1B, kEnterEscape, S::kEscape);
  }

  tb.row(S::kOsc, 0x00, 0x1F, kIgnore, S::kOsc);
  tb.row(S::kOsc, 0x20, 0xFF, kOscPut, S::kOsc);
  tb.row(S::kOsc, 0x07, kOscEndBel, S::kGround);
  tb.row(S::kOsc, 0x18, kOscDrop, S::kGround);
  tb.row(S::kOsc, 0x1A, kOscDrop, S::kGround);
  tb.row(S::kOsc, 0x1B, kIgnore, S::kOscEscape);

  tb.row(S::kOscEscape, 0x00, 0xFF, kOscReenter, S::kEscape);
  tb.row(S::kOscEscape, '\\', kOscEndSt, S::kGround);

  tb.row(S::kDcs, 0x00, 0xFF, kDcsPut, S::kDcs);
  tb.row(S::kDcs, 0x18, kDcsAbort, S::kGround);
  tb.row(S::kDcs, 0x1A, kDcsAbort, S::kGround);
  tb.row(S::kDcs, 0x1B, kIgnore, S::kDcsEscape);

  tb.row(S::kDcsEscape, 0x00, 0xFF, kDcsReenter, S::kEscape);
  tb.row(S::kDcsEscape, '\\', kDcsEnd, S::kGround);
  return tb;
}

constexpr Table kTable = makeTable();

// Counters of parameters and intermediates keep counting past what is stored;
// they stop well before overflowing.
constexpr int kCountCap = INT_MAX / 2;

bool isContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// The code point of a complete sequence, or U+FFFD for an overlong form, a
// surrogate or a value above U+10FFFF.
char32_t decode(const uint8_t* s, int len) {
  char32_t r;
  char32_t min;
  switch (len) {
    case 2:
      r = s[0] & 0x1F;
      min = 0x80;
      break;
    case 3:
      r = s[0] & 0x0F;
      min = 0x800;
      break;
    default:
      r = s[0] & 0x07;
      min = 0x10000;
      break;
  }
  for (int i = 1; i < len; ++i) r = r << 6 | (s[i] & 0x3F);
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return kReplacement;
  return r;
}

// Continuation bytes a lead byte wants; -1 for a byte that cannot lead.
int wanted(uint8_t b) {
  if (b >= 0xC0 && b <= 0xDF) return 1;
  if (b >= 0xE0 && b <= 0xEF) return 2;
  if (b >= 0xF0 && b <= 0xF7) return 3;
  return -1;
}

}  // namespace

void Parser::feed(std::string_view bytes) {
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p < end) {
    if (state_ == S::kGround) {
      p = ground(p, end);
    } else if (state_ == S::kCsiEntry || state_ == S::kCsiParam) {
      p = csiParams(p, end);
    } else if (state_ == S::kOsc && static_cast<uint8_t>(*p) >= 0x20) {
      // The bulk of an OSC string goes in as one piece.
      const char* q = p;
      while (q < end && static_cast<uint8_t>(*q) >= 0x20) ++q;
      if (osc_.size() < kMaxOsc) osc_.append(p, std::min<size_t>(q - p, kMaxOsc - osc_.size()));
      p = q;
    } else {
      step(static_cast<uint8_t>(*p++));
    }
  }
}

// The digits and separators of a CSI sequence's parameters, which colourful
// output is mostly made of, are taken in a tight loop; the first other byte
// goes through the state machine. Returns where it stopped.
const char* Parser::csiParams(const char* p, const char* end) {
  // Truecolor output sends some thirty digits and ten separators a cell:
  // the count of parameters lives in a register, and a run of digits is
  // summed in one and stored once. What is kept is what paramDigit and
  // paramSeparator would keep byte by byte.
  int n = seq_.nParams;
  auto start = [&](int i, bool sub) {
    if (i >= kMaxParams) return;
    seq_.params[static_cast<size_t>(i)] = 0;
    seq_.paramHasVal[static_cast<size_t>(i)] = false;
    seq_.paramIsSub[static_cast<size_t>(i)] = sub;
  };
  bool any = false;
  while (p < end) {
    auto b = static_cast<uint8_t>(*p++);
    if (b >= '0' && b <= '9') {
      if (n == 0) start(n++, false);
      const int i = n - 1;
      int64_t v = i < kMaxParams ? seq_.params[static_cast<size_t>(i)] : 0;
      for (;;) {
        if (v < kParamFreeze) v = v * 10 + (b - '0');
        if (p == end || static_cast<uint8_t>(*p - '0') > 9) break;
        b = static_cast<uint8_t>(*p++);
      }
      if (i < kMaxParams) {
        seq_.params[static_cast<size_t>(i)] = v;
        seq_.paramHasVal[static_cast<size_t>(i)] = true;
      }
    } else if (b == ';' || b == ':') {
      if (n == 0) start(n++, false);
      start(n, b == ':');
      if (n < kCountCap) ++n;
    } else {
      seq_.nParams = n;
      if (any) state_ = S::kCsiParam;
      step(b);
      return p;
    }
    any = true;
  }
  seq_.nParams = n;
  if (any) state_ = S::kCsiParam;
  return p;
}

namespace {

#if defined(__SSE2__)
// The 16 bytes at s as digit values (0 for a byte that is no digit), and
// which of them are digits.
struct Digits16 {
  __m128i value;
  __m128i is;
};
Digits16 digits16(const char* s) {
  const __m128i d = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), _mm_set1_epi8('0'));
  const __m128i is = _mm_cmpeq_epi8(_mm_subs_epu8(d, _mm_set1_epi8(9)), _mm_setzero_si128());
  return {_mm_and_si128(d, is), is};
}
#endif

// Which of the 16 bytes at s are decimal digits, and which are ";".
struct Classes {
  uint32_t digits;
  uint32_t semicolons;
};
Classes classify16(const char* s) {
#if defined(__SSE2__)
  const __m128i semicolon = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), _mm_set1_epi8(';'));
  const __m128i digit = digits16(s).is;
  return {static_cast<uint32_t>(_mm_movemask_epi8(digit)), static_cast<uint32_t>(_mm_movemask_epi8(semicolon))};
#else
  Classes c{0, 0};
  for (int i = 0; i < 16; ++i) {
    const auto b = static_cast<uint8_t>(s[i]);
    c.digits |= uint32_t{static_cast<uint8_t>(b - '0') <= 9} << i;
    c.semicolons |= uint32_t{b == ';'} << i;
  }
  return c;
#endif
}

// For numbers of at most three digits: out[1 + i] gets the value of the
// number whose last digit is byte i of s, for every i below count, and 0
// where byte i is no digit (a number's other digits get values no one
// reads). Sums every position at once where summing number by number would
// wait on where each one starts. Reads from s - 2, and 16 bytes from every
// multiple of 16 below count.
void shortNumbers(const char* s, int count, uint16_t* out) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (int o = 0; o < count; o += 16) {
    const Digits16 units = digits16(s + o);
    const Digits16 tens = digits16(s + o - 1);
    const Digits16 hundreds = digits16(s + o - 2);
    // Tens and units summed in bytes (at most 99); a digit two places back
    // is a hundreds digit only when a digit lies between, else it belongs
    // to the number before. Positions that are no digit keep 0.
    const __m128i t2 = _mm_add_epi8(tens.value, tens.value);
    const __m128i t4 = _mm_add_epi8(t2, t2);
    const __m128i t10 = _mm_add_epi8(_mm_add_epi8(t4, t4), t2);
    const __m128i low = _mm_and_si128(_mm_add_epi8(units.value, t10), units.is);
    const __m128i h = _mm_and_si128(_mm_and_si128(hundreds.value, tens.is), units.is);
    const __m128i hundred = _mm_set1_epi16(100);
    const __m128i first = _mm_mullo_epi16(_mm_unpacklo_epi8(h, zero), hundred);
    const __m128i second = _mm_mullo_epi16(_mm_unpackhi_epi8(h, zero), hundred);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 1 + o), _mm_add_epi16(_mm_unpacklo_epi8(low, zero), first));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 1 + o + 8), _mm_add_epi16(_mm_unpackhi_epi8(low, zero), second));
  }
#else
  auto digit = [&](int i) { return static_cast<uint8_t>(s[i] - '0') <= 9 ? s[i] - '0' : -1; };
  for (int i = 0; i < count; ++i) {
    const int u = digit(i), t = digit(i - 1), h = digit(i - 2);
    out[1 + i] = static_cast<uint16_t>(u < 0 ? 0 : u + (t < 0 ? 0 : 10 * t + (h < 0 ? 0 : 100 * h)));
  }
#endif
}

// The value of the n digits at s, summed as csiParams sums them, where
// eight bytes from s can be read. Up to six digits are summed in one word
// without a branch per digit: numbers of random length would mispredict
// such branches. Six digits stay exact, since the value before the last one
// is below kParamFreeze.
int32_t digitsValue(const char* s, int n) {
  if (n <= 6) {
    uint64_t w;
    std::memcpy(&w, s, sizeof w);
    // The digits moved to the top bytes behind zero digits (the first
    // digit the most significant), then summed in pairs, fours and eights.
    uint64_t v = n == 0 ? 0 : (w - 0x3030303030303030ULL) << (64 - 8 * n);
    v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFULL;
    v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFULL;
    v = (v * 10000 + (v >> 32)) & 0xFFFFFFFFULL;
    return static_cast<int32_t>(v);
  }
  int32_t v = 0;
  for (int i = 0; i < n; ++i)
    if (v < kParamFreeze) v = v * 10 + (s[i] - '0');
  return v;
}

}  // namespace

// An SGR sequence in its plain form that lies whole between p (at its ESC)
// and end goes to the handler's sgr(); returns the byte after it, or null
// when it is not such a sequence, is cut off here or the handler declines.
// The bytes are classified 16 at a time, so where each parameter starts is
// known before any is summed and the sums do not wait on one another.
const char* Parser::wholeSgr(const char* p, const char* end) {
  if (end - p < 3 || p[1] != '[') return nullptr;
  const char* const s = p + 2;
  // Up to 64 bytes of parameters; longer lists go the general way, as do
  // sequences that end within 16 bytes of the end of this write.
  uint64_t digits = 0;
  uint64_t semicolons = 0;
  int stop = -1;
  for (int at = 0; at < 64; at += 16) {
    if (end - (s + at) < 16) return nullptr;
    const Classes c = classify16(s + at);
    digits |= uint64_t{c.digits} << at;
    semicolons |= uint64_t{c.semicolons} << at;
    if (const uint32_t other = ~(c.digits | c.semicolons) & 0xFFFF; other != 0) {
      stop = at + std::countr_zero(other);
      break;
    }
  }
  // Every parameter is read as a word, which may reach 8 bytes past its
  // start.
  if (stop < 0 || s[stop] != 'm' || end - (s + stop) < 8) return nullptr;
  digits &= (uint64_t{1} << stop) - 1;
  semicolons &= (uint64_t{1} << stop) - 1;
  // Room for a parameter after every byte, so that the loops need not
  // count; a 33rd parameter is counted the general way.
  std::array<int32_t, 65> values;
  int n = 0;
  if ((digits & digits >> 1 & digits >> 2 & digits >> 3) == 0) {
    // No number longer than three digits (colours, attributes): each
    // parameter's value is read where it ends, byte e for the number
    // ending at byte e - 1.
    std::array<uint16_t, 65> ending;
    ending[0] = 0;
    shortNumbers(s, stop, ending.data());
    for (uint64_t e = semicolons | (stop > 0 ? uint64_t{1} << stop : 0); e != 0; e &= e - 1)
      values[static_cast<size_t>(n++)] = ending[static_cast<size_t>(std::countr_zero(e))];
  } else {
    int from = 0;
    for (; semicolons != 0; semicolons &= semicolons - 1) {
      const int at = std::countr_zero(semicolons);
      values[static_cast<size_t>(n++)] = digitsValue(s + from, at - from);
      from = at + 1;
    }
    if (stop > 0) values[static_cast<size_t>(n++)] = digitsValue(s + from, stop - from);
  }
  if (n > kMaxParams) return nullptr;
  if (!handler_.sgr(std::span<const int32_t>(values.data(), static_cast<size_t>(n)))) {
    offerSgr_ = false;
    return nullptr;
  }
  return s + stop + 1;
}

// A listing's lines are mostly printable runs, so they are scanned 16 bytes
// at a time.
const char* printableEnd(const char* p, const char* end) {
  const auto printable = [](char c) { return static_cast<uint8_t>(c - 0x20) < 0x5F; };
  // Output that colours every cell has runs of one character: the byte
  // after it decides, before a block is loaded (which cost such output a
  // seventh of its speed).
  if (p == end || !printable(*p)) return p;
#if defined(__SSE2__)
  // Shifted by 0x60, as signed bytes, 0x20..0x7E are -128..-34 and every
  // other byte is above.
  const __m128i shift = _mm_set1_epi8(0x60);
  const __m128i above = _mm_set1_epi8(-33);
  for (; end - p >= 16; p += 16) {
    const __m128i b = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), shift);
    const auto run = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmplt_epi8(b, above)));
    if (run != 0xFFFF) return p + std::countr_one(run);
  }
#endif
  while (p < end && printable(*p)) ++p;
  return p;
}

// Text in the ground state bypasses the state machine: printable ASCII goes
// out in runs and UTF-8 is decoded here. Returns where the ground state ended.
const char* Parser::ground(const char* p, const char* end) {
  while (p < end) {
    const auto b = static_cast<uint8_t>(*p);
    if (utf8need_ > 0) {
      ++p;
      utf8Continue(b);
    } else if (b >= 0x20 && b < 0x7F) {
      const char* q = printableEnd(p + 1, end);
      if (q < end && static_cast<uint8_t>(*q) >= 0x80) {
        p = text(p, end);
        continue;
      }
      if (end - q >= 2 && q[0] == '\r' && q[1] == '\n') {
        if (const char* r = handler_.printLines(p, end); r != p) {
          p = r;
          continue;
        }
      }
      handler_.printAscii(std::string_view(p, static_cast<size_t>(q - p)));
      p = q;
    } else if (b == 0x1B && offerSgr_) {
      if (const char* q = wholeSgr(p, end)) {
        p = q;
        continue;
      }
      ++p;
      step(b);
    } else if (b >= 0x80) {
      const char* q = text(p, end);
      if (q == p) {
        // An incomplete or broken sequence goes byte by byte.
        ++p;
        utf8Start(b);
      } else {
        p = q;
      }
    } else {
      ++p;
      step(b);
    }
    if (state_ != S::kGround) break;
  }
  return p;
}

// Decodes printable text up to a control byte or a sequence that is not
// complete and well-formed, handing it over in runs. Returns where it stopped.
const char* Parser::text(const char* p, const char* end) {
  constexpr size_t kRun = 256;
  char32_t run[kRun];
  size_t n = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(p);
  const auto* e = reinterpret_cast<const uint8_t*>(end);
  while (s < e) {
    const uint8_t b = *s;
    if (b >= 0x20 && b < 0x7F) {
      const size_t limit = std::min<size_t>(kRun - n, static_cast<size_t>(e - s));
      size_t i = 0;
      for (; i < limit && static_cast<uint8_t>(s[i] - 0x20) < 0x5F; ++i) run[n + i] = s[i];
      n += i;
      s += i;
    } else if (b >= 0xC0 && b < 0xE0) {
      if (e - s < 2 || !isContinuation(s[1])) break;
      const char32_t r = (b & 0x1Fu) << 6 | (s[1] & 0x3Fu);
      run[n++] = r < 0x80 ? kReplacement : r;
      s += 2;
    } else if (b >= 0xE0 && b < 0xF0) {
      if (e - s < 3 || !isContinuation(s[1]) || !isContinuation(s[2])) break;
      const char32_t r = (b & 0x0Fu) << 12 | (s[1] & 0x3Fu) << 6 | (s[2] & 0x3Fu);
      run[n++] = r < 0x800 || (r >= 0xD800 && r <= 0xDFFF) ? kReplacement : r;
      s += 3;
    } else if (b >= 0xF0 && b < 0xF8) {
      if (e - s < 4 || !isContinuation(s[1]) || !isContinuation(s[2]) || !isContinuation(s[3])) break;
      run[n++] = decode(s, 4);
      s += 4;
    } else {
      break;
    }
    if (n == kRun) {
      handler_.printRun(std::u32string_view(run, n));
      n = 0;
    }
  }
  if (n > 0) handler_.printRun(std::u32string_view(run, n));
  return reinterpret_cast<const char*>(s);
}

void Parser::utf8Start(uint8_t b) {
  const int need = wanted(b);
  if (need < 0) {
    handler_.print(kReplacement);
    return;
  }
  utf8buf_[0] = b;
  utf8len_ = 1;
  utf8need_ = need;
}

void Parser::utf8Continue(uint8_t b) {
  if (isContinuation(b)) {
    utf8buf_[static_cast<size_t>(utf8len_++)] = b;
    if (--utf8need_ == 0) handler_.print(decode(utf8buf_.data(), utf8len_));
    return;
  }
  // A broken sequence: one U+FFFD, then the byte starts afresh.
  utf8need_ = 0;
  utf8len_ = 0;
  handler_.print(kReplacement);
  if (b >= 0x20 && b < 0x7F) {
    const char c = static_cast<char>(b);
    handler_.printAscii(std::string_view(&c, 1));
  } else if (b >= 0x80) {
    utf8Start(b);
  } else {
    step(b);
  }
}

void Parser::step(uint8_t b) {
  const Transition t = kTable.t[static_cast<int>(state_)][b];
  state_ = t.next;
  act(t.action, b);
}

void Parser::act(uint8_t action, uint8_t b) {
  switch (static_cast<Action>(action)) {
    case kIgnore:
      break;
    case kExecute:
      handler_.execute(b);
      break;
    case kCollect:
      collect(b);
      break;
    case kEnterEscape:
      seq_.nInter = 0;
      break;
    case kEnterCsi:
      seq_.nParams = 0;
      seq_.privateMarker = 0;
      seq_.nInter = 0;
      break;
    case kParamDigit:
      paramDigit(b);
      break;
    case kParamSeparator:
      paramSeparator(b);
      break;
    case kPrivateMarker:
      seq_.privateMarker = b;
      break;
    case kEscDispatch:
      handler_.escDispatch(seq_, b);
      break;
    case kCsiDispatch:
      handler_.csiDispatch(seq_, b);
      break;
    case kOscStart:
      osc_.clear();
      break;
    case kOscPut:
      if (osc_.size() < kMaxOsc) osc_.push_back(static_cast<char>(b));
      break;
    case kOscEndBel:
      handler_.oscDispatch(osc_, true);
      break;
    case kOscEndSt:
      handler_.oscDispatch(osc_, false);
      break;
    case kOscDrop:
      osc_.clear();
      break;
    case kOscReenter:
      osc_.clear();
      seq_.nInter = 0;
      step(b);
      break;
    case kDcsStart:
      handler_.dcsHook(b);
      break;
    case kDcsPut:
      handler_.dcsPut(b);
      break;
    case kDcsEnd:
      handler_.dcsUnhook(true);
      break;
    case kDcsAbort:
      handler_.dcsUnhook(false);
      break;
    case kDcsReenter:
      handler_.dcsUnhook(false);
      seq_.nInter = 0;
      step(b);
      break;
  }
}

void Parser::collect(uint8_t b) {
  if (seq_.nInter < kMaxIntermediates) seq_.intermediates[static_cast<size_t>(seq_.nInter)] = b;
  if (seq_.nInter < kCountCap) ++seq_.nInter;
}

void Parser::startFirstParam() {
  if (seq_.nParams > 0) return;
  seq_.nParams = 1;
  seq_.params[0] = 0;
  seq_.paramIsSub[0] = false;
  seq_.paramHasVal[0] = false;
}

void Parser::paramDigit(uint8_t b) {
  startFirstParam();
  const int i = seq_.nParams - 1;
  if (i >= kMaxParams) return;
  auto& v = seq_.params[static_cast<size_t>(i)];
  if (v < kParamFreeze) v = v * 10 + (b - '0');
  seq_.paramHasVal[static_cast<size_t>(i)] = true;
}

void Parser::paramSeparator(uint8_t b) {
  startFirstParam();
  const int i = seq_.nParams;
  if (i < kMaxParams) {
    seq_.params[static_cast<size_t>(i)] = 0;
    seq_.paramHasVal[static_cast<size_t>(i)] = false;
    seq_.paramIsSub[static_cast<size_t>(i)] = b == ':';
  }
  if (seq_.nParams < kCountCap) ++seq_.nParams;
}

}  // namespace norvo::term
