// Tests only: a files model through a session and the real core, on this
// computer and on one loopback sshd that serves SFTP (one server for the
// whole test binary). The main queue and its clock are the test's.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/sshc/testing/host.h"
#include "corebridge/testing/local_core.h"
#include "filebrowser/files_model.h"
#include "platform/defaults.h"
#include "session/testing/loopback_host.h"
#include "session/testing/recording_link.h"

namespace norvo::filebrowser::testing {

using namespace std::chrono_literals;

class FilesIntegration : public corebridge::testing::LocalCoreTest {
 protected:
  static void SetUpTestSuite() {
    host_ = new sshc::testing::TestHost("Subsystem sftp /usr/lib/openssh/sftp-server\n");
  }
  static void TearDownTestSuite() { delete std::exchange(host_, nullptr); }

  void SetUp() override {
    LocalCoreTest::SetUp();
    ASSERT_TRUE(host_->running()) << host_->sshd().log();
    host_->reset();
    session::testing::giveLoginKey(*host_, std::getenv("HOME"));
    previousSink_ = platform::setSystemLogSink([](auto...) {});
    session::TerminalSession::Options options;
    options.queue = queue_;
    options.defaults = std::make_shared<platform::MemoryDefaults>(
        std::map<std::string, platform::Defaults::Value>{{"app.deviceID", std::string("DEV-1")}});
    options.bundle = session::AppBundle{"0.1.0", "1", {corebridge::testing::kKeeperProgram}};
    options.makeLink = [this](session::CoreLink::Handler handler) {
      return std::make_unique<session::testing::TapLink>(session::bridgeLink(handler), sent_);
    };
    session_ = session::TerminalSession::make(std::move(options));
    ASSERT_TRUE(session::testing::startTrustingHostKeys(*session_, [this](const auto& done) { return until(done); }));
    model_ = FilesModel::make(session_, queue_, history_);
  }
  void TearDown() override {
    model_.reset();
    if (session_) session_->stop();
    session_.reset();
    platform::setSystemLogSink(std::move(previousSink_));
    host_->reset();
    LocalCoreTest::TearDown();
  }

  bool until(const std::function<bool()>& done) { return queue_->runUntil(done, 60s); }
  // Every listing answered.
  bool listed() { return until([&] { return session_->listings.size() == 0; }); }
  std::size_t sentOf(cv1::AppToCore::KindCase kind) const { return sent_->of(kind).size(); }
  static cv1::Destination box() {
    cv1::Destination d;
    d.set_host("127.0.0.1");
    d.set_user(sshc::testing::kTestUser);
    d.set_port(static_cast<std::uint32_t>(host_->sshd().port()));
    return d;
  }
  static std::string onHost(const std::string& relative) { return host_->home() + "/" + relative; }
  template <class Items>
  static std::vector<std::string> names(const Items& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.name);
    std::sort(out.begin(), out.end());
    return out;
  }
  // The next quiet refresh, answered.
  void refresh() {
    queue_->advance(kQuietRefreshEvery);
    ASSERT_TRUE(listed());
  }

  // A file on the host (a folder when `relative` ends with "/"), owned by
  // the user who logs in there.
  static void put(const std::string& relative, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(onHost(relative)).parent_path());
    if (!relative.ends_with('/')) std::ofstream(onHost(relative)) << content;
    sshc::testing::run("chown -R " + std::to_string(sshc::testing::kTestUid) + " '" + host_->home() + "'");
  }
  static std::string read(const std::string& relative) {
    std::ifstream in(onHost(relative));
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The operation or the replay ended.
  bool ended(const FilesModel& pane) {
    return until([&] { return !pane.running() && !history_->busy(); });
  }
  std::vector<cv1::FileOp> fileOps() const {
    std::vector<cv1::FileOp> out;
    for (const auto& m : sent_->of(cv1::AppToCore::kFileOp)) out.push_back(m.file_op());
    return out;
  }
  std::shared_ptr<FilesModel> herePane() {
    auto pane = FilesModel::make(session_, queue_, history_);
    pane->open(thisComputer(), std::string(kThisComputerName), std::nullopt, "~");
    EXPECT_TRUE(listed());
    return pane;
  }
  // A pane showing `folder` of `where`, listed.
  std::shared_ptr<FilesModel> paneOn(const cv1::Destination& where, const std::string& folder) {
    auto pane = FilesModel::make(session_, queue_, history_);
    pane->open(where, where.host(), std::nullopt, folder);
    EXPECT_TRUE(listed());
    return pane;
  }
  // The FileOps sent since the first `from`.
  std::vector<cv1::FileOp> opsFrom(std::size_t from) const {
    const auto all = fileOps();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }
  static FileItem itemAt(const std::string& path, bool folder, bool link = false) {
    FileItem item;
    item.path = path;
    item.name = std::filesystem::path(path).filename().string();
    item.folder = folder;
    item.link = link;
    item.mode = 0123;
    return item;
  }

  inline static sshc::testing::TestHost* host_ = nullptr;
  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<session::testing::Sent> sent_ = std::make_shared<session::testing::Sent>();
  std::shared_ptr<session::TerminalSession> session_;
  // A history of the test's own: the app's one would carry steps from test to test.
  std::shared_ptr<FileHistory> history_ = std::make_shared<FileHistory>();
  std::shared_ptr<FilesModel> model_;
  platform::SystemLogSink previousSink_;
};

}  // namespace norvo::filebrowser::testing
