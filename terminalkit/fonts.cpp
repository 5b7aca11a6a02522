/*
 * Finds fonts and turns them into the four faces of a terminal font. For fonts kept in files, a
 * choice leads to paths, descriptors() reads each path into face sources and caches them, and
 * pickFour() chooses regular, bold, italic and bold italic from these at the wanted size. The file
 * cache and the imported families are shared by the whole process, each behind its own mutex. A
 * family choice is found only after setImportedFamilies() has registered its id.
 */
#include "terminalkit/fonts.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>

#include "terminalkit/resources.h"

namespace norvo::terminalkit {
namespace {

using Sources = std::vector<std::shared_ptr<const TerminalFaceSource>>;
using Kind = TerminalFontChoice::Kind;

// Size at which availability and coverage are judged.
constexpr double kProbeSize = 12;

// mu guards files and reading; reads is atomic and is read without it. Entries are not removed, so
// a path keeps the sources of its first successful read for the life of the process.
struct FileCache {
  std::mutex mu;
  std::map<std::string, Sources> files;
  // Files one thread reads now; another asking for them waits for that read
  // rather than reading the same file beside it.
  std::set<std::string> reading;
  std::condition_variable readDone;
  std::atomic<std::size_t> reads{0};
};

FileCache& fileCache() {
  // Allocated once and not destroyed, so it stays valid for threads and static objects that still
  // use it at exit.
  static FileCache* cache = new FileCache;
  return *cache;
}

struct Registry {
  std::mutex mu;
  // std::less<> lets find() take a string_view without building a string.
  std::map<std::string, std::vector<TerminalFonts::Path>, std::less<>> families;
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// pickFour() goes by the flags of the faces, not by these names. The order matters when no face is
// plain regular, as the first source then stands in.
std::vector<std::string_view> builtInNames(Kind kind) {
  switch (kind) {
    case Kind::jetBrainsMono:
      return {"JetBrainsMono-Regular.ttf", "JetBrainsMono-Bold.ttf", "JetBrainsMono-Italic.ttf",
              "JetBrainsMono-BoldItalic.ttf"};
    case Kind::firaCode:
      return {"FiraCode-Regular.ttf", "FiraCode-Bold.ttf"};
    case Kind::cascadiaCode:
      return {"CascadiaCode-Regular.ttf", "CascadiaCode-Bold.ttf", "CascadiaCode-Italic.ttf",
              "CascadiaCode-BoldItalic.ttf"};
    case Kind::udevGothic:
      return {"UDEVGothic-Regular.ttf", "UDEVGothic-Bold.ttf"};
    case Kind::vt323:
      return {"VT323-Regular.ttf"};
    case Kind::sfMono:
    case Kind::d2Coding:
    case Kind::installed:
    case Kind::family:
      return {};
  }
  return {};
}

const TerminalFaceSource* firstWith(const Sources& sources, bool bold, bool italic) {
  for (const auto& s : sources) {
    if (s->bold == bold && s->italic == italic) return s.get();
  }
  return nullptr;
}

std::shared_ptr<const TerminalFaceSource> shared(const Sources& sources, const TerminalFaceSource* s) {
  for (const auto& source : sources) {
    if (source.get() == s) return source;
  }
  return nullptr;
}

}  // namespace

TerminalFaces TerminalFonts::pickFour(const Sources& sources, double size) {
  const TerminalFaceSource* regular = firstWith(sources, false, false);
  // sources must not be empty, since front() is taken here; the faces() overloads for paths return
  // early in that case. A family with a bold face alone uses it as both regular and bold.
  if (regular == nullptr) regular = sources.front().get();
  const TerminalFace r(shared(sources, regular), size);
  const TerminalFaceSource* bold = firstWith(sources, true, false);
  const TerminalFace b = bold ? TerminalFace(shared(sources, bold), size) : r;
  const TerminalFaceSource* italic = firstWith(sources, false, true);
  const TerminalFaceSource* boldItalic = firstWith(sources, true, true);
  // Missing slants are derived: where only regular and bold exist, as in Fira Code's two files,
  // italic is the regular obliqued and bold italic the bold obliqued. With one regular face, bold
  // equals regular.
  return {r, b, italic ? TerminalFace(shared(sources, italic), size) : r.obliqued(),
          boldItalic ? TerminalFace(shared(sources, boldItalic), size) : b.obliqued()};
}

std::optional<TerminalFonts::Path> TerminalFonts::builtInURL(std::string_view fileName) {
  const Path path = TerminalResources::shared().root() / "Fonts" / fileName;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

std::optional<TerminalFonts::Path> TerminalFonts::d2CodingURL() { return builtInURL("D2Coding.ttc"); }
std::optional<TerminalFonts::Path> TerminalFonts::d2CodingLicenceURL() { return builtInURL("D2Coding-OFL.txt"); }

std::vector<TerminalFonts::Path> TerminalFonts::builtInFiles(const TerminalFontChoice& choice) {
  std::vector<Path> files;
  for (std::string_view name : builtInNames(choice.kind())) {
    if (auto path = builtInURL(name)) files.push_back(*path);
  }
  return files;
}

std::optional<Sources> TerminalFonts::descriptors(const Path& path) {
  FileCache& cache = fileCache();
  const std::string key = path.string();
  std::unique_lock lock(cache.mu);
  // Waits until no other thread reads this path, then looks in the cache. A failed read caches
  // nothing, so a thread that waited for it finds no entry and reads the file itself.
  cache.readDone.wait(lock, [&] { return !cache.reading.contains(key); });
  if (auto it = cache.files.find(key); it != cache.files.end()) return it->second;
  cache.reading.insert(key);
  // The file is read without the lock, so other files can be looked up or read meanwhile; the key
  // in reading keeps this file to one thread.
  lock.unlock();
  cache.reads.fetch_add(1);
  Sources sources = readFontFile(path);
  lock.lock();
  // Done for failed reads too: a key left behind would make later calls for this path wait for
  // good.
  cache.reading.erase(key);
  cache.readDone.notify_all();
  if (sources.empty()) return std::nullopt;
  return cache.files.try_emplace(key, std::move(sources)).first->second;
}

std::size_t TerminalFonts::fileReads() { return fileCache().reads.load(); }

std::optional<TerminalFaces> TerminalFonts::faces(const Path& path, double size) {
  auto sources = descriptors(path);
  if (!sources) return std::nullopt;
  return pickFour(*sources, size);
}

std::optional<TerminalFaces> TerminalFonts::faces(const std::vector<Path>& files, double size) {
  Sources all;
  for (const Path& file : files) {
    // Files that give nothing are skipped; the rest still make a set of faces.
    if (auto sources = descriptors(file)) all.insert(all.end(), sources->begin(), sources->end());
  }
  if (all.empty()) return std::nullopt;
  return pickFour(all, size);
}

std::optional<TerminalFace> TerminalFonts::symbolsFont(double size) {
  auto path = builtInURL("TovrelSymbols.ttf");
  if (!path) return std::nullopt;
  auto four = faces(*path, size);
  if (!four) return std::nullopt;
  return four->front();
}

void TerminalFonts::setImportedFamilies(std::map<std::string, std::vector<Path>> families) {
  Registry& r = registry();
  std::map<std::string, std::vector<Path>, std::less<>> swapped(std::make_move_iterator(families.begin()),
                                                                std::make_move_iterator(families.end()));
  std::lock_guard lock(r.mu);
  // The old map ends up in swapped, which outlives lock, so its memory is freed after the mutex is
  // released.
  r.families.swap(swapped);
}

std::optional<std::vector<TerminalFonts::Path>> TerminalFonts::importedFamily(std::string_view id) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.families.find(id);
  if (it == r.families.end()) return std::nullopt;
  return it->second;
}

std::vector<TerminalFonts::FileFont> TerminalFonts::fileFonts(const Path& path) {
  std::vector<FileFont> fonts;
  // Reads the file afresh, bypassing the cache and its counter.
  for (const auto& s : readFontFile(path)) fonts.push_back({s->family, s->postScriptName, s->bold, s->italic});
  return fonts;
}

bool TerminalFonts::allowsCopying(const Path& path) {
  auto sources = descriptors(path);
  if (!sources) return false;
  for (const auto& s : *sources) {
    // One face with this bit set refuses the whole file: 0x000A does, 0x0008 does not. A face
    // without a value does not refuse.
    if (s->fsType && (*s->fsType & 0x0002) != 0) return false;
  }
  return true;
}

// The faces of a choice.

std::optional<TerminalFaces> TerminalFontChoice::availableFaces(double size) const {
  switch (kind_) {
    case Kind::sfMono:
      return TerminalFonts::systemFaces(size);
    case Kind::d2Coding: {
      auto path = TerminalFonts::d2CodingURL();
      return path ? TerminalFonts::faces(*path, size) : std::nullopt;
    }
    case Kind::jetBrainsMono:
    case Kind::firaCode:
    case Kind::cascadiaCode:
    case Kind::udevGothic:
    case Kind::vt323: {
      const auto files = TerminalFonts::builtInFiles(*this);
      return files.empty() ? std::nullopt : TerminalFonts::faces(files, size);
    }
    case Kind::installed:
      return TerminalFonts::installedFaces(first_, size);
    case Kind::family: {
      auto files = TerminalFonts::importedFamily(second_);
      return files ? TerminalFonts::faces(*files, size) : std::nullopt;
    }
  }
  return std::nullopt;
}

TerminalFaces TerminalFontChoice::faces(double size) const {
  auto found = availableFaces(size);
  return found ? *std::move(found) : TerminalFonts::systemFaces(size);
}

TerminalFace TerminalFontChoice::font(double size) const { return faces(size).front(); }

bool TerminalFontChoice::isAvailable() const {
  switch (kind_) {
    case Kind::sfMono:
      return true;
    case Kind::d2Coding:
      return TerminalFonts::d2CodingURL().has_value();
    case Kind::jetBrainsMono:
    case Kind::firaCode:
    case Kind::cascadiaCode:
    case Kind::udevGothic:
    case Kind::vt323:
      // Looks for the files without reading them; one that exists is enough.
      return !TerminalFonts::builtInFiles(*this).empty();
    case Kind::installed:
    case Kind::family:
      return availableFaces(kProbeSize).has_value();
  }
  return false;
}

bool TerminalFontChoice::coversChinese() const {
  // The system font is not examined and counts as lacking Chinese.
  if (kind_ == Kind::sfMono) return false;
  auto found = availableFaces(kProbeSize);
  if (!found) return false;
  const TerminalFace& regular = found->front();
  // All three are needed: 们 is a simplified form and 這 a traditional one, so a font that holds
  // only one of the two sets fails.
  return regular.covers(U'\u6F22') && regular.covers(U'\u4EEC') && regular.covers(U'\u9019');
}

}  // namespace norvo::terminalkit
