#include "filebrowser/file_history.h"

#include <algorithm>
#include <map>

#include "corebridge/equality.h"

namespace norvo::filebrowser {
namespace {

using StepItem = FileStepItem;
using StepOp = FileStep::Op;

template <class Case>
bool isItemCase(const StepItem& item) {
  return std::holds_alternative<Case>(item.kind);
}

// An Op of `kind` over the items at `positions`: each gives its path (and
// its exact end path, when `exactOf` is given).
template <class PathOf, class ExactOf>
StepOp opOver(cv1::FileOp::Kind kind, const std::vector<StepItem>& items, const std::vector<std::size_t>& positions,
          StepOp::Part part, PathOf pathOf, ExactOf exactOf) {
  StepOp op;
  op.kind = kind;
  op.part = part;
  op.items = positions;
  for (std::size_t at : positions) {
    op.paths.push_back(pathOf(items[at]));
    if constexpr (!std::is_same_v<ExactOf, std::nullptr_t>) op.exact.push_back(exactOf(items[at]));
  }
  return op;
}

// The positions of the items that `keep` keeps, in order.
template <class Keep>
std::vector<std::size_t> stepPositions(const std::vector<StepItem>& items, Keep keep) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (keep(items[i])) out.push_back(i);
  return out;
}

// A mode item gets a request of its own: the first one left, setting `pick` of it.
std::optional<StepOp> modeOp(const std::vector<StepItem>& items, bool undone, std::uint32_t FileStepItem::Mode::*pick) {
  const auto left = stepPositions(items, [&](const StepItem& i) { return i.undone == undone && isItemCase<StepItem::Mode>(i); });
  if (left.empty()) return std::nullopt;
  const auto& mode = std::get<StepItem::Mode>(items[left.front()].kind);
  StepOp op;
  op.kind = cv1::FileOp::KIND_SET_MODE;
  op.paths = {mode.path};
  op.mode = mode.*pick;
  op.items = {left.front()};
  return op;
}

// The step with `id`, searched from the end.
std::vector<FileStep>::iterator findStep(std::vector<FileStep>& steps, const hosts::Uuid& id) {
  auto found = std::find_if(steps.rbegin(), steps.rend(), [&](const FileStep& s) { return s.id == id; });
  return found == steps.rend() ? steps.end() : std::prev(found.base());
}

// Ends a replay of `step` whose list is `from`: wholly done, it moves to the
// end of `to`; else it replaces its old self.
void moveAfterReplay(Field<std::vector<FileStep>>& from, Field<std::vector<FileStep>>& to, const FileStep& step,
                  bool wholly) {
  auto steps = from();
  auto found = findStep(steps, step.id);
  if (found == steps.end()) return;
  if (!wholly) {
    *found = step;
    from.set(std::move(steps));
    return;
  }
  steps.erase(found);
  from.set(std::move(steps));
  auto others = to();
  others.push_back(step);
  to.set(std::move(others));
}

}  // namespace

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
        if (change.moved()) made = StepItem::Moved{change.from(), change.to()};
        else made = StepItem::Made{change.to(), ""};
        break;
      case cv1::FileOp::KIND_SET_MODE:
        if (modes) made = StepItem::Mode{change.to(), modes->first, modes->second};
        break;
      default: break;  // deleting and emptying the Trash cannot be undone
    }
    if (made) items.push_back({std::move(*made), change.replaced(), false, false});
  }
  return items;
}

std::optional<FileStep::Op> FileStep::nextUndo() const {
  const auto left = [&]<class Case>(Case*) {
    return stepPositions(items, [](const StepItem& i) { return !i.undone && isItemCase<Case>(i); });
  };
  if (auto made = left(static_cast<StepItem::Made*>(nullptr)); !made.empty())
    return opOver(cv1::FileOp::KIND_TRASH, items, made, StepOp::Part::kMain,
                  [](const StepItem& i) { return std::get<StepItem::Made>(i.kind).at; }, nullptr);
  if (auto moved = left(static_cast<StepItem::Moved*>(nullptr)); !moved.empty())
    return opOver(cv1::FileOp::KIND_MOVE, items, moved, StepOp::Part::kMain,
                  [](const StepItem& i) { return std::get<StepItem::Moved>(i.kind).to; },
                  [](const StepItem& i) { return std::get<StepItem::Moved>(i.kind).from; });
  if (auto trashed = left(static_cast<StepItem::Trashed*>(nullptr)); !trashed.empty())
    return opOver(cv1::FileOp::KIND_PUT_BACK, items, trashed, StepOp::Part::kMain,
                  [](const StepItem& i) { return std::get<StepItem::Trashed>(i.kind).trash; },
                  [](const StepItem& i) { return std::get<StepItem::Trashed>(i.kind).from; });
  if (auto mode = modeOp(items, false, &StepItem::Mode::oldMode)) return mode;
  const auto replaced =
      stepPositions(items, [](const StepItem& i) { return i.undone && !i.replacedTrash.empty() && !i.replacedBack; });
  if (!replaced.empty())
    return opOver(cv1::FileOp::KIND_PUT_BACK, items, replaced, StepOp::Part::kReplaced,
                  [](const StepItem& i) { return i.replacedTrash; }, [](const StepItem& i) { return i.resultPath(); });
  return std::nullopt;
}

std::optional<FileStep::Op> FileStep::nextRedo() const {
  const auto replaced =
      stepPositions(items, [](const StepItem& i) { return i.undone && !i.replacedTrash.empty() && i.replacedBack; });
  if (!replaced.empty())
    return opOver(cv1::FileOp::KIND_TRASH, items, replaced, StepOp::Part::kReplaced,
                  [](const StepItem& i) { return i.resultPath(); }, nullptr);
  const auto left = [&]<class Case>(Case*) {
    return stepPositions(items, [](const StepItem& i) { return i.undone && isItemCase<Case>(i); });
  };
  if (auto made = left(static_cast<StepItem::Made*>(nullptr)); !made.empty())
    return opOver(cv1::FileOp::KIND_PUT_BACK, items, made, StepOp::Part::kMain,
                  [](const StepItem& i) { return std::get<StepItem::Made>(i.kind).trash; },
                  [](const StepItem& i) { return std::get<StepItem::Made>(i.kind).at; });
  if (auto moved = left(static_cast<StepItem::Moved*>(nullptr)); !moved.empty())
    return opOver(cv1::FileOp::KIND_MOVE, items, moved, StepOp::Part::kMain,
                  [](const StepItem& i) { return std::get<StepItem::Moved>(i.kind).from; },
                  [](const StepItem& i) { return std::get<StepItem::Moved>(i.kind).to; });
  if (auto trashed = left(static_cast<StepItem::Trashed*>(nullptr)); !trashed.empty())
    return opOver(cv1::FileOp::KIND_TRASH, items, trashed, StepOp::Part::kMain,
                  [](const StepItem& i) { return std::get<StepItem::Trashed>(i.kind).from; }, nullptr);
  return modeOp(items, true, &StepItem::Mode::newMode);
}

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
    if (op.part == StepOp::Part::kReplaced) {
      if (!undoing && !now.empty()) item.replacedTrash = now;
      item.replacedBack = undoing;
      continue;
    }
    item.undone = undoing;
    if (now.empty()) continue;
    if (auto* made = std::get_if<StepItem::Made>(&item.kind); made && undoing) made->trash = now;
    if (auto* trashed = std::get_if<StepItem::Trashed>(&item.kind); trashed && !undoing) trashed->trash = now;
  }
}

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
  if (steps.size() > kMostSteps) steps.erase(steps.begin(), steps.end() - kMostSteps);
  undoSteps.set(std::move(steps));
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

void FileHistory::finishUndo(const FileStep& step) { moveAfterReplay(undoSteps, redoSteps, step, step.isUndone()); }

void FileHistory::finishRedo(const FileStep& step) { moveAfterReplay(redoSteps, undoSteps, step, step.isRedone()); }

}  // namespace norvo::filebrowser
