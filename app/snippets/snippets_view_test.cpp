// The Snippets page and the snippet editor, driven by synthesized clicks,
// typing and drops over a real snippets model and host book on files the
// test makes.
#include "app/snippets/snippets_view.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/kit/appearance.h"
#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "app/kit/form_kit.h"
#include "app/kit/testing/appearances.h"
#include "app/testing/screenshot.h"
#include "base/testing/temp_dir.h"
#include "hosts/host_book_store.h"
#include "hosts/testing/sample_book.h"
#include "kit/palette.h"

namespace norvo::app_snippets {
namespace {

using snippets::Snippet;
using snippets::SnippetHost;

// `n` sets both the id and the order, so a test can find snippet 2 again with `idOf(2, 7)` and
// expect it after snippet 1. An empty `group` means ungrouped, and empty `hosts` means the snippet
// shows on all hosts.
Snippet viewSnippet(int n, std::string name, std::string text, std::string group = "", std::vector<SnippetHost> hosts = {}) {
  Snippet s;
  s.id = hosts::testing::idOf(n, 7);
  s.name = std::move(name);
  s.text = std::move(text);
  s.group = std::move(group);
  s.hosts = std::move(hosts);
  s.order = n;
  return s;
}

// Takes its id from `idOf(n, 1)` where snippets use `idOf(n, 7)`, so a test can number its hosts
// and its snippets from 1 independently.
hosts::SavedHost savedHost(int n, std::string label) {
  hosts::SavedHost h;
  h.id = hosts::testing::idOf(n, 1);
  h.label = std::move(label);
  h.address = fmt::format("h{}.example", n);
  return h;
}

// Gives each test its own temporary directory with a host book of web and db, one config host
// named cache, and no snippets file yet. A test calls `page()` before `find`, `dropOn`,
// `sectionNames` or `openEditorOf`, since these work on `page_`, which is null until then. `fill`
// may run before or after it.
class SnippetsViews : public ::testing::Test {
 protected:
  void SetUp() override {
    hosts::HostBook book;
    book.hosts = {web_, db_};
    // The book has to be on disk before the connect model is built, because the model gets its
    // hosts through a store of its own on the same path.
    ASSERT_TRUE(hosts::HostBookStore(path("hosts.json")).save(book));
    connect::ConnectModel::Options options;
    options.store = std::make_shared<hosts::HostBookStore>(path("hosts.json"));
    connect_ = std::make_unique<connect::ConnectModel>(std::move(options));
    // A config host is known by its alias, not by a saved id, so snippets refer to it with
    // `SnippetHost::named("cache")`. With web and db this makes three hosts the editor can offer.
    core::v1::ConfigHost cache;
    cache.set_alias("cache");
    connect_->setConfigHosts({cache});
    model_ = std::make_unique<snippets::SnippetsModel>(path("snippets.json"));
  }
  std::string path(const char* name) const { return (dir_.path() / name).string(); }
  // Reads the raw file so that a test can show that nothing was written. While the file does not
  // exist the result is an empty string, so comparing before and after still works.
  std::string fileBytes() const {
    std::ifstream in(path("snippets.json"), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  // Stores the snippets the way sync does, one call per snippet with no removals. The second
  // argument lists the ids to remove, as the test of changes made elsewhere uses it.
  void fill(std::vector<Snippet> snippets) {
    for (Snippet& s : snippets) model_->applySynced({s}, {});
  }
  // Builds a fresh page and destroys the one before it, so widgets found earlier must not be used
  // after a second call. `syncChanged` stays null, so changing `syncing_` tells the page nothing
  // and a test calls `page()` again to show the new value. `run` keeps its default, which reports
  // that no shell is in use.
  SnippetsView& page() {
    SnippetsView::Search search;
    search.get = [this] { return search_; };
    search.set = [this](std::string text) {
      search_ = std::move(text);
      searchChanged_.notify();
    };
    search.changed = &searchChanged_;
    page_ = std::make_unique<SnippetsView>(SnippetsView::Sources{*model_, *connect_, [this] { return syncing_; }},
                                           std::move(search));
    page_->resize(900, 700);
    // Children of a window that was never shown report `isVisible()` as false, so the visibility
    // checks depend on this.
    page_->show();
    return *page_;
  }
  // Changes the search from outside the page. The text is stored before the notification because
  // the page reads it back through `search.get`.
  void setSearch(std::string text) {
    search_ = std::move(text);
    searchChanged_.notify();
  }
  // Searches the page at any depth by object name and gives null when nothing matches. Where rows
  // share a name, as with `snippets.handle`, it gives just one of them.
  template <class W = QWidget>
  W* find(const QString& name) const {
    return page_->findChild<W*>(name);
  }
  // Sends a drag with `text` into the zone and drops it there.
  bool dropOn(QWidget* zone, const QString& text) {
    // EXPECT with an explicit return, because ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_NE(zone, nullptr);
    if (zone == nullptr) return false;
    QMimeData data;
    data.setText(text);
    const QPoint at(zone->width() / 2, zone->height() / 2);
    // The enter has to come first: Qt passes a drop on to a widget that accepted the drag's enter.
    // If the zone refuses it, the drop event stays unaccepted and the result is false.
    QDragEnterEvent enter(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &enter);
    QDropEvent drop(QPointF(at), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &drop);
    QApplication::processEvents();
    return drop.isAccepted();
  }
  // Lists the stored snippets in book order as name@group, so an ungrouped d reads "d@".
  std::vector<std::string> order() const {
    std::vector<std::string> out;
    for (const Snippet& s : model_->book().snippets) out.push_back(s.name + "@" + s.group);
    return out;
  }
  // Reads the section names from the list's direct children, in the order they were added. The
  // prefix "snippets.section." is 17 characters long, so `mid(17)` leaves the group's name, which
  // is empty for the ungrouped section.
  QStringList sectionNames() const {
    QStringList names;
    if (QWidget* list = find(QStringLiteral("snippets.list")))
      for (QObject* child : list->children())
        if (child->objectName().startsWith(QStringLiteral("snippets.section.")))
          names << child->objectName().mid(17);
    return names;
  }
  // `title` is what the row shows, not the stored name: "  deploy " is opened as "deploy", and a
  // nameless snippet by the first line of its text that is not blank.
  SnippetEditorSheet* openEditorOf(const QString& title) {
    QTest::mouseClick(find<QPushButton>(QStringLiteral("snippets.edit.") + title), Qt::LeftButton);
    return page_->editor();
  }

  // Declared before the models, so the directory is destroyed after them.
  base::testing::TempDir dir_{"nv-snippets-view"};
  hosts::SavedHost web_ = savedHost(1, "web");
  hosts::SavedHost db_ = savedHost(2, "db");
  std::unique_ptr<connect::ConnectModel> connect_;
  std::unique_ptr<snippets::SnippetsModel> model_;
  std::string search_;
  base::Observable searchChanged_;
  // The page holds references to both models and reaches `search_` and `searchChanged_` through
  // its callbacks. Declared after them, it is destroyed before them.
  std::unique_ptr<SnippetsView> page_;
  bool syncing_ = false;
};

// ---- The page

TEST_F(SnippetsViews, AnEmptyBookShowsOnlyTheEmptyStateUntilASnippetArrives) {
  page();
  EXPECT_TRUE(find(QStringLiteral("snippets.empty"))->isVisible());
  EXPECT_FALSE(find(QStringLiteral("snippets.search"))->isVisible());
  // The page is not told directly; it has to follow the model's own change notice.
  model_->put(viewSnippet(1, "deploy", "make deploy"));  // as sync or another window would
  EXPECT_FALSE(find(QStringLiteral("snippets.empty"))->isVisible());
  EXPECT_EQ(find<QLabel>(QStringLiteral("snippets.count"))->text(), QStringLiteral("1 snippet · on this device"));
  EXPECT_NE(find(QStringLiteral("snippets.edit.deploy")), nullptr);
}

// The empty page's column: the tile clear of the title and every line of
// the text shown, whether it says that snippets sync or not.
TEST_F(SnippetsViews, TheEmptyPageShowsItsWholeTextBelowItsTile) {
  for (bool syncing : {false, true}) {
    SCOPED_TRACE(syncing);
    syncing_ = syncing;
    page();
    // Lets the layout settle, since the checks below measure positions and heights.
    QApplication::processEvents();
    QWidget* empty = find(QStringLiteral("snippets.empty"));
    auto* text = find<QLabel>(QStringLiteral("snippets.emptyText"));
    ASSERT_NE(text, nullptr);
    // Comparing with `syncing` checks both ways: the sentence must be there when snippets sync and
    // absent when they do not.
    EXPECT_EQ(text->text().contains(QStringLiteral("Snippets sync to your other devices.")), syncing);
    EXPECT_TRUE(text->text().contains(QStringLiteral("the Snippets menu")));
    // Maps a widget into the coordinates of the empty page, so that widgets with different parents
    // can be compared.
    auto inPage = [&](QWidget* w) { return QRect(w->mapTo(empty, QPoint(0, 0)), w->size()); };
    const QRect tile = inPage(empty->findChild<QWidget*>(QStringLiteral("snippets.emptyTile")));
    QLabel* title = nullptr;
    // The title is found by its text, as the test has no object name for it.
    for (QLabel* label : empty->findChildren<QLabel*>())
      if (label->text() == QStringLiteral("No snippets yet")) title = label;
    ASSERT_NE(title, nullptr);
    // `QRect::bottom()` is the last row inside the rectangle. A tile ending at row 55 needs the
    // title to start at row 69 or lower, which leaves 13 free rows between them.
    EXPECT_LE(tile.bottom() + 14, inPage(title).top());
    EXPECT_LE(inPage(title).bottom(), inPage(text).top());
    // `heightForWidth` is the height the wrapped text needs at its present width; a label any
    // lower would cut off lines.
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
    EXPECT_LE(inPage(text).bottom(), inPage(empty->findChild<QPushButton*>(QStringLiteral("snippets.new"))).top());
  }
}

TEST_F(SnippetsViews, SearchShowsSectionsHidesHandlesAndFeetAndRefusesDrops) {
  fill({viewSnippet(1, "deploy", "make deploy", "ops"), viewSnippet(2, "psql", "psql -h db", "db"), viewSnippet(3, "top", "top")});
  page();
  EXPECT_EQ(sectionNames(), (QStringList{"ops", "db", ""}));
  EXPECT_EQ(find<QLabel>(QStringLiteral("snippets.count"))->text(), QStringLiteral("3 snippets · on this device"));
  EXPECT_EQ(find<QLabel>(QStringLiteral("snippets.handle"))->text(), QStringLiteral("≡"));

  // Spaces alone filter nothing out, yet they count as searching: the sections stay while the
  // handles and feet go and drops are refused.
  setSearch("   ");
  EXPECT_EQ(sectionNames(), (QStringList{"ops", "db", ""}));
  EXPECT_EQ(find<QLabel>(QStringLiteral("snippets.handle"))->text(), QString()) << "hidden, keeping its room";
  EXPECT_EQ(find(QStringLiteral("snippets.foot.ops")), nullptr);
  const std::string before = fileBytes();
  EXPECT_FALSE(dropOn(find(QStringLiteral("snippets.row.deploy")), QString::fromStdString(hosts::testing::idOf(3, 7).text())));
  EXPECT_EQ(fileBytes(), before);

  // Matching ignores case. "OP" finds deploy through its group ops and top through its own name
  // and text, while psql in db has no match, so that section disappears.
  setSearch("OP");
  EXPECT_EQ(sectionNames(), (QStringList{"ops", ""})) << "the group's name, and top's text";
  setSearch("no group");
  EXPECT_EQ(sectionNames(), QStringList{}) << "the ungrouped header is not searched";
  // The empty state stands for an empty book, not for a search without results.
  EXPECT_FALSE(find(QStringLiteral("snippets.empty"))->isVisible());
}

// A blank name falls back to the first line of the text that is not blank, trimmed, here "ls -la".
// When the text is blank too the title is empty, so the button's object name ends at the dot.
TEST_F(SnippetsViews, BlankNamesAndTexts) {
  fill({viewSnippet(1, "  ", "\n  ls -la\n"), viewSnippet(2, "", " \n")});
  page();
  EXPECT_NE(find(QStringLiteral("snippets.edit.ls -la")), nullptr);
  EXPECT_NE(find(QStringLiteral("snippets.edit.")), nullptr);
}

TEST_F(SnippetsViews, DropsGoThroughThePagesRules) {
  // Two snippets in ops make b the last of its group, which the drop onto its own foot needs; c
  // and d provide another group and the ungrouped section.
  fill({viewSnippet(1, "a", "a", "ops"), viewSnippet(2, "b", "b", "ops"), viewSnippet(3, "c", "c", "db"), viewSnippet(4, "d", "d")});
  page();
  auto id = [](int n) { return QString::fromStdString(hosts::testing::idOf(n, 7).text()); };
  const std::string before = fileBytes();
  struct Refused {
    std::string what;
    QString zone, text;
  } refused[] = {
      {"its own row", "snippets.row.a", id(1)},
      {"a foreign text", "snippets.row.a", "rm -rf /"},
      {"a deleted snippet", "snippets.row.a", id(9)},
      {"its own foot when last", "snippets.foot.ops", id(2)},
  };
  for (const Refused& row : refused) {
    const bool taken = dropOn(find(row.zone), row.text);
    // Onto its own foot the move is taken and changes nothing but the stamp
    // (last in the table: it saves).
    if (row.what != "its own foot when last") {
      EXPECT_FALSE(taken) << row.what;
      EXPECT_EQ(fileBytes(), before) << row.what;
    }
    EXPECT_EQ(order(), (std::vector<std::string>{"a@ops", "b@ops", "c@db", "d@"})) << row.what;
    // The highlighted zone must be cleared after a refused drop as well as after one that was
    // taken.
    EXPECT_EQ(page_->target(), std::nullopt);
  }
  // These three drops build on each other, so each expected order starts from the one before. A
  // drop on a row takes that row's group and the place in front of it; a drop on a foot goes
  // behind the group's last snippet.
  EXPECT_TRUE(dropOn(find(QStringLiteral("snippets.row.c")), id(1)));
  EXPECT_EQ(order(), (std::vector<std::string>{"b@ops", "a@db", "c@db", "d@"})) << "in front of c, in its group";
  EXPECT_TRUE(dropOn(find(QStringLiteral("snippets.foot.ops")), id(3)));
  EXPECT_EQ(order(), (std::vector<std::string>{"b@ops", "c@ops", "a@db", "d@"})) << "after the group's last";
  EXPECT_TRUE(dropOn(find(QStringLiteral("snippets.foot.")), id(2)));
  EXPECT_EQ(order(), (std::vector<std::string>{"c@ops", "a@db", "d@", "b@"})) << "the ungrouped foot clears it";
}

TEST_F(SnippetsViews, CopyTextAndNewSnippet) {
  fill({viewSnippet(1, "a", "  echo hi\n")});
  page();
  // A known value on the clipboard shows that the copy replaced it. The snippet's leading spaces
  // and final line break must arrive unchanged.
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  page_->copyText(model_->book().snippets.front());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("  echo hi\n"));

  const std::string before = fileBytes();
  QTest::mouseClick(find<QPushButton>(QStringLiteral("snippets.new")), Qt::LeftButton);
  SnippetEditorSheet* editor = page_->editor();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->titleLabel()->text(), QStringLiteral("New Snippet"));
  // The defaults of a new snippet: Return is pressed, it shows on all hosts and it has no group.
  // There is no delete button, as nothing is stored yet.
  EXPECT_TRUE(editor->copy().pressReturn);
  EXPECT_TRUE(editor->copy().hosts.empty());
  EXPECT_EQ(editor->copy().group, "");
  EXPECT_FALSE(editor->chosen());
  EXPECT_EQ(editor->findChild<QWidget*>(QStringLiteral("snippet.delete")), nullptr);
  QTest::keyClick(editor, Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_EQ(page_->editor(), nullptr);
  // Cancelling with Escape must leave the file untouched.
  EXPECT_EQ(fileBytes(), before);
}

// ---- The editor

TEST_F(SnippetsViews, EditorHostsChipsAndSave) {
  // Two of the three known hosts are chosen, one saved and one by name, which leaves db for the
  // add menu.
  fill({viewSnippet(1, "deploy", "make deploy", "", {SnippetHost::saved(web_.id), SnippetHost::named("cache")})});
  page();
  SnippetEditorSheet* editor = openEditorOf(QStringLiteral("deploy"));
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->titleLabel()->text(), QStringLiteral("Edit Snippet"));
  EXPECT_NE(editor->findChild<QWidget*>(QStringLiteral("snippet.delete")), nullptr);
  // The editor opens on chosen hosts because the snippet's host list is not empty.
  EXPECT_TRUE(editor->chosen());
  // The sheet is shown and its events run so that the chips have real positions to compare further
  // down.
  editor->show();
  QApplication::processEvents();
  for (const char* name : {"snippet.allHosts", "snippet.chosenHosts"})
    EXPECT_FALSE(editor->findChild<QPushButton*>(QString::fromLatin1(name))->isDefault())
        << name << ": a default button's frame would read as the chosen segment";
  // The chosen segment stands out in the accent, the other does not.
  auto inAccent = [&](const char* name) {
    return editor->findChild<QPushButton*>(QString::fromLatin1(name))->palette().color(QPalette::Button) ==
           app_kit::resolved(kit::palette().accent);
  };
  EXPECT_TRUE(inAccent("snippet.chosenHosts"));
  EXPECT_FALSE(inAccent("snippet.allHosts"));
  // Looks the chips up anew on every call, because adding or removing a host changes which chips
  // exist.
  auto chips = [&] { return editor->findChildren<QPushButton*>(QStringLiteral("snippet.chip")); };
  auto* add = editor->findChild<QToolButton*>(QStringLiteral("snippet.add"));
  ASSERT_EQ(chips().size(), 2);
  EXPECT_EQ(add->menu()->actions().size(), 1) << "db alone is left to add";
  // Triggers the action directly, without opening the menu. The chips are then web, cache and db.
  add->menu()->actions().front()->trigger();
  QApplication::processEvents();
  EXPECT_FALSE(add->isEnabled()) << "every host chosen";
  ASSERT_EQ(chips().size(), 3);
  // Keeps the position as a value, since the click that follows changes the chips. Clicking the
  // first chip removes web, and cache must then sit left of where it was.
  const QPoint secondAt = chips()[1]->pos();
  QTest::mouseClick(chips()[0], Qt::LeftButton);
  QApplication::processEvents();
  ASSERT_EQ(chips().size(), 2);
  EXPECT_EQ(chips()[0]->text(), QStringLiteral("cache"));
  EXPECT_LT(chips()[0]->pos().x(), secondAt.x()) << "the later chips move up";
  EXPECT_TRUE(add->isEnabled());
  QTest::mouseClick(chips()[0], Qt::LeftButton);
  QApplication::processEvents();
  QTest::mouseClick(editor->findChildren<QPushButton*>(QStringLiteral("snippet.chip"))[0], Qt::LeftButton);
  QApplication::processEvents();
  // An empty host list is stored as "all hosts", so saving is barred here; otherwise removing the
  // last chip would turn the snippet into one shown everywhere.
  EXPECT_FALSE(editor->confirmButton()->isEnabled()) << "chosen hosts, none chosen";
  EXPECT_EQ(editor->findChild<QLabel*>(QStringLiteral("snippet.where"))->text(),
            QStringLiteral("Choose the hosts it shows on."));
  QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("snippet.allHosts")), Qt::LeftButton);
  EXPECT_TRUE(inAccent("snippet.allHosts"));
  EXPECT_FALSE(inAccent("snippet.chosenHosts"));
  EXPECT_TRUE(editor->confirmButton()->isEnabled());
  QTest::mouseClick(editor->confirmButton(), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(page_->editor(), nullptr);
  EXPECT_TRUE(model_->book().snippets.front().hosts.empty());
}

TEST_F(SnippetsViews, EditorTextNameAndDelete) {
  fill({viewSnippet(1, "  deploy ", "make deploy"), viewSnippet(2, "", "\n  make test")});
  page();
  SnippetEditorSheet* editor = openEditorOf(QStringLiteral("deploy"));
  ASSERT_NE(editor, nullptr);
  auto* text = editor->findChild<QPlainTextEdit*>(QStringLiteral("snippet.text"));
  // With everything selected, the first key typed replaces the old text. The keys then build "  ",
  // a line break and " ", and later "ls", giving "  \n ls".
  text->selectAll();
  QTest::keyClicks(text, QStringLiteral("  "));
  QTest::keyClick(text, Qt::Key_Return);
  QTest::keyClicks(text, QStringLiteral(" "));
  EXPECT_FALSE(editor->confirmButton()->isEnabled()) << "spaces and line breaks";
  QTest::keyClicks(text, QStringLiteral("ls"));
  EXPECT_TRUE(editor->confirmButton()->isEnabled());
  QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("snippet.delete")), Qt::LeftButton);
  ASSERT_TRUE(editor->dialog().get());
  EXPECT_EQ(editor->dialog().get()->title, "Delete deploy?");
  EXPECT_EQ(editor->dialog().get()->paragraphs, std::vector<std::string>{"It is deleted on this device."});
  // Calls the action as the dialog would; its argument is the text of the dialog's field, empty
  // here because there is none. The test then clears the dialog itself.
  editor->dialog().get()->actions.front().run("");  // Cancel
  editor->dialog().clear();
  // Return sent to the sheet saves, while Return in the text field above added a line break. The
  // text is stored as typed, but the name "  deploy " is stored trimmed.
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(model_->book().snippet(hosts::testing::idOf(1, 7))->text, "  \n ls") << "stored untrimmed";
  EXPECT_EQ(model_->book().snippet(hosts::testing::idOf(1, 7))->name, "deploy");

  // The delete warning follows the connect model's `syncing`, not the page's; the fixture's
  // `syncing_` is still false here.
  connect_->syncing = [] { return true; };
  editor = openEditorOf(QStringLiteral("make test"));
  ASSERT_NE(editor, nullptr);
  // Typing a name and clearing it again leaves the name empty, so the dialog's title must fall
  // back to the text's first line, "make test".
  QTest::keyClicks(editor->findChild<QLineEdit*>(QStringLiteral("snippet.name")), QStringLiteral("unsaved"));
  editor->findChild<QLineEdit*>(QStringLiteral("snippet.name"))->clear();
  QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("snippet.delete")), Qt::LeftButton);
  ASSERT_TRUE(editor->dialog().get());
  EXPECT_EQ(editor->dialog().get()->title, "Delete make test?");
  EXPECT_EQ(editor->dialog().get()->paragraphs, std::vector<std::string>{"It is deleted on all your devices."});
  // Edits made while the question is open must not bring the snippet back: deleting wins over
  // saving.
  QTest::keyClicks(editor->findChild<QLineEdit*>(QStringLiteral("snippet.name")), QStringLiteral("unsaved"));
  editor->dialog().get()->actions.back().run("");
  QApplication::processEvents();
  EXPECT_EQ(model_->book().snippet(hosts::testing::idOf(2, 7)), nullptr) << "removed despite the edits";
  EXPECT_EQ(page_->editor(), nullptr);
}

TEST_F(SnippetsViews, EditorGroupsRemovedHostsAndChangesMadeElsewhere) {
  // No host in the book has this id, so it stands for a host removed after the snippet was stored.
  const hosts::Uuid gone = hosts::testing::idOf(9, 1);
  fill({viewSnippet(1, "a", "a", "db", {SnippetHost::saved(gone)}), viewSnippet(2, "b", "b", "web")});
  page();
  SnippetEditorSheet* editor = openEditorOf(QStringLiteral("a"));
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->findChildren<QPushButton*>(QStringLiteral("snippet.chip")).front()->text(),
            QStringLiteral("a removed host"));
  EXPECT_EQ(editor->findChild<QLabel*>(QStringLiteral("snippet.where"))->text(),
            QStringLiteral("Shown only in panes on a removed host."));
  auto* group = editor->findChild<QComboBox*>(QStringLiteral("snippet.group"));
  // Reads the picker's entries afresh each time, as they change while the sheet is open.
  auto items = [&] {
    QStringList out;
    for (int i = 0; i < group->count(); ++i) out << group->itemText(i);
    return out;
  };
  EXPECT_EQ(group->currentText(), QStringLiteral("db"));
  model_->put(viewSnippet(3, "c", "c", "cache"));  // from elsewhere, while the sheet is open
  EXPECT_EQ(items(), (QStringList{"None", "db", "web", "cache", "", "New Group…"}));

  // Setting the index in code does not emit `activated`, which Qt reserves for the user's choice,
  // so the test emits it. The last entry opens a dialog instead of being a group.
  group->setCurrentIndex(group->count() - 1);
  emit group->activated(group->count() - 1);
  ASSERT_TRUE(editor->dialog().get());
  EXPECT_EQ(editor->dialog().get()->title, "New Group");
  EXPECT_EQ(group->currentText(), QStringLiteral("db")) << "the picker keeps the current group";
  // The name typed in the dialog is trimmed, so " ops " becomes the group "ops".
  editor->dialog().get()->actions.back().run(" ops ");
  editor->dialog().clear();
  EXPECT_EQ(editor->copy().group, "ops");
  EXPECT_TRUE(items().contains(QStringLiteral("ops"))) << "listed although no stored snippet has it";
  // Entry 0 is None, which puts the snippet back among the ungrouped.
  emit group->activated(0);
  EXPECT_EQ(editor->copy().group, "");

  // The snippet disappears from the book while its editor is open. Saving must add it again rather
  // than lose the edit: b and c remain, and a returns as the third and last.
  model_->applySynced({}, {hosts::testing::idOf(1, 7)});  // sync removed it meanwhile
  QTest::mouseClick(editor->confirmButton(), Qt::LeftButton);
  QApplication::processEvents();
  ASSERT_EQ(model_->book().snippets.size(), 3u);
  const Snippet& last = model_->book().snippets.back();
  EXPECT_EQ(last.name, "a") << "stored again, ordered last";
  EXPECT_EQ(last.hosts, (std::vector<SnippetHost>{SnippetHost::saved(gone)})) << "the removed host kept";
}

// Pictures of the page and the editor for a person to look at, in both
// appearances (`make screenshots` draws them on Xvfb).
class SnippetsScreenshot : public SnippetsViews {};

TEST_F(SnippetsScreenshot, EmptyPageDropSearchAndEditor) {
  page();
  app_kit::testing::saveInBothAppearances(*page_, "snippets-empty");
  syncing_ = true;
  // Built anew because the page gets no notice when `syncing_` changes.
  page();
  app_kit::testing::saveInBothAppearances(*page_, "snippets-empty-synced");
  syncing_ = false;
  fill({viewSnippet(1, "Deploy", "make deploy", "ops", {SnippetHost::saved(web_.id)}),
        viewSnippet(2, "Restart nginx", "sudo systemctl restart nginx", "ops"), viewSnippet(3, "psql", "psql -h db", "db"),
        viewSnippet(4, "", "tail -f /var/log/syslog", "logs"), viewSnippet(5, "  ", "\n  ls -la\n")});
  // Names the row of Restart nginx. Calling `enter` with it shows the drop highlight without a
  // real drag, and `leave` gets the same target to take it away after the picture.
  const SnippetsView::DropTarget onRestart{SnippetsView::DropTarget::Kind::kRow, hosts::testing::idOf(2, 7), "ops"};
  page_->enter(onRestart);
  app_kit::testing::saveInBothAppearances(*page_, "snippets-page");
  page_->leave(onRestart);
  // Keeps the ops section through its group's name and psql through its own, so the picture shows
  // two sections.
  setSearch("ps");
  app_kit::testing::saveInBothAppearances(*page_, "snippets-search");
  setSearch("");
  hosts::HostBook book;
  for (int n = 1; n <= 6; ++n) book.hosts.push_back(savedHost(n, "server-" + std::to_string(n) + ".example"));
  // The new book reuses ids 1 and 2, so Deploy still points to a known host, now labelled
  // server-1.example.
  connect_->replaceBook(book);
  Snippet many = viewSnippet(6, "Everywhere", "uptime");
  // Five of the six saved hosts are chosen, which fills the sheet with chips and still leaves
  // hosts to add.
  for (int n = 1; n <= 5; ++n) many.hosts.push_back(SnippetHost::saved(hosts::testing::idOf(n, 1)));
  model_->put(many);
  SnippetEditorSheet* editor = openEditorOf(QStringLiteral("Everywhere"));
  ASSERT_NE(editor, nullptr);
  editor->resize(560, 1000);  // the whole body, unscrolled
  app_kit::testing::saveInBothAppearances(*editor, "snippet-editor");
}

}  // namespace
}  // namespace norvo::app_snippets
