// The pane's file commands and what happens when they end: each command is
// one row of the table below plus its texts; the common road sends the
// FileOp, and opFinished reports, records the undo step, lists the folder
// again, refreshes the places when the Trash may have changed and selects
// what the operation produced.
#include <iterator>

#include <fmt/format.h>

#include "base/byte_names.h"
#include "connect/destination_text.h"
#include "filebrowser/files_model.h"
#include "filebrowser/path_names.h"
#include "kit/text.h"

namespace norvo::filebrowser {

// One file command: what it sends and how its result is named and selected.
struct FileCommand {
  // The value of each name is its row in `kFileCommands`, so a new command needs its enumerator
  // and its row at the same position.
  enum class Name {
    kNewFolder, kRename, kMoveToTrash, kCopy, kCopyWithin, kMove, kMoveOrCopy, kDuplicate,
    kPutBack, kDeleteForGood, kEmptyTrash, kChangePermissions, kCompress, kExtract,
  };
  // Which of the results become the selection: every one, none (the
  // selection stays), or those in the folder shown when the result arrives.
  enum class Pick { kAll, kNone, kInThisFolder };

  Name name;
  cv1::FileOp::Kind kind;
  cv1::FileOp::Conflict conflict;
  // Names the command while it runs and later titles its undo step, as in "Undo Move".
  std::string_view title;
  std::string_view doing;  // the verb a name clash question uses
  Pick pick;
};

namespace {

using CommandName = FileCommand::Name;
using CommandPick = FileCommand::Pick;
using FileOpKind = cv1::FileOp;

constexpr auto kOpKeepBoth = cv1::FileOp::CONFLICT_KEEP_BOTH;
constexpr auto kOpAsk = cv1::FileOp::CONFLICT_ASK;

// Commands may share a kind and differ in the rest: copy and move-or-copy both send KIND_PLACE,
// while duplicate is a KIND_COPY that keeps both instead of asking. The rows that ask about a
// taken name are the ones with a verb for the question.
constexpr FileCommand kFileCommands[] = {
    {CommandName::kNewFolder, FileOpKind::KIND_NEW_FOLDER, kOpKeepBoth, "New Folder", "", CommandPick::kAll},
    {CommandName::kRename, FileOpKind::KIND_RENAME, kOpKeepBoth, "Rename", "", CommandPick::kAll},
    {CommandName::kMoveToTrash, FileOpKind::KIND_TRASH, kOpKeepBoth, "Move to Trash", "", CommandPick::kNone},
    {CommandName::kCopy, FileOpKind::KIND_PLACE, kOpAsk, "Copy", "copying", CommandPick::kInThisFolder},
    {CommandName::kCopyWithin, FileOpKind::KIND_COPY, kOpAsk, "Copy", "copying", CommandPick::kInThisFolder},
    {CommandName::kMove, FileOpKind::KIND_MOVE, kOpAsk, "Move", "moving", CommandPick::kInThisFolder},
    {CommandName::kMoveOrCopy, FileOpKind::KIND_PLACE, kOpAsk, "Move", "moving", CommandPick::kInThisFolder},
    {CommandName::kDuplicate, FileOpKind::KIND_COPY, kOpKeepBoth, "Duplicate", "", CommandPick::kAll},
    {CommandName::kPutBack, FileOpKind::KIND_PUT_BACK, kOpAsk, "Put Back", "putting back", CommandPick::kNone},
    {CommandName::kDeleteForGood, FileOpKind::KIND_DELETE, kOpKeepBoth, "Delete", "", CommandPick::kNone},
    {CommandName::kEmptyTrash, FileOpKind::KIND_EMPTY_TRASH, kOpKeepBoth, "Empty Trash", "", CommandPick::kNone},
    {CommandName::kChangePermissions, FileOpKind::KIND_SET_MODE, kOpKeepBoth, "Change Permissions", "",
     CommandPick::kAll},
    {CommandName::kCompress, FileOpKind::KIND_COMPRESS, kOpKeepBoth, "Compress", "", CommandPick::kAll},
    {CommandName::kExtract, FileOpKind::KIND_EXTRACT, kOpKeepBoth, "Extract", "", CommandPick::kAll},
};

// Row i must hold the command whose value is i, since `fileCommand` indexes the table without
// looking at the name.
constexpr bool fileCommandsInOrder() {
  for (std::size_t i = 0; i < std::size(kFileCommands); ++i)
    if (static_cast<std::size_t>(kFileCommands[i].name) != i) return false;
  return true;
}
// Rows swapped by mistake stop the build here; otherwise one command would send another's kind.
static_assert(fileCommandsInOrder());

constexpr const FileCommand& fileCommand(CommandName name) { return kFileCommands[static_cast<std::size_t>(name)]; }

// Names can arrive in the form that keeps bytes which are not UTF-8, so they are turned into
// readable text before they go into a report.
std::string quotedName(std::string_view name) { return fmt::format("\"{}\"", base::shownBytes(name)); }

// The core's name for the first result, or the name asked for when there is none.
std::string resultName(const cv1::FileOpDone& done, const std::string& asked) {
  return done.changes_size() > 0 ? lastComponentOf(done.changes(0).to()) : asked;
}

std::size_t changeCount(const cv1::FileOpDone& done) { return static_cast<std::size_t>(done.changes_size()); }

// A move across disks ends as a copy, and each change says which it was. With five changes of
// which two moved, the text counts 2 moved and 3 copied from another disk; a plain copy has none
// moved and takes the first branch.
std::string movedText(const cv1::FileOpDone& done) {
  const std::size_t total = changeCount(done);
  const auto moved = static_cast<std::size_t>(
      std::count_if(done.changes().begin(), done.changes().end(), [](const auto& c) { return c.moved(); }));
  if (moved == 0) return "Copied " + itemCount(total) + ".";
  if (moved == total) return "Moved " + itemCount(total) + ".";
  return "Moved " + itemCount(moved) + " and copied " + itemCount(total - moved) + " from another disk.";
}

// The count of links left out picks the ending: none adds nothing, one has its own sentence, and
// more are given as a number.
std::string extractedText(const cv1::FileOpDone& done, const std::string& archive) {
  std::string text = "Extracted " + quotedName(resultName(done, archive)) + ".";
  if (done.links_left_out() == 1) text += " A link pointing outside the archive was left out.";
  if (done.links_left_out() > 1)
    text += fmt::format(" {} links pointing outside the archive were left out.", done.links_left_out());
  return text;
}

std::vector<std::string> itemPathsOf(const std::vector<FileItem>& items) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(item.path);
  return out;
}

using SelectionPicker = std::function<std::vector<std::string>(const std::vector<std::string>&)>;

// Turns a row's `pick` into the function `opFinished` calls with the paths of the results. An
// empty answer leaves the selection as it is. The model is held weakly, so a pending operation
// does not keep a closed pane alive.
SelectionPicker pickerFor(CommandPick pick, const std::weak_ptr<FilesModel>& weak) {
  switch (pick) {
    case CommandPick::kAll: return [](const std::vector<std::string>& paths) { return paths; };
    case CommandPick::kNone: return [](const std::vector<std::string>&) { return std::vector<std::string>{}; };
    case CommandPick::kInThisFolder:
      return [weak](const std::vector<std::string>& paths) {
        std::vector<std::string> kept;
        auto self = weak.lock();
        if (!self) return kept;
        // The folder is read when the result arrives, not when the command was sent: after the
        // user went to another folder, results that are not in it are not selected.
        for (const auto& p : paths)
          if (containingFolder(p) == self->path()) kept.push_back(p);
        return kept;
      };
  }
  // Every enumerator returns above; this serves only a value outside them.
  return {};
}

}  // namespace

// What one command asks beyond its row.
struct FilesModel::Order {
  // Takes what every command has to give; the remaining fields keep their defaults unless a
  // command sets them before `send`.
  Order(std::vector<std::string> paths, std::string target, std::function<std::string(const cv1::FileOpDone&)> report)
      : paths(std::move(paths)), target(std::move(target)), report(std::move(report)) {}
  std::vector<std::string> paths;
  // A folder for copies and moves, a name for new folder, rename and compress, and empty where the
  // command takes neither.
  std::string target;
  // The mode to set, used by `changePermissions` alone.
  std::uint32_t mode = 0;
  std::optional<cv1::Destination> source;  // a copy from another host: where the items are
  // The modes before and after a change of permissions. They go to the undo step, as the request
  // itself carries only the new one.
  std::optional<FileOpEnding::Modes> modes;
  std::function<std::string(const cv1::FileOpDone&)> report;
  // Called by `opFinished` with true only when the operation neither failed nor was stopped.
  std::function<void(bool)> completion;
  // False keeps the result out of the undo history.
  bool recorded = true;
  // Runs last in `opFinished`, after failures and stops too, so it has to look at the result
  // before it goes on.
  std::function<void(const cv1::FileOpDone&)> then;
};

// The common road of all commands: it builds the ending that `opFinished` will need, sends the
// request with its callbacks, and marks the pane as running.
void FilesModel::send(const FileCommand& command, Order order) {
  // One operation at a time, and none while the history is busy. A command given then is dropped:
  // nothing is sent, the report stays, and the completion is not called.
  if (!destination() || running() || history_->busy()) return;
  std::weak_ptr<FilesModel> weak = weak_from_this();
  // All that the end needs is fixed now, since the pane may show another host or folder by then.
  // With a source, the request goes to the host that has the items and `to` names the pane's;
  // without one it goes to the pane's host and `to` stays empty. The undo step belongs to the
  // pane's host in both cases.
  FileOpEnding ending{weak,
                      std::string(command.title),
                      command.kind,
                      order.source.value_or(*destination()),
                      order.source ? destination() : std::nullopt,
                      *destination(),
                      order.modes,
                      std::move(order.report),
                      pickerFor(command.pick, weak),
                      std::move(order.completion),
                      order.recorded,
                      std::move(order.then)};
  cv1::FileOp op;
  *op.mutable_destination() = ending.requestDestination;
  op.set_kind(command.kind);
  // The paths are moved out of the order, which is not used for them again.
  for (auto& p : order.paths) op.add_paths(std::move(p));
  op.set_target(order.target);
  op.set_conflict(command.conflict);
  op.set_mode(order.mode);
  if (ending.to) *op.mutable_to() = *ending.to;
  // The identifier is known only once the session numbered the request.
  auto cell = std::make_shared<std::uint64_t>(0);
  // The callbacks must exist before the request has its number, so the one for questions holds the
  // shared cell and reads it when a question comes.
  session::TerminalSession::FileOpCompletions completions{
      [ending](const cv1::FileOpDone& done) { opFinished(done, ending); },
      [weak, cell, doing = std::string(command.doing)](const cv1::NameTaken& question) {
        nameTakenArrived(question, weak, cell, doing);
      },
      [weak](const cv1::FileOpProgress& progress) { progressArrived(progress, weak); }};
  const std::uint64_t id = session_->fileOp(std::move(op), std::move(completions));
  *cell = id;
  // The identifier is what `stopRunning` cancels by, and a set `running` is what makes `send`
  // refuse the next command.
  running.set(std::pair{id, std::string(command.title)});
  // The last command's report goes away together with the step it offered to undo.
  reportStep.set(std::nullopt);
  report.set("");
}

// The folder shown is the path and the new name the target. Since the row keeps both on a clash,
// the folder made may have another name than asked, so the report takes it from the result.
void FilesModel::newFolder(const std::string& name) {
  send(fileCommand(CommandName::kNewFolder), Order({path()}, name, [name](const cv1::FileOpDone& done) {
         return "Made " + quotedName(resultName(done, name)) + ".";
       }));
}

void FilesModel::rename(const FileItem& item, const std::string& name) {
  // The old name is copied into the report, because the item passed in may be gone when the
  // operation ends.
  send(fileCommand(CommandName::kRename),
       Order({item.path}, name, [old = item.name, name](const cv1::FileOpDone& done) {
         return "Renamed " + quotedName(old) + " to " + quotedName(resultName(done, name)) + ".";
       }));
}

void FilesModel::moveToTrash(const std::vector<FileItem>& items) {
  if (items.empty()) return;
  // A single link gets its own text, to make clear that its target was not touched. A link among
  // several items is just counted.
  const bool oneLink = items.size() == 1 && items.front().link;
  send(fileCommand(CommandName::kMoveToTrash), Order(itemPathsOf(items), "", [oneLink](const cv1::FileOpDone& done) {
         if (oneLink) return std::string("Moved the link to the Trash; what it points to stays.");
         return "Moved " + itemCount(changeCount(done)) + " to the Trash.";
       }));
}

// Brings items from another host, `source`, into `folder` on the pane's host. Work within one host
// goes through `move`, even when it copies.
void FilesModel::copy(const std::vector<std::string>& paths, const cv1::Destination& source,
                      const std::string& folder) {
  if (paths.empty()) return;
  // The name is looked up before sending and kept in the report's text.
  const std::string sourceName = hostNameForHostKey(connect::destinationKey(source));
  Order order(paths, folder, [sourceName](const cv1::FileOpDone& done) {
    return "Copied " + itemCount(changeCount(done)) + " from " + sourceName + "; the originals stay there.";
  });
  // A set source is what makes `send` fill in both ends of the request.
  order.source = source;
  send(fileCommand(CommandName::kCopy), std::move(order));
}

// `mode` picks the command: 0 copies, 1 moves, 2 lets the result be either. Any other value sends
// nothing. The three share `movedText`, which reads from the result what really happened, so mode
// 2 can report a mix.
void FilesModel::move(const std::vector<std::string>& paths, const std::string& folder, int mode) {
  static constexpr CommandName kByMode[] = {CommandName::kCopyWithin, CommandName::kMove, CommandName::kMoveOrCopy};
  if (paths.empty() || mode < 0 || mode > 2) return;
  send(fileCommand(kByMode[mode]), Order(paths, folder, movedText));
}

void FilesModel::moveItems(const std::vector<FileItem>& items, const std::string& folder, bool moving) {
  move(itemPathsOf(items), folder, moving ? 1 : 0);
}

// The copies go to the folder of the first item. There the originals' names are taken, and the row
// keeps both instead of asking.
void FilesModel::duplicate(const std::vector<FileItem>& items) {
  if (items.empty()) return;
  send(fileCommand(CommandName::kDuplicate),
       Order(itemPathsOf(items), containingFolder(items.front().path),
             [](const cv1::FileOpDone& done) { return "Duplicated " + itemCount(changeCount(done)) + "."; }));
}

void FilesModel::putBack(const std::vector<FileItem>& items) {
  if (items.empty()) return;
  send(fileCommand(CommandName::kPutBack), Order(itemPathsOf(items), "", [](const cv1::FileOpDone& done) {
         return "Put back " + itemCount(changeCount(done)) + ".";
       }));
}

// Items already in the Trash are deleted with one request. Others take two: the first moves them
// to the Trash, and the second, sent from `then`, deletes what arrived there.
void FilesModel::deleteForGood(const std::vector<FileItem>& items) {
  if (items.empty()) return;
  auto deleted = [](const cv1::FileOpDone& done) { return "Deleted " + itemCount(changeCount(done)) + " for good."; };
  // Only items directly in the Trash folder count. With the Trash at `/t/files`, `/t/files/a` does
  // and `/t/files/d/a` does not, and one such item sends the whole set through the Trash. A pane
  // showing the Trash compares with its own path.
  const bool allInTrash = std::all_of(items.begin(), items.end(), [this](const FileItem& item) {
    return isTrash() ? containingFolder(item.path) == path() : containingFolder(item.path) == trashFolder();
  });
  if (allInTrash) return send(fileCommand(CommandName::kDeleteForGood), Order(itemPathsOf(items), "", deleted));
  // Through the Trash: the step there is no undo step, since what it
  // trashed is gone once the second request ends.
  Order order(itemPathsOf(items), "", [](const cv1::FileOpDone&) { return std::string(); });
  order.recorded = false;
  order.then = [weak = weak_from_this(), deleted](const cv1::FileOpDone& trashed) {
    // A trashing that failed or was stopped says so and deletes nothing:
    // what reached the Trash can be put back from there.
    auto self = weak.lock();
    if (!self || trashed.changes_size() == 0 || !trashed.error().empty() || trashed.cancelled()) return;
    std::vector<std::string> paths;
    // The places in the Trash come from the result, not from the names of the items, which may
    // have changed on arrival.
    for (const auto& change : trashed.changes()) paths.push_back(change.to());
    // `send` refuses while `running` is set, so this depends on `opFinished` clearing it before it
    // calls `then`.
    self->send(fileCommand(CommandName::kDeleteForGood), Order(std::move(paths), "", deleted));
  };
  send(fileCommand(CommandName::kMoveToTrash), std::move(order));
}

void FilesModel::emptyTrash() {
  // No paths are given, and the report needs no count from the result.
  send(fileCommand(CommandName::kEmptyTrash),
       Order({}, "", [](const cv1::FileOpDone&) { return std::string("Emptied the Trash."); }));
}

// `oldMode` is not sent; it is kept for the undo step. `completion` learns whether the change was
// made.
void FilesModel::changePermissions(const FileItem& item, std::uint32_t oldMode, std::uint32_t newMode,
                                   std::function<void(bool)> completion) {
  Order order({item.path}, "", [name = item.name](const cv1::FileOpDone&) {
    return "Changed the permissions of " + quotedName(name) + ".";
  });
  order.mode = newMode;
  order.modes = FileOpEnding::Modes{oldMode, newMode};
  order.completion = std::move(completion);
  send(fileCommand(CommandName::kChangePermissions), std::move(order));
}

void FilesModel::compress(const std::vector<FileItem>& items) {
  if (items.empty()) return;
  const std::string folder = containingFolder(items.front().path);
  // The archive is made from items of one folder; a set from several sends nothing.
  for (const auto& item : items)
    if (containingFolder(item.path) != folder) return;
  // The target has no extension: for `notes.txt` alone it is `notes.txt`, and the report falls
  // back to `notes.txt.zip` if the result names nothing. Several items give `Archive`.
  const std::string base = items.size() == 1 ? items.front().name : "Archive";
  send(fileCommand(CommandName::kCompress),
       Order(itemPathsOf(items), base, [asked = base + ".zip"](const cv1::FileOpDone& done) {
         return "Made " + quotedName(resultName(done, asked)) + ".";
       }));
}

void FilesModel::extract(const FileItem& item) {
  send(fileCommand(CommandName::kExtract), Order({item.path}, "", [archive = item.name](const cv1::FileOpDone& done) {
         return extractedText(done, archive);
       }));
}

// Shows a name clash to the user. The cell is read here, after `send` has filled it, so the
// question carries the identifier its answer must go back with.
void FilesModel::nameTakenArrived(const cv1::NameTaken& question, const std::weak_ptr<FilesModel>& weak,
                                  const std::shared_ptr<std::uint64_t>& cell, const std::string& doing) {
  auto self = weak.lock();
  if (!self) return;
  self->nameTaken.set(NameTakenQuestion{*cell, FileItem::fromEntry(question.incoming(), question.incoming().dir()),
                                        FileItem::fromEntry(question.existing(), question.existing().dir()),
                                        question.folder(), static_cast<int>(question.remaining()), doing});
}

// Every question of one request carries its identifier, so the question
// itself, not the identifier, tells whether the one answered is still shown.
void FilesModel::answerNameTaken(const NameTakenQuestion& question, cv1::AnswerNameTaken::Choice choice, bool forAll) {
  // The answer is sent first; the question is then closed unless another has taken its place.
  session_->answerNameTaken(question.id, choice, forAll);
  if (nameTaken() == question) nameTaken.set(std::nullopt);
}

void FilesModel::progressArrived(const cv1::FileOpProgress& arrived, const std::weak_ptr<FilesModel>& weak) {
  auto self = weak.lock();
  if (!self) return;
  self->progress.set(FileProgress{arrived.done_bytes(), arrived.total_bytes(), base::shownBytes(arrived.name())});
}

// Only asks the core to stop. `running` stays set until the result arrives, and `opFinished`
// reports what was done by then.
void FilesModel::stopRunning() {
  if (running()) session_->cancelFileOp(running()->first);
}

void FilesModel::refreshPlaces() {
  if (!destination()) return;
  std::weak_ptr<FilesModel> weak = weak_from_this();
  // The key of the host asked travels with the request, as the pane may be on another host when
  // the answer comes.
  session_->listPlaces(*destination(), [weak, askedKey = connect::destinationKey(*destination())](
                                           const cv1::Places& answer) { placesArrived(weak, askedKey, answer); });
}

// Ends every command sent by `send`: clears the running state, records the undo step, reports,
// lists again, selects, and then tells the completion and the follow-up. A model that is gone gets
// none of this.
void FilesModel::opFinished(const cv1::FileOpDone& done, const FileOpEnding& ending) {
  auto self = ending.model.lock();
  if (!self) return;
  self->running.set(std::nullopt);
  self->progress.set(std::nullopt);
  self->nameTaken.set(std::nullopt);
  const std::vector<cv1::FileChange> changes(done.changes().begin(), done.changes().end());
  // What changed before a failure or a stop can be undone too.
  std::optional<hosts::Uuid> step;
  // `stepItems` turns the changes into what an undo needs; when it finds nothing, or the order is
  // not to be recorded, no step is made.
  if (auto items = stepItems(ending.kind, changes, ending.modes); ending.recorded && !items.empty()) {
    // The same identifier goes to the history and to `reportStep`, which ties the report shown to
    // its step.
    step = hosts::Uuid::random();
    self->history_->record({*step, ending.title, ending.stepDestination, std::move(items)});
  }
  self->reportStep.set(step);
  // Tested before the error, so a stop is reported as a stop and not as a failure, even if the
  // result carries an error text.
  if (done.cancelled()) {
    self->report.set(changes.empty() ? std::string("Stopped. Nothing was changed.")
                                     : "Stopped. " + itemCount(changes.size()) + " done.");
    self->reportIsError.set(false);
  } else if (!done.error().empty()) {
    self->report.set(kit::sentenceCased(done.error()));
    self->reportIsError.set(true);
  } else {
    self->report.set(ending.report(done));
    self->reportIsError.set(false);
  }
  // Done after failures and stops as well, because part of the work may have changed the folder.
  self->reload();
  // These two kinds change the Trash from any folder; in the Trash itself any command may.
  if (self->isTrash() || ending.kind == cv1::FileOp::KIND_TRASH || ending.kind == cv1::FileOp::KIND_PUT_BACK)
    self->refreshPlaces();
  // A change without a destination leaves nothing to select.
  std::vector<std::string> made;
  for (const auto& change : changes)
    if (!change.to().empty()) made.push_back(change.to());
  if (auto picked = ending.selection(made); !picked.empty()) self->selection.set({picked.begin(), picked.end()});
  if (ending.completion) ending.completion(done.error().empty() && !done.cancelled());
  // Must stay last: the follow-up may send the next command, which clears the report and sets
  // `running` anew.
  if (ending.then) ending.then(done);
}

}  // namespace norvo::filebrowser
