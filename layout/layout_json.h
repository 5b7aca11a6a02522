// The JSON form of the saved layout, as "layout.json" holds it and as a
// shared desk carries its tab. Every record is an object keyed by its field
// names; a pane writes only what it holds, "selected" only beside "tabs",
// "watching" only when true, so an empty pane is {}. Unknown keys are
// ignored and a null counts as missing; a member of the wrong type, an
// unknown axis or a missing required member (a window's "tabs", a tab's
// "root" or "focus", a page's "id", "port" or "path", a destination's
// "host") makes the whole text unreadable.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "layout/saved_layout.h"

namespace norvo::layout {

base::Json savedTabJson(const SavedTab& tab);
[[nodiscard]] base::Result<SavedTab> savedTabFromJson(const base::Json& value);

// Pretty-printed with sorted keys; fails for a share or frame value that is
// not a finite number, which JSON cannot hold.
[[nodiscard]] base::Result<std::string> encodeLayout(const SavedLayout& layout);
[[nodiscard]] base::Result<SavedLayout> decodeLayout(std::string_view text);

}  // namespace norvo::layout
