// The sequences the emulator carries out, looked up by their shape.
//
// Every supported ESC, CSI and OSC sequence is one row of the table in
// sequences.cpp: its introducer bytes, final byte or number, a mnemonic and
// its handler. Handlers live in files by family and are declared in
// handlers.h.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/term/detail/emulator.h"

namespace norvo::term::detail {

// Any number of parameters.
inline constexpr int kAnyParams = -1;

struct CsiRow {
  uint8_t privateMarker;  // 0, "<", "=", ">" or "?"
  uint8_t intermediate;   // first intermediate byte (0x20-0x2F), or 0
  uint8_t final;          // 0x40-0x7E
  int maxParams;          // the handler is called only with at most this many; kAnyParams for any
  const char* mnemonic;
  CsiHandler handler;
};

// Matches every final byte of an ESC row.
inline constexpr uint8_t kAnyFinal = 0;

struct EscRow {
  uint8_t intermediate;  // first intermediate byte, or 0
  uint8_t final;         // 0x30-0x7E, or kAnyFinal
  const char* mnemonic;
  EscHandler handler;
};

struct OscRow {
  std::string_view number;  // compared as text, exactly
  const char* mnemonic;
  OscHandler handler;
};

// The handler of a CSI sequence, or null.
const CsiRow* findCsi(uint8_t privateMarker, uint8_t intermediate, uint8_t final);
// The handler of an ESC sequence, or null.
const EscRow* findEsc(uint8_t intermediate, uint8_t final);
// The handler of an OSC command number, or null.
const OscRow* findOsc(std::string_view number);

}  // namespace norvo::term::detail
