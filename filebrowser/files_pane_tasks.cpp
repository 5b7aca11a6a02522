/*
 * Keeps a pane's refresh loop and its delayed search in step with the model. The constructor
 * starts both and then subscribes; later notifications compare keys, so one that changes nothing
 * restarts nothing. The search text is pulled through searchText_, so a new text is noticed when
 * restartSearchIfKeyChanged next runs.
 */
#include "filebrowser/files_pane_tasks.h"

#include <utility>

#include "connect/destination_text.h"

namespace norvo::filebrowser {

std::optional<std::string> refreshKey(const FilesModel& model) {
  if (!model.destination()) return std::nullopt;
  return connect::destinationKey(*model.destination());
}

FilesPaneTasks::FilesPaneTasks(std::shared_ptr<FilesModel> model, std::shared_ptr<platform::MainQueue> queue,
                               std::function<std::string()> searchText)
    : model_(std::move(model)), queue_(std::move(queue)), searchText_(std::move(searchText)) {
  refreshing_ = refreshKey(*model_);
  loop_ = model_->watch();
  ++loopsStarted_;
  key_ = currentKey();
  startSearch();
  watches_.push_back(model_->destination.subscribe([this] { restartRefreshIfKeyChanged(); }));
  watches_.push_back(model_->path.subscribe([this] { restartSearchIfKeyChanged(); }));
  watches_.push_back(model_->searchScope.subscribe([this] { restartSearchIfKeyChanged(); }));
}

FilesPaneTasks::~FilesPaneTasks() = default;

SearchKey FilesPaneTasks::currentKey() const {
  return SearchKey{searchText_ ? searchText_() : std::string(), model_->searchScope(), model_->path()};
}

void FilesPaneTasks::restartRefreshIfKeyChanged() {
  auto key = refreshKey(*model_);
  if (key == refreshing_) return;
  // The old loop is let go before the new one starts, so the two never overlap.
  loop_.reset();
  refreshing_ = std::move(key);
  loop_ = model_->watch();
  ++loopsStarted_;
}

void FilesPaneTasks::restartSearchIfKeyChanged() {
  SearchKey key = currentKey();
  if (key == key_) return;
  key_ = std::move(key);
  startSearch();
}

void FilesPaneTasks::startSearch() {
  // Replacing the token expires the one held by an earlier delayed call, so of several quick
  // changes only the last one searches.
  waiting_ = std::make_shared<int>(0);
  if (!queue_) return;
  std::weak_ptr<int> token = waiting_;
  std::weak_ptr<FilesModel> weak = model_;
  queue_->postAfter(kSearchDelay, [this, token, weak] {
    // The token dies with a newer key or with the tasks, so `this` is alive.
    if (token.expired()) return;
    auto model = weak.lock();
    if (!model) return;
    waiting_.reset();
    // The text is read when the delay ends, not when it began.
    model->search(searchText_ ? searchText_() : std::string());
  });
}

}  // namespace norvo::filebrowser
