// The keyboard enhancement flag stacks: CSI > u pushes, CSI < u pops,
// CSI = u sets and CSI ? u asks. Each screen has its own stack of at most
// kKeyboardStackLimit entries; only the flags this terminal's input encoder
// honours are kept.
#include "engine/term/detail/handlers.h"

#include <fmt/format.h>

#include <algorithm>

namespace norvo::term::detail {

void keyboardPush(Emulator& e, const Sequence& seq) {
  auto& stack = e.keyboardStack();
  if (stack.size() >= kKeyboardStackLimit) stack.erase(stack.begin());
  stack.push_back(seq.rawParam(0) & kKeyboardSupported);
}

void keyboardPop(Emulator& e, const Sequence& seq) {
  auto& stack = e.keyboardStack();
  const auto n = static_cast<size_t>(std::min<int64_t>(seq.param(0, 1), static_cast<int64_t>(stack.size())));
  stack.resize(stack.size() - n);
}

// Mode 1 replaces the flags, 2 adds to them, 3 takes away from them.
void keyboardSet(Emulator& e, const Sequence& seq) {
  auto& stack = e.keyboardStack();
  if (stack.empty()) stack.push_back(0);
  const int64_t flags = seq.rawParam(0) & kKeyboardSupported;
  switch (seq.param(1, 1)) {
    case 1:
      stack.back() = flags;
      break;
    case 2:
      stack.back() |= flags;
      break;
    case 3:
      stack.back() &= ~flags;
      break;
    default:
      break;
  }
}

void keyboardQuery(Emulator& e, const Sequence&) {
  const auto& stack = e.keyboardStack();
  e.replyBytes(fmt::format("\x1b[?{}u", stack.empty() ? 0 : stack.back()));
}

}  // namespace norvo::term::detail
