// Fonts installed on this computer, through fontconfig: faces by PostScript
// name, the system's monospaced faces, per-character substitutes and the
// fixed-pitch families offered for import.
#include <fontconfig/fontconfig.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "terminalkit/fonts.h"

namespace norvo::terminalkit {
namespace {

using Path = TerminalFonts::Path;

// fontconfig reads its configuration once; later calls share it.
void initFontconfig() {
  // The static's initialiser runs exactly once, even when several threads arrive together, so a
  // function may call this before its first fontconfig lookup at no further cost.
  static const bool ready = FcInit() == FcTrue;
  (void)ready;
}

// unique_ptr calls the deleter only for a non-null pointer, so a match that found nothing needs no
// check before its Pattern goes away.
struct PatternFree {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct FontSetFree {
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
using Pattern = std::unique_ptr<FcPattern, PatternFree>;
using FontSet = std::unique_ptr<FcFontSet, FontSetFree>;

// Takes the first value when a property has several, as family names often do. The characters
// belong to the pattern, so they are copied out before the pattern can be destroyed. A missing
// property reads as an empty string.
std::string stringOf(FcPattern* p, const char* object) {
  FcChar8* value = nullptr;
  if (FcPatternGetString(p, object, 0, &value) != FcResultMatch || value == nullptr) return {};
  return reinterpret_cast<const char*>(value);
}

// FcPatternGetInteger leaves value untouched unless it finds a number, so fallback covers both a
// missing property and one of another type.
int intOf(FcPattern* p, const char* object, int fallback) {
  int value = fallback;
  FcPatternGetInteger(p, object, 0, &value);
  return value;
}

// The result patterns hold only the properties named in objects, so a caller must name each one it
// reads later. The patterns belong to the returned set and die with it.
FontSet list(FcPattern* pattern, std::initializer_list<const char*> objects) {
  initFontconfig();
  FcObjectSet* os = FcObjectSetCreate();
  for (const char* o : objects) FcObjectSetAdd(os, o);
  FcFontSet* set = FcFontList(nullptr, pattern, os);
  FcObjectSetDestroy(os);
  return FontSet(set);
}

// The cached face of a fontconfig result (file and face index).
std::shared_ptr<const TerminalFaceSource> sourceOf(FcPattern* font) {
  const std::string file = stringOf(font, FC_FILE);
  if (file.empty()) return nullptr;
  // An index of 0x20001 becomes 1, so all instances of a variable font lead to the same face.
  const int index = intOf(font, FC_INDEX, 0) & 0xffff;  // high bits name a variable font's instance
  auto sources = TerminalFonts::descriptors(file);
  if (!sources) return nullptr;
  // The index is compared with the one each face records, not used as a position in the list.
  for (const auto& s : *sources) {
    if (s->index == index) return s;
  }
  return nullptr;
}

// The installed face that carries exactly this PostScript name.
std::shared_ptr<const TerminalFaceSource> byPostScriptName(std::string_view name) {
  if (name.empty()) return nullptr;
  Pattern pattern(FcPatternCreate());
  // The temporary string supplies the terminating zero that a string_view need not have.
  // fontconfig copies the value, so the temporary may end with this statement.
  FcPatternAddString(pattern.get(), FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(std::string(name).c_str()));
  FontSet set = list(pattern.get(), {FC_FILE, FC_INDEX});
  for (int i = 0; set && i < set->nfont; ++i) {
    auto source = sourceOf(set->fonts[i]);
    // The name is compared again on the parsed face, because sourceOf can turn a variable font's
    // instance into its base face, which may carry a different name.
    if (source && source->postScriptName == name) return source;
  }
  return nullptr;
}

// Takes over the pattern and returns the nearest font, not necessarily one that meets the request,
// so callers that need a certain style or character check the result themselves. The
// configuration's rules and then the defaults must be filled in before FcFontMatch runs.
std::shared_ptr<const TerminalFaceSource> match(Pattern pattern) {
  initFontconfig();
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  Pattern found(FcFontMatch(nullptr, pattern.get(), &result));
  return found ? sourceOf(found.get()) : nullptr;
}

Pattern styled(const std::string& family, bool bold, bool italic) {
  Pattern p(FcPatternCreate());
  FcPatternAddString(p.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(p.get(), FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(p.get(), FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  return p;
}

// A face of the same family with the wanted bits, when fontconfig has one.
std::shared_ptr<const TerminalFaceSource> styledFace(const TerminalFaceSource& regular, bool bold, bool italic) {
  auto s = match(styled(regular.family, bold, italic));
  // Asked for the bold of a family that has only a regular face, fontconfig still returns
  // something. The bold flag or the family then differs, and the caller gets null and picks its
  // own fallback.
  if (s && s->family == regular.family && s->bold == bold && s->italic == italic) return s;
  return nullptr;
}

// Regular (80) and medium (100) count as light, demibold (180) and bold (200) do not.
bool isLight(int weight) { return weight < FC_WEIGHT_DEMIBOLD; }

}  // namespace

// Without an exact match this returns the family of fontconfig's nearest substitute, so a
// non-empty result does not prove that the named font is installed.
std::string installedFamilyName(const std::string& postScriptName) {
  if (auto exact = byPostScriptName(postScriptName)) return exact->family;
  Pattern p(FcPatternCreate());
  FcPatternAddString(p.get(), FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(postScriptName.c_str()));
  auto substitute = match(std::move(p));
  return substitute ? substitute->family : std::string();
}

std::optional<TerminalFaces> TerminalFonts::installedFaces(std::string_view postScriptName, double size) {
  auto regular = byPostScriptName(postScriptName);
  if (!regular) return std::nullopt;
  const TerminalFace r(regular, size);
  auto boldSource = styledFace(*regular, true, false);
  // Missing styles are built from what exists. A family with only Regular and Bold gives r, b, a
  // slanted r and a slanted b; with Regular alone, b is r and both italics are slanted copies of
  // it.
  const TerminalFace b = boldSource ? TerminalFace(boldSource, size) : r;
  auto italic = styledFace(*regular, false, true);
  auto boldItalic = styledFace(*regular, true, true);
  return TerminalFaces{r, b, italic ? TerminalFace(italic, size) : r.obliqued(),
                       boldItalic ? TerminalFace(boldItalic, size) : b.obliqued()};
}

std::optional<TerminalFaces> TerminalFonts::faces(std::string_view regular, std::string_view bold, double size) {
  auto r = byPostScriptName(regular);
  if (!r) return std::nullopt;
  // An unknown bold name falls back to the regular face, while an unknown regular name fails the
  // whole call.
  auto b = byPostScriptName(bold);
  return TerminalFaces{TerminalFace(r, size), TerminalFace(b ? b : r, size)};
}

void TerminalFonts::readInstalledFonts() { initFontconfig(); }

TerminalFaces TerminalFonts::systemFaces(double size) {
  // FcNameParse below runs before match gets to its own initFontconfig call, so the configuration
  // is loaded here first.
  initFontconfig();
  auto named = [](const char* name) { return match(Pattern(FcNameParse(reinterpret_cast<const FcChar8*>(name)))); };
  auto regular = named("monospace");
  if (!regular) return {};
  auto bold = named("monospace:weight=bold");
  if (!bold) bold = regular;
  auto italic = named("monospace:slant=italic");
  // An italic request can be answered with an upright face, so the flag is tested. Unlike
  // installedFaces, nothing is slanted here: italic falls back to regular, and bold italic to bold
  // so that it keeps its weight.
  if (!italic || !italic->italic) italic = regular;
  auto boldItalic = named("monospace:weight=bold:slant=italic");
  if (!boldItalic || !boldItalic->italic) boldItalic = bold;
  return {TerminalFace(regular, size), TerminalFace(bold, size), TerminalFace(italic, size),
          TerminalFace(boldItalic, size)};
}

// The cache key is the character and style only. It stores face sources, not sized faces, so one
// entry serves every size.
std::optional<TerminalFace> TerminalFonts::substituteFace(char32_t scalar, int style, double size) {
  static std::mutex mu;
  // The map is never deleted, so it stays usable while other static objects are destroyed at exit.
  static auto* cache = new std::map<std::pair<char32_t, int>, std::shared_ptr<const TerminalFaceSource>>;
  {
    std::lock_guard lock(mu);
    if (auto it = cache->find({scalar, style}); it != cache->end()) {
      // A null entry records an earlier search that found nothing, which spares asking fontconfig
      // again.
      if (!it->second) return std::nullopt;
      return TerminalFace(it->second, size);
    }
  }
  Pattern p(FcPatternCreate());
  FcCharSet* chars = FcCharSetCreate();
  FcCharSetAddChar(chars, scalar);
  FcPatternAddCharSet(p.get(), FC_CHARSET, chars);
  // The pattern keeps its own hold on the set, so the local one is released at once.
  FcCharSetDestroy(chars);
  if (u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_EMOJI_PRESENTATION)) {
    // Shown as a picture by default: a colour emoji face before any font
    // that merely holds an outline of it.
    FcPatternAddString(p.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("emoji"));
    FcPatternAddBool(p.get(), FC_COLOR, FcTrue);
  }
  // Style 0 is regular, 1 bold, 2 italic and 3 bold italic.
  FcPatternAddInteger(p.get(), FC_WEIGHT, style == 1 || style == 3 ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(p.get(), FC_SLANT, style >= 2 ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  auto found = match(std::move(p));
  // The nearest font may still lack the character, so its coverage decides. A rejected font is
  // stored as null.
  if (found && !found->coverage.contains(scalar)) found = nullptr;
  std::lock_guard lock(mu);
  // The lock is not held during the search, so another thread may have stored this key meanwhile.
  // try_emplace then keeps the earlier entry, and this call returns its own result.
  cache->try_emplace({scalar, style}, found);
  if (!found) return std::nullopt;
  return TerminalFace(found, size);
}

std::vector<TerminalFontChoice> TerminalFonts::installedMonospacedFamilies() {
  std::map<std::string, std::string> kept;  // family -> shortest PostScript name
  std::vector<std::string> order;
  for (int spacing : {FC_MONO, FC_DUAL, FC_CHARCELL}) {
    Pattern p(FcPatternCreate());
    FcPatternAddInteger(p.get(), FC_SPACING, spacing);
    FontSet set = list(p.get(), {FC_FAMILY, FC_POSTSCRIPT_NAME, FC_WEIGHT, FC_SLANT});
    for (int i = 0; set && i < set->nfont; ++i) {
      FcPattern* font = set->fonts[i];
      const std::string family = stringOf(font, FC_FAMILY);
      const std::string name = stringOf(font, FC_POSTSCRIPT_NAME);
      // The emptiness test comes first because front() may not be called on an empty string.
      if (family.empty() || name.empty() || family.front() == '.') continue;
      // Only upright faces below demibold count, so a family that has nothing but bold or italic
      // faces is not offered.
      if (!isLight(intOf(font, FC_WEIGHT, FC_WEIGHT_REGULAR)) || intOf(font, FC_SLANT, FC_SLANT_ROMAN) != FC_SLANT_ROMAN) {
        continue;
      }
      // A family can turn up under several faces and spacings but enters order once. "Foo"
      // replaces an earlier "Foo-Regular"; a name of equal length does not.
      auto [it, added] = kept.try_emplace(family, name);
      if (added) {
        order.push_back(family);
      } else if (name.size() < it->second.size()) {
        it->second = name;
      }
    }
  }
  // Names sorted as people expect: case and accents folded, digits by value.
  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open("", &status);
  if (U_SUCCESS(status)) {
    ucol_setAttribute(collator, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    std::stable_sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
      UErrorCode s = U_ZERO_ERROR;
      return ucol_strcollUTF8(collator, a.data(), static_cast<int32_t>(a.size()), b.data(),
                              static_cast<int32_t>(b.size()), &s) == UCOL_LESS;
    });
    ucol_close(collator);
  } else {
    // Without a collator the order is by bytes, which puts "Font 10" before "Font 9" and capitals
    // before small letters.
    std::sort(order.begin(), order.end());
  }
  std::vector<TerminalFontChoice> choices;
  for (const std::string& family : order) choices.push_back(TerminalFontChoice::installed(kept[family]));
  return choices;
}

std::vector<Path> TerminalFonts::importableFiles(std::string_view postScriptName) {
  auto face = byPostScriptName(postScriptName);
  if (!face) return {};
  Pattern p(FcPatternCreate());
  FcPatternAddString(p.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(face->family.c_str()));
  FontSet set = list(p.get(), {FC_FILE, FC_INDEX, FC_FAMILY});
  std::vector<Path> files;
  for (int i = 0; set && i < set->nfont; ++i) {
    // fontconfig lists a face under each of its family names; only the
    // family's own faces count.
    auto source = sourceOf(set->fonts[i]);
    if (!source || source->family != face->family) continue;
    // One face with this bit set empties the whole answer, even after files were collected. A face
    // without an fsType value passes.
    if (source->fsType && (*source->fsType & 0x0002) != 0) return {};
    // A collection file yields several faces but is listed once.
    if (std::find(files.begin(), files.end(), source->path) == files.end()) files.push_back(source->path);
  }
  return files;
}

}  // namespace norvo::terminalkit
