#include "engine/keeper/screen_drawing.h"

#include <gtest/gtest.h>

#include "engine/keeper/keeper_test_support.h"

#include <string>
#include <vector>

namespace norvo::keeper {
namespace {

using namespace test_support;

// A cell as a client shows it: its text and its look, the link by target.
struct Shown {
  std::string text;
  term::Style look;
  std::string link;
  bool wide = false;
  bool operator==(const Shown&) const = default;
};

std::vector<std::vector<Shown>> shownRows(const term::Terminal& t) {
  std::vector<std::vector<Shown>> rows;
  for (std::int64_t y = 0; y < t.rows(); ++y) {
    const auto& cells = t.line(y).cells;
    std::size_t end = cells.size();
    while (end > 0 && cells[end - 1].isZero()) --end;
    std::vector<Shown> row;
    for (std::size_t x = 0; x < end; ++x) {
      const term::Cell& cell = cells[x];
      if (cell.flags & term::kCellWideTail) continue;
      term::Style look = t.style(cell);
      const std::string link = t.link(look.link);
      look.link = 0;
      const std::string text = t.cellText(cell);
      row.push_back({text.empty() ? " " : text, look, link, (cell.flags & term::kCellWide) != 0});
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

term::Terminal terminal(int columns, int rows) {
  term::Options opts;
  opts.columns = columns;
  opts.rows = rows;
  return term::Terminal(std::move(opts));
}

// The drawing, written into a fresh terminal of the same size, shows what
// the drawn terminal shows: every cell's text and look, the cursor, the
// mouse mode and the screen.
TEST(ScreenDrawing, AFreshTerminalShowsWhatWasDrawn) {
  struct Case {
    const char* name;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"looks and links",
       "\x1b[1;3;4:3;58;2;1;2;3mcurly\x1b[0m \x1b[38;5;196;48;2;10;20;30mcolours\x1b[0m "
       "\x1b]8;;https://example.com/a\x1b\\link\x1b]8;;\x1b\\ plain\r\n"
       "\x1b[7;9;53;2;5;8;21mmany\x1b[m \x1b[4:5;91;102mdashed\x1b[m"},
      {"wide characters and clusters",
       "\xe6\x97\xa5\xe6\x9c\xac e\xcc\x81 \xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb ok\r\n"
       "0123456789012345678901234567890123456789\xe6\x97\xa5wrapped"},
      {"erased with a colour and moved", "top\x1b[5;10H\x1b[44m\x1b[K\x1b[mmid\x1b[10;40Hz\x1b[7;3H"},
      {"alternate screen, bar cursor hidden, mouse",
       "main\x1b[?1049h\x1b[?1002h\x1b[5 q\x1b[3;7Hfull screen\x1b[?25l"},
      {"underline cursor steady, other mouse mode", "\x1b[4 q\x1b[?1000hx"},
  };
  for (const auto& c : cases) {
    term::Terminal drawn = terminal(40, 10);
    drawn.write(c.output);
    term::Terminal fresh = terminal(40, 10);
    fresh.write(drawScreen(drawn));
    EXPECT_EQ(shownRows(fresh), shownRows(drawn)) << c.name;
    EXPECT_EQ(fresh.cursor(), drawn.cursor()) << c.name;
    EXPECT_EQ(fresh.mouse(), drawn.mouse()) << c.name;
    EXPECT_EQ(fresh.altScreen(), drawn.altScreen()) << c.name;
  }
}

TEST(ScreenDrawing, PayloadCarriesTheSize) {
  term::Terminal t = terminal(120, 40);
  t.write("hello");
  const std::string payload = screenPayload(t);
  auto read = screenOf(payload);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size, (TermSize{120, 40}));
  EXPECT_EQ(read->drawing, drawScreen(t));

  for (const std::string& bad : {std::string("\0\x50", 2), sizePayload(0, 24) + "x", sizePayload(80, 0)})
    EXPECT_FALSE(screenOf(bad)) << "a payload without a valid size is skipped";
}

// A client that connects gets the keeper's screen drawn before the replay,
// and the drawing shows what the replay rebuilds.
TEST(ScreenDrawingIntegration, ANewClientGetsTheScreenTheReplayRebuilds) {
  Kept s;
  s.holder.send(kFrameResize, sizePayload(60, 12));
  s.holder.type("seq 1 30; printf '\\033[1;31mred\\033[m \\033[4mmark-%s\\033[m\\n' $((3+4))\n");
  readUntil(s.holder, "mark-7");

  Client late = Client::dial(joinPath(s.cfg.socket));
  Replay r = readReplay(late);
  auto drawing = screenOf(r.screen);
  ASSERT_TRUE(drawing) << "no Screen before the replay";
  EXPECT_EQ(drawing->size, (TermSize{60, 12}));
  term::Terminal drawn = terminal(60, 12);
  drawn.write(drawing->drawing);
  term::Terminal replayed = terminal(60, 12);
  for (const auto& part : r.parts) {
    replayed.resize(part.size.columns, part.size.rows);
    replayed.write(part.out);
  }
  std::string text;
  for (const auto& row : shownRows(drawn))
    for (const auto& cell : row) text += cell.text;
  EXPECT_NE(text.find("red mark-7"), std::string::npos) << text;
  EXPECT_EQ(shownRows(drawn), shownRows(replayed));
  EXPECT_EQ(drawn.cursor(), replayed.cursor());
}

}  // namespace
}  // namespace norvo::keeper
