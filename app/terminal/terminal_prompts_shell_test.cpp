// Prompt jumps, output selection, prompt bars and summaries on the commands
// that a real bash with the project's shell integration marks, through the
// core.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <QPainter>

#include "app/terminal/terminal_view_drawing.h"
#include "app/terminal/testing/shell_fixture.h"

namespace norvo::app_terminal {
namespace {

namespace tk = terminalkit;

// Each test drives a real shell through the fixture's model first, and only then sizes the core
// and attaches the model to it. The tests therefore read marks that a finished session has left,
// not ones still arriving.
class PromptsShell : public testing::ShellFixture {
 protected:
  bool withIntegration() const override { return true; }

  // Types `line` at a fresh prompt and waits for the next one.
  void run(const std::string& line) {
    // Counted before typing, because the wait below is for one prompt more than this.
    const std::size_t prompts = model->promptRows().size();
    type(line + "\r");
    ASSERT_TRUE(waitFor([&] {
      const auto& list = model->commands();
      // The command typed at the last of N prompts is entry N - 1, so the first run has prompts ==
      // 1 and waits for a second prompt row and for list[0].end. Waiting for the end as well as
      // the prompt means later checks find the command finished.
      return model->promptRows().size() == prompts + 1 && list.size() >= prompts && list[prompts - 1].end;
    })) << screen();
  }
  // Draws the whole core off screen and samples one pixel near the left edge, halfway down the
  // given row. The row counts as topLine() does, without the history base, and has to be in view.
  QColor barAt(std::int64_t row) {
    QImage image(static_cast<int>(core->bounds.width), static_cast<int>(core->bounds.height),
                 QImage::Format_ARGB32_Premultiplied);
    {
      // The inner scope ends the painter before the image is read.
      QPainter painter(&image);
      drawing.draw(painter, *core, QRectF(0, 0, core->bounds.width, core->bounds.height));
    }
    const double y = 6 + static_cast<double>(row - core->topLine()) * core->cellHeight() + core->cellHeight() / 2;
    return image.pixelColor(3, static_cast<int>(y));
  }
  // A point two units below the top of the row; the default x of 3 is the same one barAt samples.
  tk::TerminalPoint pointAt(std::int64_t row, double x = 3) const {
    return {x, 6 + static_cast<double>(row - core->topLine()) * core->cellHeight() + 2};
  }

  std::shared_ptr<tk::TerminalViewCore> core = tk::TerminalViewCore::make(13, 1);
  TerminalViewDrawing drawing;
};

TEST_F(PromptsShell, JumpsSelectionBarsAndSummaries) {
  startIntegratedShell();
  ASSERT_TRUE(waitFor([&] { return model->promptRows().size() == 1; })) << screen();
  run("seq 40");
  run("printf 'a\\nb\\nc\\n'");
  run("sh -c 'echo bad; exit 2'");
  // Room for 80 columns by 24 rows, the grid the jumps and bars below are worked out on.
  core->bounds = tk::TerminalGrid::contentSize(80, 24, core->font().metrics);
  core->setModel(model);
  const std::vector<std::int64_t> p = model->promptRows();
  ASSERT_EQ(p.size(), 4u);
  ASSERT_GT(core->historyCount(), 10) << "seq 40 left history";
  // Prompt rows, topLine() and scrollTo() count without this base, while jump results,
  // jumpedPrompt and selections include it. Comparisons below add it on one side for that reason.
  const std::int64_t base = model->historyBase();

  // From the live screen: back over every prompt but the one typed at.
  EXPECT_FALSE(core->jumpToPrompt(false)) << "nothing after the live screen";
  // Three commands leave four prompts, and p[3] is the one being typed at, so the first jump back
  // lands on p[2].
  EXPECT_EQ(core->jumpToPrompt(true), std::optional(p[2] + base));
  EXPECT_EQ(core->scrollOffset(), 0) << "a prompt on the live screen keeps it";
  EXPECT_EQ(core->jumpToPrompt(true), std::optional(p[1] + base));
  EXPECT_EQ(core->jumpToPrompt(true), std::optional(p[0] + base));
  EXPECT_EQ(core->topLine(), p[0]);
  EXPECT_FALSE(core->jumpToPrompt(true));
  EXPECT_EQ(core->jumpedPrompt, std::optional(p[0] + base)) << "a refused jump changes nothing";
  EXPECT_EQ(core->jumpToPrompt(false), std::optional(p[1] + base));
  EXPECT_EQ(core->jumpToPrompt(false), std::optional(p[2] + base));
  EXPECT_EQ(core->jumpToPrompt(false), std::optional(p[3] + base));
  EXPECT_FALSE(core->jumpToPrompt(false));
  // Running out of newer prompts leaves no jump behind, unlike the refused jump at the oldest
  // prompt, which kept p[0].
  EXPECT_FALSE(core->jumpedPrompt);
  EXPECT_EQ(core->scrollOffset(), 0);

  // Scrolled back without a jump: the prompts around the top row.
  core->scrollTo(p[0] + 5);
  // The row p[0] + 5 lies inside the 40 lines of seq output, so p[0] is the nearest prompt above
  // and p[1] the nearest below.
  EXPECT_EQ(core->jumpToPrompt(true), std::optional(p[0] + base));
  // Scrolling again drops the jump just made; otherwise the next one would start from p[0] and not
  // from the top row.
  core->scrollTo(p[0] + 5);
  EXPECT_EQ(core->jumpToPrompt(false), std::optional(p[1] + base));

  // The printf's output: three lines, the last newline left out.
  ASSERT_TRUE(core->selectOutput({}, true));
  const tk::TerminalCommand printf = *core->command({}, true);
  ASSERT_TRUE(printf.outputStart && printf.outputEnd);
  // With a, b and c on lines s to s + 2, the last newline puts the end at column 0 of line s + 3.
  // The selection stops at the full width of s + 2 instead.
  EXPECT_EQ(printf.outputEnd->line, printf.outputStart->line + 3);
  EXPECT_EQ(printf.outputEnd->column, 0);
  EXPECT_EQ(core->selection, (tk::TerminalSelection{{printf.outputStart->line + base, 0},
                                                    {printf.outputStart->line + 2 + base, model->columns()},
                                                    tk::TerminalSelection::Granularity::character}));
  EXPECT_EQ(core->selectedText(), std::optional<std::string>("a\nb\nc"));
  core->selection.reset();

  // Bars: the jumped prompt in the theme's selection colour, the failure red,
  // finished commands faint, the running prompt none.
  const tk::TerminalThemeColors& colors = core->theme.colors();
  const QColor background = qColor({colors.background, 1});
  // Thirty parts foreground to seventy background in each channel: 100 over 200 gives 170.
  auto faint = [&] {
    const auto mix = [](int a, int b) { return static_cast<int>(std::lround(a * 0.3 + b * 0.7)); };
    return QColor(mix(tk::redOf(colors.foreground), tk::redOf(colors.background)),
                  mix(tk::greenOf(colors.foreground), tk::greenOf(colors.background)),
                  mix(tk::blueOf(colors.foreground), tk::blueOf(colors.background)));
  }();
  // Allows three steps a channel for rounding when colours are blended.
  auto near = [](const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
           std::abs(a.blue() - b.blue()) <= 3;
  };
  core->jumpToPrompt(false);  // p[2], with p[3] on view too
  ASSERT_EQ(core->jumpedPrompt, std::optional(p[2] + base));
  core->jumpToPrompt(true);   // p[1]
  EXPECT_TRUE(near(barAt(p[1]), qColor({colors.selection.value_or(colors.foreground), 1}))) << barAt(p[1]).name().toStdString();
  EXPECT_TRUE(near(barAt(p[2]), QColor(0xDB, 0x33, 0x2E))) << barAt(p[2]).name().toStdString();
  // The same row is sampled before and after, so only the forgotten jump can account for the
  // change of colour.
  core->scrollTo(p[1]);  // forgets the jump
  EXPECT_TRUE(near(barAt(p[1]), faint)) << barAt(p[1]).name().toStdString();
  // The last seven rows run from p[1] to p[3], so the live screen shows the bars and summaries of
  // all three prompts.
  core->scrollTo(core->liveTop());
  EXPECT_TRUE(near(barAt(p[3]), background)) << "the prompt typed at has no end yet";

  // Summaries beside the bars.
  const auto summary = core->commandSummary(pointAt(p[2]));
  ASSERT_TRUE(summary);
  // Only the start is compared, since the running time that follows varies.
  EXPECT_TRUE(summary->starts_with("sh -c 'echo bad; exit 2'\nFailed with exit status 2, ran ")) << *summary;
  const auto succeeded = core->commandSummary(pointAt(p[1])).value_or("");
  EXPECT_TRUE(succeeded.starts_with("printf 'a\\nb\\nc\\n'\nSucceeded")) << succeeded;
  // Three units further right is already off the bar, and the unfinished command at p[3] has no
  // summary either.
  EXPECT_FALSE(core->commandSummary(pointAt(p[2], 6)));
  EXPECT_FALSE(core->commandSummary(pointAt(p[3])));

  // A full-screen program: jumps and selection do nothing.
  type("printf '\\033[?1049h'; read x\r");
  // The read keeps the shell on the alternate screen until the Enter at the end of the test.
  ASSERT_TRUE(waitFor([&] { return model->alternateScreen(); }));
  EXPECT_FALSE(core->jumpToPrompt(true));
  EXPECT_FALSE(core->selectOutput({}, true));
  type("\r");
}


// gcc's errors and a python3 traceback in a project: mentions keyed by the
// prompt's folder, each asked once, and once answered a link to the file.
TEST_F(PromptsShell, CompilerAndTracebackMentionsAreAskedOncePerKey) {
  const std::filesystem::path project = std::filesystem::path(keepers()).parent_path() / "home" / "proj";
  std::filesystem::create_directories(project / "src");
  std::ofstream(project / "src" / "bad.c") << "int main(void) {\n  return 0\n}\n";
  std::ofstream(project / "tool.py") << "def f():\n    raise ValueError('no')\n\nf()\n";
  startIntegratedShell();
  ASSERT_TRUE(waitFor([&] { return model->promptRows().size() == 1; })) << screen();
  // Run first, so that the gcc and python3 commands sit under prompts whose folder is the project.
  run("cd " + project.string());
  run("gcc -c src/bad.c -o /dev/null");
  run("python3 tool.py");
  core->bounds = tk::TerminalGrid::contentSize(80, 24, core->font().metrics);
  core->setModel(model);

  std::map<std::string, int> asked;
  // Answers at once, with one entry for the one path asked: the full path if the file exists, an
  // empty string if not. The key joins folder and path, so the same name under two folders counts
  // as two questions.
  core->askPaths = [&](const std::string& folder, const std::vector<std::string>& paths,
                       tk::TerminalHooks::PathsAnswer answer) {
    ASSERT_EQ(paths.size(), 1u);
    ++asked[folder + '\n' + paths[0]];
    const std::filesystem::path file = std::filesystem::path(folder) / paths[0];
    answer(std::vector<std::string>{std::filesystem::exists(file) ? file.string() : ""});
  };
  std::optional<tk::TerminalPoint> onBadC;
  // Probes the middle of every cell. A mention such as src/bad.c covers several cells, so a
  // question repeated for each of them would push its count past one.
  for (int row = 0; row < 24; ++row) {
    for (int column = 0; column < 80; ++column) {
      const tk::TerminalPoint point{6 + (column + 0.5) * core->cellWidth(), 6 + (row + 0.5) * core->cellHeight()};
      const auto found = core->mention(point);
      if (!found) continue;
      core->link(point);
      // gcc also names the file without a line number, so the line is checked to pick the error
      // itself.
      if (found->mention.path == "src/bad.c" && found->mention.line == 2) onBadC = point;
    }
  }
  std::set<std::string> paths;
  for (const auto& [key, times] : asked) {
    EXPECT_EQ(times, 1) << key;
    const std::string folder = key.substr(0, key.find('\n'));
    const std::string path = key.substr(key.find('\n') + 1);
    // gcc's and python's mentions come under prompts in the project.
    if (path == "src/bad.c" || path.ends_with("tool.py")) {
      EXPECT_TRUE(folder.ends_with("/proj")) << key;
    }
    paths.insert(path);
  }
  EXPECT_TRUE(paths.contains("src/bad.c")) << screen();
  // Matched by its ending, as a traceback may give the script's path in full.
  EXPECT_TRUE(std::any_of(paths.begin(), paths.end(), [](const std::string& p) { return p.ends_with("tool.py"); }))
      << screen();
  ASSERT_TRUE(onBadC) << screen();
  // Asked again now that the path has been answered, so the link can carry the file.
  const auto link = core->link(*onBadC);
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->file && link->file->ends_with("/proj/src/bad.c")) << link->url;
  EXPECT_TRUE(link->url.starts_with("file://") && link->url.find("/proj/src/bad.c#L2C") != std::string::npos)
      << link->url;
}

}  // namespace
}  // namespace norvo::app_terminal
