// The escape-sequence parser: bytes in, parser events out.
//
// A byte state machine after the DEC/ECMA-48 model (ground, escape, CSI,
// OSC and the DCS/SOS/PM/APC strings; eleven states) that decodes UTF-8 in
// the ground state and reports what it recognises through ParserHandler.
// It knows nothing about screens. Its state survives between calls to
// feed(), so a sequence may be split anywhere. It never fails: what it does
// not understand it drops, invalid UTF-8 becomes U+FFFD.
//
// Limits: 32 parameters (more are counted, not stored), 2 intermediate
// bytes (likewise), parameter values stop growing once they reach 100000,
// an OSC string keeps its first 65536 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace norvo::term {

inline constexpr int kMaxParams = 32;
inline constexpr int kMaxIntermediates = 2;
inline constexpr size_t kMaxOsc = 65536;
// A parameter takes a further digit only while its value is below this.
inline constexpr int64_t kParamFreeze = 100000;

enum class ParserState : uint8_t {
  kGround,              // text
  kEscape,              // after ESC
  kEscapeIntermediate,  // after ESC and intermediate bytes
  kCsiEntry,            // after ESC [
  kCsiParam,            // inside the parameters
  kCsiIntermediate,     // after intermediate bytes of a CSI sequence
  kCsiIgnore,           // the rest of a malformed CSI sequence is skipped
  kOsc,                 // inside an OSC string
  kOscEscape,           // ESC seen inside an OSC string
  kDcs,                 // inside a DCS, SOS, PM or APC string
  kDcsEscape,           // ESC seen inside such a string
};
inline constexpr int kParserStates = 11;

// The collected parts of an ESC or CSI sequence: private marker,
// intermediates and parameters.
struct Sequence {
  uint8_t privateMarker = 0;  // "<", "=", ">" or "?" of a CSI sequence; 0 when none
  std::array<uint8_t, kMaxIntermediates> intermediates{};
  int nInter = 0;  // intermediates seen; only the first two are stored
  std::array<int64_t, kMaxParams> params{};
  std::array<bool, kMaxParams> paramIsSub{};   // introduced by ":" (sub-parameter of the one before)
  std::array<bool, kMaxParams> paramHasVal{};  // at least one digit was seen
  int nParams = 0;                             // parameters started; only the first 32 are stored

  // The first intermediate byte, 0 when none. Dispatch looks at no other.
  uint8_t intermediate() const { return nInter > 0 ? intermediates[0] : 0; }
  // Stored parameters: nParams capped at 32.
  int paramCount() const { return nParams < kMaxParams ? nParams : kMaxParams; }
  // Parameter i as written; 0 when missing.
  int64_t rawParam(int i) const { return i >= 0 && i < paramCount() ? params[i] : 0; }
  // Parameter i, or d when it is missing, empty or 0 (an explicit 0 means the default).
  int64_t param(int i, int64_t d) const {
    return i >= 0 && i < paramCount() && paramHasVal[i] && params[i] != 0 ? params[i] : d;
  }
  bool isSub(int i) const { return i >= 0 && i < paramCount() && paramIsSub[i]; }
};

// Receives the parser's events. Every method has a do-nothing default, so a
// receiver overrides only what it handles.
class ParserHandler {
 public:
  virtual ~ParserHandler() = default;
  // A printable character: a decoded code point, U+FFFD for invalid UTF-8.
  virtual void print(char32_t) {}
  // A run of printable ASCII (0x20-0x7E) in the ground state; the same as
  // calling print() for each byte, offered so text can be written in bulk.
  virtual void printAscii(std::string_view text) {
    for (unsigned char c : text) print(c);
  }
  // Offered in the ground state where a run of printable ASCII from p on
  // ends in CR LF: a handler may take whole lines of printable ASCII, each
  // ended by CR LF, as printAscii() and execute() would, and returns where
  // it stopped; p when it took none.
  virtual const char* printLines(const char* p, const char* /*end*/) { return p; }
  // A run of printable characters, likewise the same as print() for each.
  virtual void printRun(std::u32string_view text) {
    for (char32_t c : text) print(c);
  }
  // A C0 control (0x00-0x1F) other than those the parser acts on itself.
  virtual void execute(uint8_t) {}
  // ESC, intermediates in seq, final byte 0x30-0x7E.
  virtual void escDispatch(const Sequence&, uint8_t /*final*/) {}
  // A complete CSI sequence with its final byte 0x40-0x7E.
  virtual void csiDispatch(const Sequence&, uint8_t /*final*/) {}
  // SGR in its plain form, the bulk of colourful output: CSI, decimal
  // parameters separated by ";" (none, or at most kMaxParams), final "m",
  // arriving whole in one feed. Means the same as csiDispatch() with that
  // sequence, an empty parameter being 0, and saves collecting it. A
  // handler that returns false is never offered it again: the parser then
  // collects these sequences like any other.
  virtual bool sgr(std::span<const int32_t> /*params*/) { return false; }
  // A complete OSC string (at most 65536 bytes); endedByBel is false when
  // ST (ESC \) ended it, so a reply can end the same way.
  virtual void oscDispatch(std::string_view /*data*/, bool /*endedByBel*/) {}
  // A DCS, SOS, PM or APC string opens; introducer is "P", "X", "^" or "_".
  virtual void dcsHook(uint8_t /*introducer*/) {}
  // One byte of the string's content.
  virtual void dcsPut(uint8_t) {}
  // The string ended: by ST (terminated) or by CAN, SUB or another escape.
  virtual void dcsUnhook(bool /*terminated*/) {}
};

// Where the printable ASCII (0x20-0x7E) from p on ends.
const char* printableEnd(const char* p, const char* end);

class Parser {
 public:
  explicit Parser(ParserHandler& handler) : handler_(handler) {}
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Runs every byte through the state machine, reporting events on the way.
  void feed(std::string_view bytes);

  ParserState state() const { return state_; }
  // The sequence being collected (or last dispatched; one that went to
  // ParserHandler::sgr() is not collected).
  const Sequence& sequence() const { return seq_; }

 private:
  const char* ground(const char* p, const char* end);
  const char* text(const char* p, const char* end);
  const char* csiParams(const char* p, const char* end);
  const char* wholeSgr(const char* p, const char* end);
  void utf8Start(uint8_t b);
  void utf8Continue(uint8_t b);
  void step(uint8_t b);
  void act(uint8_t action, uint8_t b);
  void collect(uint8_t b);
  void paramDigit(uint8_t b);
  void paramSeparator(uint8_t b);
  void startFirstParam();

  ParserHandler& handler_;
  ParserState state_ = ParserState::kGround;
  Sequence seq_;
  std::string osc_;
  std::array<uint8_t, 4> utf8buf_{};
  int utf8len_ = 0;
  int utf8need_ = 0;
  bool offerSgr_ = true;
};

}  // namespace norvo::term
