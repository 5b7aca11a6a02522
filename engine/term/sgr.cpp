// SGR: text attributes and colours of the pen.
//
// Colours 38, 48 and 58 take both the semicolon form (38;5;n, 38;2;r;g;b)
// and the colon form of ITU T.416 (38:5:n, 38:2:id:r:g:b, and the common
// 38:2:r:g:b). SGR never touches the pen's hyperlink. The plain form
// (only ";" between parameters) mostly reaches here straight from the
// parser's scan of the bytes, without a collected Sequence; both forms go
// through the same code.
#include <algorithm>
#include <span>

#include "engine/term/detail/handlers.h"

namespace norvo::term::detail {
namespace {

// Everything SGR may change: the pen without its link.
struct Look {
  Color foreground;
  Color background;
  Color underlineColor;
  Attr attrs;
  Underline underline;

  bool operator==(const Look&) const = default;
};

// The parameters of an SGR sequence in its plain form (see
// ParserHandler::sgr): read as a Sequence is, with no sub-parameters.
struct PlainParams {
  std::span<const int32_t> values;

  int paramCount() const { return static_cast<int>(values.size()); }
  int64_t rawParam(int i) const { return i >= 0 && i < paramCount() ? values[static_cast<size_t>(i)] : 0; }
  static constexpr bool isSub(int) { return false; }
};

struct Extended {
  Color color = kDefaultColor;
  int used = 0;  // parameters after the 38, 48 or 58 that were consumed
};

template <class Params>
Color rgbFrom(const Params& seq, int i) {
  return rgbColor(clamp255(seq.rawParam(i)), clamp255(seq.rawParam(i + 1)), clamp255(seq.rawParam(i + 2)));
}
// The plain form's values are digits, never below 0, and the caller has
// checked that all three are there: only the top is held, without a branch
// for channels as random as a picture's.
Color rgbFrom(const PlainParams& seq, int i) {
  const int32_t* v = seq.values.data() + i;
  auto channel = [](int32_t x) { return static_cast<uint8_t>(std::min(x, 255)); };
  return rgbColor(channel(v[0]), channel(v[1]), channel(v[2]));
}

// The colour introduced by the parameter at i.
template <class Params>
Extended extendedColor(const Params& seq, int i) {
  const int n = seq.paramCount();
  if (i + 1 >= n) return {};
  if (seq.isSub(i + 1)) {
    int end = i + 1;
    while (end < n && seq.isSub(end)) ++end;
    const int values = end - (i + 1);
    const int used = values;
    const int64_t kind = seq.rawParam(i + 1);
    if (values >= 2 && kind == 5) return {indexedColor(clamp255(seq.rawParam(i + 2))), used};
    if (kind == 2 && values >= 5) return {rgbFrom(seq, i + 3), used};  // i + 2 is the colour space
    if (kind == 2 && values == 4) return {rgbFrom(seq, i + 2), used};
    return {kDefaultColor, used};
  }
  const int64_t kind = seq.rawParam(i + 1);
  if (kind == 2 && i + 4 < n) return {rgbFrom(seq, i + 2), 4};
  if (kind == 5 && i + 2 < n) return {indexedColor(clamp255(seq.rawParam(i + 2))), 2};
  // Unreadable: the colour falls back to the default and the rest of the
  // sequence goes with it, so stray numbers are not taken as attributes.
  return {kDefaultColor, n - i - 1};
}

// 4 alone is a single underline; 4:x picks the kind, with an unknown x
// still underlining.
template <class Params>
Underline underlineKind(const Params& seq, int i) {
  if (!seq.isSub(i + 1)) return kUnderlineSingle;
  const int64_t x = seq.rawParam(i + 1);
  return x >= 0 && x <= kUnderlineDashed ? static_cast<Underline>(x) : kUnderlineSingle;
}

// Applies parameter i; returns how many parameters after it were used.
template <class Params>
int apply(Look& s, const Params& seq, int i) {
  const int64_t p = seq.rawParam(i);
  switch (p) {
    case 0:
      s = Look{};
      return 0;
    case 1:
      s.attrs |= kAttrBold;
      return 0;
    case 2:
      s.attrs |= kAttrFaint;
      return 0;
    case 3:
      s.attrs |= kAttrItalic;
      return 0;
    case 4:
      s.underline = underlineKind(seq, i);
      return 0;
    case 5:
    case 6:
      s.attrs |= kAttrBlink;
      return 0;
    case 7:
      s.attrs |= kAttrInverse;
      return 0;
    case 8:
      s.attrs |= kAttrInvisible;
      return 0;
    case 9:
      s.attrs |= kAttrStrikethrough;
      return 0;
    case 21:
      s.underline = kUnderlineDouble;
      return 0;
    case 22:
      s.attrs &= static_cast<Attr>(~(kAttrBold | kAttrFaint));
      return 0;
    case 23:
      s.attrs &= static_cast<Attr>(~kAttrItalic);
      return 0;
    case 24:
      s.underline = kUnderlineNone;
      return 0;
    case 25:
      s.attrs &= static_cast<Attr>(~kAttrBlink);
      return 0;
    case 27:
      s.attrs &= static_cast<Attr>(~kAttrInverse);
      return 0;
    case 28:
      s.attrs &= static_cast<Attr>(~kAttrInvisible);
      return 0;
    case 29:
      s.attrs &= static_cast<Attr>(~kAttrStrikethrough);
      return 0;
    case 38:
    case 48:
    case 58: {
      const Extended x = extendedColor(seq, i);
      if (x.used > 0) (p == 38 ? s.foreground : p == 48 ? s.background : s.underlineColor) = x.color;
      return x.used;
    }
    case 39:
      s.foreground = kDefaultColor;
      return 0;
    case 49:
      s.background = kDefaultColor;
      return 0;
    case 53:
      s.attrs |= kAttrOverline;
      return 0;
    case 55:
      s.attrs &= static_cast<Attr>(~kAttrOverline);
      return 0;
    case 59:
      s.underlineColor = kDefaultColor;
      return 0;
    default:
      break;
  }
  if (p >= 30 && p <= 37) s.foreground = indexedColor(static_cast<uint8_t>(p - 30));
  else if (p >= 40 && p <= 47) s.background = indexedColor(static_cast<uint8_t>(p - 40));
  else if (p >= 90 && p <= 97) s.foreground = indexedColor(static_cast<uint8_t>(p - 82));
  else if (p >= 100 && p <= 107) s.background = indexedColor(static_cast<uint8_t>(p - 92));
  return 0;
}

// How many of the plain form's first values are truecolor foregrounds and
// backgrounds (38;2;r;g;b, 48;2;r;g;b) and nothing else; sets them in s.
// Truecolor output sends little else, and read through apply() each colour
// costs a dispatch and a bounds check per value.
int leadingTruecolor(Look& s, const PlainParams& seq) {
  const int32_t* v = seq.values.data();
  const int n = seq.paramCount();
  int i = 0;
  for (; i + 4 < n && (v[i] == 38 || v[i] == 48) && v[i + 1] == 2; i += 5)
    (v[i] == 38 ? s.foreground : s.background) = rgbFrom(seq, i + 2);
  return i;
}
template <class Params>
int leadingTruecolor(Look&, const Params&) {
  return 0;
}

template <class Params>
void applyAll(Emulator& e, const Params& seq) {
  Style& pen = e.pen;
  const Look before{pen.foreground, pen.background, pen.underlineColor, pen.attrs, pen.underline};
  Look s = before;
  const int n = seq.paramCount();
  if (n == 0) s = Look{};
  for (int i = leadingTruecolor(s, seq); i < n; ++i) {
    if (seq.isSub(i)) continue;  // read with the parameter before it
    i += apply(s, seq, i);
  }
  pen.foreground = s.foreground;
  pen.background = s.background;
  // Colours live in the cells: only a change of the rest needs the pen's
  // decor interned again.
  if (s.underlineColor == before.underlineColor && s.attrs == before.attrs && s.underline == before.underline) return;
  pen.underlineColor = s.underlineColor;
  pen.attrs = s.attrs;
  pen.underline = s.underline;
  e.penDecorValid = false;
}

}  // namespace

void selectGraphicRendition(Emulator& e, const Sequence& seq) { applyAll(e, seq); }

bool Emulator::sgr(std::span<const int32_t> params) {
  applyAll(*this, PlainParams{params});
  return true;
}

}  // namespace norvo::term::detail
