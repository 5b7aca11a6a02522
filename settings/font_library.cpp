#include "settings/font_library.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <system_error>

#include "base/log.h"
#include "base/private_file.h"
#include "terminalkit/fonts.h"

namespace norvo::settings {
namespace {

namespace fs = std::filesystem;
using terminalkit::TerminalFontChoice;
using terminalkit::TerminalFonts;

constexpr std::string_view kImportPrefix = ".import-";
constexpr std::string_view kIncomingPrefix = ".incoming-";

std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

// The name case-folded and without accents for comparison; the bytes as they
// are when they are not UTF-8.
std::string folded(std::string_view name) {
  utf8proc_uint8_t* out = nullptr;
  const auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(name.data()),
                                   static_cast<utf8proc_ssize_t>(name.size()), &out,
                                   static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD | UTF8PROC_DECOMPOSE | UTF8PROC_STRIPMARK | UTF8PROC_STABLE));
  if (length < 0) return std::string(name);
  std::string text(reinterpret_cast<char*>(out), static_cast<std::size_t>(length));
  std::free(out);
  return text;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// -1, 0 or 1 as `a` sorts before, with or after `b`: runs of digits compare
// as numbers (leading zeros aside), everything else byte by byte.
int naturalCompare(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && isDigit(a[ei])) ++ei;
      while (ej < b.size() && isDigit(b[ej])) ++ej;
      std::size_t si = i, sj = j;
      while (si + 1 < ei && a[si] == '0') ++si;
      while (sj + 1 < ej && b[sj] == '0') ++sj;
      const std::string_view na = a.substr(si, ei - si), nb = b.substr(sj, ej - sj);
      if (na.size() != nb.size()) return na.size() < nb.size() ? -1 : 1;
      if (int c = na.compare(nb); c != 0) return c < 0 ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace

std::string FontLibrary::Family::workOutId() const {
  std::vector<std::string> hashes;
  for (const auto& file : files) hashes.push_back(file.hash);
  std::sort(hashes.begin(), hashes.end());
  std::string joined;
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += hashes[i];
  }
  return sha256Hex(joined);
}

bool FontLibrary::Family::tooLargeToSync() const {
  return std::any_of(files.begin(), files.end(), [](const SyncedFont& f) { return f.size > kSyncLimit; });
}

FontLibrary::FontLibrary(Path folder)
    : folder_(std::move(folder)), index_(folder_ / "fonts.json"),
      store_(index_.string(), base::HeldStore::Policy::kCopyAsideAndGoOn) {
  // Private, as every folder the app makes: a failure shows at the first import.
  (void)base::makePrivateFolders(folder_.string());
  std::vector<SyncedFont> loaded;
  const auto outcome = store_.load([&](std::string_view bytes) -> base::Status {
    NORVO_ASSIGN_OR_RETURN(loaded, decodeFonts(bytes));
    return {};
  });
  if (outcome == base::HeldStore::Outcome::kRead) {
    std::erase_if(loaded, [](const SyncedFont& record) {
      if (SyncedFont::isDigest(record.hash)) return false;
      base::log(base::LogLevel::Warning, "settings", "a font record without a valid digest was dropped");
      return true;
    });
    setFiles(std::move(loaded));
  }
  registerFamilies();
}

std::string FontLibrary::storedExtension(std::string_view fileName) {
  const auto slash = fileName.rfind('/');
  if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
  const auto dot = fileName.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "ttf";
  std::string ext(fileName.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const bool plain = !ext.empty() && ext.size() <= 10 &&
                     std::all_of(ext.begin(), ext.end(), [](char c) { return (c >= 'a' && c <= 'z') || isDigit(c); });
  return plain ? ext : "ttf";
}

bool FontLibrary::nameOrder(std::string_view a, std::string_view b) {
  if (int c = naturalCompare(folded(a), folded(b)); c != 0) return c < 0;
  return a < b;  // names equal but for case: a fixed order all the same
}

std::optional<FontLibrary::Path> FontLibrary::inside(const std::string& name) const {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  Path path = folder_ / name;
  if (path.parent_path() != folder_) return std::nullopt;
  return path;
}

std::optional<FontLibrary::Path> FontLibrary::fileURL(const SyncedFont& record) const {
  if (!SyncedFont::isDigest(record.hash)) return std::nullopt;
  return inside(record.hash + "." + storedExtension(record.fileName));
}

bool FontLibrary::exists(const SyncedFont& record) const {
  auto path = fileURL(record);
  struct stat st {};
  return path && ::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void FontLibrary::setFiles(std::vector<SyncedFont> files) {
  ++generation_;
  if (files == files_) return;
  files_ = std::move(files);
  changes_.notify();
}

std::vector<FontLibrary::Family> FontLibrary::workOutFamilies() const {
  std::map<std::string, Family> byName;
  for (const auto& record : files_) {
    auto& family = byName[record.family];
    family.name = record.family;
    family.files.push_back(record);
  }
  std::vector<Family> out;
  for (auto& [name, family] : byName) {
    if (!std::all_of(family.files.begin(), family.files.end(), [&](const SyncedFont& f) { return exists(f); })) continue;
    std::stable_sort(family.files.begin(), family.files.end(),
                     [](const SyncedFont& a, const SyncedFont& b) { return a.postScriptName < b.postScriptName; });
    family.id_ = family.workOutId();
    out.push_back(std::move(family));
  }
  std::sort(out.begin(), out.end(), [](const Family& a, const Family& b) { return nameOrder(a.name, b.name); });
  return out;
}

const std::vector<FontLibrary::Family>& FontLibrary::families() const {
  struct stat st {};
  const bool seen = ::stat(folder_.c_str(), &st) == 0;
  if (seen && cache_.valid && cache_.generation == generation_ && cache_.folderTime.tv_sec == st.st_mtim.tv_sec &&
      cache_.folderTime.tv_nsec == st.st_mtim.tv_nsec) {
    return cache_.families;
  }
  cache_.families = workOutFamilies();
  cache_.generation = generation_;
  cache_.folderTime = st.st_mtim;
  // A change in the same clock tick as the folder's last one would leave its
  // time as it is: a folder changed within the last 100 ms is looked at
  // again on the next call.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto age = std::chrono::seconds(now.tv_sec - st.st_mtim.tv_sec) +
                   std::chrono::nanoseconds(now.tv_nsec - st.st_mtim.tv_nsec);
  cache_.valid = seen && age > std::chrono::milliseconds(100);
  return cache_.families;
}

const FontLibrary::Family* FontLibrary::family(const TerminalFontChoice& choice) const {
  if (choice.kind() != TerminalFontChoice::Kind::family) return nullptr;
  const auto& all = families();
  for (const auto& family : all) {
    if (family.id_ == choice.id()) return &family;
  }
  for (const auto& family : all) {
    if (family.name == choice.name()) return &family;
  }
  return nullptr;
}

void FontLibrary::remove(const Family& family) {
  std::set<std::string> digests;
  for (const auto& record : family.files) {
    digests.insert(record.hash);
    if (auto path = fileURL(record)) ::unlink(path->c_str());
  }
  std::vector<SyncedFont> kept;
  for (const auto& record : files_) {
    if (!digests.contains(record.hash)) kept.push_back(record);
  }
  setFiles(std::move(kept));
  save();
  registerFamilies();
  onChange_();
}

std::vector<SyncedFont> FontLibrary::syncableFiles() const {
  std::vector<SyncedFont> out;
  for (const auto& record : files_) {
    if (record.size <= kSyncLimit) out.push_back(record);
  }
  return out;
}

std::vector<SyncedFont> FontLibrary::missingFiles() const {
  std::vector<SyncedFont> out;
  for (const auto& record : files_) {
    if (record.size <= kSyncLimit && !exists(record)) out.push_back(record);
  }
  return out;
}

void FontLibrary::receive(std::string_view bytes, std::string_view digest) {
  if (!SyncedFont::isDigest(digest) || sha256Hex(bytes) != digest) return;
  auto record = std::find_if(files_.begin(), files_.end(), [&](const SyncedFont& f) { return f.hash == digest; });
  if (record != files_.end()) {
    if (auto path = fileURL(*record)) (void)base::writePrivateFile(path->string(), bytes);
    ++generation_;
    registerFamilies();
    return;
  }
  if (auto path = inside(std::string(kIncomingPrefix) + std::string(digest))) {
    (void)base::writePrivateFile(path->string(), bytes);
  }
}

void FontLibrary::applySynced(const std::vector<SyncedFont>& arriving, const std::vector<std::string>& removed) {
  // Keep the last of several arriving records of one digest, and none whose
  // digest is not one.
  std::vector<SyncedFont> accepted;
  for (auto it = arriving.rbegin(); it != arriving.rend(); ++it) {
    if (!SyncedFont::isDigest(it->hash)) {
      base::log(base::LogLevel::Warning, "settings", "an arriving font record without a valid digest was dropped");
      continue;
    }
    if (std::none_of(accepted.begin(), accepted.end(), [&](const SyncedFont& f) { return f.hash == it->hash; })) {
      accepted.push_back(*it);
    }
  }
  std::reverse(accepted.begin(), accepted.end());
  auto arrives = [&](const std::string& hash) {
    return std::any_of(accepted.begin(), accepted.end(), [&](const SyncedFont& f) { return f.hash == hash; });
  };
  auto isRemoved = [&](const std::string& hash) { return std::find(removed.begin(), removed.end(), hash) != removed.end(); };

  for (const auto& record : files_) {
    // A digest that arrives again in the same call keeps its file.
    if (isRemoved(record.hash) && !arrives(record.hash)) {
      if (auto path = fileURL(record)) ::unlink(path->c_str());
    }
  }
  std::vector<SyncedFont> list;
  for (const auto& record : files_) {
    if (!isRemoved(record.hash) && !arrives(record.hash)) list.push_back(record);
  }
  list.insert(list.end(), accepted.begin(), accepted.end());
  setFiles(std::move(list));
  for (const auto& record : accepted) {
    if (exists(record)) continue;
    auto incoming = inside(std::string(kIncomingPrefix) + record.hash);
    auto target = fileURL(record);
    if (incoming && target) ::rename(incoming->c_str(), target->c_str());
  }
  save();
  registerFamilies();
}

base::Result<std::optional<SyncedFont>> FontLibrary::importFile(std::string_view bytes, std::string_view fileName) {
  const std::string digest = sha256Hex(bytes);
  auto stage = inside(std::string(kImportPrefix) + digest);
  if (!stage) return base::fail("no place for the font in " + folder_.string());
  // A copy of a name of its own: two imports of one font at once never share it.
  NORVO_ASSIGN_OR_RETURN(std::string staged, base::writePrivateTemporary(stage->string(), bytes));
  const std::optional<Path> temporary = Path(staged);
  const auto fonts = TerminalFonts::fileFonts(*temporary);
  if (fonts.empty()) {
    ::unlink(temporary->c_str());
    return std::optional<SyncedFont>();
  }
  SyncedFont record{digest,
                    fonts.front().family,
                    fonts.front().postScriptName,
                    std::string(fileName),
                    static_cast<std::int64_t>(bytes.size()),
                    clock_()};
  auto target = fileURL(record);
  if (!exists(record)) {
    // The temporary copy was written private and synced: moving it into
    // place stores the file without writing its bytes a second time.
    if (!target || ::rename(temporary->c_str(), target->c_str()) != 0) {
      const int err = errno;
      ::unlink(temporary->c_str());
      return base::fail("could not store " + std::string(fileName), base::Error::fromErrno("rename", target ? err : EINVAL));
    }
  }
  std::vector<SyncedFont> list;
  for (const auto& other : files_) {
    if (other.hash != digest) list.push_back(other);
  }
  list.push_back(record);
  setFiles(std::move(list));
  registerFamilies();
  ::unlink(temporary->c_str());
  return std::optional<SyncedFont>(std::move(record));
}

base::Result<std::vector<FontLibrary::Family>> FontLibrary::importFiles(const std::vector<Path>& paths) {
  std::set<std::string> added;
  std::vector<std::string> skipped;
  for (const auto& path : paths) {
    const std::string name = path.filename().string();
    auto bytes = base::readFile(path.string());
    if (!bytes) {
      skipped.push_back(name);
      continue;
    }
    auto record = importFile(*bytes, name);
    if (!record) {
      // What was added before the failure is kept and announced, not left
      // unsaved until some later change.
      if (!added.empty()) {
        save();
        onChange_();
      }
      return std::unexpected(record.error());
    }
    if (*record) {
      added.insert((*record)->family);
    } else {
      skipped.push_back(name);
    }
  }
  if (!added.empty()) {
    save();
    onChange_();
    std::vector<Family> out;
    for (const auto& family : families()) {
      if (added.contains(family.name)) out.push_back(family);
    }
    return out;
  }
  if (skipped.empty()) return std::vector<Family>{};
  std::string names;
  for (std::size_t i = 0; i < skipped.size(); ++i) names += (i > 0 ? ", " : "") + skipped[i];
  return base::fail(names + " holds no font.");
}

std::map<std::string, TerminalFontChoice> FontLibrary::importLegacyFolder(const Path& folder) {
  std::map<std::string, TerminalFontChoice> table;
  std::error_code error;
  std::vector<Path> entries;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  if (error) return table;
  std::sort(entries.begin(), entries.end());

  // Adopted entries and the family each went to; the table is made once all
  // are in, so that every entry names its family as it now stands.
  std::vector<std::pair<Path, std::string>> adopted;
  for (const auto& entry : entries) {
    const std::string name = entry.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != "ttf" && ext != "otf" && ext != "ttc") continue;
    auto bytes = base::readFile(entry.string());
    if (!bytes) continue;
    auto record = importFile(*bytes, name);
    if (!record || !*record) continue;
    adopted.emplace_back(entry, (*record)->family);
  }
  for (const auto& [entry, familyName] : adopted) {
    for (const auto& family : families()) {
      if (family.name == familyName) {
        table.insert_or_assign(entry.filename().string(), TerminalFontChoice::family(family.name, family.id()));
        break;
      }
    }
  }
  if (!table.empty()) {
    save();
    onChange_();
  }
  // Only what the library now holds is deleted; anything else the folder
  // held stays, and so does the folder with it.
  for (const auto& [entry, familyName] : adopted) fs::remove(entry, error);
  fs::remove(folder, error);
  return table;
}

void FontLibrary::save() {
  if (auto saved = store_.save(encodeFonts(files_)); !saved) {
    base::log(base::LogLevel::Error, "settings", "Norvo: the imported fonts could not be saved: " + saved.error().text());
  }
}

void FontLibrary::registerFamilies() const {
  std::map<std::string, std::vector<Path>> table;
  for (const auto& family : families()) {
    auto& paths = table[family.id()];
    for (const auto& record : family.files) {
      if (auto path = fileURL(record)) paths.push_back(*path);
    }
  }
  TerminalFonts::setImportedFamilies(std::move(table));
}

}  // namespace norvo::settings
