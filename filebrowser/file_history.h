// FileHistory: the app's one undo and redo history of file operations.
//
// Every file operation that ends with changes becomes a FileStep, one item
// per reported change. Undoing a step sends the core the requests that
// reverse it, one FileStep::Op at a time, each planned from what is still
// left to do; the core's reported changes are written back into the step
// (markDone), so a step whose undo failed half way carries on from there
// the next time. A step records where its items lie, so any pane can undo
// it on its own host.
//
// Items that a copy replaced went to the Trash (`replacedTrash`): undoing
// takes the copy away first and then puts the replaced item back; redoing
// clears the place again first.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "filebrowser/field.h"
#include "filebrowser/file_item.h"
#include "hosts/uuid.h"

namespace norvo::filebrowser {

struct FileStepItem {
  // The operation created an item at `at`; an undo put it in the Trash at `trash`.
  struct Made {
    std::string at;
    std::string trash;
    friend bool operator==(const Made&, const Made&) = default;
  };
  // The operation moved (or renamed) an item from `from` to `to`.
  struct Moved {
    std::string from;
    std::string to;
    friend bool operator==(const Moved&, const Moved&) = default;
  };
  // The operation put the item at `from` into the Trash, at `trash`.
  struct Trashed {
    std::string from;
    std::string trash;
    friend bool operator==(const Trashed&, const Trashed&) = default;
  };
  // The operation changed the permissions of `path`.
  struct Mode {
    std::string path;
    std::uint32_t oldMode = 0;
    std::uint32_t newMode = 0;
    friend bool operator==(const Mode&, const Mode&) = default;
  };
  using Kind = std::variant<Made, Moved, Trashed, Mode>;

  Kind kind;
  std::string replacedTrash;  // where the item this one replaced now is in the Trash
  bool undone = false;
  bool replacedBack = false;  // the replaced item is back in its old place

  // Where the item was before the operation, and where the operation left it.
  const std::string& originalPath() const;
  const std::string& resultPath() const;

  friend bool operator==(const FileStepItem&, const FileStepItem&) = default;
};

struct FileStep {
  // One request of an undo or a redo.
  struct Op {
    enum class Part { kMain, kReplaced };
    cv1::FileOp::Kind kind = cv1::FileOp::KIND_UNSPECIFIED;
    std::vector<std::string> paths;
    std::vector<std::string> exact;  // empty, or one end path per entry of `paths`
    std::uint32_t mode = 0;
    std::vector<std::size_t> items;  // the step's item behind each entry of `paths`
    Part part = Part::kMain;
    friend bool operator==(const Op&, const Op&) = default;
  };

  hosts::Uuid id;
  std::string title;
  cv1::Destination destination;
  std::vector<FileStepItem> items;

  // The next request of an undo (a redo); none when nothing is left.
  std::optional<Op> nextUndo() const;
  std::optional<Op> nextRedo() const;
  // Writes what one sent Op did into the items. Without `onlyReported` (the
  // request succeeded) every item it named counts as done, changed or not.
  void markDone(const Op& op, bool undoing, const std::vector<cv1::FileChange>& changes, bool onlyReported);
  bool isUndone() const;
  bool isRedone() const;

  friend bool operator==(const FileStep& a, const FileStep& b);
};

// The items a finished operation of `kind` leaves from its changes; `modes`
// (old, new) for a change of permissions. Kinds that cannot be undone give none.
std::vector<FileStepItem> stepItems(cv1::FileOp::Kind kind, const std::vector<cv1::FileChange>& changes,
                                    std::optional<std::pair<std::uint32_t, std::uint32_t>> modes);

class FileHistory {
 public:
  static constexpr std::size_t kMostSteps = 100;

  // The one history of the app, made empty on first use.
  static const std::shared_ptr<FileHistory>& shared();

  Field<std::vector<FileStep>> undoSteps;  // oldest first; the last is undone next
  Field<std::vector<FileStep>> redoSteps;  // the last is redone next
  Field<bool> busy;                        // an undo or a redo is being carried out

  // Appends a step, drops the oldest beyond kMostSteps and empties the redo list.
  void record(FileStep step);
  // "Undo " ("Redo ") and the next step's title; none with no step.
  std::optional<std::string> undoTitle() const;
  std::optional<std::string> redoTitle() const;
  // Puts a step back after an undo (a redo) ended, however it ended: wholly
  // done, it moves to the other list; else it replaces its old self. A step
  // no longer listed changes nothing.
  void finishUndo(const FileStep& step);
  void finishRedo(const FileStep& step);
};

}  // namespace norvo::filebrowser
