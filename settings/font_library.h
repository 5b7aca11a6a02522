// The font files the user imported, kept in the fonts folder under the
// SHA-256 of their bytes, listed in "fonts.json", grouped into families and
// registered with the terminal's font lookup, and exchanged with the user's
// other devices.
//
// Folder contents: "fonts.json"; "<digest>.<ext>" for each stored file (ext
// is the lower-cased extension of the imported name when it is 1 to 10
// letters and digits, else "ttf"); ".import-<digest>" while one file is
// imported; ".incoming-<digest>" for a file that arrived before its record.
// A record is only accepted when its digest is 64 lower-case hexadecimal
// digits, so every path the library writes, moves or deletes is built from
// checked parts and lies inside the folder.
//
// A family is complete when every one of its files is present; only complete
// families are listed and registered. Families are ordered by name as people
// sort names: letters without regard to case, runs of digits as numbers.
// Main thread only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/held_store.h"
#include "base/observable.h"
#include "settings/synced_records.h"
#include "terminalkit/font_choice.h"

namespace norvo::settings {

class FontLibrary {
 public:
  using Path = std::filesystem::path;

  // Files larger than this many bytes stay on the device that imported them.
  static constexpr std::int64_t kSyncLimit = SyncedFont::kSyncLimit;

  // The records of one family name.
  struct Family {
    std::string name;
    // Ordered by PostScript name, plain text order.
    std::vector<SyncedFont> files;

    // SHA-256 of the sorted digests joined by line feeds: it names the set of
    // files, whatever their order or names.
    std::string id() const { return id_.empty() ? workOutId() : id_; }
    bool tooLargeToSync() const;
    // Equal when name and records are.
    bool operator==(const Family& other) const { return name == other.name && files == other.files; }

   private:
    friend class FontLibrary;
    std::string workOutId() const;
    std::string id_;  // worked out once by the library
  };

  // Opens the library in `folder`, made when missing, and registers its
  // families. A "fonts.json" that cannot be read or decoded leaves the
  // library empty and is copied aside before the first save may replace it.
  explicit FontLibrary(Path folder);

  const std::vector<SyncedFont>& files() const { return files_; }
  const Path& folder() const { return folder_; }
  const Path& index() const { return index_; }

  // Where a record's file is stored; none for a record whose digest is not
  // one. Does not look at the disk.
  std::optional<Path> fileURL(const SyncedFont& record) const;
  // The extension a file imported under `fileName` is stored with.
  static std::string storedExtension(std::string_view fileName);
  // Whether `a` sorts before `b` in family order.
  static bool nameOrder(std::string_view a, std::string_view b);

  // The complete families in family order. Worked out again only when the
  // records or the folder changed since the last call.
  const std::vector<Family>& families() const;
  // The family of a `family` choice: by identifier, else by name; null for
  // any other choice. The pointer lives until the next call that changes or
  // lists the families.
  const Family* family(const terminalkit::TerminalFontChoice& choice) const;
  // Deletes the family's files and records; saves, registers, calls onChange.
  void remove(const Family& family);

  // Records of at most kSyncLimit bytes, in library order.
  std::vector<SyncedFont> syncableFiles() const;
  // Those of them whose file is not in the folder.
  std::vector<SyncedFont> missingFiles() const;
  // Stores a file fetched from another device. Bytes whose SHA-256 is not
  // `digest` are dropped; a file without its record waits as ".incoming-".
  void receive(std::string_view bytes, std::string_view digest);
  // Takes the records that arrived and the digests removed on other devices;
  // saves and registers without calling onChange.
  void applySynced(const std::vector<SyncedFont>& arriving, const std::vector<std::string>& removed);

  // Imports one file's bytes under `fileName`: the new record, or none when
  // the bytes hold no font. Registers, but neither saves nor calls onChange.
  [[nodiscard]] base::Result<std::optional<SyncedFont>> importFile(std::string_view bytes, std::string_view fileName);
  // Imports the files the user chose: the families that received files, in
  // family order. Unreadable and fontless files are skipped; only when none
  // was added does it fail, with "<names> holds no font.".
  [[nodiscard]] base::Result<std::vector<Family>> importFiles(const std::vector<Path>& paths);
  // Moves the font files (.ttf, .otf, .ttc) of an older folder into the
  // library: file name to the choice that now stands for it.
  std::map<std::string, terminalkit::TerminalFontChoice> importLegacyFolder(const Path& folder);

  // Writes "fonts.json"; a failure is logged.
  void save();
  // Hands the complete families' files to the terminal's font lookup.
  void registerFamilies() const;

  // Whether "fonts.json" could not be read at start: the library began empty
  // and its records are only on the user's other devices.
  bool startedUnread() const { return !store_.copyPath().empty() || store_.held(); }

  void setOnChange(std::function<void()> handler) { onChange_ = std::move(handler); }
  // Told when `files` changes.
  base::Observable& changes() { return changes_; }
  void setClock(std::function<Date()> clock) { clock_ = std::move(clock); }

 private:
  // A path inside the folder for a file name made here; none otherwise.
  std::optional<Path> inside(const std::string& name) const;
  void setFiles(std::vector<SyncedFont> files);
  bool exists(const SyncedFont& record) const;
  std::vector<Family> workOutFamilies() const;

  Path folder_;
  Path index_;
  base::HeldStore store_;
  std::vector<SyncedFont> files_;
  std::function<void()> onChange_ = [] {};
  std::function<Date()> clock_ = Date::now;
  base::Observable changes_;

  // The families as last worked out, valid while the records are unchanged
  // (generation) and the folder's modification time is the one seen then.
  struct FamilyCache {
    std::uint64_t generation = ~std::uint64_t{0};
    timespec folderTime{};
    bool valid = false;
    std::vector<Family> families;
  };
  std::uint64_t generation_ = 0;
  mutable FamilyCache cache_;
};

}  // namespace norvo::settings
