// The two tasks a shown files pane runs on the main queue's clock.
//
// The refresh loop is keyed by the host key of the pane's destination (none
// while no host is open): a new key cancels the running loop and starts
// one for the new host. The search is keyed by SearchKey: 0.35 seconds
// after the pane is shown and after every change of the search text, the
// scope or the folder, the model is asked to search with the text of that
// moment; a change during the wait starts the wait again, so only the last
// of quick changes gets through. Dropping the tasks cancels both.
//
// Main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "filebrowser/files_model.h"

namespace norvo::filebrowser {

// How long the search waits after the last change.
inline constexpr std::chrono::milliseconds kSearchDelay{350};

// The identity of the search task.
struct SearchKey {
  std::string text;
  FileSearchScope scope = FileSearchScope::kFolder;
  std::string path;
  friend bool operator==(const SearchKey&, const SearchKey&) = default;
};

// The host key a pane's refresh loop is filed under: "@this-device" for
// this computer, else the destination's key; none while no host is open.
std::optional<std::string> refreshKey(const FilesModel& model);

class FilesPaneTasks {
 public:
  // Starts both tasks, as showing the pane does. `searchText` reads the
  // pane's search text; the pane calls searchTextChanged when it changes.
  FilesPaneTasks(std::shared_ptr<FilesModel> model, std::shared_ptr<platform::MainQueue> queue,
                 std::function<std::string()> searchText);
  ~FilesPaneTasks();
  FilesPaneTasks(const FilesPaneTasks&) = delete;
  FilesPaneTasks& operator=(const FilesPaneTasks&) = delete;

  void searchTextChanged() { restartSearchIfKeyChanged(); }

  // The key the running refresh loop was started for.
  const std::optional<std::string>& refreshingFor() const { return refreshing_; }
  // How many refresh loops were started.
  int refreshLoopsStarted() const { return loopsStarted_; }
  const SearchKey& searchKey() const { return key_; }
  bool searchWaiting() const { return waiting_ != nullptr; }

 private:
  SearchKey currentKey() const;
  void restartRefreshIfKeyChanged();
  void restartSearchIfKeyChanged();
  void startSearch();

  std::shared_ptr<FilesModel> model_;
  std::shared_ptr<platform::MainQueue> queue_;
  std::function<std::string()> searchText_;
  std::optional<std::string> refreshing_;
  std::unique_ptr<RefreshLoop> loop_;
  int loopsStarted_ = 0;
  SearchKey key_;
  std::shared_ptr<int> waiting_;  // the pending search's token; dropping it cancels the search
  std::vector<base::Observable::Subscription> watches_;
};

}  // namespace norvo::filebrowser
