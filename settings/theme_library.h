// The colour themes the user imported, kept as synced records in
// "imported.json" in the themes folder and exchanged with the user's other
// devices.
//
// Each record carries the whole JSON text of its theme; `imported` holds the
// themes made from them, in the same order, leaving out a record whose text
// no longer reads as a theme (the record itself is kept, saved and synced).
// One record per identifier. Main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/held_store.h"
#include "base/observable.h"
#include "settings/synced_records.h"
#include "terminalkit/theme.h"
#include "terminalkit/theme_files.h"

namespace norvo::settings {

class ThemeLibrary {
 public:
  using Path = std::filesystem::path;

  // Opens the library in `folder`, made when missing. An "imported.json"
  // that cannot be read or decoded leaves the library empty and is copied
  // aside before the first save may replace it.
  explicit ThemeLibrary(Path folder);

  const std::vector<SyncedTheme>& synced() const { return synced_; }
  const std::vector<terminalkit::TerminalTheme>& imported() const { return imported_; }
  const Path& file() const { return file_; }

  // The shipped theme of `id`, else the first imported one, else null. The
  // pointer lives until the library next changes.
  const terminalkit::TerminalTheme* theme(std::string_view id) const;

  // Imports a theme file the user picked (`fileName` is its last path
  // component); a re-import of the same bytes replaces the old record and
  // moves it to the end. Saves and calls onChange.
  [[nodiscard]] base::Result<terminalkit::TerminalThemeFiles::Imported> importTheme(std::string_view data,
                                                                                    std::string_view fileName);
  // Removes the record of `id`; an unknown identifier changes nothing.
  void remove(std::string_view id);
  // Takes what arrived from the user's other devices: drops the removed and
  // the arriving identifiers, appends the arriving records, saves. Does not
  // call onChange, so nothing received is sent back.
  void applySynced(const std::vector<SyncedTheme>& arriving, const std::vector<std::string>& removed);

  // Whether "imported.json" could not be read at start: the library began empty
  // and its records are only on the user's other devices.
  bool startedUnread() const { return !store_.copyPath().empty() || store_.held(); }

  // Called after each change made on this device.
  void setOnChange(std::function<void()> handler) { onChange_ = std::move(handler); }
  // Told when `synced` or `imported` changes.
  base::Observable& changes() { return changes_; }

  // Replaces the clock that dates imports, for tests.
  void setClock(std::function<Date()> clock) { clock_ = std::move(clock); }

 private:
  void setSynced(std::vector<SyncedTheme> list);
  void save();

  Path folder_;
  Path file_;
  base::HeldStore store_;
  std::vector<SyncedTheme> synced_;
  std::vector<terminalkit::TerminalTheme> imported_;
  std::function<void()> onChange_ = [] {};
  std::function<Date()> clock_ = Date::now;
  base::Observable changes_;
};

}  // namespace norvo::settings
