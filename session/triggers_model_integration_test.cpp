// The triggers model with the real core and bash kept by the real keeper:
// what the model hands the session is what the shells' output fires.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "base/private_file.h"
#include "base/testing/temp_dir.h"
#include "corebridge/testing/local_core.h"
#include "session/testing/local_bash.h"
#include "session/testing/recording_link.h"
#include "session/testing/screen_text.h"
#include "session/testing/session_fixture.h"
#include "session/triggers_model.h"

namespace norvo::session {
namespace {

using namespace std::chrono_literals;
using Level = platform::SystemLogLevel;

class TriggersIntegration : public corebridge::testing::LocalCoreTest {
 protected:
  void SetUp() override {
    LocalCoreTest::SetUp();
    previousSink_ = platform::setSystemLogSink(
        [this](Level, std::string_view, std::string_view, std::string_view text) { logs_.emplace_back(text); });
    TerminalSession::Options options;
    options.queue = queue_;
    options.defaults = std::make_shared<platform::MemoryDefaults>();
    options.bundle = AppBundle{"0.1.0", "1", {corebridge::testing::kKeeperProgram}};
    options.makeLink = [this](CoreLink::Handler handler) {
      return std::make_unique<testing::TapLink>(bridgeLink(std::move(handler)), sent_);
    };
    session_ = TerminalSession::make(std::move(options));
    session_->attention = attention_;
    std::filesystem::create_directories(data_);
  }
  void TearDown() override {
    session_->stop();
    session_.reset();
    platform::setSystemLogSink(std::move(previousSink_));
    LocalCoreTest::TearDown();
  }

  void start() {
    bool ready = false;
    session_->onReady = [&](const auto&, const auto&) { ready = true; };
    session_->start();
    ASSERT_TRUE(until([&] { return ready; }));
    session_->onReady = nullptr;
  }
  bool until(const std::function<bool()>& done) { return queue_->runUntil(done, 60s); }
  std::shared_ptr<TerminalHandle> openShell() { return testing::openBash(*session_); }
  bool shows(const TerminalHandle& handle, const std::string& text) {
    return until([&] { return testing::screenText(handle).find(text) != std::string::npos; });
  }
  // Prints `line` (the typed command never holds it whole), then a marker,
  // and waits for the marker.
  void print(const TerminalHandle& handle, const std::string& line) {
    const std::string marker = "done-" + std::to_string(++printed_);
    std::string split = line;
    split.insert(split.size() / 2, "''");
    cv1::AppToCore m;
    m.mutable_input()->set_terminal_id(handle.id());
    m.mutable_input()->set_text("printf '%s\\n' '" + split + "' 'done-'" + std::to_string(printed_) + "\r");
    session_->send(m);
    ASSERT_TRUE(shows(handle, marker)) << testing::screenText(handle);
    queue_->runPending();
  }
  std::size_t fired(const std::string& note) const { return std::ranges::count(attention_->triggers, note); }
  std::string path() const { return (data_ / "triggers.json").string(); }

  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<testing::Sent> sent_ = std::make_shared<testing::Sent>();
  std::shared_ptr<testing::RecordingAttention> attention_ = std::make_shared<testing::RecordingAttention>();
  std::shared_ptr<TerminalSession> session_;
  base::testing::TempDir folder_{"nv-triggers"};
  std::filesystem::path data_ = folder_.path() / "data";
  std::vector<std::string> logs_;
  platform::SystemLogSink previousSink_;
  int printed_ = 0;
};

constexpr const char* kCuda = "CUDA error: out of memory";

// Made before the core starts, the model's list is in the first shell's
// open request; deleting the built-in keeps it, switched off, and its line
// no longer fires.
TEST_F(TriggersIntegration, DeletingABuiltInSwitchesItOffInBookFileAndShell) {
  TriggersModel model(path(), session_);
  start();
  auto shell = openShell();
  ASSERT_TRUE(shows(*shell, "nv$"));
  const auto opens = sent_->of(cv1::AppToCore::kOpenLocal);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].open_local().triggers_size(), 4);
  print(*shell, kCuda);
  ASSERT_TRUE(until([&] { return fired(fmt::format("CUDA out of memory: {}", kCuda)) == 1; }));

  model.deleteTrigger("default-cuda");
  for (const auto& book : {model.book(), triggers::TriggerBookStore(path()).load()}) {
    const auto* cuda = book.trigger("default-cuda");
    ASSERT_NE(cuda, nullptr);
    EXPECT_FALSE(cuda->highlight || cuda->notify);
  }
  print(*shell, kCuda);
  EXPECT_EQ(fired(fmt::format("CUDA out of memory: {}", kCuda)), 1u);
}

TEST_F(TriggersIntegration, ADeletedUserTriggerLeavesEveryOpenShellAtOnce) {
  TriggersModel model(path(), session_);
  start();
  auto first = openShell(), second = openShell();
  ASSERT_TRUE(shows(*first, "nv$") && shows(*second, "nv$"));
  model.put({"zap", "Zap", "^zap-[0-9]+$", false, true, 5, 5});
  print(*first, "zap-1");
  print(*second, "zap-2");
  ASSERT_TRUE(until([&] { return fired("Zap: zap-1") == 1 && fired("Zap: zap-2") == 1; }));
  model.deleteTrigger("zap");
  EXPECT_EQ(model.book().trigger("zap"), nullptr);
  print(*first, "zap-1");
  print(*second, "zap-2");
  EXPECT_EQ(fired("Zap: zap-1") + fired("Zap: zap-2"), 2u);
}

// Sync never removes a built-in; the arrival is still saved and sent once,
// and not announced back.
TEST_F(TriggersIntegration, ASyncedRemovalOfABuiltInIsSavedAndSentOnceChangingNothing) {
  TriggersModel model(path(), session_);
  int announced = 0;
  model.onChange = [&] { ++announced; };
  start();
  auto shell = openShell();
  ASSERT_TRUE(shows(*shell, "nv$"));
  const auto before = model.book();
  const std::size_t sends = sent_->of(cv1::AppToCore::kTriggers).size();
  model.applySynced({}, {"default-killed"});
  EXPECT_EQ(model.book(), before);
  EXPECT_EQ(triggers::TriggerBookStore(path()).load(), before);
  EXPECT_TRUE(std::filesystem::exists(path()));
  EXPECT_EQ(sent_->of(cv1::AppToCore::kTriggers).size(), sends + 1);
  EXPECT_EQ(announced, 0);
  print(*shell, "Killed");
  EXPECT_TRUE(until([&] { return fired("Killed: Killed") == 1; }));
}

// The data folder turned into a regular file: the save fails and is logged,
// and the running shell still gets the new list.
TEST_F(TriggersIntegration, AFailedSaveIsLoggedAndTheShellsStillGetTheList) {
  TriggersModel model(path(), session_);
  start();
  auto shell = openShell();
  ASSERT_TRUE(shows(*shell, "nv$"));
  std::filesystem::remove_all(data_);
  ASSERT_TRUE(base::writePrivateFile(data_.string(), "not a folder"));
  int announced = 0;
  model.onChange = [&] { ++announced; };
  model.put({"zap", "Zap", "^zap-[0-9]+$", false, true, 5, 5});
  EXPECT_EQ(std::ranges::count_if(logs_, [](const std::string& l) { return l.starts_with(kTriggersNotSaved); }), 1);
  EXPECT_EQ(announced, 1);
  print(*shell, "zap-3");
  EXPECT_TRUE(until([&] { return fired("Zap: zap-3") == 1; }));
}

// The core refuses a whole list for one pattern it cannot compile, so the
// model leaves that trigger out of what it sends: shells still open, the
// good trigger fires, and the bad one stays in book and file.
TEST_F(TriggersIntegration, APatternTheCoreCannotCompileIsLeftOutAndShellsStillOpen) {
  triggers::TriggerBook book = triggers::TriggerBook::builtIns();
  book.put({"bad", "Bad", "(", true, true, 5, 5});
  book.put({"good", "Good", "^good-[0-9]+$", false, true, 6, 6});
  ASSERT_TRUE(base::writePrivateFile(path(), *triggers::encodeTriggerBook(book)));
  TriggersModel model(path(), session_);
  EXPECT_EQ(std::ranges::count_if(logs_, [](const std::string& l) { return l.starts_with("trigger bad is not used"); }), 1);
  start();
  auto shell = openShell();
  ASSERT_TRUE(shows(*shell, "nv$")) << "the shell opened";
  print(*shell, "good-1");
  EXPECT_TRUE(until([&] { return fired("Good: good-1") == 1; }));
  EXPECT_NE(model.book().trigger("bad"), nullptr);
  EXPECT_NE(triggers::TriggerBookStore(path()).load().trigger("bad"), nullptr);
}

}  // namespace
}  // namespace norvo::session
