/*
 * Implements the public Terminal as a thin layer over detail::Emulator, which holds all the state.
 * Calls that change something pass straight through, and readers return the emulator's fields or
 * look up ids in its decor, link, cluster and history stores.
 */
#include "engine/term/terminal.h"

#include "engine/term/detail/emulator.h"

namespace norvo::term {

Terminal::Terminal(Options options) : emu_(std::make_unique<detail::Emulator>(std::move(options))) {}
// Defaulted here and not in the header, because destroying the unique_ptr needs the complete
// Emulator type, which the header only declares.
Terminal::~Terminal() = default;
// Moving hands over the emulator and leaves the source with a null pointer, so a moved-from
// Terminal may only be destroyed or assigned to.
Terminal::Terminal(Terminal&&) noexcept = default;
Terminal& Terminal::operator=(Terminal&&) noexcept = default;

size_t Terminal::write(std::string_view bytes) {
  emu_->write(bytes);
  return bytes.size();
}

void Terminal::resize(int64_t columns, int64_t rows) { emu_->resize(columns, rows); }

int64_t Terminal::columns() const { return emu_->cols; }
int64_t Terminal::rows() const { return emu_->rows; }

// The row is not checked, and the cast turns a negative y into a huge index, so 0 <= y < rows() is
// up to the caller.
const Line& Terminal::line(int64_t y) const { return *(*emu_->lines)[static_cast<size_t>(y)]; }
std::string Terminal::cellText(const Cell& cell) const { return emu_->cellText(cell); }
Style Terminal::style(const Cell& cell) const { return styleOf(cell.foreground, cell.background, decor(cell.decor)); }
const Decor& Terminal::decor(uint32_t id) const { return emu_->decors.get(id); }
const std::string& Terminal::link(uint32_t id) const { return emu_->links.get(id); }
std::string Terminal::cluster(uint32_t id) const { return emu_->clusters.text(id); }

int64_t Terminal::historyLen() const { return emu_->hist.count(); }
int64_t Terminal::historyLimit() const { return emu_->hist.limit(); }
Line Terminal::historyLine(int64_t i) const { return emu_->hist.at(i); }
void Terminal::readHistoryLine(int64_t i, Line& into) const { emu_->hist.read(i, into); }
bool Terminal::readHistoryPlain(int64_t i, PlainLine& into) const { return emu_->hist.readPlain(i, into); }
uint64_t Terminal::scrolled() const { return emu_->scrolled; }
uint64_t Terminal::historyClears() const { return emu_->historyClears; }
void Terminal::releaseHistorySlack() { emu_->hist.release(); }

Cursor Terminal::cursor() const {
  // The values fill Cursor by position, so they must follow its field order; swapping cx and cy
  // would still compile.
  const auto& e = *emu_;
  return Cursor{e.cx, e.cy, e.cursorHidden, e.cursorShape, e.cursorBlink};
}
bool Terminal::altScreen() const { return emu_->alt; }
bool Terminal::syncOutput() const { return emu_->syncOutput; }
uint64_t Terminal::bells() const { return emu_->bells; }

MouseTracking Terminal::mouse() const { return emu_->mouse; }
bool Terminal::mouseSGR() const { return emu_->mouseSGR; }
bool Terminal::cursorKeysApp() const { return emu_->cursorKeysApp; }
bool Terminal::keypadApp() const { return emu_->keypadApp; }
bool Terminal::newlineMode() const { return emu_->newlineMode; }
bool Terminal::bracketedPaste() const { return emu_->bracketedPaste; }
bool Terminal::focusEvents() const { return emu_->focusEvents; }
int64_t Terminal::keyboardFlags() const {
  // The main and alternate screens have a stack each, and the newest entry holds the flags in
  // force. The empty check is needed because back() on an empty stack is undefined.
  const auto& stack = emu_->keyboardStack();
  return stack.empty() ? 0 : stack.back();
}

const std::string& Terminal::title() const { return emu_->title; }
const std::string& Terminal::workingDirectory() const { return emu_->workingDirectory; }

const Colors& Terminal::colors() const { return emu_->colors; }
void Terminal::setColors(const Colors& colors) { emu_->colors = colors; }
void Terminal::setTriggers(std::vector<Trigger> triggers) { emu_->triggers = std::move(triggers); }

}  // namespace norvo::term
