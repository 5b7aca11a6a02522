/*
 * Keeps two lists in step, the synced records and the themes parsed from them, by sending every
 * replacement of the records through setSynced(). The calls that edit the library build a complete
 * new list, hand it to setSynced() and then write it with save(). Changes made on this device go
 * on to onChange_, while those that arrived by syncing stop after the save.
 */
#include "settings/theme_library.h"

#include <algorithm>
#include <system_error>

#include "base/log.h"
#include "base/private_file.h"
#include "terminalkit/shipped_themes.h"

namespace norvo::settings {
// The initialisers build on each other, file_ from folder_ and store_ from file_, so the members
// must stay declared in that order.
ThemeLibrary::ThemeLibrary(Path folder)
    : folder_(std::move(folder)), file_(folder_ / "imported.json"),
      store_(file_.string(), base::HeldStore::Policy::kCopyAsideAndGoOn) {
  // Private, as every folder the app makes: a failure shows at the first import.
  (void)base::makePrivateFolders(folder_.string());
  std::vector<SyncedTheme> loaded;
  const auto outcome = store_.load([&](std::string_view bytes) -> base::Status {
    NORVO_ASSIGN_OR_RETURN(loaded, decodeThemes(bytes));
    return {};
  });
  // Loading fills the lists without saving, so merely opening a library does not rewrite its file.
  if (outcome == base::HeldStore::Outcome::kRead) setSynced(std::move(loaded));
}

const terminalkit::TerminalTheme* ThemeLibrary::theme(std::string_view id) const {
  // Shipped themes are asked first, so a synced record that carries a shipped identifier cannot
  // replace that theme.
  if (const auto* shipped = terminalkit::TerminalThemes::theme(id)) return shipped;
  for (const auto& theme : imported_) {
    if (theme.id() == id) return &theme;
  }
  return nullptr;
}

base::Result<terminalkit::TerminalThemeFiles::Imported> ThemeLibrary::importTheme(std::string_view data,
                                                                                  std::string_view fileName) {
  // A file that does not import returns here, before the list, the saved file or the handlers are
  // touched.
  NORVO_ASSIGN_OR_RETURN(auto result, terminalkit::TerminalThemeFiles::importTheme(data, fileName));
  std::vector<SyncedTheme> list;
  for (const auto& record : synced_) {
    if (record.id != result.theme.id()) list.push_back(record);
  }
  // The theme's JSON form is valid UTF-8 already: its texts are written with
  // invalid sequences replaced.
  list.push_back({result.theme.id(), result.theme.json(), clock_()});
  setSynced(std::move(list));
  save();
  onChange_();
  return result;
}

void ThemeLibrary::remove(std::string_view id) {
  if (std::none_of(synced_.begin(), synced_.end(), [&](const SyncedTheme& t) { return t.id == id; })) return;
  std::vector<SyncedTheme> list;
  for (const auto& record : synced_) {
    if (record.id != id) list.push_back(record);
  }
  setSynced(std::move(list));
  save();
  onChange_();
}

void ThemeLibrary::applySynced(const std::vector<SyncedTheme>& arriving, const std::vector<std::string>& removed) {
  auto dropped = [&](const std::string& id) {
    return std::find(removed.begin(), removed.end(), id) != removed.end() ||
           std::any_of(arriving.begin(), arriving.end(), [&](const SyncedTheme& t) { return t.id == id; });
  };
  std::vector<SyncedTheme> list;
  for (const auto& record : synced_) {
    if (!dropped(record.id)) list.push_back(record);
  }
  // An identifier that is both removed and arriving survives, because the arriving records are
  // appended without looking at `removed`.
  list.insert(list.end(), arriving.begin(), arriving.end());
  setSynced(std::move(list));
  save();
}

void ThemeLibrary::setSynced(std::vector<SyncedTheme> list) {
  std::vector<terminalkit::TerminalTheme> themes;
  for (const auto& record : list) {
    if (auto theme = terminalkit::TerminalTheme::fromJson(record.file)) themes.push_back(*std::move(theme));
  }
  // Compared before the moves below, which overwrite the old lists and empty the new ones.
  const bool changed = list != synced_ || themes != imported_;
  synced_ = std::move(list);
  imported_ = std::move(themes);
  // Told last, so an observer that reads the library finds both new lists in place.
  if (changed) changes_.notify();
}

void ThemeLibrary::save() {
  // A failed write is only logged: the change stays in memory, and the next save writes the whole
  // list again.
  if (auto saved = store_.save(encodeThemes(synced_)); !saved) {
    base::log(base::LogLevel::Error, "settings",
              "Norvo: the imported themes could not be saved: " + saved.error().text());
  }
}

}  // namespace norvo::settings
