// The files list offscreen: the update path from scripted FilesTable values,
// then mouse, keys and drops by QTest against what the pane's actions and
// bindings receive.
#include "app/files/files_table_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMimeData>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include "app/files/files_collection.h"
#include "app/kit/colours.h"
#include "base/testing/temp_dir.h"
#include "kit/palette.h"

namespace norvo::app_files {
namespace {

using filebrowser::FileEdit;
using filebrowser::FileItem;
using filebrowser::FileSort;
using filebrowser::FilesColumns;
using filebrowser::HostItem;

// Drives one files table offscreen and checks what it reports back. A test changes the fixture's
// pane state, and show() turns that into a fresh FilesTable value and applies it through the
// coordinator. Mouse, key and drop events then run the value's bindings and actions, which write
// into the same pane state, where the test reads them. Nothing flows back into the table until the
// next show(), so a test that needs the table to follow a change calls it again. Time comes from a
// clock the tests move by hand.
constexpr char kTableHost[] = "me@box.example";

// The path always lies in "/d", the folder that value() names, so tableItem("a") is selected as
// "/d/a".
FileItem tableItem(const std::string& name, bool folder = false, std::int64_t size = 10) {
  FileItem item;
  item.path = "/d/" + name;
  item.name = name;
  item.folder = folder;
  item.size = size;
  item.mode = 0644;
  return item;
}

// What the pane's bindings and actions received.
struct TablePaneState {
  // Plays the model's part: tests assign it before show(), and the table's setter overwrites it
  // when the user selects.
  std::set<std::string> selection;
  FileSort sort = FileSort::kName;
  bool ascending = true;
  // Counts calls of the setter. A test assigning the selection directly leaves it alone, which is
  // how an echo from the table would be noticed.
  int selectionWrites = 0;
  int sortWrites = 0;
  // One entry per call, holding the paths of that call, so one call with three files differs from
  // three calls with one.
  std::vector<std::vector<std::string>> opened;
  std::vector<std::vector<std::string>> quickLooked;
  std::vector<std::vector<std::string>> menus;
  std::vector<FileEdit> edits;
  // The items, the target folder and the copy flag, in the order dropItems receives them.
  std::vector<std::tuple<std::vector<HostItem>, std::string, bool>> droppedItems;
  std::vector<std::pair<std::vector<std::string>, std::string>> droppedFiles;
  // One answer for every kind of edit.
  bool canEdit = true;
  bool menuEntries = true;
  std::optional<std::string> undoTitle;
};

std::vector<std::string> tablePaths(const std::vector<FileItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.path);
  return out;
}

class FilesTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.resize(700, 400);
    auto* row = new QHBoxLayout(&window_);
    row->setContentsMargins(0, 0, 0, 0);
    coordinator_ = new FilesTableCoordinator(&window_);
    table_ = new FilesTableView(*coordinator_, &window_);
    // A second table with a coordinator of its own, there to hold the focus in the keyboard
    // request test. It is hidden below so that the first table gets the full width.
    other_ = new FilesTableView(*(new FilesTableCoordinator(&window_)), &window_);
    row->addWidget(table_);
    row->addWidget(other_);
    other_->hide();
    // Answers true for every event, so that Drops can send events it built itself, without a drag
    // going on.
    table_->setOrigin([](const QDropEvent*) { return true; });
    // Type-to-select measures its pauses on this clock; tests move now_ forward instead of
    // sleeping.
    coordinator_->setClock([this] { return now_; });
    // Row rectangles and header positions are needed by the tests, so the window is shown and laid
    // out first.
    window_.show();
    QApplication::processEvents();
  }

  // The bindings read pane_ whenever they are called, but active_ and keyboardRequest_ are copied
  // in here. Changing one of those two has no effect until the next show().
  FilesTable value(std::vector<FileItem> items, FilesColumns columns = FilesColumns::folder) {
    FilesTable t;
    t.items = std::move(items);
    t.selection = {[this] { return pane_.selection; },
                   [this](std::set<std::string> paths) {
                     pane_.selection = std::move(paths);
                     ++pane_.selectionWrites;
                   }};
    t.sort = {[this] { return pane_.sort; },
              [this](FileSort sort) {
                pane_.sort = sort;
                ++pane_.sortWrites;
              }};
    t.ascending = {[this] { return pane_.ascending; }, [this](bool up) { pane_.ascending = up; }};
    t.columns = columns;
    t.host = kTableHost;
    t.home = "/home/me";
    t.folder = "/d";
    auto& a = t.actions;
    a.open = [this](const std::vector<FileItem>& items) { pane_.opened.push_back(tablePaths(items)); };
    a.quickLook = [this](const std::vector<FileItem>& items) { pane_.quickLooked.push_back(tablePaths(items)); };
    a.menu = [this](const std::vector<FileItem>& items) {
      // Recorded before the entries are decided, so a test sees the request even when no menu
      // results.
      pane_.menus.push_back(tablePaths(items));
      std::vector<filebrowser::FileMenuEntry> entries;
      if (pane_.menuEntries) entries.push_back(filebrowser::FileMenuEntry::action({"Copy", "", false, true, {}, [] {}}));
      return entries;
    };
    a.dropItems = [this](const std::vector<HostItem>& items, const std::string& folder, bool copy) {
      pane_.droppedItems.emplace_back(items, folder, copy);
    };
    a.dropFiles = [this](const std::vector<filebrowser::StagedFile>& files, const std::string& folder) {
      std::vector<std::string> paths;
      for (const auto& f : files) paths.push_back(f.url);
      pane_.droppedFiles.emplace_back(paths, folder);
    };
    a.edit = [this](FileEdit edit) { pane_.edits.push_back(edit); };
    a.canEdit = [this](FileEdit) { return pane_.canEdit; };
    a.editTitle = [this](FileEdit edit) {
      // Only undo can have a title here; other kinds get none.
      return edit.kind == FileEdit::Kind::kUndo ? pane_.undoTitle : std::nullopt;
    };
    a.active = active_;
    a.keyboardRequest = keyboardRequest_;
    return t;
  }
  void show(std::vector<FileItem> items, FilesColumns columns = FilesColumns::folder) {
    // Goes through the coordinator as a real update would, then lets the table lay out and paint,
    // so positions may be read right after.
    coordinator_->apply(value(std::move(items), columns));
    QApplication::processEvents();
  }
  std::vector<FileItem> abcd() const { return {tableItem("a"), tableItem("b"), tableItem("c"), tableItem("d")}; }
  // In viewport coordinates, the ones mouse events sent to the viewport need.
  QPoint rowPoint(int row) const { return table_->visualRect(table_->model()->index(row, 0)).center(); }
  // Five pixels above the viewport's bottom edge, which is empty space with the handful of rows
  // used here.
  QPoint belowRows() const { return {40, table_->viewport()->height() - 5}; }
  std::vector<int> selectedRows() const {
    std::vector<int> rows;
    for (const auto& index : table_->selectionModel()->selectedRows()) rows.push_back(index.row());
    // The selection model promises no row order, so the rows are sorted to compare them with a
    // fixed list.
    std::ranges::sort(rows);
    return rows;
  }
  bool key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
    QKeyEvent event(QEvent::KeyPress, k, mods, text);
    // Sent through the table itself, so its own keys count as well. handled() below asks the
    // coordinator alone.
    QApplication::sendEvent(table_, &event);
    return event.isAccepted();
  }
  // Whether the table's key handling uses the key (the table's own keys aside).
  bool handled(int k, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
    QKeyEvent event(QEvent::KeyPress, k, mods, text);
    return coordinator_->handleKey(&event);
  }
  // Selects from the model's side, which adds nothing to selectionWrites. It shows items_, so a
  // test has to fill that first or the table is emptied.
  void select(std::set<std::string> paths) {
    pane_.selection = std::move(paths);
    show(items_);
  }

  QWidget window_;
  FilesTableCoordinator* coordinator_ = nullptr;
  FilesTableView* table_ = nullptr;
  FilesTableView* other_ = nullptr;
  TablePaneState pane_;
  bool active_ = true;
  std::int64_t keyboardRequest_ = 0;
  // What select() shows again. Tests that call show() with their own rows need not set it.
  std::vector<FileItem> items_;
  FilesTableCoordinator::Clock::time_point now_ = FilesTableCoordinator::Clock::time_point(std::chrono::hours(1));
};

// ---- The update path

TEST_F(FilesTableTest, ASelectionFromTheModelIsNotWrittenBackAUsersClickIs) {
  pane_.selection = {"/d/b"};
  show(abcd());
  EXPECT_EQ(selectedRows(), std::vector<int>{1});
  EXPECT_EQ(pane_.selectionWrites, 0);
  // A path no row shows selects nothing and stays in the model's selection.
  pane_.selection = {"/d/c", "/elsewhere"};
  show(abcd());
  EXPECT_EQ(selectedRows(), std::vector<int>{2});
  EXPECT_EQ(pane_.selectionWrites, 0);

  // The model's selection still holds "/elsewhere", which no row shows. A click replaces the whole
  // set, so that path goes too.
  QTest::mouseClick(table_->viewport(), Qt::LeftButton, Qt::NoModifier, rowPoint(0));
  EXPECT_EQ(pane_.selection, std::set<std::string>{"/d/a"});
  // At least one, as how many writes a click causes is not fixed by this test.
  EXPECT_GE(pane_.selectionWrites, 1);
}

TEST_F(FilesTableTest, AnUnchangedListingTouchesNoRowAndAChangedOneOnlyItsRows) {
  show(abcd());
  // The spies start after the first show(), so filling the empty table is not counted. Their
  // counts add up over the rest of the test.
  QSignalSpy changed(table_->model(), &QAbstractItemModel::dataChanged);
  QSignalSpy inserted(table_->model(), &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(table_->model(), &QAbstractItemModel::rowsRemoved);
  QSignalSpy reset(table_->model(), &QAbstractItemModel::modelReset);
  show(abcd());
  EXPECT_EQ(changed.count() + inserted.count() + removed.count() + reset.count(), 0);

  auto items = abcd();
  items[2].size = 99;
  show(items);
  ASSERT_EQ(changed.count(), 1);
  // Arguments 0 and 1 are the top left and bottom right of the changed range: both in row 2 means
  // that one row and no neighbour.
  EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 2);
  EXPECT_EQ(changed.at(0).at(1).toModelIndex().row(), 2);
  EXPECT_EQ(inserted.count() + removed.count() + reset.count(), 0) << "same count: no row count change";

  items.push_back(tableItem("e"));
  show(items);
  EXPECT_EQ(inserted.count(), 1);
  EXPECT_EQ(changed.count(), 1) << "the first four rows stayed";
  // Every remaining item moves up one row. The test asks for one removal and "b" on top, and
  // leaves open whether rows were moved or rewritten.
  items.erase(items.begin());
  show(items);
  EXPECT_EQ(removed.count(), 1);
  EXPECT_EQ(table_->model()->rowCount(), 4);
  EXPECT_EQ(table_->model()->index(0, 0).data().toString(), "b");
  EXPECT_EQ(reset.count(), 0);
}

TEST_F(FilesTableTest, WhileColumnsAreRebuiltTheModelReportsNoRows) {
  std::vector<int> rowsAtReset;
  // Notes the row count at the moment of the reset, when the views react to it. By the time show()
  // returns the rows are back.
  QObject::connect(table_->model(), &QAbstractItemModel::modelReset, table_,
                   [&] { rowsAtReset.push_back(table_->model()->rowCount()); });
  pane_.selection = {"/d/b"};
  show(abcd());
  show(abcd(), FilesColumns::search);
  // Two resets: one as the first value builds the folder columns, one as the search columns
  // replace them.
  EXPECT_EQ(rowsAtReset, (std::vector<int>{0, 0}));
  EXPECT_EQ(table_->model()->rowCount(), 4);
  QStringList titles;
  for (int c = 0; c < table_->model()->columnCount(); ++c)
    titles << table_->model()->headerData(c, Qt::Horizontal).toString();
  EXPECT_EQ(titles, QStringList({"Name", "Where", "Size", "Modified"}));
  EXPECT_EQ(selectedRows(), std::vector<int>{1}) << "the model's selection after the rebuild";
}

TEST_F(FilesTableTest, TheSortIndicatorFollowsColumnIdentifiersAndPermissionsSortsNothing) {
  QHeaderView* header = table_->horizontalHeader();
  // The sort belongs to the pane and may name a column the current set lacks, as here; then no
  // section may carry the indicator.
  pane_.sort = FileSort::kLocation;
  show(abcd());
  EXPECT_EQ(header->sortIndicatorSection(), -1) << "no location column in a folder";

  pane_.sort = FileSort::kName;
  show(abcd(), FilesColumns::trash);
  EXPECT_EQ(header->sortIndicatorSection(), 0);
  // Twenty pixels into the section, clear of its edge, where a press would start resizing the
  // column.
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(1) + 20, 10));
  EXPECT_EQ(pane_.sort, FileSort::kLocation) << "Original Location sorts by location";
  EXPECT_TRUE(pane_.ascending);
  // The click reached the pane's state; showing again brings the new sort back to the table, and
  // the indicator has to agree.
  show(abcd(), FilesColumns::trash);
  EXPECT_EQ(header->sortIndicatorSection(), 1);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(1) + 20, 10));
  EXPECT_FALSE(pane_.ascending) << "a second click flips the direction";

  show(abcd(), FilesColumns::folder);
  // Taken after the columns have changed back, so that just the click below could raise it.
  // Assigning pane_.sort directly does not count.
  const int writes = pane_.sortWrites;
  pane_.sort = FileSort::kName;
  show(abcd());
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(1) + 20, 10));
  EXPECT_EQ(pane_.sortWrites, writes) << "the Permissions header";
  EXPECT_EQ(header->sortIndicatorSection(), 0);
}

TEST_F(FilesTableTest, NarrowingHidesPermissionsThenSizeThenModified) {
  show(abcd());
  // In the folder set the columns are Name, Permissions, Size and Modified, so {false, true,
  // false, false} means that Permissions alone is hidden.
  auto hidden = [&] {
    std::vector<bool> out;
    for (int c = 0; c < 4; ++c) out.push_back(table_->isColumnHidden(c));
    return out;
  };
  // Widths as fitting decides them with 16 points less, the fixed columns
  // measured in the cells' fonts: Name keeps 180.
  const std::vector<std::pair<int, std::vector<bool>>> cases = {
      {600, {false, false, false, false}},
      {500, {false, true, false, false}},
      {400, {false, true, true, false}},
      {300, {false, true, true, true}},
      {650, {false, false, false, false}},
  };
  int permissionsWidth = 0;
  for (const auto& [width, expected] : cases) {
    table_->setFixedWidth(width);
    QApplication::processEvents();
    EXPECT_EQ(hidden(), expected) << width;
    // Taken in the first case, at 600, where Permissions is visible; a hidden section reports a
    // size of 0.
    if (permissionsWidth == 0) permissionsWidth = table_->horizontalHeader()->sectionSize(1);
  }
  table_->setFixedWidth(300);
  QApplication::processEvents();
  // A width of 0 must not be taken for a very narrow table, nor bring columns back.
  coordinator_->fitColumns(0);
  EXPECT_EQ(hidden(), (std::vector<bool>{false, true, true, true})) << "width 0 changes nothing";
  table_->setFixedWidth(650);
  QApplication::processEvents();
  EXPECT_EQ(table_->horizontalHeader()->sectionSize(1), permissionsWidth) << "a hidden column keeps its width";
}

TEST_F(FilesTableTest, ARisingKeyboardRequestTakesTheFocusAnEqualOneDoesNot) {
  // A hidden widget cannot hold the focus, and neither can one in an inactive window, hence the
  // next two lines as well.
  other_->show();
  window_.activateWindow();
  QApplication::setActiveWindow(&window_);
  show(abcd());
  other_->setFocus();
  QApplication::processEvents();
  ASSERT_TRUE(other_->hasFocus());
  show(abcd());
  EXPECT_TRUE(other_->hasFocus()) << "the first value equals the stored 0";
  // The request is a counter: a rise above the last value seen asks for the focus once.
  keyboardRequest_ = 1;
  show(abcd());
  EXPECT_TRUE(table_->hasFocus()) << "even from the other pane";
  other_->setFocus();
  // Applies 1 a second time. If an equal value counted, each later update would pull the focus
  // back from the other pane.
  show(abcd());
  EXPECT_TRUE(other_->hasFocus());
}

TEST_F(FilesTableTest, AnUpdateAfterTheTableIsGoneChangesNothing) {
  show(abcd());
  // The coordinator is the window's child, not the table's, so it outlives the table and can still
  // be handed values.
  delete table_;
  table_ = nullptr;
  coordinator_->apply(value({tableItem("z")}));
  // Still the four items from before: the value with "z" was dropped, not stored.
  EXPECT_EQ(coordinator_->items().size(), 4u);
  ASSERT_TRUE(coordinator_->shown());
  EXPECT_EQ(coordinator_->shown()->columns, FilesColumns::folder);
}

TEST_F(FilesTableTest, RowsAreWashedByTheActiveStateNeverTheStylesHighlight) {
  pane_.selection = {"/d/a"};
  show(abcd());
  const auto& palette = kit::palette();
  auto fillAt = [&](int row) {
    const QImage shown = table_->viewport()->grab().toImage();
    // Three pixels below the row's top edge and 30 in from the right, to read the fill rather than
    // text.
    return shown.pixelColor(table_->viewport()->width() - 30, table_->rowViewportPosition(row) + 3);
  };
  // The tint is translucent: over the table's surface.
  QImage washed(1, 1, QImage::Format_RGB32);
  washed.fill(app_kit::resolved(palette.surface));
  // The expected colour is made by painting the tint over the surface with QPainter, so blending
  // rounds as it does in the table. The temporary painter ends with this statement, before the
  // pixel is read.
  QPainter(&washed).fillRect(0, 0, 1, 1, app_kit::resolved(palette.accentTint));
  EXPECT_EQ(fillAt(0), washed.pixelColor(0, 0));
  EXPECT_EQ(fillAt(1), app_kit::resolved(palette.surface).toRgb()) << "an unselected row";
  active_ = false;
  show(abcd());
  // Compared directly, with no blending. toRgb() is needed because QColor's equality also compares
  // the colour model.
  EXPECT_EQ(fillAt(0), app_kit::resolved(palette.selectionFill).toRgb());
}

// ---- Mouse and keys

TEST_F(FilesTableTest, RightClicks) {
  struct Case {
    const char* name;
    std::set<std::string> selected;
    std::optional<int> row;  // none: below the rows
    bool entries;
    std::set<std::string> selectedAfter;
    std::vector<std::string> menuFor;
    bool menuShown;
  };
  const std::vector<Case> cases = {
      {"an unselected row alone", {"/d/b", "/d/c"}, 0, true, {"/d/a"}, {"/d/a"}, true},
      {"one of two selected keeps both", {"/d/b", "/d/c"}, 2, true, {"/d/b", "/d/c"}, {"/d/b", "/d/c"}, true},
      {"below the rows clears, the folder's menu", {"/d/b"}, std::nullopt, true, {}, {}, true},
      {"no entries, no menu", {}, 1, false, {"/d/b"}, {"/d/b"}, false},
  };
  // select() shows these rows at the start of each case.
  items_ = abcd();
  for (const auto& c : cases) {
    select(c.selected);
    pane_.menus.clear();
    pane_.menuEntries = c.entries;
    const QPoint at = c.row ? rowPoint(*c.row) : belowRows();
    // Built by hand, since QTest's mouse functions do not send a context menu event.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, table_->viewport()->mapToGlobal(at));
    QApplication::sendEvent(table_->viewport(), &event);
    EXPECT_EQ(pane_.selection, c.selectedAfter) << c.name;
    // Asked once in every case, also when the answer is an empty list and no menu opens.
    ASSERT_EQ(pane_.menus.size(), 1u) << c.name;
    EXPECT_EQ(pane_.menus.front(), c.menuFor) << c.name;
    EXPECT_EQ(table_->menu() != nullptr, c.menuShown) << c.name;
    // An open menu would carry over into the next case and spoil its check that none is shown.
    if (table_->menu()) table_->menu()->close();
    QApplication::processEvents();
  }
}

TEST_F(FilesTableTest, DoubleClicks) {
  struct Case {
    const char* name;
    std::set<std::string> selected;
    std::optional<int> row;  // none: below the rows
    std::vector<std::vector<std::string>> opened;
  };
  // Row 2 is "/d/c", one of the three selected, so all three open in a single call and in list
  // order. Row 3 is outside the selection and opens alone.
  const std::vector<Case> cases = {
      {"below the rows", {"/d/a"}, std::nullopt, {}},
      {"an unselected row alone", {"/d/a", "/d/b", "/d/c"}, 3, {{"/d/d"}}},
      {"one of three selected opens all three", {"/d/a", "/d/c", "/d/d"}, 2, {{"/d/a", "/d/c", "/d/d"}}},
  };
  items_ = abcd();
  for (const auto& c : cases) {
    select(c.selected);
    pane_.opened.clear();
    QTest::mouseDClick(table_->viewport(), Qt::LeftButton, {}, c.row ? rowPoint(*c.row) : belowRows());
    EXPECT_EQ(pane_.opened, c.opened) << c.name;
  }
  pane_.opened.clear();
  // The header has a viewport of its own, so a double click there must not be taken for one on the
  // first row.
  QTest::mouseDClick(table_->horizontalHeader()->viewport(), Qt::LeftButton, {}, QPoint(20, 10));
  EXPECT_TRUE(pane_.opened.empty()) << "the header";
}

TEST_F(FilesTableTest, Keys) {
  items_ = abcd();
  show(items_);
  // Asked of the coordinator, so a yes means that the files list itself used the key although
  // there was nothing to open.
  EXPECT_TRUE(handled(Qt::Key_Return, Qt::NoModifier, "\r")) << "Return with nothing selected is swallowed";
  EXPECT_TRUE(pane_.opened.empty());
  select({"/d/b"});
  EXPECT_TRUE(key(Qt::Key_Down, Qt::ControlModifier | Qt::ShiftModifier));
  EXPECT_EQ(pane_.opened, (std::vector<std::vector<std::string>>{{"/d/b"}})) << "Ctrl+Shift+Down opens";
  EXPECT_FALSE(handled(Qt::Key_Return, Qt::AltModifier, "\r")) << "Alt+Return goes on";

  EXPECT_TRUE(key(Qt::Key_Space, Qt::NoModifier, " "));
  EXPECT_EQ(pane_.quickLooked, (std::vector<std::vector<std::string>>{{"/d/b"}})) << "Space previews";
  EXPECT_TRUE(key(Qt::Key_C, Qt::NoModifier, "c"));
  // 900 ms after the "c" the run is still going, so the Space is typed into it. The next one comes
  // 1100 ms after that, when the run has ended, and previews.
  now_ += std::chrono::milliseconds(900);
  EXPECT_TRUE(key(Qt::Key_Space, Qt::NoModifier, " "));
  EXPECT_EQ(pane_.quickLooked.size(), 1u) << "a Space within the run continues it";
  EXPECT_EQ(coordinator_->typeSelect().typed(), "c ");
  now_ += std::chrono::milliseconds(1100);
  EXPECT_TRUE(key(Qt::Key_Space, Qt::NoModifier, " "));
  EXPECT_EQ(pane_.quickLooked.size(), 2u) << "after the pause Space previews again";

  pane_.canEdit = false;
  // A refused key still counts as used, so it does not travel on to something else, but no edit is
  // sent.
  EXPECT_TRUE(handled(Qt::Key_Delete)) << "swallowed while refused";
  EXPECT_TRUE(pane_.edits.empty());
  pane_.canEdit = true;
  EXPECT_TRUE(key(Qt::Key_Delete));
  ASSERT_EQ(pane_.edits.size(), 1u);
  EXPECT_EQ(pane_.edits.front().kind, FileEdit::Kind::kTrash);

  select({"/d/b"});
  // From b, Down goes to c, Up to b and Up again to a: three moves and one write for each.
  const int writes = pane_.selectionWrites;
  QTest::keyClick(table_, Qt::Key_Down);
  EXPECT_EQ(pane_.selection, std::set<std::string>{"/d/c"});
  QTest::keyClick(table_, Qt::Key_Up);
  QTest::keyClick(table_, Qt::Key_Up);
  EXPECT_EQ(pane_.selection, std::set<std::string>{"/d/a"});
  EXPECT_EQ(pane_.selectionWrites, writes + 3);
}

TEST_F(FilesTableTest, TypeToSelectPicksByNameOrderAndKeepsItAcrossKeys) {
  // Deliberately out of order. By name they run alpha, Beta, file9, file10: case is ignored and
  // digits compare as numbers.
  items_ = {tableItem("file10"), tableItem("Beta"), tableItem("file9"), tableItem("alpha")};
  show(items_);
  EXPECT_TRUE(key(Qt::Key_F, Qt::NoModifier, "f"));
  EXPECT_EQ(pane_.selection, std::set<std::string>{"/d/file9"}) << "file9 comes before file10";
  now_ += std::chrono::milliseconds(200);
  // Within the run this makes "fI", which still matches file9 in spite of the capital.
  EXPECT_TRUE(key(Qt::Key_I, Qt::NoModifier, "I"));
  EXPECT_EQ(pane_.selection, std::set<std::string>{"/d/file9"});
  // Two seconds end the run, so "c" starts a new one. No name begins with it, and the next name in
  // order after alpha and Beta is file9.
  now_ += std::chrono::seconds(2);
  EXPECT_TRUE(key(Qt::Key_C, Qt::NoModifier, "c"));
  EXPECT_EQ(pane_.selection, std::set<std::string>{"/d/file9"}) << "the first name after c";
  EXPECT_FALSE(handled(Qt::Key_A, Qt::ControlModifier, "\x01")) << "Control keys are not typed";
}

TEST_F(FilesTableTest, TheEditMenuShowsTheStepsTitleAndFollowsCanEdit) {
  items_ = abcd();
  show(items_);
  FilesCollection::Source source;
  // Looked up at each call, and the actions read pane_ themselves, so the changes to undoTitle and
  // canEdit below count without another show().
  source.actions = [this] { return coordinator_->shown()->actions; };
  source.selected = [this] { return coordinator_->selectedItems(); };
  auto* collection = new FilesCollection(table_, std::move(source));
  ASSERT_EQ(FilesCollection::of(table_), collection);
  EXPECT_EQ(collection->editTitle({FileEdit::Kind::kUndo}).value_or("Undo"), "Undo");
  pane_.undoTitle = "Undo Move to Trash";
  EXPECT_EQ(collection->editTitle({FileEdit::Kind::kUndo}), "Undo Move to Trash");
  pane_.canEdit = false;
  EXPECT_FALSE(collection->canEdit({FileEdit::Kind::kNewFolder}));
}

// ---- Drags and drops

TEST_F(FilesTableTest, ADragCarriesThePressedRowOrTheWholeSelection) {
  items_ = abcd();
  select({"/d/b", "/d/c"});
  // Pressing a row that is already selected must leave the selection whole, or a drag of several
  // files would shrink to one.
  QTest::mousePress(table_->viewport(), Qt::LeftButton, {}, rowPoint(2));
  EXPECT_EQ(tablePaths(table_->draggedItems()), (std::vector<std::string>{"/d/b", "/d/c"}));
  QTest::mouseRelease(table_->viewport(), Qt::LeftButton, {}, rowPoint(2));
  // Selected afresh, because releasing without a drag may narrow the selection to the pressed row.
  select({"/d/b", "/d/c"});
  // Row 0 is not selected, so the press selects it alone and the drag leaves b and c behind.
  QTest::mousePress(table_->viewport(), Qt::LeftButton, {}, rowPoint(0));
  EXPECT_EQ(tablePaths(table_->draggedItems()), (std::vector<std::string>{"/d/a"}));
  QTest::mouseRelease(table_->viewport(), Qt::LeftButton, {}, rowPoint(0));
}

TEST_F(FilesTableTest, Drops) {
  base::testing::TempDir local{"tabledrop"};
  const std::string localFile = local.str() + "/up.txt";
  // A real file on disk, so the upload case has something that exists behind its URL.
  FILE* f = std::fopen(localFile.c_str(), "w");
  std::fputs("x", f);
  std::fclose(f);
  items_ = {tableItem("a"), tableItem("sub", true), tableItem("c")};
  show(items_);
  const int between = table_->rowViewportPosition(1);  // the edge between a and sub
  struct Case {
    const char* name;
    std::vector<HostItem> items;
    std::optional<QString> url;
    int y;
    Qt::KeyboardModifiers mods;
    // Three outcomes: a row number marks that folder's row as target, -1 accepts for the listed
    // folder with no row marked, and none refuses.
    std::optional<int> highlight;  // none: refused
    Qt::DropAction action;
    std::string folder;
  };
  const std::vector<Case> cases = {
      {"between rows", {{kTableHost, "/x/f"}}, {}, between, {}, -1, Qt::MoveAction, "/d"},
      {"on a file's row", {{kTableHost, "/x/f"}}, {}, rowPoint(0).y(), {}, -1, Qt::MoveAction, "/d"},
      {"on a folder's row", {{kTableHost, "/x/f"}}, {}, rowPoint(1).y(), {}, 1, Qt::MoveAction, "/d/sub"},
      {"a folder onto its own row", {{kTableHost, "/d/sub"}}, {}, rowPoint(1).y(), {}, -1, Qt::MoveAction, "/d"},
      {"Alt copies", {{kTableHost, "/x/f"}}, {}, rowPoint(1).y(), Qt::AltModifier, 1, Qt::CopyAction, "/d/sub"},
      {"another host copies", {{"@this-device", "/tmp/f"}}, {}, rowPoint(1).y(), {}, 1, Qt::CopyAction, "/d/sub"},
      {"another program's files upload", {}, QString::fromStdString(localFile), rowPoint(2).y(), {}, -1,
       Qt::CopyAction, "/d"},
      {"nothing usable", {}, {}, rowPoint(1).y(), {}, std::nullopt, Qt::IgnoreAction, ""},
  };
  for (const auto& c : cases) {
    pane_.droppedItems.clear();
    pane_.droppedFiles.clear();
    QMimeData data;
    // Each case carries one kind of data: the app's own host items, file URLs as from another
    // program, or plain text that the table has to refuse.
    if (!c.items.empty())
      data.setData(QString::fromStdString(filebrowser::hostItemType()),
                   QByteArray::fromStdString(filebrowser::encodeHostItemLines(c.items)));
    if (c.url) data.setUrls({QUrl::fromLocalFile(*c.url)});
    if (c.items.empty() && !c.url) data.setText("just text");
    const QPoint at(60, c.y);
    // Enter, move and drop come in the order of a real drag. The move decides the highlight, which
    // has to be read before the drop clears it.
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, c.mods);
    QApplication::sendEvent(table_->viewport(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, c.mods);
    QApplication::sendEvent(table_->viewport(), &move);
    EXPECT_EQ(table_->dropHighlight(), c.highlight) << c.name;
    EXPECT_EQ(move.isAccepted(), c.highlight.has_value()) << c.name;
    // Sent after a refused move too, as the drop must turn the data down by itself.
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, c.mods);
    QApplication::sendEvent(table_->viewport(), &drop);
    if (!c.highlight) {
      EXPECT_FALSE(drop.isAccepted()) << c.name;
      EXPECT_TRUE(pane_.droppedItems.empty() && pane_.droppedFiles.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(drop.dropAction(), c.action) << c.name;
    if (c.url) {
      ASSERT_EQ(pane_.droppedFiles.size(), 1u) << c.name;
      EXPECT_EQ(pane_.droppedFiles.front().first, std::vector<std::string>{localFile}) << c.name;
      EXPECT_EQ(pane_.droppedFiles.front().second, c.folder) << c.name;
    } else {
      ASSERT_EQ(pane_.droppedItems.size(), 1u) << c.name;
      EXPECT_EQ(std::get<1>(pane_.droppedItems.front()), c.folder) << c.name;
      // The flag stands for Alt alone. A drop from another host has the copy action but passes
      // false here.
      EXPECT_EQ(std::get<2>(pane_.droppedItems.front()), c.mods.testFlag(Qt::AltModifier)) << c.name;
    }
    EXPECT_EQ(table_->dropHighlight(), std::nullopt) << c.name;
  }
}

}  // namespace
}  // namespace norvo::app_files
