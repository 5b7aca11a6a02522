#include "terminalkit/terminal_model.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include <fmt/format.h>

#include "base/varint.h"

namespace norvo::terminalkit {
namespace {

// A frame's size, 0 taken as 1 and clamped at the most a core sends.
int sizeFrom(std::uint32_t value) {
  return static_cast<int>(std::clamp<std::uint32_t>(value, 1, TerminalModel::kMaxSize));
}

TerminalCursorShape shapeFrom(v1::TerminalCursorShape shape) {
  switch (shape) {
    case v1::TERMINAL_CURSOR_SHAPE_UNDERLINE:
      return TerminalCursorShape::kUnderline;
    case v1::TERMINAL_CURSOR_SHAPE_BAR:
      return TerminalCursorShape::kBar;
    default:
      return TerminalCursorShape::kBlock;
  }
}

TerminalMouseTracking trackingFrom(v1::TerminalMouseTracking mouse) {
  switch (mouse) {
    case v1::TERMINAL_MOUSE_TRACKING_PRESS:
      return TerminalMouseTracking::kPress;
    case v1::TERMINAL_MOUSE_TRACKING_PRESS_RELEASE:
      return TerminalMouseTracking::kPressRelease;
    case v1::TERMINAL_MOUSE_TRACKING_DRAG:
      return TerminalMouseTracking::kDrag;
    case v1::TERMINAL_MOUSE_TRACKING_MOTION:
      return TerminalMouseTracking::kMotion;
    default:
      return TerminalMouseTracking::kNone;
  }
}

int getInt(const std::uint8_t*& p) { return static_cast<int>(static_cast<std::uint32_t>(base::getVarint(p))); }

}  // namespace

// A packed line: varint(runs << 1 | wrapped), then per run varint(style),
// a byte (1 wide, 2 cluster), varint(column), varint(cells), varint(text
// length) and the text.
TerminalModel::KeptLine TerminalModel::KeptLine::pack(TerminalLine line) {
  KeptLine kept;
  kept.mark = std::move(line.mark);
  if (line.runs.empty() && !line.wrapped) return kept;
  std::size_t size = base::kMaxVarintBytes;
  for (const TerminalRun& r : line.runs) size += 4 * base::kMaxVarintBytes + 1 + r.text.size();
  // Written into a scratch block of the most it can take, then copied into
  // one of its size.
  thread_local std::vector<std::uint8_t> scratch;
  if (scratch.size() < size) scratch.resize(size);
  std::uint8_t* p = base::putVarint(scratch.data(), std::uint64_t{line.runs.size()} << 1 | std::uint64_t{line.wrapped});
  for (const TerminalRun& r : line.runs) {
    p = base::putVarint(p, static_cast<std::uint32_t>(r.style));
    *p++ = static_cast<std::uint8_t>((r.wide ? 1 : 0) | (r.cluster ? 2 : 0));
    p = base::putVarint(p, static_cast<std::uint32_t>(r.column));
    p = base::putVarint(p, static_cast<std::uint32_t>(r.cells));
    p = base::putVarint(p, r.text.size());
    std::memcpy(p, r.text.data(), r.text.size());
    p += r.text.size();
  }
  const auto used = static_cast<std::size_t>(p - scratch.data());
  kept.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(used);
  std::memcpy(kept.bytes.get(), scratch.data(), used);
  return kept;
}

TerminalLine TerminalModel::KeptLine::unpack() const {
  TerminalLine line;
  line.mark = mark;
  if (!bytes) return line;
  const std::uint8_t* p = bytes.get();
  const std::uint64_t head = base::getVarint(p);
  line.wrapped = (head & 1) != 0;
  line.runs.resize(static_cast<std::size_t>(head >> 1));
  for (TerminalRun& r : line.runs) {
    r.style = getInt(p);
    const std::uint8_t flags = *p++;
    r.wide = (flags & 1) != 0;
    r.cluster = (flags & 2) != 0;
    r.column = getInt(p);
    r.cells = getInt(p);
    const auto size = static_cast<std::size_t>(base::getVarint(p));
    r.text.assign(reinterpret_cast<const char*>(p), size);
    p += size;
  }
  return line;
}

TerminalModel::Observation& TerminalModel::Observation::operator=(Observation&& other) noexcept {
  if (this != &other) {
    invalidate();
    cancel_ = std::exchange(other.cancel_, nullptr);
  }
  return *this;
}

void TerminalModel::Observation::invalidate() {
  if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
}

TerminalModel::TerminalModel(TerminalID id, std::shared_ptr<platform::MainQueue> queue)
    : id_(id),
      screen_(kDefaultRows),
      styles_{TerminalStyle{}},
      styleIDs_{{TerminalStyle{}, 0}},
      observers_(std::make_shared<Observers>()),
      queue_(std::move(queue)) {}

std::expected<void, TerminalFrameError> TerminalModel::apply(const v1::TerminalFrame& frame) {
  if (!frame.start_over() && frame.seq() != lastSeq_ + 1) {
    return std::unexpected(TerminalFrameError{fmt::format("terminal frame {} after {}", frame.seq(), lastSeq_)});
  }
  lastSeq_ = frame.seq();
  commandsCache_.reset();
  empty_ = false;
  closed_ = false;

  TerminalChange change;
  if (frame.start_over()) startOver(frame, change);
  const std::vector<int> styleMap = internStyles(frame);
  if (frame.history_cleared()) {
    historyBase_ += static_cast<std::int64_t>(history_.size());
    history_.clear();
    change.historyReshaped = true;
  }
  resize(frame, change);
  scroll(frame.scrolled(), change);
  addHistory(frame, styleMap, change);
  if (auto replaced = replaceRows(frame, styleMap, change); !replaced) return replaced;
  takeCursor(frame, change);
  takeModes(frame);
  change.bells = frame.bells();
  trimHistory(change);
  notify(change);
  return {};
}

void TerminalModel::startOver(const v1::TerminalFrame& frame, TerminalChange& change) {
  history_.clear();
  historyBase_ = 0;
  styles_.assign(1, TerminalStyle{});
  styleIDs_.clear();
  styleIDs_.emplace(TerminalStyle{}, 0);
  historyLimit_ = frame.history_limit() == 0 ? kDefaultHistoryLimit : frame.history_limit();
  screen_.clear();
  change.all = true;
}

std::vector<int> TerminalModel::internStyles(const v1::TerminalFrame& frame) {
  std::vector<int> map;
  map.reserve(static_cast<std::size_t>(frame.styles_size()));
  for (const v1::TerminalStyle& style : frame.styles()) map.push_back(intern(TerminalStyle::from(style)));
  return map;
}

int TerminalModel::intern(const TerminalStyle& style) {
  auto [it, added] = styleIDs_.try_emplace(style, static_cast<int>(styles_.size()));
  if (added) styles_.push_back(style);
  return it->second;
}

void TerminalModel::resize(const v1::TerminalFrame& frame, TerminalChange& change) {
  const bool same = frame.columns() == static_cast<std::uint32_t>(columns_) &&
                    frame.rows() == static_cast<std::uint32_t>(rows_) && frame.rows() == screen_.size();
  if (same) return;
  columns_ = sizeFrom(frame.columns());
  rows_ = sizeFrom(frame.rows());
  screen_.assign(static_cast<std::size_t>(rows_), TerminalLine{});
  change.all = true;
}

void TerminalModel::scroll(std::uint64_t lines, TerminalChange& change) {
  const int n = static_cast<int>(std::min<std::uint64_t>(lines, static_cast<std::uint64_t>(rows_)));
  if (n == 0) return;
  std::move(screen_.begin() + n, screen_.end(), screen_.begin());
  std::fill(screen_.end() - n, screen_.end(), TerminalLine{});
  change.scrolled = n;
}

void TerminalModel::addHistory(const v1::TerminalFrame& frame, const std::vector<int>& styleMap,
                               TerminalChange& change) {
  for (const v1::TerminalLine& line : frame.history_append())
    history_.push_back(KeptLine::pack(TerminalLine::from(line, styleMap)));
  change.appended = frame.history_append_size();
  if (frame.history_prepend_size() == 0) return;
  std::vector<KeptLine> front;
  front.reserve(static_cast<std::size_t>(frame.history_prepend_size()));
  for (const v1::TerminalLine& line : frame.history_prepend())
    front.push_back(KeptLine::pack(TerminalLine::from(line, styleMap)));
  history_.insert(history_.begin(), std::make_move_iterator(front.begin()), std::make_move_iterator(front.end()));
  historyBase_ -= frame.history_prepend_size();
  change.historyReshaped = true;
}

std::expected<void, TerminalFrameError> TerminalModel::replaceRows(const v1::TerminalFrame& frame,
                                                                   const std::vector<int>& styleMap,
                                                                   TerminalChange& change) {
  for (const v1::TerminalRow& row : frame.changed_rows()) {
    if (row.index() >= static_cast<std::uint32_t>(rows_)) {
      return std::unexpected(TerminalFrameError{fmt::format("row {} of {}", row.index(), rows_)});
    }
    const int index = static_cast<int>(row.index());
    screen_[static_cast<std::size_t>(index)] = row.has_line() ? TerminalLine::from(row.line(), styleMap) : TerminalLine{};
    change.rows.insert(index);
  }
  return {};
}

void TerminalModel::takeCursor(const v1::TerminalFrame& frame, TerminalChange& change) {
  const v1::TerminalCursor& message = frame.cursor();  // the default message when the frame has none
  TerminalCursor cursor;
  cursor.column = static_cast<int>(std::min<std::uint32_t>(message.column(), static_cast<std::uint32_t>(columns_ - 1)));
  cursor.row = static_cast<int>(std::min<std::uint32_t>(message.row(), static_cast<std::uint32_t>(rows_ - 1)));
  cursor.hidden = message.hidden();
  cursor.shape = shapeFrom(message.shape());
  cursor.blink = message.blink();
  if (cursor != cursor_) change.cursorChanged = true;
  cursor_ = cursor;
}

void TerminalModel::takeModes(const v1::TerminalFrame& frame) {
  mouseTracking_ = trackingFrom(frame.modes().mouse());
  alternateScreen_ = frame.modes().alternate_screen();
}

void TerminalModel::trimHistory(TerminalChange& change) {
  const auto size = static_cast<std::int64_t>(history_.size());
  if (size <= historyLimit_) return;
  const std::int64_t excess = size - historyLimit_;
  history_.erase(history_.begin(), history_.begin() + excess);
  historyBase_ += excess;
  change.historyReshaped = true;
}

void TerminalModel::markClosed() {
  closed_ = true;
  TerminalChange change;
  change.all = true;
  notify(change);
}

void TerminalModel::notify(const TerminalChange& change) {
  // A snapshot: handlers may add or remove observers while they are called.
  std::vector<std::shared_ptr<const ChangeHandler>> handlers;
  handlers.reserve(observers_->size());
  for (const auto& [key, handler] : *observers_) handlers.push_back(handler);
  for (const auto& handler : handlers) (*handler)(change);
}

TerminalModel::Observation TerminalModel::observe(ChangeHandler handler) {
  const std::uint64_t key = ++lastObserver_;
  observers_->emplace(key, std::make_shared<const ChangeHandler>(std::move(handler)));
  std::weak_ptr<Observers> weak = observers_;
  return Observation([weak, key, queue = queue_] {
    auto remove = [weak, key] {
      if (auto observers = weak.lock()) observers->erase(key);
    };
    if (!queue || queue->onMainThread()) {
      remove();
    } else {
      queue->post(std::move(remove));
    }
  });
}

TerminalLine TerminalModel::line(std::int64_t index) const {
  if (index < 0) return {};
  if (index < historySize()) return history_[static_cast<std::size_t>(index)].unpack();
  const std::int64_t row = index - historySize();
  if (row < static_cast<std::int64_t>(screen_.size())) return screen_[static_cast<std::size_t>(row)];
  return {};
}

const TerminalMark* TerminalModel::mark(std::int64_t index) const {
  if (index < 0) return nullptr;
  const Boxed<TerminalMark>* m = nullptr;
  if (index < historySize()) {
    m = &history_[static_cast<std::size_t>(index)].mark;
  } else if (const std::int64_t row = index - historySize(); row < static_cast<std::int64_t>(screen_.size())) {
    m = &screen_[static_cast<std::size_t>(row)].mark;
  }
  return m != nullptr && *m ? &**m : nullptr;
}

std::string TerminalModel::text(TerminalPosition from, TerminalPosition to) const {
  std::string out;
  if (to.line < from.line) return out;
  auto column = [](std::int64_t c) { return static_cast<int>(std::clamp<std::int64_t>(c, 0, kEndOfLine)); };
  for (std::int64_t l = from.line; l <= to.line; ++l) {
    const TerminalLine& current = line(l);
    out += current.text(l == from.line ? column(from.column) : 0, l == to.line ? column(to.column) : kEndOfLine);
    if (l != to.line && !current.wrapped) out += '\n';
  }
  return out;
}

}  // namespace norvo::terminalkit
