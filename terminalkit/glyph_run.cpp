/*
 * Turns pieces of terminal text into positioned glyphs. The path runs from shape to placed, which
 * on a cache miss calls place to split the text by face, shape each segment with HarfBuzz and pin
 * the glyphs to their cells from column 0; shape then moves copies to the wanted column and row.
 * Fallback faces are made at first need behind a once flag, and copies of a shaper share both them
 * and the cache. A process-wide slot hands a shaper made early on another thread to the first
 * caller with the same typeface, size and scale.
 */
#include "terminalkit/glyph_run.h"

#include <hb.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include "platform/preferred_languages.h"
#include "terminalkit/fonts.h"
#include "terminalkit/row_layout.h"

namespace norvo::terminalkit {
namespace {

constexpr double kUnits = 64.0;  // HarfBuzz positions are in 1/64 points

// Ligatures and contextual alternates are switched off unless the typeface
// asks for them.
const hb_feature_t kNoLigatures[] = {
    {HB_TAG('l', 'i', 'g', 'a'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    {HB_TAG('c', 'a', 'l', 't'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    {HB_TAG('d', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
};

void appendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    // Splits a scalar above the basic plane into a surrogate pair: U+1F680 less 0x10000 is 0xF680,
    // whose upper bits 0x3D give 0xD83D and whose low ten bits 0x280 give 0xDE80.
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

int utf16Length(char32_t c) { return c < 0x10000 ? 1 : 2; }

// Reuses the slot of an equal face, so segments that return to an earlier face share one index in
// the run's face list.
int addFace(std::vector<TerminalFace>& faces, const TerminalFace& face) {
  for (std::size_t i = 0; i < faces.size(); ++i) {
    if (faces[i] == face) return static_cast<int>(i);
  }
  faces.push_back(face);
  return static_cast<int>(faces.size()) - 1;
}

// Parallel arrays with one entry per glyph, positions in points. Clusters are UTF-16 offsets into
// the whole text, not into the segment.
struct Shaped {
  std::vector<std::uint32_t> glyphs;
  std::vector<std::uint32_t> clusters;
  std::vector<double> x;  // origin, pen plus offset
  std::vector<double> y;  // offset above the baseline
  std::vector<double> advances;
};

Shaped shapeSegment(const TerminalFace& face, const std::u16string& text, int start, int length, bool ligatures) {
  hb_buffer_t* buffer = hb_buffer_create();
  // The whole text is handed over with the segment as a range in it. HarfBuzz then sees the
  // neighbouring characters as context and numbers clusters from the start of the text, which
  // place relies on when it looks them up in scalarOf.
  hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text.data()), static_cast<int>(text.size()),
                      static_cast<unsigned>(start), length);
  hb_buffer_guess_segment_properties(buffer);
  // Terminal text runs left to right, cell by cell, whatever its script.
  hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
  // Passing no features leaves HarfBuzz's defaults, under which liga and calt are on. The 3 is the
  // length of kNoLigatures and must follow it.
  hb_shape(face.hbFont(), buffer, ligatures ? nullptr : kNoLigatures, ligatures ? 0 : 3);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
  Shaped s;
  double pen = 0;
  for (unsigned i = 0; i < count; ++i) {
    s.glyphs.push_back(info[i].codepoint);
    s.clusters.push_back(info[i].cluster);
    s.x.push_back(pen + pos[i].x_offset / kUnits);
    s.y.push_back(pos[i].y_offset / kUnits);
    s.advances.push_back(pos[i].x_advance / kUnits);
    pen += pos[i].x_advance / kUnits;
  }
  // The info and position arrays belong to the buffer, so everything needed has been copied out
  // before this.
  hb_buffer_destroy(buffer);
  return s;
}

}  // namespace

// A stretch of neighbouring characters drawn with one face, measured in UTF-16 units because that
// is how HarfBuzz is given the text.
struct TerminalShaper::Segment {
  TerminalFace face;
  int start = 0;  // UTF-16 offset
  int length = 0;
};

// Wraps the ready fallbacks in a maker and runs it at once, so fallbacksMade is true from
// construction on, even when the pointer is null.
TerminalShaper::TerminalShaper(TerminalFaces faces, std::shared_ptr<const TerminalFallbacks> fallbacks,
                               const TerminalCellMetrics& metrics, bool ligatures)
    : TerminalShaper(std::move(faces), [fallbacks = std::move(fallbacks)] { return fallbacks; }, metrics, ligatures) {
  (void)this->fallbacks();
}

TerminalShaper::TerminalShaper(TerminalFaces faces,
                               std::function<std::shared_ptr<const TerminalFallbacks>()> makeFallbacks,
                               const TerminalCellMetrics& metrics, bool ligatures)
    : faces_(std::move(faces)), fallbacks_(std::make_shared<Fallbacks>()), metrics_(metrics), ligatures_(ligatures) {
  fallbacks_->make = std::move(makeFallbacks);
  // These names tell place and wideGlyphScale which faces are the terminal's own and must be left
  // unscaled.
  for (const TerminalFace& f : faces_) fontNames_.insert(f.postScriptName());
}

const TerminalFallbacks* TerminalShaper::fallbacks() const {
  Fallbacks& f = *fallbacks_;
  // Threads that arrive together wait here while one of them makes the fallbacks. The maker is
  // dropped afterwards, which frees the faces it captured, and the flag is set last, so whoever
  // sees it set finds the work done. If the maker throws, the flag stays unset and the next call
  // tries again.
  std::call_once(f.once, [&f] {
    if (f.make) f.fallbacks = f.make();
    f.make = nullptr;
    f.made = true;
  });
  // The pointer is owned by the state that copies share, so it lasts as long as one of those
  // shapers does.
  return f.fallbacks.get();
}

bool TerminalShaper::fallbacksMade() const { return fallbacks_->made; }

namespace {

// The shaper a thread makes ahead of the first renderer, until that
// renderer takes it: its font files read and its faces measured off the
// main thread, which would otherwise do it at the first paint.
struct ShaperAhead {
  // Guards the fields below; made is signalled when making turns false.
  std::mutex mu;
  std::condition_variable made;
  // What is being made, or was made and not yet taken.
  std::optional<std::tuple<TerminalTypeface, double, double>> key;
  bool making = false;
  std::optional<TerminalShaper> shaper;
};

ShaperAhead& shaperAhead() {
  // Never destroyed, so a thread still running while the process exits finds a live mutex.
  static ShaperAhead* ahead = new ShaperAhead;
  return *ahead;
}

}  // namespace

TerminalShaper TerminalShaper::make(const TerminalTypeface& typeface, double fontSize, double scale) {
  ShaperAhead& ahead = shaperAhead();
  std::unique_lock lock(ahead.mu);
  if (ahead.key && *ahead.key == std::tuple(typeface, fontSize, scale)) {
    // The key is set as soon as making starts, so a matching caller waits here instead of doing
    // the same work twice. If two callers wait, the first empties the slot and the second falls
    // through to make its own.
    ahead.made.wait(lock, [&] { return !ahead.making; });
    std::optional<TerminalShaper> taken = std::move(ahead.shaper);
    // Moving from an optional leaves it engaged with a moved-from shaper, so it has to be emptied
    // explicitly.
    ahead.shaper.reset();
    ahead.key.reset();
    if (taken) return std::move(*taken);
  }
  // Making a shaper is slow, so it happens without the lock and holds up no other caller.
  lock.unlock();
  return makeNow(typeface, fontSize, scale);
}

std::function<void()> TerminalShaper::makeAhead(const TerminalTypeface& typeface, double fontSize, double scale) {
  ShaperAhead& ahead = shaperAhead();
  {
    std::lock_guard lock(ahead.mu);
    // Another thread is already filling the slot, so this call makes nothing and returns a
    // function that does nothing.
    if (ahead.making) return [] {};
    ahead.making = true;
    ahead.key.emplace(typeface, fontSize, scale);
    // A shaper made earlier and not yet taken gives way to the new one.
    ahead.shaper.reset();
  }
  TerminalShaper shaper = makeNow(typeface, fontSize, scale);
  // Captures a copy before the original moves into the slot. The copy shares the fallback state,
  // so running this function also serves whoever takes the shaper.
  std::function<void()> fallbacks = [shaper] { (void)shaper.fallbacks(); };
  {
    std::lock_guard lock(ahead.mu);
    ahead.making = false;
    // Kept until the first renderer of its typeface, size and scale takes
    // it (which waits for it meanwhile); one of another size or scale makes
    // its own.
    ahead.shaper.emplace(std::move(shaper));
  }
  ahead.made.notify_all();
  return fallbacks;
}

TerminalShaper TerminalShaper::makeNow(const TerminalTypeface& typeface, double fontSize, double scale) {
  TerminalFaces faces = typeface.font.faces(fontSize);
  const TerminalCellMetrics metrics =
      TerminalCellMetrics::make(fontSize, scale, typeface.lineSpacing, TerminalFaceNumbers::of(faces.front()));
  // Runs later and perhaps on another thread, so it captures everything by value. The faces are
  // copied here, before the return below moves them into the shaper.
  auto fallbacks = [faces, chosen = typeface.chinese, fontSize, metrics] {
    std::optional<TerminalFaces> chinese;
    if (chosen) chinese = chosen->availableFaces(fontSize);
    return std::make_shared<const TerminalFallbacks>(
        faces, platform::preferredLanguages(), chinese,
        TerminalFallbacks::Metrics{fontSize, metrics.cellWidth, metrics.cellHeight, metrics.ascent});
  };
  return TerminalShaper(std::move(faces), std::move(fallbacks), metrics, typeface.ligatures);
}

// Shrinks but never enlarges. With cells 8 points wide the limit is 2 * 8 * 0.96 = 15.36: an
// advance of 16 gives 0.96, one of 15 gives 1. No advances count as a width of 0 and also give 1.
double TerminalShaper::wideGlyphScale(const TerminalFace& face, const std::vector<double>& advances) const {
  if (fontNames_.contains(face.postScriptName())) return 1;
  const double widest = advances.empty() ? 0 : *std::max_element(advances.begin(), advances.end());
  const double limit = 2 * metrics_.cellWidth * kWideGlyphShare;
  return widest > limit ? limit / widest : 1;
}

std::vector<TerminalShaper::Segment> TerminalShaper::segments(const std::u32string& scalars, bool cluster,
                                                              int faceIndex) const {
  const TerminalFace& base = faces_[static_cast<std::size_t>(faceIndex)];
  // A scalar's face: a fitted fallback, else the run's own face when it holds
  // the scalar, else fontconfig's substitute.
  auto faceFor = [&](char32_t c) -> TerminalFace {
    // Asked before the fallbacks are touched, so text that cannot use them never causes them to be
    // made.
    if (TerminalFallbacks::mayServe(c)) {
      if (const TerminalFallbacks* fallbacks = this->fallbacks())
        if (auto f = fallbacks->face(c, faceIndex)) return f->font;
    }
    if (c == U' ' || base.covers(c)) return base;
    if (auto other = TerminalFonts::substituteFace(c, faceIndex, base.size())) return *other;
    return base;
  };
  std::vector<Segment> out;
  std::optional<TerminalFace> clusterFace;
  // A cluster takes the face of its first scalar throughout, so that a base character and its
  // marks are shaped together.
  if (cluster && !scalars.empty()) clusterFace = faceFor(scalars.front());
  int at = 0;
  for (char32_t c : scalars) {
    const int length = utf16Length(c);
    // Drawn characters are spaces in the shaped text, so they stay in the base face and need no
    // lookup of a face that holds them.
    TerminalFace face = clusterFace ? *clusterFace : (!cluster && isDrawnCharacter(c)) ? base : faceFor(c);
    // Equal neighbours merge. An emoji followed by two letters in the base face gives a segment at
    // 0 of length 2 and one at 2 of length 2.
    if (!out.empty() && out.back().face == face) {
      out.back().length += length;
    } else {
      out.push_back({std::move(face), at, length});
    }
    at += length;
  }
  return out;
}

const TerminalGlyphRun& TerminalShaper::placed(const TerminalRun& run, int faceIndex) const {
  faceIndex = std::clamp(faceIndex, 0, static_cast<int>(faces_.size()) - 1);
  std::string key;
  key.reserve(run.text.size() + 3);
  // Three single characters before the text keep the key unambiguous: a wide run of 漢 in face 0
  // that is no cluster becomes "0ws漢". The column is left out, so a text repeated along a row or
  // in other rows shares one entry.
  key.push_back(static_cast<char>('0' + faceIndex));
  key.push_back(run.wide ? 'w' : 'n');
  key.push_back(run.cluster ? 'c' : 's');
  key += run.text;
  auto it = shaped_->find(key);
  if (it == shaped_->end()) {
    // Clearing ends every reference handed out before, by this shaper or by a copy that shares the
    // cache. The cache has no lock of its own.
    if (shaped_->size() >= kMaxShaped) shaped_->clear();
    TerminalRun atZero = run;
    atZero.column = 0;
    it = shaped_->emplace(std::move(key), place(atZero, faceIndex)).first;
  }
  return it->second;
}

TerminalGlyphRun TerminalShaper::shape(const TerminalRun& run, int faceIndex, int columns, double x, double y) const {
  const TerminalGlyphRun& placed = this->placed(run, faceIndex);
  TerminalGlyphRun out;
  out.faces = placed.faces;
  const double dx = x + run.column * metrics_.cellWidth;
  out.glyphs.reserve(placed.glyphs.size());
  // Each glyph is copied before it is moved, since the cached run must stay at column 0 for the
  // next caller.
  for (TerminalPlacedGlyph g : placed.glyphs) {
    g.x += dx;
    g.baseline += y;
    out.glyphs.push_back(g);
  }
  for (TerminalDrawnCell cell : placed.drawn) {
    cell.column += run.column;
    // The cache holds drawn cells for every column, so the screen's width is applied here. Glyphs
    // past the edge are kept and left to the clipped flag.
    if (cell.column < columns) out.drawn.push_back(cell);
  }
  out.clipped = run.column + run.width() > columns;
  return out;
}

TerminalGlyphRun TerminalShaper::place(const TerminalRun& run, int faceIndex) const {
  constexpr int columns = std::numeric_limits<int>::max();
  constexpr double x = 0, y = 0;
  TerminalGlyphRun out;
  const std::u32string scalars = scalarsOf(run.text);
  // Also true for empty text, which therefore returns here with nothing placed.
  if (std::all_of(scalars.begin(), scalars.end(), [](char32_t c) { return c == U' '; })) return out;
  const int w = run.wide ? 2 : 1;
  const double span = w * metrics_.cellWidth;

  // The text to shape, with drawn characters as spaces (one per UTF-16 unit
  // so offsets agree), and the scalar index of every UTF-16 unit.
  std::u16string text;
  // For an emoji followed by a letter the text has three units and this becomes 0, 0, 1, plus the
  // closing 0 added after the loop.
  std::vector<int> scalarOf;
  bool onlySpaces = true;
  for (std::size_t i = 0; i < scalars.size(); ++i) {
    const char32_t c = scalars[i];
    const bool drawn = !run.cluster && isDrawnCharacter(c);
    if (drawn) {
      const int column = run.column + static_cast<int>(i) * w;
      if (column < columns) out.drawn.push_back({c, column});
      // A drawn character above the basic plane needs two spaces, or the segment offsets, which
      // count its real length, would slip.
      for (int u = 0; u < utf16Length(c); ++u) text.push_back(u' ');
    } else {
      appendUtf16(text, c);
      if (c != U' ') onlySpaces = false;
    }
    for (int u = 0; u < utf16Length(c); ++u) scalarOf.push_back(static_cast<int>(i));
  }
  scalarOf.push_back(0);
  // The drawn cells gathered so far are still returned; there is just nothing to shape.
  if (onlySpaces) return out;

  for (const Segment& segment : segments(scalars, run.cluster, faceIndex)) {
    const Shaped s = shapeSegment(segment.face, text, segment.start, segment.length, ligatures_);
    // Skipped before addFace, so the run lists no face without glyphs.
    if (s.glyphs.empty()) continue;
    const int faceSlot = addFace(out.faces, segment.face);
    const std::string& name = segment.face.postScriptName();

    double baseline = y + metrics_.ascent;
    double scale = 1;
    // The shaper's own faces set the cell and are placed as they are; only
    // another face needs the fallbacks to tell how.
    const bool own = fontNames_.contains(name);
    const TerminalFallbacks* fallbacks = own ? nullptr : this->fallbacks();
    if (own) {
    } else if (fallbacks && fallbacks->sizedNames().contains(name)) {
      // Sized faces already fit the cell and keep scale 1. With y growing downwards, subtracting
      // lifts them.
      baseline -= fallbacks->raise(segment.face);
    } else if (run.wide) {
      scale = wideGlyphScale(segment.face, s.advances);
    } else {
      // Starting from opposite infinities leaves top below bottom when no glyph reports extents,
      // which hasBox then detects.
      double top = -std::numeric_limits<double>::infinity(), bottom = std::numeric_limits<double>::infinity();
      double needed = 0;
      for (std::size_t j = 0; j < s.glyphs.size(); ++j) {
        hb_glyph_extents_t e{};
        needed = std::max(needed, s.advances[j]);
        if (!hb_font_get_glyph_extents(segment.face.hbFont(), s.glyphs[j], &e)) continue;
        // Ink may reach past the advance, so the larger of the two has to fit the cell.
        needed = std::max(needed, (e.x_bearing + e.width) / kUnits);
        top = std::max(top, e.y_bearing / kUnits);
        // HarfBuzz measures upwards and gives the height as a negative number, so the sum is the
        // lower edge.
        bottom = std::min(bottom, (e.y_bearing + e.height) / kUnits);
      }
      const bool hasBox = top >= bottom;
      const double widthScale = needed > metrics_.cellWidth && needed > 0 ? metrics_.cellWidth / needed : 1;
      const double height = hasBox ? top - bottom : 0;
      // Takes the smaller of the two scales. In a cell of 8 by 16, a glyph 10 wide and 24 high
      // gets 0.8 from its width and 0.67 from its height, so 0.67 is used.
      scale = height > metrics_.cellHeight && metrics_.cellHeight / height < widthScale ? metrics_.cellHeight / height
                                                                                       : widthScale;
      const bool symbols = fallbacks && fallbacks->symbols() && fallbacks->symbols()->postScriptName() == name;
      // Puts the middle of the ink at the middle of the cell. With top 12, bottom -4, scale 1 and
      // a cell 20 high, the baseline lands at 14 and the ink covers 2 to 18.
      if ((symbols || scale < 1) && hasBox) baseline = (top + bottom) / 2 * scale + y + metrics_.cellHeight / 2;
    }

    // Where each character's glyphs begin and how far they reach.
    std::map<int, std::pair<double, double>> keys;  // key → (first x, extent)
    std::vector<int> keyOf(s.glyphs.size());
    for (std::size_t j = 0; j < s.glyphs.size(); ++j) {
      // A cluster's glyphs all belong to its first cell. Otherwise the UTF-16 offset leads back to
      // the character, and with it to the cell.
      const int k = run.cluster ? 0 : scalarOf[std::min<std::size_t>(s.clusters[j], scalarOf.size() - 1)];
      keyOf[j] = k;
      auto [it, fresh] = keys.try_emplace(k, s.x[j], 0.0);
      // Each later glyph of a character overwrites the extent with its own reach. Centring needs
      // the final value, hence the separate loop below.
      it->second.second = s.x[j] - it->second.first + s.advances[j];
    }
    for (std::size_t j = 0; j < s.glyphs.size(); ++j) {
      const auto& [first, extent] = keys.at(keyOf[j]);
      const double column = run.column + keyOf[j] * w;
      // Centres the character in its span: 15.36 points in a span of 16 start 0.32 in. One that is
      // wider starts at the cell's left edge.
      const double offset = extent * scale < span ? (span - extent * scale) / 2 : 0;
      // The cell comes from the column and not from the pen, so differing advances cannot add up
      // along the run. Distances between glyphs of one character are kept, scaled with them.
      out.glyphs.push_back({faceSlot, s.glyphs[j], offset + x + column * metrics_.cellWidth + (s.x[j] - first) * scale,
                            baseline - s.y[j] * scale, scale});
    }
  }
  return out;
}

}  // namespace norvo::terminalkit
