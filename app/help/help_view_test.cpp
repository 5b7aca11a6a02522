// The help page on a real X server (Xvfb), driven by synthesized clicks and
// typing, over help folders the tests write and over the shipped book.
#include "app/help/help_view.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <fstream>

#include "app/help/help_blocks.h"
#include "app/help/testing/help_clicks.h"
#include "app/kit/components.h"
#include "app/kit/dialog_sheet.h"
#include "app/kit/dialog_view.h"
#include "app/kit/testing/under_x.h"

namespace norvo::app_help {
namespace {

namespace fs = std::filesystem;
// Presence alone counts: qEnvironmentVariableIsSet is true even when the variable is set to an
// empty value.
constexpr const char* kUnderX = "NORVO_HELP_UNDER_X";
bool underX() { return qEnvironmentVariableIsSet(kUnderX); }

// The window's search text, as the window model holds it.
struct SearchText : base::Observable {
  std::string value;
  // Equal text returns before notify(), which ends the round trip between field and model: a
  // change that comes back to here as the same text tells nobody again.
  void set(const std::string& text) {
    if (text == value) return;
    value = text;
    notify();
  }
};

// Filler that makes a document taller than the 640 pixel window. A count of 2 gives two sentences
// numbered 0 and 1, and the empty line after each makes it a Markdown paragraph, and so a block,
// of its own.
std::string paragraphs(int count, const std::string& word) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "A paragraph about " + word + " number " + std::to_string(i) + ".\n\n";
  return out;
}

// A help folder of three documents in two groups.
void writeBook(const fs::path& folder) {
  // The stream is a temporary, so the file is flushed and closed when the statement ends, before
  // the library reads the folder.
  auto write = [&folder](const char* name, const std::string& text) { std::ofstream(folder / name) << text; };
  // The order of the links here is the order in which the tests expect the rows, and the first of
  // them is the document the page opens on.
  write("contents.md",
        "# Help\n\n## Basics\n- [Getting started](start.md)\n- [Long pages](long.md)\n\n## Reference\n- [Links](links.md)\n");
  // Three shapes of link: to a heading of the same document, to a heading of another, and to a
  // document alone. The 30 paragraphs after "Details" leave enough below the heading for it to be
  // scrolled right to the top edge.
  write("start.md", "# Getting started\n\n> Author: Test · Last updated: 2026-01-02\n\nGo to [the details](#details), "
                    "to [the end of the long page](long.md#far-down) or [the links](links.md).\n\n" +
                        paragraphs(30, "starting") + "## Details\n\nThe details of Port Forwards.\n\n" +
                        paragraphs(30, "details"));
  // "Far down" has one short paragraph after it, so its heading lies too near the end to reach the
  // top of the viewport.
  write("long.md", "# Long pages\n\n" + paragraphs(200, "length") + "## Far down\n\nThe end.\n");
  // The two source paths name no file of this folder, so they resolve to missing documents; the
  // third link leads out of the help.
  write("links.md", "# Links\n\nSee [the source](src/app.cpp), [another](tools/other.cpp) and "
                    "[the web](https://example.org/help).\n");
}

class HelpPageX : public ::testing::Test {
 protected:
  // A skip here keeps the test body from running, but TearDown() still runs, with a null window_
  // that it can reset without effect.
  void SetUp() override {
    if (!underX()) GTEST_SKIP() << "runs under Xvfb";
  }
  // Deleting the window deletes the view with it, while the navigation, library and search text
  // that the view was given still exist. view_ dangles from here on.
  void TearDown() override {
    window_.reset();
    QApplication::processEvents();
  }

  // Has to run before make(), which passes the address of library_'s content on to the view. The
  // reference stays good as long as library_ is not assigned again.
  const helpbook::HelpLibrary& testBook() {
    writeBook(folder());
    auto loaded = helpbook::HelpLibrary::load(folder(), "Norvo 1.0");
    EXPECT_TRUE(loaded.has_value());
    library_ = std::move(*loaded);
    return *library_;
  }
  fs::path folder() const { return dir_.path().toStdString(); }

  // Shows the page in a window wired to the fixture: the search text lives in search_ and outside
  // links collect in opened_. A null library gives the page of a build without help. It returns
  // once the window is exposed and scrolling has ended, so that callers can read positions at
  // once.
  HelpView& make(const helpbook::HelpLibrary* library) {
    window_ = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    HelpView::Search search;
    search.get = [this] { return search_.value; };
    search.set = [this](const std::string& text) { search_.set(text); };
    // Through this the page hears of a text set from outside its field, as the search test does at
    // its end.
    search.changed = &search_;
    view_ = new HelpView({&navigation_, library, folder(), "Norvo"}, std::move(search),
                         [this](const std::string& url) { opened_.push_back(url); }, window_.get());
    layout->addWidget(view_);
    window_->resize(1000, 640);
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    settle();
    return *view_;
  }
  // The macro runs the event loop until scrolling stops. After five seconds it records a failure
  // and returns from settle() alone, so the calling test goes on. The pass after it delivers
  // events still queued.
  void settle() {
    QTRY_VERIFY_WITH_TIMEOUT(!view_->scrolling(), 5000);
    QApplication::processEvents();
  }

  // Null when the list has no row of that name; the file must be written as in the contents, such
  // as "long.md".
  QAbstractButton* row(const std::string& file) const {
    return view_->findChild<QAbstractButton*>(QString::fromStdString("help.document." + file));
  }
  // The 14 characters cut off are those of "help.document.". isHidden() looks at the row's own
  // flag, so a row that is merely scrolled out of view still counts.
  QStringList rows() const {
    QStringList out;
    for (auto* b : view_->findChildren<QAbstractButton*>())
      if (b->objectName().startsWith("help.document.") && !b->isHidden()) out << b->objectName().mid(14);
    return out;
  }
  // Gives a list, not one name, so that a test can tell no marked row from one and from several.
  QStringList selectedRows() const {
    QStringList out;
    for (const QString& file : rows())
      if (row(file.toStdString())->property("selected").toBool()) out << file;
    return out;
  }
  int scrollTop() const { return view_->documentScroll()->verticalScrollBar()->value(); }
  // Measured in the scrolled widget, the same scale as the scroll bar's value: when it equals
  // scrollTop(), the block touches the top edge of the viewport.
  int blockTop(std::size_t index) const {
    return view_->blocks().at(index)->mapTo(view_->documentScroll()->widget(), QPoint(0, 0)).y();
  }
  // The href must match the document's spelling exactly. When no text holds it, the assertion
  // leaves only this helper: nothing is clicked, and the test goes on with the failure recorded.
  void click(const QString& href) {
    auto [text, point] = testing::linkTo(*view_, href);
    ASSERT_NE(text, nullptr) << href.toStdString();
    QTest::mouseClick(text, Qt::LeftButton, {}, point);
    settle();
  }
  // Replaces what the field holds: the old text is selected and removed by Backspace, then the
  // keys arrive one by one, so the page also searches for each beginning of the text on the way.
  void type(const QString& text) {
    QLineEdit* field = view_->searchField()->field();
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
    QApplication::processEvents();
  }
  // Events run first, so that a card raised or dismissed by the last step is taken into account. A
  // card that exists but is hidden counts as none.
  app_kit::NVDialog* card() {
    QApplication::processEvents();
    auto* c = view_->sheet()->card();
    return c != nullptr && c->isVisible() ? c : nullptr;
  }

  QTemporaryDir dir_;
  std::optional<helpbook::HelpLibrary> library_;
  helpbook::HelpNavigation navigation_;
  SearchText search_;
  std::vector<std::string> opened_;
  // Declared after the library, navigation and search text, so it is destroyed before them.
  std::unique_ptr<QWidget> window_;
  HelpView* view_ = nullptr;
};

TEST_F(HelpPageX, WithoutHelpOnlyItsAbsenceShows) {
  HelpView& view = make(nullptr);
  EXPECT_EQ(view.objectName(), "help.page");
  auto labels = view.findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 1);
  EXPECT_EQ(labels[0]->text(), "Help is not in this build.");
  const QPoint centre = labels[0]->mapTo(&view, labels[0]->rect().center());
  // Halving odd widths and heights rounds, hence the tolerance of two pixels.
  EXPECT_NEAR(centre.x(), view.width() / 2, 2);
  EXPECT_NEAR(centre.y(), view.height() / 2, 2);
  EXPECT_TRUE(rows().isEmpty());
  EXPECT_EQ(view.searchField(), nullptr);
}

TEST_F(HelpPageX, TheFirstDocumentShowsAtItsTopAndItsRowGoesThereAgain) {
  HelpView& view = make(&testBook());
  EXPECT_EQ(rows(), (QStringList{"start.md", "long.md", "links.md"}));
  EXPECT_EQ(view.shownFile(), "start.md");
  EXPECT_EQ(selectedRows(), QStringList{"start.md"});
  EXPECT_EQ(scrollTop(), 0);
  EXPECT_FALSE(view.backButton()->isEnabled());
  EXPECT_FALSE(view.forwardButton()->isEnabled());

  // Scrolling away, then going to another document and back, leaves a forward step for the click
  // below to drop.
  view.documentScroll()->verticalScrollBar()->setValue(300);
  navigation_.go("long.md", std::nullopt, *library_);
  navigation_.goBack(*library_);
  settle();
  // Without a forward step here, the later check that the click empties the list would prove
  // nothing.
  ASSERT_FALSE(navigation_.forward().empty());
  const auto back = navigation_.back();
  const auto serial = navigation_.serial();
  view.documentScroll()->verticalScrollBar()->setValue(300);
  // The row of the document already shown is clicked. The place stays the same, so the back list
  // gains nothing, yet the serial rises, the forward list goes and the page returns from 300 to 0.
  QTest::mouseClick(row("start.md"), Qt::LeftButton);
  settle();
  EXPECT_EQ(navigation_.back(), back);
  EXPECT_TRUE(navigation_.forward().empty());
  EXPECT_GT(navigation_.serial(), serial);
  EXPECT_EQ(scrollTop(), 0);
  EXPECT_FALSE(view.forwardButton()->isEnabled());
}

TEST_F(HelpPageX, AnAnchorLinkScrollsToItsBlockAndBackReturnsToTheTop) {
  HelpView& view = make(&testBook());
  click("#details");
  ASSERT_EQ(navigation_.place()->anchor, "details");
  // The index comes from the parsed document and is used on the view's widgets, which works
  // because the view has one widget for each block, in the same order.
  const std::size_t details = *helpbook::MarkdownDocument::blockIndex("details", library_->document("start.md")->blocks());
  EXPECT_EQ(scrollTop(), blockTop(details));
  // A heading at position 0 would meet the equality above without any scrolling.
  EXPECT_GT(scrollTop(), 0);
  EXPECT_TRUE(view.backButton()->isEnabled());
  QTest::mouseClick(view.backButton(), Qt::LeftButton);
  settle();
  EXPECT_EQ(scrollTop(), 0);
  EXPECT_TRUE(view.forwardButton()->isEnabled());
  QTest::mouseClick(view.forwardButton(), Qt::LeftButton);
  settle();
  EXPECT_EQ(scrollTop(), blockTop(details));
}

TEST_F(HelpPageX, AnAnchorFarDownInAnotherDocumentScrollsThere) {
  HelpView& view = make(&testBook());
  // A first visit at the top shows that the last block is not built yet, so the jump further down
  // has to reach past blocks that have not been in view.
  navigation_.go("long.md", std::nullopt, *library_);
  settle();
  EXPECT_TRUE(view.blocks().front()->built());
  EXPECT_FALSE(view.blocks().back()->built()) << "blocks are built as they come into view";
  // The link to be clicked stands in start.md, so that document has to be shown again.
  navigation_.goBack(*library_);
  settle();
  click("long.md#far-down");
  EXPECT_EQ(view.shownFile(), "long.md");
  // The document is a title, 200 paragraphs, the heading and "The end.", 203 blocks in all; size()
  // - 2 is 201, the heading.
  const std::size_t far = view.blocks().size() - 2;
  QScrollBar* bar = view.documentScroll()->verticalScrollBar();
  // The bar cannot pass its maximum, so near the end of the document the heading comes to rest
  // below the top edge instead of on it.
  EXPECT_EQ(scrollTop(), std::min(blockTop(far), bar->maximum()));
  // 5000 is 25 pixels for each of the 200 paragraphs, which rules out a jump measured over
  // collapsed blocks.
  EXPECT_GT(scrollTop(), 5000);
  const int viewport = view.documentScroll()->viewport()->height();
  // Wherever the bar came to rest, the top of the heading must lie inside the viewport.
  EXPECT_GE(blockTop(far), scrollTop());
  EXPECT_LT(blockTop(far), scrollTop() + viewport);
}

TEST_F(HelpPageX, SearchesNarrowTheListWithoutMovingTheDocument) {
  HelpView& view = make(&testBook());
  // Blanks reach the model as typed but narrow nothing.
  type("   ");
  EXPECT_EQ(search_.value, "   ");
  EXPECT_EQ(rows().size(), 3);
  EXPECT_EQ(view.noMatch(), nullptr);
  // Neither the order nor the case of the words matters: start.md holds "Port Forwards".
  type("FORWARDS port");
  EXPECT_EQ(rows(), QStringList{"start.md"});
  // Each word has to be found: start.md has "end" in a link's text but no "length", so it drops
  // out.
  type("length END");
  EXPECT_EQ(rows(), QStringList{"long.md"});
  EXPECT_EQ(view.shownFile(), "start.md");  // shown, though no row is listed for it
  EXPECT_TRUE(selectedRows().isEmpty());
  // The message below quotes the text as typed, with both blanks, though the search takes it as
  // two words.
  type("zebra  crossing");
  EXPECT_TRUE(rows().isEmpty());
  ASSERT_NE(view.noMatch(), nullptr);
  EXPECT_EQ(view.noMatch()->text(), "No document holds \u201Czebra  crossing\u201D.");
  EXPECT_EQ(view.shownFile(), "start.md");
  // The window's text changed elsewhere reaches the field.
  search_.set("");
  QApplication::processEvents();
  EXPECT_EQ(view.searchField()->text(), "");
  EXPECT_EQ(rows().size(), 3);
}

TEST_F(HelpPageX, ALinkToADocumentTheHelpLacksRaisesTheAlert) {
  HelpView& view = make(&testBook());
  QTest::mouseClick(row("links.md"), Qt::LeftButton);
  settle();
  const auto serial = navigation_.serial();
  click("src/app.cpp");
  app_kit::NVDialog* alert = card();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->content().title, "Not in Help");
  EXPECT_EQ(alert->content().paragraphs,
            std::vector<std::string>{"\u201Csrc/app.cpp\u201D is a document of Norvo's source, not of its help."});
  // Answering with the first action clears the missing document and leaves both place and serial
  // as they were before the link.
  alert->choose(0);
  QTRY_VERIFY(card() == nullptr);
  EXPECT_EQ(navigation_.missing(), std::nullopt);
  EXPECT_EQ(view.shownFile(), "links.md");
  EXPECT_EQ(navigation_.serial(), serial);

  click("tools/other.cpp");
  QTRY_VERIFY(card() != nullptr);
  EXPECT_EQ(card()->content().paragraphs.at(0), "\u201Ctools/other.cpp\u201D is a document of Norvo's source, not of its help.");
  // Escape has to clear the missing document just as the button does.
  card()->escape();
  QTRY_VERIFY(card() == nullptr);
  EXPECT_EQ(navigation_.missing(), std::nullopt);
}

TEST_F(HelpPageX, AnOutsideLinkGoesToTheWindowsOpener) {
  make(&testBook());
  QTest::mouseClick(row("links.md"), Qt::LeftButton);
  settle();
  // Back list and serial are noted before the click, to show that an outside link is not a step of
  // the navigation.
  const auto back = navigation_.back();
  const auto serial = navigation_.serial();
  click("https://example.org/help");
  EXPECT_EQ(opened_, std::vector<std::string>{"https://example.org/help"});
  EXPECT_EQ(navigation_.back(), back);
  EXPECT_EQ(navigation_.serial(), serial);
  EXPECT_EQ(navigation_.place()->file, "links.md");
}

TEST_F(HelpPageX, TheShippedBookShowsEveryDocument) {
  const fs::path shipped = NORVO_BINARY_DIR "/share/norvo/help";
  auto loaded = helpbook::HelpLibrary::load(shipped, "Norvo 1.0");
  ASSERT_TRUE(loaded.has_value());
  library_ = std::move(*loaded);
  HelpView& view = make(&*library_);
  // Clicking through the rows lays out each document in a real page; equal counts mean that no
  // parsed block was left without a widget.
  for (const helpbook::HelpDocument* document : library_->allDocuments()) {
    QTest::mouseClick(row(document->file()), Qt::LeftButton);
    settle();
    EXPECT_EQ(view.shownFile(), document->file());
    EXPECT_EQ(view.blocks().size(), document->blocks().size());
  }
}

// In a plain run the page tests above skip themselves, and this one starts them again with the
// variable on a 1280 by 900 screen, which the 1000 by 640 window fits into. Within such a run it
// skips, so that runs do not nest.
TEST(HelpPageUnderXvfb, AllPageTests) {
  if (underX()) GTEST_SKIP();
  app_kit::testing::rerunUnderX(kUnderX, "1280x900x24", "HelpPageX.*", true);
}

// ---- The shipped book

void collectLinks(const std::vector<helpbook::MarkdownBlock>& blocks, std::vector<std::string>& out) {
  // Paragraphs, headings and table cells hold runs directly; quotes and list items hold blocks and
  // are walked by recursion.
  auto runs = [&out](const helpbook::MarkdownRuns& list) {
    for (const auto& run : list)
      if (run.link) out.push_back(*run.link);
  };
  // Links are appended in reading order and repeated ones are kept. Kinds not named here, such as
  // code and images, add nothing.
  for (const helpbook::MarkdownBlock& block : blocks) {
    if (auto* p = block.as<helpbook::MarkdownBlock::Paragraph>()) runs(p->runs);
    if (auto* h = block.as<helpbook::MarkdownBlock::Heading>()) runs(h->runs);
    if (auto* q = block.as<helpbook::MarkdownBlock::Quote>()) collectLinks(q->blocks, out);
    if (auto* l = block.as<helpbook::MarkdownBlock::List>())
      for (const auto& item : l->items) collectLinks(item.blocks, out);
    if (auto* t = block.as<helpbook::MarkdownBlock::Table>()) {
      for (const auto& c : t->head) runs(c);
      for (const auto& r : t->rows)
        for (const auto& c : r) runs(c);
    }
  }
}

TEST(ShippedHelpBook, EveryLinkLeadsToADocumentAHeadingOrAnAddress) {
  auto loaded = helpbook::HelpLibrary::load(NORVO_BINARY_DIR "/share/norvo/help", "Norvo 1.0");
  ASSERT_TRUE(loaded.has_value());
  const helpbook::HelpLibrary& library = *loaded;
  std::size_t count = 0;
  std::set<std::size_t> kinds;
  for (const helpbook::HelpDocument* document : library.allDocuments()) {
    std::vector<std::string> links;
    collectLinks(document->blocks(), links);
    for (const std::string& link : links) {
      SCOPED_TRACE(document->file() + ": " + link);
      ++count;
      // Fatal, because the next line dereferences the result.
      ASSERT_TRUE(linkURL(link).has_value());
      const std::optional<helpbook::HelpLink> resolved = library.link(linkURL(link)->toString(QUrl::FullyEncoded).toStdString());
      ASSERT_TRUE(resolved.has_value());
      EXPECT_EQ(resolved->as<helpbook::HelpLink::Missing>(), nullptr);
      // A bare anchor is looked up in the document that holds the link, an anchor with a file in
      // the document it leads to.
      if (const auto* anchor = resolved->as<helpbook::HelpLink::Anchor>()) {
        EXPECT_TRUE(helpbook::MarkdownDocument::blockIndex(anchor->name, document->blocks()).has_value());
      }
      if (const auto* other = resolved->as<helpbook::HelpLink::Document>(); other && other->anchor) {
        EXPECT_TRUE(helpbook::MarkdownDocument::blockIndex(*other->anchor, library.document(other->file)->blocks()));
      }
      // The index of the variant stands for the kind of link. Missing fails above, which leaves
      // three kinds for the count below.
      kinds.insert(resolved->value.index());
    }
  }
  // A book without links would pass the loop untouched; this keeps that from counting as success.
  EXPECT_GT(count, 10u);
  EXPECT_EQ(kinds.size(), 3u) << "links to headings, to documents and out of the help";
}

TEST(ShippedHelpBook, TogetherTheDocumentsUseEveryKindOfBlock) {
  auto loaded = helpbook::HelpLibrary::load(NORVO_BINARY_DIR "/share/norvo/help", "Norvo 1.0");
  ASSERT_TRUE(loaded.has_value());
  bool table = false, task = false, code = false, picture = false, nested = false;
  // A std::function, because the lambda calls itself through this name. depth counts the list
  // items around the blocks: a top list is met at 0, a list inside one of its items at 1, which
  // makes it nested. A quote leaves the depth unchanged.
  std::function<void(const std::vector<helpbook::MarkdownBlock>&, int)> walk =
      [&](const std::vector<helpbook::MarkdownBlock>& blocks, int depth) {
        for (const auto& block : blocks) {
          table |= block.as<helpbook::MarkdownBlock::Table>() != nullptr;
          code |= block.as<helpbook::MarkdownBlock::Code>() != nullptr;
          if (const auto* images = block.as<helpbook::MarkdownBlock::Images>()) {
            for (const auto& image : images->images) {
              HelpPicture shown(image, fs::path(NORVO_BINARY_DIR "/share/norvo/help"));
              picture |= shown.loaded();
              // Checked for each picture, so that a single file that fails to load is named even
              // when others load.
              EXPECT_TRUE(shown.loaded()) << image.source;
            }
          }
          if (const auto* list = block.as<helpbook::MarkdownBlock::List>()) {
            nested |= depth > 0;
            for (const auto& item : list->items) {
              // Set for ticked and unticked items alike; plain list items have no value.
              task |= item.checked.has_value();
              walk(item.blocks, depth + 1);
            }
          }
          if (const auto* quote = block.as<helpbook::MarkdownBlock::Quote>()) walk(quote->blocks, depth);
        }
      };
  for (const helpbook::HelpDocument* document : loaded->allDocuments()) walk(document->blocks(), 0);
  EXPECT_TRUE(table);
  EXPECT_TRUE(task);
  EXPECT_TRUE(code);
  EXPECT_TRUE(picture);
  EXPECT_TRUE(nested);
}

}  // namespace
}  // namespace norvo::app_help
