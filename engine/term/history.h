// The scrollback ring of the main screen.
//
// Lines that leave the top of the main screen are pushed here as trimmed
// copies; once `limit` lines are kept, each push replaces the oldest. A
// limit of 0 or less keeps nothing.
//
// A shell keeps tens of thousands of lines, mostly short runs of text in one
// or two looks, and at 16 bytes a cell they would hold several megabytes a
// terminal. So each kept line is written packed, as its runs of one look and
// each cell's character in as few bytes as it needs (one for ASCII), into
// chunks filled in push order; readers get the line back as a Line. A chunk
// is freed once every line in it has been replaced. The few lines with a
// prompt mark keep it beside the packed bytes.
//
// A cluster cell is kept as its characters, not as its id in the cluster
// table, so that the table holds only what the screens show and what was
// read since it was last compacted. Text that puts random marks on every
// letter makes a cluster seen once per letter, and a table that held the
// history's clusters grew with every line and was renumbered through every
// kept line again and again. A line read back gets its clusters' ids from
// the table, which adds those it no longer holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/term/cell.h"
#include "engine/term/intern_table.h"

namespace norvo::term {

class History {
 public:
  // Cluster cells pushed and read name clusters of `clusters`, which
  // outlives the history.
  History(int64_t limit, ClusterTable& clusters) : limit_(limit), clusters_(&clusters) {}
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // Pushes what the history keeps of l: its cells up to the last one that is
  // not a zero cell, its wrap flag, stamp and mark.
  void pushTrimmed(const Line& l);
  // Pushes as pushTrimmed does and leaves l's cells zero cells, as many as
  // before: the row that left the screen is reused blank, and only the cells
  // the copy took need clearing, the rest being zero cells already.
  void pushTrimmedAndClear(Line& l);
  // Pushes a line of printable ASCII in one look (no character, no flags)
  // with stamp `version`, no wrap and no mark, as pushTrimmed would keep a
  // row holding it: for text that never reached a screen row.
  void pushText(std::string_view text, const Cell& look, uint64_t version);
  // Writes the i-th oldest kept line, 0 <= i < count(), into `into`: its
  // cells (as many as were kept), wrap flag, stamp and mark. Reusing one
  // line for many reads reuses its cells' storage. Its clusters are joined
  // into the cluster table, whose ids the cells then carry.
  void read(int64_t i, Line& into) const { read(i, into, *clusters_); }
  // Writes the i-th oldest kept line into `into` and returns true when all
  // its cells are plain ASCII or blanks; false, leaving `into` unspecified,
  // for any other line. The text stays valid until the next push or clear.
  bool readPlain(int64_t i, PlainLine& into) const;
  Line at(int64_t i) const {
    Line l;
    read(i, l);
    return l;
  }
  int64_t count() const { return count_; }
  int64_t limit() const { return limit_; }
  // Drops every line; the limit stays.
  void clear();
  // Frees the spare chunk, the one storage that holds no kept line beside
  // the newest chunk's unfilled end.
  void release() { spare_.reset(); }
  // The bytes of storage the kept lines hold, with what chunks leave unfilled.
  size_t storageBytes() const;
  // Calls f(const Line&) on every kept line, oldest first. The lines'
  // cluster ids name clusters of a table of the walk's own, not the one the
  // history was made with: a walk of every line leaves that one as it was.
  template <class F>
  void each(F&& f) const {
    ClusterTable scratch;
    Line l;
    for (int64_t i = 0; i < count_; ++i) {
      scratch.clear();
      read(i, l, scratch);
      f(std::as_const(l));
    }
  }
  // Calls f(Line&) on every kept line, oldest first, and keeps each line as
  // f leaves it; its cells are kept as they are, not trimmed again. Cluster
  // ids are the walk's own, as with each().
  template <class F>
  void rewrite(F&& f) {
    History fresh(limit_, *clusters_);
    fresh.pushed_ = pushed_ - static_cast<uint64_t>(count_);
    ClusterTable scratch;
    Line l;
    for (int64_t i = 0; i < count_; ++i) {
      scratch.clear();
      read(i, l, scratch);
      f(l);
      fresh.push(l, l.cells.size(), scratch);
    }
    swap(fresh);
  }

 private:
  // A kept line: the chunk it is in, by sequence number, and where in it.
  struct Entry {
    uint32_t chunk;
    uint32_t offset;
  };
  struct Chunk {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t size = 0;
    uint32_t used = 0;
    uint32_t lines = 0;  // kept lines in it
  };

  // Packs l's first n cells, its wrap flag, stamp and mark as the newest
  // line, replacing the oldest when the history is full; its cluster ids
  // name clusters of `clusters`.
  void push(const Line& l, size_t n, const ClusterTable& clusters);
  // As push() for a line whose first n cells printing knows to be plain
  // ASCII of one look (see Line::plainEnd).
  void pushPlain(const Line& l, size_t n);
  // Files the line just packed into the end of c, `bytes` long.
  void added(Chunk& c, size_t bytes, const std::shared_ptr<const Mark>& mark);
  void read(int64_t i, Line& into, ClusterTable& clusters) const;
  // The packed bytes of the i-th oldest kept line.
  const uint8_t* packed(int64_t i) const;
  // The mark of the i-th oldest kept line, which has one.
  std::shared_ptr<const Mark> markOf(int64_t i) const;
  void dropOldest();
  // The chunk the next line goes to, with at least `need` bytes free.
  Chunk& chunkFor(size_t need);
  void swap(History& o) noexcept;

  std::deque<Chunk> chunks_;  // oldest first; the last one is being filled
  uint32_t firstChunk_ = 0;   // the sequence number of chunks_.front()
  // An emptied chunk kept for the next fill: in a full history the oldest
  // chunk empties just as the newest fills up.
  std::unique_ptr<uint8_t[]> spare_;
  std::vector<Entry> entries_;  // a ring from start_, count_ long
  // The marks of kept lines, by push number, oldest first.
  std::deque<std::pair<uint64_t, std::shared_ptr<const Mark>>> marks_;
  uint64_t pushed_ = 0;  // lines ever pushed, which number the marks
  int64_t start_ = 0;
  int64_t count_ = 0;
  int64_t limit_;
  ClusterTable* clusters_;
};

}  // namespace norvo::term
