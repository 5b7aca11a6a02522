// The places section and menu over a model the test answers for: what they
// list, which row is marked, and what clicks, the context menu, drops and the
// menu's actions do. With `make screenshots`, pictures of both in both
// appearances.
#include "app/files/files_places_views.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMimeData>
#include <QTest>
#include <QVBoxLayout>

#include "app/kit/appearance.h"
#include "app/kit/colours.h"
#include "app/testing/screenshot.h"
#include "connect/destination_text.h"
#include "filebrowser/testing/model_fixture.h"
#include "kit/palette.h"

namespace norvo::app_files {
namespace {

namespace cv1 = norvo::core::v1;

// Only kind, name and path are set. Any other field of the message keeps its protobuf default.
cv1::Place shownPlace(cv1::Place::Kind kind, const std::string& name, const std::string& path) {
  cv1::Place p;
  p.set_kind(kind);
  p.set_name(name);
  p.set_path(path);
  return p;
}

// setup_ holds raw pointers to connect_ and picked_ and a callback that captures this. section_ is
// declared last, so it is destroyed first, while everything its setup points to still exists. Keep
// it last when adding members.
class FilesPlacesViewsTest : public filebrowser::testing::FilesModelTest {
 protected:
  // The base set-up runs before model_ is copied into setup_. In the other order setup_.model
  // would hold whatever the pointer was before the base fixture prepared it.
  void SetUp() override {
    FilesModelTest::SetUp();
    hosts::HostBook book;
    hosts::SavedHost host;
    host.id = hostID_;
    host.label = "Loopback";
    host.address = "127.0.0.1";
    host.user = "norvo";
    host.system = "Linux";
    host.os = "debian";
    book.hosts = {host};
    connect_.replaceBook(book);
    setup_.model = model_;
    setup_.connect = &connect_;
    // Opening is only recorded. A click or menu action that opens a place therefore leaves the
    // model on its current folder, and later steps of a test can rely on that.
    setup_.open = [this](const std::string& path) { opened_.push_back(path); };
    setup_.picked = &picked_;
    // No real drag runs in these tests, so the fixture answers for where a drop comes from. A test
    // swaps this for false to play data from another program.
    setup_.fromThisProcess = [](const QDropEvent&) { return true; };
  }
  // The pane on the loopback host at `path`, with the core's places answered.
  void showHost(const std::string& path = "/home/norvo/Documents") {
    // Opening makes the model ask for the places, and the reply below is addressed to that
    // request. It has to come first, because back() needs at least one list-places request among
    // the sent messages.
    model_->open(sshHost("127.0.0.1"), "Loopback", hostID_, path);
    cv1::CoreToApp m;
    auto* p = m.mutable_places();
    // The id of the latest request is used, so a second showHost() in one test answers its own
    // question and not the earlier one.
    p->set_request_id(sent_->of(cv1::AppToCore::kListPlaces).back().list_places().request_id());
    p->set_home("/home/norvo");
    *p->add_places() = shownPlace(cv1::Place::KIND_HOME, "Home", "/home/norvo");
    *p->add_places() = shownPlace(cv1::Place::KIND_DESKTOP, "Desktop", "/home/norvo/Desktop");
    *p->add_places() = shownPlace(cv1::Place::KIND_DOCUMENTS, "Documents", "/home/norvo/Documents");
    *p->add_places() = shownPlace(cv1::Place::KIND_DOWNLOADS, "Downloads", "/home/norvo/Downloads");
    *p->add_places() = shownPlace(cv1::Place::KIND_COMPUTER, "Computer", "/");
    *p->add_disks() = shownPlace(cv1::Place::KIND_DISK, "USB STICK", "/media/norvo/USB STICK");
    *p->add_disks() = shownPlace(cv1::Place::KIND_NETWORK, "share", "/mnt/share");
    // The trash is a path of its own in the message and not one of the places, yet it is listed as
    // a row named "Trash" after them.
    p->set_trash("/home/norvo/.local/share/Trash/files");
    p->set_trash_records(true);
    play(m);
    answerListing(lastListing(), path, {{"notes.txt"}}, 100, "/home/norvo");
  }
  void addFavourites(const std::vector<std::string>& paths) {
    // Favourites are stored under hostID_, the same id showHost() opens the pane with. That shared
    // id is what ties them to the host on show.
    for (const auto& path : paths) connect_.addFavourite(filebrowser::newFavourite(hostID_, path));
  }
  FilesPlacesSection& section() {
    // The new section is built before the old one is destroyed. After a second call, references
    // and row pointers from the first one dangle.
    section_ = std::make_unique<FilesPlacesSection>(setup_, 13, 28);
    section_->resize(240, 560);
    section_->show();
    // Pending events are run so that the section is laid out at its 240 by 560 size before a test
    // aims clicks and drops at its rows.
    QApplication::processEvents();
    return *section_;
  }
  static std::vector<std::string> rowNames(const FilesPlacesSection& s) {
    std::vector<std::string> out;
    // A marked row gets a star after its name: with the pane at /home/norvo/Documents the list
    // holds "Documents*" and plain "Desktop".
    for (auto* row : s.rows()) out.push_back(row->place().name + (row->marked() ? "*" : ""));
    return out;
  }
  static QStringList headers(const FilesPlacesSection& s) {
    QStringList out;
    // findChildren searches the whole tree, so a visible QLabel added inside a row would turn up
    // here as if it were a header.
    for (auto* label : s.findChildren<QLabel*>())
      if (label->isVisibleTo(&s)) out << label->text();
    return out;
  }
  static FilesPlaceRow* rowNamed(const FilesPlacesSection& s, const std::string& name) {
    // The first match wins, so of two rows named "data" the upper one is returned. Without a match
    // the result is null, which callers that dereference it at once must rule out.
    for (auto* row : s.rows())
      if (row->place().name == name) return row;
    return nullptr;
  }
  static QStringList menuTexts(const QMenu& menu) {
    QStringList out;
    // Separators are put in brackets to tell section titles from actions: a section "Disks" reads
    // "[Disks]", and a separator without text reads "[]".
    for (auto* action : menu.actions()) out << (action->isSeparator() ? "[" + action->text() + "]" : action->text());
    return out;
  }
  static QAction* menuAction(const QMenu& menu, const QString& text) {
    // Separators carry text too, so they are skipped; otherwise a section title could be returned
    // in place of an action with the same words.
    for (auto* action : menu.actions())
      if (action->text() == text && !action->isSeparator()) return action;
    return nullptr;
  }

  hosts::Uuid hostID_ = hosts::Uuid::random();
  connect::ConnectModel connect_;
  filebrowser::PickedFolders picked_;
  FilesPlacesSetup setup_;
  std::vector<std::string> opened_;
  std::unique_ptr<FilesPlacesSection> section_;
};

TEST_F(FilesPlacesViewsTest, TheSectionListsPlacesTrashFavouritesAndDisksAndMarksTheFolder) {
  auto& s = section();
  // The section is built before a host is opened, so the rows expected further down also prove
  // that an existing section follows its model.
  EXPECT_TRUE(s.rows().empty()) << "no host, no rows";
  showHost();
  // Two favourites of one path come only from another device's book.
  hosts::HostBook book = connect_.book();
  // The paths end in a slash, yet the rows are expected to read "data". Both entries stay, since
  // each favourite is a separate entry of the book even when the paths agree.
  book.favourites = {filebrowser::newFavourite(hostID_, "/srv/data/"), filebrowser::newFavourite(hostID_, "/srv/data/")};
  connect_.replaceBook(book);
  // A folder is picked although the pane is on a remote host. The list below has no "picked" row,
  // which is the point of setting it.
  picked_.folders.set({{hosts::Uuid::random(), "/srv/picked"}});
  QApplication::processEvents();
  EXPECT_EQ(rowNames(s), (std::vector<std::string>{"Home", "Desktop", "Documents*", "Downloads", "Computer", "Trash",
                                                   "data", "data", "USB STICK", "share"}))
      << "picked folders only on this computer";
  EXPECT_EQ(headers(s), (QStringList{"Loopback", "Favourites", "Disks"}));
  EXPECT_EQ(s.objectName(), "files.places");
  EXPECT_EQ(rowNamed(s, "Trash")->objectName(), "files.place.Trash");
  EXPECT_EQ(rowNamed(s, "Downloads")->toolTip(), "~/Downloads");

  // A trailing slash is another path for marking.
  model_->go("/srv/data", true);
  answerListing(lastListing(), "/srv/data", {});
  // Index 6 is the first favourite, after Home, Desktop, Documents, Downloads, Computer and Trash
  // at 0 to 5. No star is expected, because "/srv/data" and "/srv/data/" are compared as they
  // stand.
  EXPECT_EQ(rowNames(s)[6], "data");
}

TEST_F(FilesPlacesViewsTest, ClicksContextMenusAndDropsActOnTheRowsFolder) {
  showHost();
  addFavourites({"/srv/a", "/srv/b"});
  auto& s = section();
  QTest::mouseClick(rowNamed(s, "Desktop"), Qt::LeftButton);
  EXPECT_EQ(opened_, (std::vector<std::string>{"/home/norvo/Desktop"}));

  // Places and disks have no menu; a favourite's removes it from the book.
  for (const char* plain : {"Home", "USB STICK"}) {
    QContextMenuEvent none(QContextMenuEvent::Mouse, QPoint(5, 5), rowNamed(s, plain)->mapToGlobal(QPoint(5, 5)));
    // sendEvent delivers the event before it returns, so a menu opened by the row would already be
    // the active popup at the next line.
    QApplication::sendEvent(rowNamed(s, plain), &none);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << plain;
  }
  FilesPlaceRow* b = rowNamed(s, "b");
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), b->mapToGlobal(QPoint(5, 5)));
  // The menu is expected to be open when sendEvent returns. A menu run in its own event loop would
  // block here until it was closed.
  QApplication::sendEvent(b, &event);
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menuTexts(*menu), QStringList{"Remove from Favourites"});
  menuAction(*menu, "Remove from Favourites")->trigger();
  menu->close();
  QApplication::processEvents();
  // Removing the favourite also removes its row, so b must not be used from here on.
  ASSERT_EQ(connect_.book().favourites.size(), 1u);
  EXPECT_EQ(connect_.book().favourites[0].path, "/srv/a");
  EXPECT_EQ(rowNamed(s, "b"), nullptr);

  // Host items dropped on a row go into its folder; Alt copies.
  QMimeData data;
  // The payload names the host by its destination key along with the path, and here both belong to
  // the host the pane is on.
  data.setData(QString::fromStdString(filebrowser::hostItemType()),
               QByteArray::fromStdString(filebrowser::encodeHostItem(
                   {connect::destinationKey(*model_->destination()), "/home/norvo/Documents/notes.txt"})));
  FilesPlaceRow* a = rowNamed(s, "a");
  QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(a, &enter);
  // Qt offers a drop only to a widget that accepted the drag's entry. sendEvent skips that rule,
  // so the test checks it before sending the drop.
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(5, 5), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(a, &drop);
  const auto ops = sent_->of(cv1::AppToCore::kFileOp);
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ops.back().file_op().target(), "/srv/a");
  // No modifier is held in the drop event, so this is the plain case and not the Alt copy.
  EXPECT_EQ(ops.back().file_op().kind(), cv1::FileOp::KIND_PLACE);
  // Data from another program is not taken.
  setup_.fromThisProcess = [](const QDropEvent&) { return false; };
  // The section is rebuilt after the answer in setup_ has changed. This destroys the first
  // section, so s and a are no longer valid.
  auto& other = section();
  QDragEnterEvent foreign(QPoint(5, 5), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(rowNamed(other, "a"), &foreign);
  EXPECT_FALSE(foreign.isAccepted());
}

TEST_F(FilesPlacesViewsTest, TheMenuAddsAndRemovesTheFolderAndLeavesTheHost) {
  showHost();
  FilesPlacesMenu menu(setup_);
  EXPECT_EQ(menuTexts(menu), (QStringList{"[Loopback]", "Home", "Desktop", "Documents", "Downloads", "Computer", "Trash",
                                          "[Disks]", "USB STICK", "share", "[]", "Add to Favourites",
                                          "Choose Another Place"}));
  menuAction(menu, "Home")->trigger();
  EXPECT_EQ(opened_, (std::vector<std::string>{"/home/norvo"}));
  menuAction(menu, "Add to Favourites")->trigger();
  ASSERT_EQ(connect_.book().favourites.size(), 1u);
  // The Home action above was only recorded, so the model is still at Documents, and that is the
  // folder added.
  EXPECT_EQ(connect_.book().favourites[0].path, "/home/norvo/Documents");
  EXPECT_EQ(connect_.book().favourites[0].hostID, hostID_);

  // Two favourites at the folder: the first in book order goes.
  hosts::HostBook book = connect_.book();
  book.favourites.push_back(filebrowser::newFavourite(hostID_, "/home/norvo/Documents"));
  connect_.replaceBook(book);
  const hosts::Uuid second = connect_.book().favourites[1].id;
  // Emitting the signal by hand stands for opening the menu, so its entries can be read without a
  // popup on screen.
  emit menu.aboutToShow();
  EXPECT_TRUE(menuTexts(menu).contains("[Favourites]"));
  menuAction(menu, "Remove from Favourites")->trigger();
  ASSERT_EQ(connect_.book().favourites.size(), 1u);
  // Both favourites have the same path, so only the id can tell which of them was left.
  EXPECT_EQ(connect_.book().favourites[0].id, second);

  // "Add Folder…" makes a "Disks" section even without disks.
  model_->disks.set({});
  // The second argument is what brings in "Add Folder…"; the menu named plain is built without it
  // and has no "Disks" section once the disks are gone.
  FilesPlacesMenu adding(setup_, [] {});
  const QStringList texts = menuTexts(adding);
  EXPECT_EQ(texts.mid(texts.indexOf("[Disks]"), 2), (QStringList{"[Disks]", "Add Folder\u2026"}));
  FilesPlacesMenu plain(setup_);
  EXPECT_FALSE(menuTexts(plain).contains("[Disks]"));

  menuAction(plain, "Choose Another Place")->trigger();
  EXPECT_EQ(model_->destination(), std::nullopt);
  emit plain.aboutToShow();
  // filter() matches part of a text, so this rules out "[Favourites]", "Add to Favourites" and
  // "Remove from Favourites" together.
  EXPECT_EQ(menuTexts(plain).filter("Favourites").size(), 0) << "no saved host, no favourite entry";
  EXPECT_TRUE(menuTexts(plain).contains("Choose Another Place"));
}

// ---- Pictures

class FilesPlacesScreenshot : public FilesPlacesViewsTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from this function, so neither the base set-up nor the change of
    // appearance happens in an ordinary run.
    if (!app_testing::screenshotsWanted()) GTEST_SKIP() << "make screenshots takes these";
    FilesPlacesViewsTest::SetUp();
    app_kit::Appearance::instance().follow(GetParam());
  }
  void TearDown() override {
    // GoogleTest calls TearDown after a skipped SetUp as well, so section_ can be null here;
    // reset() then does nothing.
    section_.reset();
    // The appearance is one object for the whole process. Left as it was, the "dark" or "light" of
    // this test would carry over into later ones.
    app_kit::Appearance::instance().follow("system");
    FilesPlacesViewsTest::TearDown();
  }
  std::string name(const char* what) const { return std::string("files-places-") + what + "-" + GetParam(); }
};

TEST_P(FilesPlacesScreenshot, SectionAndMenu) {
  showHost();
  addFavourites({"/srv/data", "/var/log"});
  QWidget frame;
  frame.setAutoFillBackground(true);
  app_kit::tint(&frame, QPalette::Window, kit::palette().sidebarBackground);
  auto* column = new QVBoxLayout(&frame);
  column->setContentsMargins(18, 8, 8, 6);
  // This section belongs to the frame and not to section_, so it goes when the frame goes out of
  // scope.
  column->addWidget(new FilesPlacesSection(setup_, 13, 28, &frame));
  column->addStretch(1);
  frame.resize(260, 520);
  frame.show();
  QApplication::processEvents();
  EXPECT_TRUE(app_testing::saveScreenshot(frame, name("section")));

  FilesPlacesMenu menu(setup_, [] {});
  // popup() returns at once, whereas exec() would wait for a choice and the picture could not be
  // taken.
  menu.popup(frame.mapToGlobal(QPoint(20, 20)));
  QApplication::processEvents();
  EXPECT_TRUE(app_testing::saveScreenshot(menu, name("menu")));
  menu.close();
}

INSTANTIATE_TEST_SUITE_P(Appearances, FilesPlacesScreenshot, ::testing::Values("dark", "light"));

}  // namespace
}  // namespace norvo::app_files
