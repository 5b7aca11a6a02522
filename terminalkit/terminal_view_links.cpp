// Links and path mentions under the pointer: the logical line under a point,
// the link or mention found there, the questions to the shell's host about
// mentioned paths and their cached answers, hovering, link clicks and the
// link entries of the context menu.
#include <algorithm>

#include "terminalkit/terminal_view_core.h"

namespace norvo::terminalkit {

std::optional<TerminalViewCore::LogicalLine> TerminalViewCore::logicalLine(TerminalPoint point) const {
  if (!model_) return std::nullopt;
  const TerminalSelection::Position at = position(point);
  // Positions carry absolute line numbers while the model is indexed from its oldest kept line, so
  // the base is subtracted here and added again for `firstLine`.
  const std::int64_t i = at.line - model_->historyBase();
  const std::int64_t total = model_->lineCount();
  // Right of the text `position` can return the column count itself, which is no cell; lines
  // outside the model are refused too.
  if (i < 0 || i >= total || at.column >= model_->columns()) return std::nullopt;
  // Grown in both directions: a wrapped line continues on the next one, so going up tests the line
  // before and going down the current line. The reach bounds the work when a very long text wraps
  // over many rows.
  std::int64_t first = i, last = i;
  while (i - first < kLogicalLineReach && first > 0 && model_->line(first - 1).wrapped) --first;
  while (last - i < kLogicalLineReach && last + 1 < total && model_->line(last).wrapped) ++last;
  LogicalLine line;
  for (std::int64_t k = first; k <= last; ++k) line.lines.push_back(model_->line(k));
  line.firstLine = model_->historyBase() + first;
  line.row = static_cast<int>(i - first);
  line.column = at.column;
  return line;
}

std::optional<TerminalViewCore::Mention> TerminalViewCore::mention(TerminalPoint point) const {
  const auto line = logicalLine(point);
  if (!line) return std::nullopt;
  auto found = TerminalPathMention::find(line->lines, line->firstLine, line->row, line->column);
  if (!found) return std::nullopt;
  // The working directory of the nearest prompt at or above the line.
  std::string directory;
  const std::vector<std::int64_t> prompts = model_->promptRows();
  const std::int64_t first = line->firstLine - model_->historyBase();
  // Prompt rows must be ascending for this search. With prompts at 2, 10 and 20 and a line at 10,
  // the bound finds 20 and the one before it is 10, so a prompt on the line itself counts.
  if (auto it = std::upper_bound(prompts.begin(), prompts.end(), first); it != prompts.begin()) {
    const TerminalLine& prompt = model_->line(*std::prev(it));
    if (prompt.mark) directory = prompt.mark->directory;
    // A prompt that names no directory ends the search, since a relative path could not be placed.
    // With no prompt above at all, the mention is kept with an empty directory.
    if (directory.empty()) return std::nullopt;
  }
  std::string key = directory;
  // A path cannot contain a NUL, so directory and path stay distinct in the key and `askPath` can
  // split them at the first one.
  key += '\0';
  key += found->path;
  return Mention{std::move(key), std::move(*found)};
}

TerminalViewCore::PathAnswer TerminalViewCore::pathAnswer(const std::string& key) {
  const auto it = pathAnswers_.find(key);
  if (it == pathAnswers_.end()) return {PathAnswer::Kind::unresolved, {}};
  // Found and missing files have separate lifetimes. An expired answer is erased and reads as
  // unresolved, which lets the caller ask again.
  const auto life = it->second.file ? kFileAnswerLife : kMissingAnswerLife;
  if (now() - it->second.at >= life) {
    pathAnswers_.erase(it);
    return {PathAnswer::Kind::unresolved, {}};
  }
  if (!it->second.file) return {PathAnswer::Kind::missing, {}};
  return {PathAnswer::Kind::file, *it->second.file};
}

void TerminalViewCore::askPath(const std::string& key) {
  if (pathsAsked_.contains(key)) return;
  const std::size_t nul = key.find('\0');
  if (nul == std::string::npos) return;
  // Recorded before asking: if the answer came within the call, `pathsAnswered` would erase the
  // key first, and a later insert would block the question from then on.
  pathsAsked_.insert(key);
  askPaths(key.substr(0, nul), {key.substr(nul + 1)},
           [weak = weak_from_this(), key, generation = modelGeneration_](std::optional<std::vector<std::string>> answer) {
             auto self = weak.lock();
             // An answer about another model's host answers nothing here.
             if (!self || self->modelGeneration_ != generation) return;
             self->pathsAnswered(std::move(answer), key);
           });
}

TerminalLinkTarget TerminalViewCore::fileTarget(const std::string& file, const TerminalPathMention& mention) {
  return {TerminalLinkTarget::Kind::hostFile, TerminalPathMention::fileURLString(file, mention.line, mention.column)};
}

void TerminalViewCore::pathsAnswered(std::optional<std::vector<std::string>> answer, const std::string& key) {
  // Done before any return, so that a question that failed can be asked again.
  pathsAsked_.erase(key);
  const bool waiting = openWhenAnswered_ && openWhenAnswered_->key == key;
  // A failed question is not cached as a missing file. A click that waited for it is forgotten
  // without a sound.
  if (!answer || answer->size() != 1) {
    if (waiting) openWhenAnswered_.reset();
    return;
  }
  if (pathAnswers_.size() > kPathAnswerLimit) pathAnswers_.clear();
  std::optional<std::string> file;
  // An empty string in the answer means that the path does not exist; it is cached as an entry
  // without a file.
  if (!answer->front().empty()) file = std::move(answer->front());
  pathAnswers_[key] = CachedAnswer{file, now()};
  if (waiting) {
    const TerminalPathMention clicked = std::move(openWhenAnswered_->mention);
    // The waiting click is moved out and cleared before `openLink` or the sound runs, so neither
    // finds it still pending.
    openWhenAnswered_.reset();
    if (file) {
      openLink(fileTarget(*file, clicked));
    } else {
      playAlertSound();
    }
  }
  // The answer is in the cache by now, so looking up the hovered point again can turn it into a
  // link instead of asking once more.
  if (hoverPoint_) {
    const auto before = hoveredLink_;
    setHoverPoint(hoverPoint_);
    if (hoveredLink_ != before) hoverChanged();
  }
}

// An explicit link wins over a mentioned path. An unknown path starts a question and gives no link
// yet; when the answer comes, `pathsAnswered` repeats the lookup for the hovered point.
std::optional<TerminalLink> TerminalViewCore::link(TerminalPoint point) {
  const auto line = logicalLine(point);
  if (!line) return std::nullopt;
  if (auto found = TerminalLink::find(line->lines, line->firstLine, line->row, line->column, model_->styles())) {
    return found;
  }
  const auto found = mention(point);
  if (!found) return std::nullopt;
  const PathAnswer answer = pathAnswer(found->key);
  switch (answer.kind) {
    case PathAnswer::Kind::unresolved:
      askPath(found->key);
      return std::nullopt;
    case PathAnswer::Kind::missing:
      return std::nullopt;
    case PathAnswer::Kind::file:
      return TerminalLink{TerminalPathMention::fileURLString(answer.file, found->mention.line, found->mention.column),
                          found->mention.spans, answer.file};
  }
  return std::nullopt;
}

// Unlike `link`, this sends no question.
bool TerminalViewCore::hasUnresolvedMention(TerminalPoint point) {
  const auto found = mention(point);
  return found && pathAnswer(found->key).kind == PathAnswer::Kind::unresolved;
}

void TerminalViewCore::setHoverPoint(std::optional<TerminalPoint> point) {
  hoverPoint_ = point;
  auto found = point ? link(*point) : std::nullopt;
  // An equal link needs no redraw, so moving the pointer within one link costs just the lookup.
  if (found == hoveredLink_) return;
  hoveredLink_ = std::move(found);
  redrawAll();
}

// Returns whether the click was used, which also holds for a path still being asked about and for
// a missing one. A link whose URL gives no target falls through to the path mention.
bool TerminalViewCore::activateLink(TerminalPoint point) {
  if (!model_) return false;
  if (const auto line = logicalLine(point)) {
    if (const auto found = TerminalLink::find(line->lines, line->firstLine, line->row, line->column, model_->styles())) {
      if (const auto target = TerminalLinkTarget::make(found->url)) {
        openLink(*target);
        return true;
      }
    }
  }
  auto found = mention(point);
  if (!found) return false;
  const PathAnswer answer = pathAnswer(found->key);
  switch (answer.kind) {
    case PathAnswer::Kind::unresolved:
      // Stored before asking, in case the answer comes at once. If the question is already on its
      // way, `askPath` does nothing and that answer opens the file. There is one slot, so a later
      // click replaces an earlier one.
      openWhenAnswered_ = Mention{found->key, found->mention};
      askPath(found->key);
      break;
    case PathAnswer::Kind::file:
      openLink(fileTarget(answer.file, found->mention));
      break;
    case PathAnswer::Kind::missing:
      playAlertSound();
      break;
  }
  return true;
}

std::vector<TerminalMenuItem> TerminalViewCore::linkMenuItems(TerminalPoint point,
                                                              std::function<void(const std::string&)> copy) {
  std::vector<TerminalMenuItem> items;
  auto open = [weak = weak_from_this()](TerminalLinkTarget target) {
    return [weak, target = std::move(target)] {
      if (auto self = weak.lock()) self->openLink(target);
    };
  };
  auto copying = [weak = weak_from_this(), copy](std::string text) {
    return [weak, copy, text = std::move(text)] {
      if (weak.lock()) copy(text);
    };
  };
  // For an unknown path this lookup already asks the host, so the answer may have arrived by the
  // time an entry is chosen.
  const auto found = link(point);
  if (const auto target = found ? TerminalLinkTarget::make(found->url) : std::nullopt) {
    if (found->file) {
      items.push_back(TerminalMenuItem::action("Open File", open(*target)));
      items.push_back(TerminalMenuItem::action("Copy Path", copying(*found->file)));
    } else {
      items.push_back(TerminalMenuItem::action("Open Link", open(*target)));
      items.push_back(TerminalMenuItem::action("Copy Link", copying(found->url)));
    }
  } else if (hasUnresolvedMention(point)) {
    // The target is not known yet, so the entry keeps the point and repeats the whole lookup when
    // chosen.
    items.push_back(TerminalMenuItem::action("Open File", [weak = weak_from_this(), point] {
      if (auto self = weak.lock()) self->activateLink(point);
    }));
  }
  return items;
}

}  // namespace norvo::terminalkit
