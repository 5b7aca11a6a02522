// Uploads, downloads and the text viewer's reads and saves through the
// core's C entry points, answered as the app would: on this device, on a
// loopback host that serves SFTP and on one that does not.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "core/e2e/host_fixture.h"
#include "core/files/testing/hosts.h"
#include "core/files/text.h"

extern char** environ;

namespace norvo::e2e {
namespace {

using core::v1::Destination;
using core::v1::Transfer;
using sshc::testing::TestHost;

enum class Where { kDevice, kSftp, kShell };

std::string nameOf(const ::testing::TestParamInfo<Where>& info) {
  switch (info.param) {
    case Where::kDevice: return "ThisDevice";
    case Where::kSftp: return "Sftp";
    default: return "ShellOnly";
  }
}

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names in a folder.
std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.insert(e.path().filename().string());
  return out;
}

// A named pipe that the core reads as a local file, fed by the test at its
// own pace; a transfer from it runs as long as the test wants.
class Pipe {
 public:
  explicit Pipe(std::string path) : path_(std::move(path)) {
    // A write after the core stopped reading must fail, not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    ::mkfifo(path_.c_str(), 0600);
  }
  ~Pipe() { end(); }
  // Blocks until the core opens the pipe for reading.
  void open() {
    if (fd_ < 0) fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  }
  void put(const std::string& bytes) {
    open();
    sent_ += bytes;
    for (std::string_view rest = bytes; !rest.empty();) {
      const ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void end() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }
  const std::string& path() const { return path_; }
  const std::string& sent() const { return sent_; }

 private:
  std::string path_;
  int fd_ = -1;
  std::string sent_;
};

// An app of its own (cut_short_app) that runs `transfer` after `start`, is
// fed through `pipe` until its transfer moves bytes into a part it has
// noted, and is then killed with SIGKILL, as an app that crashes or is
// killed mid-transfer. Over a shell the part's name comes back while the
// first bytes already go, so bytes moving alone does not mean it is noted.
void killMidTransfer(const AppToCore& start, const AppToCore& transfer, Pipe& pipe, const std::string& dir) {
  std::string startFile = dir + "/start.bin", transferFile = dir + "/transfer.bin";
  std::ofstream(startFile, std::ios::binary) << start.SerializeAsString();
  std::ofstream(transferFile, std::ios::binary) << transfer.SerializeAsString();
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  char* argv[] = {const_cast<char*>(CUT_SHORT_APP), startFile.data(), transferFile.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, CUT_SHORT_APP, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ASSERT_EQ(spawned, 0);
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  const auto noted = [&] {
    return contentOf(dir + "/transfer-parts.json").find(".norvo-part") != std::string::npos;
  };
  while ((said.find("moving\n") == std::string::npos || !noted()) && std::chrono::steady_clock::now() < deadline) {
    pipe.put(std::string(1000, 'k'));
    pollfd ready{out[0], POLLIN, 0};
    if (::poll(&ready, 1, 50) > 0) {
      char buf[256];
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      said.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(out[0]);
  pipe.end();
  ASSERT_NE(said.find("moving\n"), std::string::npos) << "the other app said: " << said;
  ASSERT_TRUE(noted()) << "the other app noted no part";
}

class Transfers : public HostFixture, public ::testing::WithParamInterface<Where> {
 protected:
  static void SetUpTestSuite() {
    host_ = &files::testing::sftpHost();
    // Both hosts take the same key.
    if (shell().running() && !shellKeyed_) {
      std::ofstream(shell().sshd().authorizedKeys(), std::ios::app) << std::ifstream(host_->keyFile() + ".pub").rdbuf();
      shellKeyed_ = true;
    }
  }
  static void TearDownTestSuite() { host_ = nullptr; }
  static TestHost& shell() { return files::testing::shellOnlyHost(); }

  void SetUp() override {
    HostFixture::SetUp();
    ASSERT_TRUE(shell().running());
    shell().reset();
    fs::create_directories(device());
    fs::create_directories(local());
    std::ofstream(dir_.str() + "/known_hosts")
        << "[127.0.0.1]:" << host_->sshd().port() << " " << host_->sshd().publicKey() << "\n"
        << "[127.0.0.1]:" << shell().sshd().port() << " " << shell().sshd().publicKey() << "\n";
  }
  void TearDown() override {
    HostFixture::TearDown();
    shell().reset();
  }
  void moreStart(core::v1::Start& s) override {
    s.set_device_home(device());
    s.set_device_downloads(device() + "/Downloads");
    s.set_transfer_parts(dir_.str() + "/transfer-parts.json");
  }
  std::string device() const { return dir_.str() + "/device"; }
  // The app's own files, which it uploads from and downloads to.
  std::string local() const { return dir_.str() + "/local"; }

  Destination where() const {
    Destination d;
    switch (GetParam()) {
      case Where::kDevice: d.set_this_device(true); break;
      case Where::kSftp: d = destination(); break;
      case Where::kShell:
        d = destination();
        d.set_port(shell().sshd().port());
        break;
    }
    return d;
  }
  std::string home() const {
    switch (GetParam()) {
      case Where::kDevice: return device();
      case Where::kSftp: return host_->home();
      default: return shell().home();
    }
  }
  // Makes a file (or, ending in "/", a folder) on the side under test, owned by its user.
  std::string make(const std::string& name, const std::string& content = "data") {
    const std::string path = home() + "/" + name;
    fs::create_directories(fs::path(path).parent_path());
    if (name.ends_with("/")) {
      fs::create_directories(path);
    } else {
      std::ofstream(path, std::ios::binary) << content;
    }
    owned(path);
    return path;
  }
  // Gives the host's user what the test made in its home.
  void owned(const std::string& path) const {
    if (GetParam() == Where::kDevice) return;
    for (std::string p = path; p.size() > home().size(); p = fs::path(p).parent_path().string())
      ::lchown(p.c_str(), sshc::testing::kTestUid, sshc::testing::kTestUid);
  }
  std::string localFile(const std::string& name, const std::string& content) {
    const std::string path = local() + "/" + name;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  void upload(std::uint64_t id, const std::string& localPath, const std::string& name, const std::string& directory,
              std::uint64_t terminal = 0) {
    AppToCore m;
    auto* u = m.mutable_upload();
    u->set_transfer_id(id);
    u->set_terminal_id(terminal);
    u->set_local_path(localPath);
    u->set_name(name);
    *u->mutable_destination() = where();
    u->set_directory(directory);
    send(m);
  }
  void download(std::uint64_t id, const std::string& remote, const std::string& localPath) {
    AppToCore m;
    auto* d = m.mutable_download();
    d->set_transfer_id(id);
    d->set_remote_path(remote);
    d->set_local_path(localPath);
    *d->mutable_destination() = where();
    send(m);
  }
  static void cancel(std::uint64_t id) {
    AppToCore m;
    m.mutable_cancel_transfer()->set_transfer_id(id);
    send(m);
  }
  // The Transfer messages of `id` from message `from` on, up to its final one.
  std::vector<Transfer> reports(std::uint64_t id, std::size_t from) {
    std::vector<Transfer> out;
    app_->waitUntil(
        [&](const App::State& s) {
          out.clear();
          for (std::size_t i = from; i < s.messages.size(); ++i)
            if (s.messages[i].has_transfer() && s.messages[i].transfer().transfer_id() == id)
              out.push_back(s.messages[i].transfer());
          return !out.empty() && out.back().state() != Transfer::STATE_RUNNING;
        },
        "the end of transfer " + std::to_string(id));
    return out;
  }
  Transfer finalOf(std::uint64_t id, std::size_t from) { return reports(id, from).back(); }
  // Whether a Transfer of `id` since message `from` passes `test`.
  bool reported(std::uint64_t id, std::size_t from, const std::function<bool(const Transfer&)>& test) {
    const auto state = app_->state();
    for (std::size_t i = from; i < state.messages.size(); ++i) {
      const auto& m = state.messages[i];
      if (m.has_transfer() && m.transfer().transfer_id() == id && test(m.transfer())) return true;
    }
    return false;
  }
  bool moved(std::uint64_t id, std::size_t from) {
    return reported(id, from, [](const Transfer& t) { return t.done_bytes() > 0; });
  }
  // Feeds `pipe` a little at a time until the transfer reports bytes moved:
  // a report goes out only when bytes move after the last one's quarter second.
  void feedUntilMoved(Pipe& pipe, std::uint64_t id, std::size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!moved(id, from) && std::chrono::steady_clock::now() < deadline) {
      pipe.put(std::string(1000, static_cast<char>('a' + id % 26)));
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(moved(id, from)) << "transfer " << id << " never moved";
  }
  // After a cancel: feeds `pipe` until the transfer ends, so that it meets
  // the cancel at a read however late the core takes it, then ends the pipe.
  Transfer feedUntilEnded(Pipe& pipe, std::uint64_t id, std::size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    auto ended = [&] { return reported(id, from, [](const Transfer& t) { return t.state() != Transfer::STATE_RUNNING; }); };
    while (!ended() && std::chrono::steady_clock::now() < deadline) {
      pipe.put(std::string(100, 'y'));
      std::this_thread::sleep_for(20ms);
    }
    pipe.end();
    return finalOf(id, from);
  }
  // Uploads and waits for the end.
  Transfer uploaded(const std::string& localPath, const std::string& name, const std::string& directory) {
    const std::uint64_t id = ++nextId_;
    const std::size_t from = app_->count();
    upload(id, localPath, name, directory);
    return finalOf(id, from);
  }
  Transfer downloaded(const std::string& remote, const std::string& localPath) {
    const std::uint64_t id = ++nextId_;
    const std::size_t from = app_->count();
    download(id, remote, localPath);
    return finalOf(id, from);
  }

  inline static bool shellKeyed_ = false;
  std::uint64_t nextId_ = 100;
};

INSTANTIATE_TEST_SUITE_P(On, Transfers, ::testing::Values(Where::kDevice, Where::kSftp, Where::kShell), nameOf);

TEST_P(Transfers, Uploads) {
  make("docs/notes.txt");
  make("docs/notes 2.txt");
  make("plain");
  const std::string notes = localFile("notes.txt", "my notes");
  const std::string empty = localFile("empty", "");
  start();

  const std::uint64_t id = ++nextId_;
  std::size_t from = app_->count();
  upload(id, notes, "notes.txt", "~/docs");
  auto seen = reports(id, from);
  ASSERT_GE(seen.size(), 2u);
  // The size comes first, before any connection.
  EXPECT_EQ(seen.front().state(), Transfer::STATE_RUNNING);
  EXPECT_EQ(seen.front().done_bytes(), 0);
  EXPECT_EQ(seen.front().total_bytes(), 8);
  const Transfer& done = seen.back();
  EXPECT_EQ(done.state(), Transfer::STATE_DONE) << done.error();
  EXPECT_EQ(done.remote_path(), home() + "/docs/notes 3.txt");
  EXPECT_EQ(done.done_bytes(), 8);
  EXPECT_EQ(done.total_bytes(), 8);
  EXPECT_EQ(done.error(), "");
  EXPECT_EQ(contentOf(home() + "/docs/notes 3.txt"), "my notes");
  EXPECT_EQ(namesIn(home() + "/docs"), (std::set<std::string>{"notes.txt", "notes 2.txt", "notes 3.txt"}));

  EXPECT_EQ(uploaded(notes, "notes.txt", "").remote_path(), home() + "/Downloads/notes.txt");
  EXPECT_EQ(uploaded(notes, "notes.txt", "~").remote_path(), home() + "/notes.txt");
  EXPECT_EQ(uploaded(notes, "..", "~").remote_path(), home() + "/file");
  EXPECT_EQ(uploaded(notes, "", "~").remote_path(), home() + "/file 2");
  EXPECT_EQ(uploaded(notes, "a/b/c.txt", "~").remote_path(), home() + "/c.txt");

  const std::uint64_t emptyId = ++nextId_;
  from = app_->count();
  upload(emptyId, empty, "empty", "~");
  seen = reports(emptyId, from);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].state(), Transfer::STATE_RUNNING);
  EXPECT_EQ(seen[0].done_bytes(), 0);
  EXPECT_EQ(seen[0].total_bytes(), 0);
  EXPECT_EQ(seen[1].state(), Transfer::STATE_DONE) << seen[1].error();
  EXPECT_EQ(seen[1].done_bytes(), 0);
  EXPECT_EQ(seen[1].total_bytes(), 0);
  EXPECT_TRUE(fs::exists(home() + "/empty"));

  Transfer unmade = uploaded(notes, "notes.txt", "~/plain/sub");
  EXPECT_EQ(unmade.state(), Transfer::STATE_FAILED);
  EXPECT_TRUE(unmade.error().starts_with("making " + home() + "/plain/sub: ")) << unmade.error();
  Transfer unread = uploaded(local() + "/missing", "x", "~");
  EXPECT_EQ(unread.state(), Transfer::STATE_FAILED);
  EXPECT_EQ(unread.error(), "open \"" + local() + "/missing\": no such file or directory");
  EXPECT_EQ(unread.total_bytes(), 0);
  // Nothing half-made stays behind.
  for (const auto& folder : {home(), home() + "/docs", home() + "/Downloads"})
    for (const auto& name : namesIn(folder)) EXPECT_FALSE(name.ends_with(".norvo-part")) << folder << "/" << name;
}

TEST_P(Transfers, AFolderOfTooManyNames) {
  // Each taken name costs the shell-only host a command: it is spared the 999.
  if (GetParam() == Where::kShell) GTEST_SKIP() << "one command per name";
  make("full/n.txt");
  for (int i = 2; i <= 999; ++i) std::ofstream(home() + "/full/n " + std::to_string(i) + ".txt");
  const std::string notes = localFile("n.txt", "x");
  start();
  Transfer full = uploaded(notes, "n.txt", "~/full");
  EXPECT_EQ(full.state(), Transfer::STATE_FAILED);
  EXPECT_EQ(full.error(), home() + "/full has too many files named n.txt");
  EXPECT_EQ(namesIn(home() + "/full").size(), 999u);
}

TEST_P(Transfers, Downloads) {
  make("empty", "");
  make("folder/");
  make("report.pdf", "%PDF body");
  const std::string target = localFile("got/report.pdf", "what was there");
  start();

  const std::uint64_t id = ++nextId_;
  const std::size_t from = app_->count();
  download(id, "~/empty", local() + "/got/empty");
  auto seen = reports(id, from);
  ASSERT_EQ(seen.size(), 1u) << "no running report for nothing";
  EXPECT_EQ(seen[0].state(), Transfer::STATE_DONE) << seen[0].error();
  EXPECT_EQ(seen[0].remote_path(), "");
  EXPECT_EQ(seen[0].done_bytes(), 0);
  EXPECT_EQ(seen[0].total_bytes(), 0);
  EXPECT_TRUE(fs::exists(local() + "/got/empty"));

  Transfer replaced = downloaded(home() + "/report.pdf", target);
  EXPECT_EQ(replaced.state(), Transfer::STATE_DONE) << replaced.error();
  EXPECT_EQ(replaced.done_bytes(), 9);
  EXPECT_EQ(replaced.total_bytes(), 9);
  EXPECT_EQ(contentOf(target), "%PDF body");

  Transfer folder = downloaded("~/folder", local() + "/got/folder");
  EXPECT_EQ(folder.state(), Transfer::STATE_FAILED);
  EXPECT_EQ(folder.error(), home() + "/folder is a folder");
  Transfer missing = downloaded("~/nothing", local() + "/got/nothing");
  EXPECT_EQ(missing.state(), Transfer::STATE_FAILED);
  EXPECT_EQ(missing.error(), "no such file on the host");
  Transfer nowhere = downloaded("~/report.pdf", local() + "/no/such/folder/r.pdf");
  EXPECT_EQ(nowhere.state(), Transfer::STATE_FAILED);
  EXPECT_TRUE(nowhere.error().starts_with("creating ")) << nowhere.error();
  EXPECT_EQ(namesIn(local() + "/got"), (std::set<std::string>{"empty", "report.pdf"}));
}

TEST_P(Transfers, CancelledMidway) {
  Pipe pipe(local() + "/stream");
  start();
  const std::uint64_t id = ++nextId_;
  const std::size_t from = app_->count();
  upload(id, pipe.path(), "stream.bin", "~/in");
  feedUntilMoved(pipe, id, from);
  // A host without SFTP makes the file once its shell runs, after the first bytes left.
  const std::string part = home() + "/in/.stream.bin.norvo-part";
  for (auto deadline = std::chrono::steady_clock::now() + kDeadline;
       !fs::exists(part) && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(namesIn(home() + "/in"), (std::set<std::string>{".stream.bin.norvo-part"}));
  cancel(id);
  const Transfer ended = feedUntilEnded(pipe, id, from);
  EXPECT_EQ(ended.state(), Transfer::STATE_CANCELLED);
  EXPECT_EQ(ended.error(), "");
  EXPECT_EQ(namesIn(home() + "/in"), std::set<std::string>{});

  // A download stops alike, from a pipe (which SFTP servers cannot read
  // and the shell's size test takes for no file at all).
  if (GetParam() == Where::kDevice) {
    Pipe hostPipe(home() + "/stream.fifo");
    owned(hostPipe.path());
    const std::uint64_t down = ++nextId_;
    const std::size_t at = app_->count();
    download(down, "~/stream.fifo", local() + "/stream.bin");
    feedUntilMoved(hostPipe, down, at);
    cancel(down);
    const Transfer stopped = feedUntilEnded(hostPipe, down, at);
    EXPECT_EQ(stopped.state(), Transfer::STATE_CANCELLED);
    EXPECT_EQ(stopped.error(), "");
    EXPECT_EQ(namesIn(local()), std::set<std::string>{"stream"});
  }

  // Cancelling an ended transfer does nothing at all.
  const std::size_t after = app_->count();
  cancel(id);
  const std::string small = localFile("small", "s");
  EXPECT_EQ(uploaded(small, "small", "~").state(), Transfer::STATE_DONE);
  const auto state = app_->state();  // a copy: a reference into a temporary one would dangle
  for (std::size_t i = after; i < state.messages.size(); ++i) {
    const auto& m = state.messages[i];
    EXPECT_FALSE(m.has_transfer() && m.transfer().transfer_id() == id);
    EXPECT_FALSE(m.has_log()) << m.log().message();
  }
}

TEST_P(Transfers, APlantedLinkAndTwoUploadsOfOneName) {
  // Someone who may write the folder plants a link where the temporary file goes.
  make("secret", "their bytes");
  make("shared/");
  fs::create_symlink(home() + "/secret", home() + "/shared/.report.pdf.norvo-part");
  owned(home() + "/shared/.report.pdf.norvo-part");
  fs::create_directories(local() + "/a");
  Pipe first(local() + "/a/report.pdf");
  fs::create_directories(local() + "/b");
  Pipe second(local() + "/b/report.pdf");
  start();

  const std::size_t from = app_->count();
  upload(1, first.path(), "report.pdf", "~/shared");
  upload(2, second.path(), "report.pdf", "~/shared");
  // Both are writing at once before either ends.
  feedUntilMoved(first, 1, from);
  feedUntilMoved(second, 2, from);
  first.put("tail of a");
  second.put("tail of b");
  first.end();
  second.end();
  const Transfer a = finalOf(1, from), b = finalOf(2, from);
  ASSERT_EQ(a.state(), Transfer::STATE_DONE) << a.error();
  ASSERT_EQ(b.state(), Transfer::STATE_DONE) << b.error();
  EXPECT_NE(a.remote_path(), b.remote_path());
  EXPECT_EQ(files::sha256(contentOf(a.remote_path())), files::sha256(first.sent()));
  EXPECT_EQ(files::sha256(contentOf(b.remote_path())), files::sha256(second.sent()));
  EXPECT_EQ(contentOf(home() + "/secret"), "their bytes");
  EXPECT_TRUE(fs::is_symlink(home() + "/shared/.report.pdf.norvo-part")) << "not the upload's to remove";
  EXPECT_EQ(namesIn(home() + "/shared"),
            (std::set<std::string>{".report.pdf.norvo-part", "report.pdf", "report 2.pdf"}));
}

// An app killed mid-upload leaves the hidden part where the upload went,
// and its note of it. The next app to reach that host removes it, and a
// new upload of the name takes the name itself and its part's name.
TEST_P(Transfers, APartAKilledAppLeftIsRemovedWhenTheHostIsNextReached) {
  make("in/");
  Pipe pipe(local() + "/stream");
  AppToCore up;
  auto* u = up.mutable_upload();
  u->set_transfer_id(7);
  u->set_local_path(pipe.path());
  u->set_name("stream.bin");
  *u->mutable_destination() = where();
  u->set_directory("~/in");
  killMidTransfer(startMessage(), up, pipe, dir_.str());
  const std::string part = home() + "/in/.stream.bin.norvo-part";
  ASSERT_TRUE(eventually([&] { return fs::exists(part); })) << "no part to leave";

  start();
  // Reached: by a listing of another folder (on this device, by the start).
  AppToCore m;
  m.mutable_list_folder()->set_request_id(1);
  *m.mutable_list_folder()->mutable_destination() = where();
  m.mutable_list_folder()->set_path("~");
  send(m);
  EXPECT_TRUE(eventually([&] { return !fs::exists(part); })) << "the part is still there";
  const Transfer again = uploaded(localFile("again", "whole"), "stream.bin", "~/in");
  ASSERT_EQ(again.state(), Transfer::STATE_DONE) << again.error();
  EXPECT_EQ(again.remote_path(), home() + "/in/stream.bin");
  EXPECT_EQ(namesIn(home() + "/in"), (std::set<std::string>{"stream.bin"}));
  EXPECT_EQ(contentOf(home() + "/in/stream.bin"), "whole");
}

// An upload whose link drops cannot remove its part over the dead link:
// the host reached again removes it.
TEST_P(Transfers, APartADroppedLinkLeftIsRemovedWhenTheHostIsReachedAgain) {
  if (GetParam() == Where::kDevice) GTEST_SKIP() << "no link to this device";
  make("in/");
  Pipe pipe(local() + "/stream");
  start();
  const std::size_t from = app_->count();
  upload(9, pipe.path(), "stream.bin", "~/in");
  feedUntilMoved(pipe, 9, from);
  const std::string part = home() + "/in/.stream.bin.norvo-part";
  ASSERT_TRUE(eventually([&] { return fs::exists(part); }));
  (GetParam() == Where::kSftp ? host_->sshd() : shell().sshd()).killConnections();
  const Transfer ended = feedUntilEnded(pipe, 9, from);
  EXPECT_EQ(ended.state(), Transfer::STATE_FAILED);
  EXPECT_TRUE(fs::exists(part)) << "removed over a dead link?";
  const Transfer again = uploaded(localFile("again", "whole"), "stream.bin", "~/in");
  ASSERT_EQ(again.state(), Transfer::STATE_DONE) << again.error();
  EXPECT_EQ(namesIn(home() + "/in"), (std::set<std::string>{"stream.bin"}));
}

// An app killed mid-download leaves its part on this device; the next
// start of the core removes it, and nothing else beside it.
TEST_P(Transfers, ADownloadsPartAKilledAppLeftIsRemovedAtTheNextStart) {
  if (GetParam() != Where::kDevice) GTEST_SKIP() << "a pipe feeds a download only from this device";
  Pipe hostPipe(home() + "/stream.fifo");
  const std::string kept = localFile("fetched.bin.norvo-part 2", "not a note of ours");
  AppToCore down;
  auto* d = down.mutable_download();
  d->set_transfer_id(8);
  d->set_remote_path("~/stream.fifo");
  d->set_local_path(local() + "/fetched.bin");
  *d->mutable_destination() = where();
  killMidTransfer(startMessage(), down, hostPipe, dir_.str());
  const std::string part = local() + "/fetched.bin.norvo-part";
  ASSERT_TRUE(fs::exists(part)) << "no part to leave";
  start();
  EXPECT_TRUE(eventually([&] { return !fs::exists(part); })) << "the part is still there";
  EXPECT_TRUE(fs::exists(kept));
}

TEST_P(Transfers, TextFiles) {
  make("notes.txt", "hello");
  start();
  AppToCore read;
  read.mutable_read_file()->set_request_id(7);
  *read.mutable_read_file()->mutable_destination() = where();
  read.mutable_read_file()->set_path("~/notes.txt");
  read.mutable_read_file()->set_offset(-1000);
  send(read);
  const auto text = app_->waitFor([](const CoreToApp& m) { return m.has_file_text(); }, "file text").file_text();
  AppToCore write;
  auto* w = write.mutable_write_file();
  w->set_request_id(8);
  *w->mutable_destination() = where();
  w->set_path("~/notes.txt");
  w->set_data("hello, world");
  w->set_expected_size(text.size());
  w->set_expected_modified(text.modified());
  w->set_expected_digest(files::sha256(text.data()));
  send(write);
  const auto written =
      app_->waitFor([](const CoreToApp& m) { return m.has_file_written(); }, "file written").file_written();
  EXPECT_EQ(text.request_id(), 7u);
  EXPECT_EQ(written.request_id(), 8u);
  if (GetParam() == Where::kShell) {
    EXPECT_EQ(text.error(), files::kNoSftp);
    EXPECT_EQ(written.error(), files::kNoSftp);
    return;
  }
  EXPECT_EQ(text.error(), "");
  EXPECT_EQ(text.data(), "hello");
  EXPECT_EQ(text.offset(), 0);
  EXPECT_EQ(text.size(), 5);
  EXPECT_TRUE(text.text());
  EXPECT_EQ(written.error(), "");
  EXPECT_FALSE(written.changed());
  EXPECT_EQ(written.size(), 12);
  EXPECT_EQ(written.digest(), files::sha256("hello, world"));
  EXPECT_EQ(contentOf(home() + "/notes.txt"), "hello, world");
}

// What does not depend on where the file goes, on this device.
class TransferIds : public Transfers {};
INSTANTIATE_TEST_SUITE_P(On, TransferIds, ::testing::Values(Where::kDevice), nameOf);

TEST_P(TransferIds, AnIdInUseOrZeroIsRefusedWithALogLine) {
  Pipe pipe(local() + "/stream");
  const std::string small = localFile("small", "s");
  start();
  const std::size_t from = app_->count();
  upload(5, pipe.path(), "stream", "~");
  feedUntilMoved(pipe, 5, from);
  upload(5, small, "other", "~");
  upload(0, small, "zero", "~");
  app_->waitUntil(
      [](const App::State& s) {
        int logs = 0;
        for (const auto& m : s.messages) logs += m.has_log() && m.log().message() == "a transfer id is zero or in use";
        return logs == 2;
      },
      "two refusals");
  pipe.put(" and the rest");
  pipe.end();
  const auto seen = reports(5, from);
  EXPECT_EQ(seen.back().state(), Transfer::STATE_DONE);
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const Transfer& t) { return t.state() != Transfer::STATE_RUNNING; }),
            1);
  EXPECT_EQ(contentOf(device() + "/stream"), pipe.sent());
  EXPECT_FALSE(fs::exists(device() + "/other"));
  EXPECT_FALSE(fs::exists(device() + "/zero"));
  for (const auto& m : app_->state().messages)
    EXPECT_FALSE(m.has_transfer() && m.transfer().transfer_id() == 0);
}

TEST_P(TransferIds, ProgressIsPaced) {
  Pipe pipe(local() + "/stream");
  start();
  const std::size_t from = app_->count();
  upload(6, pipe.path(), "stream", "~");
  // Bytes trickle in for three seconds at least (the pauses only space them).
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < 300; ++i) {
    pipe.put(std::string(100, 'x'));
    std::this_thread::sleep_for(10ms);
  }
  const double fed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  pipe.end();
  const auto seen = reports(6, from);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const auto running =
      std::count_if(seen.begin(), seen.end(), [](const Transfer& t) { return t.state() == Transfer::STATE_RUNNING; });
  // At most one report a quarter second over all the time the transfer may
  // have run. At least one every half second while bytes came: the margin is
  // for a loaded machine that holds the feeder or the transfer a while, yet
  // a pace of one a second or slower still falls short.
  EXPECT_GE(static_cast<double>(running), fed / 0.5 - 1) << fed << " s fed";
  EXPECT_LE(static_cast<double>(running), elapsed / 0.25 + 2) << elapsed << " s";
  EXPECT_EQ(seen.back().done_bytes(), 30000);
}

// A transfer that names a terminal on a host goes to that host, whatever
// its destination says.
TEST_P(TransferIds, ATerminalsHostWins) {
  const std::string notes = localFile("notes.txt", "to the host");
  start();
  send(openHost(3, false));
  waitOpened(3);
  const std::size_t from = app_->count();
  upload(9, notes, "notes.txt", "~", 3);
  const Transfer done = finalOf(9, from);
  EXPECT_EQ(done.state(), Transfer::STATE_DONE) << done.error();
  EXPECT_EQ(done.remote_path(), host_->home() + "/notes.txt");
  EXPECT_EQ(contentOf(host_->home() + "/notes.txt"), "to the host");
  EXPECT_FALSE(fs::exists(device() + "/notes.txt"));
}

}  // namespace
}  // namespace norvo::e2e
