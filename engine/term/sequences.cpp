#include "engine/term/detail/sequences.h"

#include <array>

#include "engine/term/detail/handlers.h"

namespace norvo::term::detail {
namespace {

// Every supported sequence is one row here and one handler in its family's
// file, declared in handlers.h, for example
//   {0, 0, 'A', kAnyParams, "CUU", cursorUp},
//   {'?', '$', 'p', kAnyParams, "DECRQM", reportPrivateMode},

// Control sequences: CSI [private] params [intermediate] final.
constexpr CsiRow kCsiRows[] = {
    {0, 0, '@', kAnyParams, "ICH", insertCharacters},
    {0, 0, 'A', kAnyParams, "CUU", cursorUp},
    {0, 0, 'B', kAnyParams, "CUD", cursorDown},
    {0, 0, 'C', kAnyParams, "CUF", cursorForward},
    {0, 0, 'D', kAnyParams, "CUB", cursorBackward},
    {0, 0, 'E', kAnyParams, "CNL", cursorNextLine},
    {0, 0, 'F', kAnyParams, "CPL", cursorPrecedingLine},
    {0, 0, 'G', kAnyParams, "CHA", cursorColumn},
    {0, 0, 'H', kAnyParams, "CUP", cursorPosition},
    {0, 0, 'I', kAnyParams, "CHT", tabForwardCsi},
    {0, 0, 'J', kAnyParams, "ED", eraseInDisplay},
    {0, 0, 'K', kAnyParams, "EL", eraseInLine},
    {0, 0, 'L', kAnyParams, "IL", insertLines},
    {0, 0, 'M', kAnyParams, "DL", deleteLines},
    {0, 0, 'P', kAnyParams, "DCH", deleteCharacters},
    {0, 0, 'S', kAnyParams, "SU", scrollUpCsi},
    // With more parameters it is xterm's mouse-highlight request, not a scroll.
    {0, 0, 'T', 1, "SD", scrollDownCsi},
    {0, 0, 'X', kAnyParams, "ECH", eraseCharacters},
    {0, 0, 'Z', kAnyParams, "CBT", tabBackwardCsi},
    {0, 0, '`', kAnyParams, "HPA", cursorColumn},
    {0, 0, 'a', kAnyParams, "HPR", cursorForward},
    {0, 0, 'b', kAnyParams, "REP", repeatCharacter},
    {0, 0, 'c', kAnyParams, "DA1", primaryAttributes},
    {0, 0, 'd', kAnyParams, "VPA", linePosition},
    {0, 0, 'e', kAnyParams, "VPR", cursorDown},
    {0, 0, 'f', kAnyParams, "HVP", cursorPosition},
    {0, 0, 'g', kAnyParams, "TBC", tabClear},
    {0, 0, 'h', kAnyParams, "SM", setMode},
    {0, 0, 'l', kAnyParams, "RM", resetMode},
    {0, 0, 'm', kAnyParams, "SGR", selectGraphicRendition},
    {0, 0, 'n', kAnyParams, "DSR", deviceStatus},
    {0, 0, 'r', kAnyParams, "DECSTBM", setScrollRegion},
    {0, 0, 's', kAnyParams, "SCOSC", saveCursorCsi},
    {0, 0, 't', kAnyParams, "XTWINOPS", windowReport},
    {0, 0, 'u', kAnyParams, "SCORC", restoreCursorCsi},
    {0, ' ', 'q', kAnyParams, "DECSCUSR", cursorStyle},
    {0, '!', 'p', kAnyParams, "DECSTR", softResetCsi},
    {0, '$', 'p', kAnyParams, "DECRQM", reportMode},
    {'<', 0, 'u', kAnyParams, "keyboard pop", keyboardPop},
    {'=', 0, 'u', kAnyParams, "keyboard set", keyboardSet},
    {'>', 0, 'c', kAnyParams, "DA2", secondaryAttributes},
    {'>', 0, 'q', kAnyParams, "XTVERSION", terminalVersion},
    {'>', 0, 'u', kAnyParams, "keyboard push", keyboardPush},
    {'?', 0, 'h', kAnyParams, "DECSET", setPrivateMode},
    {'?', 0, 'l', kAnyParams, "DECRST", resetPrivateMode},
    {'?', '$', 'p', kAnyParams, "DECRQM", reportPrivateMode},
    {'?', 0, 'n', kAnyParams, "DSR", privateDeviceStatus},
    {'?', 0, 'u', kAnyParams, "keyboard query", keyboardQuery},
};

// Escape sequences: ESC [intermediate] final.
constexpr EscRow kEscRows[] = {
    {'(', kAnyFinal, "SCS G0", designateG0},
    {')', kAnyFinal, "SCS G1", designateG1},
    {'#', '8', "DECALN", screenAlignment},
    {0, '7', "DECSC", saveCursorEsc},
    {0, '8', "DECRC", restoreCursorEsc},
    {0, '=', "DECKPAM", keypadApplication},
    {0, '>', "DECKPNM", keypadNumeric},
    {0, 'D', "IND", indexLine},
    {0, 'E', "NEL", nextLine},
    {0, 'H', "HTS", tabSet},
    {0, 'M', "RI", reverseIndexEsc},
    {0, 'c', "RIS", fullResetEsc},
};

// Operating-system commands: OSC number ; argument.
constexpr OscRow kOscRows[] = {
    {"0", "title", setTitle},
    {"2", "title", setTitle},
    {"4", "palette query", paletteQuery},
    {"7", "working directory", workingDirectoryOsc},
    {"8", "hyperlink", hyperlink},
    {"9", "notification or progress", osc9},
    {"10", "foreground query", foregroundQuery},
    {"11", "background query", backgroundQuery},
    {"12", "cursor colour query", cursorColorQuery},
    {"52", "clipboard write", clipboardWrite},
    {"99", "notification (kitty)", osc99},
    {"133", "shell mark", osc133},
    {"633", "shell mark (VS Code)", osc633},
    {"777", "notification", osc777},
    {"7501", "agent status", osc7501},
};

// Lookups index flat arrays: private marker (none, "<", "=", ">", "?"),
// intermediate (none or 0x20-0x2F) and final byte.
constexpr int kPrivates = 5;
constexpr int kIntermediates = 17;
constexpr int kCsiFinals = 0x7F - 0x40;
constexpr int kEscFinals = 0x7F - 0x30;

constexpr int privateIndex(uint8_t p) { return p == 0 ? 0 : (p >= '<' && p <= '?') ? p - '<' + 1 : -1; }
constexpr int intermediateIndex(uint8_t i) { return i == 0 ? 0 : (i >= 0x20 && i <= 0x2F) ? i - 0x20 + 1 : -1; }

// Rows by number plus one, 0 for none: built by the compiler into read-only
// data: processes running many emulators (keepers) share one copy instead
// of each building its own.
using RowNumber = uint8_t;
static_assert(std::size(kCsiRows) < 255 && std::size(kEscRows) < 255, "row numbers fit a byte");

struct Index {
  std::array<RowNumber, kPrivates * kIntermediates * kCsiFinals> csi{};
  std::array<RowNumber, kIntermediates * kEscFinals> esc{};
  std::array<RowNumber, kIntermediates> escAnyFinal{};

  constexpr Index() {
    for (std::size_t n = 0; n < std::size(kCsiRows); ++n) {
      // Every row has a handler: g++ with its sanitizers cannot compare a
      // function's address with null while compiling, so no row is skipped.
      const CsiRow& r = kCsiRows[n];
      csi[static_cast<size_t>((privateIndex(r.privateMarker) * kIntermediates + intermediateIndex(r.intermediate)) *
                                  kCsiFinals +
                              (r.final - 0x40))] = static_cast<RowNumber>(n + 1);
    }
    for (std::size_t n = 0; n < std::size(kEscRows); ++n) {
      const EscRow& r = kEscRows[n];
      const int i = intermediateIndex(r.intermediate);
      if (r.final == kAnyFinal)
        escAnyFinal[static_cast<size_t>(i)] = static_cast<RowNumber>(n + 1);
      else
        esc[static_cast<size_t>(i * kEscFinals + (r.final - 0x30))] = static_cast<RowNumber>(n + 1);
    }
  }
};

constexpr Index kIndex;

template <class Row, std::size_t N>
const Row* rowAt(const Row (&rows)[N], RowNumber n) {
  return n == 0 ? nullptr : &rows[n - 1];
}

}  // namespace

const CsiRow* findCsi(uint8_t privateMarker, uint8_t intermediate, uint8_t final) {
  const int p = privateIndex(privateMarker);
  const int i = intermediateIndex(intermediate);
  if (p < 0 || i < 0 || final < 0x40 || final > 0x7E) return nullptr;
  return rowAt(kCsiRows, kIndex.csi[static_cast<size_t>((p * kIntermediates + i) * kCsiFinals + (final - 0x40))]);
}

const EscRow* findEsc(uint8_t intermediate, uint8_t final) {
  const int i = intermediateIndex(intermediate);
  if (i < 0 || final < 0x30 || final > 0x7E) return nullptr;
  if (const EscRow* r = rowAt(kEscRows, kIndex.esc[static_cast<size_t>(i * kEscFinals + (final - 0x30))])) return r;
  return rowAt(kEscRows, kIndex.escAnyFinal[static_cast<size_t>(i)]);
}

const OscRow* findOsc(std::string_view number) {
  for (const OscRow& r : kOscRows)
    if (r.handler != nullptr && r.number == number) return &r;
  return nullptr;
}

}  // namespace norvo::term::detail
