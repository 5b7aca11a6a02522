// The hosts page driven offscreen by synthesized keys and clicks: the empty
// state and the sections, the draft card, the empty-grid lines, the connect
// row with Return and "Add as Host…", card clicks and "Continue a shell";
// and the page's pictures for `make screenshots`.
#include "app/hosts/hosts_view.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <QClipboard>
#include <QDragEnterEvent>
#include <QMenu>
#include <QPainter>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/hosts/card_grid.h"
#include "app/hosts/group_editor.h"
#include "app/kit/colour_swatches.h"
#include "app/kit/testing/appearances.h"
#include "base/testing/temp_dir.h"
#include "hosts/host_book_store.h"
#include "hosts/testing/sample_book.h"
#include "app/hosts/host_card.h"
#include "app/hosts/host_editor_panel.h"
#include "app/hosts/new_host_button.h"
#include "app/hosts/panel_slot.h"
#include "app/kit/appearance.h"
#include "app/kit/child_test.h"
#include "app/kit/components.h"
#include "app/kit/elided_label.h"
#include "app/testing/screenshot.h"
#include "platform/main_queue.h"
#include "session/testing/fixed_running_shells.h"

namespace norvo::app_hosts {
namespace {

namespace fs = std::filesystem;
using session::RunningShell;

using hosts::testing::host;
using hosts::testing::idOf;

// Fixture for the page's tests: a real model over a book file in a temporary folder, running
// shells that the test sets by hand, and actions that only write to a log. Nothing connects; a
// test reads what the page asked for as strings.
class HostsViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    actions_.connect = [this](const connect::cv1::Destination& d) { log_.push_back("connect " + connect::destinationKey(d)); };
    actions_.openRunning = [this](const RunningShell& s) { log_.push_back("open " + s.id); };
    actions_.openConsole = [this](const hosts::SavedHost& h) { log_.push_back("console " + h.title()); };
  }
  // Puts the book in the model before the view is made, then runs the pending events, so that a
  // test looks at a page already shown. A second call replaces the view: a reference or card
  // pointer from an earlier call is dead after it.
  HostsView& show(hosts::HostBook book = {}) {
    model_.replaceBook(std::move(book));
    // The search text lives in the fixture and the view reads and writes it through these two
    // functions, so a test can check the text outside the view as well as what the view shows.
    view_ = std::make_unique<HostsView>(model_, running_, actions_,
                                        SearchBinding{[this] { return search_; }, [this](std::string s) { search_ = s; }});
    view_->resize(900, 640);
    view_->show();
    QApplication::processEvents();
    return *view_;
  }
  // Types after the text already in the field and does not clear it first: "web1" followed by "x"
  // searches for "web1x".
  void type(const QString& text) { QTest::keyClicks(view_->searchField()->field(), text); }
  // Clears by keys, as a user would, so the change takes the same way through the field and the
  // search binding as typing does.
  void clearSearch() {
    view_->searchField()->field()->selectAll();
    QTest::keyClick(view_->searchField()->field(), Qt::Key_Backspace);
  }
  // Hands out the log and leaves it empty, so each check sees only the actions since the last one.
  std::vector<std::string> takeLog() { return std::exchange(log_, {}); }
  // The host cards in view, in grid order.
  std::vector<HostCard*> cards() const {
    std::vector<HostCard*> out;
    // The page has no host grid when it lists nothing, for example after a search without a match.
    // The result is then empty.
    if (!view_->hostGrid()) return out;
    // Only cells that have a widget are seen here. In a book longer than the view this gives fewer
    // cards than there are hosts, so count hosts with the grid's count() instead.
    for (auto* w : view_->hostGrid()->madeCells()) {
      if (auto* card = qobject_cast<HostCard*>(w)) out.push_back(card);
    }
    return out;
  }
  // A shell at its prompt on the given host, tied to it by both the host's ID and its destination.
  // The folder comes from the shell's ID, so "k1" is in "~/k1", which is the text the "Continue a
  // shell" dialog shows for it.
  RunningShell live(const hosts::SavedHost& h, std::string id) {
    RunningShell s;
    s.id = std::move(id);
    s.name = "bash";
    s.folder = "~/" + s.id;
    s.state = RunningShell::AtPrompt{};
    s.hostID = h.id.text();
    s.destination = model_.destination(h);
    return s;
  }

  // Must stay above runningShells_, whose initializer takes it.
  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  // Must stay above model_, whose store takes its path from this folder when the fixture is built.
  base::testing::TempDir dir_{"nv-hostsview"};
  std::string path() const { return dir_.str() + "/hosts.json"; }
  // Reads the file with a store of its own, so it tells what was really saved, where model_.book()
  // tells only what is in memory.
  hosts::HostBook stored() const { return hosts::HostBookStore(path()).load(); }
  connect::ConnectModel model_{connect::ConnectModel::Options{
      std::make_shared<hosts::HostBookStore>(dir_.str() + "/hosts.json"), {}, {}, {}, {}, {}}};
  std::shared_ptr<session::testing::FixedRunningShells> runningShells_ =
      session::testing::FixedRunningShells::make(queue_);
  session::testing::FixedRunningShells& running_ = *runningShells_;
  // The lambda reads syncing_ each time it is called, so a test may flip the flag at any moment.
  // Flipping it tells the view nothing: the test calls render() afterwards.
  connect::HostsActions actions_{.syncing = [this] { return syncing_; }};
  bool syncing_ = false;
  std::string search_;
  std::vector<std::string> log_;
  // Stays the last member: members are destroyed in reverse order, so the view goes before the
  // model, the running shells and the search text that it was built on.
  std::unique_ptr<HostsView> view_;
};

// The sheets other parts of the app draw, made by the page from its items:
// a dismissal clears the item, a saved cloud inventory opens its group's
// page, the team sheets stand on an open group's page, and a sheet nobody
// makes shows nothing and leaves no item behind.
TEST_F(HostsViewTest, SheetsOfOtherPartsComeAndGoWithThePagesItems) {
  hosts::HostBook book;
  book.hosts = {host(1, "web", "10.0.0.5")};
  hosts::HostGroup cloudGroup;
  cloudGroup.id = idOf(60);
  cloudGroup.name = "Droplets";
  book.groups = {cloudGroup};
  auto& view = show(book);
  // No sheets are set on the view yet, so there is nobody to draw this item. The page may drop it
  // later from the event loop, hence the wait.
  view.page().setLettingIn(book.hosts[0]);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !view.page().lettingIn(); })) << "no sheet: nothing lingers";
  EXPECT_EQ(view.letInSheet(), nullptr);

  std::vector<std::string> made;
  // Keeps the callback given to the latest source sheet, so the test can play the part of a sheet
  // that saves. Each new source sheet replaces it.
  std::function<void(const std::optional<hosts::CloudInventory>&)> finish;
  HostsView::Sheets sheets;
  // Stands in for the real sheets with plain dialogs. It notes the identity of the source asked
  // for, and the dialog belongs to the parent the page passes in.
  sheets.source = [&](const connect::HostSource& source, auto done, QWidget* parent) {
    made.push_back(source.identity());
    finish = std::move(done);
    return new QDialog(parent);
  };
  sheets.team = [&](const hosts::HostGroup& group, connect::TeamPresentation presenting, auto, QWidget* parent) {
    // The presentation is written as its number, so kLeave on the group Droplets reads "Droplets
    // 2".
    made.push_back(group.name + " " + std::to_string(static_cast<int>(presenting)));
    return new QDialog(parent);
  };
  view.setSheets(std::move(sheets));

  // A source made with its defaults is the import from the SSH config: it is the "import" at the
  // head of the list checked below.
  view.page().choose(connect::HostSource{});
  ASSERT_NE(view.sourceSheet(), nullptr);
  EXPECT_TRUE(view.sourceSheet()->isVisible());
  // Rejecting is what Escape does to a dialog. The sheet reports nothing through its callback
  // here, so the page has to notice the dismissal itself.
  view.sourceSheet()->reject();
  EXPECT_FALSE(view.page().source()) << "dismissed";
  EXPECT_EQ(view.sourceSheet(), nullptr);

  view.page().choose({connect::HostSource::Kind::kCloud, hosts::CloudProvider::kDigitalOcean, std::nullopt});
  ASSERT_NE(view.sourceSheet(), nullptr);
  // The QPointer turns null when the dialog is deleted, which is what the wait below looks for. A
  // plain pointer could not tell.
  QPointer<QDialog> cloudSheet = view.sourceSheet();
  hosts::CloudInventory saved;
  saved.id = idOf(61);
  saved.groupID = cloudGroup.id;
  // The inventory names its group by ID and is not itself in the model's book; the group is, and
  // that is enough for its page to open.
  finish(saved);
  EXPECT_TRUE(QTest::qWaitFor([&] { return cloudSheet.isNull(); })) << "closed by the page";
  EXPECT_NE(view.groupPage(), nullptr) << "the inventory's group shows";
  EXPECT_EQ(made, (std::vector<std::string>{"import", "cloud.digitalOcean.new"}));

  // Relies on the group's page opened by the saved inventory just above: the team sheet gets its
  // group from there.
  view.page().setTeamPresenting(connect::TeamPresentation::kLeave);
  ASSERT_NE(view.teamSheet(), nullptr);
  EXPECT_EQ(made.back(), "Droplets 2");
  view.teamSheet()->reject();
  EXPECT_FALSE(view.page().teamPresenting());
}

// The split button's menu lists the other ways to add hosts and chooses
// each as the page's source; a cloud group's page edits its inventory.
TEST_F(HostsViewTest, WaysToAddHostsMenuAndACloudGroupScreenshot) {
  hosts::HostBook book;
  hosts::HostGroup group;
  group.id = idOf(70);
  group.name = "Droplets";
  hosts::CloudInventory inventory;
  inventory.id = idOf(71);
  inventory.groupID = group.id;
  inventory.provider = hosts::CloudProvider::kAws;
  book.groups = {group};
  book.clouds = {inventory};
  book.hosts = {host(1, "web", "10.0.0.5")};
  auto& view = show(book);
  auto* button = view.findChild<NewHostButton*>("hosts.newHost");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->menuButton()->objectName(), "hosts.addMenu");
  EXPECT_EQ(button->menuButton()->accessibleName(), "More Ways to Add Hosts");
  std::vector<std::string> entries;
  for (QAction* action : button->menu()->actions())
    entries.push_back(action->isSeparator() ? "--" : action->text().toStdString());
  EXPECT_EQ(entries, (std::vector<std::string>{"New Group", "Import from SSH Config\u2026", "--", "DigitalOcean\u2026",
                                               "AWS\u2026"}));
  QTest::mouseClick(button->menuButton(), Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return button->menu()->isVisible(); }));
  // The picture is made only when asked for; the checks around it run either way.
  if (app_testing::screenshotsWanted()) {
    // The page with its menu open, as one picture.
    QImage page = app_testing::capture(view);
    QPainter painter(&page);
    // The menu is a window of its own and is missing from the capture of the page. It is painted
    // in at its screen position, turned into the page's coordinates.
    const QPoint at = view.mapFromGlobal(button->menu()->pos());
    button->menu()->render(&painter, at);
    // Painting has to end before the image is handed on to be saved.
    painter.end();
    app_testing::saveScreenshot(page, "hosts-add-menu");
  }
  button->menu()->close();
  std::vector<std::string> chosen;
  // Places in the list compared above: 1 is the import, 3 DigitalOcean and 4 AWS. 0 is "New
  // Group", tried on its own below because it opens the group editor and no source, and 2 is the
  // separator.
  for (int i : {1, 3, 4}) {
    button->menu()->actions()[i]->trigger();
    ASSERT_TRUE(view.page().source());
    chosen.push_back(view.page().source()->identity());
    // Takes the source away again, so that the next round's check cannot be met by the one chosen
    // before.
    view.page().sourceDone(std::nullopt);
  }
  EXPECT_EQ(chosen, (std::vector<std::string>{"import", "cloud.digitalOcean.new", "cloud.aws.new"}));
  button->menu()->actions()[0]->trigger();
  EXPECT_TRUE(view.page().editingGroup()) << "New Group";
  view.page().setEditingGroup(std::nullopt);

  view.page().setOpenGroup(group.id);
  QApplication::processEvents();
  auto* edit = view.findChild<QPushButton*>("group.editCloud");
  ASSERT_NE(edit, nullptr);
  QTest::mouseClick(edit, Qt::LeftButton);
  ASSERT_TRUE(view.page().source());
  // The inventory's own ID stands where the menu's AWS entry gives "new": the button edits the
  // saved inventory and does not start another.
  EXPECT_EQ(view.page().source()->identity(), "cloud.aws." + inventory.id.text());
}

// A book with groups but no hosts still counts as empty. Any text in the search field ends the
// empty state, even a single space, and clearing the field brings it back.
TEST_F(HostsViewTest, EmptyStateOnlyForAnExactlyEmptySearch) {
  hosts::HostBook groupsOnly;
  hosts::HostGroup group;
  group.id = idOf(50);
  group.name = "Ops";
  groupsOnly.groups = {group};
  auto& view = show(groupsOnly);
  ASSERT_NE(view.emptyState(), nullptr);
  EXPECT_EQ(view.groupsSection(), nullptr);
  // It says hosts arrive through sync only while they do.
  auto saysSync = [&] {
    // Asks the view for its empty state on each call, so the check holds whether or not a render
    // made the widget anew.
    const auto texts = view.emptyState()->findChildren<QLabel*>();
    return std::any_of(texts.begin(), texts.end(), [](QLabel* l) {
      return l->text() == "Hosts you add on your other devices arrive here through sync.";
    });
  };
  EXPECT_FALSE(saysSync());
  syncing_ = true;
  view.render();
  ASSERT_NE(view.emptyState(), nullptr);
  EXPECT_TRUE(saysSync());

  // With no host to match, one letter is enough for the page to offer a connection to what was
  // typed.
  type("a");
  EXPECT_EQ(view.emptyState(), nullptr);
  EXPECT_EQ(search_, "a");
  ASSERT_NE(view.connectRow(), nullptr);
  clearSearch();
  EXPECT_NE(view.emptyState(), nullptr);
  // A blank is text but filters like a search: the sections come back, and the grid's line speaks
  // of matches, not of hosts still to be added.
  type(" ");
  EXPECT_EQ(view.emptyState(), nullptr);  // a blank search shows the sections
  EXPECT_NE(view.groupsSection(), nullptr);
  ASSERT_NE(view.emptyGridLine(), nullptr);
  EXPECT_EQ(view.emptyGridLine()->text(), "No host matches.");
}

// Opening the editor for a new host leaves the page as it was; the first typed character puts a
// draft card in the grid. Escape then drops the draft without saving anything.
TEST_F(HostsViewTest, ADraftKeepsTheEmptyStateAwayAndFillsAnUnmatchedGrid) {
  auto& view = show();
  view.page().newHost();
  ASSERT_NE(view.editorPanel(), nullptr);
  EXPECT_EQ(view.editorPanel()->width(), HostEditorPanel::kWidth);
  EXPECT_NE(view.emptyState(), nullptr);  // opening the panel is no edit
  QTest::keyClicks(view.editorPanel()->userField(), "pi");
  EXPECT_EQ(view.emptyState(), nullptr);
  ASSERT_NE(view.hostGrid(), nullptr);
  ASSERT_EQ(view.hostGrid()->count(), 1);
  auto* draft = qobject_cast<DraftCard*>(view.hostGrid()->cell(0));
  ASSERT_NE(draft, nullptr);
  EXPECT_EQ(draft->titleLabel()->text(), "Enter IP or host name\u2026");
  // The card's line follows the draft as typed: the user "pi" appears in it while the title still
  // asks for an address.
  EXPECT_EQ(draft->lineLabel()->text(), "ssh, pi");
  EXPECT_EQ(view.emptyGridLine(), nullptr);

  // Sent to the panel itself, not to the field that was typed into.
  QTest::keyClick(view.editorPanel(), Qt::Key_Escape);
  EXPECT_EQ(view.editorPanel(), nullptr);
  EXPECT_NE(view.emptyState(), nullptr);
  EXPECT_TRUE(model_.book().hosts.empty());
}

// Moves the editor from one host to another with an unsaved change in the first, and follows three
// things: where the panel stands, how many columns the cards get beside it, and that the unsaved
// text is gone at the end.
TEST_F(HostsViewTest, EditingAnotherHostReplacesThePanelAtTheRightEdge) {
  hosts::HostBook book;
  book.hosts = {host(1, "web", "10.0.0.5"), host(2, "db", "10.0.0.6")};
  auto& view = show(book);
  // The panel slides in, so its place can be checked only once the slot has stopped moving.
  auto settled = [&] { return QTest::qWaitFor([&] { return !view.panelSlot()->moving(); }, 10000); };
  // The widget's left edge in the page's coordinates. Its own x() would be relative to its parent.
  auto left = [&](QWidget* w) { return w->mapTo(&view, QPoint(0, 0)).x(); };
  view.page().edit(book.hosts[0]);
  // A QPointer, because this panel is deleted later in the test and the deletion is one of the
  // things checked.
  QPointer<HostEditorPanel> first = view.editorPanel();
  ASSERT_FALSE(first.isNull());
  // Typed but not saved. The last check of the test opens the same host again and must find "web".
  QTest::keyClicks(first->labelField(), "-renamed");
  ASSERT_TRUE(settled());
  EXPECT_EQ(left(first), view.width() - HostEditorPanel::kWidth);
  // The cards beside the panel take the room left to them, not the page's
  // whole width: their columns follow the narrower list.
  const auto columnsFit = [&] {
    // The 44 is the part of the width that the cards do not get: a page 944 wide has 900 for its
    // content. The same figure is taken off wherever these tests work out the columns.
    return view.columns() == connect::runningColumns(view.scrollArea()->viewport()->width() - 44);
  };
  // The column count without a panel, from the page's full width: 900 less 44 leaves 856.
  const int wide = connect::runningColumns(view.width() - 44);
  ASSERT_GT(wide, 1) << "the fixture's page is wide enough for columns to change";
  // The columns are given time to follow the list's new width; a check at once could still see the
  // old count.
  EXPECT_TRUE(QTest::qWaitFor(columnsFit, 5000)) << view.columns();
  EXPECT_LT(view.columns(), wide);

  view.page().edit(book.hosts[1]);
  QPointer<HostEditorPanel> second = view.editorPanel();
  ASSERT_FALSE(second.isNull());
  EXPECT_NE(second.data(), first.data()) << "a fresh panel for another host";
  EXPECT_EQ(second->labelField()->text(), "db");
  ASSERT_TRUE(settled());
  EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); })) << "the first goes once covered";
  EXPECT_EQ(left(second), view.width() - HostEditorPanel::kWidth);

  QTest::keyClick(second, Qt::Key_Escape);
  EXPECT_EQ(view.editorPanel(), nullptr);
  // Waits for both the slide and the columns, since closing the panel gives the cards the whole
  // width back.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !view.panelSlot()->moving() && view.columns() == wide; }, 10000))
      << view.columns();
  // Takes the host from the model, not from the test's own book, so the editor starts from what
  // the book really holds.
  view.page().edit(*model_.book().host(idOf(1)));
  ASSERT_NE(view.editorPanel(), nullptr);
  EXPECT_EQ(view.editorPanel()->labelField()->text(), "web") << "starts from the host as stored";
}

// The three wordings of the line in an empty grid of saved hosts: nothing added yet, nothing added
// yet while syncing, and no match for the search.
TEST_F(HostsViewTest, EmptyGridLines) {
  auto& view = show();
  // One host from the SSH config is enough to end the empty state, although the book has no host.
  // That leaves the sections on show with an empty host grid.
  model_.setConfigHosts({[] {
    connect::cv1::ConfigHost c;
    c.set_alias("lab");
    c.set_host_name("10.0.0.9");
    return c;
  }()});
  ASSERT_EQ(view.emptyState(), nullptr);
  ASSERT_NE(view.emptyGridLine(), nullptr);
  EXPECT_EQ(view.emptyGridLine()->text(), "Hosts you add are kept here.");
  syncing_ = true;
  view.render();
  EXPECT_EQ(view.emptyGridLine()->text(), "Hosts you add are kept here, and on your other devices.");
  // Matching ignores case, so "LAB" finds "lab". The match is in the config section, so the grid
  // of saved hosts still says that nothing matches there.
  type("LAB");
  EXPECT_EQ(view.emptyGridLine()->text(), "No host matches.");
  EXPECT_EQ(view.connectRow(), nullptr);  // the config host matches
}

// Return in the search field acts only through the connect row. With a saved host matching there
// is no row, and Return does nothing, not even connect to that match.
TEST_F(HostsViewTest, ReturnConnectsOnlyWhileTheRowShows) {
  hosts::HostBook book;
  book.hosts = {host(1, "web", "10.0.0.5", "root")};
  auto& view = show(book);
  type("WEB");
  EXPECT_EQ(view.connectRow(), nullptr);
  QTest::keyClick(view.searchField()->field(), Qt::Key_Return);
  EXPECT_TRUE(takeLog().empty());
  clearSearch();
  // The leading space is part of the search text and stays in it, but the row's label and the
  // destination go without it.
  type(" pi@garden:2200");
  ASSERT_NE(view.connectRow(), nullptr);
  EXPECT_EQ(view.connectRow()->findChild<QLabel*>("hosts.connectTo")->text(), "Connect to pi@garden:2200");
  QTest::keyClick(view.searchField()->field(), Qt::Key_Return);
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"connect pi@garden:2200"}));
  EXPECT_EQ(search_, " pi@garden:2200");
  // A click on the row does the same as Return did, and the search text is still there for it to
  // use.
  QTest::mouseClick(view.connectRow(), Qt::LeftButton, {}, QPoint(30, 30));
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"connect pi@garden:2200"}));
}

// The typed destination is taken apart into the editor's fields: "pi@garden:2200" gives user pi,
// address garden and port 2200. The label stays empty, and nothing connects.
TEST_F(HostsViewTest, AddAsHostFillsTheEditor) {
  auto& view = show();
  type("pi@garden:2200");
  ASSERT_NE(view.addAsHostButton(), nullptr);
  QTest::mouseClick(view.addAsHostButton(), Qt::LeftButton);
  ASSERT_TRUE(view.page().editing());
  EXPECT_TRUE(view.page().editing()->isNew);
  ASSERT_NE(view.editorPanel(), nullptr);
  EXPECT_EQ(view.editorPanel()->addressField()->text(), "garden");
  EXPECT_EQ(view.editorPanel()->userField()->text(), "pi");
  EXPECT_EQ(view.editorPanel()->portField()->text(), "2200");
  EXPECT_EQ(view.editorPanel()->labelField()->text(), "");
  EXPECT_TRUE(takeLog().empty());
}

// The editor's Connect goes the same way as a click on the host's card: an SSH host gets a
// connection, a Telnet host its console.
TEST_F(HostsViewTest, TheEditorsConnectOpensAConsoleHostsConsoleLikeItsCard) {
  hosts::HostBook book;
  book.hosts = {host(1, "web", "10.0.0.5", "root"), host(2, "switch", "10.0.0.9")};
  book.hosts[1].connection = hosts::HostConnection::kTelnet;
  auto& view = show(book);
  // Host 0 has the connection it was made with, host 1 is set to Telnet above. Each round opens
  // the editor anew, because the round before closed it.
  for (const auto& [index, logged] : {std::pair{0, "connect root@10.0.0.5"}, std::pair{1, "console switch"}}) {
    view.page().edit(book.hosts[static_cast<std::size_t>(index)]);
    ASSERT_NE(view.editorPanel(), nullptr);
    QTest::mouseClick(view.editorPanel()->connectButton(), Qt::LeftButton);
    EXPECT_EQ(takeLog(), std::vector<std::string>{logged});
    EXPECT_EQ(view.editorPanel(), nullptr) << "the panel closes before the shell is asked for";
  }
}

// What a click on a card does depends on the shells running on its host: with none it connects,
// with one it opens that shell, with two it asks. A Telnet host opens its console whatever is
// running.
TEST_F(HostsViewTest, CardClicksContinueOrAsk) {
  hosts::HostBook book;
  book.hosts = {host(1, "web", "10.0.0.5", "root"), host(2, "", "db.example.org")};
  book.hosts[1].connection = hosts::HostConnection::kTelnet;
  auto& view = show(book);
  auto found = cards();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]->titleLabel()->text(), "web");
  // No shell is running yet, so the click connects.
  QTest::mouseClick(found[0], Qt::LeftButton, {}, QPoint(60, 30));
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"connect root@10.0.0.5"}));

  // One shell on the SSH host and two on the Telnet host. The two must not bring up the question.
  running_.setShells({live(book.hosts[0], "k1"), live(book.hosts[1], "k9"), live(book.hosts[1], "k8")});
  // The cards are fetched again after a change of the shells, since the page may have made new
  // ones; this holds for every click below.
  QTest::mouseClick(cards()[1], Qt::LeftButton, {}, QPoint(60, 30));
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"console db.example.org"}));
  QTest::mouseClick(cards()[0], Qt::LeftButton, {}, QPoint(60, 30));
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"open k1"}));

  running_.setShells({live(book.hosts[0], "k1"), live(book.hosts[0], "k2")});
  QTest::mouseClick(cards()[0], Qt::LeftButton, {}, QPoint(60, 30));
  EXPECT_TRUE(takeLog().empty());
  ASSERT_NE(view.continueDialog(), nullptr);
  EXPECT_EQ(view.continueDialog()->windowTitle(), "Continue a shell");
  const auto& buttons = view.continueDialog()->buttons();
  // Two shells, then "New Shell" and "Cancel", in that order. The clicks below go by these places:
  // 1 is the second shell, 2 a new one, 3 the way out.
  ASSERT_EQ(buttons.size(), 4u);
  EXPECT_EQ(buttons[0]->text(), "~/k1 \u00B7 at prompt");
  EXPECT_EQ(buttons[2]->text(), "New Shell");
  EXPECT_EQ(buttons[3]->text(), "Cancel");
  QTest::mouseClick(buttons[1], Qt::LeftButton);
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"open k2"}));
  EXPECT_FALSE(view.page().choosing());

  // The choice was used up by the last click, so the card asks again. This time "New Shell"
  // connects as if nothing were running.
  QTest::mouseClick(cards()[0], Qt::LeftButton, {}, QPoint(60, 30));
  QTest::mouseClick(view.continueDialog()->buttons()[2], Qt::LeftButton);
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"connect root@10.0.0.5"}));
  QTest::mouseClick(cards()[0], Qt::LeftButton, {}, QPoint(60, 30));
  QTest::mouseClick(view.continueDialog()->buttons()[3], Qt::LeftButton);
  EXPECT_TRUE(takeLog().empty());
  EXPECT_FALSE(view.page().choosing());
  QApplication::processEvents();
}

TEST_F(HostsViewTest, CardsShowKeptCountsAndNotKept) {
  hosts::HostBook book;
  book.hosts = {host(1, "web", "10.0.0.5", "root"), host(2, "", "db.example.org")};
  model_.replaceBook(book);
  // The choice is kept by destination, not by the host's ID, and goes into the model's book.
  model_.rememberKeepChoice(true, model_.destination(book.hosts[0]));
  model_.rememberKeepChoice(false, model_.destination(book.hosts[1]));
  // Three shells will run on the first host but only k1 and k2 carry a kept terminal, so its card
  // counts two.
  auto k1 = live(book.hosts[0], "k1");
  k1.kept = session::tv1::KeptTerminal();
  auto k2 = k1;
  k2.id = "k2";
  auto plain = live(book.hosts[0], "p1");  // a plain shell in a pane keeps nothing
  running_.setShells({k1, k2, plain});
  // Passes the model's book, not the local one: the local copy lacks the two keep choices, and
  // showing it would wipe them from the model.
  auto& view = show(model_.book());
  const auto found = cards();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]->lineView()->line().text(), "2 shells kept \u00B7 root \u00B7 10.0.0.5");
  // This host has neither label nor user. Its address already serves as the title, so the line
  // holds nothing but the choice.
  EXPECT_EQ(found[1]->lineView()->line().text(), "not kept");
  EXPECT_EQ(view.columns(), connect::runningColumns(view.scrollArea()->viewport()->width() - 44));
}

// A view counts as a viewer while it is shown. Hiding one takes the count from 2 to 1 and
// refreshing goes on; destroying the other while it is still shown takes it to 0, and refreshing
// stops.
TEST_F(HostsViewTest, ViewersCountWhileShown) {
  auto& view = show();
  auto second = std::make_unique<HostsView>(model_, running_, actions_, SearchBinding{});
  second->show();
  EXPECT_EQ(running_.viewers(), 2);
  view.hide();
  EXPECT_EQ(running_.viewers(), 1);
  EXPECT_TRUE(running_.refreshing());
  second.reset();
  EXPECT_EQ(running_.viewers(), 0);
  EXPECT_FALSE(running_.refreshing());
}

// Only the rows in view have card widgets.
TEST_F(HostsViewTest, ManyHostsMakeAScreenfulOfCards) {
  hosts::HostBook book;
  for (unsigned i = 0; i < 2000; ++i) book.hosts.push_back(host(i % 250 + 1, fmt::format("h{}", i), "a"));
  // The numbers above repeat after 250, so eight hosts would share each ID. A random one for each
  // makes the 2000 hosts distinct.
  for (unsigned i = 0; i < 2000; ++i) book.hosts[i].id = hosts::Uuid::random();
  auto& view = show(book);
  ASSERT_NE(view.hostGrid(), nullptr);
  EXPECT_EQ(view.hostGrid()->count(), 2000);
  const auto made = view.hostGrid()->madeCells().size();
  EXPECT_GT(made, 0u);
  // A loose upper bound for what fits in a page of 900 by 640; the point is that it does not grow
  // with the 2000 hosts.
  EXPECT_LT(made, 60u);
}

// A keystroke keeps the cards of hosts still listed and the running section
// while it is hidden; a change of the book makes every card again.
TEST_F(HostsViewTest, AKeystrokeKeepsTheCardsOfHostsStillListed) {
  hosts::HostBook book;
  for (unsigned i = 1; i <= 12; ++i) book.hosts.push_back(host(i, "web" + std::to_string(i), "10.0.0." + std::to_string(i)));
  // One running shell gives the page a running section, whose widget is followed through the
  // search below.
  running_.setShells({live(book.hosts[0], "k1")});
  auto& view = show(book);
  ASSERT_NE(view.runningSection(), nullptr);
  // Kept to compare addresses later: the same pointer means that the section was hidden and shown
  // again, not made anew.
  RunningSection* running = view.runningSection();
  std::map<std::string, HostCard*> before;
  // Remembers which widget showed which title before the search, so the test can tell a card that
  // was kept from one made anew.
  for (auto* card : cards()) before[card->content().title] = card;
  ASSERT_TRUE(before.contains("web1") && before.contains("web2"));

  type("web1");  // web1, web10, web11, web12
  ASSERT_EQ(view.hostGrid()->count(), 4);
  EXPECT_EQ(cards().front(), before.at("web1")) << "the same card, moved to its place";
  // Cards of hosts no longer listed show the new ones, texts and acts alike.
  std::vector<std::string> listed;
  // Pairs the title with the ID that the card would drag. A card taken over from another host that
  // changed only its text would show up here.
  for (auto* card : cards()) listed.push_back(card->titleLabel()->text().toStdString() + " " + card->content().dragText);
  EXPECT_EQ(listed, (std::vector<std::string>{"web1 " + idOf(1).text(), "web10 " + idOf(10).text(),
                                              "web11 " + idOf(11).text(), "web12 " + idOf(12).text()}));
  // The second card is now web10, and a click must go to that host, not to the one the widget
  // showed before. A host without a user has no "@" in its key.
  QTest::mouseClick(cards()[1], Qt::LeftButton, {}, QPoint(40, 20));
  EXPECT_EQ(takeLog(), std::vector<std::string>{"connect 10.0.0.10"});
  EXPECT_EQ(view.runningSection(), running);
  EXPECT_FALSE(running->isVisible()) << "hidden while a search filters";
  // The field now holds "web1x", which matches nothing, so the grid goes away and the line takes
  // its place.
  type("x");
  EXPECT_EQ(view.hostGrid(), nullptr);
  ASSERT_NE(view.emptyGridLine(), nullptr);
  EXPECT_EQ(view.emptyGridLine()->text(), "No host matches.");
  clearSearch();
  ASSERT_EQ(view.hostGrid()->count(), 12);
  EXPECT_EQ(view.runningSection(), running);
  EXPECT_TRUE(running->isVisible());
  EXPECT_EQ(view.emptyGridLine(), nullptr);
  std::vector<std::string> titles;
  for (auto* card : cards()) titles.push_back(card->content().title);
  // Only the first title is checked, because cards exist just for the rows in view and twelve
  // hosts may not all have one.
  ASSERT_FALSE(titles.empty());
  EXPECT_EQ(titles.front(), "web1");

  // A renamed host: the book changed, so its card shows the new title.
  auto renamed = model_.book().hosts[1];
  renamed.label = "api";
  // Saving changes the model's book, and the view follows by itself: the test does not call
  // render().
  model_.saveHost(renamed);
  bool shown = false;
  for (auto* card : cards()) shown = shown || card->content().title == "api";
  EXPECT_TRUE(shown);
}


// ---- Groups, drops, menus, the ~/.ssh/config section, the group editor

hosts::HostGroup groupOf(unsigned n, std::string name, std::string jump = "") {
  hosts::HostGroup g;
  g.id = idOf(n);
  g.name = std::move(name);
  // Kept as given, spaces included. The tests pass " bastion " to see that the page trims it only
  // for display.
  g.jump = std::move(jump);
  g.colour = hosts::TileColour::ofHue(200);
  return g;
}

// Membership in somebody else's team with the right to look but not to change. The tests lean on
// it for what a group must refuse: drops, edits and deletion.
hosts::GroupTeam viewOnlyTeam() {
  hosts::GroupTeam team;
  team.owner = "Lab Admin";
  team.share = hosts::TeamShare{hosts::TeamShare::Role::kViewer, {}, false};
  return team;
}

// Adds a book with groups and drag events made by hand to the page's fixture. The groups' tiles
// keep the book's order, so tile 0 is Ops, 1 is Dev and 2 is Lab.
class GroupsTest : public HostsViewTest {
 protected:
  // Hosts 1 and 2 free, host 3 in the view-only group "Lab"; groups Ops, Dev, Lab.
  HostsView& showGroups() {
    hosts::HostBook book;
    book.hosts = {host(1, "web", "10.0.0.5", "root"), host(2, "db", "10.0.0.6"), host(3, "lab", "10.0.0.7")};
    book.groups = {groupOf(101, "Ops", " bastion "), groupOf(102, "Dev"), groupOf(103, "Lab")};
    book.hosts[2].groupID = idOf(103);
    book.teams[idOf(103)] = viewOnlyTeam();
    model_.replaceBook(book);
    // Written to the file at once, so stored() has the hosts and groups to read before a test
    // makes its first change.
    model_.saveBook();
    return show(model_.book());
  }
  QWidget* tile(std::size_t i) { return view_->groupTiles().at(i); }
  QString tileLine(std::size_t i) { return tile(i)->findChild<QLabel*>("group.subtitle")->text(); }
  // A drag of `text` entering, then dropped on, a drop place; whether the drop was taken.
  static void enter(QWidget* place, const QString& text) {
    // The data can live on the stack because sendEvent() returns only after the event has been
    // handled. No leave event follows, so the place stays the drop target until another is entered
    // or a drop ends it.
    QMimeData data;
    data.setText(text);
    QDragEnterEvent e(QPoint(5, 5), Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(place, &e);
  }
  static bool drop(QWidget* place, const QString& text) {
    QMimeData data;
    data.setText(text);
    // Enters before it drops, the order in which a real drag reaches a widget.
    QDragEnterEvent in(QPoint(5, 5), Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(place, &in);
    QDropEvent e(QPointF(5, 5), Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(place, &e);
    return e.isAccepted();
  }
  // Empty both for a host without a group and for a host missing from the file. A test that must
  // tell them apart also looks the host up.
  std::optional<hosts::Uuid> storedGroupOf(unsigned n) const {
    const auto* h = stored().host(idOf(n));
    return h ? h->groupID : std::nullopt;
  }
};

TEST_F(GroupsTest, HostsWithoutGroupsShowTheHeadingAndOneMoreColumn) {
  hosts::HostBook book;
  book.hosts = {host(1, "web", "10.0.0.5")};
  auto& view = show(book);
  ASSERT_NE(view.groupsSection(), nullptr);
  EXPECT_NE(view.groupsSection()->findChild<QPushButton*>("hosts.newGroup"), nullptr);
  EXPECT_TRUE(view.groupTiles().empty());

  // Replaces the first view, so the reference above is dead from here on and the rest goes through
  // view_.
  showGroups();
  view_->resize(900 + 44, 640);  // content width 900: three host columns
  QApplication::processEvents();
  ASSERT_EQ(view_->columns(), 3);
  ASSERT_FALSE(view_->groupTiles().empty());
  // The tiles are narrower than the host cards: four columns of them stand where the cards have
  // three.
  EXPECT_EQ(qobject_cast<CardGrid*>(tile(0)->parentWidget())->columns(), 4);
  // The stored jump is " bastion " and is shown trimmed. A group with a jump shows the bare count,
  // one without spells out "1 host".
  EXPECT_EQ(tileLine(0), "0 \u00B7 via bastion");
  EXPECT_EQ(tileLine(2), "1 host \u00B7 shared");
}

// Long names in both kinds of card, each next to a short one that must stay whole.
TEST_F(GroupsTest, ANameTooLongForItsCardEndsInAnEllipsis) {
  const std::string longName(80, 'w');
  hosts::HostBook book;
  book.hosts = {host(1, "web", "10.0.0.5"), host(2, longName, "10.0.0.6")};
  book.groups = {groupOf(101, "Ops"), groupOf(102, longName)};
  auto& view = show(book);
  const auto found = cards();
  ASSERT_EQ(found.size(), 2u);
  ASSERT_EQ(view.groupTiles().size(), 2u);
  // An empty expected text marks a name that has to be cut; the others must be shown in full.
  const std::vector<std::pair<QLabel*, QString>> names = {
      {found[0]->titleLabel(), "web"},
      {found[1]->titleLabel(), ""},
      {view.groupTiles()[0]->findChild<QLabel*>("group.name"), "Ops"},
      {view.groupTiles()[1]->findChild<QLabel*>("group.name"), ""}};
  for (const auto& [label, whole] : names) {
    const auto* cut = dynamic_cast<app_kit::ElidedLabel*>(label);
    ASSERT_NE(cut, nullptr) << "the name cuts its text";
    // The text as drawn, which is what gets cut. It has to be shorter than the 80 letters and end
    // in the ellipsis character.
    const QString shown = cut->shownText();
    if (!whole.isEmpty()) EXPECT_EQ(shown, whole);
    else EXPECT_TRUE(shown.endsWith(QChar(0x2026)) && shown.size() < 80) << shown.toStdString();
  }
}

// A new group exists only in its editor until it is confirmed. Escape leaves the book with its
// three groups, and a name of nothing but spaces cannot be confirmed.
TEST_F(GroupsTest, OnlyCreateAddsANewGroup) {
  auto& view = showGroups();
  QTest::mouseClick(view.groupsSection()->findChild<QPushButton*>("hosts.newGroup"), Qt::LeftButton);
  ASSERT_NE(view.groupEditor(), nullptr);
  EXPECT_FALSE(view.groupEditor()->confirmButton()->isEnabled());
  QTest::keyClicks(view.groupEditor()->nameField(), "   ");
  EXPECT_FALSE(view.groupEditor()->confirmButton()->isEnabled());
  QTest::keyClick(view.groupEditor(), Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_EQ(view.groupEditor(), nullptr);
  EXPECT_EQ(model_.book().groups.size(), 3u);

  view.page().newGroup();
  // Spaces around a real name are no obstacle and are not trimmed: the file must hold " New " as
  // typed.
  QTest::keyClicks(view.groupEditor()->nameField(), " New ");
  QTest::keyClicks(view.groupEditor()->jumpField(), " gate ");
  // The last swatch is the gray one, which the stored colour shows below.
  QTest::mouseClick(view.groupEditor()->swatches()->swatches().back(), Qt::LeftButton);
  QTest::keyClick(view.groupEditor(), Qt::Key_Return);
  QApplication::processEvents();
  ASSERT_EQ(stored().groups.size(), 4u);
  EXPECT_EQ(stored().groups.back().name, " New ");  // stored as typed
  EXPECT_EQ(stored().groups.back().jump, " gate ");
  EXPECT_TRUE(stored().groups.back().colour.gray);
  EXPECT_EQ(view.groupTiles().size(), 4u);
}

TEST_F(GroupsTest, ATileOpensItsPageWhichTheSearchDoesNotFilter) {
  auto& view = showGroups();
  // Puts the host web into Ops, so the page opened below has exactly one card to keep through the
  // search.
  model_.saveHost([&] {
    auto h = *model_.book().host(idOf(1));
    h.groupID = idOf(101);
    return h;
  }());
  type("zzz");
  clearSearch();
  QTest::mouseClick(tile(0)->findChild<app_kit::NVCard*>("group.card"), Qt::LeftButton, {}, QPoint(20, 20));
  ASSERT_NE(view.groupPage(), nullptr);
  // The search field still takes the text, but the open group's page goes on listing its host.
  type("nothing matches");
  ASSERT_NE(view.groupPage(), nullptr);
  ASSERT_EQ(view.hostGrid()->count(), 1);
  // Ops belongs to no team, so the card carries no team mark.
  EXPECT_EQ(qobject_cast<HostCard*>(view.hostGrid()->cell(0))->content().team, std::nullopt);
  ASSERT_NE(view.editGroupButton(), nullptr);

  // Deleted elsewhere: the sections come back; the same id brings the page back.
  auto book = model_.book();
  // A copy, because erasing from the list moves its elements and a pointer into it would no longer
  // name this group.
  const auto ops = *book.group(idOf(101));
  book.groups.erase(book.groups.begin());
  model_.replaceBook(book);
  // The page remembers which group was open, not the group itself. While the ID is missing from
  // the book the sections show, and once it is back the group's page does.
  EXPECT_EQ(view.groupPage(), nullptr);
  EXPECT_NE(view.emptyGridLine(), nullptr);  // the search text filters the sections again
  book.groups.push_back(ops);
  model_.replaceBook(book);
  EXPECT_NE(view.groupPage(), nullptr);
}

TEST_F(GroupsTest, AViewOnlyTeamGroupHasNoEditButton) {
  auto& view = showGroups();
  view.page().setOpenGroup(idOf(103));
  ASSERT_NE(view.groupPage(), nullptr);
  EXPECT_EQ(view.editGroupButton(), nullptr);
  auto* team = view.groupPage()->findChild<QLabel*>("group.team");
  ASSERT_NE(team, nullptr);
  // The line tells what the user may do here. The owner set in the fixture, "Lab Admin", does not
  // appear in it.
  EXPECT_EQ(team->text(), "A team \u00B7 view only");
  const auto card = qobject_cast<HostCard*>(view.hostGrid()->cell(0));
  ASSERT_TRUE(card->content().team);
  EXPECT_FALSE(card->content().team->named);  // no name on the group's own page
}

// Follows one host through the drop places, reading the file after each drop. The steps build on
// each other: web goes to Dev, is refused by Lab, and leaves Dev by the back button at the end.
TEST_F(GroupsTest, DropsOnTilesTheBackButtonAndRefusals) {
  auto& view = showGroups();
  const QString web = QString::fromStdString(idOf(1).text());
  // Enters without dropping, to see the marks a hovering drag leaves: the drop target, the line
  // "Move here" and the lit card.
  enter(tile(0), web);
  EXPECT_EQ(view.page().dropTarget(), idOf(101));
  EXPECT_EQ(tileLine(0), "Move here");
  EXPECT_TRUE(tile(0)->findChild<app_kit::NVCard*>("group.card")->highlighted());
  enter(tile(1), web);  // the highlight follows to the next tile
  EXPECT_EQ(view.page().dropTarget(), idOf(102));
  EXPECT_EQ(tileLine(0), "0 \u00B7 via bastion");
  EXPECT_FALSE(tile(0)->findChild<app_kit::NVCard*>("group.card")->highlighted());

  EXPECT_TRUE(drop(tile(1), web));
  EXPECT_EQ(storedGroupOf(1), idOf(102));
  // Copied out of the file before the second drop, so the saved time can be seen to move on even
  // though the group stays the same.
  const auto before = stored().host(idOf(1))->modified;
  EXPECT_TRUE(drop(tile(1), web));  // already there: saved again
  EXPECT_GT(stored().host(idOf(1))->modified, before);
  EXPECT_FALSE(view.page().dropTarget());

  EXPECT_FALSE(drop(tile(2), web));  // a view-only group refuses
  EXPECT_EQ(storedGroupOf(1), idOf(102));
  const QString lab = QString::fromStdString(idOf(3).text());
  // Several hosts travel as one ID per line. A drop is taken if at least one of them can move: lab
  // stays in its view-only group while db goes to Ops.
  EXPECT_TRUE(drop(tile(0), lab + "\n" + QString::fromStdString(idOf(2).text())));  // the view-only host stays
  EXPECT_EQ(storedGroupOf(3), idOf(103));
  EXPECT_EQ(storedGroupOf(2), idOf(101));
  const auto file = stored();
  // One line is no ID and the other is an ID that no host has. With nothing left to move the drop
  // is refused, and the file keeps the same hosts.
  EXPECT_FALSE(drop(tile(0), "not a host\n" + QString::fromStdString(idOf(99).text())));
  EXPECT_EQ(stored().hosts, file.hosts);

  view.page().setOpenGroup(idOf(102));
  ASSERT_NE(view.backButton(), nullptr);
  EXPECT_EQ(view.groupSubtitleLabel()->text(), "1 host");
  // The drop place is the bar around the back button, not the button. The button only changes its
  // text while a drag is over the bar.
  enter(view.backButton()->parentWidget(), web);
  EXPECT_EQ(view.backButton()->text(), "Take out of Dev");
  EXPECT_TRUE(drop(view.backButton()->parentWidget(), web));
  // Taking a host out leaves it without a group; the open page counts down from "1 host" to "0
  // hosts" at once.
  EXPECT_EQ(storedGroupOf(1), std::nullopt);
  EXPECT_EQ(view.groupSubtitleLabel()->text(), "0 hosts");
  EXPECT_EQ(view.backButton()->text(), "Hosts");
}

TEST_F(GroupsTest, ACardDragsExactlyItsHostID) {
  showGroups();
  auto* card = cards().front();
  // The caller owns the data here, since no drag is started that would take it over.
  std::unique_ptr<QMimeData> data(card->dragData());
  EXPECT_EQ(data->formats(), QStringList{"text/plain"});
  EXPECT_EQ(data->text().toStdString(), idOf(1).text());
  // A UUID in text form: 32 hexadecimal digits and 4 hyphens, here in capitals.
  EXPECT_EQ(data->text().size(), 36);
  EXPECT_EQ(data->text(), data->text().toUpper());
}

// Works through the card's menu entry by entry. Each stage fills a fresh menu, because the entries
// depend on the state at the moment the menu is filled.
TEST_F(GroupsTest, MenusActOnTheHost) {
  auto& view = showGroups();
  auto* card = cards().front();
  QMenu menu;
  card->fillMenu(menu);
  auto find = [&](QMenu& m, const QString& title) -> QAction* {
    for (auto* a : m.actions()) {
      if (a->text() == title) return a;
    }
    return nullptr;
  };
  find(menu, "Copy SSH Command")->trigger();
  // The "--" ends ssh's options, so a destination that begins with a hyphen would still be read as
  // a destination.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "ssh -- root@10.0.0.5");
  find(menu, "Keep Shells Running")->trigger();
  // Looked up by destination, like the choices remembered for the cards.
  EXPECT_EQ(model_.book().keepShellsFor("root@10.0.0.5"), true);
  card = cards().front();
  EXPECT_TRUE(card->content().keeps);
  QMenu kept;
  card->fillMenu(kept);
  // Looked for only after "Keep Shells Running" has been chosen for this host.
  ASSERT_NE(find(kept, "Running Shells\u2026"), nullptr);
  find(kept, "Keep Agents Off Pages")->trigger();
  EXPECT_TRUE(model_.agentPagesOff().contains("root@10.0.0.5"));
  auto* move = find(kept, "Move to Group")->menu();
  ASSERT_NE(move, nullptr);
  // A group's "&" is its own, not the mark of a key letter.
  hosts::HostBook withAmpersand = model_.book();
  withAmpersand.groups.push_back(hosts::HostGroup{});
  withAmpersand.groups.back().id = idOf(109);
  withAmpersand.groups.back().name = "Ops & Lab";
  model_.replaceBook(withAmpersand);
  QMenu named;
  cards().front()->fillMenu(named);
  EXPECT_NE(find(*find(named, "Move to Group")->menu(), "Ops && Lab"), nullptr);
  // This submenu was filled before the book was replaced above, and its entry must still move the
  // host.
  find(*move, "Dev")->trigger();
  EXPECT_EQ(storedGroupOf(1), idOf(102));
  QMenu again;
  cards().front()->fillMenu(again);
  auto* moveAgain = find(again, "Move to Group")->menu();
  // The host's present group stays in the list but cannot be chosen.
  EXPECT_FALSE(find(*moveAgain, "Dev")->isEnabled());
  find(*moveAgain, "Remove from Group")->trigger();
  EXPECT_EQ(storedGroupOf(1), std::nullopt);
  QMenu last;
  cards().front()->fillMenu(last);
  // "Remove" does not remove yet; it asks first, naming the host.
  find(last, "Remove")->trigger();
  ASSERT_NE(view.removalQuestion(), nullptr);
  EXPECT_EQ(view.removalQuestion()->windowTitle(), "Remove web?");
}

TEST_F(GroupsTest, TheConfigSection) {
  auto& view = show();
  auto entry = [](std::string alias, std::string name, std::string user) {
    connect::cv1::ConfigHost c;
    c.set_alias(std::move(alias));
    c.set_host_name(std::move(name));
    c.set_user(std::move(user));
    return c;
  };
  // The second alias has a space in it and is left out, so the section shows one card for the two
  // entries.
  model_.setConfigHosts({entry("lab", "10.0.0.9", "admin"), entry("bad alias", "10.0.0.8", "")});
  ASSERT_NE(view.configSection(), nullptr);
  ASSERT_EQ(view.configGrid()->count(), 1);
  auto* card = qobject_cast<HostCard*>(view.configGrid()->cell(0));
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->lineView()->line().text(), "10.0.0.9 \u00B7 admin");
  EXPECT_EQ(card->tagLabel()->text(), "config");
  EXPECT_TRUE(card->dashed());
  // A host from the config is not in the book and has no ID to drag, so its card cannot be dropped
  // on a group.
  EXPECT_TRUE(card->content().dragText.empty());
  QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(60, 30));
  // Connects by the alias, not by the address and user shown on the card; the copied command below
  // uses the alias too.
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"connect lab"}));
  QMenu menu;
  card->fillMenu(menu);
  menu.actions().back()->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "ssh -- lab");
}

TEST_F(GroupsTest, GroupEditorRowsDeleteAndRefusedSave) {
  auto& view = showGroups();
  auto book = model_.book();
  auto h = *book.host(idOf(1));
  h.groupID = idOf(101);
  model_.saveHost(h);
  view.page().setEditingGroup(connect::GroupEditorItem{*model_.book().group(idOf(101)), false});
  ASSERT_NE(view.groupEditor(), nullptr);
  // The editor lists the group's hosts with the user and the way there; the jump comes from the
  // group and is shown trimmed.
  EXPECT_EQ(view.groupEditor()->hostLines(), QStringList{"root \u00B7 via bastion"});
  ASSERT_NE(view.groupEditor()->deleteRow(), nullptr);
  QTest::mouseClick(view.groupEditor()->deleteRow(), Qt::LeftButton);
  ASSERT_NE(view.groupEditor()->deleteQuestion(), nullptr);
  EXPECT_EQ(view.groupEditor()->deleteQuestion()->text(), "Delete Ops?");
  auto buttons = view.groupEditor()->deleteQuestion()->buttons();
  for (auto* b : buttons) {
    // Picks the button by its text, so the order of the buttons does not matter.
    if (b->text() == "Delete Group") QTest::mouseClick(b, Qt::LeftButton);
  }
  QApplication::processEvents();
  EXPECT_EQ(stored().group(idOf(101)), nullptr);
  EXPECT_EQ(storedGroupOf(1), std::nullopt);  // the host stays, without a group
  // Needed beside the line above, which would also hold if the host had been deleted together with
  // its group.
  EXPECT_NE(stored().host(idOf(1)), nullptr);
  EXPECT_EQ(view.groupEditor(), nullptr);

  view.page().setEditingGroup(connect::GroupEditorItem{*model_.book().group(idOf(102)), false});
  EXPECT_EQ(view.groupEditor()->hostLines(), QStringList{"No hosts yet."});
  // Closes this editor, so that the next one starts from a page without a sheet.
  QTest::keyClick(view.groupEditor(), Qt::Key_Escape);
  QApplication::processEvents();

  // Ctrl+S from the name, where the keyboard starts, makes a new group, as
  // Create does.
  view.page().newGroup();
  ASSERT_NE(view.groupEditor(), nullptr);
  ASSERT_EQ(view.groupEditor()->focusWidget(), view.groupEditor()->nameField());
  QTest::keyClicks(view.groupEditor()->focusWidget(), "Racks");
  QTest::keyClick(view.groupEditor()->nameField(), Qt::Key_S, Qt::ControlModifier);
  QApplication::processEvents();
  EXPECT_EQ(view.groupEditor(), nullptr);
  // Binding the reference to a member of the returned book keeps the whole temporary alive as long
  // as the reference, so the list can be read on the next line.
  const auto& groups = stored().groups;
  EXPECT_TRUE(std::any_of(groups.begin(), groups.end(), [](const auto& g) { return g.name == "Racks"; }));

  // Someone else's group: no delete row, and a refused save says so and stays open.
  view.page().setEditingGroup(connect::GroupEditorItem{*model_.book().group(idOf(103)), false});
  // Kept to see that the same sheet is still open after the refused save, not a new one in its
  // place.
  auto* sheet = view.groupEditor();
  EXPECT_EQ(sheet->deleteRow(), nullptr);
  QTest::keyClicks(sheet->nameField(), "x");
  QTest::keyClick(sheet, Qt::Key_Return);
  QApplication::processEvents();
  ASSERT_EQ(view.groupEditor(), sheet);
  // isHidden() asks only about the line itself; isVisible() would also depend on the widgets
  // around it.
  EXPECT_FALSE(sheet->problemLine()->isHidden());
  EXPECT_EQ(stored().group(idOf(103))->name, "Lab");
}

// "Copy SSH Command" read back by another X client (`xclip -o`), as a paste
// into a terminal reads it, then run by a POSIX shell with a stub `ssh` first
// on PATH: every word of a host, user and jump written by someone else comes
// back whole, and nothing of them runs. This program again under Xvfb.
class CopyCommandOnX11 : public HostsViewTest {};

TEST_F(CopyCommandOnX11, AnotherClientPastesEachWordIntact) {
  // Needs both: the variable that the integration test sets for its child, and the X11 platform,
  // since the offscreen one has no clipboard that another program could read.
  if (std::getenv("NORVO_COPY_CHILD") == nullptr || QGuiApplication::platformName() != "xcb")
    GTEST_SKIP() << "runs inside CopyCommandIntegration.AnotherClientPastesEachWordIntact";
  // A file that does not exist yet. It would appear if the shell ran any of the commands hidden in
  // the host's words.
  const std::string pwned = dir_.str() + "/pwned";
  hosts::HostBook book;
  // Each word holds something a shell acts on when it is not quoted: a semicolon in the address,
  // "$(" in the user, and in the jump backticks and a single quote, which would also end a quoted
  // word too early.
  book.hosts = {host(1, "odd", "box;touch " + pwned, "me $(touch " + pwned + ")")};
  book.hosts[0].port = 2222;
  book.hosts[0].jump = "j`touch " + pwned + "`'q";
  show(book);
  ASSERT_FALSE(cards().empty());
  QMenu menu;
  cards().front()->fillMenu(menu);
  QAction* copy = nullptr;
  for (auto* a : menu.actions())
    if (a->text() == "Copy SSH Command") copy = a;
  ASSERT_NE(copy, nullptr);
  copy->trigger();

  // The clipboard's owner is this process: the event loop runs while xclip asks.
  QProcess xclip;
  xclip.start("xclip", {"-selection", "clipboard", "-o"});
  // A process that failed to start is also not running, so this alone does not prove that anything
  // was read; the check for an empty paste does.
  ASSERT_TRUE(QTest::qWaitFor([&] { return xclip.state() == QProcess::NotRunning; }, 20000));
  const std::string pasted = QString::fromUtf8(xclip.readAllStandardOutput()).toStdString();
  ASSERT_FALSE(pasted.empty());

  fs::create_directories(dir_.str() + "/bin");
  const std::string stub = dir_.str() + "/bin/ssh";
  // The stub prints each argument in brackets on its own line, so a word split in two or joined to
  // another is seen. The unnamed stream closes the file at the end of the statement, before the
  // shell runs it.
  std::ofstream(stub) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n";
  fs::permissions(stub, fs::perms::owner_all);
  QProcess shell;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The stub's folder goes in front, so it is found before a real ssh, while the rest of PATH
  // stays in place for sh and its tools.
  env.insert("PATH", QString::fromStdString(dir_.str() + "/bin:") + env.value("PATH"));
  shell.setProcessEnvironment(env);
  shell.start("sh", {"-c", QString::fromStdString(pasted)});
  // Blocking is fine here, unlike with xclip: the shell asks nothing of this process.
  ASSERT_TRUE(shell.waitForFinished(20000));
  // The port comes as -p, the jump as -J, and user and address as one word after the "--". The
  // spaces, quotes and backticks inside the words are still there.
  EXPECT_EQ(QString::fromUtf8(shell.readAllStandardOutput()).toStdString(),
            "[-p]\n[2222]\n[-J]\n[j`touch " + pwned + "`'q]\n[--]\n[me $(touch " + pwned + ")@box;touch " + pwned +
                "]\n")
      << pasted;
  EXPECT_FALSE(fs::exists(pwned)) << "nothing of the host's words ran";
}

// Starts the test above in a child process on a virtual X server, with the variable it looks for
// and the xcb platform. Without the two tools it is skipped, not failed.
TEST(CopyCommandIntegration, AnotherClientPastesEachWordIntact) {
  if (QStandardPaths::findExecutable("xvfb-run").isEmpty() || QStandardPaths::findExecutable("xclip").isEmpty())
    GTEST_SKIP() << "needs xvfb-run and xclip (make deps)";
  app_kit::testing::expectChildTestPasses("xvfb-run", {"-a", "-s", "-screen 0 1024x768x24"},
                                          "CopyCommandOnX11.AnotherClientPastesEachWordIntact",
                                          {"NORVO_COPY_CHILD=1", "QT_QPA_PLATFORM=xcb"});
}

// A suite name of its own lets a test filter pick the pictures without the page's other tests.
class HostsScreenshot : public HostsViewTest {};
class GroupsScreenshot : public GroupsTest {};

// Takes one picture after another from a single page, so each step starts from the state the one
// before left behind.
TEST_F(HostsScreenshot, EmptyCardsQuickConnectAndContinue) {
  auto& view = show();
  view.resize(980, 640);
  app_kit::testing::saveInBothAppearances(view, "hosts-empty");

  hosts::HostBook book;
  book.hosts = {host(1, "web", "10.0.0.5", "root"), host(2, "", "db.example.org", "ann"),
                host(3, "nas", "192.168.1.20", "admin"), host(4, "build", "build.lan", "ci")};
  book.hosts[0].port = 2222;
  hosts::HostGroup group;
  group.id = idOf(60);
  group.name = "Ops";
  group.colour = hosts::TileColour::ofHue(200);
  book.groups = {group};
  book.hosts[2].groupID = group.id;
  hosts::GroupTeam team;
  team.owner = "Lab Admin";
  team.share = hosts::TeamShare{hosts::TeamShare::Role::kViewer, {}, false};
  book.setTeam(team, group.id);
  model_.replaceBook(book);
  // After replaceBook(), because the choices go into the model's book and a replacement would drop
  // them.
  model_.rememberKeepChoice(true, model_.destination(book.hosts[0]));
  model_.rememberKeepChoice(false, model_.destination(book.hosts[1]));
  auto k1 = live(book.hosts[0], "k1");
  k1.kept = session::tv1::KeptTerminal();
  auto k2 = live(book.hosts[0], "k2");
  k2.kept = session::tv1::KeptTerminal();
  k2.state = RunningShell::Running{};
  k2.name = "htop";
  running_.setShells({k1, k2});
  QApplication::processEvents();
  auto found = cards();
  ASSERT_FALSE(found.empty());
  // The pointer is not really over the window, so the third card is told of it by an event, to be
  // drawn as it looks under the mouse.
  QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
  QApplication::sendEvent(found[2], &enter);
  app_kit::testing::saveInBothAppearances(view, "hosts-cards");

  type("pi@garden:2200");
  app_kit::testing::saveInBothAppearances(view, "hosts-quick-connect");
  // The cards must be back before the click below, which goes to the first of them.
  clearSearch();

  // Two shells run on this host, so the click brings up the dialog to be pictured.
  QTest::mouseClick(cards()[0], Qt::LeftButton, {}, QPoint(60, 30));
  ASSERT_NE(view.continueDialog(), nullptr);
  QApplication::processEvents();
  app_kit::testing::saveInBothAppearances(*view.continueDialog(), "hosts-continue-shell");
  view.page().dismissChoice();
}


// Pictures of the groups, from the sections to a group's page, its editor and a card's menu, each
// closed again before the next needs the page.
TEST_F(GroupsScreenshot, GroupsPagesEditorMenuAndConfig) {
  auto& view = showGroups();
  view.resize(980, 640);
  auto book = model_.book();
  hosts::GroupTeam own;
  own.share = hosts::TeamShare{hosts::TeamShare::Role::kOwner,
                               {hosts::TeamShare::Person{"Ann", "", hosts::TeamShare::Role::kEditor, true, ""}}, true};
  book.teams[idOf(101)] = own;
  auto h = *book.host(idOf(1));
  h.groupID = idOf(101);
  book.putHost(h);
  model_.replaceBook(book);
  connect::cv1::ConfigHost c;
  c.set_alias("lab-nas");
  c.set_host_name("10.0.0.9");
  c.set_user("admin");
  model_.setConfigHosts({c});
  // The drag stays over Dev without a drop, so the picture shows the tile lit and reading "Move
  // here".
  enter(tile(1), QString::fromStdString(idOf(2).text()));
  app_kit::testing::saveInBothAppearances(view, "hosts-groups-drop");
  // Nothing else would end the hanging drag, and its mark would show in the next pictures.
  view.page().setDropTarget(std::nullopt);
  app_kit::testing::saveInBothAppearances(view, "hosts-config-section");

  view.page().setOpenGroup(idOf(101));
  app_kit::testing::saveInBothAppearances(view, "hosts-group-page");
  view.page().setEditingGroup(connect::GroupEditorItem{*model_.book().group(idOf(101)), false});
  QApplication::processEvents();
  app_kit::testing::saveInBothAppearances(*view.groupEditor(), "hosts-group-editor");
  // Closes the editor and then the group's page, so that cards() below gives the cards of the
  // sections again.
  view.page().groupEditorDone();
  view.page().setOpenGroup(std::nullopt);

  QMenu menu;
  cards().front()->fillMenu(menu);
  // popup() returns at once, where exec() would wait for the menu to close and leave no chance to
  // take its picture.
  menu.popup(view.mapToGlobal(QPoint(300, 260)));
  QApplication::processEvents();
  app_kit::testing::saveInBothAppearances(menu, "hosts-card-menu");
  menu.close();
}

}  // namespace
}  // namespace norvo::app_hosts
