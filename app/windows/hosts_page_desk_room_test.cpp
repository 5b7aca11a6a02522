// A window's hosts page opens a desk arranged elsewhere with the least room
// its panes may shrink to: 40 × 12 cells in the terminal font in force when
// the desk opens, which the desk's fitting then keeps every pane above.
#include <gtest/gtest.h>

#include <QTest>

#include "app/hosts/cloud_inventory_sheet.h"
#include "app/hosts/hosts_view.h"
#include "app/hosts/import_hosts_sheet.h"
#include "app/hosts/let_in_sheet.h"
#include "app/hosts/team_views.h"
#include "connect/testing/scripted_sync.h"
#include "app/windows/window_content.h"
#include "app/windows/windows_fixture.h"
#include "settings/terminal_settings_store.h"
#include "terminalkit/terminal_grid.h"

namespace norvo::app_windows {
namespace {

class HostsPageDeskRoom : public testing::WindowsTest {};

TEST_F(HostsPageDeskRoom, AnArrangedDeskOpensWithFortyByTwelveCellsInTheFontInForce) {
  settings::TerminalSettingsStore store(*defaults_,
                                        settings::TerminalSettingsStore::Folders{folder_.path() / "support", {}});
  store.setFontSize(13);
  context_->settings = &store;
  std::vector<layout::DeskRoom> rooms;
  context_->openDesk = [&](const layout::ArrangedDesk&, std::optional<desks::DeskRoom> room, QWidget*) {
    ASSERT_TRUE(room.has_value());
    rooms.push_back(*room);
  };
  // A saved host, so that the page shows its sections rather than its welcome.
  hosts::SavedHost lab;
  lab.id = hosts::Uuid::random();
  lab.label = "lab";
  lab.address = "lab.example";
  context_->connect.saveHost(lab);
  MacWindowController& window = windows_->newWindow();
  window.resize(1100, 720);
  window.show();
  ASSERT_NE(window.content()->page(), nullptr);
  app_hosts::HostsView* page = window.content()->page()->hostsView();
  ASSERT_NE(page, nullptr);
  ASSERT_NE(page->runningSection(), nullptr);

  // A member listed by its keeper and not open here: the desk opens as arranged.
  layout::ArrangedDesk desk;
  desk.arrangement.id = "D1";
  desk.arrangement.device = "studio";
  desk.members = {"k1"};
  session::RunningShell member;
  member.id = "k1";
  member.kept = tv1::KeptTerminal();
  member.kept->set_keeper_id("k1");
  auto least = [&](double fontSize) {
    auto settings = store.terminalSettings();
    return terminalkit::TerminalGrid::contentSize(40, 12, settings.typeface(), fontSize, page->devicePixelRatioF());
  };

  page->runningSection()->openDesk(desk, {member});
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_EQ(rooms[0].minimum.width, least(13).width);
  EXPECT_EQ(rooms[0].minimum.height, least(13).height);
  EXPECT_GT(rooms[0].minimum.width, 40 * 5.0) << "cells of a real font, not an empty size";
  EXPECT_GT(rooms[0].width, rooms[0].minimum.width) << "the page's own room beside it";

  // A larger font asks for more room at the next open, without a new page.
  store.setFontSize(24);
  page->runningSection()->openDesk(desk, {member});
  ASSERT_EQ(rooms.size(), 2u);
  EXPECT_EQ(rooms[1].minimum.width, least(24).width);
  EXPECT_EQ(rooms[1].minimum.height, least(24).height);
  EXPECT_GT(rooms[1].minimum.width, rooms[0].minimum.width);
}

// The window gives its hosts page the sheets of the other ways to add hosts.
TEST_F(HostsPageDeskRoom, TheWaysToAddHostsShowTheirSheets) {
  MacWindowController& window = windows_->newWindow();
  window.show();
  app_hosts::HostsView* page = window.content()->page()->hostsView();
  ASSERT_NE(page, nullptr);
  page->page().choose(::norvo::connect::HostSource{::norvo::connect::HostSource::Kind::kImportConfig, {}, std::nullopt});
  EXPECT_NE(qobject_cast<app_hosts::ImportHostsSheet*>(page->sourceSheet()), nullptr);
  page->page().choose(
      ::norvo::connect::HostSource{::norvo::connect::HostSource::Kind::kCloud, hosts::CloudProvider::kAws, std::nullopt});
  EXPECT_NE(qobject_cast<app_hosts::CloudInventorySheet*>(page->sourceSheet()), nullptr);
  page->sourceSheet()->reject();
  EXPECT_FALSE(page->page().source());
}

// "Who May Log In…" on a host of a shared group shows the sheet, which asks
// the host through the window's session.
TEST_F(HostsPageDeskRoom, WhoMayLogInShowsItsSheet) {
  hosts::HostBook book = context_->connect.book();
  hosts::HostGroup lab;
  lab.id = hosts::Uuid::random();
  lab.name = "Lab";
  book.groups.push_back(lab);
  hosts::SavedHost host;
  host.id = hosts::Uuid::random();
  host.label = "lab";
  host.address = "lab.example";
  host.groupID = lab.id;
  book.hosts.push_back(host);
  book.teams[lab.id] = hosts::GroupTeam{};
  context_->connect.replaceBook(book);
  MacWindowController& window = windows_->newWindow();
  window.show();
  app_hosts::HostsView* page = window.content()->page()->hostsView();
  ASSERT_NE(page, nullptr);
  page->page().setLettingIn(host);
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->letInSheet() != nullptr; }));
  auto* sheet = qobject_cast<app_hosts::LetInSheet*>(page->letInSheet());
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->state().host().id, host.id);
  sheet->cancelButton()->click();
  EXPECT_FALSE(page->page().lettingIn());
}

// A group's page in a window shows its team items, which present the
// window's share sheet over the app's team sharing.
TEST_F(HostsPageDeskRoom, AGroupsTeamItemsShowTheShareSheet) {
  ::norvo::connect::testing::ScriptedSync sync;
  ::norvo::connect::testing::ScriptedTeamSharing sharing;
  context_->sync = &sync;
  context_->teams = &sharing;
  hosts::HostGroup lab;
  lab.id = hosts::Uuid::random();
  lab.name = "Lab";
  context_->connect.saveGroup(lab);
  MacWindowController& window = windows_->newWindow();
  window.show();
  app_hosts::HostsView* page = window.content()->page()->hostsView();
  ASSERT_NE(page, nullptr);
  page->page().setOpenGroup(lab.id);
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->teamActions() != nullptr; }));
  auto* share = page->teamActions()->findChild<QPushButton*>("group.share");
  ASSERT_NE(share, nullptr);
  share->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->teamSheet() != nullptr; }));
  auto* sheet = qobject_cast<app_hosts::TeamShareSheet*>(page->teamSheet());
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->inviteButton()->text(), "Invite People\u2026");
  sheet->confirmButton()->click();
  EXPECT_FALSE(page->page().teamPresenting());
  context_->teams = nullptr;
  context_->sync = nullptr;
}

}  // namespace
}  // namespace norvo::app_windows
