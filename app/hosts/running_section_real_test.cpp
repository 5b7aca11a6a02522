// The Running section of the hosts page over the real core and keepers on
// this computer: three kept shells from an earlier session (bash at its
// prompt, one killed by SIGKILL, one that exited 3) show their dots and
// tooltips, "Remove Ended (2)" ends both keepers, and a Remove whose keeper
// vanished meanwhile shows the core's answer in the page's dialog.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include <set>

#include "app/hosts/hosts_view.h"
#include "base/testing/temp_dir.h"
#include "corebridge/testing/local_core.h"
#include "hosts/host_book_store.h"
#include "connect/running_texts.h"
#include "platform/defaults.h"
#include "session/running_shells.h"
#include "session/terminal_session.h"
#include "session/testing/host_lookup.h"
#include "session/testing/screen_text.h"
#include "app/kit/testing/wait.h"

namespace norvo::app_hosts {
namespace {

using namespace std::chrono_literals;
using session::RunningShell;
using session::TerminalHandle;
namespace cv1 = ::norvo::core::v1;

class RunningSectionOverTheCore : public corebridge::testing::LocalCoreTest {
 protected:
  void TearDown() override {
    view_.reset();
    model_.reset();
    if (session_) session_->stop();
    session_.reset();
    LocalCoreTest::TearDown();
  }

  void startSession() {
    session::TerminalSession::Options options;
    options.queue = queue_;
    options.defaults = defaults_;
    options.bundle = session::AppBundle{"0.1.0", "1", {corebridge::testing::kKeeperProgram}};
    session_ = session::TerminalSession::make(std::move(options));
    bool ready = false;
    session_->onReady = [&](const auto&, const auto&) { ready = true; };
    session_->start();
    ASSERT_TRUE(runUntil([&] { return ready; }));
    session_->onReady = nullptr;
  }
  // The core's answers come through the main queue, the page's through Qt's.
  bool runUntil(const std::function<bool()>& done) { return app_kit::testing::untilDone(*queue_, done); }
  std::shared_ptr<TerminalHandle> open() {
    const std::uint64_t id = session_->takeTerminalID();
    auto handle = session_->makeHandle(id, std::nullopt);
    session_->terminals()[id] = handle;
    cv1::AppToCore m = openLocal(id, {"/bin/bash", "--norc", "--noprofile"});
    (*m.mutable_open_local()->mutable_environment())["PS1"] = "nv$ ";
    session_->send(m);
    return handle;
  }
  bool shows(const TerminalHandle& handle, const std::string& text) {
    return runUntil([&] { return session::testing::screenText(handle).find(text) != std::string::npos; });
  }
  void type(const TerminalHandle& handle, const std::string& text) {
    cv1::AppToCore m;
    m.mutable_input()->set_terminal_id(handle.id());
    m.mutable_input()->set_text(text);
    session_->send(m);
  }
  bool ended(const TerminalHandle& handle) {
    return runUntil([&] { return std::holds_alternative<TerminalHandle::Exited>(handle.state()); });
  }
  // Every keeper `tovrel-keeper list` names, ended or not.
  static std::set<std::string> keeperList() {
    std::set<std::string> out;
    for (const auto& k : corebridge::testing::listedKeepers()) out.insert(k.value("keeper_id", ""));
    return out;
  }

  // A later session's page, viewing the running shells.
  void showPage() {
    startSession();
    model_ = session::RunningShells::make(session_, std::make_shared<session::testing::FakeHostLookup>(), defaults_,
                                          queue_);
    model_->onListed = [this](const auto&, const auto&) { ++listings_; };
    view_ = std::make_unique<HostsView>(connect_, *model_, connect::HostsActions{},
                                        SearchBinding{[] { return std::string(); }, [](std::string) {}});
    view_->resize(1000, 900);
    view_->show();
    ASSERT_TRUE(runUntil([&] { return listings_ >= 1; }));
  }
  RunningCard* card(const std::string& keeperID) {
    if (!view_->runningSection()) return nullptr;
    for (auto* c : view_->runningSection()->cards())
      if (c->shell().id == keeperID) return c;
    return nullptr;
  }
  QMessageBox* failureDialog() { return view_->findChild<QMessageBox*>("running.removeFailure"); }

  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<platform::MemoryDefaults> defaults_ =
      std::make_shared<platform::MemoryDefaults>(std::map<std::string, platform::Defaults::Value>{
          {"app.deviceName", std::string("test box")}, {"app.deviceID", std::string("DEV-1")}});
  std::shared_ptr<session::TerminalSession> session_;
  base::testing::TempDir dir_{"nv-running-real"};
  connect::ConnectModel connect_{
      connect::ConnectModel::Options{std::make_shared<hosts::HostBookStore>(dir_.str() + "/hosts.json"), {}, {}, {},
                                     {}, {}}};
  std::shared_ptr<session::RunningShells> model_;
  std::unique_ptr<HostsView> view_;
  int listings_ = 0;
};

TEST_F(RunningSectionOverTheCore, DotsTooltipsAndRemoveEndedEndBothKeepers) {
  startSession();
  auto prompt = open(), killed = open(), exited = open();
  for (const auto& h : {prompt, killed, exited}) ASSERT_TRUE(shows(*h, "nv$"));
  type(*killed, "kill -KILL $$\r");
  type(*exited, "exit 3\r");
  ASSERT_TRUE(ended(*killed));
  ASSERT_TRUE(ended(*exited));
  const std::string promptID = prompt->keeperID(), killedID = killed->keeperID(), exitedID = exited->keeperID();
  session_->stop();  // the shells stay in their keepers
  session_.reset();

  showPage();
  ASSERT_TRUE(runUntil([&] { return card(promptID) && card(killedID) && card(exitedID); }))
      << "a crashed shell opens its group";
  struct Case {
    std::string id;
    bool exclaims;
    QString tip;
  };
  for (const Case& c : {Case{promptID, false, "This shell is running"},
                        Case{killedID, true, "This shell's program ended by SIGKILL: it crashed or was killed"},
                        Case{exitedID, false, "This shell ended, exit 3"}}) {
    auto* shown = card(c.id);
    EXPECT_EQ(shown->exclaims(), c.exclaims) << c.id;
    EXPECT_EQ(shown->dotSize(), c.exclaims ? 13 : 10);
    EXPECT_EQ(shown->dotToolTip(), c.tip);
  }
  EXPECT_EQ(connect::dotTone(card(promptID)->shell()), connect::DotTone::kGood);
  EXPECT_EQ(connect::dotTone(card(killedID)->shell()), connect::DotTone::kTrouble);
  EXPECT_EQ(connect::dotTone(card(exitedID)->shell()), connect::DotTone::kQuiet);

  auto* removeEnded = view_->runningSection()->removeEndedButton();
  ASSERT_NE(removeEnded, nullptr);
  EXPECT_EQ(removeEnded->text(), "Remove Ended (2)");
  // The first card leaves on its removal's answer, not on a listing: a
  // listing tells the model's listeners and then `onListed` in one turn of
  // the main queue, so a listing that arrives in the turn the card left in
  // is the one that took it away. (Which card leaves first, and whether the
  // listing asked after the first removal comes before the second answer,
  // depends on the core's pace.)
  bool firstLeft = false, listedInLeavingTurn = false;
  auto inLeavingTurn = std::make_shared<bool>(false);  // the marker may run after this test
  auto heard = model_->changed().subscribe([&] {
    if (firstLeft || (card(killedID) && card(exitedID))) return;
    firstLeft = *inLeavingTurn = true;
    queue_->post([inLeavingTurn] { *inLeavingTurn = false; });
  });
  model_->onListed = [this, inLeavingTurn, &listedInLeavingTurn](const auto&, const auto&) {
    ++listings_;
    if (*inLeavingTurn) listedInLeavingTurn = true;
  };
  QTest::mouseClick(removeEnded, Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return !card(killedID) && !card(exitedID); }));
  EXPECT_TRUE(firstLeft);
  EXPECT_FALSE(listedInLeavingTurn) << "a removed card leaves before the next listing";
  EXPECT_TRUE(model_->byID().contains(promptID)) << "the shell at its prompt stays";
  ASSERT_TRUE(runUntil([&] {
    const auto listed = keeperList();
    return !listed.contains(killedID) && !listed.contains(exitedID);
  })) << "both keepers ended";
  EXPECT_TRUE(keeperList().contains(promptID));
  EXPECT_EQ(failureDialog(), nullptr);
}

TEST_F(RunningSectionOverTheCore, ARemoveWhoseKeeperVanishedSaysSoEachTime) {
  startSession();
  auto gone = open();
  ASSERT_TRUE(shows(*gone, "nv$"));
  type(*gone, "exit 3\r");
  ASSERT_TRUE(ended(*gone));
  const std::string goneID = gone->keeperID();
  session_->stop();
  session_.reset();

  showPage();
  // Closed: a quiet group; opened by the user.
  ASSERT_TRUE(runUntil([&] { return view_->runningSection() && !view_->runningSection()->groupLines().empty(); }));
  if (!card(goneID)) QTest::mouseClick(view_->runningSection()->groupLines()[0], Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return card(goneID) != nullptr; }));
  killKeepers();  // the keeper vanishes behind the listing's back
  ASSERT_TRUE(runUntil([&] { return !keeperList().contains(goneID); }));

  for (int attempt = 0; attempt < 2; ++attempt) {
    auto* shown = card(goneID);
    if (shown == nullptr) {
      // A listing that noticed the vanished keeper came first: the card
      // stays only while the listings hold it, and it went with them.
      EXPECT_FALSE(model_->byID().contains(goneID));
      break;
    }
    ASSERT_NE(shown->actionButton(), nullptr);
    QTest::mouseClick(shown->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return failureDialog() != nullptr && failureDialog()->isVisible(); })) << attempt;
    EXPECT_EQ(failureDialog()->windowTitle(), "The shell was not removed");
    EXPECT_FALSE(failureDialog()->text().isEmpty()) << "the core's own text";
    failureDialog()->button(QMessageBox::Ok)->click();
    ASSERT_TRUE(runUntil([&] { return failureDialog() == nullptr || !failureDialog()->isVisible(); }));
    ASSERT_TRUE(runUntil([&] { return failureDialog() == nullptr; }));
  }
}

}  // namespace
}  // namespace norvo::app_hosts
