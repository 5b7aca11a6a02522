/*
 * Plans undo and redo requests from the marks kept on a step's items, and moves steps between the
 * two lists of the history. stepItems turns the changes of a finished operation into items;
 * nextUndo or nextRedo derives one Op from them, and markDone writes its outcome back, which
 * decides what the next call returns. Ops point at items by position, so a step's items must not
 * be reordered or removed during a replay. finishUndo and finishRedo then file the step by what
 * its marks say.
 */
#include "filebrowser/file_history.h"

#include <algorithm>
#include <map>

#include "corebridge/equality.h"

namespace norvo::filebrowser {
namespace {

using StepItem = FileStepItem;
using StepOp = FileStep::Op;

using StepMade = FileStepItem::Made;
using StepMoved = FileStepItem::Moved;
using StepTrashed = FileStepItem::Trashed;
using StepMode = FileStepItem::Mode;

// The positions, in order, of the items of kind `Case` whose `undone` is `undone`.
template <class Case>
std::vector<std::size_t> itemsOfCase(const std::vector<StepItem>& items, bool undone) {
  // Positions are collected, not copies, because markDone later needs them to find the same items
  // in the step.
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].undone == undone && std::holds_alternative<Case>(items[i].kind)) out.push_back(i);
  return out;
}

// An Op of `kind` over the `Case` items at `positions`: each sends its
// `path`, and its `exact` end path when one is named.
template <class Case>
StepOp caseOp(cv1::FileOp::Kind kind, const std::vector<StepItem>& items, const std::vector<std::size_t>& positions,
              std::string Case::*path, std::string Case::*exact) {
  // Keeps paths, items and, if used, exact parallel: entry i of each speaks of the same item.
  // markDone relies on this to get from a path to its item.
  StepOp op;
  op.kind = kind;
  op.items = positions;
  for (std::size_t at : positions) {
    const Case& item = std::get<Case>(items[at].kind);
    op.paths.push_back(item.*path);
    // A null `exact` leaves the list empty, as for moves into the Trash, where the end path is
    // learned from the reported change.
    if (exact) op.exact.push_back(item.*exact);
  }
  return op;
}

// A mode item gets a request of its own, setting `pick` of it.
StepOp modeOp(const std::vector<StepItem>& items, std::size_t at, std::uint32_t StepMode::*pick) {
  // std::get throws for another kind of item, so `at` must come from itemsOfCase<StepMode>.
  const auto& mode = std::get<StepMode>(items[at].kind);
  StepOp op;
  op.kind = cv1::FileOp::KIND_SET_MODE;
  op.paths = {mode.path};
  op.mode = mode.*pick;
  op.items = {at};
  return op;
}

// The undone items whose replaced item is back in place (or still in the Trash).
std::vector<std::size_t> replacedItems(const std::vector<StepItem>& items, bool back) {
  // An empty replacedTrash means nothing was replaced. Requiring `undone` as well keeps a replaced
  // item waiting until the step's own item has left its place.
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].undone && !items[i].replacedTrash.empty() && items[i].replacedBack == back) out.push_back(i);
  return out;
}

// The Op over the replaced items at `positions`: back from the Trash to
// where the step's items are (undoing), or into the Trash again (redoing).
StepOp replacedOp(const std::vector<StepItem>& items, const std::vector<std::size_t>& positions, bool undoing) {
  StepOp op;
  op.kind = undoing ? cv1::FileOp::KIND_PUT_BACK : cv1::FileOp::KIND_TRASH;
  op.part = StepOp::Part::kReplaced;
  op.items = positions;
  for (std::size_t at : positions) {
    // The replaced item used to lie where the step's item ended up, so resultPath() is its target
    // when undoing and its source when redoing.
    op.paths.push_back(undoing ? items[at].replacedTrash : items[at].resultPath());
    if (undoing) op.exact.push_back(items[at].resultPath());
  }
  return op;
}

// The step with `id`, searched from the end.
std::vector<FileStep>::iterator findStep(std::vector<FileStep>& steps, const hosts::Uuid& id) {
  auto found = std::find_if(steps.rbegin(), steps.rend(), [&](const FileStep& s) { return s.id == id; });
  // base() of a reverse iterator points one past its element: for a match at index 2 it gives 3,
  // and std::prev leads back to 2.
  return found == steps.rend() ? steps.end() : std::prev(found.base());
}

// Ends a replay of `step` whose list is `from`: wholly done, it moves to the
// end of `to`; else it replaces its old self.
void moveAfterReplay(Field<std::vector<FileStep>>& from, Field<std::vector<FileStep>>& to, const FileStep& step,
                  bool wholly) {
  auto steps = from();
  auto found = findStep(steps, step.id);
  // The step can vanish during its replay, since record() empties the redo list and drops the
  // oldest undo steps.
  if (found == steps.end()) return;
  if (!wholly) {
    *found = step;
    from.set(std::move(steps));
    return;
  }
  // A move leaves the sum of both lists unchanged, so the length is not trimmed here; record()
  // does that.
  steps.erase(found);
  from.set(std::move(steps));
  auto others = to();
  others.push_back(step);
  to.set(std::move(others));
}

}  // namespace

// Something the operation made had no earlier place, so its own path stands in. The reference
// points into the item and must not be kept longer than it.
const std::string& FileStepItem::originalPath() const {
  return std::visit(
      [](const auto& k) -> const std::string& {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Made>) return k.at;
        else if constexpr (std::is_same_v<K, Mode>) return k.path;
        else return k.from;
      },
      kind);
}

// For an item moved from "/a" to "/b" this gives "/b", where originalPath() gives "/a"; for a mode
// change both give the same path.
const std::string& FileStepItem::resultPath() const {
  return std::visit(
      [](const auto& k) -> const std::string& {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Made>) return k.at;
        else if constexpr (std::is_same_v<K, Moved>) return k.to;
        else if constexpr (std::is_same_v<K, Trashed>) return k.trash;
        else return k.path;
      },
      kind);
}

bool operator==(const FileStep& a, const FileStep& b) {
  return a.id == b.id && a.title == b.title && corebridge::equal(a.destination, b.destination) && a.items == b.items;
}

std::vector<FileStepItem> stepItems(cv1::FileOp::Kind kind, const std::vector<cv1::FileChange>& changes,
                                    std::optional<std::pair<std::uint32_t, std::uint32_t>> modes) {
  std::vector<FileStepItem> items;
  for (const auto& change : changes) {
    std::optional<StepItem::Kind> made;
    // Putting back from the Trash counts as Made, so undoing it sends the item to the Trash again.
    switch (kind) {
      case cv1::FileOp::KIND_NEW_FOLDER:
      case cv1::FileOp::KIND_COPY:
      case cv1::FileOp::KIND_PUT_BACK:
      case cv1::FileOp::KIND_COMPRESS:
      case cv1::FileOp::KIND_EXTRACT: made = StepItem::Made{change.to(), ""}; break;
      case cv1::FileOp::KIND_RENAME:
      case cv1::FileOp::KIND_MOVE: made = StepItem::Moved{change.from(), change.to()}; break;
      case cv1::FileOp::KIND_TRASH: made = StepItem::Trashed{change.from(), change.to()}; break;
      case cv1::FileOp::KIND_PLACE:
        // One such operation can mix moved and created items, so the choice is made per change and
        // not per operation.
        if (change.moved()) made = StepItem::Moved{change.from(), change.to()};
        else made = StepItem::Made{change.to(), ""};
        break;
      case cv1::FileOp::KIND_SET_MODE:
        // Without the old and new mode there is nothing to restore, so no item is left.
        if (modes) made = StepItem::Mode{change.to(), modes->first, modes->second};
        break;
      default: break;  // deleting and emptying the Trash cannot be undone
    }
    if (made) items.push_back({std::move(*made), change.replaced(), false, false});
  }
  return items;
}

// The order matters for the last case: replaced items return after the step's own items are gone.
// If a copy at "/b" replaced an item now at "/t/b", the first call trashes "/b", the next puts
// "/t/b" back to "/b", and the third gives none, provided markDone ran in between.
std::optional<FileStep::Op> FileStep::nextUndo() const {
  if (auto made = itemsOfCase<StepMade>(items, false); !made.empty())
    return caseOp<StepMade>(cv1::FileOp::KIND_TRASH, items, made, &StepMade::at, nullptr);
  if (auto moved = itemsOfCase<StepMoved>(items, false); !moved.empty())
    return caseOp<StepMoved>(cv1::FileOp::KIND_MOVE, items, moved, &StepMoved::to, &StepMoved::from);
  if (auto trashed = itemsOfCase<StepTrashed>(items, false); !trashed.empty())
    return caseOp<StepTrashed>(cv1::FileOp::KIND_PUT_BACK, items, trashed, &StepTrashed::trash, &StepTrashed::from);
  // One item per call, as an Op carries a single mode: three changed items take three rounds.
  if (auto modes = itemsOfCase<StepMode>(items, false); !modes.empty())
    return modeOp(items, modes.front(), &StepMode::oldMode);
  if (auto replaced = replacedItems(items, false); !replaced.empty()) return replacedOp(items, replaced, true);
  return std::nullopt;
}

// The replaced items go back to the Trash first, to free their places.
std::optional<FileStep::Op> FileStep::nextRedo() const {
  if (auto replaced = replacedItems(items, true); !replaced.empty()) return replacedOp(items, replaced, false);
  // Reads the Trash path that markDone stored when the item was undone, and names the old place as
  // the exact target.
  if (auto made = itemsOfCase<StepMade>(items, true); !made.empty())
    return caseOp<StepMade>(cv1::FileOp::KIND_PUT_BACK, items, made, &StepMade::trash, &StepMade::at);
  if (auto moved = itemsOfCase<StepMoved>(items, true); !moved.empty())
    return caseOp<StepMoved>(cv1::FileOp::KIND_MOVE, items, moved, &StepMoved::from, &StepMoved::to);
  if (auto trashed = itemsOfCase<StepTrashed>(items, true); !trashed.empty())
    return caseOp<StepTrashed>(cv1::FileOp::KIND_TRASH, items, trashed, &StepTrashed::from, nullptr);
  if (auto modes = itemsOfCase<StepMode>(items, true); !modes.empty())
    return modeOp(items, modes.front(), &StepMode::newMode);
  return std::nullopt;
}

// Matches changes to items by the path that was sent. With paths {"/a", "/b"} and items {1, 3}, a
// change from "/b" marks item 3. Changes from a path the Op did not send are skipped.
void FileStep::markDone(const Op& op, bool undoing, const std::vector<cv1::FileChange>& changes, bool onlyReported) {
  std::map<std::size_t, std::string> done;  // item position → its new path
  for (const auto& change : changes) {
    const auto at = std::find(op.paths.begin(), op.paths.end(), change.from());
    if (at == op.paths.end()) continue;
    done[op.items[static_cast<std::size_t>(at - op.paths.begin())]] = change.to();
  }
  if (!onlyReported)
    for (std::size_t position : op.items) done.try_emplace(position, "");
  for (const auto& [position, now] : done) {
    if (position >= items.size()) continue;
    StepItem& item = items[position];
    // Leaves `undone` alone, since it speaks of the step's own item. Trashing a replaced item
    // again can give it a new Trash path, which the next undo needs.
    if (op.part == StepOp::Part::kReplaced) {
      if (!undoing && !now.empty()) item.replacedTrash = now;
      item.replacedBack = undoing;
      continue;
    }
    item.undone = undoing;
    if (now.empty()) continue;
    // Paths change just where an item enters the Trash: a made item when undone, a trashed one
    // when redone. Moves keep theirs, because both directions name the exact end path.
    if (auto* made = std::get_if<StepMade>(&item.kind); made && undoing) made->trash = now;
    if (auto* trashed = std::get_if<StepTrashed>(&item.kind); trashed && !undoing) trashed->trash = now;
  }
}

// A step stopped half way can fail both this and isRedone(): with the copy trashed but the
// replaced item still in the Trash, neither holds. A step without items passes both.
bool FileStep::isUndone() const {
  return std::all_of(items.begin(), items.end(),
                     [](const StepItem& i) { return i.undone && (i.replacedTrash.empty() || i.replacedBack); });
}

bool FileStep::isRedone() const {
  return std::none_of(items.begin(), items.end(),
                      [](const StepItem& i) { return i.undone || (!i.replacedTrash.empty() && i.replacedBack); });
}

const std::shared_ptr<FileHistory>& FileHistory::shared() {
  static const auto history = std::make_shared<FileHistory>();
  return history;
}

void FileHistory::record(FileStep step) {
  auto steps = undoSteps();
  steps.push_back(std::move(step));
  // With 101 steps, the range from begin to end - 100 holds one step, the oldest.
  if (steps.size() > kMostSteps) steps.erase(steps.begin(), steps.end() - kMostSteps);
  undoSteps.set(std::move(steps));
  // Undone steps describe paths as they were before this new operation, so replaying them on top
  // of it could hit other items.
  redoSteps.set({});
}

std::optional<std::string> FileHistory::undoTitle() const {
  if (undoSteps().empty()) return std::nullopt;
  return "Undo " + undoSteps().back().title;
}

std::optional<std::string> FileHistory::redoTitle() const {
  if (redoSteps().empty()) return std::nullopt;
  return "Redo " + redoSteps().back().title;
}

// `step` is the caller's copy with the marks of the replay. Undone in part, it stays in undoSteps
// with those marks, so the next undo plans just the remainder.
void FileHistory::finishUndo(const FileStep& step) { moveAfterReplay(undoSteps, redoSteps, step, step.isUndone()); }

// The mirror case: a redo that stopped early stays in redoSteps and is taken up there again.
void FileHistory::finishRedo(const FileStep& step) { moveAfterReplay(redoSteps, undoSteps, step, step.isRedone()); }

}  // namespace norvo::filebrowser
