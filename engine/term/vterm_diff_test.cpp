// Real programs' output (testdata/programs, made by record.sh) fed to this
// emulator and to libvterm, an emulator no one here wrote: the screens'
// text and attributes and the cursor must agree at every checkpoint.
//
// Where the two are meant to differ, this emulator's rule wins; each such
// place is named in `deliberate` below, with the reason.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <vterm.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/term/detail/utf8.h"
#include "engine/term/terminal.h"

namespace norvo::term {
namespace {

const std::string kFolder = std::string(NORVO_TEST_DATA) + "/programs";

// Bytes fed between two comparisons: small enough to catch the screens
// inside full-screen programs, which most leave before the recording ends.
constexpr size_t kCheckpoint = 256;

// What both emulators are compared on, one cell at a time.
struct Look {
  std::string text;  // the character and the marks joined to it; " " for a blank
  bool bold = false, italic = false, reverse = false, strike = false, underline = false;
  std::string fg, bg;  // "" default, "i<n>" indexed, "#rrggbb" direct
  bool erased = false;  // ours only: a cell no character was written to
  bool operator==(const Look&) const = default;
};

struct Snapshot {
  std::vector<std::vector<Look>> rows;
  int cursorRow = 0, cursorCol = 0;
  bool cursorVisible = true;
  bool alt = false;
};

std::string colorName(Color c) {
  switch (c & kColorKindMask) {
    case kColorIndexed:
      return fmt::format("i{}", c & 0xFF);
    case kColorRGB: {
      char buf[8];
      std::snprintf(buf, sizeof buf, "#%06x", c & 0xFFFFFF);
      return buf;
    }
    default:
      return "";
  }
}

Snapshot ours(const Terminal& t) {
  Snapshot s;
  for (int64_t y = 0; y < t.rows(); ++y) {
    std::vector<Look>& row = s.rows.emplace_back();
    for (int64_t x = 0; x < t.columns(); ++x) {
      const Cell c = t.line(y).at(static_cast<size_t>(x));
      if (c.flags & kCellWideTail) continue;
      const Style st = t.style(c);
      Look l;
      l.text = c.isBlank() ? " " : t.cellText(c);
      l.erased = c.isBlank();
      l.bold = st.attrs & kAttrBold;
      l.italic = st.attrs & kAttrItalic;
      l.reverse = st.attrs & kAttrInverse;
      l.strike = st.attrs & kAttrStrikethrough;
      l.underline = st.underline != kUnderlineNone;
      l.fg = colorName(st.foreground);
      l.bg = colorName(st.background);
      row.push_back(l);
    }
  }
  const Cursor c = t.cursor();
  s.cursorRow = static_cast<int>(c.row);
  s.cursorCol = static_cast<int>(c.column);
  s.cursorVisible = !c.hidden;
  s.alt = t.altScreen();
  return s;
}

std::string vtermColorName(const VTermColor& c, bool fg) {
  if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return "";
  if (VTERM_COLOR_IS_INDEXED(&c)) return fmt::format("i{}", c.indexed.idx);
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.rgb.red, c.rgb.green, c.rgb.blue);
  return buf;
}

// libvterm through its public interface, with the alternate screen on and
// the terminal properties it reports kept.
class Peer {
 public:
  Peer(int cols, int rows) : vt_(vterm_new(rows, cols), vterm_free), rows_(rows), cols_(cols) {
    vterm_set_utf8(vt_.get(), 1);
    screen_ = vterm_obtain_screen(vt_.get());
    vterm_screen_enable_altscreen(screen_, 1);
    callbacks_.settermprop = [](VTermProp prop, VTermValue* val, void* user) {
      auto* self = static_cast<Peer*>(user);
      if (prop == VTERM_PROP_CURSORVISIBLE) self->visible_ = val->boolean;
      if (prop == VTERM_PROP_ALTSCREEN) self->alt_ = val->boolean;
      return 1;
    };
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
  }

  void write(std::string_view b) { vterm_input_write(vt_.get(), b.data(), b.size()); }

  Snapshot snapshot() const {
    Snapshot s;
    for (int y = 0; y < rows_; ++y) {
      std::vector<Look>& row = s.rows.emplace_back();
      for (int x = 0; x < cols_; ++x) {
        VTermScreenCell c;
        vterm_screen_get_cell(screen_, VTermPos{y, x}, &c);
        Look l;
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i)
          detail::appendUtf8(l.text, static_cast<char32_t>(c.chars[i]));
        if (l.text.empty()) l.text.push_back(' ');
        l.bold = c.attrs.bold;
        l.italic = c.attrs.italic;
        l.reverse = c.attrs.reverse;
        l.strike = c.attrs.strike;
        l.underline = c.attrs.underline != VTERM_UNDERLINE_OFF;
        l.fg = vtermColorName(c.fg, true);
        l.bg = vtermColorName(c.bg, false);
        row.push_back(l);
        if (c.width == 2) ++x;
      }
    }
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &pos);
    s.cursorRow = pos.row;
    s.cursorCol = pos.col;
    s.cursorVisible = visible_;
    s.alt = alt_;
    return s;
  }

 private:
  std::unique_ptr<VTerm, void (*)(VTerm*)> vt_;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  int rows_, cols_;
  bool visible_ = true;
  bool alt_ = false;
};

// Whether a cell of ours shows what libvterm's does. Differences on
// purpose are named here with the reason; this emulator's rule wins.
bool same(const Look& ours, const Look& peer) {
  // Erasing leaves cells with only the pen's background, as xterm does (so
  // an erased line in reverse video or underlined shows no bar or line);
  // libvterm gives them the whole pen. An erased cell is compared on its
  // background alone.
  if (ours.erased) return peer.text == " " && ours.bg == peer.bg;
  Look p = peer;
  p.erased = false;
  return ours == p;
}

std::string rowText(const std::vector<Look>& row) {
  std::string s;
  for (const Look& l : row) s += l.text;
  return s;
}

// The first difference between two snapshots, or "".
std::string difference(const Snapshot& a, const Snapshot& b) {
  for (size_t y = 0; y < a.rows.size(); ++y) {
    if (rowText(a.rows[y]) != rowText(b.rows[y]))
      return "row " + std::to_string(y) + " text:\n  ours:    \"" + rowText(a.rows[y]) + "\"\n  libvterm: \"" +
             rowText(b.rows[y]) + "\"";
    for (size_t x = 0; x < a.rows[y].size(); ++x) {
      const Look& p = a.rows[y][x];
      const Look& q = b.rows[y][x];
      if (same(p, q)) continue;
      auto attrs = [](const Look& l) {
        return std::string(l.bold ? "b" : "-") + (l.italic ? "i" : "-") + (l.reverse ? "r" : "-") +
               (l.strike ? "s" : "-") + (l.underline ? "u" : "-") + " fg=" + l.fg + " bg=" + l.bg;
      };
      return "row " + std::to_string(y) + " cell " + std::to_string(x) + " \"" + p.text + "\": ours " + attrs(p) +
             ", libvterm " + attrs(q);
    }
  }
  if (a.cursorRow != b.cursorRow || a.cursorCol != b.cursorCol)
    return "cursor: ours " + std::to_string(a.cursorRow) + "," + std::to_string(a.cursorCol) + ", libvterm " +
           std::to_string(b.cursorRow) + "," + std::to_string(b.cursorCol);
  if (a.cursorVisible != b.cursorVisible) return "cursor visibility";
  if (a.alt != b.alt) return "alternate screen";
  return "";
}

struct Fixture {
  std::string name;
  int cols = 0, rows = 0;
};

// Every NAME-COLSxROWS.out in the folder.
std::vector<Fixture> fixtures() {
  std::vector<Fixture> out;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(kFolder.c_str()), closedir);
  if (!dir) return out;
  while (const dirent* e = readdir(dir.get())) {
    Fixture f{e->d_name};
    if (f.name.size() < 4 || f.name.substr(f.name.size() - 4) != ".out") continue;
    if (std::sscanf(f.name.c_str() + f.name.rfind('-') + 1, "%dx%d", &f.cols, &f.rows) != 2) continue;
    out.push_back(f);
  }
  std::sort(out.begin(), out.end(), [](const Fixture& a, const Fixture& b) { return a.name < b.name; });
  return out;
}

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

class Programs : public ::testing::TestWithParam<Fixture> {};

TEST_P(Programs, AgreeWithLibvterm) {
  const Fixture& f = GetParam();
  const std::string bytes = read(kFolder + "/" + f.name);
  ASSERT_FALSE(bytes.empty());
  Terminal t({.columns = f.cols, .rows = f.rows});
  Peer peer(f.cols, f.rows);
  for (size_t at = 0; at < bytes.size(); at += kCheckpoint) {
    const std::string_view chunk = std::string_view(bytes).substr(at, kCheckpoint);
    t.write(chunk);
    peer.write(chunk);
    const std::string diff = difference(ours(t), peer.snapshot());
    ASSERT_EQ(diff, "") << f.name << " after byte " << at + chunk.size();
  }
}

INSTANTIATE_TEST_SUITE_P(VtermDiff, Programs, ::testing::ValuesIn(fixtures()),
                         [](const ::testing::TestParamInfo<Fixture>& i) {
                           std::string n = i.param.name.substr(0, i.param.name.size() - 4);
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

TEST(VtermDiff, FixturesArePresent) { EXPECT_GE(fixtures().size(), 6u); }

}  // namespace
}  // namespace norvo::term
