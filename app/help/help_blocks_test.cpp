/*
 * Builds the help's real widgets and checks what they contain, from heading sizes to the places
 * pictures may be read from. Markdown text goes through the parser into Shown, which makes a view
 * for each block, stacks the views and shows them, so that a test can look up the labels and
 * scroll areas inside; tables, pictures and list markers are made or called directly. Pictures are
 * saved into temporary folders as the tests run. The screen scale has to be set before the
 * application starts, so one test runs this same program again with the scale in its environment.
 */
#include "app/help/help_blocks.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <filesystem>

#include "app/kit/colours.h"

namespace norvo::app_help {
namespace {

namespace fs = std::filesystem;
using helpbook::MarkdownBlock;

// The views of a Markdown text's blocks in a column `width` wide.
struct Shown {
  // Parent of the views, which it deletes with itself; the pointers in `views` own nothing.
  QWidget host;
  std::vector<HelpBlockView*> views;

  explicit Shown(std::string_view markdown, std::optional<fs::path> base = std::nullopt, int width = 500) {
    for (const MarkdownBlock& block : helpbook::MarkdownDocument::parse(markdown)) add(block, base);
    show(width);
  }
  Shown() = default;
  void add(const MarkdownBlock& block, std::optional<fs::path> base = std::nullopt) {
    views.push_back(new HelpBlockView(block, 0, std::move(base), [](const QUrl&) {}, &host));
  }
  // Stacks the views by hand, as the host has no layout: each gets the height it asks for at
  // `width`.
  void show(int width = 500) {
    int y = 0;
    for (HelpBlockView* view : views) {
      view->setGeometry(0, y, width, view->heightForWidth(width));
      // Read back from the view, since a widget's minimum or maximum size can change the height
      // that was set.
      y += view->height();
    }
    host.resize(width, std::max(y, 10));
    host.show();
    // Runs the waiting show and layout events, so that the widgets inside have their places before
    // a test looks at them.
    QApplication::processEvents();
  }
  // The texts of the labels whose text is in `among`, top to bottom.
  QStringList labels(const QStringList& among) const {
    std::vector<std::pair<int, QString>> found;
    for (auto* label : host.findChildren<QLabel*>())
      if (among.contains(label->text())) found.emplace_back(label->mapTo(&host, QPoint(0, 0)).y(), label->text());
    // findChildren goes by the widget tree, not by place, so the labels are put in order of their
    // height in the host; labels level with each other keep the order they were found in.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList out;
    for (const auto& [y, text] : found) out << text;
    return out;
  }
};

TEST(HelpBlocks, HeadingsBySizeWithABarUnderLevelOneOnly) {
  struct Case {
    int level;
    double size;
    int above;
    bool bar;
  };
  // Level 6 stands for the levels below 4, which stay at the body size. `above` is the layout's
  // top margin, and the bar shows as a second item in the layout.
  for (const Case c : {Case{1, 24, 10, true}, Case{2, 18, 10, false}, Case{3, 15, 4, false}, Case{4, 13.5, 4, false},
                       Case{6, 13.5, 4, false}}) {
    SCOPED_TRACE(c.level);
    Shown shown(std::string(static_cast<std::size_t>(c.level), '#') + " Title\n");
    ASSERT_EQ(shown.views.size(), 1u);
    HelpBlockView* view = shown.views[0];
    auto* text = view->findChild<HelpText*>();
    ASSERT_NE(text, nullptr);
    const QFont font = text->shown().spans.at(0).format.font();
    // Compared through kitFont, so the check holds whatever point size the kit makes of the
    // number.
    EXPECT_DOUBLE_EQ(font.pointSizeF(), app_kit::kitFont(c.size).pointSizeF());
    EXPECT_EQ(font.weight(), QFont::DemiBold);
    EXPECT_EQ(view->layout()->contentsMargins().top(), c.above);
    EXPECT_EQ(view->layout()->count(), c.bar ? 2 : 1);
    EXPECT_EQ(headingSize(c.level), c.size);
  }
}

TEST(HelpBlocks, BulletsFollowTheDepthAndQuotesAddNone) {
  const QStringList bullets{"•", "◦", "▪"};
  Shown nested("- one\n  - two\n    - three\n      - four\n");
  // Depths 0 to 3: the fourth level comes round to the first bullet again.
  EXPECT_EQ(nested.labels(bullets).join(""), "•◦▪•");
  Shown quoted("- outer\n\n  > - in a quote\n  >   - deeper\n");
  // The list in the quote is at depth 1 and the one inside it at 2. If the quote counted as well,
  // they would be at 2 and 3 and the result "•▪•".
  EXPECT_EQ(quoted.labels(bullets).join(""), "•◦▪");
}

TEST(HelpBlocks, OrderedListsCountFromTheirStartAndTasksShowBoxes) {
  Shown fromZero("0. zero\n1. one\n2. two\n");
  // "3." is looked for as well, to show that the count stops at the last item.
  EXPECT_EQ(fromZero.labels({"0.", "1.", "2.", "3."}), (QStringList{"0.", "1.", "2."}));
  Shown tasks("1. [x] installed\n2. [ ] configured\n");
  // A box takes the number's place, even in an ordered list. The boxes are found by their
  // accessible names.
  EXPECT_TRUE(tasks.labels({"1.", "2."}).isEmpty());
  QStringList boxes;
  for (QWidget* w : tasks.host.findChildren<QWidget*>())
    if (!w->accessibleName().isEmpty()) boxes << w->accessibleName();
  EXPECT_EQ(boxes, (QStringList{"Done", "Not done"}));
}

TEST(HelpBlocks, ListMarkers) {
  MarkdownBlock::List bullets;
  EXPECT_EQ(listMarker(bullets, 5, 0), "•");
  // Three bullets go round: depth 4 gives 4 % 3 = 1, the second one, and depth 5 the third. The
  // item's position plays no part.
  EXPECT_EQ(listMarker(bullets, 0, 4), "◦");
  EXPECT_EQ(listMarker(bullets, 0, 5), "▪");
  MarkdownBlock::List ordered{true, 7, {}};
  // Start 7 and position 2, counted from 0, make 9.
  EXPECT_EQ(listMarker(ordered, 2, 3), "9.");
}

helpbook::MarkdownRuns cell(std::string text) {
  helpbook::MarkdownRun run;
  run.text = std::move(text);
  return {run};
}

TEST(HelpBlocks, TablesFillShortRowsAndWidenForLongOnes) {
  using A = helpbook::MarkdownAlignment;
  // Two header cells, then a row one cell short and a row one cell long. The first is filled up to
  // the header's two columns, not to the three of the longest row, so (1, 2) has no cell.
  HelpTable table({A::kLeading, A::kTrailing}, {cell("Key"), cell("Action")},
                  {{cell("F1")}, {cell("a"), cell("b"), cell("c")}}, {});
  EXPECT_EQ(table.columns(), 3);
  ASSERT_NE(table.cell(1, 1), nullptr);
  EXPECT_TRUE(table.cell(1, 1)->shown().text.isEmpty());
  EXPECT_EQ(table.cell(1, 2), nullptr);
  ASSERT_NE(table.cell(2, 2), nullptr);
  EXPECT_EQ(table.cell(2, 2)->shown().text, "c");
  EXPECT_EQ(table.cell(0, 2), nullptr);
  // Bold header cells; the column's alignment, leading past the list.
  EXPECT_EQ(table.cell(0, 0)->shown().spans.at(0).format.font().weight(), QFont::DemiBold);
  EXPECT_EQ(table.cell(2, 1)->document()->begin().blockFormat().alignment(), Qt::AlignRight);
  EXPECT_EQ(table.cell(2, 2)->document()->begin().blockFormat().alignment(), Qt::AlignLeft);

  // Body rows start at grid row 1 even without a header. The header's width is then 0, so the
  // short row gets no filling although the other has two cells.
  HelpTable headless({}, {}, {{cell("x"), cell("y")}, {cell("z")}}, {});
  EXPECT_EQ(headless.cell(0, 0), nullptr);
  ASSERT_NE(headless.cell(1, 1), nullptr);
  EXPECT_EQ(headless.cell(2, 1), nullptr);
}

TEST(HelpBlocks, APictureThatCannotBeShownShowsItsTextInstead) {
  QTemporaryDir folder;
  QImage(4, 4, QImage::Format_RGB32).save(folder.filePath("here.png"));
  const fs::path base = folder.path().toStdString();
  struct Case {
    std::string source;
    std::string alt;
    std::optional<fs::path> base;
    QString shown;  // empty: the picture loads
  };
  // Without a text the source is shown in its place, and without a base folder even a picture that
  // exists is not read.
  const Case cases[] = {
      {"here.png", "A picture", base, ""},
      {"gone.png", "A picture", base, "A picture"},
      {"gone.png", "", base, "gone.png"},
      {"here.png", "A picture", std::nullopt, "A picture"},
      {"../here.png", "Outside", base / "sub", "Outside"},
  };
  // With this folder there, "../here.png" leads to the real picture one level up, so only the rule
  // against leaving the base can keep it from loading.
  fs::create_directory(base / "sub");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    HelpPicture picture({c.source, c.alt, std::nullopt}, c.base);
    EXPECT_EQ(picture.loaded(), c.shown.isEmpty());
    if (!c.shown.isEmpty()) {
      ASSERT_NE(picture.standIn(), nullptr);
      EXPECT_EQ(picture.standIn()->text(), c.shown);
    } else {
      EXPECT_EQ(picture.accessibleName(), QString::fromStdString(c.alt));
    }
  }
}

TEST(HelpBlocks, PicturesAreReadFromTheHelpFolderOnly) {
  QTemporaryDir outside;
  QTemporaryDir folder;
  const fs::path base = folder.path().toStdString();
  fs::create_directory(base / "pictures");
  // A link inside the folder that leads out of it: "away/a.png" has no ".." in it and must be
  // refused for where it ends.
  fs::create_directory_symlink(outside.path().toStdString(), base / "away");
  // No a.png is made, so the path is judged without the file being there. The expected path is
  // resolved too, as the temporary folder may itself lie behind a link.
  EXPECT_EQ(pictureFile(base, "pictures/a.png"), fs::weakly_canonical(base / "pictures/a.png"));
  for (const char* source : {"../a.png", "pictures/../../a.png", "/etc/hostname", "file:///etc/hostname", "away/a.png",
                             "", "."}) {
    EXPECT_EQ(pictureFile(base, source), std::nullopt) << source;
  }
}

// The scale of the screen decides how wide a picture may be: run with
// QT_SCALE_FACTOR=2 by the test below.
TEST(HelpBlocksScaled, APictureIsNeverDrawnLargerThanItsPixels) {
  if (qgetenv("QT_SCALE_FACTOR") != "2") GTEST_SKIP() << "runs at scale 2 only";
  QTemporaryDir folder;
  QImage(800, 400, QImage::Format_RGB32).save(folder.filePath("wide.png"));
  HelpPicture picture({"wide.png", "Wide", std::nullopt}, fs::path(folder.path().toStdString()));
  ASSERT_TRUE(picture.loaded());
  EXPECT_DOUBLE_EQ(picture.devicePixelRatioF(), 2.0);
  // 800 pixels at two to a point make 400 points, and the height follows: at a width of 300 it is
  // 300 * 400 / 800 = 150.
  EXPECT_DOUBLE_EQ(picture.naturalWidth(), 400);
  EXPECT_EQ(picture.sizeHint(), QSize(400, 200));
  EXPECT_EQ(picture.heightForWidth(1000), 200);  // never scaled up
  EXPECT_EQ(picture.heightForWidth(300), 150);   // scaled down to fit
  EXPECT_EQ(picture.maximumWidth(), 400);
}

TEST(HelpBlocks, PicturesAtScaleTwo) {
  // Keeps a run that is already at scale 2 from starting another.
  if (qgetenv("QT_SCALE_FACTOR") == "2") GTEST_SKIP();
  QProcess run;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_SCALE_FACTOR", "2");
  // The second run then needs no display.
  env.insert("QT_QPA_PLATFORM", "offscreen");
  run.setProcessEnvironment(env);
  run.setProcessChannelMode(QProcess::MergedChannels);
  run.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=HelpBlocksScaled.*"});
  ASSERT_TRUE(run.waitForFinished(60000));
  const QString out = QString::fromLocal8Bit(run.readAll());
  EXPECT_EQ(run.exitCode(), 0) << out.toStdString();
  // A skipped test also exits with 0, so the count of passed tests shows that the scaled one
  // really ran.
  EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

TEST(HelpBlocks, HtmlShowsItsSourceAndCodeScrollsSideways) {
  // 200 characters on one line cannot fit into 300 points, so the code has to scroll.
  Shown shown("<div class=\"note\">kept</div>\n\n```sh\n" + std::string(200, 'x') + "\n```\n", std::nullopt, 300);
  EXPECT_FALSE(shown.labels({"<div class=\"note\">kept</div>"}).isEmpty());
  QScrollArea* scroll = shown.views[1]->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  auto* code = qobject_cast<QLabel*>(scroll->widget());
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->text(), QString(200, 'x'));
  EXPECT_TRUE(code->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_FALSE(code->wordWrap());
  EXPECT_GT(scroll->horizontalScrollBar()->maximum(), 0);
  EXPECT_LE(scroll->width(), 300);
}

}  // namespace
}  // namespace norvo::app_help
