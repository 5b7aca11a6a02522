// One terminal face: a face of a font file (by index for collections),
// opened once per process with FreeType and HarfBuzz, at a size in points
// (device-independent pixels: 13 points at scale 2 is a 26-pixel em).
//
// An oblique face is the upright face marked for the renderer to shear by
// kObliqueShear; bold is never synthesized.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct FT_FaceRec_* FT_Face;
typedef struct hb_face_t hb_face_t;
typedef struct hb_font_t hb_font_t;

namespace norvo::terminalkit {

// x' = x + kObliqueShear · y: the slant of an oblique face.
inline constexpr double kObliqueShear = 0.21;

// The Unicode scalars a face holds, as sorted inclusive ranges.
class TerminalCoverage {
 public:
  TerminalCoverage() = default;
  explicit TerminalCoverage(std::vector<std::pair<char32_t, char32_t>> ranges) : ranges_(std::move(ranges)) {}
  bool contains(char32_t c) const;

 private:
  std::vector<std::pair<char32_t, char32_t>> ranges_;
};

// A face of a font file as read from disk; shared by every TerminalFace
// made from it and never changed.
struct TerminalFaceSource {
  std::filesystem::path path;
  int index = 0;
  std::string family;
  std::string postScriptName;
  bool bold = false;
  bool italic = false;
  // The OS/2 table's embedding bits; none when the table is missing or short.
  std::optional<std::uint16_t> fsType;
  TerminalCoverage coverage;
  hb_face_t* hbFace = nullptr;

  // The FreeType face, opened when a glyph of it is first drawn; null when
  // the file no longer opens. Reading a file opens every face of it, and a
  // collection's faces would otherwise hold FreeType's tables of all of
  // them for good (the CJK collections' fallbacks, some 20 MB, most never
  // drawn).
  FT_Face ftFace() const;

  TerminalFaceSource() = default;
  TerminalFaceSource(const TerminalFaceSource&) = delete;
  TerminalFaceSource& operator=(const TerminalFaceSource&) = delete;
  ~TerminalFaceSource();

 private:
  mutable std::once_flag ftOpened_;
  mutable FT_Face ftFace_ = nullptr;
};

// Every face of one font file, in the file's order; empty when the file is
// missing or no font file. Each call reads the file (no cache).
std::vector<std::shared_ptr<const TerminalFaceSource>> readFontFile(const std::filesystem::path& path);

class TerminalFace {
 public:
  TerminalFace(std::shared_ptr<const TerminalFaceSource> source, double size, bool oblique = false);

  const TerminalFaceSource& source() const { return *source_; }
  const std::filesystem::path& path() const { return source_->path; }
  int index() const { return source_->index; }
  const std::string& postScriptName() const { return source_->postScriptName; }
  const std::string& family() const { return source_->family; }
  bool bold() const { return source_->bold; }
  bool italic() const { return source_->italic; }
  bool oblique() const { return oblique_; }
  double size() const { return size_; }
  bool covers(char32_t c) const { return source_->coverage.contains(c); }
  const TerminalCoverage& coverage() const { return source_->coverage; }
  FT_Face ftFace() const { return source_->ftFace(); }
  // HarfBuzz font at this size; positions are in 1/64 points.
  hb_font_t* hbFont() const { return hbFont_.get(); }

  TerminalFace resized(double size) const { return TerminalFace(source_, size, oblique_); }
  TerminalFace obliqued() const { return TerminalFace(source_, size_, true); }

  // Metrics in points at this size.
  double advance(char32_t c) const;  // 0 when the face has no glyph for c
  double ascent() const;
  double descent() const;  // positive below the baseline

  // Same file, face, size and slant.
  bool operator==(const TerminalFace& other) const;

 private:
  std::shared_ptr<const TerminalFaceSource> source_;
  std::shared_ptr<hb_font_t> hbFont_;
  double size_;
  bool oblique_;
};

// Regular, bold, italic, bold italic (two faces for a regular and bold pair).
using TerminalFaces = std::vector<TerminalFace>;

// The family name of the font fontconfig matches for a PostScript name (its
// substitute when no such font is installed).
std::string installedFamilyName(const std::string& postScriptName);

}  // namespace norvo::terminalkit
