// The requests that read a pane's host without changing it: the subfolder
// search, whose parts gather in `found`, and the folder chooser's listing.
#include <algorithm>

#include "filebrowser/files_model.h"
#include "filebrowser/name_order.h"
#include "hosts/text.h"
#include "kit/text.h"

namespace norvo::filebrowser {

// The last search is stopped and its results cleared before the query is checked, so a blank query
// or another scope also leaves an empty result rather than the old one.
void FilesModel::search(std::string_view query) {
  stopSearch();
  found.set({});
  searchLimited.set(false);
  searchedFolders.set(0);
  const std::string trimmed(hosts::trimSpacesAndTabs(query));
  if (searchScope() != FileSearchScope::kSubfolders || trimmed.empty() || !destination() || path().empty()) return;
  // Each search gets its own token. If search 5 starts while parts of search 4 are still on their
  // way, those carry token 4 and foundArrived drops them.
  const std::uint64_t token = ++searchToken_;
  searching.set(true);
  std::weak_ptr<FilesModel> weak = weak_from_this();
  searchID_ = session_->searchFiles(*destination(), path(), trimmed, showsHidden(),
                                    [weak, token](const cv1::Found& part) { foundArrived(weak, token, part); });
}

// Takes one part of a search's answer. Parts add to `found` until one is marked done. A part for a
// model that is gone, or for an earlier search, changes nothing.
void FilesModel::foundArrived(const std::weak_ptr<FilesModel>& weak, std::uint64_t token, const cv1::Found& part) {
  auto self = weak.lock();
  if (!self || token != self->searchToken_) return;
  std::vector<FileItem> more;
  more.reserve(static_cast<std::size_t>(part.entries_size()));
  // Every entry of a search names its own folder.
  for (const auto& entry : part.entries()) more.push_back(FileItem::fromEntry(entry, entry.dir()));
  if (!more.empty()) {
    // The list is copied, extended and set as a whole, so observers hear one change per part. A
    // part without entries leaves it alone but still updates the folder count below.
    std::vector<FileItem> all = self->found();
    all.insert(all.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    self->found.set(std::move(all));
  }
  self->searchedFolders.set(part.searched());
  if (!part.done()) return;
  self->searching.set(false);
  self->searchID_.reset();
  self->searchLimited.set(part.limited());
  if (!part.error().empty()) {
    // The error belongs to no step in the history. A step id left from an earlier report would tie
    // this text to that step. Items already found stay listed.
    self->reportStep.set(std::nullopt);
    self->report.set(kit::sentenceCased(part.error()));
    self->reportIsError.set(true);
  }
}

// Without a host the completion runs at once, inside this call, with the asked folder and an error
// text. Otherwise it runs when the session answers.
void FilesModel::listForChooser(const std::string& folder, ChooserCompletion completion) {
  if (!destination()) {
    completion(folder, {}, std::string(kNoHostOpen));
    return;
  }
  session_->listFolder(*destination(), folder, 0, [completion = std::move(completion)](const cv1::Folder& answer) {
    chooserListed(answer, completion);
  });
}

// Names that start with a dot are left out whatever the pane's setting for hidden files is. The
// folders are passed on even when the answer also carries an error.
void FilesModel::chooserListed(const cv1::Folder& answer, const ChooserCompletion& completion) {
  std::vector<FileItem> folders;
  for (const auto& entry : answer.entries()) {
    // A link to a folder is listed as a folder.
    if (!entry.folder() || entry.name().starts_with('.')) continue;
    folders.push_back(FileItem::fromEntry(entry, answer.path()));
  }
  std::vector<std::pair<std::string, FileItem>> keyed;
  keyed.reserve(folders.size());
  // The key is worked out once per folder instead of at every comparison. Reading the name here is
  // sound: std::move only casts, and the item is moved from after the key exists.
  for (auto& item : folders) keyed.emplace_back(collationKey(item.name), std::move(item));
  // Compares keys alone, and the stable sort keeps folders with equal keys in the order the core
  // sent them.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  folders.clear();
  for (auto& [key, item] : keyed) folders.push_back(std::move(item));
  completion(answer.path(), folders, answer.error().empty() ? std::nullopt : std::optional(answer.error()));
}

}  // namespace norvo::filebrowser
