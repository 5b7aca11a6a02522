// The operating-system commands (OSC) and the side records they keep:
// shared helpers of osc.cpp, notifications.cpp, agent_status.cpp,
// shell_marks.cpp and triggers.cpp. Internal to this library; the handlers
// registered in the sequence table are declared in handlers.h.
//
// Reference: xterm's control-sequence list for OSC 0-52; the public
// conventions for OSC 8 (hyperlinks), 9 and 777 (notifications), 9;4
// (progress), 99 (kitty notifications) and 133/633 (shell marks).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/term/detail/emulator.h"

namespace norvo::term::detail {

// --- osc.cpp ---------------------------------------------------------------
// Sends ESC "]" body and the terminator the request ended with.
void oscReply(Emulator& e, std::string_view body, bool endedByBel);
// The title kept from an OSC 0 or 2 argument: C0 and C1 controls and DEL
// dropped, invalid UTF-8 as U+FFFD, at most kMaxTitle characters.
std::string sanitizeTitle(std::string_view arg);
// "rgb:rrrr/gggg/bbbb" for a 0xRRGGBB colour, each channel scaled to 16 bits.
std::string xrgb(uint32_t rgb);
// Appends the sequences that recreate the title, the directories, the agent
// status and the running commands in a fresh terminal (the end of the
// replay prefix).
void oscSequences(const Emulator& e, std::string& out);
// A decimal integer with an optional sign; nullopt for anything else,
// including a value past the 64-bit range.
std::optional<int64_t> parseInteger(std::string_view s);

// --- notifications.cpp -----------------------------------------------------
// Text without control characters and U+FFFD, at most `limit` characters,
// trimmed of white space at both ends.
std::string plainText(std::string_view text, size_t limit);
// Standard base64 with padding, else (trailing "=" removed) without.
std::optional<std::string> decodeBase64(std::string_view text);
// Cleans both texts and calls the notify callback unless both are empty.
void notify(Emulator& e, std::string_view title, std::string_view body);

// --- agent_status.cpp ------------------------------------------------------
// The progress form of OSC 9: `rest` is what follows "4;".
void progressReport(Emulator& e, std::string_view rest);
// Removes the "working" and "blocked" records.
void endActive(Emulator& e);
// The folded status.
Status foldStatus(const Emulator& e);
// Appends the OSC text that recreates the records and the progress bar.
void statusSequences(const Emulator& e, std::string& out);

// --- shell_marks.cpp -------------------------------------------------------
// The command line as one line of words: runs of white space, controls and
// U+FFFD become one space, at most kMaxCommandLine characters.
std::string commandLine(std::string_view text);
// Undoes the escaping of a 633 E command line ("\\" and "\xHH").
std::string vscodeUnescape(std::string_view text);
// The text of the main screen (and its history) between two absolute
// positions; empty when the span is backwards or longer than kMaxCommandSpan.
std::string mainText(const Emulator& e, uint64_t fromLine, int64_t fromCol, uint64_t toLine, int64_t toCol);
// Appends the OSC 133 C marks that recreate the running commands.
void commandSequences(const Emulator& e, std::string& out);
// Gives the cursor's line a copy of its mark changed by `change`, and a new stamp.
template <class F>
void markCursorLine(Emulator& e, F&& change) {
  Line& l = e.cursorLine();
  auto m = l.mark ? std::make_shared<Mark>(*l.mark) : std::make_shared<Mark>();
  change(*m);
  l.mark = std::move(m);
  e.touch(l);
}

}  // namespace norvo::term::detail
