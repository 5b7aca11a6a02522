/*
 * Checks how markdown runs turn into styled text, and how the widget showing that text behaves.
 * The first tests call attributedText directly and read the character formats of its spans, with
 * no widget involved. The later ones put texts in a Column, a real window laid out before the test
 * goes on, and drive them with mouse events at points looked up by the words shown there. Clicked
 * links are gathered in the column's list, so a test can tell a followed link from plain text by
 * the list's length.
 */
#include "app/help/help_text.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QTextBlock>
#include <QVBoxLayout>
#include <limits>

#include "app/help/testing/help_clicks.h"
#include "app/kit/colours.h"

namespace norvo::app_help {
namespace {

using helpbook::MarkdownRun;
using helpbook::MarkdownRuns;

MarkdownRun run(std::string text) {
  MarkdownRun r;
  r.text = std::move(text);
  return r;
}

MarkdownRun linkRun(std::string text, std::string destination) {
  MarkdownRun r = run(std::move(text));
  r.link = std::move(destination);
  return r;
}

// The last check uses one letter at the same size, so a baseline that is zero for all texts would
// not pass.
TEST(AttributedText, EmptyRunsGiveAnEmptyTextOnABaselineOfZero) {
  const AttributedText text = attributedText({}, false, Qt::black, 13.5);
  EXPECT_TRUE(text.text.isEmpty());
  EXPECT_TRUE(text.spans.empty());
  EXPECT_EQ(firstBaselineOffset(text), 0);
  EXPECT_GT(firstBaselineOffset(attributedText({run("a")}, false, Qt::black, 13.5)), 0);
}

// Each case changes one thing against the plain row, apart from code, which is set together with
// strong and emphasis to show which look wins. Code stays at normal weight and upright even in a
// bold text, and drops from 13.5 to 12.5 points.
TEST(AttributedText, EachRunKeepsItsLook) {
  struct Case {
    const char* name;
    MarkdownRun run;
    bool bold;
    bool mono;
    QFont::Weight weight;
    bool italic;
    double size;  // in the kit's points
    bool struck;
  };
  auto styled = [](auto set) {
    MarkdownRun r = run("x");
    set(r);
    return r;
  };
  const Case cases[] = {
      {"plain", run("x"), false, false, QFont::Normal, false, 13.5, false},
      {"strong", styled([](MarkdownRun& r) { r.strong = true; }), false, false, QFont::DemiBold, false, 13.5, false},
      {"bold text", run("x"), true, false, QFont::DemiBold, false, 13.5, false},
      {"emphasis", styled([](MarkdownRun& r) { r.emphasis = true; }), false, false, QFont::Normal, true, 13.5, false},
      {"code and strong",
       styled([](MarkdownRun& r) { r.code = r.strong = r.emphasis = true; }), true, true, QFont::Normal, false, 12.5,
       false},
      {"struck", styled([](MarkdownRun& r) { r.strikethrough = true; }), false, false, QFont::Normal, false, 13.5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AttributedText text = attributedText({c.run}, c.bold, Qt::darkGreen, 13.5);
    // The test stops here on a wrong count, as reading the first span of an empty list would be
    // undefined.
    ASSERT_EQ(text.spans.size(), 1u);
    const QTextCharFormat& f = text.spans[0].format;
    const QFont font = f.font();
    EXPECT_EQ(font.fixedPitch(), c.mono);
    EXPECT_EQ(font.weight(), c.weight);
    EXPECT_EQ(font.italic(), c.italic);
    // Compared through the kit's font, not with the number in the table, because the kit's points
    // need not equal the font's own point size.
    EXPECT_DOUBLE_EQ(font.pointSizeF(), app_kit::kitFont(c.size).pointSizeF());
    EXPECT_EQ(f.fontStrikeOut(), c.struck);
    // A background brush is expected just for code, so the mono column serves for this check too.
    EXPECT_EQ(f.background().style() != Qt::NoBrush, c.mono);
    EXPECT_EQ(f.foreground().color(), QColor(Qt::darkGreen));
    EXPECT_FALSE(f.fontUnderline());
  }
}

// A space in a path can be encoded, so "kept shells.md" becomes the anchor "kept%20shells.md". A
// space in a host name makes the address invalid, and that run, like one with an empty
// destination, must carry no anchor.
TEST(AttributedText, LinksBecomeAnchorsWhenTheyGiveAnAddress) {
  struct Case {
    std::string destination;
    std::optional<QString> href;
  };
  const Case cases[] = {
      {"ssh.md", "ssh.md"},
      {"#the-host-book", "#the-host-book"},
      {"https://example.org/a?b=c", "https://example.org/a?b=c"},
      {"kept shells.md", "kept%20shells.md"},
      {"http://bad host/", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    const AttributedText text = attributedText({linkRun("see", c.destination)}, false, Qt::black, 13.5);
    const QTextCharFormat& f = text.spans.at(0).format;
    EXPECT_EQ(f.isAnchor(), c.href.has_value());
    if (c.href) {
      EXPECT_EQ(f.anchorHref(), *c.href);
    }
  }
}

// A column of texts on screen, each following links into `opened`.
struct Column {
  QWidget host;
  // Owned by the host as child widgets; these pointers are valid as long as the column is.
  std::vector<HelpText*> texts;
  std::vector<QUrl> opened;

  // The openers hold the column's own address, so a column has to stay where it was made.
  explicit Column(const std::vector<MarkdownRuns>& paragraphs, int width = 320) {
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    for (const MarkdownRuns& runs : paragraphs) {
      auto* text = new HelpText(attributedText(runs, false, Qt::black, 13.5),
                                [this](const QUrl& url) { opened.push_back(url); }, &host);
      layout->addWidget(text);
      texts.push_back(text);
    }
    // Takes the spare height of the 300 high host, so the texts are not stretched apart.
    layout->addStretch(1);
    host.resize(width, 300);
    host.show();
    // Lets the layout give the texts their places before a test asks where a word lies.
    QApplication::processEvents();
  }
};

TEST(HelpTextView, AClickedLinkGoesToTheOpenerAndALinkWithoutAnAddressIsText) {
  Column column({{run("Read "), linkRun("the host book", "kept shells.md"), run(" or "),
                  linkRun("nowhere", "http://bad host/")}});
  HelpText* text = column.texts[0];
  QTest::mouseClick(text, Qt::LeftButton, {}, testing::pointOf(*text, "the host book"));
  // Stops the test if the click opened nothing, since the next line reads the first entry.
  ASSERT_EQ(column.opened.size(), 1u);
  EXPECT_EQ(column.opened[0].toString(QUrl::FullyEncoded), "kept%20shells.md");
  QTest::mouseClick(text, Qt::LeftButton, {}, testing::pointOf(*text, "nowhere"));
  // The count still being one shows that the second click reached no opener.
  EXPECT_EQ(column.opened.size(), 1u);
}

TEST(HelpTextView, ASelectionStaysInsideOneText) {
  Column column({{run("The first paragraph of two.")}, {run("The second paragraph.")}});
  HelpText* first = column.texts[0];
  HelpText* second = column.texts[1];
  const QPoint start = testing::pointOf(*first, "first");
  // The point goes through the host's coordinates into those of the first text, because a drag
  // keeps sending its moves to the widget where the button went down.
  const QPoint inSecond =
      first->mapFrom(&column.host, second->mapTo(&column.host, testing::pointOf(*second, "second")));
  QTest::mousePress(first, Qt::LeftButton, {}, start);
  // A move has no button that changed, but the left one is given as held, which is what makes it a
  // drag.
  QMouseEvent move(QEvent::MouseMove, QPointF(inSecond), first->mapToGlobal(QPointF(inSecond)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(first, &move);
  QTest::mouseRelease(first, Qt::LeftButton, {}, inSecond);
  EXPECT_TRUE(first->textCursor().hasSelection());
  // Dragging past the end selects up to the last character of the first text and no further.
  EXPECT_TRUE(first->textCursor().selectedText().endsWith("two."));
  EXPECT_FALSE(second->textCursor().hasSelection());
}

TEST(HelpTextView, TheSameTextShownAgainKeepsTheSelection) {
  const MarkdownRuns runs{run("Kept shells keep running.")};
  Column column({runs});
  HelpText* text = column.texts[0];
  text->selectAll();
  // A newly made value with equal content, so the widget has to compare what the texts hold to
  // know that nothing changed.
  text->setText(attributedText(runs, false, Qt::black, 13.5));
  EXPECT_TRUE(text->textCursor().hasSelection());
  text->setText(attributedText({run("Another text.")}, false, Qt::black, 13.5));
  EXPECT_FALSE(text->textCursor().hasSelection());
  EXPECT_EQ(text->toPlainText(), "Another text.");
}

TEST(HelpTextView, NoWidthMeasuresUnboundedLines) {
  Column column({{run("A sentence long enough to wrap at a narrow width of the column.")}});
  const HelpText& text = *column.texts[0];
  const QSize unbounded = text.fittingSize(std::nullopt);
  // NaN fails every ordered comparison, so a check such as "width <= 0" alone would let it
  // through; infinity passes as positive and needs its own handling as well.
  for (double width : {0.0, -5.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(text.fittingSize(width), unbounded) << width;
  }
  const QSize narrow = text.fittingSize(80);
  EXPECT_EQ(narrow.width(), 80);
  EXPECT_GT(unbounded.width(), 80);
  EXPECT_GT(narrow.height(), unbounded.height());
  // Layouts ask through heightForWidth, so it has to agree with the size measured for the same
  // width.
  EXPECT_EQ(text.heightForWidth(80), narrow.height());
}

TEST(HelpTextView, ThePointerIsAHandOverLinksAnIBeamOverTextAndAnArrowUnderAnotherWidget) {
  Column column({{run("Plain words then "), linkRun("a link", "ssh.md")}});
  HelpText* text = column.texts[0];
  const QPoint overLink = testing::pointOf(*text, "a link");
  const QPoint overText = testing::pointOf(*text, "Plain");
  QTest::mouseMove(text, overLink);
  EXPECT_EQ(text->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseMove(text, overText);
  EXPECT_EQ(text->cursor().shape(), Qt::IBeamCursor);

  // A widget laid over the link: a move that still reaches the text (the
  // pointer held by a drag) shows the arrow there.
  QWidget cover(&column.host);
  // An 8 by 8 square starting 4 to the left and 4 above the point, so the point lies inside it.
  cover.setGeometry(QRect(text->mapTo(&column.host, overLink) - QPoint(4, 4), QSize(8, 8)));
  cover.show();
  cover.raise();
  QApplication::processEvents();
  // pointerAt is given a position in the window's coordinates, unlike the mouse events, which use
  // the text's own.
  const QPoint inWindow = text->mapTo(text->window(), overLink);
  EXPECT_EQ(text->pointerAt(inWindow), Qt::ArrowCursor);
  // Sent straight to the text: by position alone the move would belong to the cover.
  QMouseEvent move(QEvent::MouseMove, QPointF(overLink), text->mapToGlobal(QPointF(overLink)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(text, &move);
  EXPECT_EQ(text->cursor().shape(), Qt::ArrowCursor);
}

}  // namespace
}  // namespace norvo::app_help
