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
// File commands send one FileOp each and mark the pane `running` until the
// core's FileOpDone; the outcome becomes one line of `report`, what changed
// becomes a step of the app-wide FileHistory, and undo and redo replay a
// step on its own host from any pane. While one replays, no pane starts an
// operation.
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
#include "filebrowser/file_history.h"
#include "filebrowser/file_item.h"
#include "filebrowser/file_list.h"
#include "filebrowser/file_thumbnails.h"
#include "filebrowser/files_clipboard.h"
#include "filebrowser/staged_file.h"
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
// kept until the list changes. Each kind lies in one buffer: a listing's
// ten thousand keys cost no allocation each.
struct SortKeys {
  static constexpr std::uint32_t kNone = ~0u;     // not made yet
  static constexpr std::uint32_t kOwnName = ~1u;  // the entry's name as it is
  struct Span {
    std::uint32_t at = kNone;
    std::uint32_t size = 0;
  };
  std::uint64_t version = ~0ull;
  std::string names, plains, locations;  // collation keys of names, NFC names, keys of locations
  std::vector<Span> name, plain, location;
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

class FilesModel;
struct FileCommand;  // one row of the table of file commands (file_ops.cpp)

// What a pane keeps with each file operation it sends until the core's
// FileOpDone arrives: how to report, record and select its result.
struct FileOpEnding {
  using Modes = std::pair<std::uint32_t, std::uint32_t>;  // (old, new) permissions
  std::weak_ptr<FilesModel> model;
  std::string title;  // also the running text and the undo step's title
  cv1::FileOp::Kind kind = cv1::FileOp::KIND_UNSPECIFIED;
  cv1::Destination requestDestination;
  std::optional<cv1::Destination> to;  // the receiving host of a copy between two hosts
  cv1::Destination stepDestination;    // where the results lie: the pane's host
  std::optional<Modes> modes;
  std::function<std::string(const cv1::FileOpDone&)> report;  // the text on success
  // From the changes' end paths, the paths to select; none leaves the selection.
  std::function<std::vector<std::string>(const std::vector<std::string>&)> selection;
  std::function<void(bool)> completion;  // told whether the operation succeeded
  bool recorded = true;                   // what it changed becomes an undo step
  // Runs last, with the answer: a command of two operations sends its second.
  std::function<void(const cv1::FileOpDone&)> then;
};

class FilesModel : public std::enable_shared_from_this<FilesModel> {
 public:
  using Running = std::optional<std::pair<std::uint64_t, std::string>>;
  using ChooserCompletion =
      std::function<void(const std::string& path, const std::vector<FileItem>& items, std::optional<std::string> error)>;

  // A model with no host; "files.asIcons" is read once from the session's defaults.
  // Every pane shares `history`, the app's one unless a test gives its own.
  static std::shared_ptr<FilesModel> make(std::shared_ptr<session::TerminalSession> session,
                                          std::shared_ptr<platform::MainQueue> queue = platform::mainQueue(),
                                          std::shared_ptr<FileHistory> history = FileHistory::shared());
  FilesModel(const FilesModel&) = delete;
  FilesModel& operator=(const FilesModel&) = delete;

  // ---- Observed fields (initial values as the pane starts with no host)

  Field<std::optional<cv1::Destination>> destination;
  Field<std::string> hostName;
  Field<std::optional<hosts::Uuid>> hostID;
  Field<std::string> path;  // as the core last reported it; empty before the first answer
  Field<std::string> home;
  Field<FileList> items;  // in the core's order
  Field<bool> isTrash;
  Field<std::optional<std::string>> problem;  // the core's text for the last listing
  Field<bool> unreached;  // the last listing could not reach the host; refreshes wait for the user
  Field<bool> loading;                        // a fresh listing is out
  Field<FileSort> sort{FileSort::kName};
  Field<bool> ascending{true};
  Field<bool> showsHidden;
  Field<std::set<std::string>> selection;  // paths
  Field<std::int64_t> keyboardRequest;
  Field<bool> asIcons;  // stored under "files.asIcons" on every change
  Field<std::string> report;
  Field<bool> reportIsError;
  // The history step `report` tells of; none for a report of no step. Set
  // before the report, so the report's observers read the pair.
  Field<std::optional<hosts::Uuid>> reportStep;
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
  Field<FileList> found;  // in arrival order
  Field<bool> searching;
  Field<bool> searchLimited;
  Field<std::int64_t> searchedFolders;

  // ---- Fields that are not observed

  FileThumbnails& thumbnails() { return thumbnails_; }
  const std::shared_ptr<session::TerminalSession>& session() const { return session_; }
  FileHistory& history() const { return *history_; }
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
  // The entries to show for the search field's `query`, filtered and
  // sorted: indexes into the list they come from, which they keep.
  ShownItems shownItems(std::string_view query) const;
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

  // ---- File operations (file_ops.cpp)
  //
  // Each sends one FileOp and sets `running` until its FileOpDone; none
  // starts with no host, while the pane runs an operation or while any
  // pane replays an undo or a redo, and none starts with an empty list.

  void newFolder(const std::string& name);
  void rename(const FileItem& item, const std::string& name);
  void moveToTrash(const std::vector<FileItem>& items);
  // Copies `paths` of another host, `source`, into `folder` of this pane's host.
  void copy(const std::vector<std::string>& paths, const cv1::Destination& source, const std::string& folder);
  // Within the pane's host into `folder`: copy (0), move (1), or move what
  // lies on the folder's disk and copy the rest (2).
  void move(const std::vector<std::string>& paths, const std::string& folder, int mode);
  void moveItems(const std::vector<FileItem>& items, const std::string& folder, bool moving);
  void duplicate(const std::vector<FileItem>& items);
  void putBack(const std::vector<FileItem>& items);
  // Items in the Trash are deleted from it; any others go there first and
  // are then deleted from it, as the host deletes only what its Trash holds.
  void deleteForGood(const std::vector<FileItem>& items);
  void emptyTrash();
  // `completion` hears true only when the change ended without error or stop.
  void changePermissions(const FileItem& item, std::uint32_t oldMode, std::uint32_t newMode,
                         std::function<void(bool)> completion);
  // All items must lie in one folder; the archive is a zip beside them.
  void compress(const std::vector<FileItem>& items);
  void extract(const FileItem& item);
  // Sends the answer, even for a question a newer one replaced.
  void answerNameTaken(const NameTakenQuestion& question, cv1::AnswerNameTaken::Choice choice, bool forAll);
  // The Stop button: asks the core to stop the running operation.
  void stopRunning();
  // The done handler of every command: reports, records the undo step,
  // lists the folder again and selects the results.
  static void opFinished(const cv1::FileOpDone& done, const FileOpEnding& ending);

  // ---- The clipboard, paste and drops (files_paste.cpp)
  //
  // Items move between panes, windows and hosts through the app's clipboard
  // and drags. Only a paste of cut items on their own host (or "Move Item
  // Here") moves them; everything else copies, and items of another host
  // are copied between the hosts.

  // What the last copy or cut of any pane put on the clipboard: the app's one record.
  struct ClipboardRecord {
    std::string key;              // the host key of the pane that copied
    std::set<std::string> paths;
    bool cut = false;
    bool operator==(const ClipboardRecord&) const = default;
  };
  static std::optional<ClipboardRecord>& filesClipboard();

  // Copy (cut false) and Cut of the pane's `items`.
  void copyToClipboard(const std::vector<FileItem>& items, bool cut);
  bool canPaste() const;
  // "Move Item Here": clipboard items all of this pane's host, outside a Trash.
  bool canPasteMoving() const;
  // Into `folder`, or the folder shown when none.
  void paste(std::optional<std::string> folder = std::nullopt);
  void pasteMoving();
  // Items dragged from a files pane dropped on `folder`; `copying` while Alt was held.
  void drop(const std::vector<HostItem>& items, const std::string& folder, bool copying);

  // ---- Uploads and downloads (files_uploads.cpp)

  // Sends this computer's `files` into `folder` (none: the folder shown), one transfer each.
  void upload(const std::vector<StagedFile>& files, std::optional<std::string> folder = std::nullopt);
  // The end of an upload: removes a staged copy, forgets the transfer and
  // lists `folder` again when it arrived there and the pane still shows it.
  static void uploadEnded(const std::shared_ptr<session::FileTransfer>& transfer, const StagedFile& file,
                          const std::weak_ptr<FilesModel>& weak, const std::string& folder);
  using DownloadCompletion = std::function<void(std::optional<std::string> localPath)>;
  // The local file of `item`: its own path on this computer, else a fresh
  // download into its own folder in the "Downloads" staging folder.
  void download(const FileItem& item, DownloadCompletion completion);
  // A failed transfer stays listed for the user to read; any other leaves.
  void forgetTransfer(const std::shared_ptr<session::FileTransfer>& transfer);
  // Takes the transfer off the list whatever its state (the dismiss button).
  void removeTransfer(const std::shared_ptr<session::FileTransfer>& transfer);

  // ---- Undo and redo (file_replay.cpp)

  bool canUndo() const;
  bool canRedo() const;
  void undo();
  void redo();
  // Sends the next request of `step`'s replay, or ends the replay.
  void replay(FileStep step, bool undo);
  void finishReplay(const FileStep& step, bool undo, const std::string& text, bool isError);

 private:
  FilesModel(std::shared_ptr<session::TerminalSession> session, std::shared_ptr<platform::MainQueue> queue,
             std::shared_ptr<FileHistory> history);

  struct Order;
  void send(const FileCommand& command, Order order);
  static void nameTakenArrived(const cv1::NameTaken& question, const std::weak_ptr<FilesModel>& weak,
                               const std::shared_ptr<std::uint64_t>& cell, const std::string& doing);
  static void progressArrived(const cv1::FileOpProgress& progress, const std::weak_ptr<FilesModel>& weak);
  static void replayPartDone(const cv1::FileOpDone& done, const std::weak_ptr<FilesModel>& weak,
                             const std::shared_ptr<FileHistory>& history, FileStep step, const FileStep::Op& op,
                             bool undo, const std::string& what);
  void refreshPlaces();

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
  // The keys of `field`'s list, emptied when the list changed since.
  static Keys& keysOf(const Field<FileList>& field, Keys& keys);
  static std::string_view nameKey(const std::vector<FileItem>& list, Keys& keys, std::size_t i);
  static std::string_view plainKey(const std::vector<FileItem>& list, Keys& keys, std::size_t i);
  static void makeLocationKeys(const std::vector<FileItem>& list, Keys& keys);

  std::shared_ptr<session::TerminalSession> session_;
  std::shared_ptr<platform::MainQueue> queue_;
  std::shared_ptr<FileHistory> history_;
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
