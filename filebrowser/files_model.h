// FilesModel: the observable model behind one files pane.
//
// A model shows one host at a time (this computer or an SSH host), one folder
// of it and the folder's entries, with the pane's navigation history, the
// user's view choices, the selection and a subfolder search. It does no file
// work itself: requests go to the core through the app's TerminalSession,
// and their answers come back on the main thread to completions that hold
// the model weakly, so a closed pane's model may go while requests are out.
//
// Only the newest listing counts: every listing, fresh or quiet, takes a new
// token (`asked`), and an answer applies only while its token is the newest.
// While the pane is shown, `watch` lists the folder quietly every 2 seconds,
// sending the folder's stamp so that the core can answer `unchanged`.
//
// Every field is observed on its own (Field<T>); main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "filebrowser/field.h"
#include "filebrowser/file_item.h"
#include "filebrowser/file_thumbnails.h"
#include "hosts/uuid.h"
#include "platform/main_queue.h"
#include "session/file_transfer.h"
#include "session/terminal_session.h"

namespace norvo::filebrowser {

// The host name this computer is shown by.
inline constexpr std::string_view kThisComputerName = "This computer";
// What the folder chooser answers while no host is open.
inline constexpr std::string_view kNoHostOpen = "No host is open.";
// How often a shown folder is listed again quietly.
inline constexpr std::chrono::seconds kQuietRefreshEvery{2};

// The destination of this computer: every field at its default but `this_device`.
cv1::Destination thisComputer();

// Whether `a` is shown before `b` under `sort` in that direction: folders
// first, then the key, its tie-break and the path. A strict weak order.
bool comesBefore(const FileItem& a, const FileItem& b, FileSort sort, bool ascending);

namespace detail {
// Sort keys of one list of entries, by index, made when first needed and
// kept until the list changes.
struct SortKeys {
  std::uint64_t version = ~0ull;
  std::vector<std::string> name;      // collation keys of names
  std::vector<std::string> location;  // collation keys of locations
  std::vector<std::string> plain;     // NFC names
  // Each entry's whole order under `orderSort` as one byte string, all of
  // them in `order` one after another, entry i from offsets[i] to offsets[i + 1].
  std::optional<FileSort> orderSort;
  std::string order;
  std::vector<std::size_t> offsets;
};
}  // namespace detail

// A repeating quiet refresh; cancelling it (or dropping it) stops the loop.
class RefreshLoop {
 public:
  explicit RefreshLoop(std::shared_ptr<int> token) : token_(std::move(token)) {}
  RefreshLoop(const RefreshLoop&) = delete;
  RefreshLoop& operator=(const RefreshLoop&) = delete;
  ~RefreshLoop() { cancel(); }
  void cancel() { token_.reset(); }
  bool cancelled() const { return token_ == nullptr; }

 private:
  std::shared_ptr<int> token_;
};

class FilesModel : public std::enable_shared_from_this<FilesModel> {
 public:
  using Running = std::optional<std::pair<std::uint64_t, std::string>>;
  using ChooserCompletion =
      std::function<void(const std::string& path, const std::vector<FileItem>& items, std::optional<std::string> error)>;

  // A model with no host; "files.asIcons" is read once from the session's defaults.
  static std::shared_ptr<FilesModel> make(std::shared_ptr<session::TerminalSession> session,
                                          std::shared_ptr<platform::MainQueue> queue = platform::mainQueue());
  FilesModel(const FilesModel&) = delete;
  FilesModel& operator=(const FilesModel&) = delete;

  // ---- Observed fields (initial values as the pane starts with no host)

  Field<std::optional<cv1::Destination>> destination;
  Field<std::string> hostName;
  Field<std::optional<hosts::Uuid>> hostID;
  Field<std::string> path;  // as the core last reported it; empty before the first answer
  Field<std::string> home;
  Field<std::vector<FileItem>> items;  // in the core's order
  Field<bool> isTrash;
  Field<std::optional<std::string>> problem;  // the core's text for the last listing
  Field<bool> loading;                        // a fresh listing is out
  Field<FileSort> sort{FileSort::kName};
  Field<bool> ascending{true};
  Field<bool> showsHidden;
  Field<std::set<std::string>> selection;  // paths
  Field<std::int64_t> keyboardRequest;
  Field<bool> asIcons;  // stored under "files.asIcons" on every change
  Field<std::string> report;
  Field<bool> reportIsError;
  Field<Running> running{std::nullopt, Announce::kEveryWrite};
  Field<std::optional<FileProgress>> progress;
  Field<std::optional<NameTakenQuestion>> nameTaken{std::nullopt, Announce::kEveryWrite};
  Field<std::vector<std::shared_ptr<session::FileTransfer>>> transfers{{}, Announce::kEveryWrite};
  Field<std::vector<std::string>> backStack;     // the latest last
  Field<std::vector<std::string>> forwardStack;  // the latest last
  Field<std::vector<cv1::Place>> places;
  Field<std::vector<cv1::Place>> disks;
  Field<std::string> trashFolder;
  Field<bool> trashRecords;
  Field<FileSearchScope> searchScope{FileSearchScope::kFolder};
  Field<std::vector<FileItem>> found;  // in arrival order
  Field<bool> searching;
  Field<bool> searchLimited;
  Field<std::int64_t> searchedFolders;

  // ---- Fields that are not observed

  FileThumbnails& thumbnails() { return thumbnails_; }
  const std::shared_ptr<session::TerminalSession>& session() const { return session_; }
  // The stamp of the last good listing.
  std::int64_t modified() const { return modified_; }
  // Listings requested so far: the newest listing's token.
  std::uint64_t asked() const { return asked_; }
  const std::optional<std::uint64_t>& searchID() const { return searchID_; }
  std::uint64_t searchToken() const { return searchToken_; }

  // ---- Hosts and navigation (files_model.cpp)

  // Shows a host, starting at `startPath` ("~" for its home). Opening the
  // host already shown (same key and jump route) asks no places and puts the
  // folder left onto the back stack; another host starts a fresh history.
  void open(const cv1::Destination& destination, const std::string& hostName, std::optional<hosts::Uuid> hostID,
            const std::string& startPath);
  // Lists `path`; with `remember`, the folder left goes onto the back stack.
  void go(const std::string& path, bool remember);
  void goBack();
  void goForward();
  // Asks the core for the entries of `path`; a fresh listing shows the
  // loading state, sends no stamp and replaces the entries even on failure.
  void list(const std::string& path, bool fresh);
  void reload();
  // Starts the quiet refresh; it runs until the loop is cancelled or dropped.
  [[nodiscard]] std::unique_ptr<RefreshLoop> watch();
  void leaveHost();
  void stopSearch();
  bool hasItem(const std::string& path) const;

  // The app-wide table of every host opened, by host key: the destination
  // and name shown for it. Entries are never removed.
  struct OpenedHost {
    cv1::Destination destination;
    std::string hostName;
  };
  static std::map<std::string, OpenedHost>& openedHosts();
  // "@this-device" gives this computer; another key the table's entry, or none.
  static std::optional<cv1::Destination> destinationForHostKey(std::string_view hostKey);
  // "@this-device" gives "This computer"; another key the table's name, or the key itself.
  static std::string hostNameForHostKey(std::string_view hostKey);

  // ---- Shown entries and the path bar (shown_entries.cpp)

  // Whether the entries shown for `query` come from the core's search.
  bool searchesSubfolders(std::string_view query) const;
  // The entries to show for the search field's `query`, filtered and sorted.
  std::vector<FileItem> shownItems(std::string_view query) const;
  // The entries of `items`, then `found`, whose paths are in `paths`; each once.
  std::vector<FileItem> selectedItems(const std::set<std::string>& paths) const;
  // The folder that holds `path`; none for "/" and before the first answer.
  std::optional<std::string> parentPath() const;
  // The path bar's parts, each (name, the folder it leads to).
  std::vector<std::pair<std::string, std::string>> pathParts() const;
  // `path` with "~" for the home folder.
  std::string displayPath(const std::string& path) const;

  // ---- Search and the folder chooser (files_search.cpp)

  // Stops the running search and clears its results; with the scope
  // `subfolders`, a host and a folder shown, asks the core to search for the
  // trimmed query below the folder.
  void search(std::string_view query);
  // Lists the folders inside `path` for the folder chooser; the completion
  // is called exactly once.
  void listForChooser(const std::string& path, ChooserCompletion completion);

 private:
  FilesModel(std::shared_ptr<session::TerminalSession> session, std::shared_ptr<platform::MainQueue> queue);

  void moveInHistory(Field<std::vector<std::string>>& from, Field<std::vector<std::string>>& to);
  static void folderArrived(const std::weak_ptr<FilesModel>& weak, std::uint64_t token, bool fresh,
                            const std::string& asked, const cv1::Folder& folder);
  static void placesArrived(const std::weak_ptr<FilesModel>& weak, const std::string& askedKey,
                            const cv1::Places& places);
  static void foundArrived(const std::weak_ptr<FilesModel>& weak, std::uint64_t token, const cv1::Found& found);
  static void chooserListed(const cv1::Folder& folder, const ChooserCompletion& completion);
  static void scheduleRefresh(const std::weak_ptr<FilesModel>& weak, const std::weak_ptr<int>& token,
                              const std::shared_ptr<platform::MainQueue>& queue);
  void quietRefresh();
  void keepSelectionThatExists();

  using Keys = detail::SortKeys;
  const Keys& keysFor(const Field<std::vector<FileItem>>& list, Keys& keys, FileSort sort) const;

  std::shared_ptr<session::TerminalSession> session_;
  std::shared_ptr<platform::MainQueue> queue_;
  FileThumbnails thumbnails_;
  std::int64_t modified_ = 0;
  // Whether the last two full answers carried `modified_`: only then is it
  // sent as the stamp of a quiet refresh (see quietRefresh).
  bool stampConfirmed_ = false;
  std::uint64_t asked_ = 0;
  std::optional<std::uint64_t> searchID_;
  std::uint64_t searchToken_ = 0;
  mutable Keys itemKeys_;
  mutable Keys foundKeys_;
};

}  // namespace norvo::filebrowser
