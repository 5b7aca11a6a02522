// Questions to the user and progress lines through the core's entry points:
// a stand-in request runs an Asker as a login would, and the test answers
// as the app.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/bus/asker.h"
#include "core/bus/core.h"
#include "core/bus/handlers.h"
#include "core/e2e/app_harness.h"

namespace norvo::e2e {
namespace {

using ::testing::ElementsAre;

// The context the stand-in's questions wait under; the test cancels it.
base::Context questionContext = base::Context::background();

// `has` is one of the generated has_ accessors, so a single helper picks out any kind of message.
// The matches are copies in arrival order, which lets callers index them and keep references into
// them while the app goes on receiving.
std::vector<CoreToApp> of(const App::State& s, bool (CoreToApp::*has)() const) {
  std::vector<CoreToApp> out;
  for (const auto& m : s.messages)
    if ((m.*has)()) out.push_back(m);
  return out;
}

// The id is set before `fill` runs, so a caller only chooses the kind of answer: text, yes or
// cancel.
void answer(std::uint64_t id, const std::function<void(core::v1::Answer&)>& fill) {
  AppToCore m;
  m.mutable_answer()->set_id(id);
  fill(*m.mutable_answer());
  send(m);
}

class Questions : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test needs a fresh context: one test cancels it, and a cancelled context stays
    // cancelled, so later questions would end at once.
    questionContext = base::Context::withCancel(base::Context::background());
    // The stand-in: terminal 7's asker reports a line, then asks two
    // questions at once and logs what each got.
    bus::setTestHandler(AppToCore::kCheckConnections, bus::Runs::kTask, [](bus::Core& core, const AppToCore&) {
      // Both threads below ask through this one asker and capture it, and `core`, by reference.
      // The handler must therefore join them before it returns.
      auto asker = std::make_shared<bus::Asker>(core.shared_from_this(), 7);
      asker->trace(0, "first");
      asker->trace(sshc::kStageHostKey, "second");
      // 9 is not a stage the app gets to see: the test expects this line under stage 2, the one
      // the line before it set.
      asker->trace(9, "third");
      auto one = std::thread([&] {
        auto got = asker->secret(questionContext, "ann@box", {sshc::Secret::Kind::kPassword, "one?", false, "", ""});
        // Logs either the text or the error's words, so a wait that ends with empty text reads
        // "one: " and can be told from a failed one.
        core.sendLog(core::v1::Log::LEVEL_INFO, "one: " + (got ? *got : got.error().text()));
      });
      auto two = std::thread([&] {
        auto got = asker->secret(questionContext, "ann@box", {sshc::Secret::Kind::kPrompt, "two?", true, "n", "i"});
        core.sendLog(core::v1::Log::LEVEL_INFO, "two: " + (got ? *got : got.error().text()));
      });
      one.join();
      two.join();
      // Comes after the joins, so its progress line is the last one and is sent only once both
      // questions are settled.
      asker->failed(sshc::errCancelled());
    });
    // Background work: no terminal, so no progress; its question still comes.
    bus::setTestHandler(AppToCore::kListSerialPorts, bus::Runs::kTask, [](bus::Core& core, const AppToCore&) {
      bus::Asker asker(core.shared_from_this(), 0);
      asker.trace(sshc::kStageReaching, "not sent");
      auto yes = asker.trustHostKey(questionContext, {"ann@box", {"ssh-ed25519", std::string(51, 'k')}, {"other"}});
      // Three outcomes stay apart: yes, no, and a wait that ended with no verdict, which is logged
      // as "key: " and the error's text.
      core.sendLog(core::v1::Log::LEVEL_INFO, yes ? (*yes ? "trusted" : "not trusted") : "key: " + yes.error().text());
    });
  }
  // Test handlers are registered outside the fixture, so they would outlive it if they were not
  // cleared here.
  void TearDown() override { bus::clearTestHandlers(); }

  std::vector<CoreToApp> waitQuestions(App& app, std::size_t n) {
    app.waitUntil([n](const App::State& s) { return of(s, &CoreToApp::has_question).size() >= n; }, "questions");
    return of(app.state(), &CoreToApp::has_question);
  }
  std::vector<std::string> waitLogs(App& app, std::size_t n) {
    app.waitUntil([n](const App::State& s) { return of(s, &CoreToApp::has_log).size() >= n; }, "logs");
    std::vector<std::string> out;
    for (const auto& m : of(app.state(), &CoreToApp::has_log)) out.push_back(m.log().message());
    return out;
  }
};

TEST_F(Questions, AnswersOutOfOrderReachTheirWaits) {
  App app;
  AppToCore run;
  run.mutable_check_connections();
  send(run);
  auto asked = waitQuestions(app, 2);
  std::uint64_t a = asked[0].question().id(), b = asked[1].question().id();
  // The threads race, so either question may hold the lower id. Only their being neighbours is
  // fixed: 4 and 5 pass in either order, 4 and 6 do not.
  EXPECT_EQ(std::max(a, b), std::min(a, b) + 1);
  std::map<std::string, std::uint64_t> byPrompt;
  for (const auto& q : asked) {
    EXPECT_EQ(q.question().terminal_id(), 7u);
    EXPECT_EQ(q.question().host(), "ann@box");
    byPrompt[q.question().secret().prompt()] = q.question().id();
  }
  // No question has this id. It goes first to show that a stray answer leaves the two open waits
  // alone.
  answer(999, [](auto& x) { x.set_text("unknown id"); });
  answer(byPrompt["two?"], [](auto& x) { x.set_text("second answer"); });
  // A yes to a question that wants text ends the wait with empty text and no error, hence the bare
  // "one: " below. Were the next answer taken instead, the log would read "one: answered twice".
  answer(byPrompt["one?"], [](auto& x) { x.set_yes(true); });
  answer(byPrompt["one?"], [](auto& x) { x.set_text("answered twice"); });
  auto logs = waitLogs(app, 2);
  // The two threads log in either order.
  std::sort(logs.begin(), logs.end());
  EXPECT_THAT(logs, ElementsAre("one: ", "two: second answer"));

  app.waitUntil([](const App::State& s) { return of(s, &CoreToApp::has_connect_progress).size() >= 4; }, "progress");
  std::vector<std::string> lines;
  for (const auto& m : of(app.state(), &CoreToApp::has_connect_progress)) {
    const auto& p = m.connect_progress();
    EXPECT_EQ(p.terminal_id(), 7u);
    lines.push_back(std::to_string(p.stage()) + (p.first() ? " first " : " ") + p.line());
  }
  // Each entry is the stage, the word "first" if that flag is set, then the text: "1 first first"
  // is stage 1, flagged, with the line "first". The failure is reported under the last stage
  // reached, 2.
  EXPECT_THAT(lines, ElementsAre("1 first first", "2 second", "2 third", "2 Could not connect: the login was cancelled"));
  for (const auto& m : app.state().messages) EXPECT_FALSE(m.has_question_withdrawn());
}

TEST_F(Questions, EndedWaitsAreWithdrawnAndBackgroundAskersSendNoProgress) {
  App app;
  AppToCore run;
  run.mutable_list_serial_ports();
  send(run);
  auto asked = waitQuestions(app, 1);
  const auto& q = asked[0].question();
  EXPECT_EQ(q.terminal_id(), 0u);
  EXPECT_EQ(q.host_key().algorithm(), "ssh-ed25519");
  EXPECT_THAT(q.host_key().known_as(), ElementsAre("other"));
  EXPECT_THAT(q.host_key().fingerprint(), ::testing::StartsWith("SHA256:"));
  // Ends the wait from the asking side. The app must then hear that the question is gone, under
  // the same id, and the asker gets the context's error.
  questionContext.cancel();
  auto gone = app.waitFor([](const CoreToApp& m) { return m.has_question_withdrawn(); }, "withdrawn");
  EXPECT_EQ(gone.question_withdrawn().id(), q.id());
  EXPECT_THAT(waitLogs(app, 1), ElementsAre("key: context canceled"));
  // A late answer to the withdrawn question is dropped without a reply.
  std::size_t before = app.count();
  answer(q.id(), [](auto& x) { x.set_yes(true); });
  // Silence can't be waited for, so a request with a known reply follows the late answer. `before`
  // was counted ahead of both, so a reply to the late answer would make the count before + 2.
  AppToCore marker;
  marker.mutable_check_pattern()->set_request_id(5);
  marker.mutable_check_pattern()->set_pattern("x");
  send(marker);
  app.waitFor([](const CoreToApp& m) { return m.has_pattern_checked(); }, "pattern checked", before);
  EXPECT_EQ(app.count(), before + 1);
  EXPECT_TRUE(of(app.state(), &CoreToApp::has_connect_progress).empty());
}

TEST_F(Questions, CancelAnswerIsCancelled) {
  App app;
  AppToCore run;
  run.mutable_list_serial_ports();
  send(run);
  auto asked = waitQuestions(app, 1);
  answer(asked[0].question().id(), [](auto& x) { x.set_cancel(true); });
  // The user's cancel gives "cancelled", while an ended context gives "context canceled" in the
  // test above.
  EXPECT_THAT(waitLogs(app, 1), ElementsAre("key: cancelled"));
}

}  // namespace
}  // namespace norvo::e2e
