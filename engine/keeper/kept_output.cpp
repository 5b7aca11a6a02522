/*
 * Output collects in kept_ while fed_ marks how much of it the modes terminal has consumed. Bytes
 * are fed there before they are dropped, in order and once each, so its modes always match the
 * point where the remaining bytes take over. Dropping shifts the bytes, fed_ and the size marks
 * together, since all are offsets from the same front.
 */
#include "engine/keeper/kept_output.h"

#include <algorithm>

namespace norvo::keeper {

KeptOutput::KeptOutput(ModesTerminal& modes, TermSize initial) : modes_(modes), sizes_{{0, initial}} {}

void KeptOutput::keep(std::string_view bytes) {
  kept_.append(bytes);
  if (kept_.size() <= 2 * kKeptBytes) return;
  const std::size_t cut = kept_.size() - kKeptBytes;
  feedModes(cut);
  dropFront(cut);
}

void KeptOutput::dropFront(std::size_t cut) {
  kept_.dropFront(cut);
  // Callers feed up to cut first; otherwise this unsigned subtraction would wrap.
  fed_ -= cut;
  sizes_ = sizesFrom(sizes_, cut);
}

void KeptOutput::settle() {
  // Later output only moves the replay window on: a window that begins
  // before this clean start finds it again or one past it.
  const std::size_t off = replayStart();
  feedModes(off);
  dropFront(off);
  kept_.releaseSpare();
}

void KeptOutput::markSize(TermSize size) {
  SizeMark& last = sizes_.back();
  if (last.size == size) return;
  // Output was shown at the last size, so that mark must stay.
  if (last.at < kept_.size()) {
    sizes_.push_back({kept_.size(), size});
    return;
  }
  // No output since the last mark: it never showed anything, so replace it.
  if (sizes_.size() >= 2 && sizes_[sizes_.size() - 2].size == size) sizes_.pop_back();
  else last.size = size;
}

std::size_t KeptOutput::sizeAt(std::size_t offset) const {
  auto after = std::upper_bound(sizes_.begin(), sizes_.end(), offset,
                                [](std::size_t off, const SizeMark& m) { return off < m.at; });
  return after == sizes_.begin() ? 0 : static_cast<std::size_t>(after - sizes_.begin()) - 1;
}

void KeptOutput::feedModes(std::size_t end) {
  end = std::min(end, kept_.size());
  while (fed_ < end) {
    const std::size_t i = sizeAt(fed_);
    // The last mark has no successor, so its stop lies past the data and end decides. With marks
    // at 0 and 1000, feeding to 1500 writes 1000 bytes, then 500.
    const std::size_t stop = i + 1 < sizes_.size() ? sizes_[i + 1].at : kept_.size() + 1;
    const std::size_t upto = std::min(stop, end);
    modes_.resize(sizes_[i].size);
    modes_.write(kept_.view().substr(fed_, upto - fed_));
    fed_ = upto;
  }
}

std::size_t KeptOutput::replayStart() const {
  std::size_t start = 0;
  if (kept_.size() > kKeptBytes) {
    const std::size_t window = kept_.size() - kKeptBytes;
    start = window + cleanStart(kept_.view().substr(window));
  }
  // Bytes before fed_ are already reflected in the modes, so a replay must not send them again.
  return std::max(start, fed_);
}

std::vector<ReplayPart> KeptOutput::keptOutput() {
  std::size_t off = replayStart();
  feedModes(off);

  std::vector<ReplayPart> parts;
  for (std::size_t i = sizeAt(off);; ++i) {
    const bool last = i + 1 == sizes_.size();
    const std::size_t end = last ? kept_.size() : sizes_[i + 1].at;
    parts.push_back({sizes_[i].size, std::string(kept_.view().substr(off, end - off))});
    off = end;
    // Leaving only after the push yields a part even when no bytes remain.
    if (last) break;
  }
  parts.front().out.insert(0, modes_.modeSequences());
  return parts;
}

std::size_t cleanStart(std::string_view window) {
  const std::string_view head = window.substr(0, kCleanSearch);
  const std::size_t at = head.find_first_of("\x1b\n");
  // An LF is skipped but an ESC kept, as it begins the sequence the replay needs whole.
  if (at != std::string_view::npos) return head[at] == '\n' ? at + 1 : at;
  std::size_t i = 0;
  while (i < window.size() && (static_cast<unsigned char>(window[i]) & 0xC0) == 0x80) ++i;
  return i;
}

std::vector<SizeMark> sizesFrom(const std::vector<SizeMark>& marks, std::size_t cut) {
  std::size_t first = 0;
  // A mark exactly at the cut wins over earlier ones. Marks at 0, 10 and 50 cut at 20 become 0 and
  // 30.
  for (std::size_t i = 0; i < marks.size() && marks[i].at <= cut; ++i) first = i;
  std::vector<SizeMark> out(marks.begin() + static_cast<std::ptrdiff_t>(first), marks.end());
  for (auto& m : out) m.at = m.at > cut ? m.at - cut : 0;
  return out;
}

}  // namespace norvo::keeper
