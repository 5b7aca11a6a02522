/*
 * Reads the faces of a font file and measures them at a size. readFontFile maps the file once,
 * takes names, style and embedding bits from a short-lived FreeType face, and keeps a HarfBuzz
 * face for coverage and shaping. A TerminalFace adds size and slant to such a shared source and
 * gets its metrics from HarfBuzz. A lasting FreeType face is opened only when ftFace is called.
 * FreeType faces are made and freed under the one lock stored beside the library.
 */
#include "terminalkit/face.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H
#include <hb.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace norvo::terminalkit {
namespace {

// FreeType wants faces made and freed under one lock per library.
struct FreeType {
  std::mutex mu;
  FT_Library library = nullptr;
};

// Never deleted, so the lock and library still exist for face sources destroyed while the process
// exits. The library stays null when FreeType fails to start, and users must check for that.
FreeType& freeType() {
  static FreeType* ft = [] {
    auto* f = new FreeType;
    if (FT_Init_FreeType(&f->library) != 0) f->library = nullptr;
    return f;
  }();
  return *ft;
}

TerminalCoverage coverageOf(hb_face_t* face) {
  hb_set_t* set = hb_set_create();
  hb_face_collect_unicodes(face, set);
  std::vector<std::pair<char32_t, char32_t>> ranges;
  // The invalid value starts the walk. HarfBuzz yields the ranges in ascending order without
  // overlap, which the binary search in contains relies on.
  hb_codepoint_t first = HB_SET_VALUE_INVALID, last = HB_SET_VALUE_INVALID;
  while (hb_set_next_range(set, &first, &last)) ranges.emplace_back(first, last);
  hb_set_destroy(set);
  return TerminalCoverage(std::move(ranges));
}

// Embedding bits: the big-endian 16-bit value at byte 8 of the OS/2 table.
std::optional<std::uint16_t> fsTypeOf(FT_Face face) {
  FT_ULong length = 0;
  // With no buffer, this call only asks for the table's length. Under 10 bytes, the value at bytes
  // 8 and 9 is not there.
  if (FT_Load_Sfnt_Table(face, TTAG_OS2, 0, nullptr, &length) != 0 || length < 10) return std::nullopt;
  std::vector<FT_Byte> table(length);
  if (FT_Load_Sfnt_Table(face, TTAG_OS2, 0, table.data(), &length) != 0) return std::nullopt;
  return static_cast<std::uint16_t>((table[8] << 8) | table[9]);
}

// Points to HarfBuzz units of 1/64 point: 13 becomes 832.
int scaleOf(double size) { return static_cast<int>(std::lround(size * 64)); }

// A font file mapped read-only, as a HarfBuzz blob that unmaps it when the
// last face made from it goes.
struct FontMapping {
  void* data = nullptr;
  std::size_t size = 0;
};

hb_blob_t* mapFontFile(const std::filesystem::path& path, FontMapping& mapping) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  void* data = MAP_FAILED;
  // An empty file cannot be mapped, and a blob's length is an unsigned int, so larger files are
  // refused. The mapping outlives the descriptor closed below.
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && st.st_size <= std::numeric_limits<unsigned>::max())
    data = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (data == MAP_FAILED) return nullptr;
  mapping = {data, static_cast<std::size_t>(st.st_size)};
  // The blob gets its own copy of the address and size to unmap with; the caller's copy serves
  // only for advice on the pages.
  auto* owned = new FontMapping(mapping);
  return hb_blob_create(static_cast<const char*>(data), static_cast<unsigned>(mapping.size), HB_MEMORY_MODE_READONLY,
                        owned, [](void* user) {
                          auto* m = static_cast<FontMapping*>(user);
                          ::munmap(m->data, m->size);
                          delete m;
                        });
}

}  // namespace

bool TerminalCoverage::contains(char32_t c) const {
  // Finds the first range that starts after c, so only the one before it can hold c. With
  // 0x20-0x7E and 0xA0-0xFF, 0x80 leads back to the first range and fails against its end, 0x7E.
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), c,
                             [](char32_t v, const std::pair<char32_t, char32_t>& r) { return v < r.first; });
  return it != ranges_.begin() && c <= std::prev(it)->second;
}

TerminalFaceSource::~TerminalFaceSource() {
  if (hbFace) hb_face_destroy(hbFace);
  // Null if ftFace was never called or could not open the file; then no lock is needed.
  if (ftFace_) {
    FreeType& ft = freeType();
    std::lock_guard lock(ft.mu);
    FT_Done_Face(ftFace_);
  }
}

FT_Face TerminalFaceSource::ftFace() const {
  // One attempt per source, even with several threads calling. A failed open is remembered as null
  // and not tried again.
  std::call_once(ftOpened_, [this] {
    FreeType& ft = freeType();
    std::lock_guard lock(ft.mu);
    if (ft.library == nullptr || FT_New_Face(ft.library, path.c_str(), index, &ftFace_) != 0) ftFace_ = nullptr;
  });
  return ftFace_;
}

std::vector<std::shared_ptr<const TerminalFaceSource>> readFontFile(const std::filesystem::path& path) {
  std::vector<std::shared_ptr<const TerminalFaceSource>> faces;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return faces;
  FreeType& ft = freeType();
  FontMapping mapping;
  hb_blob_t* blob = mapFontFile(path, mapping);
  if (blob == nullptr) return faces;
  // Held until the function returns. The mutex is not recursive, so nothing below may call ftFace.
  std::lock_guard lock(ft.mu);
  if (ft.library == nullptr) {
    hb_blob_destroy(blob);
    return faces;
  }
  // The real count is known only once a face is open, so 1 lets the loop start. A face that fails
  // to open ends the loop and keeps those already read.
  FT_Long count = 1;
  for (FT_Long i = 0; i < count; ++i) {
    FT_Face face = nullptr;
    if (FT_New_Face(ft.library, path.c_str(), i, &face) != 0) break;
    count = face->num_faces;
    auto source = std::make_shared<TerminalFaceSource>();
    source->path = path;
    source->index = static_cast<int>(i);
    source->family = face->family_name ? face->family_name : "";
    const char* ps = FT_Get_Postscript_Name(face);
    source->postScriptName = ps ? ps : "";
    source->bold = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
    source->italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    source->fsType = fsTypeOf(face);
    // The names belong to this face and had to be copied before it goes.
    FT_Done_Face(face);
    // Takes its own reference to the blob, so the mapping lives as long as any of these faces.
    source->hbFace = hb_face_create(blob, static_cast<unsigned>(i));
    source->coverage = coverageOf(source->hbFace);
    faces.push_back(std::move(source));
  }
  // Reading the coverage walked the character maps of every face, megabytes
  // in the CJK collections, which stay mapped for shaping but are rarely
  // read again: the pages go back to the page cache until a face needs them.
  // The mapping is private and never written, so nothing is lost.
  ::madvise(mapping.data, mapping.size, MADV_DONTNEED);
  // Drops this function's reference. If no face was read, it is the last one and unmaps the file,
  // so the madvise has to come first.
  hb_blob_destroy(blob);
  return faces;
}

TerminalFace::TerminalFace(std::shared_ptr<const TerminalFaceSource> source, double size, bool oblique)
    : source_(std::move(source)), size_(size), oblique_(oblique) {
  hb_font_t* font = hb_font_create(source_->hbFace);
  hb_font_set_scale(font, scaleOf(size), scaleOf(size));
  // Copies of a TerminalFace share this font, and the last one destroys it.
  hbFont_.reset(font, hb_font_destroy);
}

double TerminalFace::advance(char32_t c) const {
  hb_codepoint_t glyph = 0;
  // Looks up the character map only, without shaping, so ligatures and kerning play no part.
  if (!hb_font_get_nominal_glyph(hbFont_.get(), c, &glyph)) return 0;
  return hb_font_get_glyph_h_advance(hbFont_.get(), glyph) / 64.0;
}

double TerminalFace::ascent() const {
  hb_font_extents_t extents{};
  hb_font_get_h_extents(hbFont_.get(), &extents);
  return extents.ascender / 64.0;
}

double TerminalFace::descent() const {
  hb_font_extents_t extents{};
  hb_font_get_h_extents(hbFont_.get(), &extents);
  // HarfBuzz gives a descender below the baseline as negative: -192 becomes 3 points.
  return -extents.descender / 64.0;
}

bool TerminalFace::operator==(const TerminalFace& other) const {
  // Sources are compared by identity, so faces from two separate reads of one file are not equal.
  return source_ == other.source_ && size_ == other.size_ && oblique_ == other.oblique_;
}

}  // namespace norvo::terminalkit
