// Real programs through the real core and the terminal view: vim with
// syntax colours and a split, `ls --color` of a prepared folder, and `cat`
// of Japanese, Chinese and Korean text, emoji and box drawing, `less`
// of a manual page's bold and underlined words, and htop. Pixel probes
// on what the view draws check what a person would notice first (a wide
// glyph squeezed into one cell, box-drawing lines that do not meet, colours
// that do not reach the cells); under `make screenshots` each scene is
// also saved for a person to look at.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QImage>
#include <QPainter>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "app/terminal/terminal_view.h"
#include "app/terminal/testing/view_shell_fixture.h"
#include "app/testing/screenshot.h"

namespace norvo::app_terminal {
namespace {

namespace tk = terminalkit;
namespace fs = std::filesystem;

// A pixel rectangle and what was found inside it.
struct Ink {
  int left = 0, top = 0, right = -1, bottom = -1;  // inclusive bounds; empty when right < left
  int pixels = 0;
  bool empty() const { return pixels == 0; }
  int width() const { return right - left + 1; }
};

int distance(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// The pixels of `area` that differ from `background`.
Ink inkIn(const QImage& image, const QRect& area, QRgb background) {
  Ink ink{area.right() + 1, area.bottom() + 1, -1, -1, 0};
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (distance(image.pixel(x, y), background) < 90) continue;
      ++ink.pixels;
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
      ink.top = std::min(ink.top, y);
      ink.bottom = std::max(ink.bottom, y);
    }
  }
  return ink;
}

// One drawing of the view: its pixels, its scale and its cell in points.
struct Drawn {
  QImage image;
  double scale, cellWidth, cellHeight;

  // A cell's rectangle in image pixels, `columns` cells wide.
  QRect cell(int column, int row, int columns = 1) const {
    const double w = cellWidth * scale, h = cellHeight * scale, inset = tk::TerminalGrid::kInset * scale;
    const int left = static_cast<int>(std::lround(inset + column * w));
    const int top = static_cast<int>(std::lround(inset + row * h));
    return QRect(left, top, static_cast<int>(std::lround(inset + (column + columns) * w)) - left,
                 static_cast<int>(std::lround(inset + (row + 1) * h)) - top);
  }
  // The default background: the inset's top left corner.
  QRgb background() const { return image.pixel(1, 1); }
};

class ProgramsScreenshot : public testing::ViewShellFixture {
 protected:
  void SetUp() override {
    ViewShellFixture::SetUp();
    if (HasFatalFailure()) return;
    type("export LANG=C.UTF-8 LC_ALL=C.UTF-8; cd; clear\r");
    ASSERT_TRUE(waitFor([&] { return screen() == "$\n" + std::string(23, '\n'); })) << screen();
  }

  fs::path home() const { return fs::path(keepers()).parent_path() / "home"; }
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

  // What the view draws now, at the window's scale (through the widget) and
  // at twice it (through the view's drawing pass into an image), each with
  // its cell size; saved as `name` and `name`-2x under `make screenshots`.
  std::vector<Drawn> drawnAtBothScales(const std::string& name) {
    view->repaint();
    app_testing::saveScreenshot(*view, name);
    QImage once = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const double windowScale = once.devicePixelRatio();
    std::vector<Drawn> drawn{{once, windowScale, view->core().cellWidth(), view->core().cellHeight()}};
    view->scaleChanged(2 * windowScale);
    QImage twice(view->size() * 2 * windowScale, QImage::Format_RGB32);
    twice.setDevicePixelRatio(2 * windowScale);
    {
      QPainter painter(&twice);
      view->drawing().draw(painter, view->core(), QRectF(view->rect()));
    }
    drawn.push_back({twice, 2 * windowScale, view->core().cellWidth(), view->core().cellHeight()});
    view->scaleChanged(windowScale);
    app_testing::saveScreenshot(twice, name + "-2x");
    return drawn;
  }
  // The first screen row holding `text`, -1 when none does.
  int rowOf(const std::string& text) const {
    const auto& rows = model->screen();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].text().find(text) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  }
  // The column where `character` begins in screen row `row`, -1 when absent.
  int columnOf(int row, const std::string& character) const {
    const auto& line = model->screen()[static_cast<std::size_t>(row)];
    for (int column = 0; column < model->columns(); ++column) {
      const auto found = line.run(column);
      if (found.column == column && found.text == character) return column;
    }
    return -1;
  }
};

TEST_F(ProgramsScreenshot, CatOfCjkEmojiAndBoxDrawing) {
  write(home() / "text.txt",
        "┌──────┬──────┐\n"
        "│ 漢字 │ 한국 │  Japanese 日本語のテキスト\n"
        "├──────┼──────┤  Chinese 中文文本\n"
        "│ 日本 │ 中文 │  Korean 한국어 텍스트\n"
        "└──────┴──────┘\n"
        "╔══╦══╗ ╭──╮ emoji 🚀😀✨👍🏽 👨‍👩‍👧 café cafe\u0301\n"
        "╚══╩══╝ ╰──╯ blocks ▀▄█▌▐ ░▒▓ braille ⠁⠂⣿⡇ powerline \ue0b0\ue0b1\ue0b2\ue0b3\n");
  type("cat text.txt\r");
  ASSERT_TRUE(waitFor([&] { return rowOf("╚══╩══╝") > 0; }) && waitForPrompt()) << screen();
  // The table follows its command line. Typed the moment the prompt shows,
  // the command has been seen once more on the row above, without its
  // prompt (an echo before bash took the keys, by the look of it), so the
  // table is placed against its own command line.
  const int top = rowOf("┌──────┬");
  ASSERT_EQ(top, rowOf("$ cat text.txt") + 1) << screen();
  ASSERT_LE(top, 2) << screen();
  const int emojiRow = rowOf("emoji"), blocksRow = rowOf("blocks");
  const int rocket = columnOf(emojiRow, "🚀"), full = columnOf(blocksRow, "█");
  ASSERT_GE(rocket, 0) << screen();
  ASSERT_GE(full, 0) << screen();

  for (const Drawn& d : drawnAtBothScales("program-cat-unicode")) {
    SCOPED_TRACE(::testing::Message() << "scale " << d.scale);
    const QRgb background = d.background();
    // Wide characters take two cells each: both cells of each carry ink,
    // and the spaces on either side of the pair stay clean.
    for (const auto& [row, pair] : std::vector<std::pair<int, std::string>>{
             {top + 1, "漢"}, {top + 1, "한"}, {top + 3, "日"}, {top + 3, "中"}}) {
      SCOPED_TRACE(pair);
      const int column = columnOf(row, pair);
      ASSERT_GE(column, 0) << screen();
      ASSERT_EQ(model->screen()[static_cast<std::size_t>(row)].run(column).width, 2);
      for (int c = column; c < column + 4; ++c) {
        EXPECT_FALSE(inkIn(d.image, d.cell(c, row), background).empty()) << "cell " << c << " is blank";
      }
      EXPECT_TRUE(inkIn(d.image, d.cell(column - 1, row), background).empty());
      EXPECT_TRUE(inkIn(d.image, d.cell(column + 4, row), background).empty());
    }

    // Box drawing joins: the top rule is one unbroken line from the
    // corner's middle to the far corner's middle, and the left edge one
    // unbroken line down through the rows from ┌ to └.
    const QRect corner = d.cell(0, top), far = d.cell(14, top);
    const Ink rule = inkIn(d.image, d.cell(3, top), background);
    ASSERT_FALSE(rule.empty());
    const int ruleY = (rule.top + rule.bottom) / 2;
    for (int x = corner.center().x() + 1; x < far.center().x(); ++x) {
      ASSERT_GE(distance(d.image.pixel(x, ruleY), background), 90) << "gap in the top rule at x " << x;
    }
    const Ink edge = inkIn(d.image, d.cell(0, top + 1), background);
    ASSERT_FALSE(edge.empty());
    const int edgeX = (edge.left + edge.right) / 2;
    for (int y = corner.center().y() + 1; y < d.cell(0, top + 4).center().y(); ++y) {
      ASSERT_GE(distance(d.image.pixel(edgeX, y), background), 90) << "gap in the left edge at y " << y;
    }
    // The full block fills its cell edge to edge and no further.
    const QRect block = d.cell(full, blocksRow);
    EXPECT_EQ(inkIn(d.image, block, background).pixels, block.width() * block.height());
    EXPECT_TRUE(inkIn(d.image, d.cell(full, blocksRow + 1), background).empty());

    // The rocket is in colour, over both of its cells.
    const QRect rocketCells = d.cell(rocket, emojiRow, 2);
    EXPECT_GT(inkIn(d.image, rocketCells, background).width(), rocketCells.width() / 2);
    int coloured = 0;
    for (int y = rocketCells.top(); y <= rocketCells.bottom(); ++y) {
      for (int x = rocketCells.left(); x <= rocketCells.right(); ++x) {
        const QColor c = QColor::fromRgb(d.image.pixel(x, y));
        if (c.hsvSaturation() > 100 && c.value() > 80) ++coloured;
      }
    }
    EXPECT_GT(coloured, 20 * d.scale * d.scale);
  }
}

// The rough hue of a colour, enough to tell ls's colours apart.
std::string hueName(const QColor& colour) {
  if (colour.value() < 80) return "black";
  if (colour.hsvSaturation() < 60) return "grey";
  const int hue = colour.hsvHue();
  if (hue < 20 || hue >= 330) return "red";
  if (hue < 70) return "yellow";
  if (hue < 160) return "green";
  if (hue < 200) return "cyan";
  if (hue < 260) return "blue";
  return "magenta";
}

TEST_F(ProgramsScreenshot, LsColorOfAPreparedFolder) {
  const fs::path folder = home() / "folder";
  fs::create_directories(folder / "src");
  fs::create_directories(folder / "shared");
  fs::permissions(folder / "shared", fs::perms::all | fs::perms::sticky_bit);
  write(folder / "notes.txt", "notes\n");
  write(folder / "run.sh", "#!/bin/sh\n");
  fs::permissions(folder / "run.sh", fs::perms::owner_all);
  write(folder / "archive.tar.gz", "");
  write(folder / "photo.png", "");
  fs::create_symlink("src", folder / "link");
  fs::create_symlink("nowhere", folder / "broken");
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);

  // The system's own colour database, as a login shell would set it.
  type("eval \"$(dircolors -b)\"; ls --color=always folder\r");
  ASSERT_TRUE(waitFor([&] { return rowOf("archive.tar.gz") > 0; }) && waitForPrompt()) << screen();
  const int row = rowOf("archive.tar.gz");
  const std::string listing = model->screen()[static_cast<std::size_t>(row)].text();

  for (const Drawn& d : drawnAtBothScales("program-ls-color")) {
    SCOPED_TRACE(::testing::Message() << "scale " << d.scale);
    // The mean colour of the ink over the first two letters of `name`,
    // and the colour behind them.
    const auto colourOf = [&](const std::string& name, bool behind) {
      const QRect area = d.cell(static_cast<int>(listing.find(name)), row, 2);
      const QRgb cellBackground = d.image.pixel(area.topLeft());
      if (behind) return QColor::fromRgb(cellBackground);
      long r = 0, g = 0, b = 0, n = 0;
      for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
          const QRgb p = d.image.pixel(x, y);
          if (distance(p, cellBackground) < 90) continue;
          r += qRed(p), g += qGreen(p), b += qBlue(p), ++n;
        }
      }
      return n ? QColor(static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n)) : QColor();
    };
    for (const auto& [name, ink, behind] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"src", "blue", "grey"},
             {"run.sh", "green", "grey"},
             {"link", "cyan", "grey"},
             {"archive", "red", "grey"},
             {"photo", "magenta", "grey"},
             {"notes", "grey", "grey"},
             {"pipe", "yellow", "black"},
             {"broken", "red", "black"},
             {"shared", "black", "green"}}) {
      SCOPED_TRACE(name);
      ASSERT_NE(listing.find(name), std::string::npos) << listing;
      EXPECT_EQ(hueName(colourOf(name, false)), ink) << colourOf(name, false).name().toStdString();
      EXPECT_EQ(hueName(colourOf(name, true)), behind) << colourOf(name, true).name().toStdString();
    }
  }
}

TEST_F(ProgramsScreenshot, VimWithSyntaxColoursAndASplit) {
  write(home() / "vimrc",
        "set nocompatible encoding=utf-8 number laststatus=2 noswapfile viminfo=\n"
        "set fillchars=vert:│ background=light\n"
        "syntax on\n");
  write(home() / "hello.c",
        "#include <stdio.h>\n"
        "\n"
        "/* Greets in three scripts. */\n"
        "static const char *kGreetings[] = {\"hello\", \"こんにちは\", \"안녕\"};\n"
        "\n"
        "int main(void) {\n"
        "  for (int i = 0; i < 3; ++i) {\n"
        "    printf(\"%s\\n\", kGreetings[i]);  // one a line\n"
        "  }\n"
        "  return 0;\n"
        "}\n");
  write(home() / "notes.txt", "漢字 and ASCII\n한국어 노트\n");
  type("vim -u vimrc -i NONE -O hello.c notes.txt\r");
  ASSERT_TRUE(waitFor([&] { return model->alternateScreen() && rowOf("notes.txt") >= 0; })) << screen();
  // vim takes keys in order: once the echo shows, everything before it is
  // drawn. Ctrl+W l puts the cursor in the notes, on 漢.
  type("\x17l:echo 'ready'\r");
  // The echo may show a frame before the cursor goes back to the window.
  ASSERT_TRUE(waitFor([&] {
    return rowOf("ready") == 23 && model->cursor().row == 0 && model->cursor().column == columnOf(0, "漢");
  })) << model->cursor().column << "," << model->cursor().row << "\n" << screen();
  const int separator = columnOf(0, "│");
  ASSERT_GT(separator, 0) << screen();
  const int comment = rowOf("Greets"), code = rowOf("int main");
  const int commentColumn = static_cast<int>(model->screen()[static_cast<std::size_t>(comment)].text().find("Greets"));
  const int keywordColumn = static_cast<int>(model->screen()[static_cast<std::size_t>(code)].text().find("int"));
  const int plainColumn = static_cast<int>(model->screen()[static_cast<std::size_t>(code)].text().find("main"));

  for (const Drawn& d : drawnAtBothScales("program-vim-split")) {
    SCOPED_TRACE(::testing::Message() << "scale " << d.scale);
    const QRgb background = d.background();
    // The split's separator is one unbroken line down the rows.
    const Ink bar = inkIn(d.image, d.cell(separator, 1), background);
    ASSERT_FALSE(bar.empty());
    const int x = (bar.left + bar.right) / 2;
    for (int y = d.cell(separator, 0).top(); y <= d.cell(separator, 20).bottom(); ++y) {
      ASSERT_EQ(d.image.pixel(x, y), d.image.pixel(x, bar.top)) << "the split changes at y " << y;
    }
    // Syntax colours reach the cells: the comment's ink differs from the
    // type's, and that from the plain text's.
    const auto inkColour = [&](int row, int column) {
      const QRect area = d.cell(column, row);
      QRgb strongest = background;
      for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
          if (distance(d.image.pixel(x, y), background) > distance(strongest, background)) {
            strongest = d.image.pixel(x, y);
          }
        }
      }
      return strongest;
    };
    EXPECT_GT(distance(inkColour(comment, commentColumn), inkColour(code, keywordColumn)), 90);
    EXPECT_GT(distance(inkColour(code, keywordColumn), inkColour(code, plainColumn)), 90);
    // The block cursor on 漢 covers both of its cells and stops there.
    const QRect wide = d.cell(model->cursor().column, 0, 2);
    const QRgb cursor = d.image.pixel(wide.left(), wide.center().y());
    EXPECT_GT(distance(cursor, background), 90);
    EXPECT_EQ(d.image.pixel(wide.right(), wide.center().y()), cursor);
    EXPECT_EQ(d.image.pixel(wide.right() + 1, wide.center().y()), background);
  }
  type(":qa!\r");
  EXPECT_TRUE(waitFor([&] { return !model->alternateScreen(); })) << screen();
}

TEST_F(ProgramsScreenshot, LessOfOverstruckText) {
  // A manual page's way of marking: a letter struck over itself is bold,
  // an underscore struck under a letter underlines it.
  std::string page = "NAME\n    ";
  for (char c : std::string("bold")) page += std::string{c, '\b', c};
  page += " and ";
  for (char c : std::string("underlined")) page += std::string{'_', '\b', c};
  page += " words\n";
  write(home() / "page.txt", page);
  type("less page.txt\r");
  ASSERT_TRUE(waitFor([&] { return rowOf("bold and underlined words") >= 0 && rowOf("(END)") >= 0; })) << screen();
  const int row = rowOf("bold and underlined words");
  const std::string text = model->screen()[static_cast<std::size_t>(row)].text();
  const int under = static_cast<int>(text.find("underlined")), bold = static_cast<int>(text.find("bold"));

  for (const Drawn& d : drawnAtBothScales("program-less")) {
    SCOPED_TRACE(::testing::Message() << "scale " << d.scale);
    const QRgb background = d.background();
    // The underline runs unbroken under all ten letters, below the ink of
    // the letters themselves, and stops there.
    const QRect word = d.cell(under, row, 10);
    int lineY = -1;
    for (int y = word.bottom(); y > word.center().y() && lineY < 0; --y) {
      if (distance(d.image.pixel(word.left(), y), background) >= 90) lineY = y;
    }
    ASSERT_GE(lineY, 0) << "no underline at the word's first cell";
    for (int x = word.left(); x <= word.right(); ++x) {
      ASSERT_GE(distance(d.image.pixel(x, lineY), background), 90) << "gap in the underline at x " << x;
    }
    EXPECT_LT(distance(d.image.pixel(word.right() + 1, lineY), background), 90);
    EXPECT_LT(distance(d.image.pixel(word.left() - 1, lineY), background), 90);
    // Bold is heavier than the same letters plain.
    const int plain = static_cast<int>(text.find("words"));
    EXPECT_GT(inkIn(d.image, d.cell(bold, row, 4), background).pixels,
              inkIn(d.image, d.cell(plain, row, 4), background).pixels * 11 / 10);
  }
  type("q");
  EXPECT_TRUE(waitForPrompt()) << screen();
}

TEST_F(ProgramsScreenshot, HtopsMetersHeaderAndKeyBar) {
  type("htop\r");
  ASSERT_TRUE(waitFor([&] { return rowOf("F10Quit") == 23 && rowOf("PID") > 0 && rowOf("Tasks") >= 0; })) << screen();
  const int header = rowOf("PID");
  const std::string keys = model->screen()[23].text();

  for (const Drawn& d : drawnAtBothScales("program-htop")) {
    SCOPED_TRACE(::testing::Message() << "scale " << d.scale);
    // The column header is a coloured band from the first cell to the
    // last (the sorted column in a colour of its own), with no seam of the
    // default background between cells along its top and bottom rows of
    // pixels.
    const QRect band = d.cell(0, header, model->columns());
    EXPECT_NE(hueName(QColor::fromRgb(d.image.pixel(band.topLeft()))), "grey");
    for (const int y : {band.top(), band.bottom()}) {
      for (int x = band.left(); x <= band.right(); ++x) {
        ASSERT_NE(d.image.pixel(x, y), d.background()) << "seam in the header at " << x << "," << y;
      }
    }
    // The key bar: each key on the default background, its label on a
    // coloured one.
    for (const char* label : {"Help", "Setup", "Quit"}) {
      SCOPED_TRACE(label);
      const QRect cell = d.cell(static_cast<int>(keys.find(label)), 23);
      EXPECT_NE(hueName(QColor::fromRgb(d.image.pixel(cell.topLeft()))), "grey");
      EXPECT_EQ(d.image.pixel(cell.left() - 2 * static_cast<int>(d.cellWidth * d.scale), cell.top()),
                d.background());
    }
  }
  type("q");
  EXPECT_TRUE(waitFor([&] { return !model->alternateScreen(); }) && waitForPrompt()) << screen();
}

}  // namespace
}  // namespace norvo::app_terminal
