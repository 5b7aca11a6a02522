// The icon grid offscreen: synthesized clicks, keys, drags and drops over a
// folder of ten tiles, and what reaches the pane's actions.
#include "app/files/files_grid.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "app/files/file_drags.h"
#include "app/files/files_view.h"
#include "filebrowser/files_model.h"
#include "filebrowser/testing/model_fixture.h"
#include "kit/palette.h"

namespace norvo::app_files {
namespace {

using filebrowser::FileEdit;
using filebrowser::FileItem;
using namespace std::chrono_literals;

// Drives a real grid widget with synthesized Qt events and checks what comes out at its edges: the
// selection field, the recorded pane actions and the drag pictures. The first fixture replaces
// everything the grid takes from outside (actions, host, folder, drop origin, drag runner, clock)
// with callbacks into its own members, so a test sets a member, sends an event and reads the
// recorders. Type-select time moves only when a test advances now_. The second fixture puts the
// grid into a full FilesView over a model and checks when the grid or the table is visible.
constexpr char kGridTestHost[] = "ann@grid";

// Four columns: 108 × 4 + 8 points, and room for every row.
constexpr int kGridTestWidth = 440;

FileItem gridTestItem(std::string path, std::string name, bool folder = false) {
  FileItem item;
  item.path = std::move(path);
  item.name = std::move(name);
  item.folder = folder;
  return item;
}

// Holds one grid and the recorders its callbacks fill. The recorders and the selection belong to
// the fixture, not the grid, so calling make() again within a test replaces the grid but clears
// neither.
class FilesGridWidgetTest : public ::testing::Test {
 protected:
  // Ten tiles in four columns make the rows 0–3, 4–7 and 8–9, which the range and arrow key tests
  // count on.
  void SetUp() override { make(10); }

  // Builds a fresh grid over items named f0, f1 and so on in /d. With show false the widget stays
  // hidden, for checking what it does before its first show event.
  void make(int count, bool show = true) {
    // The old grid goes before the new one is built, so two grids never share selection_ and the
    // recorders.
    grid_.reset();
    FilesGrid::Setup setup;
    // Runs whenever the grid asks for its actions, so active and keyboardRequest are copied out at
    // that moment. A later change to request_ reaches the grid when it asks again, for example
    // after actionsChanged().
    setup.actions = [this] {
      filebrowser::FilesCollectionActions actions;
      // Items are recorded as one string per call, such as "f1 f7", so a test sees both how many
      // calls came and what each carried, in order.
      actions.open = [this](const std::vector<FileItem>& items) { opened_.push_back(names(items)); };
      actions.quickLook = [this](const std::vector<FileItem>& items) { looked_.push_back(names(items)); };
      actions.menu = [this](const std::vector<FileItem>& items) {
        menus_.push_back(names(items));
        return std::vector<filebrowser::FileMenuEntry>{
            filebrowser::FileMenuEntry::action({"Copy", "doc.on.doc", false, true, std::nullopt, [] {}})};
      };
      actions.dropItems = [this](const std::vector<filebrowser::HostItem>& items, const std::string& folder, bool copy) {
        std::vector<std::string> paths;
        for (const auto& item : items) paths.push_back(item.path);
        droppedItems_.push_back({paths, folder, copy});
      };
      actions.dropFiles = [this](const std::vector<filebrowser::StagedFile>& files, const std::string& folder) {
        droppedFiles_.push_back({files.size(), folder});
      };
      // While refused_ is empty this comparison is true for every kind, because a value never
      // equals an empty optional. So nothing is refused by default.
      actions.canEdit = [this](FileEdit edit) { return edit.kind != refused_; };
      actions.edit = [this](FileEdit edit) { edits_.push_back(edit.kind); };
      actions.editTitle = [](FileEdit edit) -> std::optional<std::string> {
        if (edit.kind == FileEdit::Kind::kUndo) return "Undo Move of \u201Ca\u201D";
        return std::nullopt;
      };
      actions.active = true;
      actions.keyboardRequest = request_;
      return actions;
    };
    setup.host = [] { return std::string(kGridTestHost); };
    setup.folder = [] { return std::string("/d"); };
    setup.selection = &selection_;
    setup.origin = [this](const QDropEvent*) { return fromHere_; };
    setup.drag = [this](QMimeData* data, const QPixmap& picture, Qt::DropActions) {
      // Stands in for QDrag, which would own the data: the payload is read back into a count of
      // host items first and then deleted here.
      dragged_.push_back({readDrop(*data, true, kGridTestHost).hostItems.size(), picture.size()});
      delete data;
    };
    setup.now = [this] { return now_; };
    grid_ = std::make_unique<FilesGrid>(std::move(setup));
    std::vector<FileItem> items;
    for (int i = 0; i < count; ++i) {
      const std::string name = fmt::format("f{}", i);
      // Index 2 is the one folder, so /d/f2 is the only tile that can take a drop into itself.
      items.push_back(gridTestItem("/d/" + name, name, i == 2));
    }
    grid_->setItems(items);
    grid_->resize(kGridTestWidth, 900);
    if (show) {
      grid_->show();
      // Lets the show, resize and layout events run, so columns and tile rectangles are settled
      // before a test asks for them.
      QApplication::processEvents();
    }
  }

  static std::string names(const std::vector<FileItem>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : " ") + item.name;
    return out;
  }
  // Builds the expected selection from tile indices: paths({1, 5}) is /d/f1 and /d/f5.
  std::set<std::string> paths(std::initializer_list<int> indices) const {
    std::set<std::string> out;
    for (int i : indices) out.insert("/d/f" + std::to_string(i));
    return out;
  }
  QPoint centre(std::size_t index) const { return grid_->tileRect(index).center(); }
  // The four columns end at 432, so x = 436 lies in the right margin, and y = 880 is far below the
  // third row. No tile is hit on either count.
  QPoint emptySpace() const { return QPoint(kGridTestWidth - 4, 880); }
  // Tile rectangles are in viewport coordinates, so the click goes to the viewport and not to the
  // grid itself. QTest sends press and release, and the release is what selects.
  void click(std::size_t index, Qt::KeyboardModifiers mods = {}) {
    QTest::mouseClick(grid_->viewport(), Qt::LeftButton, mods, centre(index));
  }
  // A key press as the desktop sends it; answers whether it was taken.
  bool key(int code, Qt::KeyboardModifiers mods = {}, const QString& text = {}) {
    // Sent straight to the grid, so it needs no keyboard focus. A key event starts out accepted,
    // so false means the grid ignored it.
    QKeyEvent press(QEvent::KeyPress, code, mods, text);
    QApplication::sendEvent(grid_.get(), &press);
    return press.isAccepted();
  }

  // Announces writes of an equal value too, which lets a test count redundant writes. It is
  // declared before grid_ and so destroyed after it, as the grid keeps a pointer to it.
  filebrowser::Field<std::set<std::string>> selection_{{}, filebrowser::Announce::kEveryWrite};
  std::unique_ptr<FilesGrid> grid_;
  std::int64_t request_ = 0;
  std::optional<FileEdit::Kind> refused_;
  bool fromHere_ = true;
  // Read through Setup::now. It stands still between keys unless a test moves it, so type-select
  // timing does not depend on how fast the test runs.
  filebrowser::TypeSelectRun::Clock::time_point now_{1000s};
  std::vector<std::string> opened_, looked_, menus_;
  std::vector<FileEdit::Kind> edits_;
  struct DroppedItems {
    std::vector<std::string> paths;
    std::string folder;
    bool copy;
  };
  std::vector<DroppedItems> droppedItems_;
  std::vector<std::pair<std::size_t, std::string>> droppedFiles_;
  std::vector<std::pair<std::size_t, QSize>> dragged_;
};

TEST_F(FilesGridWidgetTest, TheWidthGivesTheColumnsAndOnlyTilesInViewArePainted) {
  // A tile takes 100 points plus a gap of 8, with 8 more at the edge: (223 − 8) / 108 gives 1
  // column and (224 − 8) / 108 exactly 2. At 40 points the division gives 0, and the grid still
  // keeps one column.
  for (const auto& [width, columns] : {std::pair{223, 1}, {224, 2}, {40, 1}, {kGridTestWidth, 4}}) {
    grid_->resize(width, 900);
    QApplication::processEvents();
    EXPECT_EQ(grid_->rules().columns, columns) << width;
  }
  make(5000);
  QImage frame(grid_->size(), QImage::Format_ARGB32_Premultiplied);
  // Rendering forces a full paint of the viewport at once, which sets the paintedTiles() count
  // read next.
  grid_->viewport()->render(&frame);
  EXPECT_GT(grid_->paintedTiles(), 0);
  // Nine rows of four is the most that 900 points may show, against the 1250 rows that 5000 items
  // fill.
  EXPECT_LE(grid_->paintedTiles(), 4 * 9) << "only the rows in view";
  // With 1250 rows, a range above 100000 points shows that the scroll bar covers the whole folder
  // and not just the painted part.
  EXPECT_GT(grid_->verticalScrollBar()->maximum(), 100000);
}

TEST_F(FilesGridWidgetTest, ClicksSelectAsTheModifiersSay) {
  // One click: the selection and anchor put in place before it, where it lands, and the selection
  // expected after it.
  struct Case {
    const char* what;
    std::set<std::string> before;
    std::optional<std::size_t> anchor;
    std::optional<std::size_t> index;  // none: empty space
    Qt::KeyboardModifiers mods;
    std::set<std::string> after;
  };
  const Case cases[] = {
      {"a plain click", paths({1, 5}), std::nullopt, 3, {}, paths({3})},
      {"Shift replaces with the range", paths({0, 9}), 2, 5, Qt::ShiftModifier, paths({2, 3, 4, 5})},
      {"Shift without an anchor", paths({0}), std::nullopt, 5, Qt::ShiftModifier, paths({5})},
      {"Ctrl on the only selected tile", paths({4}), 0, 4, Qt::ControlModifier, {}},
      {"Ctrl keeps paths not shown", {"/gone"}, std::nullopt, 1, Qt::ControlModifier, {"/gone", "/d/f1"}},
      {"empty space empties", paths({4}), 4, std::nullopt, {}, {}},
  };
  for (const auto& c : cases) {
    selection_.set(c.before);
    // Set by hand before each click, so a row does not depend on the anchor the previous one left.
    // Shift on tile 5 with anchor 2 selects 2 to 5 and drops the earlier 0 and 9; with no anchor
    // it selects 5 alone.
    grid_->rules().anchor = c.anchor;
    if (c.index) click(*c.index, c.mods);
    else QTest::mouseClick(grid_->viewport(), Qt::LeftButton, c.mods, emptySpace());
    EXPECT_EQ(selection_(), c.after) << c.what;
  }
  EXPECT_EQ(grid_->rules().anchor, 4u) << "Ctrl on the only selected tile kept it as anchor";

  int writes = 0;
  const auto watch = selection_.subscribe([&] { ++writes; });
  selection_.set({});
  // The line above is itself a write and is announced, so the count starts again from zero here.
  writes = 0;
  QTest::mouseClick(grid_->viewport(), Qt::LeftButton, {}, emptySpace());
  EXPECT_EQ(writes, 0) << "an empty click on nothing selected writes nothing";
}

TEST_F(FilesGridWidgetTest, RightClickDoubleClickAndDragActOnTheRightItems) {
  // Two shown items and a path the grid has no tile for. /gone should survive in the selection but
  // never reach an action.
  selection_.set({"/d/f7", "/d/f1", "/gone"});
  QContextMenuEvent onUnselected(QContextMenuEvent::Mouse, centre(4), grid_->viewport()->mapToGlobal(centre(4)));
  QApplication::sendEvent(grid_->viewport(), &onUnselected);
  QContextMenuEvent onSelected(QContextMenuEvent::Mouse, centre(7), grid_->viewport()->mapToGlobal(centre(7)));
  QApplication::sendEvent(grid_->viewport(), &onSelected);
  QContextMenuEvent onNothing(QContextMenuEvent::Mouse, emptySpace(), grid_->viewport()->mapToGlobal(emptySpace()));
  QApplication::sendEvent(grid_->viewport(), &onNothing);
  // A right click on an unselected tile acts on that tile alone, on a selected one on the shown
  // part of the selection, and on empty space on no items, with the menu still asked for.
  EXPECT_EQ(menus_, (std::vector<std::string>{"f4", "f1 f7", ""}));
  EXPECT_EQ(selection_().size(), 3u) << "a right click keeps the selection";
  ASSERT_NE(grid_->menu(), nullptr);
  grid_->menu()->close();

  QMouseEvent twice(QEvent::MouseButtonDblClick, centre(7), grid_->viewport()->mapToGlobal(centre(7)), Qt::LeftButton,
                    Qt::LeftButton, {});
  QApplication::sendEvent(grid_->viewport(), &twice);
  EXPECT_EQ(opened_, std::vector<std::string>{"f1 f7"});

  // A drag starts after 4 points with the left button only, and carries the
  // selection with one picture copy per item.
  QTest::mousePress(grid_->viewport(), Qt::RightButton, {}, centre(7));
  // The move goes 20 points each way, well past the drag distance, so only the button can be what
  // keeps a drag from starting.
  QMouseEvent rightDrag(QEvent::MouseMove, centre(7) + QPoint(20, 20), grid_->viewport()->mapToGlobal(centre(7)),
                        Qt::NoButton, Qt::RightButton, {});
  QApplication::sendEvent(grid_->viewport(), &rightDrag);
  QTest::mouseRelease(grid_->viewport(), Qt::RightButton, {}, centre(7) + QPoint(20, 20));
  EXPECT_TRUE(dragged_.empty()) << "a right-button drag starts nothing";
  QTest::mousePress(grid_->viewport(), Qt::LeftButton, {}, centre(7));
  // The first move is 3 points from the press, short of the 4 needed. The second is 3 right and 3
  // down, about 4.2 in a straight line, and starts the drag.
  for (const QPoint by : {QPoint(3, 0), QPoint(3, 3)}) {
    QMouseEvent move(QEvent::MouseMove, centre(7) + by, grid_->viewport()->mapToGlobal(centre(7) + by), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(grid_->viewport(), &move);
    if (by.y() == 0) {
      EXPECT_TRUE(dragged_.empty()) << "3 points are no drag";
    }
  }
  ASSERT_EQ(dragged_.size(), 1u);
  EXPECT_EQ(dragged_[0].first, 2u);
  const QSize tile(filebrowser::FilesGrid::kTileWidth, grid_->tileHeight());
  // Two items give two copies, the second shifted by one step of 6 points, so the picture is a
  // tile plus 6 each way. It is made in device pixels, hence the ratio.
  EXPECT_EQ(dragged_[0].second, (tile + QSize(6, 6)) * grid_->devicePixelRatioF());
  QTest::mouseRelease(grid_->viewport(), Qt::LeftButton, {}, centre(7) + QPoint(3, 3));
  // A plain click on f7 would have cut the selection to f7 on release; after a drag the release
  // must not do that.
  EXPECT_EQ(selection_().size(), 3u) << "a drag changes no selection";
}

TEST_F(FilesGridWidgetTest, ABrokenLinkIsDimUnlessSelectedInTheActivePane) {
  FileItem broken = gridTestItem("/d/l", "l");
  broken.link = true;
  broken.linkTarget = "/nowhere";
  broken.broken = true;
  const auto& p = kit::palette();
  // The comparisons take addresses: tileNameColour returns a reference into the shared palette, so
  // this checks which entry was chosen even if two entries had equal colours.
  EXPECT_EQ(&tileNameColour(broken, false, true), &p.tertiaryText);
  EXPECT_EQ(&tileNameColour(broken, true, false), &p.tertiaryText);
  EXPECT_EQ(&tileNameColour(broken, true, true), &p.accent);
  EXPECT_EQ(&tileNameColour(gridTestItem("/d/x", "x"), true, false), &p.primaryText);
}

TEST_F(FilesGridWidgetTest, ArrowKeysAndTypedNamesMoveTheSelection) {
  click(3);
  EXPECT_TRUE(key(Qt::Key_Down, Qt::ShiftModifier));
  // Down moves one row from tile 3 to tile 7, and Shift takes the tiles between as well.
  EXPECT_EQ(selection_(), paths({3, 4, 5, 6, 7}));
  EXPECT_TRUE(key(Qt::Key_Up, Qt::ShiftModifier));
  // The step starts from 3 again, not from 7: a row up from 7 would end on 3 and leave that tile
  // alone. From 3 it would be −1, so it stops at 0 and the range runs back to the anchor.
  EXPECT_EQ(selection_(), paths({0, 1, 2, 3}));

  struct Case {
    int key;
    std::set<std::string> after;
  };
  // With nothing selected the move starts just outside the items: Down from −1 gives −1 + 4 = 3,
  // Up from 10 gives 10 − 4 = 6, and Left gives 10 − 1 = 9.
  for (const auto& c : {Case{Qt::Key_Down, paths({3})}, Case{Qt::Key_Up, paths({6})}, Case{Qt::Key_Left, paths({9})}}) {
    selection_.set({});
    EXPECT_TRUE(key(c.key));
    EXPECT_EQ(selection_(), c.after) << c.key;
  }

  make(0);
  std::vector<FileItem> items;
  for (const char* name : {"beta2", "alpha", "Beta"}) items.push_back(gridTestItem(std::string("/e/") + name, name));
  grid_->setItems(items);
  // Ignoring case, the names sort as alpha, Beta, beta2, whatever order they are shown in. "b"
  // picks the first match, Beta. "alz" matches no name and picks the next one after it, again
  // Beta. "c" lies past them all and falls back to the last, beta2.
  const std::pair<const char*, const char*> typed[] = {{"b", "/e/Beta"}, {"alz", "/e/Beta"}, {"c", "/e/beta2"}};
  for (const auto& [text, picked] : typed) {
    // Five seconds end the previous run, so each text starts anew, while the 100 ms between
    // letters keep "alz" together as one run.
    now_ += 5s;
    for (const char ch : std::string(text)) {
      EXPECT_TRUE(key(Qt::Key_A + (ch - 'a'), {}, QString(QChar(ch))));
      now_ += 100ms;
    }
    EXPECT_EQ(selection_(), std::set<std::string>{picked}) << text;
  }
}

TEST_F(FilesGridWidgetTest, KeysAndEditsFollowThePane) {
  // Hidden on purpose: the grid installs its keys and edits when shown, so until then a key is
  // ignored and no edit is offered.
  make(10, false);
  EXPECT_FALSE(key(Qt::Key_Down)) << "nothing installed before the grid is shown";
  EXPECT_FALSE(grid_->canEdit(FileEdit{FileEdit::Kind::kCopy}));
  grid_->show();
  QApplication::processEvents();
  // The lookup starts at the viewport and still has to find the grid, since mouse events and drops
  // arrive at that inner widget.
  EXPECT_EQ(FilesCollection::of(grid_->viewport()), grid_.get());
  EXPECT_TRUE(grid_->canEdit(FileEdit{FileEdit::Kind::kCopy}));
  EXPECT_EQ(grid_->editTitle(FileEdit{FileEdit::Kind::kUndo}), "Undo Move of \u201Ca\u201D");

  // One key press, whether tile 1 is selected before it, and all that may come of it. The three
  // recorders are compared in every row, so an extra action fails as well as a missing one.
  struct Case {
    const char* what;
    int key;
    Qt::KeyboardModifiers mods;
    QString text;
    bool selected;
    bool taken;
    std::vector<std::string> opened;
    std::vector<std::string> looked;
    std::vector<FileEdit::Kind> edits;
  };
  const Case cases[] = {
      {"Ctrl+Shift+Down opens", Qt::Key_Down, Qt::ControlModifier | Qt::ShiftModifier, {}, true, true, {"f1"}, {}, {}},
      {"Alt+Down goes on", Qt::Key_Down, Qt::AltModifier, {}, true, false, {}, {}, {}},
      {"Return with nothing selected is swallowed", Qt::Key_Return, {}, "\r", false, true, {}, {}, {}},
      {"Return opens", Qt::Key_Return, {}, "\r", true, true, {"f1"}, {}, {}},
      {"Space previews", Qt::Key_Space, {}, " ", true, true, {}, {"f1"}, {}},
      {"Backspace goes up a folder", Qt::Key_Backspace, {}, "\b", true, true, {}, {}, {FileEdit::Kind::kEnclosingFolder}},
      {"Delete trashes", Qt::Key_Delete, {}, "\x7f", true, true, {}, {}, {FileEdit::Kind::kTrash}},
      {"Ctrl+C copies the items", Qt::Key_C, Qt::ControlModifier, "\x03", true, true, {}, {}, {FileEdit::Kind::kCopy}},
      {"Ctrl+Shift+Z redoes", Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, {}, true, true, {}, {},
       {FileEdit::Kind::kRedo}},
      {"Alt+Left goes back", Qt::Key_Left, Qt::AltModifier, {}, true, true, {}, {}, {FileEdit::Kind::kBack}},
  };
  for (const auto& c : cases) {
    opened_.clear();
    looked_.clear();
    edits_.clear();
    // Ends any run of typed letters, since Space would otherwise extend the run instead of
    // previewing.
    now_ += 5s;
    selection_.set(c.selected ? paths({1}) : std::set<std::string>());
    EXPECT_EQ(key(c.key, c.mods, c.text), c.taken) << c.what;
    EXPECT_EQ(opened_, c.opened) << c.what;
    EXPECT_EQ(looked_, c.looked) << c.what;
    EXPECT_EQ(edits_, c.edits) << c.what;
  }

  // Delete when the pane refuses: taken, nothing trashed.
  refused_ = FileEdit::Kind::kTrash;
  edits_.clear();
  grid_->actionsChanged();
  EXPECT_TRUE(key(Qt::Key_Delete, {}, "\x7f"));
  EXPECT_TRUE(edits_.empty());
  EXPECT_FALSE(grid_->canEdit(FileEdit{FileEdit::Kind::kTrash}));

  // Space right after a letter continues the run; a second later previews
  // what the run picked.
  selection_.set(paths({1}));
  looked_.clear();
  EXPECT_TRUE(key(Qt::Key_F, {}, "f"));
  now_ += 500ms;
  EXPECT_TRUE(key(Qt::Key_Space, {}, " "));
  EXPECT_TRUE(looked_.empty());
  EXPECT_EQ(grid_->keys().typeSelect.typed(), "f ");
  // Longer than the pause that ends a run, so this Space is a command again; the 500 ms before it
  // was not.
  now_ += 1500ms;
  EXPECT_TRUE(key(Qt::Key_Space, {}, " "));
  EXPECT_EQ(looked_, std::vector<std::string>{"f0"}) << "the run picked f0";
}

TEST_F(FilesGridWidgetTest, ARisingKeyboardRequestTakesTheFocus) {
  QWidget other;
  // setParent hides a widget, which is why the grid is shown again below along with its new
  // parent.
  grid_->setParent(&other);
  auto* field = new QWidget(&other);
  field->setFocusPolicy(Qt::StrongFocus);
  other.show();
  grid_->show();
  field->setFocus();
  grid_->actionsChanged();
  // focusWidget() tells which child would have the focus in that window, so the check works even
  // if the offscreen window is never activated.
  EXPECT_EQ(other.focusWidget(), field) << "no request yet";
  // The request counts as new because the number went up from 0 to 1; the grid sees it only when
  // told to read its actions again.
  ++request_;
  grid_->actionsChanged();
  EXPECT_EQ(other.focusWidget(), grid_.get());
  // The grid belongs to grid_, but a QWidget also deletes its children. Without this, destroying
  // other would delete the grid and grid_ would then delete it a second time.
  grid_->setParent(nullptr);
}

TEST_F(FilesGridWidgetTest, DropsGoIntoFolderTilesOrTheFolderShown) {
  filebrowser::FilesModel::openedHosts()["bob@other"] = {};
  // Packs items as a real drag would. No QDrag takes the data over here, so the caller owns it and
  // must keep it alive through both the enter and the drop event.
  const auto data = [](std::vector<filebrowser::HostItem> items) {
    std::vector<DragPiece> pieces;
    for (auto& item : items) pieces.push_back({std::move(item), std::nullopt, std::nullopt});
    return std::unique_ptr<QMimeData>(dragData(pieces));
  };
  const filebrowser::HostItem folder{kGridTestHost, "/d/f2"};
  const filebrowser::HostItem file{kGridTestHost, "/e/x"};
  // One drag onto a tile. The enter event is checked against accepted, action and background, the
  // drop against delivered and into.
  struct Case {
    const char* what;
    std::vector<filebrowser::HostItem> items;
    std::size_t onto;
    Qt::KeyboardModifiers mods;
    bool accepted;
    Qt::DropAction action;
    std::vector<std::string> delivered;
    std::string into;
    bool background;
  };
  // The folder is dropped from a mixed selection but the rest still goes in; alone it makes the
  // whole drag refused, without falling back to the folder shown. The third row is refused too, so
  // the path is compared without regard to the host.
  const Case cases[] = {
      {"a folder onto itself", {folder}, 2, {}, false, Qt::IgnoreAction, {}, "", false},
      {"a selection holding the folder", {folder, file}, 2, {}, true, Qt::MoveAction, {"/e/x"}, "/d/f2", false},
      {"the same path of another host", {{"bob@other", "/d/f2"}}, 2, {}, false, Qt::IgnoreAction, {}, "", false},
      {"a file tile gives the background", {file}, 5, {}, true, Qt::MoveAction, {"/e/x"}, "/d", true},
      {"Alt copies", {file}, 2, Qt::AltModifier, true, Qt::CopyAction, {"/e/x"}, "/d/f2", false},
      {"another host copies", {{"bob@other", "/o"}}, 2, {}, true, Qt::CopyAction, {"/o"}, "/d/f2", false},
  };
  for (const auto& c : cases) {
    droppedItems_.clear();
    const auto mime = data(c.items);
    QDragEnterEvent over(centre(c.onto), Qt::CopyAction | Qt::MoveAction, mime.get(), Qt::LeftButton, c.mods);
    QApplication::sendEvent(grid_->viewport(), &over);
    EXPECT_EQ(over.isAccepted(), c.accepted) << c.what;
    if (c.accepted) {
      EXPECT_EQ(over.dropAction(), c.action) << c.what;
      EXPECT_EQ(grid_->backgroundTargeted(), c.background) << c.what;
      // The highlight is either the tile or the background, never both or neither, while a drag is
      // accepted.
      EXPECT_EQ(grid_->targetedTile().has_value(), !c.background) << c.what;
    }
    // Sent even after a refused enter, so the drop itself has to be judged again; a refused one
    // must deliver nothing and leave no frame behind.
    QDropEvent drop(centre(c.onto), Qt::CopyAction | Qt::MoveAction, mime.get(), Qt::LeftButton, c.mods);
    QApplication::sendEvent(grid_->viewport(), &drop);
    EXPECT_FALSE(grid_->backgroundTargeted() || grid_->targetedTile()) << c.what;
    if (!c.accepted) {
      EXPECT_TRUE(droppedItems_.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(droppedItems_.size(), 1u) << c.what;
    EXPECT_EQ(droppedItems_[0].paths, c.delivered) << c.what;
    EXPECT_EQ(droppedItems_[0].folder, c.into) << c.what;
    // The flag tells whether Alt was held, not which action Qt was given: items of another host
    // get CopyAction but arrive with copy false.
    EXPECT_EQ(droppedItems_[0].copy, c.mods.testFlag(Qt::AltModifier)) << c.what;
  }

  // Another program's files: copied up into the folder tile.
  fromHere_ = false;
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile("/etc/hostname")});
  QDragEnterEvent over(centre(2), Qt::CopyAction, &files, Qt::LeftButton, {});
  QApplication::sendEvent(grid_->viewport(), &over);
  EXPECT_TRUE(over.isAccepted());
  EXPECT_EQ(over.dropAction(), Qt::CopyAction);
  QDropEvent drop(centre(2), Qt::CopyAction, &files, Qt::LeftButton, {});
  QApplication::sendEvent(grid_->viewport(), &drop);
  EXPECT_EQ(droppedFiles_, (std::vector<std::pair<std::size_t, std::string>>{{1, "/d/f2"}}));
}

// The running pane shows the grid in the list's place while it shows icons,
// and the list again for a subfolder search and for the Trash.
class FilesGridInThePaneTest : public filebrowser::testing::FilesModelTest {
 protected:
  void SetUp() override {
    FilesModelTest::SetUp();
    context_.connect = &connect_;
    context_.queue = queue_;
    context_.texts = filesTexts();
    FilesView::Setup setup;
    setup.model = model_;
    setup.search = [this] { return search_; };
    setup.setSearch = [this](std::string text) { search_ = std::move(text); };
    view_ = std::make_unique<FilesView>(std::move(setup), context_);
    view_->resize(700, 400);
    view_->show();
    model_->open(sshHost("box"), "Box", std::nullopt, "/d");
    answerListing(lastListing(), "/d", {{"a"}, {"sub", true}});
    QApplication::processEvents();
  }
  void TearDown() override {
    // The view works on the model and queue that the base fixture tears down, so it has to go
    // first.
    view_.reset();
    FilesModelTest::TearDown();
  }
  bool showsGrid() const {
    // Fails if both widgets or neither are visible, so each call also checks that one replaces the
    // other.
    EXPECT_NE(view_->grid()->isVisible(), view_->table()->isVisible());
    return view_->grid()->isVisible();
  }

  connect::ConnectModel connect_;
  FilesContext context_;
  std::string search_;
  std::unique_ptr<FilesView> view_;
};

TEST_F(FilesGridInThePaneTest, TheGridStandsInTheListsPlaceWhileThePaneShowsIcons) {
  EXPECT_FALSE(showsGrid());
  model_->asIcons.set(true);  // the folder menu's View > as Icons
  ASSERT_TRUE(showsGrid());
  EXPECT_EQ(view_->grid()->items(), model_->shownItems(""));
  ASSERT_EQ(view_->grid()->items().size(), 2u);

  // The grid writes the pane's selection.
  QTest::mouseClick(view_->grid()->viewport(), Qt::LeftButton, {}, view_->grid()->tileRect(1).center());
  EXPECT_EQ(model_->selection(), std::set<std::string>{view_->grid()->items()[1].path});
  EXPECT_EQ(FilesCollection::of(view_->grid()), view_->grid());
  EXPECT_EQ(view_->window()->focusWidget(), view_->grid());

  model_->searchScope.set(filebrowser::FileSearchScope::kSubfolders);
  search_ = "a";
  // search_ is a plain string the view reads through a callback, so a change to it goes unnoticed
  // until the view is told.
  view_->searchChanged();
  EXPECT_FALSE(showsGrid()) << "a subfolder search shows the list";
  search_.clear();
  view_->searchChanged();
  // The scope is still set to subfolders here; without search text it does not bring up the list.
  EXPECT_TRUE(showsGrid());
  // Set while asIcons is still true, so the Trash wins over the pane's icon setting.
  model_->isTrash.set(true);
  EXPECT_FALSE(showsGrid()) << "the Trash shows the list";
}

}  // namespace
}  // namespace norvo::app_files
