// The text file model through a session and the real core, on this computer
// and on a loopback sshd that serves SFTP (one server for the binary): big
// windows, bytes that are not UTF-8, following a growing, cut and truncated
// file, and saves guarded by what was read. The main queue and its clock are
// the test's; renderings run on the real build pool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/sshc/testing/host.h"
#include "corebridge/testing/local_core.h"
#include "platform/defaults.h"
#include "session/testing/loopback_host.h"
#include "session/testing/recording_link.h"
#include "textviewer/file_text_model.h"
#include "textviewer/utf8_text.h"

namespace norvo::textviewer {
namespace {

using namespace std::chrono_literals;
using Kind = FileTextModel::SaveResult::Kind;

// The suite's parameter: each test runs once per value, against the same files reached in two
// ways.
enum class ViewedOn { thisComputer, sshHost };

class FileTextIntegration
    : public session::testing::OnLoopbackHost<corebridge::testing::LocalCoreTest,
                                              session::testing::HostServes::shellsAndSftp>,
      public ::testing::WithParamInterface<ViewedOn> {
 protected:
  // Leaves early when the base set-up failed, because a fatal assertion there returns from that
  // function alone and this one would carry on without a host.
  void SetUp() override {
    OnLoopbackHost::SetUp();
    if (HasFatalFailure()) return;
    previousSink_ = platform::setSystemLogSink([](auto...) {});
    session::TerminalSession::Options options;
    options.queue = queue_;
    options.defaults = std::make_shared<platform::MemoryDefaults>(
        std::map<std::string, platform::Defaults::Value>{{"app.deviceID", std::string("DEV-1")}});
    options.bundle = session::AppBundle{"0.1.0", "1", {corebridge::testing::kKeeperProgram}};
    session_ = session::TerminalSession::make(std::move(options));
    ASSERT_TRUE(session::testing::startTrustingHostKeys(*session_, [this](const auto& done) { return until(done); }));
  }
  // The session is stopped and released while the host still runs. It may be null if set-up ended
  // early.
  void TearDown() override {
    if (session_) session_->stop();
    session_.reset();
    platform::setSystemLogSink(std::move(previousSink_));
    OnLoopbackHost::TearDown();
  }

  // Runs the test's queue until the condition holds, and gives false after 60 seconds. Answers and
  // finished renderings reach the model through this queue, so a test that does not run it sees no
  // change.
  bool until(const std::function<bool()>& done) { return queue_->runUntil(done, 60s); }
  static cv1::Destination destination() {
    cv1::Destination d;
    if (GetParam() == ViewedOn::thisComputer) {
      d.set_this_device(true);
      return d;
    }
    // The host is this same machine, so a path under its home names the same file for both
    // destinations, and put and contents can work on the disk directly.
    d.set_host("127.0.0.1");
    d.set_user(sshc::testing::kTestUser);
    d.set_port(static_cast<std::uint32_t>(host_->sshd().port()));
    return d;
  }
  static std::string pathOf(const std::string& name) { return host_->home() + "/" + name; }
  // Writes (or appends) `bytes` as the host's user would own them.
  static void put(const std::string& name, std::string_view bytes, bool append = false) {
    // Without `append` the file is emptied first, which the truncation test relies on. The
    // temporary stream closes at the end of the statement, so the bytes are written before the
    // owner changes.
    std::ofstream(pathOf(name), append ? std::ios::binary | std::ios::app : std::ios::binary) << bytes;
    ASSERT_EQ(::chown(pathOf(name).c_str(), sshc::testing::kTestUid, sshc::testing::kTestUid), 0);
  }
  static std::string contents(const std::string& name) {
    std::ifstream in(pathOf(name), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  static FileTextStyle style() {
    terminalkit::TerminalTheme::Fields fields;
    fields.foreground = 0xD0D0D0;
    return {terminalkit::TerminalTheme(fields), terminalkit::TerminalFontChoice(), 12};
  }
  // Neither reads nor sets a style, so a test can look at the model before either happens.
  std::shared_ptr<FileTextModel> open(const std::string& name) {
    FileTextModel::Options options;
    options.queue = queue_;
    return FileTextModel::make({pathOf(name), name}, session_, destination(), std::move(options));
  }
  // Opens `name` styled and waits for its first rendering.
  std::shared_ptr<FileTextModel> shown(const std::string& name) {
    auto model = open(name);
    // Without a style no build starts, loading would stay true after the text came, and the wait
    // below would run out.
    model->setStyle(style());
    model->load();
    EXPECT_TRUE(until([&] { return !model->loading(); }));
    EXPECT_EQ(model->problem(), std::nullopt) << *model->problem();
    return model;
  }
  // One round of the follow loop, its read answered and, when it brings
  // text, its rendering applied.
  void followRound(FileTextModel& model, bool renders = true) {
    // Adds both counters because a round may end in an appended piece or in a full replacement;
    // either raises the sum by one.
    const auto generations = model.generation() + model.appendGeneration();
    queue_->advance(kFollowEvery);
    // When a round finds the file truncated, the second read starts inside the first one's answer,
    // so reading() is not seen false between the two and this waits for both.
    ASSERT_TRUE(until([&] { return !model.reading(); }));
    if (renders) {
      ASSERT_TRUE(until([&] { return model.generation() + model.appendGeneration() > generations; }));
    }
  }
  // write ignores a call on a text that is not editable or is being saved, and its completion then
  // never runs; the wait would fail and "no answer" come back.
  FileTextModel::SaveResult save(FileTextModel& model, const std::u16string& text, bool force) {
    std::optional<FileTextModel::SaveResult> result;
    model.write(text, force, [&](const FileTextModel::SaveResult& r) { result = r; });
    EXPECT_TRUE(until([&] { return result.has_value(); }));
    return result.value_or(FileTextModel::SaveResult{Kind::failed, "no answer"});
  }

  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<session::TerminalSession> session_;
  platform::SystemLogSink previousSink_;
};

TEST_P(FileTextIntegration, WindowsOfBigFilesAndBytesThatAreNotText) {
  // A log over 8 MiB opens at its last window, which begins inside "é".
  std::string log(999, 'a');
  // After 999 letters, "é" takes offsets 999 and 1000. The file is the window plus 1000 bytes
  // long, so the last window begins at 1000, on the second byte of "é".
  log += "é";
  while (log.size() < static_cast<std::size_t>(kWindowBytes) + 1000) log += "Jan  1 00:00:00 box app: INFO line\n";
  // The loop overshoots; this trims the log to the exact length the offsets depend on.
  log.resize(static_cast<std::size_t>(kWindowBytes) + 1000, '\n');
  put("big.log", log);
  auto model = shown("big.log");
  EXPECT_EQ(model->size(), kWindowBytes + 1000);
  EXPECT_EQ(model->startOffset(), 1000);
  EXPECT_TRUE(model->cutStart());
  EXPECT_FALSE(model->cutEnd());
  EXPECT_FALSE(model->editable());
  // One continuation byte is skipped and the rest is ASCII, one unit per byte, hence the window
  // less one. The first whole character is the "J" of "Jan".
  EXPECT_EQ(model->shown().size(), static_cast<std::size_t>(kWindowBytes - 1)) << "the split character is dropped";
  EXPECT_EQ(model->shown()[0], u'J');

  // Exactly the window is editable; one byte more is not.
  std::string exact(static_cast<std::size_t>(kWindowBytes), 'x');
  // Newlines at 79, 159 and so on give 104,857 full lines of 80 bytes; the remaining 48 bytes make
  // one more, so 104,858 line starts.
  for (std::size_t i = 79; i < exact.size(); i += 80) exact[i] = '\n';
  put("exact.txt", exact);
  model = shown("exact.txt");
  EXPECT_FALSE(model->cutEnd());
  EXPECT_TRUE(model->editable());
  EXPECT_EQ(model->lineStarts().size(), exact.size() / 80 + 1);
  put("over.txt", exact + "y");
  model = shown("over.txt");
  // The read ends at 8,388,608 and the size is 8,388,609, so the end is cut by the one "y".
  EXPECT_TRUE(model->cutEnd());
  EXPECT_FALSE(model->editable());

  // Bad bytes after the first 8 KiB are shown replaced, and make it read-only.
  put("late.txt", std::string(9000, 'a') + "\xFF" + "b\n");
  model = shown("late.txt");
  EXPECT_FALSE(model->notText());
  // The bad byte becomes a single U+FFFD and the text after it is kept.
  EXPECT_EQ(model->shown().substr(9000), u"\uFFFDb\n");
  EXPECT_FALSE(model->editable());

  // A file that ends inside a character keeps it pending.
  put("cut.txt", "abc\xE2\x82");
  // E2 82 are the first two bytes of "€". The whole file was read, so neither end is cut; the
  // pending bytes alone make it read-only.
  model = shown("cut.txt");
  EXPECT_EQ(model->shown(), u"abc");
  EXPECT_EQ(model->pending(), "\xE2\x82");
  EXPECT_FALSE(model->editable());
}

TEST_P(FileTextIntegration, AShebangNamesTheSyntaxAndTextWaitsForTheStyle) {
  put("tool", "#!/usr/bin/env python3\nimport os\n");
  auto model = open("tool");
  // The name "tool" has no extension to go by, so the syntax stays plain until the content is
  // read.
  EXPECT_EQ(model->syntax(), FileSyntax::plain);
  bool show = false;
  model->load([&](bool s) { show = s; });
  // Waits on the read, not on loading, which cannot fall while there is no style.
  ASSERT_TRUE(until([&] { return !model->reading(); }));
  EXPECT_TRUE(show);
  EXPECT_EQ(model->syntax(), FileSyntax::python);
  EXPECT_TRUE(model->loading());
  EXPECT_EQ(model->content(), nullptr);
  model->setStyle(style());
  ASSERT_TRUE(until([&] { return model->content() != nullptr; }));
  EXPECT_FALSE(model->loading());
  // The first line is 22 characters and its newline, so the second starts at 23. The newline that
  // ends the text opens no third line.
  EXPECT_EQ(model->content()->lineStarts, (std::vector<std::int64_t>{0, 23}));
  EXPECT_FALSE(model->content()->spans.empty());

  // The length is given because the bytes hold zeros, at which a plain C string would end.
  put("picture.bin", std::string("\x89PNG\0\0", 6));
  model = open("picture.bin");
  // Optional, so that an answer of false can be told from no answer yet.
  std::optional<bool> answered;
  model->load([&](bool s) { answered = s; });
  ASSERT_TRUE(until([&] { return answered.has_value(); }));
  EXPECT_FALSE(*answered);
  EXPECT_TRUE(model->notText());

  model = open("missing.txt");
  model->load();
  // Loading ends here without a style, since an error clears it with nothing to render.
  ASSERT_TRUE(until([&] { return !model->loading(); }));
  EXPECT_TRUE(model->problem().has_value());
}

TEST_P(FileTextIntegration, FollowingGrowthASplitCharacterAndATruncation) {
  put("grow.log", "");
  auto model = shown("grow.log");
  // The task must be kept in a variable: dropping it cancels the loop.
  auto task = model->follow();
  model->setFollowing(true);
  put("grow.log", "x\ny", true);
  followRound(*model);
  EXPECT_EQ(model->lineStarts(), (std::vector<std::int64_t>{0, 2}));

  // "€" written in two parts shows once, whole.
  put("grow.log", "\xE2\x82", true);
  // The two bytes are read but stay pending, so no rendering comes and the round must not wait for
  // one.
  followRound(*model, false);
  EXPECT_EQ(model->shown(), u"x\ny");
  put("grow.log", "\xAC", true);
  followRound(*model);
  EXPECT_EQ(model->shown(), u"x\ny€");
  ASSERT_NE(model->appended(), nullptr);
  EXPECT_EQ(model->appended()->text, u"€");
  // Two pieces were rendered, "x\ny" and "€"; the half character made none.
  EXPECT_EQ(model->appendGeneration(), 2);

  // Truncated below what was read: the new last window replaces the text.
  const auto generation = model->generation();
  // 6 bytes had been read, 3 for "x\ny" and 3 for "€"; the file now has 4, which grown takes as a
  // truncation.
  put("grow.log", "new\n");
  followRound(*model);
  // The round accepts either counter; this asks for the full replacement in particular.
  ASSERT_TRUE(until([&] { return model->generation() > generation; }));
  EXPECT_EQ(model->shown(), u"new\n");
  EXPECT_EQ(model->content()->text, u"new\n");

  // Not following: the loop reads nothing.
  model->setFollowing(false);
  put("grow.log", "more", true);
  // The loop still ticks, but the step returns before it reads.
  queue_->advance(kFollowEvery);
  EXPECT_FALSE(model->reading());
  EXPECT_EQ(model->shown(), u"new\n");
}

TEST_P(FileTextIntegration, PastTheCapOfShownTextTheLastWindowIsReadAgain) {
  std::string lines;
  while (lines.size() < static_cast<std::size_t>(kWindowBytes)) lines += "2025-03-03 10:00:00 tick\n";
  // All ASCII, so bytes and units are the same number and the file fills one window exactly.
  lines.resize(static_cast<std::size_t>(kWindowBytes));
  put("busy.log", lines);
  auto model = shown("busy.log");
  auto task = model->follow();
  model->setFollowing(true);
  // Adds 12,582,912 - 8,388,608 + 1 = 4,194,305 bytes, which leaves the shown text one unit past
  // the cap.
  put("busy.log", std::string(static_cast<std::size_t>(kShownUnitsCap - kWindowBytes) + 1, 'z'), true);
  // The cap is tested before a piece is added, and 8,388,608 units are still under it, so this
  // round appends.
  followRound(*model);
  EXPECT_EQ(model->shownUnits(), kShownUnitsCap + 1);
  EXPECT_FALSE(model->cutStart());
  const auto generation = model->generation();
  // Nothing new was written, yet the text is now over the cap, and that is tested before an empty
  // answer is dismissed. The last window then starts at 12,582,913 - 8,388,608 = 4,194,305.
  followRound(*model);
  ASSERT_TRUE(until([&] { return model->generation() == generation + 1; }));
  EXPECT_TRUE(model->cutStart());
  EXPECT_EQ(model->shownUnits(), kWindowBytes);
  EXPECT_EQ(model->startOffset(), kShownUnitsCap + 1 - kWindowBytes);
}

TEST_P(FileTextIntegration, SavesAreGuardedByWhatWasRead) {
  put("s.txt", "one\n");
  auto model = shown("s.txt");
  ASSERT_TRUE(model->editable());

  // Changes the file behind the model's back: it read 4 bytes and the file now has 9.
  put("s.txt", "changed!\n");
  EXPECT_EQ(save(*model, u"two\n", false).kind, Kind::changed);
  EXPECT_EQ(contents("s.txt"), "changed!\n");
  // The refused save left the expectations as they were, so it takes `force` to overwrite the
  // other text.
  EXPECT_EQ(save(*model, u"two\n", true).kind, Kind::saved);
  EXPECT_EQ(contents("s.txt"), "two\n");
  // The saved size, time and digest are the next save's expectations.
  EXPECT_EQ(save(*model, u"thrée\n", false).kind, Kind::saved);
  EXPECT_EQ(contents("s.txt"), "thrée\n");
  // The size is in bytes: "é" takes two, so 6 characters make 7.
  EXPECT_EQ(model->size(), 7);
  EXPECT_EQ(model->shown(), u"thrée\n");

  // A second write while one is under way does nothing.
  int answers = 0;
  model->write(u"four\n", false, [&](auto&) { ++answers; });
  // The first call raises saving before it returns, so this one is turned away at once, with no
  // need to run the queue.
  model->write(u"five\n", false, [&](auto&) { ++answers; });
  ASSERT_TRUE(until([&] { return !model->saving(); }));
  // Runs whatever is still queued, so that a second completion would be counted before the check.
  queue_->runPending();
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(contents("s.txt"), "four\n");
}

TEST_P(FileTextIntegration, AnswersAfterTheModelIsGoneAreDropped) {
  put("gone.txt", "text\n");
  bool called = false;
  // The only owner is a temporary, so the model is gone at the end of this statement while its
  // request stays filed with the session.
  open("gone.txt")->load([&](bool) { called = true; });
  // An empty table means the answer came and took its entry out; the closure then found no model
  // to call.
  ASSERT_TRUE(until([&] { return session_->fileTexts.size() == 0; }));
  queue_->runPending();
  EXPECT_FALSE(called);
}

INSTANTIATE_TEST_SUITE_P(Where, FileTextIntegration, ::testing::Values(ViewedOn::thisComputer, ViewedOn::sshHost),
                         [](const auto& info) {
                           // Test names may hold just letters, digits and underscores, so each
                           // value is spelled out here.
                           return info.param == ViewedOn::thisComputer ? "ThisComputer" : "SshHost";
                         });

}  // namespace
}  // namespace norvo::textviewer
