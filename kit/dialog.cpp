/*
 * Stores or empties the one held dialog and tells observers when its identity changes.
 */
#include "kit/dialog.h"

namespace norvo::kit {

void DialogItem::set(DialogContent content) {
  // Worked out before the move below replaces the old id.
  const bool changed = !content_ || content_->id != content.id;
  content_ = std::move(content);
  if (changed) notify();
}

void DialogItem::clear() {
  if (!content_) return;
  content_.reset();
  notify();
}

void DialogItem::clearIf(const hosts::Uuid& id) {
  if (content_ && content_->id == id) clear();
}

}  // namespace norvo::kit
