// One host's file access: this computer, or a host on a pooled SSH
// connection. A Host has a file system (POSIX here, SFTP on a host; none on
// a host whose SFTP subsystem would not start) and a shell that runs `sh -c`
// commands for all a file system cannot do. Every file operation works
// through these two, and any number of threads share one Host.
//
// Commands run through four runners that differ in input, output and what a
// cancellation does:
//
//   run              input or none   output returned    never cancelled; failed after the time limit
//   runIO            input or none   to a writer        stopped at once
//   runToEnd         input           thrown away        10 s to end by itself, then stopped
//   runUntilStopped  a held pipe     thrown away        the pipe closes: the program's group gets SIGTERM
//
// A failed command reads as the first line of its trimmed error output, or
// as its exit status when that is empty. Every one-shot command is held to a
// time limit, so one stuck command (a hung mount, a start-up file that waits
// for input) cannot block the host for good. A stopped command is ended with
// its whole process group: a program the script started ends with it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/files/conflicts.h"
#include "core/files/entry.h"
#include "core/files/file_system.h"
#include "core/files/places.h"
#include "core/files/shell.h"
#include "core/files/text.h"
#include "core/sshc/client.h"

namespace norvo::files {

// How long a one-shot command may take before it counts as failed.
inline constexpr std::chrono::seconds kCommandTimeLimit{30};
// How long runToEnd lets a cancelled command go on to end by itself.
inline constexpr std::chrono::seconds kRunToEndGrace{10};

inline constexpr const char* kNoSftp = "this host serves no SFTP, which the file manager needs";

// Prints the home folder and the downloads folder, one a line.
inline constexpr const char* kFoldersCommand =
    "sh -c 'printf \"%s\\n\" \"$HOME\"; d=$(xdg-user-dir DOWNLOAD 2>/dev/null) || d=; if [ -z \"$d\" ] || "
    "[ \"$d\" = \"$HOME\" ]; then d=\"$HOME/Downloads\"; fi; printf \"%s\\n\" \"$d\"'";

// Prints the programs of interest that the host has, one a line; "bsdtar"
// when its tar is bsdtar, "gnustat" when its stat takes GNU's -c (BSD's
// takes -f).
inline constexpr const char* kProbeScript =
    "for t in zip unzip python3 vipsthumbnail magick convert ffmpeg sips pdftoppm; do\n"
    "  command -v \"$t\" >/dev/null 2>&1 && echo \"$t\"\n"
    "done\n"
    "tar --version 2>/dev/null | head -n 1 | grep -q bsdtar && echo bsdtar\n"
    "stat -c %d / >/dev/null 2>&1 && echo gnustat\n"
    "true";

// Runs "$@" with an empty input and, once its own input ends, ends it with
// SIGTERM to its whole process group (a session of its own where the host
// has setsid), so that closing a pipe stops a program and all it started.
// dash takes "kill -s TERM -- -pid", BusyBox only "kill -s TERM -pid".
inline constexpr const char* kWatchScript =
    "exec 3<&0\n"
    "if command -v setsid >/dev/null 2>&1; then setsid \"$@\" </dev/null & g=-$!; else \"$@\" </dev/null & g=$!; fi\n"
    "c=$!\n"
    "(while IFS= read -r _ <&3; do :; done; kill -s TERM -- \"$g\" 2>/dev/null || kill -s TERM \"$g\") "
    ">/dev/null 2>&1 & w=$!\n"
    "wait \"$c\"; s=$?\n"
    "kill \"$w\" 2>/dev/null\n"
    "exit \"$s\"";

// Where a host's Trash is: the folder of trashed items, the folder of their
// records (empty where the host keeps none), the host's offset from UTC.
struct TrashDirs {
  std::string files;
  std::string info;
  std::int64_t offset = 0;
};

// Where a trashed item came from, and when it was trashed (0: unknown).
struct TrashRecord {
  std::string from;
  std::int64_t at = 0;
};

// The Trash's folder of trashed items, and whether it keeps records of
// where they came from.
struct TrashFolder {
  std::string files;
  bool records = false;
};

// What a change of many items did before it stopped, and why it stopped
// (nothing when every item was done).
struct Changed {
  std::vector<Change> changes;
  std::optional<base::Error> error;
};

// What `place` does with each item: a copy keeps the source; a move removes
// it (a rename on one disk); a place renames on one disk and copies otherwise.
enum class PlaceKind { kCopy = 0, kMove = 1, kPlace = 2 };

// What putting one item did: whether it was copied (a failure after a copy
// is the source's removal), and why it failed.
struct Put {
  bool copied = false;
  std::optional<base::Error> error;
};

// What a taken name came to: the item left out, or the place it goes to
// (the same or a free one) and where in the Trash the replaced item went.
struct Taken {
  bool skip = false;
  std::string target;
  std::string replaced;
};

// A copy between hosts's running total: the bytes done, the bytes in all,
// and the item being copied.
using Progress = std::function<void(std::int64_t done, std::int64_t total, const std::string& name)>;

// Where a transfer tells of its hidden part file: once it is made, and once
// it is gone again (renamed to its file, or removed). A part never said to be
// gone was left behind. Either may be empty.
struct PartNotes {
  std::function<void(const std::string& path)> made;
  std::function<void(const std::string& path)> gone;
};

// What Get Info tells of one item.
struct ItemInfo {
  Entry entry;        // with its folder in `dir`
  std::string owner;  // empty when the host does not say
  std::string group;
  std::int64_t changed = 0;  // status change, seconds since 1970; 0 when unknown
};

// A folder's total below it: every item counts one, and every item that is
// not a folder its own size.
struct Counted {
  std::int64_t size = 0;
  std::int64_t items = 0;
  base::Status status;  // the walk's: cancelled, or no file system
};

inline constexpr int kWalkers = 8;
inline constexpr std::size_t kSearchLimit = 5000;
// A search that stopped at its limit says so; callers tell it by its text.
inline constexpr const char* kSearchLimited = "the search found as many items as it shows";

// Called with a folder and its whole listing, never two at once; false stops the walk.
using Visit = std::function<bool(const std::string& folder, const std::vector<FileStatus>& listing)>;
// A search's new matches and the folders searched so far; false stops it.
using Report = std::function<bool(std::vector<Entry> matches, std::int64_t searched)>;

class Host {
  struct Private {};

 public:
  // The Host of an SSH host. The connection stays the pool's.
  [[nodiscard]] static base::Result<std::shared_ptr<Host>> open(const std::shared_ptr<sshc::Client>& conn);
  // This computer's Host, with its home and downloads folders.
  [[nodiscard]] static base::Result<std::shared_ptr<Host>> device(const std::string& home,
                                                                  const std::string& downloads);
  // This computer's Host with the given shell.
  [[nodiscard]] static base::Result<std::shared_ptr<Host>> newDevice(const std::string& home,
                                                                     const std::string& downloads,
                                                                     std::unique_ptr<Shell> sh);
  Host(Private, std::unique_ptr<Shell> sh) : sh_(std::move(sh)) {}
  // Closes the file system; the connection is not the Host's to close.
  void close();

  const std::string& home() const { return home_; }
  const std::string& downloads() const { return downloads_; }
  // None on a host that serves no SFTP.
  FileSystem* fs() const { return fs_.get(); }
  // Puts `fs` in place of the file system and gives the old one back, for
  // tests that count or fail its calls; before the Host is shared.
  std::unique_ptr<FileSystem> replaceFileSystem(std::unique_ptr<FileSystem> fs);
  // The login user's id, when the Host was made knowing it (this computer).
  std::optional<std::int64_t> knownUid() const;

  // ---- commands ----
  // The output of `command`; a failure's output is dropped. Never
  // cancelled, but stopped after the time limit, and then it failed.
  [[nodiscard]] base::Result<std::string> run(Reader* input, const std::string& command);
  [[nodiscard]] base::Status runIO(const base::Context& ctx, Reader* input, Writer& output,
                                   const std::string& command);
  [[nodiscard]] base::Status runToEnd(const base::Context& ctx, Reader& input, const std::string& command);
  // Runs the program and arguments `args` under kWatchScript.
  [[nodiscard]] base::Status runUntilStopped(const base::Context& ctx, const std::vector<std::string>& args);
  // Whether the host has the program; the probe runs once in the Host's life.
  bool has(const std::string& program);
  // The option of the host's stat that prints a format: "-c" (GNU) or "-f" (BSD), from the probe.
  std::string statFormat() { return has("gnustat") ? "-c" : "-f"; }
  // Tests shorten the limit of run.
  void setTimeLimit(base::Clock::duration limit) { timeLimit_ = limit; }

  // ---- paths ----
  // "", "~" and "~/..." under home; absolute paths cleaned; others under home.
  std::string expand(const std::string& path) const;
  // As expand, but a relative path goes under `base`, and is "" when `base` is.
  std::string absolute(const std::string& path, const std::string& base) const;
  // For each path, the first existing of it and its forms without a leading
  // "a/" or "b/" (as a diff names files), made absolute; "" when none exists.
  std::vector<std::string> resolve(const std::string& base, const std::vector<std::string>& paths);
  // Whether an item is there; a link counts even when its target is missing.
  bool exists(const std::string& path);
  [[nodiscard]] base::Status mkdirAll(const std::string& path);
  // Never replaces an existing item.
  [[nodiscard]] base::Status rename(const std::string& from, const std::string& to);
  // Errors are dropped.
  void remove(const std::string& path);
  // The item and everything below it; cancellation stops the removal.
  [[nodiscard]] base::Status removeTree(const base::Context& ctx, const std::string& path);
  // The first of folder/name, folder/"name 2"... that is not taken.
  std::string freeName(const std::string& folder, const std::string& name);

  // ---- listing and single-item changes ----
  // The folder at `path` (expanded; a link to a folder lists that folder
  // under the link's path). With `unlessModified` equal to the folder's own
  // time the answer is only that it is unchanged: one stat, no folder read.
  [[nodiscard]] base::Result<Listing> list(const std::string& path, std::int64_t unlessModified);
  // The entry of one item of `folder` from its own (not followed) status.
  Entry entryOf(const std::string& folder, const FileStatus& status);
  // The entry of the item at `path`, with its folder; only the names when
  // it cannot be looked at.
  Entry entry(const std::string& path);
  // Makes folder/name (the name cleaned); fails when the name is taken.
  [[nodiscard]] base::Result<std::string> newFolder(const std::string& folder, const std::string& name);
  // Gives the item at `path` the (cleaned) name `newName` in its own folder,
  // never replacing another item; the new path.
  [[nodiscard]] base::Result<std::string> renameItem(const std::string& path, const std::string& newName);
  // Sets the twelve permission bits of the item at `path`, following a link.
  [[nodiscard]] base::Result<Change> setMode(const std::string& path, std::uint32_t mode);

  // ---- the Trash ----
  // Where this host's Trash is, found once in the Host's life.
  [[nodiscard]] base::Result<TrashDirs> trashPlace();
  [[nodiscard]] base::Result<TrashFolder> trashFolder();
  // The records of the Trash's items, by their names in its `files` folder;
  // none when they cannot be read.
  std::map<std::string, TrashRecord> trashRecords(const TrashDirs& dirs);
  // Moves the items into the Trash, with a record of each where the host keeps them.
  [[nodiscard]] Changed trash(const base::Context& ctx, const std::vector<std::string>& paths);
  // Moves trashed items back: to `places` (one per path), or without them
  // to where their records say, asking the resolver when that name is taken.
  [[nodiscard]] Changed putBack(const base::Context& ctx, const std::vector<std::string>& paths,
                                const std::vector<std::string>& places, Policy policy, const Ask& ask);
  // Removes trashed items for good.
  [[nodiscard]] Changed deleteForGood(const base::Context& ctx, const std::vector<std::string>& paths);
  [[nodiscard]] base::Status emptyTrash(const base::Context& ctx);
  // Moves a trashed item to `to` and drops its record; a failure leaves it where it is.
  base::Status putBackOne(const std::string& from, const std::string& to);
  // Drops the record of the trashed item `name`.
  void forget(const TrashDirs& dirs, const std::string& name);
  // The expanded path, when it names an item directly in the Trash.
  [[nodiscard]] base::Result<std::string> inTrash(const TrashDirs& dirs, const std::string& path);
  // Moves the item at `path` to the Trash to make room for `incoming` (may
  // be empty); where it went.
  [[nodiscard]] base::Result<std::string> trashFor(const base::Context& ctx, const std::string& path,
                                                   const std::string& incoming);

  // ---- places ----
  // Home, the user folders, ComfyUI folders and "/", then the disks; fails
  // only on a host without a file system.
  [[nodiscard]] base::Result<Places> places();
  // The host's "user-dirs.dirs" as parseUserDirs reads it; empty when it cannot be read.
  std::map<std::string, std::string> readUserDirs();
  // Whether `path`, links followed, is a folder; false on any error.
  bool isFolder(const std::string& path);
  // The file's first `limit` bytes at most.
  [[nodiscard]] base::Result<std::string> readSmall(const std::string& path, std::size_t limit);
  // The disks and network shares; none when neither mountinfo nor "/Volumes" can be read.
  std::vector<Place> disks();

  // ---- transfers ----
  // Stores `input` as a new file of `folder` (made when missing) under the
  // first free form of the cleaned `name`, written first under a hidden
  // temporary name; the path stored. `progress` gets the bytes read so far.
  [[nodiscard]] base::Result<std::string> upload(const base::Context& ctx, const std::string& folder,
                                                 const std::string& name, Reader& input,
                                                 const std::function<void(std::int64_t)>& progress,
                                                 const PartNotes& notes = {});
  // Writes `input` to a file made new, never through an existing item,
  // under the first free form of `name` in `folder`; `made` names it as
  // soon as it exists, so that a failure can remove it, and so do `notes`.
  [[nodiscard]] base::Status writeFile(const std::string& folder, const std::string& name, Reader& input,
                                       std::string& made, const PartNotes& notes = {});
  // Removes the part file at `path`; whether it is gone (also when it was
  // gone already), which `notes` then hear.
  bool removePart(const std::string& path, const PartNotes& notes = {});
  // Copies the host file at `path` to `output`; `progress` gets the bytes
  // written and the file's size.
  [[nodiscard]] base::Status download(const base::Context& ctx, const std::string& path, Writer& output,
                                      const std::function<void(std::int64_t, std::int64_t)>& progress);
  // The size of the file at `path`, links followed.
  [[nodiscard]] base::Result<std::int64_t> size(const std::string& path);

  // ---- text files ----
  // A window of the file at `path`: from `offset` (negative: back from the
  // end), at most `limit` bytes (0, negative or over kTextLimit: kTextLimit).
  [[nodiscard]] base::Result<TextWindow> read(const std::string& path, std::int64_t offset, std::int64_t limit);
  // Saves `data` over the file at `path` (links followed) unless the file
  // is no longer the one read, which `changed` then says.
  [[nodiscard]] base::Result<Saved> write(const std::string& path, std::string_view data, std::int64_t expectedSize,
                                          std::int64_t expectedModified, bool force, std::string_view expectedDigest);
  // The path with every link followed, lexically.
  [[nodiscard]] base::Result<std::string> throughLinks(const std::string& path);
  // Whether the file `st` tells of still is the one read.
  [[nodiscard]] base::Result<bool> asRead(const std::string& path, const FileStatus& st, std::int64_t size,
                                          std::int64_t modified, std::string_view digest);
  // The save through a new file renamed over the target.
  [[nodiscard]] base::Status replace(const std::string& target, std::string_view data, const FileStatus& st,
                                     bool force, std::int64_t size, std::int64_t modified);
  // Overwrites the target's content: it keeps its owner, but the save is not atomic.
  [[nodiscard]] base::Status writeInPlace(const std::string& target, std::string_view data);
  bool ownedByAnother(const FileStatus& st);
  // The login user's id, learned once; -1 when it cannot be.
  std::int64_t loginUID();
  // ---- placing ----
  // Puts the items into `folder`; the taken names go by `policy`.
  [[nodiscard]] Changed place(const base::Context& ctx, const std::vector<std::string>& items,
                              const std::string& folder, PlaceKind kind, Policy policy, const Ask& ask);
  // Puts each item at its own target; a taken target is an error.
  [[nodiscard]] Changed placeExact(const base::Context& ctx, const std::vector<std::string>& items,
                                   const std::vector<std::string>& targets, bool move);
  // One item to `target`: a rename when moving on one disk, else `cp -a`
  // (the half copy removed on failure), then the source removed when moving.
  Put put(const base::Context& ctx, const std::string& source, const std::string& target, bool moving,
          bool sameDisk);
  // The device number of each path, as decimal texts.
  [[nodiscard]] base::Result<std::vector<std::string>> devices(const std::vector<std::string>& paths);
  // Renames a finished copy to `wanted`, or to the next free name when an
  // item took `wanted` meanwhile; the final path.
  [[nodiscard]] base::Result<std::string> settle(const std::string& temporary, std::string wanted);
  // Asks `resolver` about `conflict` at `target`, which is taken, and acts
  // on the answer: a free name, or the taken item to the Trash for
  // `incoming` (may be empty). A stop is an error.
  [[nodiscard]] base::Result<Taken> resolveTaken(const base::Context& ctx, Resolver& resolver,
                                                 const Conflict& conflict, const std::string& target,
                                                 const std::string& incoming);
  // The error of a copy that failed after `replaced` went to the Trash for
  // it: the item is put back at `target`, and when that fails too the error
  // says where in the Trash it is.
  base::Error undoReplace(const std::string& replaced, const std::string& target, base::Error error);

  // ---- archives ----
  // A zip archive of items of one folder, beside them; `to` is its path.
  [[nodiscard]] base::Result<Change> compress(const base::Context& ctx, const std::vector<std::string>& items,
                                              const std::string& name);
  [[nodiscard]] base::Status compressInto(const base::Context& ctx, const std::string& folder,
                                          const std::vector<std::string>& names, const std::string& archive);
  // Unpacks a zip or tar archive beside itself; what it became, and how
  // many links were left out.
  struct Extracted {
    Change change;
    int linksLeftOut = 0;
  };
  [[nodiscard]] base::Result<Extracted> extract(const base::Context& ctx, const std::string& archive);
  // Removes links that lead out of `folder`, special files, and the
  // set-user-ID and set-group-ID bits below it; the links removed.
  [[nodiscard]] base::Result<int> makeSafe(const std::string& folder);

  // ---- walking, info and search ----
  // Visits every readable folder below and at `root` once, `workers` folders
  // listed at a time; descends into hidden folders only with `hidden`. The
  // context's error, or none.
  [[nodiscard]] base::Status walk(const base::Context& ctx, const std::string& root, bool hidden,
                                  const Visit& visit, int workers = kWalkers);
  [[nodiscard]] base::Result<ItemInfo> getInfo(const std::string& path);
  // `progress` gets the running totals after each folder.
  Counted count(const base::Context& ctx, const std::string& folder,
                const std::function<void(std::int64_t size, std::int64_t items)>& progress);
  // The items below `folder` whose names hold `query`, at most `limit`.
  [[nodiscard]] base::Status search(const base::Context& ctx, const std::string& folder, const std::string& query,
                                    bool hidden, std::size_t limit, const Report& report);

 private:
  base::Status runCollect(const base::Context& ctx, Reader* input, Writer& output, base::Clock::duration grace,
                          const std::string& command);

  std::unique_ptr<Shell> sh_;
  std::unique_ptr<FileSystem> fs_;
  std::string home_, downloads_;
  base::Clock::duration timeLimit_ = kCommandTimeLimit;
  std::once_flag probe_;

  std::mutex trashMu_;  // held while the Trash is looked for, so concurrent first uses wait for one look
  std::optional<TrashDirs> trash_;  // trashMu_

  mutable std::mutex mu_;  // the caches below and nothing else; never held while a command runs
  std::optional<std::set<std::string>> tools_;  // mu_
  bool uidAsked_ = false;                        // mu_
  std::int64_t uid_ = -1;                        // mu_
};

// Copies the items from `source` into `folder` on `target`, each under a
// hidden temporary name that takes its final name at the end. Never removes
// a source item.
[[nodiscard]] Changed between(const base::Context& ctx, Host& source, const std::vector<std::string>& items,
                              Host& target, const std::string& folder, Policy policy, const Ask& ask,
                              const Progress& progress);
// Copies the item at `from` (a folder with all below it) to `to`: links as
// links, files and folders with their mode and modification time, special
// files left out. `counter` is the operation's bytes done, `progress` is
// called with it after every read.
[[nodiscard]] base::Status copyItem(const base::Context& ctx, FileSystem& sourceFs, const std::string& from,
                                    FileSystem& targetFs, std::int64_t& counter, const std::string& to,
                                    const std::function<void(std::int64_t)>& progress);
[[nodiscard]] base::Status copyFile(const base::Context& ctx, FileSystem& sourceFs, const std::string& from,
                                    FileSystem& targetFs, std::int64_t& counter, const std::string& to,
                                    const std::function<void(std::int64_t)>& progress);

// The suffix of an archive's name as it stands in the name, and whether it
// is a zip; an empty suffix for a name of no kind.
struct ArchiveKind {
  std::string suffix;
  bool zip = false;
};
ArchiveKind archiveKind(const std::string& name);
// Whether a link holding `text`, placed in `folder`, points to `root` or
// inside it, with ".." resolved lexically.
bool within(const std::string& root, const std::string& folder, const std::string& text);

}  // namespace norvo::files
