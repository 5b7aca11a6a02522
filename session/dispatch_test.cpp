// The dispatcher of core messages and the request pattern, with the core
// played by the test through a recording door and the main queue run by hand.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/defaults.h"
#include "session/terminal_session.h"
#include "session/testing/session_fixture.h"

namespace norvo::session {
namespace {

using namespace std::chrono_literals;
using testing::RecordingAttention;
using testing::SessionTest;
using Level = platform::SystemLogLevel;
using K = cv1::AppToCore;

// One reply kind: how a completion is filed for it and how its reply looks.
struct ReplyRow {
  std::string name;
  std::function<void(TerminalSession&, std::uint64_t id, int& calls)> file;
  std::function<cv1::CoreToApp(std::uint64_t id)> reply;
};

template <class Reply>
ReplyRow row(std::string name, ReplyTable<Reply> TerminalSession::*table, Reply* (cv1::CoreToApp::*mut)()) {
  return {name,
          [table](TerminalSession& s, std::uint64_t id, int& calls) {
            (s.*table).file(id, [&calls, id](const Reply& r) { calls += r.request_id() == id ? 1 : 100; });
          },
          [mut](std::uint64_t id) {
            cv1::CoreToApp m;
            ((m.*mut)())->set_request_id(id);
            return m;
          }};
}

TEST_F(SessionTest, EachReplyTakesItsCompletionOutOnceAndUnknownIdentifiersAreIgnored) {
  using M = cv1::CoreToApp;
  const std::vector<ReplyRow> rows = {
      row("kept_on_host", &TerminalSession::keptRequests, &M::mutable_kept_on_host),
      row("kept_removed", &TerminalSession::removeRequests, &M::mutable_kept_removed),
      row("remote_paths", &TerminalSession::pathRequests, &M::mutable_remote_paths),
      row("ssh_folder", &TerminalSession::folderRequests, &M::mutable_ssh_folder),
      row("serial_ports", &TerminalSession::serialPortRequests, &M::mutable_serial_ports),
      row("push_command_done", &TerminalSession::pushRequests, &M::mutable_push_command_done),
      row("pattern_checked", &TerminalSession::patternRequests, &M::mutable_pattern_checked),
      row("folder", &TerminalSession::listings, &M::mutable_folder),
      row("hosts", &TerminalSession::configReads, &M::mutable_hosts),
      row("places", &TerminalSession::placeRequests, &M::mutable_places),
      row("host_keys_done", &TerminalSession::hostKeyRequests, &M::mutable_host_keys_done),
      row("keys_removed", &TerminalSession::removeKeyRequests, &M::mutable_keys_removed),
      row("thumbnail", &TerminalSession::thumbnailRequests, &M::mutable_thumbnail),
      row("file_text", &TerminalSession::fileTexts, &M::mutable_file_text),
      row("file_written", &TerminalSession::fileWrites, &M::mutable_file_written),
  };
  for (const ReplyRow& r : rows) {
    SCOPED_TRACE(r.name);
    int calls = 0;
    r.file(*session_, 7, calls);
    play(r.reply(8));  // nobody waits for 8
    EXPECT_EQ(calls, 0);
    play(r.reply(7));
    play(r.reply(7));
    EXPECT_EQ(calls, 1);
  }
  EXPECT_TRUE(logs_.empty());
}

TEST_F(SessionTest, StreamedRepliesKeepTheirCompletionUntilTheLastPart) {
  int infos = 0, founds = 0;
  session_->infoRequests.file(3, [&](const cv1::Info&) { ++infos; });
  session_->searches.file(4, [&](const cv1::Found&) { ++founds; });
  for (bool done : {false, false, true, true}) {
    cv1::CoreToApp info, found;
    info.mutable_info()->set_request_id(3);
    info.mutable_info()->set_done(done);
    found.mutable_found()->set_request_id(4);
    found.mutable_found()->set_done(done);
    play(info);
    play(found);
  }
  EXPECT_EQ(infos, 3);
  EXPECT_EQ(founds, 3);
  EXPECT_FALSE(session_->infoRequests.contains(3));

  std::vector<std::string> steps;
  session_->fileOps[9] = {[&](const cv1::FileOpDone&) { steps.push_back("done"); },
                          [&](const cv1::NameTaken&) { steps.push_back("name"); },
                          [&](const cv1::FileOpProgress&) { steps.push_back("progress"); }};
  cv1::CoreToApp name, progress, done;
  name.mutable_name_taken()->set_request_id(9);
  progress.mutable_file_op_progress()->set_request_id(9);
  done.mutable_file_op_done()->set_request_id(9);
  for (const auto* m : {&name, &progress, &name, &done, &name, &progress, &done}) play(*m);
  EXPECT_EQ(steps, (std::vector<std::string>{"name", "progress", "name", "done"}));
}

TEST_F(SessionTest, HostsWithoutARequestGoToTheCallback) {
  int told = 0, replied = 0;
  session_->onHosts = [&](const cv1::Hosts&) { ++told; };
  session_->configReads.file(1, [&](const cv1::Hosts&) { ++replied; });
  cv1::CoreToApp m;
  m.mutable_hosts();
  play(m);
  EXPECT_EQ(told, 1);
  m.mutable_hosts()->set_request_id(2);  // nobody waits for it
  play(m);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(replied, 0);
}

TEST_F(SessionTest, RequestsAndTerminalsAreNumberedFromOneOnTheirOwn) {
  auto fill = [](cv1::AppToCore& m, std::uint64_t id) { m.mutable_check_pattern()->set_request_id(id); };
  EXPECT_EQ(session_->request(session_->patternRequests, nullptr, fill), 1u);
  EXPECT_EQ(session_->request(session_->keptRequests, nullptr,
                              [](cv1::AppToCore& m, std::uint64_t id) { m.mutable_list_kept()->set_request_id(id); }),
            2u);
  EXPECT_EQ(session_->request(session_->patternRequests, nullptr, fill), 3u);
  EXPECT_EQ(session_->takeTerminalID(), 1u);
  EXPECT_EQ(session_->takeTransferID(), 1u);
  auto sent = sent_->messages();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].list_kept().request_id(), 2u);
  EXPECT_TRUE(session_->patternRequests.contains(3));
}

TEST_F(SessionTest, ARequestTheCoreCannotTakeIsAnsweredThroughTheQueueWithTheError) {
  *running_ = false;
  std::vector<std::string> errors;
  std::vector<std::size_t> paths;
  session_->request(session_->keptRequests, [&](const cv1::KeptOnHost& r) { errors.push_back(r.error()); },
                    [](cv1::AppToCore& m, std::uint64_t id) { m.mutable_list_kept()->set_request_id(id); });
  session_->request(session_->pathRequests, [&](const cv1::RemotePaths& r) { paths.push_back(r.paths_size()); },
                    [](cv1::AppToCore& m, std::uint64_t id) { m.mutable_find_remote_paths()->set_request_id(id); });
  session_->request(session_->searches, [&](const cv1::Found& r) { errors.push_back(r.done() ? r.error() : "open"); },
                    [](cv1::AppToCore& m, std::uint64_t id) { m.mutable_search_files()->set_request_id(id); });
  EXPECT_TRUE(errors.empty()) << "never inside the caller's own call";
  queue_->runPending();
  EXPECT_EQ(errors, (std::vector<std::string>{"the core is not running", "the core is not running"}));
  EXPECT_EQ(paths, std::vector<std::size_t>{0});
  EXPECT_TRUE(sent_->messages().empty());
}

TEST_F(SessionTest, StoppingAnswersEveryCompletionStillFiled) {
  std::vector<std::string> answers;
  auto note = [&](std::string what) { return [&answers, what](const auto& r) { answers.push_back(what + ":" + r.error()); }; };
  session_->keptRequests.file(1, note("kept"));
  session_->infoRequests.file(2, note("info"));
  session_->fileOps[3].done = note("op");
  session_->fileWrites.file(4, note("write"));
  session_->stop();
  EXPECT_FALSE(session_->coreRunning());
  queue_->runPending();
  EXPECT_EQ(answers, (std::vector<std::string>{"kept:the core is not running", "op:the core is not running",
                                               "info:the core is not running", "write:the core is not running"}));
  EXPECT_EQ(session_->keptRequests.size(), 0u);
  EXPECT_TRUE(session_->fileOps.empty());
}

TEST_F(SessionTest, AReleasedSessionDropsWhatWasStillQueued) {
  int ready = 0;
  session_->onReady = [&](const auto&, const auto&) { ++ready; };
  cv1::CoreToApp m;
  m.mutable_ready()->set_machine("m-1");
  handler_(m);
  session_.reset();
  EXPECT_EQ(queue_->runPending(), 1u);
  EXPECT_EQ(ready, 0);
}

TEST_F(SessionTest, ReadyLogsAPreviousCrashAndTellsTheKeptShells) {
  std::vector<std::string> seen;
  session_->onReady = [&](const std::vector<tv1::KeptTerminal>& kept, const std::string& unavailable) {
    seen.push_back(kept.at(0).keeper_id() + "|" + unavailable);
  };
  cv1::CoreToApp m;
  m.mutable_ready()->set_machine("machine-9");
  m.mutable_ready()->set_previous_crash("SIGSEGV in bus");
  m.mutable_ready()->add_kept()->set_keeper_id("k1");
  m.mutable_ready()->set_local_unavailable("no keeper");
  play(m);
  EXPECT_EQ(session_->thisMachine(), "machine-9");
  EXPECT_EQ(seen, std::vector<std::string>{"k1|no keeper"});
  EXPECT_EQ(logged(Level::fault), std::vector<std::string>{"Norvo crashed in the previous run:\nSIGSEGV in bus"});
}

cv1::CoreToApp frameMessage(std::uint64_t terminal, std::uint64_t seq, bool startOver = false) {
  cv1::CoreToApp m;
  m.mutable_frame()->set_terminal_id(terminal);
  m.mutable_frame()->set_seq(seq);
  m.mutable_frame()->set_start_over(startOver);
  m.mutable_frame()->set_columns(100);
  m.mutable_frame()->set_rows(30);
  return m;
}

TEST_F(SessionTest, FramesApplyAndAcknowledgeAndAGapAsksForAWholeScreen) {
  auto handle = open(1);
  play(frameMessage(2, 1));  // never opened
  play(frameMessage(1, 1));
  EXPECT_EQ(handle->state(), TerminalHandle::State(TerminalHandle::Running{}));
  EXPECT_EQ(handle->size(), (TerminalSize{100, 30}));
  play(frameMessage(1, 3));  // 2 went missing
  play(frameMessage(1, 7, true));
  auto sent = sent_->messages();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].ack().seq(), 1u);
  EXPECT_EQ(sent[1].kind_case(), K::kStartOver);
  EXPECT_EQ(sent[1].start_over().terminal_id(), 1u);
  EXPECT_EQ(sent[2].ack().seq(), 7u);
  EXPECT_EQ(logged(Level::error), std::vector<std::string>{"terminal 1: terminal frame 3 after 1"});

  handle->setState(TerminalHandle::Reconnecting{});
  play(frameMessage(1, 8));
  EXPECT_EQ(handle->state(), TerminalHandle::State(TerminalHandle::Reconnecting{})) << "only Opened ends a reconnect";
}

TEST_F(SessionTest, ClosedRemovesTheHandleAndClosesItsModel) {
  auto handle = open(4);
  cv1::CoreToApp m;
  m.mutable_closed()->set_terminal_id(4);
  play(m);
  EXPECT_FALSE(session_->terminal(4));
  EXPECT_TRUE(handle->model().closed());
  play(frameMessage(4, 1));
  EXPECT_TRUE(sent_->messages().empty());
}

TEST_F(SessionTest, OpenedTakesHostFactsOnlyAsTheRulesAllow) {
  struct Case {
    std::string name;
    std::function<void(cv1::Opened&)> fill;
    TerminalHandle::HostFacts facts;
  };
  const std::vector<Case> cases = {
      {"no system: nothing of the four", [](cv1::Opened& o) { o.set_host_machine("m"); o.set_host_os("os"); o.set_host_platform("p"); },
       {"old-sys", "old-pl", "old-os", "old-m"}},
      {"system and machine", [](cv1::Opened& o) { o.set_host_system("Linux"); o.set_host_machine("x86_64"); o.set_host_platform("p"); },
       {"Linux", "old-pl", "old-os", "x86_64"}},
      {"os brings the platform", [](cv1::Opened& o) { o.set_host_system("Linux"); o.set_host_os("Debian"); o.set_host_platform("linux"); },
       {"Linux", "linux", "Debian", "old-m"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto handle = open(1);
    handle->setHostSystem("old-sys");
    handle->setHostPlatform("old-pl");
    handle->setHostOS("old-os");
    handle->setHostMachine("old-m");
    cv1::CoreToApp m;
    m.mutable_opened()->set_terminal_id(1);
    c.fill(*m.mutable_opened());
    play(m);
    EXPECT_EQ(handle->hostFacts(), c.facts);
  }
}

TEST_F(SessionTest, OpenedSetsTheKeeperOriginConsoleAndEndsALoss) {
  auto handle = open(2);
  handle->setOrigin("host-a");
  handle->setHostBoot("boot-1");
  handle->setState(TerminalHandle::Lost{false, "gone"});
  std::vector<std::string> asked;
  session_->consoleOf = [&](const std::string& origin) -> std::optional<Console> {
    asked.push_back(origin);
    return Console{hosts::HostConnection::kSerial, {"cu", origin}};
  };
  int told = 0;
  session_->onOpened = [&](TerminalHandle& h) {
    ++told;
    if (h.id() == 2) {
      EXPECT_TRUE(std::holds_alternative<TerminalHandle::Lost>(h.state())) << "told before the state moves";
    }
  };
  cv1::CoreToApp m;
  auto* o = m.mutable_opened();
  o->set_terminal_id(2);
  o->set_keeper_id("K");
  o->set_keeper_started_by_id("dev");
  o->set_keeper_pushes(true);
  o->set_keeper_origin("host-b");
  o->set_login_user("root");
  play(m);
  EXPECT_EQ(handle->keeperID(), "K");
  EXPECT_EQ(handle->keeperStartedByID(), "dev");
  EXPECT_TRUE(handle->keeperPushes());
  EXPECT_EQ(handle->origin(), "host-b");
  EXPECT_EQ(asked, std::vector<std::string>{"host-b"});
  EXPECT_EQ(handle->console()->argv, (std::vector<std::string>{"cu", "host-b"}));
  EXPECT_EQ(handle->hostBoot(), "boot-1") << "an empty boot marker leaves the old one";
  EXPECT_EQ(handle->loginUser(), "root");
  EXPECT_EQ(told, 1);
  EXPECT_EQ(handle->state(), TerminalHandle::State(TerminalHandle::Running{}));
  EXPECT_FALSE(handle->reconnectingSince());

  auto opening = open(3);
  m.mutable_opened()->set_terminal_id(3);
  session_->consoleOf = nullptr;
  play(m);
  EXPECT_FALSE(opening->console());
  EXPECT_EQ(opening->state(), TerminalHandle::State(TerminalHandle::Opening{})) << "opening waits for its first frame";
}

TEST_F(SessionTest, LostTellsAttentionOnlyOfRemoteConnectionsNotTakenOver) {
  struct Case {
    std::string name;
    bool remote;
    bool reconnecting;
    bool takenOver;
    std::string reason;
    TerminalHandle::State state;
    std::optional<std::string> told;
  };
  const std::vector<Case> cases = {
      {"remote, ended", true, false, false, "reset by peer", TerminalHandle::Lost{false, "reset by peer"}, "reset by peer"},
      {"remote, no reason", true, false, false, "", TerminalHandle::Lost{false, ""}, "the host closed it"},
      {"remote, taken over", true, false, true, "other", TerminalHandle::Lost{true, "other"}, std::nullopt},
      {"remote, reconnecting", true, true, false, "", TerminalHandle::Reconnecting{}, std::nullopt},
      {"reconnecting and taken over", true, true, true, "", TerminalHandle::Reconnecting{}, std::nullopt},
      {"local shell", false, false, false, "x", TerminalHandle::Lost{false, "x"}, std::nullopt},
  };
  auto attention = std::make_shared<RecordingAttention>();
  session_->attention = attention;
  std::uint64_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    attention->ended.clear();
    auto handle = open(++id, c.remote ? std::optional(sshTo("far")) : std::nullopt);
    handle->setReconnectingSince(kEpoch);
    cv1::CoreToApp m;
    m.mutable_lost()->set_terminal_id(id);
    m.mutable_lost()->set_reconnecting(c.reconnecting);
    m.mutable_lost()->set_taken_over(c.takenOver);
    m.mutable_lost()->set_reason(c.reason);
    play(m);
    EXPECT_EQ(handle->state(), c.state);
    EXPECT_EQ(handle->reconnectingSince().has_value(), c.reconnecting);
    if (c.told) {
      ASSERT_EQ(attention->ended.size(), 1u);
      EXPECT_EQ(attention->ended[0].reason, *c.told);
      EXPECT_FALSE(attention->ended[0].failed);
    } else {
      EXPECT_TRUE(attention->ended.empty());
    }
  }
  auto telnet = open(++id);
  telnet->setTelnet(TelnetTarget{"tel", 23});
  cv1::CoreToApp m;
  m.mutable_lost()->set_terminal_id(id);
  attention->ended.clear();
  play(m);
  EXPECT_EQ(attention->ended.size(), 1u) << "telnet is remote too";
}

TEST_F(SessionTest, AReconnectStillUnderWayAfterAMinuteIsStillTrying) {
  auto slow = open(1, sshTo("a"));
  auto back = open(2, sshTo("b"));
  auto released = open(3, sshTo("c"));
  for (std::uint64_t id : {1, 2, 3}) {
    cv1::CoreToApp m;
    m.mutable_lost()->set_terminal_id(id);
    m.mutable_lost()->set_reconnecting(true);
    play(m);
  }
  EXPECT_EQ(slow->reconnectingSince(), kEpoch);
  cv1::CoreToApp opened;
  opened.mutable_opened()->set_terminal_id(2);
  play(opened);
  session_->terminals().erase(3);
  std::weak_ptr<TerminalHandle> gone = released;
  released.reset();
  EXPECT_TRUE(gone.expired());

  queue_->advance(59s);
  EXPECT_FALSE(slow->stillTrying());
  queue_->advance(1s);
  EXPECT_TRUE(slow->stillTrying());
  EXPECT_TRUE(slow->isInTrouble());
  EXPECT_FALSE(back->stillTrying());
  EXPECT_EQ(back->state(), TerminalHandle::State(TerminalHandle::Running{}));

  cv1::CoreToApp lost;
  lost.mutable_lost()->set_terminal_id(1);
  play(lost);
  EXPECT_FALSE(slow->stillTrying()) << "Lost clears it";
}

TEST_F(SessionTest, SignQuestionsAreAnsweredHereAndOthersGoToTheCallback) {
  auto handle = open(5);
  std::vector<std::pair<std::uint64_t, TerminalHandle*>> asked;
  session_->onQuestion = [&](const cv1::Question& q, TerminalHandle* h) { asked.push_back({q.id(), h}); };
  cv1::CoreToApp sign;
  sign.mutable_question()->set_id(1);
  sign.mutable_question()->set_host("me@far");
  sign.mutable_question()->mutable_sign()->set_listing(true);
  play(sign);
  sign.mutable_question()->set_id(2);
  sign.mutable_question()->mutable_sign()->set_listing(false);
  sign.mutable_question()->mutable_sign()->set_forwarded(true);
  play(sign);
  cv1::CoreToApp secret;
  secret.mutable_question()->set_id(3);
  secret.mutable_question()->set_terminal_id(5);
  secret.mutable_question()->mutable_secret();
  play(secret);
  secret.mutable_question()->set_id(4);
  secret.mutable_question()->set_terminal_id(77);
  play(secret);

  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], std::make_pair(std::uint64_t{3}, handle.get()));
  EXPECT_EQ(asked[1], std::make_pair(std::uint64_t{4}, static_cast<TerminalHandle*>(nullptr)));
  auto answers = sent_->of(K::kAnswer);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[0].answer().cancel()) << "no secret store, no key";
  EXPECT_EQ(answers[1].answer().id(), 2u);
  EXPECT_TRUE(answers[1].answer().cancel());
  EXPECT_EQ(logged(Level::notice), std::vector<std::string>{"the device key is asked to sign by me@far"});
  EXPECT_EQ(logged(Level::error).size(), 2u);
  EXPECT_TRUE(logged(Level::error)[0].starts_with("the listing key did not sign for me@far: "));
}

TEST_F(SessionTest, CallbacksGetWhatTheyAreFor) {
  std::vector<std::string> seen;
  session_->onClipboard = [&](const std::string& text) { seen.push_back("clip " + text); };
  session_->onHostKeyChanged = [&](const cv1::HostKeyChanged& c, TerminalHandle* h) {
    seen.push_back("key " + c.host() + (h ? " with handle" : " alone"));
  };
  session_->onQuestionWithdrawn = [&](std::uint64_t id) { seen.push_back("withdrawn " + std::to_string(id)); };
  auto handle = open(1);
  cv1::CoreToApp m;
  m.mutable_clipboard()->set_text("copied");
  play(m);
  m.mutable_host_key_changed()->set_terminal_id(1);
  m.mutable_host_key_changed()->set_host("h1");
  play(m);
  m.mutable_host_key_changed()->set_terminal_id(9);
  m.mutable_host_key_changed()->set_host("h9");
  play(m);
  m.mutable_question_withdrawn()->set_id(12);
  play(m);
  EXPECT_EQ(seen, (std::vector<std::string>{"clip copied", "key h1 with handle", "key h9 alone", "withdrawn 12"}));
  EXPECT_EQ(handle->hostKeyChanged()->host(), "h1");

  m.mutable_keeper_gone()->set_terminal_id(1);
  m.mutable_keeper_gone()->mutable_end()->set_by("laptop");
  play(m);
  const auto* ended = std::get_if<TerminalHandle::Ended>(&*handle->gone());
  ASSERT_NE(ended, nullptr);
  EXPECT_EQ(ended->end->by(), "laptop");
  m.mutable_keeper_gone()->set_host_restarted(true);
  play(m);
  EXPECT_TRUE(std::holds_alternative<TerminalHandle::HostRestarted>(*handle->gone()));
}

TEST_F(SessionTest, PageCommandsWithoutAHandlerAreRefusedOnce) {
  cv1::CoreToApp m;
  m.mutable_page_command()->set_id(41);
  m.mutable_page_command()->set_command("open");
  play(m);
  auto replies = sent_->of(K::kPageReply);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].page_reply().id(), 41u);
  EXPECT_EQ(replies[0].page_reply().error(), "Tovrel does not take page commands now.");
  EXPECT_EQ(replies[0].page_reply().text(), "");
  EXPECT_FALSE(replies[0].page_reply().has_page());

  int handled = 0;
  session_->onPageCommand = [&](const cv1::PageCommand&) { ++handled; };
  play(m);
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(sent_->of(K::kPageReply).size(), 1u);
}

TEST_F(SessionTest, CoreLogLinesKeepTheirLevel) {
  const std::vector<std::pair<int, Level>> cases = {
      {cv1::Log::LEVEL_DEBUG, Level::debug}, {cv1::Log::LEVEL_INFO, Level::info},
      {cv1::Log::LEVEL_ERROR, Level::error}, {cv1::Log::LEVEL_FAULT, Level::fault},
      {cv1::Log::LEVEL_UNSPECIFIED, Level::info}, {9, Level::info},
  };
  for (const auto& [level, expected] : cases) {
    logs_.clear();
    cv1::CoreToApp m;
    m.mutable_log()->set_level(static_cast<cv1::Log::Level>(level));
    m.mutable_log()->set_message("line " + std::to_string(level));
    play(m);
    ASSERT_EQ(logs_.size(), 1u);
    EXPECT_EQ(logs_[0].first, expected) << level;
    EXPECT_EQ(logs_[0].second, "line " + std::to_string(level));
  }
  logs_.clear();
  cv1::CoreToApp m;
  m.mutable_revoked_taken_off()->set_host("me@far");
  m.mutable_revoked_taken_off()->set_removed(3);
  play(m);
  EXPECT_EQ(logged(Level::notice), std::vector<std::string>{"3 line(s) of revoked keys taken off me@far"});
}

TEST_F(SessionTest, ConnectProgressIsLoggedOnTheHandleAtTheSessionsTime) {
  auto handle = open(1, sshTo("far"));
  queue_->advance(5s);
  cv1::CoreToApp m;
  m.mutable_connect_progress()->set_terminal_id(1);
  m.mutable_connect_progress()->set_stage(cv1::ConnectProgress::STAGE_LOGIN);
  m.mutable_connect_progress()->set_line("logging in");
  m.mutable_connect_progress()->set_elapsed_ms(1500);
  play(m);
  ASSERT_EQ(handle->connectLog().size(), 1u);
  EXPECT_EQ(handle->connectLog()[0].began, kEpoch + 5s - 1500ms);
  EXPECT_EQ(handle->connectStage(), cv1::ConnectProgress::STAGE_LOGIN);
}

}  // namespace
}  // namespace norvo::session
