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

// cursor.cpp: cursor motion, tab stops, saving the cursor.
void cursorUp(Emulator& e, const Sequence& seq);             // CUU
void cursorDown(Emulator& e, const Sequence& seq);           // CUD, VPR
void cursorForward(Emulator& e, const Sequence& seq);        // CUF, HPR
void cursorBackward(Emulator& e, const Sequence& seq);       // CUB
void cursorNextLine(Emulator& e, const Sequence& seq);       // CNL
void cursorPrecedingLine(Emulator& e, const Sequence& seq);  // CPL
void cursorColumn(Emulator& e, const Sequence& seq);         // CHA, HPA
void cursorPosition(Emulator& e, const Sequence& seq);       // CUP, HVP
void linePosition(Emulator& e, const Sequence& seq);         // VPA
void tabForwardCsi(Emulator& e, const Sequence& seq);        // CHT
void tabBackwardCsi(Emulator& e, const Sequence& seq);       // CBT
void tabClear(Emulator& e, const Sequence& seq);             // TBC
void saveCursorCsi(Emulator& e, const Sequence& seq);        // CSI s
void restoreCursorCsi(Emulator& e, const Sequence& seq);     // CSI u

// erase.cpp: erasing, inserting and deleting cells.
void eraseInDisplay(Emulator& e, const Sequence& seq);    // ED
void eraseInLine(Emulator& e, const Sequence& seq);       // EL
void eraseCharacters(Emulator& e, const Sequence& seq);   // ECH
void insertCharacters(Emulator& e, const Sequence& seq);  // ICH
void deleteCharacters(Emulator& e, const Sequence& seq);  // DCH

// print.cpp: repeating the last character.
void repeatCharacter(Emulator& e, const Sequence& seq);  // REP

// scroll.cpp: lines and the scroll region.
void insertLines(Emulator& e, const Sequence& seq);     // IL
void deleteLines(Emulator& e, const Sequence& seq);     // DL
void scrollUpCsi(Emulator& e, const Sequence& seq);     // SU
void scrollDownCsi(Emulator& e, const Sequence& seq);   // SD
void setScrollRegion(Emulator& e, const Sequence& seq); // DECSTBM

// modes.cpp: ANSI and DEC private modes, cursor style, soft reset.
void setMode(Emulator& e, const Sequence& seq);            // SM
void resetMode(Emulator& e, const Sequence& seq);          // RM
void setPrivateMode(Emulator& e, const Sequence& seq);     // DECSET
void resetPrivateMode(Emulator& e, const Sequence& seq);   // DECRST
void reportMode(Emulator& e, const Sequence& seq);         // DECRQM
void reportPrivateMode(Emulator& e, const Sequence& seq);  // DECRQM, private form
void cursorStyle(Emulator& e, const Sequence& seq);        // DECSCUSR
void softResetCsi(Emulator& e, const Sequence& seq);       // DECSTR

// reports.cpp: device attributes and reports.
void primaryAttributes(Emulator& e, const Sequence& seq);    // DA1
void secondaryAttributes(Emulator& e, const Sequence& seq);  // DA2
void deviceStatus(Emulator& e, const Sequence& seq);         // DSR
void privateDeviceStatus(Emulator& e, const Sequence& seq);  // DSR, private form
void terminalVersion(Emulator& e, const Sequence& seq);      // XTVERSION
void windowReport(Emulator& e, const Sequence& seq);         // XTWINOPS

// keyboard.cpp: the keyboard enhancement flag stacks.
void keyboardPush(Emulator& e, const Sequence& seq);
void keyboardPop(Emulator& e, const Sequence& seq);
void keyboardSet(Emulator& e, const Sequence& seq);
void keyboardQuery(Emulator& e, const Sequence& seq);

// sgr.cpp: text attributes and colours.
void selectGraphicRendition(Emulator& e, const Sequence& seq);  // SGR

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
