// The running shells with the real core and keepers on this machine: bash at
// its prompt, vim, and a shell ended by SIGKILL, kept from an earlier
// session, listed by a later one; the ended one removed; one of them open.
#include <gtest/gtest.h>

#include "corebridge/testing/local_core.h"
#include "platform/defaults.h"
#include "session/running_shells.h"
#include "session/terminal_session.h"
#include "session/testing/host_lookup.h"

namespace norvo::session {
namespace {

using namespace std::chrono_literals;

// Checks the running-shells list across two sessions that share one queue and one set of defaults.
// The first session opens real shells and is stopped, and the second asks for the kept ones
// through a RunningShells model. startSession has to succeed before open or type is used, since
// both send through session_. Waiting goes through runUntil, which works the shared queue until a
// condition holds or 60 seconds pass.
class RunningShellsIntegration : public corebridge::testing::LocalCoreTest {
 protected:
  // A test that stops early may leave no session, hence the null check. The session is stopped and
  // dropped before the base class takes its own set-up down.
  void TearDown() override {
    if (session_) session_->stop();
    session_.reset();
    LocalCoreTest::TearDown();
  }

  void startSession() {
    TerminalSession::Options options;
    options.queue = queue_;
    options.defaults = defaults_;
    options.bundle = AppBundle{"0.1.0", "1", {corebridge::testing::kKeeperProgram}};
    session_ = TerminalSession::make(std::move(options));
    bool ready = false;
    session_->onReady = [&](const auto&, const auto&) { ready = true; };
    session_->start();
    ASSERT_TRUE(runUntil([&] { return ready; }));
    // The handler refers to the local flag, so it is dropped once the flag has done its work.
    session_->onReady = nullptr;
  }
  bool runUntil(const std::function<bool()>& done) { return queue_->runUntil(done, 60s); }

  // With an empty adopt this starts argv in a new shell. With a keeper id it takes up the shell
  // that keeper holds, and the id goes both on the handle and into the request. The handle enters
  // the session's table under its id before the request that names the same id is sent.
  std::shared_ptr<TerminalHandle> open(std::vector<std::string> argv, std::string adopt = "") {
    const std::uint64_t id = session_->takeTerminalID();
    auto handle = session_->makeHandle(id, std::nullopt);
    if (!adopt.empty()) handle->setKeeperID(adopt);
    session_->terminals()[id] = handle;
    cv1::AppToCore m = openLocal(id, std::move(argv));
    (*m.mutable_open_local()->mutable_environment())["PS1"] = "nv$ ";
    if (!adopt.empty()) m.mutable_open_local()->set_adopt(adopt);
    session_->send(m);
    return handle;
  }
  // Rows are joined without line breaks, so a search also finds text that runs from the end of one
  // row into the next.
  static std::string screen(const TerminalHandle& handle) {
    std::string text;
    for (const auto& line : handle.model().screen())
      for (const auto& run : line.runs) text += run.text;
    return text;
  }
  bool shows(const TerminalHandle& handle, const std::string& text) {
    return runUntil([&] { return screen(handle).find(text) != std::string::npos; });
  }
  // The text goes out unchanged, so a caller that wants a command run ends it with "\r".
  void type(const TerminalHandle& handle, const std::string& text) {
    cv1::AppToCore m;
    m.mutable_input()->set_terminal_id(handle.id());
    m.mutable_input()->set_text(text);
    session_->send(m);
  }

  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  // Both sessions read these values, so the later one comes up with the same device name and id as
  // the earlier one.
  std::shared_ptr<platform::MemoryDefaults> defaults_ =
      std::make_shared<platform::MemoryDefaults>(std::map<std::string, platform::Defaults::Value>{
          {"app.deviceName", std::string("test box")}, {"app.deviceID", std::string("DEV-1")}});
  std::shared_ptr<TerminalSession> session_;
};

TEST_F(RunningShellsIntegration, KeptShellsHereListWithTheirStatesAndTheEndedOneIsRemoved) {
  startSession();
  // Without the startup files nothing replaces the PS1 that open sets, so "nv$" on the screen
  // means bash is ready for input.
  auto prompt = open({"/bin/bash", "--norc", "--noprofile"});
  auto editor = open({"/bin/bash", "--norc", "--noprofile"});
  auto killed = open({"/bin/bash", "--norc", "--noprofile"});
  for (const auto& h : {prompt, editor, killed}) ASSERT_TRUE(shows(*h, "nv$"));
  // With exec, vim takes the place of bash in the same process, so the keeper's program becomes
  // vim and no shell is left under it.
  type(*editor, "exec vim -u NONE -N\r");
  // $$ is the shell's own process id, and SIGKILL cannot be caught, so bash ends by a signal and
  // not with an exit code.
  type(*killed, "kill -KILL $$\r");
  ASSERT_TRUE(runUntil([&] { return editor->model().alternateScreen(); }));
  ASSERT_TRUE(runUntil([&] { return std::holds_alternative<TerminalHandle::Exited>(killed->state()); }));
  // The ids are copied out while the handles are at hand; they are what ties the later session's
  // entries to these shells.
  const std::string promptID = prompt->keeperID(), editorID = editor->keeperID(), killedID = killed->keeperID();
  session_->stop();  // the shells stay in their keepers
  session_.reset();

  startSession();
  auto model = RunningShells::make(session_, std::make_shared<testing::FakeHostLookup>(), defaults_, queue_);
  int listings = 0;
  model->onListed = [&](const auto&, const auto&) { ++listings; };
  model->startViewing();
  // Only an answer without an error reaches onListed, so a failed listing would run into the
  // timeout here.
  ASSERT_TRUE(runUntil([&] { return listings == 1; }));
  std::map<std::string, RunningShell> shells = model->byID();
  ASSERT_EQ(shells.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<RunningShell::AtPrompt>(shells.at(promptID).state));
  EXPECT_TRUE(std::holds_alternative<RunningShell::Running>(shells.at(editorID).state));
  EXPECT_EQ(shells.at(editorID).name, "vim");
  EXPECT_EQ(shells.at(killedID).state, RunningShell::State(RunningShell::Ended{-1, "SIGKILL"}));
  ASSERT_TRUE(std::holds_alternative<RunningShell::AtPrompt>(shells.at(promptID).state));
  EXPECT_TRUE(std::get<RunningShell::AtPrompt>(shells.at(promptID).state).since.has_value());
  const auto list = model->shells();
  EXPECT_EQ(RunningShells::urgency(list), 3);
  // The shell at its prompt and vim both count as running, which gives 2; the killed one is
  // counted apart.
  EXPECT_EQ(RunningShells::summary(list), "1 crashed or killed, 2 running");

  // The removed shell leaves before the next listing arrives.
  bool leftBeforeListing = false;
  auto heard = model->changed().subscribe([&] {
    if (!model->byID().contains(killedID)) leftBeforeListing = listings == 1;
  });
  model->clearEnded();
  // The model refreshes as soon as a removal is answered, so the second listing need not wait for
  // the timer.
  ASSERT_TRUE(runUntil([&] { return listings == 2; }));
  EXPECT_TRUE(leftBeforeListing);
  EXPECT_EQ(model->removeFailure(), std::nullopt);
  EXPECT_FALSE(model->byID().contains(killedID)) << "a keeper still ending stays out";
  EXPECT_EQ(model->shells().size(), 2u);

  // Open here again, the shell is listed once, from the terminal.
  auto again = open({}, promptID);
  ASSERT_TRUE(shows(*again, "nv$"));
  // The program shows once the keeper reports it after the adoption.
  ASSERT_TRUE(runUntil([&] {
    auto listed = model->byID();
    return listed.contains(promptID) && std::holds_alternative<RunningShell::AtPrompt>(listed.at(promptID).state);
  }));
  shells = model->byID();
  // The two are the reopened shell and vim. The listing still holds a record for the reopened one,
  // but the open terminal stands for it.
  EXPECT_EQ(model->shells().size(), 2u);
  EXPECT_EQ(shells.at(promptID).handle, again);
  EXPECT_FALSE(shells.at(promptID).kept);
  EXPECT_TRUE(std::get<RunningShell::AtPrompt>(shells.at(promptID).state).since.has_value())
      << "the start time comes from the listing";
}

}  // namespace
}  // namespace norvo::session
