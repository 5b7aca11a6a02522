// Keys, typed and composed text, pastes, focus, and the local echo that
// keeps committed text on view until the terminal shows it.
#include <fmt/format.h>
#include <utf8proc.h>

#include <vector>

#include "platform/system_log.h"
#include "terminalkit/terminal_view_core.h"

namespace norvo::terminalkit {

namespace {

// The text's grapheme clusters; bytes that are not UTF-8 go one by one.
std::vector<std::string_view> characters(std::string_view text) {
  // The pieces are views into `text`, so the caller must keep that string alive and unchanged
  // while using them.
  std::vector<std::string_view> out;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  utf8proc_ssize_t i = 0, start = 0;
  utf8proc_int32_t previous = -1, state = 0;
  while (i < size) {
    utf8proc_int32_t scalar = 0;
    utf8proc_ssize_t n = utf8proc_iterate(bytes + i, size - i, &scalar);
    if (n <= 0) {
      n = 1;
      // A bad byte takes part in the break rules as U+FFFD, but the piece that is returned holds
      // the original byte. Advancing by 1 keeps the loop from stalling.
      scalar = 0xFFFD;
    }
    // A break is looked for between two scalars, so the first one, with `previous` at -1, is
    // skipped. `state` carries what a pair alone cannot tell, such as whether a flag's first half
    // has already been seen.
    if (previous >= 0 && utf8proc_grapheme_break_stateful(previous, scalar, &state)) {
      out.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      start = i;
    }
    previous = scalar;
    i += n;
  }
  if (i > start) out.push_back(text.substr(static_cast<std::size_t>(start)));
  return out;
}

bool isLineBreak(std::string_view character) {
  // The pair needs its own comparison because the grapheme rules keep "\r\n" together, which is
  // why it gives one Enter and not two.
  return character == "\n" || character == "\r" || character == "\r\n";
}

}  // namespace

// Adds up columns scalar by scalar: "漢a" is 2 + 1 = 3. A byte that is not UTF-8 counts as one
// column, and a negative width as none.
int TerminalViewCore::textWidth(std::string_view text) {
  int width = 0;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  for (utf8proc_ssize_t i = 0; i < size;) {
    utf8proc_int32_t scalar = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(bytes + i, size - i, &scalar);
    if (n <= 0) {
      ++width;
      ++i;
      continue;
    }
    width += std::max(0, TerminalGrid::columns(static_cast<char32_t>(scalar)));
    i += n;
  }
  return width;
}

void TerminalViewCore::sendKey(v1::TerminalKeyCode code, std::uint32_t modifiers, const std::string& text) {
  jumpedPrompt.reset();
  returnToLive();
  // A key may move the cursor or edit the line, so the prediction can no longer grow, and
  // `checkUnechoed` judges it by stricter rules from here on.
  if (unechoed_) unechoed_->keysAfter = true;
  InputKind input;
  auto* key = input.mutable_key();
  key->set_code(code);
  key->set_modifiers(modifiers);
  key->set_text(text);
  send(input);
}

void TerminalViewCore::sendText(std::string text) {
  if (text.empty()) return;
  // Decided before the marked text is cleared and before any Enter below sets `keysAfter`, since
  // both would change the answer.
  const bool predicts = !markedText.empty() || (unechoed_ && !unechoed_->keysAfter);
  markedText.clear();
  jumpedPrompt.reset();
  returnToLive();
  if (selection) {
    selection.reset();
    redrawAll();
  }
  std::string chunk;
  const auto flush = [&] {
    if (chunk.empty()) return;
    InputKind input;
    // The exchange leaves `chunk` empty, so text after a line break starts a new input.
    input.set_text(std::exchange(chunk, {}));
    send(input);
  };
  for (const std::string_view character : characters(text)) {
    if (isLineBreak(character)) {
      // Text before the break must leave first, or Enter would overtake it.
      flush();
      sendKey(v1::TERMINAL_KEY_CODE_ENTER, 0, "");
    } else {
      chunk.append(character);
    }
  }
  flush();
  if (predicts && text.find_first_of("\r\n") == std::string::npos) recordUnechoed(text);
  redrawAll();
}

void TerminalViewCore::paste(const std::string& text, bool record) {
  if (text.empty()) return;
  if (record) TerminalPasteHistory::shared().record(text);
  jumpedPrompt.reset();
  returnToLive();
  if (unechoed_) unechoed_->keysAfter = true;
  InputKind input;
  input.set_paste(text);
  send(input);
}

void TerminalViewCore::setFocused(bool value) {
  if (value == focused_) return;
  platform::systemLog(platform::SystemLogLevel::debug, "Norvo", "TerminalKit",
                      fmt::format("focus {} terminal {}", value ? 1 : 0, model_ ? model_->id().rawValue : 0));
  // Set before the callbacks run, so a nested call with the same value returns at once. Without a
  // model nobody is sent the change, but `focusChanged` and the redraw still follow.
  focused_ = value;
  if (model_) {
    InputKind input;
    input.set_focus(value);
    send(input);
  }
  focusChanged(value);
  redrawAll();
}

// ---- Local echo

void TerminalViewCore::recordUnechoed(const std::string& text) {
  if (!model_) return;
  // Later text joins the prediction and keeps its start position. After a key, a new commit
  // replaces the old prediction and starts at the model's present cursor.
  if (unechoed_ && !unechoed_->keysAfter) {
    unechoed_->text += text;
  } else {
    unechoed_ = Unechoed{text, model_->cursor().column, model_->cursor().row, false};
  }
  armEchoDeadline();
}

void TerminalViewCore::armEchoDeadline() {
  // Timers are not cancelled; one whose number is outdated does nothing. If text comes at 0 and
  // 600 ms, the timer due at 1000 ms is ignored and the one at 1600 ms drops the prediction.
  const std::uint64_t generation = ++unechoedDeadline_;
  later(std::chrono::duration_cast<std::chrono::milliseconds>(kEchoDeadline), [generation](TerminalViewCore& self) {
    if (self.unechoedDeadline_ != generation) return;
    if (self.unechoed_) self.dropUnechoed();
  });
}

void TerminalViewCore::dropUnechoed() {
  unechoed_.reset();
  redrawAll();
}

// Compares the cursor with the prediction after a frame. Both `unechoed_` and `model_` must be
// set, as they are used unchecked.
void TerminalViewCore::checkUnechoed(const TerminalChange& change) {
  Unechoed& u = *unechoed_;
  const int cc = model_->cursor().column, cr = model_->cursor().row;
  if (cc == u.startColumn) {
    if (!u.keysAfter) {
      if (cr == u.startRow) return;
    } else {
      // With the cursor back at the start column after a key, the prediction survives only if its
      // row was not touched: a full change, a scroll or a new cursor row all drop it.
      if (cr != u.startRow || change.all || change.scrolled > 0 || change.rows.contains(cr)) {
        dropUnechoed();
      }
      return;
    }
  } else if (u.keysAfter) {
    dropUnechoed();
    return;
  }
  // The echo may have begun: find how many characters it covers.
  if (cr == u.startRow) {
    std::size_t passed = 0;
    int width = 0;
    for (const std::string_view character : characters(u.text)) {
      passed += character.size();
      width += textWidth(character);
      // With "漢a" from column 10, a cursor at 12 matches after 漢 and leaves "a". At 13 nothing is
      // left, so the echo is complete; at 11 no character ends there. Both end in the drop below.
      if (u.startColumn + width == cc) {
        std::string rest = u.text.substr(passed);
        if (rest.empty()) break;
        // `rest` is already a copy, because this assignment replaces the text that `u` and the
        // character views refer to. Returning right away keeps them from being used again.
        unechoed_ = Unechoed{std::move(rest), cc, cr, false};
        armEchoDeadline();
        return;
      }
    }
  }
  dropUnechoed();
}

std::vector<TerminalMenuItem> TerminalViewCore::pasteHistoryMenu() {
  std::vector<TerminalMenuItem> items;
  const std::vector<std::string>& texts = TerminalPasteHistory::shared().texts;
  for (const std::string& text : texts) {
    // The entry holds its own copy of the text, so clearing the history while the menu is open
    // does not affect it, and the weak pointer makes it do nothing once the controller is gone.
    items.push_back(TerminalMenuItem::action(TerminalPasteHistory::title(text), [weak = weak_from_this(), text] {
      if (auto self = weak.lock()) self->paste(text);
    }));
  }
  if (items.empty()) items.push_back(TerminalMenuItem::action("Nothing Copied or Pasted Yet", [] {}, false));
  items.push_back(TerminalMenuItem::divider());
  items.push_back(TerminalMenuItem::action(
      "Clear History", [] { TerminalPasteHistory::shared().texts.clear(); }, !texts.empty()));
  return items;
}

}  // namespace norvo::terminalkit
