// File requests through the core's C entry points, answered as the app
// would: listing folders on this device and on a loopback host that serves
// SFTP (and on one that does not), the one Host each connection has, and
// the paths a terminal on a host names.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "core/bus/handlers.h"
#include "core/e2e/host_fixture.h"

namespace norvo::e2e {
namespace {

using core::v1::Destination;
using core::v1::FileEntry;
using core::v1::Folder;
using sshc::testing::TestHost;

// Short, so a test sees a connection end after its last user.
constexpr auto kLinger = 1s;
constexpr const char* kNoSftp = "this host serves no SFTP, which the file manager needs";

TestHost& sftpHost() {
  static TestHost host("Subsystem sftp /usr/lib/openssh/sftp-server\nAcceptEnv LANG COLORTERM TERM_PROGRAM\n");
  return host;
}

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

Destination here() {
  Destination d;
  d.set_this_device(true);
  return d;
}

std::map<std::string, FileEntry> byName(const Folder& folder) {
  std::map<std::string, FileEntry> out;
  for (const auto& e : folder.entries()) out[e.name()] = e;
  return out;
}

class Files : public HostFixture {
 protected:
  static void SetUpTestSuite() {
    bus::setTestLinger(kLinger);
    host_ = &sftpHost();
  }
  static void TearDownTestSuite() {
    host_ = nullptr;
    bus::setTestLinger({});
  }
  void SetUp() override {
    HostFixture::SetUp();
    fs::create_directories(device());
  }
  void moreStart(core::v1::Start& s) override {
    s.set_device_home(deviceHome_);
    s.set_device_downloads(deviceHome_ + "/Downloads");
  }
  std::string device() const { return dir_.str() + "/device"; }

  void sendList(std::uint64_t id, const Destination& d, const std::string& path, std::int64_t unless = 0) {
    AppToCore m;
    auto* l = m.mutable_list_folder();
    l->set_request_id(id);
    *l->mutable_destination() = d;
    l->set_path(path);
    l->set_unless_modified(unless);
    send(m);
  }
  Folder waitFolder(std::uint64_t id, std::size_t from, int nth = 1) {
    Folder found;
    app_->waitUntil(
        [&](const App::State& s) {
          int seen = 0;
          for (std::size_t i = from; i < s.messages.size(); ++i)
            if (s.messages[i].has_folder() && s.messages[i].folder().request_id() == id && ++seen == nth) {
              found = s.messages[i].folder();
              return true;
            }
          return false;
        },
        "folder " + std::to_string(id));
    return found;
  }
  Folder list(const Destination& d, const std::string& path, std::int64_t unless = 0) {
    const std::uint64_t id = ++nextRequest_;
    const std::size_t from = app_->count();
    sendList(id, d, path, unless);
    return waitFolder(id, from);
  }
  std::vector<std::string> findPaths(std::uint64_t terminal, const std::string& directory,
                                     const std::vector<std::string>& paths) {
    const std::uint64_t id = ++nextRequest_;
    AppToCore m;
    auto* f = m.mutable_find_remote_paths();
    f->set_request_id(id);
    f->set_terminal_id(terminal);
    f->set_directory(directory);
    for (const auto& p : paths) f->add_paths(p);
    const std::size_t from = app_->count();
    send(m);
    auto got = app_->waitFor([id](const CoreToApp& r) { return r.has_remote_paths() && r.remote_paths().request_id() == id; },
                             "remote paths", from);
    return {got.remote_paths().paths().begin(), got.remote_paths().paths().end()};
  }
  // Makes `name` in `folder` (a folder when it ends in "/"), owned by the
  // host's user when `folder` is on the host.
  std::string make(const std::string& folder, const std::string& name, mode_t mode = 0) {
    const std::string path = folder + "/" + name;
    if (name.ends_with("/")) {
      fs::create_directories(path);
    } else {
      fs::create_directories(fs::path(path).parent_path());
      std::ofstream(path) << "data";
    }
    if (folder.starts_with(host_->home())) ::chown(path.c_str(), sshc::testing::kTestUid, sshc::testing::kTestUid);
    ::chmod(path.c_str(), mode != 0 ? mode : name.ends_with("/") ? 0755 : 0644);
    return path;
  }
  int logins() const { return occurrences(host_->sshd().log(), "Accepted publickey"); }
  // Waits until the server saw the connection of the latest login end.
  void waitLastEnded() {
    const std::string log = host_->sshd().log();
    const auto at = log.rfind("Accepted publickey for ");
    ASSERT_NE(at, std::string::npos);
    const auto from = log.find("from ", at) + 5;
    const std::string address = log.substr(from, log.find(" ssh2", from) - from);
    ASSERT_TRUE(host_->sshd().waitConnectionEnded(address)) << address;
  }

  std::string deviceHome_ = dir_.str() + "/device";
  std::uint64_t nextRequest_ = 100;
};

// Everything a listing tells, on both file systems.
void expectEntries(const Folder& folder) {
  ASSERT_EQ(folder.error(), "");
  auto by = byName(folder);
  std::string names;
  for (const auto& [name, entry] : by) names += name + " ";
  ASSERT_EQ(by.size(), 5u) << names;
  const FileEntry& toFolder = by["to-folder"];
  EXPECT_TRUE(toFolder.folder() && toFolder.link() && !toFolder.broken());
  EXPECT_EQ(toFolder.link_target(), "folder");
  EXPECT_EQ(toFolder.modified(), 1000000000);
  EXPECT_EQ(toFolder.mode(), 0777u);
  const FileEntry& dangling = by["dangling"];
  EXPECT_TRUE(dangling.link() && dangling.broken() && !dangling.folder());
  EXPECT_EQ(dangling.link_target(), "nowhere");
  EXPECT_EQ(dangling.size(), 7);  // the length of its text
  EXPECT_EQ(by["setuid"].mode(), 04755u);
  EXPECT_EQ(by["setuid"].size(), 4);
  EXPECT_TRUE(by.contains(".hidden"));
  EXPECT_FALSE(folder.trash());
  EXPECT_FALSE(folder.unchanged());
}

void fillSample(const std::string& home, const std::function<void(const std::string&)>& own) {
  fs::create_directories(home + "/folder");
  std::ofstream(home + "/folder/inside") << "x";
  std::ofstream(home + "/.hidden") << "";
  std::ofstream(home + "/setuid") << "data";
  fs::create_symlink("folder", home + "/to-folder");
  fs::create_symlink("nowhere", home + "/dangling");
  for (const char* p : {"/folder", "/folder/inside", "/.hidden", "/setuid", "/to-folder", "/dangling"}) own(home + p);
  ::chmod((home + "/setuid").c_str(), 04755);
  ::chmod((home + "/folder").c_str(), 0755);
  // A set time, so that the link's time shows whose it is.
  timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ::utimensat(AT_FDCWD, (home + "/folder").c_str(), times, 0);
}

TEST_F(Files, ListingOnThisDevice) {
  fillSample(device(), [](const std::string&) {});
  start();
  Folder folder = list(here(), "~");
  EXPECT_EQ(folder.home(), device());
  EXPECT_EQ(folder.path(), device());
  expectEntries(folder);
  std::vector<std::string> names;
  for (const auto& e : folder.entries()) names.push_back(e.name());
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "dangling", "folder", "setuid", "to-folder"}));

  // The unchanged shortcut, and 0 that always lists.
  Folder same = list(here(), device(), folder.modified());
  EXPECT_TRUE(same.unchanged());
  EXPECT_EQ(same.entries_size(), 0);
  EXPECT_FALSE(same.trash());
  EXPECT_EQ(same.modified(), folder.modified());
  EXPECT_EQ(list(here(), device(), 0).entries_size(), 5);

  // A link to a folder lists that folder under the link's path; "~/x" and
  // relative paths go under the home folder.
  for (const std::string& path : {std::string("to-folder"), std::string("~/to-folder"), device() + "/to-folder"}) {
    Folder linked = list(here(), path);
    EXPECT_EQ(linked.error(), "") << path;
    EXPECT_EQ(linked.path(), device() + "/to-folder") << path;
    ASSERT_EQ(linked.entries_size(), 1) << path;
    EXPECT_EQ(linked.entries(0).name(), "inside");
  }

  struct Case {
    std::string path, error;
  } errors[] = {
      {"~/missing", device() + "/missing is gone"},
      {"setuid", device() + "/setuid is not a folder"},
      {std::string("folder\0/..", 10), "a path cannot hold a NUL byte"},
  };
  for (const auto& c : errors) {
    Folder failed = list(here(), c.path);
    EXPECT_EQ(failed.error(), c.error);
    EXPECT_EQ(failed.entries_size(), 0);
    EXPECT_EQ(failed.home(), device());
  }
  Folder long_ = list(here(), "/" + std::string(8000, 'x'));
  EXPECT_NE(long_.error(), "");
}

TEST_F(Files, ListingOnAHost) {
  const std::string home = host_->home();
  fillSample(home, [](const std::string& p) {
    ::lchown(p.c_str(), sshc::testing::kTestUid, sshc::testing::kTestUid);
  });
  ::chmod((home + "/setuid").c_str(), 04755);  // a change of owner cleared it
  trustHost();
  start();
  Folder folder = list(destination(), "~");
  EXPECT_EQ(folder.home(), home);
  EXPECT_EQ(folder.path(), home);
  expectEntries(folder);

  Folder same = list(destination(), home, folder.modified());
  EXPECT_TRUE(same.unchanged());
  EXPECT_EQ(same.entries_size(), 0);

  // Root's, so the test user may not read it.
  fs::create_directories(home + "/closed");
  ::chmod((home + "/closed").c_str(), 0700);
  struct Case {
    std::string path, error;
  } errors[] = {
      {"missing", home + "/missing is gone"},
      {"~/closed", home + "/closed may not be read"},
      {"setuid", home + "/setuid is not a folder"},
  };
  for (const auto& c : errors) EXPECT_EQ(list(destination(), c.path).error(), c.error);

  // Two listings with one id both run and both answer.
  const std::size_t from = app_->count();
  sendList(7, destination(), "~");
  sendList(7, destination(), "folder");
  Folder one = waitFolder(7, from), two = waitFolder(7, from, 2);
  EXPECT_NE(one.path(), two.path());
}

TEST_F(Files, OneHostPerConnection) {
  // The folders command asks xdg-user-dir; this one counts the asking.
  const std::string asked = host_->home() + "/.asked";
  host_->addTool("xdg-user-dir", "echo asked >> \"$HOME/.asked\"; exit 1");
  trustHost();
  start();
  const int loginsBefore = logins();
  const std::size_t from = app_->count();
  sendList(1, destination(), "~");
  sendList(2, destination(), "~");
  EXPECT_EQ(waitFolder(1, from).error(), "");
  EXPECT_EQ(waitFolder(2, from).error(), "");
  EXPECT_EQ(logins(), loginsBefore + 1);
  auto count = [&] {
    std::ifstream in(asked);
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  };
  EXPECT_EQ(count(), 1);

  // After the last release and the linger the connection goes; the next
  // request dials again and opens a new Host.
  waitLastEnded();
  EXPECT_EQ(list(destination(), "~").error(), "");
  EXPECT_EQ(logins(), loginsBefore + 2);
  EXPECT_EQ(count(), 2);

  // A broken connection's Host is dropped: a request after it dials again.
  host_->sshd().killConnections();
  Folder after;
  for (int attempt = 0; attempt < 50; ++attempt) {
    after = list(destination(), "~");
    if (after.error().empty()) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(after.error(), "");
  EXPECT_EQ(logins(), loginsBefore + 3);
  EXPECT_EQ(count(), 3);
}

TEST_F(Files, AFailedOpenAnswersUntilTheConnectionEnds) {
  host_->addTool("sh", "echo 'cannot start' >&2; exit 3");
  trustHost();
  start();
  EXPECT_EQ(list(destination(), "~").error(), "looking at the host's folders: cannot start");
  host_->setPathWithout({});
  Folder again = list(destination(), "~");
  EXPECT_EQ(again.error(), "looking at the host's folders: cannot start");
  EXPECT_EQ(again.home(), "");
  waitLastEnded();
  EXPECT_EQ(list(destination(), "~").error(), "");
}

TEST_F(Files, AHostWithoutSftp) {
  static TestHost shellOnly;
  ASSERT_TRUE(shellOnly.running());
  std::ofstream(shellOnly.sshd().authorizedKeys(), std::ios::app) << std::ifstream(host_->keyFile() + ".pub").rdbuf();
  std::ofstream(dir_.str() + "/known_hosts")
      << "[127.0.0.1]:" << shellOnly.sshd().port() << " " << shellOnly.sshd().publicKey();
  start();
  Destination d = destination();
  d.set_port(shellOnly.sshd().port());
  Folder folder = list(d, "~");
  EXPECT_EQ(folder.error(), kNoSftp);
  EXPECT_EQ(folder.home(), shellOnly.home());
}

TEST_F(Files, WhereARequestActs) {
  // Before Start.
  EXPECT_EQ(list(here(), "~").error(), "the terminal is not on a host");
  start();
  EXPECT_EQ(list(Destination(), "~").error(), "the terminal is not on a host");
  Destination nowhere;
  nowhere.set_user("someone");
  EXPECT_EQ(list(nowhere, "~").error(), "the terminal is not on a host");
  // No terminal of that id is on a host, and none is on this device either.
  EXPECT_EQ(findPaths(4242, "/", {"/", "etc"}), (std::vector<std::string>{"", ""}));

  // A login question the app cancels: the host's key is not known.
  const std::uint64_t id = ++nextRequest_;
  const std::size_t from = app_->count();
  sendList(id, destination(), "~");
  auto question = app_->waitFor([](const CoreToApp& m) { return m.has_question(); }, "question", from);
  AppToCore cancel;
  cancel.mutable_answer()->set_id(question.question().id());
  cancel.mutable_answer()->set_cancel(true);
  send(cancel);
  Folder cancelled = waitFolder(id, from);
  EXPECT_EQ(cancelled.error(), "the login was cancelled");
  EXPECT_EQ(cancelled.home(), "");
}

TEST_F(Files, ThisDeviceNotOffered) {
  deviceHome_.clear();
  start();
  EXPECT_EQ(list(here(), "~").error(), "this device's files are not offered");
  EXPECT_EQ(list(here(), "/").error(), "this device's files are not offered");
}

TEST_F(Files, PathsATerminalNames) {
  const std::string home = host_->home();
  make(home, "src/");
  make(home, "src/x.c");
  make(home, "notes.txt");
  trustHost();
  start();
  const std::uint64_t terminal = 5;
  send(openHost(terminal, false));
  waitOpened(terminal);
  const int loginsBefore = logins();
  auto found = findPaths(terminal, home + "/src",
                         {"a/x.c", "b/x.c", "x.c", "~/notes.txt", "~/src/../notes.txt", "nothing.c", "/etc/passwd",
                          std::string("x.c\0junk", 8)});
  EXPECT_EQ(found, (std::vector<std::string>{home + "/src/x.c", home + "/src/x.c", home + "/src/x.c",
                                             home + "/notes.txt", home + "/notes.txt", "", "/etc/passwd", ""}));
  EXPECT_EQ(logins(), loginsBefore);

  // Once the terminal's connection has broken nothing dials for its paths.
  host_->sshd().killConnections();
  EXPECT_EQ(findPaths(terminal, home + "/src", {"x.c", "~/notes.txt"}), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(logins(), loginsBefore);
}

}  // namespace
}  // namespace norvo::e2e
