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
#include <QTest>
#include <gtest/gtest.h>

#include "app/hosts/card_grid.h"
#include "app/hosts/host_card.h"
#include "app/hosts/host_editor_panel.h"
#include "app/kit/appearance.h"
#include "app/kit/components.h"
#include "app/testing/screenshot.h"
#include "platform/main_queue.h"

namespace norvo::app_hosts {
namespace {

using session::RunningShell;

hosts::Uuid idOf(unsigned n) {
  hosts::Uuid::Bytes bytes{};
  bytes[15] = static_cast<std::uint8_t>(n);
  bytes[6] = 0x40;
  return hosts::Uuid(bytes);
}

hosts::SavedHost host(unsigned n, std::string label, std::string address, std::string user = "") {
  hosts::SavedHost h;
  h.id = idOf(n);
  h.label = std::move(label);
  h.address = std::move(address);
  h.user = std::move(user);
  return h;
}

class HostsViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    actions_.connect = [this](const connect::cv1::Destination& d) { log_.push_back("connect " + connect::destinationKey(d)); };
    actions_.openRunning = [this](const RunningShell& s) { log_.push_back("open " + s.id); };
    actions_.openConsole = [this](const hosts::SavedHost& h) { log_.push_back("console " + h.title()); };
  }
  HostsView& show(hosts::HostBook book = {}) {
    model_.replaceBook(std::move(book));
    view_ = std::make_unique<HostsView>(model_, running_, actions_,
                                        SearchBinding{[this] { return search_; }, [this](std::string s) { search_ = s; }});
    view_->resize(900, 640);
    view_->show();
    QApplication::processEvents();
    return *view_;
  }
  void type(const QString& text) { QTest::keyClicks(view_->searchField()->field(), text); }
  void clearSearch() {
    view_->searchField()->field()->selectAll();
    QTest::keyClick(view_->searchField()->field(), Qt::Key_Backspace);
  }
  std::vector<std::string> takeLog() { return std::exchange(log_, {}); }
  // The host cards in view, in grid order.
  std::vector<HostCard*> cards() const {
    std::vector<HostCard*> out;
    if (!view_->hostGrid()) return out;
    for (auto* w : view_->hostGrid()->madeCells()) {
      if (auto* card = qobject_cast<HostCard*>(w)) out.push_back(card);
    }
    return out;
  }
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

  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  connect::ConnectModel model_;
  connect::RunningShellsModel running_{queue_, [] {}};
  connect::HostsActions actions_;
  std::string search_;
  std::vector<std::string> log_;
  std::unique_ptr<HostsView> view_;
};

TEST_F(HostsViewTest, EmptyStateOnlyForAnExactlyEmptySearch) {
  hosts::HostBook groupsOnly;
  hosts::HostGroup group;
  group.id = idOf(50);
  group.name = "Ops";
  groupsOnly.groups = {group};
  auto& view = show(groupsOnly);
  ASSERT_NE(view.emptyState(), nullptr);
  EXPECT_EQ(view.groupsSection(), nullptr);
  const auto texts = view.emptyState()->findChildren<QLabel*>();
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](QLabel* l) {
    return l->text() == "Hosts you add on your other devices arrive here through sync.";
  }));

  type("a");
  EXPECT_EQ(view.emptyState(), nullptr);
  EXPECT_EQ(search_, "a");
  ASSERT_NE(view.connectRow(), nullptr);
  clearSearch();
  EXPECT_NE(view.emptyState(), nullptr);
  type(" ");
  EXPECT_EQ(view.emptyState(), nullptr);  // a blank search shows the sections
  EXPECT_NE(view.groupsSection(), nullptr);
  ASSERT_NE(view.emptyGridLine(), nullptr);
  EXPECT_EQ(view.emptyGridLine()->text(), "No host matches.");
}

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
  EXPECT_EQ(draft->lineLabel()->text(), "ssh, pi");
  EXPECT_EQ(view.emptyGridLine(), nullptr);

  QTest::keyClick(view.editorPanel(), Qt::Key_Escape);
  EXPECT_EQ(view.editorPanel(), nullptr);
  EXPECT_NE(view.emptyState(), nullptr);
  EXPECT_TRUE(model_.book().hosts.empty());
}

TEST_F(HostsViewTest, EmptyGridLines) {
  auto& view = show();
  model_.setConfigHosts({[] {
    connect::cv1::ConfigHost c;
    c.set_alias("lab");
    c.set_host_name("10.0.0.9");
    return c;
  }()});
  ASSERT_EQ(view.emptyState(), nullptr);
  ASSERT_NE(view.emptyGridLine(), nullptr);
  EXPECT_EQ(view.emptyGridLine()->text(), "Hosts you add are kept here, and on your other devices.");
  type("LAB");
  EXPECT_EQ(view.emptyGridLine()->text(), "No host matches.");
  EXPECT_EQ(view.connectRow(), nullptr);  // the config host matches
}

TEST_F(HostsViewTest, ReturnConnectsOnlyWhileTheRowShows) {
  hosts::HostBook book;
  book.hosts = {host(1, "web", "10.0.0.5", "root")};
  auto& view = show(book);
  type("WEB");
  EXPECT_EQ(view.connectRow(), nullptr);
  QTest::keyClick(view.searchField()->field(), Qt::Key_Return);
  EXPECT_TRUE(takeLog().empty());
  clearSearch();
  type(" pi@garden:2200");
  ASSERT_NE(view.connectRow(), nullptr);
  EXPECT_EQ(view.connectRow()->findChild<QLabel*>("hosts.connectTo")->text(), "Connect to pi@garden:2200");
  QTest::keyClick(view.searchField()->field(), Qt::Key_Return);
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"connect pi@garden:2200"}));
  EXPECT_EQ(search_, " pi@garden:2200");
  QTest::mouseClick(view.connectRow(), Qt::LeftButton, {}, QPoint(30, 30));
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"connect pi@garden:2200"}));
}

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

TEST_F(HostsViewTest, CardClicksContinueOrAsk) {
  hosts::HostBook book;
  book.hosts = {host(1, "web", "10.0.0.5", "root"), host(2, "", "db.example.org")};
  book.hosts[1].connection = hosts::HostConnection::kTelnet;
  auto& view = show(book);
  auto found = cards();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]->titleLabel()->text(), "web");
  QTest::mouseClick(found[0], Qt::LeftButton, {}, QPoint(60, 30));
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"connect root@10.0.0.5"}));

  running_.setShells({live(book.hosts[0], "k1"), live(book.hosts[1], "k9"), live(book.hosts[1], "k8")});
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
  ASSERT_EQ(buttons.size(), 4u);
  EXPECT_EQ(buttons[0]->text(), "~/k1 \u00B7 at prompt");
  EXPECT_EQ(buttons[2]->text(), "New Shell");
  EXPECT_EQ(buttons[3]->text(), "Cancel");
  QTest::mouseClick(buttons[1], Qt::LeftButton);
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"open k2"}));
  EXPECT_FALSE(view.page().choosing());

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
  model_.rememberKeepChoice(true, model_.destination(book.hosts[0]));
  model_.rememberKeepChoice(false, model_.destination(book.hosts[1]));
  auto k1 = live(book.hosts[0], "k1");
  k1.kept = session::tv1::KeptTerminal();
  auto k2 = k1;
  k2.id = "k2";
  auto plain = live(book.hosts[0], "p1");  // a plain shell in a pane keeps nothing
  running_.setShells({k1, k2, plain});
  auto& view = show(model_.book());
  const auto found = cards();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]->lineView()->line().text(), "2 shells kept \u00B7 root \u00B7 10.0.0.5");
  EXPECT_EQ(found[1]->lineView()->line().text(), "not kept");
  EXPECT_EQ(view.columns(), connect::runningColumns(view.scrollArea()->viewport()->width() - 44));
}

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
  for (unsigned i = 0; i < 2000; ++i) book.hosts.push_back(host(i % 250 + 1, "h" + std::to_string(i), "a"));
  for (unsigned i = 0; i < 2000; ++i) book.hosts[i].id = hosts::Uuid::random();
  auto& view = show(book);
  ASSERT_NE(view.hostGrid(), nullptr);
  EXPECT_EQ(view.hostGrid()->count(), 2000);
  const auto made = view.hostGrid()->madeCells().size();
  EXPECT_GT(made, 0u);
  EXPECT_LT(made, 60u);
}

void showAppearances(QWidget& widget, const std::string& name) {
  for (const char* appearance : {"light", "dark"}) {
    app_kit::Appearance::instance().follow(appearance);
    QApplication::processEvents();
    app_testing::saveScreenshot(widget, name + "-" + appearance);
  }
  app_kit::Appearance::instance().follow("light");
}

class HostsScreenshot : public HostsViewTest {};

TEST_F(HostsScreenshot, EmptyCardsQuickConnectAndContinue) {
  auto& view = show();
  view.resize(980, 640);
  showAppearances(view, "hosts-empty");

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
  QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
  QApplication::sendEvent(found[2], &enter);
  showAppearances(view, "hosts-cards");

  type("pi@garden:2200");
  showAppearances(view, "hosts-quick-connect");
  clearSearch();

  QTest::mouseClick(cards()[0], Qt::LeftButton, {}, QPoint(60, 30));
  ASSERT_NE(view.continueDialog(), nullptr);
  QApplication::processEvents();
  showAppearances(*view.continueDialog(), "hosts-continue-shell");
  view.page().dismissChoice();
}

}  // namespace
}  // namespace norvo::app_hosts
