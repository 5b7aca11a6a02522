/*
 * Keeps the snippet book in memory and writes it through the store after changes. A local edit
 * changes the book, notifies the observers, then saves and calls `onChange`; synced changes skip
 * that last call. A failed save is logged and does not undo the edit.
 */
#include "snippets/snippets_model.h"

#include "kit/held_dialog.h"
#include "platform/system_log.h"

namespace norvo::snippets {

// Loading uses `store_`, so `store_` must stay declared before `book_` in the class.
SnippetsModel::SnippetsModel(std::string path) : store_(std::move(path)), book_(store_.load()) {}

void SnippetsModel::put(Snippet snippet) {
  book_.upsert(std::move(snippet));
  notify();
  changed(true);
}

void SnippetsModel::remove(const Uuid& id) {
  book_.remove(id);
  notify();
  changed(true);
}

void SnippetsModel::move(const Uuid& id, const std::optional<Uuid>& before, const std::string& group) {
  book_.move(id, before, group);
  notify();
  changed(true);
}

void SnippetsModel::applySynced(const std::vector<Snippet>& arrived, const std::vector<Uuid>& removed) {
  for (const Snippet& snippet : arrived) {
    book_.put(snippet);
    notify();
  }
  // Removals run after arrivals, so an id found in both lists ends up removed.
  for (const Uuid& id : removed) {
    book_.remove(id);
    notify();
  }
  changed(false);
}

void SnippetsModel::forgetHosts(const std::vector<Uuid>& ids) {
  for (const Uuid& id : ids) {
    const SnippetBook before = book_;
    book_.forgetHost(SnippetHost::saved(id));
    // An id that no snippet names costs neither a save nor an announcement. Each id that does
    // change the book is saved separately.
    if (book_ == before) continue;
    notify();
    changed(true);
  }
}

void SnippetsModel::readAgain() {
  // The reload has to come first, because it decides what held() answers next.
  SnippetBook book = store_.reload();
  if (store_.held()) return;  // still unreadable: the book in memory stays
  book_ = std::move(book);
  notify();
  // Called directly instead of through changed(), since the book has just come from the file and
  // needs no save.
  if (onChange) onChange();
}

void SnippetsModel::startEmpty() {
  if (!store_.held()) return;
  // Must precede the save, which is refused while the file is held.
  store_.startEmpty();
  changed(true);
}

std::optional<kit::DialogContent> SnippetsModel::heldDialog() {
  if (!held()) return std::nullopt;
  return kit::heldFileDialog({"Your snippets could not be read", store_.path(), store_.copyPath(), "snippets",
                              "Start With No Snippets", "no snippets"},
                             alive_, [this] { startEmpty(); }, [this] { readAgain(); });
}

// The book in memory keeps the change even when the file refuses it; the
// next change writes the whole book again.
void SnippetsModel::changed(bool announce) {
  if (auto saved = store_.save(book_); !saved)
    platform::systemLog(platform::SystemLogLevel::error, "Norvo", "snippets",
                        std::string(kSnippetsNotSaved) + saved.error().text());
  if (announce && onChange) onChange();
}

}  // namespace norvo::snippets
