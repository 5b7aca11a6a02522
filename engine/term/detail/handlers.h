// Handlers of the sequence table, by family. Each family's handlers are
// defined in the file named beside them.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/term/detail/emulator.h"

namespace norvo::term::detail {

// esc.cpp: ESC sequences.
void designateG0(Emulator& e, const Sequence& seq, uint8_t final);     // ESC ( F
void designateG1(Emulator& e, const Sequence& seq, uint8_t final);     // ESC ) F
void screenAlignment(Emulator& e, const Sequence& seq, uint8_t final); // DECALN, ESC # 8
void saveCursorEsc(Emulator& e, const Sequence& seq, uint8_t final);   // DECSC
void restoreCursorEsc(Emulator& e, const Sequence& seq, uint8_t final);  // DECRC
void keypadApplication(Emulator& e, const Sequence& seq, uint8_t final);  // DECKPAM
void keypadNumeric(Emulator& e, const Sequence& seq, uint8_t final);   // DECKPNM
void indexLine(Emulator& e, const Sequence& seq, uint8_t final);           // IND
void nextLine(Emulator& e, const Sequence& seq, uint8_t final);        // NEL
void tabSet(Emulator& e, const Sequence& seq, uint8_t final);          // HTS
void reverseIndexEsc(Emulator& e, const Sequence& seq, uint8_t final); // RI
void fullResetEsc(Emulator& e, const Sequence& seq, uint8_t final);    // RIS

// osc.cpp, notifications.cpp, shell_marks.cpp, agent_status.cpp:
// operating-system commands.
void setTitle(Emulator& e, std::string_view arg, bool endedByBel);           // OSC 0, 2
void paletteQuery(Emulator& e, std::string_view arg, bool endedByBel);       // OSC 4
void workingDirectoryOsc(Emulator& e, std::string_view arg, bool endedByBel);  // OSC 7
void hyperlink(Emulator& e, std::string_view arg, bool endedByBel);          // OSC 8
void osc9(Emulator& e, std::string_view arg, bool endedByBel);               // notification, progress
void foregroundQuery(Emulator& e, std::string_view arg, bool endedByBel);    // OSC 10
void backgroundQuery(Emulator& e, std::string_view arg, bool endedByBel);    // OSC 11
void cursorColorQuery(Emulator& e, std::string_view arg, bool endedByBel);   // OSC 12
void clipboardWrite(Emulator& e, std::string_view arg, bool endedByBel);     // OSC 52
void osc99(Emulator& e, std::string_view arg, bool endedByBel);              // kitty notification
void osc133(Emulator& e, std::string_view arg, bool endedByBel);             // shell marks
void osc633(Emulator& e, std::string_view arg, bool endedByBel);             // shell marks, VS Code dialect
void osc777(Emulator& e, std::string_view arg, bool endedByBel);             // notification
void osc7501(Emulator& e, std::string_view arg, bool endedByBel);            // agent status

}  // namespace norvo::term::detail
