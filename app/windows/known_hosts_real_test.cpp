// The Known Hosts page over the real core: a ~/.ssh/known_hosts scanned from
// a loopback sshd with three key types, its hashed copy and marker lines, read
// by the core and grouped by the page with OpenSSH's own fingerprints; a key
// trusted by answering the core's question, listed and then forgotten.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/kit/dialog_sheet.h"
#include "app/kit/dialog_view.h"
#include "app/windows/known_hosts_view.h"
#include "app/windows/window_context.h"
#include "appsync/testing/without_cloud.h"
#include "core/sshc/testing/sshd.h"
#include "corebridge/testing/local_core.h"
#include "platform/app_folders.h"
#include "platform/defaults.h"
#include "session/testing/loopback_host.h"
#include "app/kit/testing/wait.h"

namespace norvo::app_windows {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using sshc::testing::run;

// The fingerprint OpenSSH prints for one key ("type base64").
std::string sshFingerprint(const std::string& key, const fs::path& scratch) {
  // The temporary stream closes at the end of this statement, so the key is on disk before
  // ssh-keygen opens the file. Each call overwrites what the last one left in the scratch file.
  std::ofstream(scratch) << key << "\n";
  std::istringstream said(run("ssh-keygen -lf " + scratch.string()).output);
  std::string bits, fingerprint;
  // ssh-keygen -l prints the bit count first, then the fingerprint, then a comment and the type,
  // so the second word is the one to keep. If the command prints nothing, the result is an empty
  // string.
  said >> bits >> fingerprint;
  return fingerprint;
}

// Splits a tool's output or a known_hosts file into its entries. Comments are dropped because
// ssh-keyscan can print a "#" banner line beside the keys, which would upset the tests' line
// counts and indexes.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') out.push_back(line);
  return out;
}

// The "type base64" part of a known_hosts line, after its marker and hosts.
std::string keyOf(const std::string& line) {
  std::istringstream in(line);
  std::string word, type, blob;
  in >> word;
  if (word.starts_with("@")) in >> word;
  in >> type >> blob;
  return type + " " + blob;
}

// Runs one page over a started session. The sshd and its extra keys are shared by the suite, while
// the session, the models and the page are built anew for each test.
class KnownHostsOverTheCore : public corebridge::testing::LocalCoreTest {
 protected:
  using TerminalSession = session::TerminalSession;

  static void SetUpTestSuite() {
    keys_ = new base::testing::TempDir("nv-hostkeys");
    for (const char* type : {"rsa", "ecdsa"})
      run(std::string("ssh-keygen -q -t ") + type + " -N '' -f " + keys_->str() + "/host_" + type);
    // These two keys come on top of the ed25519 key the Sshd has of its own, which makes the three
    // types the scan expects.
    sshd_ = new sshc::testing::Sshd("HostKey " + keys_->str() + "/host_rsa\nHostKey " + keys_->str() + "/host_ecdsa\n");
  }
  static void TearDownTestSuite() {
    // The daemon goes before the directory its host keys lie in. The exchange leaves each static
    // null, so a stale pointer cannot be used or deleted twice.
    delete std::exchange(sshd_, nullptr);
    delete std::exchange(keys_, nullptr);
  }
  void SetUp() override {
    LocalCoreTest::SetUp();
    ASSERT_TRUE(sshd_->running()) << sshd_->log();
    home_ = std::getenv("HOME");
    fs::create_directories(home_ / ".ssh");
    TerminalSession::Options options;
    options.queue = queue_;
    options.defaults = std::make_shared<platform::MemoryDefaults>(
        std::map<std::string, platform::Defaults::Value>{{"app.deviceID", std::string("DEV-1")}});
    options.bundle.version = "0.1.0";
    options.bundle.bundleVersion = "1";
    options.bundle.keeperCandidates = {corebridge::testing::kKeeperProgram};
    session_ = session::TerminalSession::make(std::move(options));
    context_ = std::make_unique<MacContext>(session_, nullptr);
    context_->followHostKeys();
    appSync_ = appsync::testing::withoutCloud(context_->connect, session_, platform::supportFolder().value());
    bool ready = false;
    session_->onReady = [&](const auto&, const auto&) { ready = true; };
    // The context, the sync and onReady are all in place before the start, so none of them can
    // miss what the core sends first.
    session_->start();
    ASSERT_TRUE(until([&] { return ready; }));
    session_->onReady = nullptr;  // it holds SetUp's `ready`
  }
  void TearDown() override {
    // The page goes first because it holds raw pointers to the context's connect model and
    // records, and the sync goes before the context whose connect model it was given. The session
    // is null if SetUp failed before making it, hence the check.
    view_.reset();
    appSync_.reset();
    context_.reset();
    if (session_) session_->stop();
    session_.reset();
    LocalCoreTest::TearDown();
  }
  bool until(const std::function<bool()>& done) { return app_kit::testing::untilDone(*queue_, done); }
  // Showing the page is what makes it ask for the SSH folder, so a test has to write
  // ~/.ssh/known_hosts before calling this.
  KnownHostsView& show() {
    KnownHostsView::Sources sources;
    sources.session = session_;
    sources.connect = &context_->connect;
    sources.records = &context_->records;
    sources.names = {"Norvo", home_.string(), "box", {}};
    // The search text lives in the fixture. With no `changed` to subscribe to, setting it does not
    // redraw the page by itself.
    KnownHostsView::Search search{[this] { return search_; }, [this](std::string text) { search_ = std::move(text); },
                                  nullptr};
    view_ = std::make_unique<KnownHostsView>(std::move(sources), std::move(search));
    view_->resize(1400, 900);
    view_->show();
    return *view_;
  }
  std::string port() const { return std::to_string(sshd_->port()); }
  std::string scratch() const { return (home_ / "one-key").string(); }

  inline static base::testing::TempDir* keys_ = nullptr;
  inline static sshc::testing::Sshd* sshd_ = nullptr;
  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<TerminalSession> session_;
  std::unique_ptr<MacContext> context_;
  std::shared_ptr<appsync::AppSync> appSync_;  // hands the core's trusted keys to the model
  std::unique_ptr<KnownHostsView> view_;
  fs::path home_;
  std::string search_;
};

// Builds an eight-line file: 0 to 2 are the scanned keys, 3 to 5 the same keys under hashed hosts,
// 6 a @revoked line and 7 a @cert-authority line. The expected groups below refer to these
// positions.
TEST_F(KnownHostsOverTheCore, TheFileGroupsAsTheCoreReadsItWithOpenSSHsFingerprints) {
  const auto scanned = lines(run("ssh-keyscan -p " + port() + " -t ed25519,rsa,ecdsa 127.0.0.1 2>/dev/null").output);
  ASSERT_EQ(scanned.size(), 3u) << sshd_->log();
  const fs::path copy = home_ / "hashed";
  {
    std::ofstream out(copy);
    for (const auto& line : scanned) out << line << "\n";
  }
  // Hashes the host names in place, so the same path is read back afterwards.
  ASSERT_EQ(run("ssh-keygen -q -H -f " + copy.string()).status, 0);
  std::ifstream hashedIn(copy);
  const auto hashed = lines(std::string((std::istreambuf_iterator<char>(hashedIn)), {}));
  ASSERT_EQ(hashed.size(), 3u);
  std::vector<std::string> file = scanned;
  file.insert(file.end(), hashed.begin(), hashed.end());
  // known_hosts puts the host in brackets when the port is not 22.
  const std::string host = "[127.0.0.1]:" + port();
  file.push_back("@revoked " + host + " " + keyOf(scanned[1]));
  file.push_back("@cert-authority *.example " + keyOf(scanned[0]));
  {
    std::ofstream out(home_ / ".ssh" / "known_hosts");
    for (const auto& line : file) out << line << "\n";
  }

  auto& view = show();
  // The progress widget is there until the folder has been read, so its absence means that the
  // groups can be checked.
  ASSERT_TRUE(until([&] { return view.progress() == nullptr; }));
  struct Group {
    std::string title;
    std::vector<std::string> lines;  // of `file`
  };
  const std::vector<Group> wanted = {
      {host, {scanned[0], scanned[1], scanned[2]}},
      {"a hashed host", {hashed[0]}},
      {"a hashed host", {hashed[1]}},
      {"a hashed host", {hashed[2]}},
      {"@revoked " + host, {file[6]}},
      {"@cert-authority *.example", {file[7]}},
  };
  ASSERT_EQ(view.groupViews().size(), wanted.size());
  for (std::size_t g = 0; g < wanted.size(); ++g) {
    SCOPED_TRACE(wanted[g].title);
    QWidget* row = view.groupViews()[g];
    EXPECT_EQ(row->findChild<QLabel*>("title")->text().toStdString(), wanted[g].title);
    // The labels come back in the order they were created, which is the order of the group's
    // lines, so shown[i] can be paired with lines[i].
    const auto shown = row->findChildren<QLabel*>("fingerprint");
    ASSERT_EQ(shown.size(), wanted[g].lines.size());
    for (qsizetype i = 0; i < shown.size(); ++i) {
      const std::string openssh = sshFingerprint(keyOf(wanted[g].lines[i]), scratch());
      EXPECT_TRUE(openssh.starts_with("SHA256:")) << openssh;
      EXPECT_EQ(shown[i]->text().toStdString(), openssh);
    }
  }
}

// Covers the whole round trip: the core asks, the answer makes the key trusted, the page lists it,
// and the confirmed dialog takes it away again.
TEST_F(KnownHostsOverTheCore, AKeyTrustedByAnsweringTheQuestionIsListedAndForgotten) {
  int asked = 0;
  session_->onQuestion = [&](const cv1::Question& q, session::TerminalHandle*) {
    if (q.has_host_key()) ++asked;
    // Only the host key question gets a yes. Any other, such as one for a password, is cancelled,
    // since the test needs the key trusted and not a login.
    session_->answer(q.id(), [yes = q.has_host_key()](cv1::Answer& a) {
      if (yes) a.set_yes(true);
      else a.set_cancel(true);
    });
  };
  cv1::Destination d;
  d.set_host("127.0.0.1");
  d.set_user("nobody");
  d.set_port(static_cast<std::uint32_t>(sshd_->port()));
  session::testing::openOnHost(*session_, d);

  auto& view = show();
  ASSERT_TRUE(until([&] { return view.trustedRows().size() == 1; }));
  EXPECT_EQ(asked, 1);
  const auto& row = view.trustedRows()[0];
  EXPECT_EQ(row.key.host, "[127.0.0.1]:" + port());
  // keyOf drops the first word as the host, so an "h" goes in front of the bare public key. This
  // also cuts off a comment at the key's end.
  EXPECT_EQ(row.key.key, keyOf("h " + sshd_->publicKey()));
  EXPECT_EQ(row.fingerprint, sshFingerprint(row.key.key, scratch()));
  EXPECT_EQ(view.trustedRowViews()[0]->findChild<QLabel*>("fingerprint")->text().toStdString(), row.fingerprint);

  QPushButton* forget = nullptr;
  for (auto* b : view.trustedRowViews()[0]->findChildren<QPushButton*>())
    if (b->text() == "Forget Key") forget = b;
  ASSERT_NE(forget, nullptr);
  // The click only opens the confirmation. The key is not forgotten until the action of the same
  // title is chosen on the card below.
  QTest::mouseClick(forget, Qt::LeftButton);
  QCoreApplication::processEvents();
  auto* card = view.sheet()->card();
  ASSERT_TRUE(card != nullptr && card->isVisible());
  bool chose = false;
  for (std::size_t i = 0; i < card->content().actions.size(); ++i)
    if (card->content().actions[i].title == "Forget Key") {
      card->choose(i);
      chose = true;
      break;
    }
  ASSERT_TRUE(chose);
  ASSERT_TRUE(until([&] { return view.trustedRows().empty(); })) << "the row goes when the core's list comes back";
  EXPECT_TRUE(context_->connect.trustedKeys().empty());
}

}  // namespace
}  // namespace norvo::app_windows
