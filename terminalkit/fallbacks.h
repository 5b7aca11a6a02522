// Fallback faces of one renderer for Hangul, kana, Han and private-use
// characters its own faces lack, fitted so that a wide East Asian character
// fills exactly two cells and stays inside the cell's height.
//
// Han characters follow the first East Asian language of the preferred
// list: Chinese (Simplified, Traditional, Hong Kong) in the typeface's
// Chinese font or the Noto Sans CJK faces of that region, Korean in
// D2Coding, Japanese (also when no East Asian language is listed) in the
// Japanese faces.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "terminalkit/face.h"

namespace norvo::terminalkit {

class TerminalFallbacks {
 public:
  struct Face {
    TerminalFace font;
    // Points by which the baseline is lifted to keep the descent inside the cell.
    double raise = 0;
  };

  // Where the East Asian faces come from; by default the resource folder's
  // D2Coding and UDEV Gothic files, and the installed Noto Sans CJK faces.
  struct Sources {
    std::optional<TerminalFaces> korean;
    std::optional<TerminalFaces> japanese;
    static Sources standard(double size);
  };

  struct Metrics {
    double size = 0;
    double cellWidth = 0;
    double cellHeight = 0;
    double ascent = 0;  // top of the cell to the baseline
  };

  TerminalFallbacks(const TerminalFaces& faces, const std::vector<std::string>& languages,
                    const std::optional<TerminalFaces>& chinese, Metrics metrics);
  TerminalFallbacks(const TerminalFaces& faces, const std::vector<std::string>& languages,
                    const std::optional<TerminalFaces>& chinese, Metrics metrics, Sources sources);

  // The face for a scalar drawn in a style (0 regular, 1 bold, 2 italic, 3
  // bold italic), or nothing when the renderer's own face draws it.
  std::optional<Face> face(char32_t scalar, int style) const;
  // The raise of the fitted face with this PostScript name and size, or 0.
  double raise(const TerminalFace& font) const;

  // Whether `face` may give a scalar another face than the renderer's own:
  // none for the scripts it leaves to them (Latin, for one).
  static bool mayServe(char32_t scalar);

  // Fits a face with a test character (see the class comment).
  static Face fit(const TerminalFace& face, char32_t test, const Metrics& metrics);

  const std::vector<Face>& hangul() const { return hangul_; }
  const std::optional<std::vector<Face>>& kana() const { return kana_; }
  const std::optional<std::vector<Face>>& han() const { return han_; }
  const std::set<std::string>& sizedNames() const { return sizedNames_; }
  // The icon face for the private-use area; its glyphs are centred in the cell.
  const std::optional<TerminalFace>& symbols() const { return symbols_; }

 private:
  std::vector<TerminalCoverage> coverage_;
  std::vector<Face> hangul_;
  std::optional<std::vector<Face>> kana_;
  std::optional<std::vector<Face>> han_;
  std::optional<TerminalCoverage> hanCoverage_;
  std::optional<TerminalFace> symbols_;
  std::set<std::string> sizedNames_;
  std::optional<std::vector<Face>> japaneseForHan_;
  double size_;
};

}  // namespace norvo::terminalkit
