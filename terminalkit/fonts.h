// The process-wide font library: the font files that ship in the resource
// folder's Fonts/, fonts installed on this computer (found through
// fontconfig by PostScript name), font families the user imported, and the
// system's monospaced faces as the last resort.
//
// Nothing is registered with fontconfig or the system: faces are made from
// the files themselves, and each file's faces are read once per process and
// cached by path (a failed read is tried again on the next request; a thread
// asking for a file another thread is reading waits for that read). Face
// lists hold four faces: regular, bold, italic, bold italic.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminalkit/face.h"
#include "terminalkit/font_choice.h"

namespace norvo::terminalkit {

class TerminalFonts {
 public:
  using Path = std::filesystem::path;

  // One font inside a font file.
  struct FileFont {
    std::string family;
    std::string postScriptName;
    bool bold = false;
    bool italic = false;
    bool operator==(const FileFont&) const = default;
  };

  // Files of the resource folder's Fonts/.
  static std::optional<Path> builtInURL(std::string_view fileName);
  static std::optional<Path> d2CodingURL();
  static std::optional<Path> d2CodingLicenceURL();
  // The present files of a built-in choice, in order; none for sf-mono,
  // d2coding, installed and family choices.
  static std::vector<Path> builtInFiles(const TerminalFontChoice& choice);

  // The faces of one file, cached; nothing when it cannot be read.
  static std::optional<std::vector<std::shared_ptr<const TerminalFaceSource>>> descriptors(const Path& path);
  // How many times a font file was read from disk, for tests of the cache.
  static std::size_t fileReads();

  static std::optional<TerminalFaces> faces(const Path& path, double size);
  static std::optional<TerminalFaces> faces(const std::vector<Path>& files, double size);
  // Two installed faces by PostScript name: the regular one, then the bold
  // one or the regular again.
  static std::optional<TerminalFaces> faces(std::string_view regular, std::string_view bold, double size);
  static std::optional<TerminalFaces> installedFaces(std::string_view postScriptName, double size);
  // Reads fontconfig's configuration and font list, once for the process.
  // A caller that comes while another thread reads them waits for that copy.
  static void readInstalledFonts();
  // fontconfig's "monospace": regular, bold, italic by slant else upright.
  static TerminalFaces systemFaces(double size);
  static std::optional<TerminalFace> symbolsFont(double size);
  // fontconfig's best face for a scalar no other face holds, cached per
  // scalar and style (0 regular, 1 bold, 2 italic, 3 bold italic).
  static std::optional<TerminalFace> substituteFace(char32_t scalar, int style, double size);

  // The imported-family registry: family id to its files.
  static void setImportedFamilies(std::map<std::string, std::vector<Path>> families);
  static std::optional<std::vector<Path>> importedFamily(std::string_view id);

  static std::vector<FileFont> fileFonts(const Path& path);
  // One installed choice per fixed-pitch family (fontconfig spacing mono,
  // dual or charcell), the shortest PostScript name of its upright faces,
  // sorted by family name as people sort names.
  static std::vector<TerminalFontChoice> installedMonospacedFamilies();
  // The files of the installed family of a PostScript name, or none when a
  // face of it forbids copying (OS/2 fsType bit 0x0002).
  static std::vector<Path> importableFiles(std::string_view postScriptName);
  // Whether every face of a file allows embedding beyond restricted licence.
  static bool allowsCopying(const Path& path);

  // Four faces picked from a list: by the bold and italic bits, obliques in
  // place of missing italics, the regular face in place of a missing bold.
  static TerminalFaces pickFour(const std::vector<std::shared_ptr<const TerminalFaceSource>>& sources, double size);
};

}  // namespace norvo::terminalkit
