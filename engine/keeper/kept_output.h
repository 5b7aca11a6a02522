// The program's recent output, kept so a client that connects late sees the
// terminal as it looks now.
//
// The store holds the last 1 to 2 MiB of output bytes, the terminal sizes in
// force over them (size marks), and a second emulator, the modes terminal,
// that has consumed the bytes before the replay point. A replay is the kept
// bytes from a clean starting point, cut into segments at the size marks,
// the first prefixed by the sequences that bring a fresh terminal to the
// modes in force there. Everything here runs under the keeper's main lock.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/keeper/frame.h"
#include "engine/keeper/kept_buffer.h"

namespace norvo::keeper {

// The most recent output a replay carries; trimming happens past twice this.
inline constexpr std::size_t kKeptBytes = std::size_t{1} << 20;
// How far into the replay window a clean start (ESC or line start) is sought.
inline constexpr std::size_t kCleanSearch = 65536;

// The emulator that only sees output cut from the front of the kept bytes.
class ModesTerminal {
 public:
  virtual ~ModesTerminal() = default;
  virtual void resize(TermSize size) = 0;
  virtual void write(std::string_view bytes) = 0;
  // The bytes that bring a fresh terminal to this terminal's mode state.
  virtual std::string modeSequences() = 0;
};

// From byte offset `at` of the kept output on, the terminal had this size.
struct SizeMark {
  std::size_t at = 0;
  TermSize size;
  friend bool operator==(const SizeMark&, const SizeMark&) = default;
};

// Bytes shown at one size.
struct ReplayPart {
  TermSize size;
  std::string out;
};

class KeptOutput {
 public:
  KeptOutput(ModesTerminal& modes, TermSize initial);

  // Appends a chunk read from the program, trimming to the last kKeptBytes
  // once more than twice that is kept.
  void keep(std::string_view bytes);
  // Records that the terminal is now this size.
  void markSize(TermSize size);
  // Writes the kept bytes from `fed` up to `end` into the modes terminal, at the sizes in force.
  void feedModes(std::size_t end);
  // The segments for a new client, in order; never empty.
  std::vector<ReplayPart> keptOutput();
  // For a keeper gone quiet: feeds the modes terminal up to where a replay
  // now starts, drops the bytes before it and lets go of room reserved for
  // output to come, so the keeper holds at most kKeptBytes instead of up to
  // twice that. No later replay starts before that point, so none loses a
  // byte; a replay right after sends the same as it would have.
  void settle();

  std::string_view kept() const { return kept_.view(); }
  std::size_t fed() const { return fed_; }
  const std::vector<SizeMark>& sizes() const { return sizes_; }

 private:
  // Index of the mark in force at an offset: the last one whose `at` is at most it.
  std::size_t sizeAt(std::size_t offset) const;
  // Where a replay starts now, before the modes terminal has been fed there.
  std::size_t replayStart() const;
  // Drops the first `cut` bytes, which the modes terminal has taken.
  void dropFront(std::size_t cut);

  ModesTerminal& modes_;
  KeptBuffer kept_;
  std::size_t fed_ = 0;
  std::vector<SizeMark> sizes_;  // never empty, ascending `at`
};

// The offset in a window of kept output where a replay may start: the first
// ESC, or just after the first LF, within kCleanSearch bytes; failing both,
// the first byte that does not continue a UTF-8 character.
std::size_t cleanStart(std::string_view window);

// The marks that remain after the first `cut` bytes are dropped: the one in
// force at the cut moves to 0, those before it go.
std::vector<SizeMark> sizesFrom(const std::vector<SizeMark>& marks, std::size_t cut);

}  // namespace norvo::keeper
