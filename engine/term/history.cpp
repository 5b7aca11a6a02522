#include "engine/term/history.h"

#include <utility>

namespace norvo::term {

void History::push(Line line) {
  if (limit_ <= 0) return;
  if (count_ < limit_) {
    if (static_cast<int64_t>(lines_.size()) < limit_)
      lines_.push_back(std::move(line));
    else
      lines_[static_cast<size_t>((start_ + count_) % limit_)] = std::move(line);
    ++count_;
    return;
  }
  lines_[static_cast<size_t>(start_)] = std::move(line);
  start_ = (start_ + 1) % limit_;
}

void History::clear() {
  lines_ = {};
  start_ = 0;
  count_ = 0;
}

}  // namespace norvo::term
