// The glyph atlas: glyph images that FreeType renders once per face, glyph,
// pixel size and slant, grey coverage masks for outlines and premultiplied
// colour bitmaps for colour fonts (emoji), kept until the atlas is full and
// then emptied whole.
//
// Sizes here are device pixels: a 13-point face at backing scale 2 is
// rendered at 26 pixels. Bitmap-only faces render at their nearest strike
// and carry the scale that takes the strike to the size asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "terminalkit/face.h"

namespace norvo::terminalkit {

struct TerminalGlyphImage {
  enum class Format { kCoverage, kColor };  // 8-bit alpha, or BGRA premultiplied
  Format format = Format::kCoverage;
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes per row
  int left = 0;    // from the glyph's origin to the image's left edge, bitmap pixels
  int top = 0;     // from the baseline up to the image's top edge, bitmap pixels
  double bitmapScale = 1;  // device pixels per bitmap pixel
  std::uint64_t serial = 0;  // unique for the atlas's life, never reused
  std::vector<std::uint8_t> pixels;
};

class TerminalGlyphAtlas {
 public:
  // More glyphs or bytes than these at a miss empty the atlas whole.
  static constexpr std::size_t kMaxGlyphs = 8192;
  static constexpr std::size_t kMaxBytes = 32u << 20;

  TerminalGlyphAtlas();
  ~TerminalGlyphAtlas();
  TerminalGlyphAtlas(const TerminalGlyphAtlas&) = delete;
  TerminalGlyphAtlas& operator=(const TerminalGlyphAtlas&) = delete;
  TerminalGlyphAtlas(TerminalGlyphAtlas&&) = default;
  TerminalGlyphAtlas& operator=(TerminalGlyphAtlas&&) = default;

  // The image of a glyph of `face` at `pixelSize` device pixels per em; none
  // when the glyph has no ink (a space) or FreeType cannot render it. The
  // pointer stays valid until the next call.
  const TerminalGlyphImage* glyph(const TerminalFace& face, std::uint32_t glyph, double pixelSize);

  std::size_t size() const { return entries_.size(); }
  std::size_t bytes() const { return bytes_; }
  // Glyphs FreeType has rendered since the atlas was made.
  std::size_t rendered() const { return rendered_; }
  // Times the atlas was emptied at its limits.
  std::size_t emptied() const { return emptied_; }

 private:
  struct Key {
    const TerminalFaceSource* source;  // sources live as long as the process's font library
    std::uint32_t glyph;
    std::int32_t size64;
    bool oblique;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const;
  };

  std::unique_ptr<TerminalGlyphImage> render(const TerminalFace& face, std::uint32_t glyph, std::int32_t size64);

  std::unordered_map<Key, std::unique_ptr<TerminalGlyphImage>, KeyHash> entries_;
  std::size_t bytes_ = 0;
  std::size_t rendered_ = 0;
  std::size_t emptied_ = 0;
  std::uint64_t nextSerial_ = 1;
};

}  // namespace norvo::terminalkit
