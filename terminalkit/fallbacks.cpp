/*
 * Picks a substitute face for a character by sorting it into a script through kRanges, then asking
 * whether the renderer's own face for the style already holds it. The lists it picks from are
 * built in the constructor, where each face is fitted to the cell; face() and raise() only read
 * them, so one object serves one size and one set of metrics. The language list steers Han alone:
 * Hangul and kana keep their source whatever the user's languages are.
 */
#include "terminalkit/fallbacks.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "terminalkit/font_choice.h"
#include "terminalkit/fonts.h"

namespace norvo::terminalkit {
namespace {

enum class Script { none, hangul, kana, han, privateUse };
enum class EastAsian { japanese, korean, hongKong, traditional, simplified };

constexpr char32_t kHangulTest = U'\uAC00';  // 가
constexpr char32_t kHanTest = U'\u6F22';     // 漢

struct Range {
  char32_t first, last;
  Script script;
};

// Both ends are inclusive and the ranges do not overlap, so their order does not affect the
// result. CJK punctuation (0x3000 to 0x303F) and the full-width forms count as Han and so change
// face with the language.
constexpr Range kRanges[] = {
    {0x1100, 0x11FF, Script::hangul},     {0x3000, 0x303F, Script::han},        {0x3040, 0x30FF, Script::kana},
    {0x3130, 0x318F, Script::hangul},     {0x31F0, 0x31FF, Script::kana},       {0x3400, 0x4DBF, Script::han},
    {0x4E00, 0x9FFF, Script::han},        {0xA960, 0xA97F, Script::hangul},     {0xAC00, 0xD7A3, Script::hangul},
    {0xD7B0, 0xD7FF, Script::hangul},     {0xE000, 0xF8FF, Script::privateUse}, {0xF900, 0xFAFF, Script::han},
    {0xFF01, 0xFF60, Script::han},        {0xFF66, 0xFF9F, Script::kana},       {0x20000, 0x3134F, Script::han},
    {0xF0000, 0xFFFFD, Script::privateUse}, {0x100000, 0x10FFFD, Script::privateUse},
};

Script scriptOf(char32_t c) {
  for (const Range& r : kRanges) {
    if (c >= r.first && c <= r.last) return r.script;
  }
  return Script::none;
}

bool isOrStarts(std::string_view language, std::string_view code) {
  // The hyphen keeps longer codes apart: "ko-kr" matches "ko", "kok-in" does not.
  return language == code || language.starts_with(std::string(code) + "-");
}

EastAsian eastAsianOf(const std::vector<std::string>& languages) {
  // Each tag is copied and lowered, since it may come as "ZH-TW" while the codes below are in
  // lower case.
  for (std::string language : languages) {
    std::transform(language.begin(), language.end(), language.begin(), [](unsigned char c) { return std::tolower(c); });
    if (isOrStarts(language, "ja")) return EastAsian::japanese;
    if (isOrStarts(language, "ko")) return EastAsian::korean;
    // These prefixes must be tried before plain "zh-hant", which "zh-hant-hk" also starts with.
    // "zh-mo" matches none of them and ends as simplified.
    for (std::string_view p : {"zh-hant-hk", "zh-hk", "zh-hant-mo"}) {
      if (language.starts_with(p)) return EastAsian::hongKong;
    }
    if (language.starts_with("zh-hant") || language.starts_with("zh-tw")) return EastAsian::traditional;
    if (isOrStarts(language, "zh")) return EastAsian::simplified;
  }
  return EastAsian::japanese;
}

// The installed Chinese faces of a region, regular then bold.
std::optional<TerminalFaces> chineseFaces(EastAsian kind, double size) {
  const char* region = kind == EastAsian::hongKong ? "hk" : kind == EastAsian::traditional ? "tc" : "sc";
  const std::string base = std::string("NotoSansCJK") + region + "-";
  return TerminalFonts::faces(base + "Regular", base + "Bold", size);
}

std::vector<TerminalFallbacks::Face> fitted(const TerminalFaces& faces, char32_t test, const TerminalFallbacks::Metrics& m) {
  std::vector<TerminalFallbacks::Face> out;
  // Only regular and bold are kept, in the order pick() relies on.
  for (std::size_t i = 0; i < std::min<std::size_t>(faces.size(), 2); ++i) {
    out.push_back(TerminalFallbacks::fit(faces[i], test, m));
  }
  return out;
}

// Bold italic (3) takes the bold face and italic (2) the regular one; a list of one face serves
// every style.
const TerminalFallbacks::Face* pick(const std::vector<TerminalFallbacks::Face>& list, int style) {
  if (list.empty()) return nullptr;
  return (style == 1 || style == 3) && list.size() > 1 ? &list[1] : &list[0];
}

}  // namespace

TerminalFallbacks::Sources TerminalFallbacks::Sources::standard(double size) {
  Sources s;
  if (auto d2 = TerminalFonts::d2CodingURL()) s.korean = TerminalFonts::faces(*d2, size);
  const auto udev = TerminalFonts::builtInFiles(TerminalFontChoice(TerminalFontChoice::Kind::udevGothic));
  if (!udev.empty()) s.japanese = TerminalFonts::faces(udev, size);
  if (!s.japanese) s.japanese = TerminalFonts::faces("NotoSansCJKjp-Regular", "NotoSansCJKjp-Bold", size);
  return s;
}

TerminalFallbacks::Face TerminalFallbacks::fit(const TerminalFace& face, char32_t test, const Metrics& m) {
  const double advance = face.advance(test);
  double scale = 1;
  // Without a positive advance there is nothing to divide by, and the face keeps its size.
  if (advance > 0) {
    const double width = 2 * m.cellWidth / advance;
    const double height = face.ascent() + face.descent();
    // The smaller factor wins so that both limits hold. With a cell 7.8 wide and an advance of 13,
    // width is 15.6 / 13 = 1.2; if the face is 20 tall and the cell 17, the height factor is 0.85
    // and the face shrinks by that.
    scale = std::min(width, height > 0 ? m.cellHeight / height : width);
  }
  TerminalFace sized = face.resized(scale * face.size());
  // cellHeight - ascent is the room below the baseline. With 17 and 13 it is 4, so a descent of 5
  // gives a raise of 1 and a descent of 3 gives 0. The resized face is asked, since scaling
  // changes the descent.
  const double raise = sized.descent() - (m.cellHeight - m.ascent);
  return {std::move(sized), std::max(raise, 0.0)};
}

TerminalFallbacks::TerminalFallbacks(const TerminalFaces& faces, const std::vector<std::string>& languages,
                                     const std::optional<TerminalFaces>& chinese, Metrics metrics)
    : TerminalFallbacks(faces, languages, chinese, metrics, Sources::standard(metrics.size)) {}

TerminalFallbacks::TerminalFallbacks(const TerminalFaces& faces, const std::vector<std::string>& languages,
                                     const std::optional<TerminalFaces>& chinese, Metrics metrics, Sources sources)
    : size_(metrics.size) {
  for (const TerminalFace& f : faces) coverage_.push_back(f.coverage());
  if (sources.korean) hangul_ = fitted(*sources.korean, kHangulTest, metrics);
  if (sources.japanese) kana_ = fitted(*sources.japanese, kHanTest, metrics);
  switch (const EastAsian language = eastAsianOf(languages)) {
    case EastAsian::simplified:
    case EastAsian::traditional:
    case EastAsian::hongKong:
      if (chinese) {
        han_ = fitted(*chinese, kHanTest, metrics);
      } else if (auto installed = chineseFaces(language, metrics.size)) {
        han_ = fitted(*installed, kHanTest, metrics);
      }
      break;
    case EastAsian::japanese:
      han_ = kana_;
      break;
    case EastAsian::korean:
      if (sources.korean) {
        // The same font is fitted again, now by 漢 rather than 가, so its Han and Hangul sizes may
        // differ. Its coverage is kept so that face() can send Han characters it lacks to the
        // Japanese faces.
        han_ = fitted(*sources.korean, kHanTest, metrics);
        hanCoverage_ = sources.korean->front().coverage();
      }
      break;
  }
  symbols_ = TerminalFonts::symbolsFont(metrics.size);
  for (const auto* list : {&hangul_, kana_ ? &*kana_ : nullptr, han_ ? &*han_ : nullptr}) {
    if (list == nullptr) continue;
    for (const Face& f : *list) sizedNames_.insert(f.font.postScriptName());
  }
  japaneseForHan_ = kana_;
}

bool TerminalFallbacks::mayServe(char32_t scalar) { return scriptOf(scalar) != Script::none; }

std::optional<TerminalFallbacks::Face> TerminalFallbacks::face(char32_t scalar, int style) const {
  const Script script = scriptOf(scalar);
  if (script == Script::none) return std::nullopt;
  if (!coverage_.empty()) {
    // Clamps the style to the faces present: with four faces, -1 reads face 0 and 7 reads face 3.
    const std::size_t at = std::min<std::size_t>(static_cast<std::size_t>(std::max(style, 0)), coverage_.size() - 1);
    if (coverage_[at].contains(scalar)) return std::nullopt;
  }
  const Face* chosen = nullptr;
  switch (script) {
    case Script::hangul:
      chosen = pick(hangul_, style);
      break;
    case Script::kana:
      chosen = kana_ ? pick(*kana_, style) : nullptr;
      break;
    case Script::han:
      // hanCoverage_ is set only for Korean with a Korean source. Otherwise han_ is used without a
      // coverage check, and a missing han_ means no face rather than the Japanese one.
      if (!hanCoverage_ || hanCoverage_->contains(scalar)) {
        chosen = han_ ? pick(*han_, style) : nullptr;
      } else {
        chosen = japaneseForHan_ ? pick(*japaneseForHan_, style) : nullptr;
      }
      break;
    case Script::privateUse:
      // Icons the symbols font lacks (powerline's, for one) go to the
      // installed face fontconfig finds for them.
      if (symbols_ && symbols_->covers(scalar)) return Face{*symbols_, 0};
      if (auto other = TerminalFonts::substituteFace(scalar, style, size_)) return Face{*other, 0};
      return std::nullopt;
    case Script::none:
      break;
  }
  if (chosen == nullptr) return std::nullopt;
  return *chosen;
}

double TerminalFallbacks::raise(const TerminalFace& font) const {
  for (const auto* list : {&hangul_, kana_ ? &*kana_ : nullptr, han_ ? &*han_ : nullptr,
                           japaneseForHan_ ? &*japaneseForHan_ : nullptr}) {
    if (list == nullptr) continue;
    for (const Face& f : *list) {
      // The size must match too, because one font can be in two lists at different sizes, and its
      // raise may then differ.
      if (f.font.postScriptName() == font.postScriptName() && f.font.size() == font.size()) return f.raise;
    }
  }
  return 0;
}

}  // namespace norvo::terminalkit
