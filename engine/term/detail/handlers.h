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

}  // namespace norvo::term::detail
