// File requests through the core's C entry points, answered as the app
// would: listing folders on this device and on a loopback host that serves
// SFTP (and on one that does not), the one Host each connection has, and
// the paths a terminal on a host names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "base/byte_names.h"
#include "core/bus/handlers.h"
#include "core/e2e/host_fixture.h"

namespace norvo::e2e {
namespace {

using core::v1::Destination;
using core::v1::FileEntry;
using core::v1::Folder;
using core::v1::FileOp;
using core::v1::FileOpDone;
using sshc::testing::TestHost;

// Short, so a test sees a connection end after its last user.
constexpr auto kLinger = 1s;
// Shared by the two checks in AHostWithoutSftp, since a listing and a request for places on such a
// host must fail with the same words.
constexpr const char* kNoSftp = "this host serves no SFTP, which the file manager needs";

// The static is built on the first call and lives to the end of the process, so the tests of
// several suites talk to one server. Sshd takes a variable from a client only when AcceptEnv names
// it, hence that line in the configuration.
TestHost& sftpHost() {
  static TestHost host("Subsystem sftp /usr/lib/openssh/sftp-server\nAcceptEnv LANG COLORTERM TERM_PROGRAM\n");
  return host;
}

// A second login for copies between two hosts, with the same test user.
TestHost& otherHost() {
  // Built on first use, so a run without BetweenTwoLogins starts no second server. It has a port
  // and a home of its own, which is how a request tells the two apart.
  static TestHost host("Subsystem sftp /usr/lib/openssh/sftp-server\n");
  return host;
}

// A file of /proc, read once; empty when its process is gone.
std::string procFile(const std::string& path) {
  // One read gives at most 4096 bytes, and a longer file is cut there. A failed open counts as 0
  // bytes and a failed read gives -1; both leave an empty string. The text is sized by the byte
  // count, so the NUL bytes between the arguments in a cmdline file stay in it.
  std::string text(4096, '\0');
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t n = fd < 0 ? 0 : ::read(fd, text.data(), text.size());
  if (fd >= 0) ::close(fd);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return text;
}

// The search goes on one character after the last hit, so overlapping hits count too: "aa" is
// found twice in "aaa".
int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The flag is what makes a destination this device. One left with neither the flag nor a host is
// refused, as WhereARequestActs checks.
Destination here() {
  Destination d;
  d.set_this_device(true);
  return d;
}

// Sorted by name, so checks need not know the order of the listing. Of two entries with one name
// the later would win, and the map would then be smaller than the listing.
std::map<std::string, FileEntry> byName(const Folder& folder) {
  std::map<std::string, FileEntry> out;
  for (const auto& e : folder.entries()) out[e.name()] = e;
  return out;
}

// Fixture for requests about files. A suite shares one host, while each test has its own app and a
// folder that plays this device's home. The helpers follow one pattern: note app_->count(), send,
// then look for the answer from that point on, matched by request id. Noting the count after the
// send could skip an answer that was quick.
class Files : public HostFixture {
 protected:
  // FileStreams and FileOps inherit this, so it runs once for each of the three suites. The short
  // linger is set here, before a test of the suite opens a connection.
  static void SetUpTestSuite() {
    bus::setTestLinger(kLinger);
    host_ = &sftpHost();
  }
  // The host itself stays up, since sftpHost() holds it. The pointer and the linger are cleared
  // here and set again when the next suite begins.
  static void TearDownTestSuite() {
    host_ = nullptr;
    bus::setTestLinger({});
  }
  // The base goes first. The device folder has to exist before a test fills it or lists "~",
  // because it is the home that moreStart tells the core.
  void SetUp() override {
    HostFixture::SetUp();
    fs::create_directories(device());
  }
  // Reads deviceHome_ when the Start message is built, so a test that wants another home must
  // change the field before it calls start().
  void moreStart(core::v1::Start& s) override {
    s.set_device_home(deviceHome_);
    s.set_device_downloads(deviceHome_ + "/Downloads");
  }
  // Worked out from dir_ and not from deviceHome_, so it still names the folder after a test has
  // cleared that field.
  std::string device() const { return dir_.str() + "/device"; }

  // Sends without waiting, for tests that need several requests under way at once or must answer a
  // question in between. With `unless` at 0 the folder is listed whatever its time.
  void sendList(std::uint64_t id, const Destination& d, const std::string& path, std::int64_t unless = 0) {
    AppToCore m;
    auto* l = m.mutable_list_folder();
    l->set_request_id(id);
    *l->mutable_destination() = d;
    l->set_path(path);
    l->set_unless_modified(unless);
    send(m);
  }
  // The predicate runs again as messages arrive, so it counts from zero each time it scans. `nth`
  // picks among answers that share an id: with 2 the first match is passed over and the second is
  // returned.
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
  // The blocking form, under a fresh id. It cannot be used where the login stops for a question,
  // since nothing would answer while it waits.
  Folder list(const Destination& d, const std::string& path, std::int64_t unless = 0) {
    const std::uint64_t id = ++nextRequest_;
    const std::size_t from = app_->count();
    sendList(id, d, path, unless);
    return waitFolder(id, from);
  }
  // Addressed by terminal id and not by destination. The answer holds one string for each asked
  // path, in the order asked, and an empty string where nothing was found, so callers can compare
  // the whole vector.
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
      // Missing parents are made on the way, so "src/a.txt" needs no earlier call for "src/". A
      // file that exists is written anew with the same four bytes, which tests use to take a name
      // again.
      fs::create_directories(fs::path(path).parent_path());
      std::ofstream(path) << "data";
    }
    // Only the named item changes owner; parents made on the way stay with the user who runs the
    // test, so tests in which the host's user must write there call ownHome() afterwards. The
    // owner is set before the mode because a change of owner can clear the set-user-id bit. A mode
    // of 0 stands for the default, so it cannot be asked for here.
    if (folder.starts_with(host_->home())) ::chown(path.c_str(), sshc::testing::kTestUid, sshc::testing::kTestUid);
    ::chmod(path.c_str(), mode != 0 ? mode : name.ends_with("/") ? 0755 : 0644);
    return path;
  }
  // Counts over the server's log, and the server is shared between tests, so callers compare with
  // a count taken earlier instead of a fixed number.
  int logins() const { return occurrences(host_->sshd().log(), "Accepted publickey"); }
  // Waits until the server saw the connection of the latest login end.
  void waitLastEnded() {
    const std::string log = host_->sshd().log();
    const auto at = log.rfind("Accepted publickey for ");
    ASSERT_NE(at, std::string::npos);
    const auto from = log.find("from ", at) + 5;
    const std::string address = log.substr(from, log.find(" ssh2", from) - from);
    // A failed ASSERT leaves this helper and not the test that called it, so the caller goes on
    // with the failure recorded.
    ASSERT_TRUE(host_->sshd().waitConnectionEnded(address)) << address;
  }

  // Works like list(): a fresh id, the count before the send, then the first answer that bears the
  // id. An error comes back inside the message for the caller to check.
  core::v1::Places listPlaces(const Destination& d) {
    const std::uint64_t id = ++nextRequest_;
    AppToCore m;
    m.mutable_list_places()->set_request_id(id);
    *m.mutable_list_places()->mutable_destination() = d;
    const std::size_t from = app_->count();
    send(m);
    return app_->waitFor([id](const CoreToApp& r) { return r.has_places() && r.places().request_id() == id; },
                         "places", from)
        .places();
  }
  // dir_ belongs to the base class, which is constructed first, so it can be used in this
  // initializer.
  std::string deviceHome_ = dir_.str() + "/device";
  // Raised before each use, so the helpers begin at 101. Tests that write ids by hand keep to
  // small numbers such as 1, 7 or 11 and do not meet these.
  std::uint64_t nextRequest_ = 100;
};

// Everything a listing tells, on both file systems.
void expectEntries(const Folder& folder) {
  // The ASSERT lines need a function that returns void, and they end this check alone; the test
  // that called it carries on.
  ASSERT_EQ(folder.error(), "");
  auto by = byName(folder);
  std::string names;
  for (const auto& [name, entry] : by) names += name + " ";
  // The five are .hidden, dangling, folder, setuid and to-folder. The file "inside" is not among
  // them, as a listing does not go into subfolders. The names are printed on failure, so that a
  // stray entry can be seen.
  ASSERT_EQ(by.size(), 5u) << names;
  const FileEntry& toFolder = by["to-folder"];
  EXPECT_TRUE(toFolder.folder() && toFolder.link() && !toFolder.broken());
  EXPECT_EQ(toFolder.link_target(), "folder");
  // Time and mode come from different places. The time is the one fillSample set on the target
  // folder, while the link itself was made just now. The mode is the link's own 0777 and not the
  // folder's 0755.
  EXPECT_EQ(toFolder.modified(), 1000000000);
  EXPECT_EQ(toFolder.mode(), 0777u);
  const FileEntry& dangling = by["dangling"];
  EXPECT_TRUE(dangling.link() && dangling.broken() && !dangling.folder());
  EXPECT_EQ(dangling.link_target(), "nowhere");
  EXPECT_EQ(dangling.size(), 7);  // the length of its text
  // A mode of 04755 shows that the bits above 0777 are passed on as well. The size is that of the
  // word "data".
  EXPECT_EQ(by["setuid"].mode(), 04755u);
  EXPECT_EQ(by["setuid"].size(), 4);
  // Asked with contains() because the index operator would add a missing name and hide its
  // absence.
  EXPECT_TRUE(by.contains(".hidden"));
  EXPECT_FALSE(folder.trash());
  EXPECT_FALSE(folder.unchanged());
}

// Fills a home with the entries that expectEntries looks for. `own` is called once for each path,
// links included, so that the same sample serves a host whose user must own it and this device,
// where it does nothing. The folder's time is set last, since making "inside" changes it.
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
  // Here the order counts too, which expectEntries cannot see because it goes through a sorted
  // map.
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "dangling", "folder", "setuid", "to-folder"}));

  // The unchanged shortcut, and 0 that always lists.
  Folder same = list(here(), device(), folder.modified());
  // The time passed is the one the first listing reported. As nothing has changed since, the
  // answer carries that time again but no entries.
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
    // The answer keeps the path by which the folder was reached and does not resolve the link to
    // ".../folder". The three spellings, relative, with "~" and absolute, end in the same path.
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
  // The last case gives its length, 10: six letters, the NUL and the three characters after it.
  // Without the length the string would end at the NUL and name "folder", which exists and lists
  // without error.
  for (const auto& c : errors) {
    Folder failed = list(here(), c.path);
    EXPECT_EQ(failed.error(), c.error);
    EXPECT_EQ(failed.entries_size(), 0);
    // The home folder is told even when the listing fails.
    EXPECT_EQ(failed.home(), device());
  }
  // Such a name is far beyond what Linux takes for a path. That there is an error is checked, but
  // not its words.
  Folder long_ = list(here(), "/" + std::string(8000, 'x'));
  EXPECT_NE(long_.error(), "");
}

// A file system holds names as bytes; a name that is not UTF-8 still lists,
// in the form that keeps its bytes (shown with U+FFFD for its bad byte),
// and so does the rest of its folder.
TEST_F(Files, ANameThatIsNotUtf8StillLists) {
  std::ofstream(device() + "/caf\xe9") << "x";
  std::ofstream(device() + "/plain") << "x";
  start();
  Folder folder = list(here(), "~");
  ASSERT_EQ(folder.error(), "");
  std::vector<std::string> names, shown;
  for (const auto& e : folder.entries()) {
    // The listing gives names in an escaped form. unescapeBytes gets back the exact bytes of the
    // file system, and shownBytes makes text for display, in which the byte E9 becomes the three
    // bytes of U+FFFD.
    names.push_back(base::unescapeBytes(e.name()));
    shown.push_back(base::shownBytes(e.name()));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"caf\xe9", "plain"}));
  EXPECT_EQ(shown, (std::vector<std::string>{"caf\xef\xbf\xbd", "plain"}));
}

TEST_F(Files, ListingOnAHost) {
  const std::string home = host_->home();
  // The owner is changed with lchown, which acts on a link itself. Plain chown would follow
  // "to-folder" to its target, and would fail on "dangling", which has none.
  fillSample(home, [](const std::string& p) {
    ::lchown(p.c_str(), sshc::testing::kTestUid, sshc::testing::kTestUid);
  });
  ::chmod((home + "/setuid").c_str(), 04755);  // a change of owner cleared it
  // The host's key must be known before the first login. Without this step the request would stop
  // at a question, as WhereARequestActs shows.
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
  // The answers may come in either order, so both are looked up from the same starting point as
  // first and second match, and the check is that their paths differ.
  Folder one = waitFolder(7, from), two = waitFolder(7, from, 2);
  EXPECT_NE(one.path(), two.path());
}

TEST_F(Files, OneHostPerConnection) {
  // The folders command asks xdg-user-dir; this one counts the asking.
  const std::string asked = host_->home() + "/.asked";
  // The script stands in for the real tool and adds one line to a file in the home of the user who
  // runs it. It exits with 1, and the listings still have to succeed.
  host_->addTool("xdg-user-dir", "echo asked >> \"$HOME/.asked\"; exit 1");
  trustHost();
  start();
  const int loginsBefore = logins();
  const std::size_t from = app_->count();
  // Both requests are sent before an answer is awaited, so the second comes while the first may
  // still be connecting. One login and one line in the counting file show that they shared a
  // connection and its Host.
  sendList(1, destination(), "~");
  sendList(2, destination(), "~");
  EXPECT_EQ(waitFolder(1, from).error(), "");
  EXPECT_EQ(waitFolder(2, from).error(), "");
  EXPECT_EQ(logins(), loginsBefore + 1);
  // Reads the file afresh on each call; if it does not exist there are no lines and the count is
  // 0.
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
  // A request sent right after the kill may still meet the broken connection and fail, so it is
  // repeated until one succeeds or kDeadline is over.
  for (const auto deadline = std::chrono::steady_clock::now() + kDeadline;;) {
    after = list(destination(), "~");
    if (after.error().empty() || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(after.error(), "");
  // Exactly one more login: the tries that failed in the loop above must not have logged in
  // themselves.
  EXPECT_EQ(logins(), loginsBefore + 3);
  EXPECT_EQ(count(), 3);
}

TEST_F(Files, AFailedOpenAnswersUntilTheConnectionEnds) {
  // What the failing shell writes to its error output ends up as the second half of the message
  // checked below.
  host_->addTool("sh", "echo 'cannot start' >&2; exit 3");
  trustHost();
  start();
  EXPECT_EQ(list(destination(), "~").error(), "looking at the host's folders: cannot start");
  // From here the host can answer again, as the last check of the test proves. The listing that
  // follows still gets the old error, because the failed open is kept for as long as the
  // connection lasts, and the linger holds that connection between the two requests.
  host_->setPathWithout({});
  Folder again = list(destination(), "~");
  EXPECT_EQ(again.error(), "looking at the host's folders: cannot start");
  EXPECT_EQ(again.home(), "");
  // Only after this does a request dial again, and with the new connection the open is tried
  // afresh.
  waitLastEnded();
  EXPECT_EQ(list(destination(), "~").error(), "");
}

TEST_F(Files, AHostWithoutSftp) {
  // Made without the Subsystem line that the other two hosts have, so sshd offers logins and
  // commands but no SFTP.
  static TestHost shellOnly;
  ASSERT_TRUE(shellOnly.running());
  // Lets the fixture's own key log in here as well. The file is opened for appending, so keys
  // already in it stay.
  std::ofstream(shellOnly.sshd().authorizedKeys(), std::ios::app) << std::ifstream(host_->keyFile() + ".pub").rdbuf();
  // A host on a port other than 22 is written in known_hosts as address in brackets, colon, port.
  // Opening the stream empties the file, so this host is the one entry in it.
  std::ofstream(dir_.str() + "/known_hosts")
      << "[127.0.0.1]:" << shellOnly.sshd().port() << " " << shellOnly.sshd().publicKey();
  start();
  Destination d = destination();
  d.set_port(shellOnly.sshd().port());
  Folder folder = list(d, "~");
  EXPECT_EQ(folder.error(), kNoSftp);
  // The login and the look at the host's folders worked, so the home is known although nothing can
  // be listed.
  EXPECT_EQ(folder.home(), shellOnly.home());
  const core::v1::Places places = listPlaces(d);
  EXPECT_EQ(places.error(), kNoSftp);
  EXPECT_EQ(places.home(), shellOnly.home());
  EXPECT_EQ(places.places_size(), 0);
}

// Places on a host and here; a Trash that cannot be found is left out without an error.
TEST_F(Files, ListPlaces) {
  const std::string home = host_->home();
  make(home, "Documents/");
  trustHost();
  start();
  const core::v1::Places places = listPlaces(destination());
  ASSERT_EQ(places.error(), "");
  EXPECT_EQ(places.home(), home);
  // Documents is the one folder made for this test; it stands between the home folder, which comes
  // first, and "/", which comes last.
  ASSERT_EQ(places.places_size(), 3);
  EXPECT_EQ(places.places(0).kind(), core::v1::Place::KIND_HOME);
  EXPECT_EQ(places.places(0).name(), "Home");
  EXPECT_EQ(places.places(1).kind(), core::v1::Place::KIND_DOCUMENTS);
  EXPECT_EQ(places.places(1).path(), home + "/Documents");
  EXPECT_EQ(places.places(2).kind(), core::v1::Place::KIND_COMPUTER);
  EXPECT_EQ(places.places(2).path(), "/");
  // Which disks there are depends on the machine that runs the test, so their kinds are checked
  // and not their number.
  for (const auto& disk : places.disks())
    EXPECT_TRUE(disk.kind() == core::v1::Place::KIND_DISK || disk.kind() == core::v1::Place::KIND_NETWORK);
  EXPECT_EQ(places.trash(), home + "/.local/share/Trash/files");
  EXPECT_TRUE(places.trash_records());

  const core::v1::Places onDevice = listPlaces(here());
  ASSERT_EQ(onDevice.error(), "");
  EXPECT_EQ(onDevice.home(), deviceHome_);
  EXPECT_EQ(onDevice.places(0).path(), deviceHome_);
  EXPECT_FALSE(onDevice.trash().empty());

  // A new connection whose Trash cannot be found: `date` fails its script.
  host_->addTool("date", "exit 3");
  // Without this wait the request could use the lingering connection, whose Trash was found before
  // `date` was changed, and the checks below would fail.
  waitLastEnded();
  const core::v1::Places without = listPlaces(destination());
  EXPECT_EQ(without.error(), "");
  EXPECT_EQ(without.places_size(), 3);
  EXPECT_EQ(without.trash(), "");
  EXPECT_FALSE(without.trash_records());
}

TEST_F(Files, WhereARequestActs) {
  // Before Start.
  EXPECT_EQ(list(here(), "~").error(), "the terminal is not on a host");
  start();
  // A destination with no field set, and below it one with a user but no host, get the same answer
  // as a request before Start.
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
  // An answer is matched to its question by this id, which the core chose, and not by the id of
  // the listing.
  cancel.mutable_answer()->set_id(question.question().id());
  cancel.mutable_answer()->set_cancel(true);
  send(cancel);
  Folder cancelled = waitFolder(id, from);
  EXPECT_EQ(cancelled.error(), "the login was cancelled");
  EXPECT_EQ(cancelled.home(), "");
}

TEST_F(Files, ThisDeviceNotOffered) {
  // Has to come before start(), which sends the home folder. With an empty one even "/" is
  // refused, though that path needs no home.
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
  // Taken once the terminal is open, so that its own login is already counted and any later one
  // would come from looking for paths.
  const int loginsBefore = logins();
  // "a/x.c" and "b/x.c", the way a diff names its files, are found as src/x.c although src holds
  // no folder a or b. "~/src/../notes.txt" comes back with its ".." resolved. The length 8 of the
  // last one covers "x.c", the NUL and "junk", so the NUL is really sent, and the path is answered
  // as not found.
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

// The messages of one streaming request, up to the one that says done.
template <class Pick>
auto streamOf(App& app, std::size_t from, Pick pick) {
  using Message = std::remove_cvref_t<decltype(*pick(CoreToApp()))>;
  std::vector<Message> out;
  app.waitUntil(
      [&](const App::State& s) {
        // The whole list is scanned anew at each check, so what an earlier scan collected has to
        // go first or it would be in the result twice.
        out.clear();
        for (std::size_t i = from; i < s.messages.size(); ++i)
          if (const auto* m = pick(s.messages[i])) out.push_back(*m);
        return !out.empty() && out.back().done();
      },
      "the last message");
  return out;
}

// Adds requests that are answered by several messages. Here the ids come from the caller, so that
// a test can use one twice or send 0.
class FileStreams : public Files {
 protected:
  // Sends and collects the whole stream, so it returns once the last message is in. A test that
  // needs the time of each message must read them itself, as ALongCountIsPaced does.
  std::vector<core::v1::Info> info(const Destination& d, const std::string& path, std::uint64_t id) {
    AppToCore m;
    auto* g = m.mutable_get_info();
    g->set_request_id(id);
    *g->mutable_destination() = d;
    g->set_path(path);
    const std::size_t from = app_->count();
    send(m);
    return streamOf(*app_, from, [id](const CoreToApp& r) -> const core::v1::Info* {
      return r.has_info() && r.info().request_id() == id ? &r.info() : nullptr;
    });
  }
  // Builds the message and leaves the sending to the test, which can then note the count first or
  // send the same id twice.
  AppToCore search(const Destination& d, const std::string& path, const std::string& query, bool hidden,
                   std::uint64_t id) {
    AppToCore m;
    auto* f = m.mutable_search_files();
    f->set_request_id(id);
    *f->mutable_destination() = d;
    f->set_path(path);
    f->set_query(query);
    f->set_hidden(hidden);
    return m;
  }
  // Gives the parts of a search in order. It stops at the first message that says done, so it does
  // not fit a case where two requests share an id.
  std::vector<core::v1::Found> found(std::size_t from, std::uint64_t id) {
    return streamOf(*app_, from, [id](const CoreToApp& r) -> const core::v1::Found* {
      return r.has_found() && r.found().request_id() == id ? &r.found() : nullptr;
    });
  }
};

TEST_F(FileStreams, GetInfo) {
  make(device(), "f/one");
  make(device(), "f/two");
  make(device(), "f/three");
  // Writes 10 bytes over the 4 that make() put in each file, so the folder adds up to 30.
  for (const char* name : {"one", "two", "three"}) std::ofstream(device() + "/f/" + name) << "0123456789";
  make(device(), "f/empty/");
  fs::create_directory_symlink(device() + "/f", device() + "/to-f");
  start();

  auto file = info(here(), "f/one", 1);
  ASSERT_EQ(file.size(), 1u);
  EXPECT_TRUE(file[0].done());
  EXPECT_EQ(file[0].error(), "");
  EXPECT_EQ(file[0].size(), 10);
  EXPECT_EQ(file[0].entry().name(), "one");
  EXPECT_EQ(file[0].entry().dir(), device() + "/f");
  EXPECT_FALSE(file[0].owner().empty());

  auto link = info(here(), "to-f", 2);
  // A link is answered in one message even though it leads to a folder: what lies behind it is not
  // counted.
  ASSERT_EQ(link.size(), 1u);
  EXPECT_TRUE(link[0].done());
  EXPECT_TRUE(link[0].entry().link());
  EXPECT_TRUE(link[0].entry().folder());

  auto folder = info(here(), "~/f", 3);
  // For a folder a message with 0 items comes at once, before the count is over. The end has 4
  // items, three files and the folder "empty", and 30 bytes, so folders add to the items but not
  // to the size.
  ASSERT_GE(folder.size(), 2u);
  EXPECT_FALSE(folder[0].done());
  EXPECT_EQ(folder[0].items(), 0);
  EXPECT_EQ(folder.back().items(), 4);
  EXPECT_EQ(folder.back().size(), 30);
  EXPECT_EQ(folder.back().error(), "");
  EXPECT_EQ(folder.back().entry().name(), "f");

  auto gone = info(here(), "~/nothing", 4);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].error(), device() + "/nothing is gone");
}

// A count of about a second sends a first message before its end and then
// at most one progress message every 250 ms.
TEST_F(FileStreams, ALongCountIsPaced) {
  const std::string home = host_->home();
  // Makes 60 folders with 60 in each, 3,660 in all, enough for the count to take a while.
  for (int i = 0; i < 60; ++i)
    for (int j = 0; j < 60; ++j) fs::create_directories(home + "/tree/" + std::to_string(i) + "/" + std::to_string(j));
  sshc::testing::run("chown -R " + std::to_string(sshc::testing::kTestUid) + " " + home + "/tree");
  trustHost();
  start();
  list(destination(), "~");  // connected and opened before the clock starts
  AppToCore m;
  auto* g = m.mutable_get_info();
  g->set_request_id(9);
  *g->mutable_destination() = destination();
  g->set_path("~/tree");
  std::vector<std::chrono::steady_clock::time_point> seen;
  const std::size_t from = app_->count();
  const auto sent = std::chrono::steady_clock::now();
  send(m);
  // The first index not yet looked at. It moves past each message taken, so the loop gets them one
  // by one and can note the time of each arrival.
  std::size_t taken = from;
  bool done = false;
  while (!done) {
    CoreToApp got;
    app_->waitUntil(
        [&](const App::State& s) {
          for (std::size_t i = taken; i < s.messages.size(); ++i)
            if (s.messages[i].has_info() && s.messages[i].info().request_id() == 9) {
              got = s.messages[i];
              taken = i + 1;
              return true;
            }
          return false;
        },
        "info");
    seen.push_back(std::chrono::steady_clock::now());
    done = got.info().done();
    if (done) {
      // 60 + 3,600 = 3,660: the folder asked about is not part of its own count.
      EXPECT_EQ(got.info().items(), 60 + 60 * 60);
    }
  }
  // The count's own first message comes before its end. Arrival times only
  // bound the pace from above: a loaded machine delays and bunches what
  // arrives, never what was sent, so the span is taken from the send.
  ASSERT_GE(seen.size(), 2u);
  const double elapsed = std::chrono::duration<double>(seen.back() - sent).count();
  // The first and the last message are not bound to the pace and are taken off; the ASSERT above
  // keeps the subtraction from wrapping. With 1 second from send to end, at most 1 / 0.25 + 1 = 5
  // progress messages may remain.
  const std::size_t progress = seen.size() - 2;
  EXPECT_LE(static_cast<double>(progress), elapsed / 0.25 + 1) << elapsed << " s";
}

TEST_F(FileStreams, Search) {
  make(device(), "docs/annual-REPORT.pdf");
  make(device(), ".report");
  make(device(), ".cache/report");
  start();
  std::size_t from = app_->count();
  // The spaces around the query do not count, nor does the case of its letters, so "  Report "
  // finds "annual-REPORT.pdf". With `hidden` off, ".report" is left out, and so is "report" inside
  // ".cache".
  send(search(here(), "~", "  Report ", false, 1));
  auto plain = found(from, 1);
  int entries = 0;
  for (const auto& f : plain) {
    entries += f.entries_size();
    for (const auto& e : f.entries()) EXPECT_EQ(e.name(), "annual-REPORT.pdf");
  }
  EXPECT_EQ(entries, 1);
  EXPECT_EQ(plain.back().error(), "");
  EXPECT_FALSE(plain.back().limited());

  from = app_->count();
  send(search(here(), "~", "   ", false, 2));
  auto blank = found(from, 2);
  EXPECT_EQ(blank.back().error(), "nothing to search for");

  // Over the limit: exactly 5,000 across all parts, limited and no error.
  for (int folder = 0; folder < 6; ++folder) {
    const std::string dir = device() + "/many/" + std::to_string(folder);
    fs::create_directories(dir);
    for (int i = 0; i < 900; ++i) std::ofstream(dir + "/match-" + std::to_string(i));
  }
  from = app_->count();
  send(search(here(), "~/many", "MATCH", false, 3));
  auto many = found(from, 3);
  entries = 0;
  for (const auto& f : many) entries += f.entries_size();
  EXPECT_EQ(entries, 5000);
  EXPECT_TRUE(many.back().limited());
  EXPECT_EQ(many.back().error(), "");
}

TEST_F(FileStreams, CancelAndIdsInUse) {
  const std::string home = host_->home();
  // 100 folders with 50 in each. The query "d" fits the inner ones alone, as the outer names are
  // plain numbers, so a full search would find 5,000.
  for (int i = 0; i < 100; ++i)
    for (int j = 0; j < 50; ++j) fs::create_directories(home + "/tree/" + std::to_string(i) + "/d" + std::to_string(j));
  sshc::testing::run("chown -R " + std::to_string(sshc::testing::kTestUid) + " " + home + "/tree");
  trustHost();
  start();
  list(destination(), "~");

  std::size_t from = app_->count();
  send(search(destination(), "~/tree", "d", false, 0));
  // The id 0 is refused with the words for an id in use, though no request runs under it.
  auto zero = found(from, 0);
  ASSERT_EQ(zero.size(), 1u);
  EXPECT_EQ(zero[0].error(), "a request with this id is running");

  from = app_->count();
  // The two are sent back to back, so the second arrives while the first is at work on the large
  // tree.
  send(search(destination(), "~/tree", "d", false, 11));
  send(search(destination(), "~/tree", "d", false, 11));
  AppToCore cancel;
  cancel.mutable_cancel_file_op()->set_request_id(11);
  send(cancel);
  // The refused second request and the cancelled first both end with done.
  app_->waitUntil(
      [&](const App::State& s) {
        // streamOf would stop at the first message that says done, which is the refusal, so the
        // ends are counted here until both are in.
        int ends = 0;
        for (std::size_t i = from; i < s.messages.size(); ++i)
          if (s.messages[i].has_found() && s.messages[i].found().request_id() == 11 && s.messages[i].found().done()) ++ends;
        return ends == 2;
      },
      "two ends");
  std::vector<core::v1::Found> ends;
  int entries = 0;
  const App::State state = app_->state();
  for (std::size_t i = from; i < state.messages.size(); ++i) {
    const auto& m = state.messages[i];
    if (!m.has_found() || m.found().request_id() != 11) continue;
    entries += m.found().entries_size();
    if (m.found().done()) ends.push_back(m.found());
  }
  ASSERT_EQ(ends.size(), 2u);
  // The refusal comes first, since it needs no work. The cancelled search ends without an error
  // and without the mark for too many matches.
  EXPECT_EQ(ends[0].error(), "a request with this id is running");
  EXPECT_EQ(ends[1].error(), "");
  EXPECT_FALSE(ends[1].limited());
  EXPECT_LT(entries, 100 * 50) << "the search stopped early";
}

// A listing of the Trash's files folder carries the records; no other does.
TEST_F(FileStreams, ListingTheTrash) {
  const std::string home = host_->home();
  make(home, ".local/share/Trash/files/old.txt");
  make(home, ".local/share/Trash/info/");
  // The record belongs to the item whose name it bears before ".trashinfo". Its path is
  // percent-encoded, so "my%20old.txt" has to come out as "my old.txt".
  std::ofstream(home + "/.local/share/Trash/info/old.txt.trashinfo")
      << "[Trash Info]\nPath=/srv/my%20old.txt\nDeletionDate=2024-01-02T03:04:05\n";
  trustHost();
  start();
  Folder trash = list(destination(), "~/.local/share/Trash/files");
  ASSERT_EQ(trash.error(), "");
  EXPECT_TRUE(trash.trash());
  ASSERT_EQ(trash.entries_size(), 1);
  EXPECT_EQ(trash.entries(0).trashed_from(), "/srv/my old.txt");
  // The record's date names no time zone, so the exact second depends on the machine and is not
  // checked.
  EXPECT_GT(trash.entries(0).trashed_at(), 0);
  // The folder "info" lies in the Trash as well, yet it lists like an ordinary one: only "files"
  // carries the records.
  for (const std::string other : {"~/.local/share/Trash/info", "~"}) {
    Folder folder = list(destination(), other);
    EXPECT_FALSE(folder.trash()) << other;
    for (const auto& e : folder.entries()) EXPECT_EQ(e.trashed_from(), "") << other;
  }
}


// Fixture for changes to files. op() and into() build a request, run() sends it and waits for its
// end, and waitQuestion() with answer() handles an operation that stops at a taken name.
class FileOps : public Files {
 protected:
  // Each call takes a new id, so an operation built here can be sent beside another. It acts on
  // the shared host unless the test replaces the destination.
  FileOp op(FileOp::Kind kind, const std::vector<std::string>& paths, const std::string& target = "") {
    FileOp m;
    m.set_request_id(++nextRequest_);
    *m.mutable_destination() = destination();
    m.set_kind(kind);
    for (const auto& p : paths) m.add_paths(p);
    m.set_target(target);
    return m;
  }
  void sendOp(const FileOp& m) {
    AppToCore out;
    *out.mutable_file_op() = m;
    send(out);
  }
  // Returns the first end with this id after `from`. Where two requests share an id it goes on
  // returning the first, so the second must be found in another way.
  FileOpDone waitDone(std::uint64_t id, std::size_t from) {
    return app_->waitFor([id](const CoreToApp& r) { return r.has_file_op_done() && r.file_op_done().request_id() == id; },
                         "done " + std::to_string(id), from)
        .file_op_done();
  }
  // Nothing here answers a question, so with CONFLICT_ASK this fits only operations that are
  // expected not to ask.
  FileOpDone run(const FileOp& m) {
    const std::size_t from = app_->count();
    sendOp(m);
    return waitDone(m.request_id(), from);
  }
  // Returns the first question after `from`; to see a second one of the same operation a caller
  // needs a later starting point.
  core::v1::NameTaken waitQuestion(std::uint64_t id, std::size_t from) {
    return app_->waitFor([id](const CoreToApp& r) { return r.has_name_taken() && r.name_taken().request_id() == id; },
                         "question " + std::to_string(id), from)
        .name_taken();
  }
  // Sends without waiting. With `forAll` the choice also decides the later clashes of the same
  // operation.
  void answer(std::uint64_t id, core::v1::AnswerNameTaken::Choice choice, bool forAll = false) {
    AppToCore out;
    auto* a = out.mutable_answer_name_taken();
    a->set_request_id(id);
    a->set_choice(choice);
    a->set_for_all(forAll);
    send(out);
  }
  void cancel(std::uint64_t id) {
    AppToCore out;
    out.mutable_cancel_file_op()->set_request_id(id);
    send(out);
  }
  // With the default conflict choice a taken name gets a number and the operation runs to its end
  // without a question.
  FileOp into(FileOp::Kind kind, const std::vector<std::string>& paths, const std::string& folder,
             FileOp::Conflict conflict = FileOp::CONFLICT_KEEP_BOTH) {
    FileOp m = op(kind, paths, folder);
    m.set_conflict(conflict);
    return m;
  }
  // Gives everything in the host's home to the test user.
  static void ownHome() {
    // For trees made by make(), whose in-between folders belong to the user who runs the test, and
    // for entries made directly. Without it the host's user could not write in them.
    sshc::testing::run("chown -R " + std::to_string(sshc::testing::kTestUid) + " '" + host_->home() + "'");
  }
  // Runs `command` as root in the sshd's own mount namespace.
  static sshc::testing::Ran inServersMounts(const std::string& command) {
    // A mount made there is not seen by the test process, so files on it must be looked up through
    // this helper too. The command is put between single quotes and therefore may not contain one.
    return sshc::testing::run("nsenter -t " + std::to_string(host_->sshd().pid()) + " -m sh -c '" + command + "'");
  }
  int messagesOf(std::uint64_t id, std::size_t from, bool question) const {
    return messagesIn(app_->state(), id, from, question);
  }
  // Works on a state handed to it, so the predicates of waitUntil can use it. With `question` set
  // it counts questions about taken names, otherwise ends, in both cases those with this id.
  static int messagesIn(const App::State& state, std::uint64_t id, std::size_t from, bool question) {
    int n = 0;
    for (std::size_t i = from; i < state.messages.size(); ++i) {
      const auto& m = state.messages[i];
      if (question ? m.has_name_taken() && m.name_taken().request_id() == id
                   : m.has_file_op_done() && m.file_op_done().request_id() == id)
        ++n;
    }
    return n;
  }
};

// A Latin-1 name beside the UTF-8 name it shows as: each is copied,
// downloaded, renamed and trashed as itself, never as the other.
TEST_F(FileOps, NamesThatAreNotUtf8AreActedOn) {
  const std::string home = host_->home();
  // The second name really holds the three bytes of U+FFFD, and the first is shown with that same
  // character in place of its bad byte. Code that used the shown form as a path would take one
  // file for the other.
  const std::string latin = "caf\xe9.txt", real = "caf\xef\xbf\xbd.txt";
  make(home, "bytes/");
  make(home, "bytes/copies/");
  std::ofstream(home + "/bytes/" + latin) << "latin";
  std::ofstream(home + "/bytes/" + real) << "real";
  ownHome();
  trustHost();
  start();
  Folder folder = list(destination(), "~/bytes");
  ASSERT_EQ(folder.error(), "");
  std::map<std::string, std::string> pathOf;  // by content
  for (const auto& e : folder.entries()) {
    if (e.folder()) continue;
    EXPECT_EQ(base::shownBytes(e.name()), real) << "both show alike";
    // The path is built from the name just as the listing gave it, in escaped form, since that is
    // what the requests below send back. Each file holds its own key as text, so reading a result
    // tells which file was taken.
    pathOf[base::unescapeBytes(e.name()) == latin ? "latin" : "real"] = folder.path() + "/" + e.name();
  }
  ASSERT_EQ(pathOf.size(), 2u);
  EXPECT_NE(pathOf["latin"], pathOf["real"]);

  for (const char* which : {"latin", "real"}) {
    SCOPED_TRACE(which);
    const std::string bytes = std::string(which) == "latin" ? latin : real;
    FileOpDone copied = run(into(FileOp::KIND_COPY, {pathOf[which]}, "~/bytes/copies"));
    ASSERT_EQ(copied.error(), "");
    EXPECT_EQ(slurp(home + "/bytes/copies/" + bytes), which);

    const std::string local = dir_.str() + "/fetched-" + which;
    AppToCore m;
    auto* d = m.mutable_download();
    d->set_transfer_id(++nextRequest_);
    d->set_remote_path(pathOf[which]);
    d->set_local_path(local);
    *d->mutable_destination() = destination();
    const std::size_t from = app_->count();
    send(m);
    const auto id = d->transfer_id();
    // Messages with the state running come before the end, so the wait is for the first one with
    // another state.
    auto ended = app_->waitFor([id](const CoreToApp& r) {
      return r.has_transfer() && r.transfer().transfer_id() == id && r.transfer().state() != core::v1::Transfer::STATE_RUNNING;
    }, "the download", from);
    EXPECT_EQ(ended.transfer().state(), core::v1::Transfer::STATE_DONE) << ended.transfer().error();
    EXPECT_EQ(slurp(local), which);

    // The rename comes last in the round, because the path from the listing names nothing
    // afterwards. Its target is a bare name and not a path.
    FileOpDone renamed = run(op(FileOp::KIND_RENAME, {pathOf[which]}, std::string("renamed-") + which));
    ASSERT_EQ(renamed.error(), "");
    EXPECT_EQ(slurp(home + "/bytes/renamed-" + which), which);
  }
  EXPECT_EQ(byName(list(destination(), "~/bytes")).size(), 3u) << "the two renamed and the copies folder";

  Folder copies = list(destination(), "~/bytes/copies");
  ASSERT_EQ(copies.entries_size(), 2);
  for (const auto& e : copies.entries()) {
    const std::string bytes = base::unescapeBytes(e.name());
    FileOpDone trashed = run(op(FileOp::KIND_TRASH, {copies.path() + "/" + e.name()}));
    ASSERT_EQ(trashed.error(), "");
    ASSERT_EQ(trashed.changes_size(), 1);
    EXPECT_EQ(base::unescapeBytes(trashed.changes(0).from()), home + "/bytes/copies/" + bytes);
    // Both keep their exact bytes in the Trash. Were they seen as one name there, the second would
    // have been given another.
    EXPECT_EQ(slurp(home + "/.local/share/Trash/files/" + bytes), bytes == latin ? "latin" : "real");
  }
  EXPECT_TRUE(fs::is_empty(home + "/bytes/copies"));
}

// A new folder, a new name and new permission bits, each as one change.
TEST_F(FileOps, SingleItemChanges) {
  const std::string home = host_->home();
  make(home, "ops/");
  make(home, "ops/old.txt");
  trustHost();
  start();

  // For a new folder the path is the folder it goes into and the target is its name. For a rename,
  // below, the path is the item itself.
  FileOpDone made = run(op(FileOp::KIND_NEW_FOLDER, {"~/ops"}, "New"));
  ASSERT_EQ(made.error(), "");
  ASSERT_EQ(made.changes_size(), 1);
  EXPECT_EQ(made.changes(0).to(), home + "/ops/New");
  EXPECT_TRUE(fs::is_directory(home + "/ops/New"));

  FileOpDone renamed = run(op(FileOp::KIND_RENAME, {"~/ops/old.txt"}, "new.txt"));
  ASSERT_EQ(renamed.error(), "");
  ASSERT_EQ(renamed.changes_size(), 1);
  EXPECT_EQ(renamed.changes(0).from(), home + "/ops/old.txt");
  EXPECT_EQ(renamed.changes(0).to(), home + "/ops/new.txt");
  EXPECT_TRUE(renamed.changes(0).moved());
  EXPECT_TRUE(fs::exists(home + "/ops/new.txt"));

  FileOp mode = op(FileOp::KIND_SET_MODE, {"~/ops/new.txt"});
  mode.set_mode(0600);
  FileOpDone moded = run(mode);
  ASSERT_EQ(moded.error(), "");
  ASSERT_EQ(moded.changes_size(), 1);
  // An item whose mode changes stays where it is, so the change names the same path on both sides.
  EXPECT_EQ(moded.changes(0).from(), home + "/ops/new.txt");
  EXPECT_EQ(moded.changes(0).to(), home + "/ops/new.txt");
  EXPECT_EQ(fs::status(home + "/ops/new.txt").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // A failure of a one-item kind carries no change.
  FileOpDone taken = run(op(FileOp::KIND_NEW_FOLDER, {"~/ops"}, "New"));
  EXPECT_NE(taken.error(), "");
  EXPECT_EQ(taken.changes_size(), 0);
  EXPECT_FALSE(taken.cancelled());
}

// What an operation refuses before it changes anything.
TEST_F(FileOps, Refusals) {
  const std::string home = host_->home();
  make(home, "refused/");
  make(home, "refused/a");
  make(home, "refused/b");
  trustHost();
  start();
  // Takes its message by value, changes the copy and returns it, so that a case with an extra
  // field still fits on one row of the table.
  auto with = [&](FileOp m, const std::function<void(FileOp&)>& more) {
    more(m);
    return m;
  };
  // Two cases set `to` to the very host the request already acts on: that the field is set is
  // enough to make it a copy between two places. The case with id 0 still gets its answer, as the
  // refusal carries the id that was sent.
  const struct {
    std::string what;
    FileOp message;
    std::string error;
  } cases[] = {
      {"kind 0", op(FileOp::KIND_UNSPECIFIED, {"~/refused/a"}), "no such change"},
      {"kind 13", op(static_cast<FileOp::Kind>(13), {"~/refused/a"}), "no such change"},
      {"rename of two", op(FileOp::KIND_RENAME, {"~/refused/a", "~/refused/b"}, "c"), "one item is named at a time"},
      {"new folder in none", op(FileOp::KIND_NEW_FOLDER, {}, "c"), "one item is named at a time"},
      {"mode of two", op(FileOp::KIND_SET_MODE, {"~/refused/a", "~/refused/b"}), "one item is named at a time"},
      {"extract of two", op(FileOp::KIND_EXTRACT, {"~/refused/a", "~/refused/b"}), "one item is named at a time"},
      {"place to exact places", with(op(FileOp::KIND_PLACE, {"~/refused/a"}, "~"), [](FileOp& m) { m.add_exact("~/x"); }),
       "a drop goes into a folder, not to exact places"},
      {"move to another place",
       with(op(FileOp::KIND_MOVE, {"~/refused/a"}, "~"), [](FileOp& m) { *m.mutable_to() = destination(); }),
       "between two places items are copied, never moved"},
      {"copy to another place's exact places", with(op(FileOp::KIND_COPY, {"~/refused/a"}, "~"),
                                                     [](FileOp& m) {
                                                       *m.mutable_to() = destination();
                                                       m.add_exact("~/x");
                                                     }),
       "a copy to another place goes into a folder, not to exact places"},
      {"id 0", with(op(FileOp::KIND_TRASH, {"~/refused/a"}), [](FileOp& m) { m.set_request_id(0); }),
       "a request with this id is running"},
  };
  for (const auto& c : cases) {
    FileOpDone done = run(c.message);
    EXPECT_EQ(done.error(), c.error) << c.what;
    EXPECT_FALSE(done.cancelled()) << c.what;
    EXPECT_EQ(done.changes_size(), 0) << c.what;
  }
  // Both items are still there and nothing named "c" was made, so the refusals came before any
  // change.
  EXPECT_TRUE(fs::exists(home + "/refused/a"));
  EXPECT_TRUE(fs::exists(home + "/refused/b"));
  EXPECT_FALSE(fs::exists(home + "/refused/c"));
}

// Trash, put back with the app asked about a taken name, delete and empty.
TEST_F(FileOps, TheTrashKinds) {
  const std::string home = host_->home();
  make(home, "t/");
  make(home, "t/a.txt");
  make(home, "t/b.txt");
  make(home, "t/c.txt");
  make(home, "t/d.txt");
  trustHost();
  start();
  // An answer with no open question goes nowhere.
  answer(4242, core::v1::AnswerNameTaken::CHOICE_REPLACE);

  FileOpDone trashed = run(op(FileOp::KIND_TRASH, {"~/t/a.txt", "~/t/b.txt", "~/t/c.txt", "~/t/d.txt"}));
  ASSERT_EQ(trashed.error(), "");
  ASSERT_EQ(trashed.changes_size(), 4);
  std::vector<std::string> inTrash;
  for (const auto& c : trashed.changes()) {
    EXPECT_TRUE(fs::exists(c.to())) << c.to();
    // Kept in the order of the request, so index 0 is a.txt and index 3 is d.txt in what follows.
    inTrash.push_back(c.to());
  }
  EXPECT_FALSE(fs::exists(home + "/t/a.txt"));
  // Takes the names again so that putting back meets a clash. d.txt is left free until its own
  // turn further down.
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) make(home, std::string("t/") + name);

  // Stop at the first question: cancelled, no error, nothing put back.
  FileOp back = op(FileOp::KIND_PUT_BACK, {inTrash[0], inTrash[1], inTrash[2]});
  back.set_conflict(FileOp::CONFLICT_ASK);
  std::size_t from = app_->count();
  sendOp(back);
  core::v1::NameTaken question = waitQuestion(back.request_id(), from);
  EXPECT_EQ(question.folder(), home + "/t");
  EXPECT_EQ(question.existing().name(), "a.txt");
  // The question is about the first of three items, so 2 are left after it.
  EXPECT_EQ(question.remaining(), 2u);
  answer(back.request_id(), core::v1::AnswerNameTaken::CHOICE_STOP);
  FileOpDone stopped = waitDone(back.request_id(), from);
  EXPECT_TRUE(stopped.cancelled());
  EXPECT_EQ(stopped.error(), "");
  EXPECT_EQ(stopped.changes_size(), 0);
  EXPECT_TRUE(fs::exists(inTrash[0]));

  // Keep both for all: one question, then every item back under a new name.
  back.set_request_id(++nextRequest_);
  from = app_->count();
  sendOp(back);
  waitQuestion(back.request_id(), from);
  answer(back.request_id(), core::v1::AnswerNameTaken::CHOICE_KEEP_BOTH, true);
  FileOpDone kept = waitDone(back.request_id(), from);
  EXPECT_EQ(kept.error(), "");
  ASSERT_EQ(kept.changes_size(), 3);
  EXPECT_EQ(kept.changes(0).to(), home + "/t/a 2.txt");
  EXPECT_EQ(messagesOf(back.request_id(), from, true), 1);
  for (const char* name : {"a 2.txt", "b 2.txt", "c 2.txt"}) EXPECT_TRUE(fs::exists(home + "/t/" + name)) << name;

  // A cancel while a question is open ends the operation at once.
  FileOp more = op(FileOp::KIND_PUT_BACK, {inTrash[3]});
  more.set_conflict(FileOp::CONFLICT_ASK);
  make(home, "t/d.txt");
  from = app_->count();
  sendOp(more);
  waitQuestion(more.request_id(), from);
  cancel(more.request_id());
  FileOpDone cancelled = waitDone(more.request_id(), from);
  EXPECT_TRUE(cancelled.cancelled());
  EXPECT_EQ(cancelled.error(), "");
  EXPECT_TRUE(fs::exists(inTrash[3]));
  // A late answer finds no question.
  answer(more.request_id(), core::v1::AnswerNameTaken::CHOICE_REPLACE);
  EXPECT_EQ(messagesOf(more.request_id(), from, false), 1);

  FileOpDone deleted = run(op(FileOp::KIND_DELETE, {inTrash[3]}));
  EXPECT_EQ(deleted.error(), "");
  EXPECT_FALSE(fs::exists(inTrash[3]));

  // The earlier items were put back or deleted, so this one gives the operation something to
  // remove.
  make(home, "t/e.txt");
  ASSERT_EQ(run(op(FileOp::KIND_TRASH, {"~/t/e.txt"})).error(), "");
  FileOpDone emptied = run(op(FileOp::KIND_EMPTY_TRASH, {}));
  EXPECT_EQ(emptied.error(), "");
  EXPECT_TRUE(fs::is_empty(home + "/.local/share/Trash/files"));
}

// Two operations under one id: the second is refused at once, the first ends.
TEST_F(FileOps, OneIdAtATime) {
  const std::string home = host_->home();
  make(home, "same/");
  make(home, "same/a.txt");
  make(home, "same/a.txt 2");
  make(home, "same/b.txt");
  trustHost();
  start();
  FileOpDone trashed = run(op(FileOp::KIND_TRASH, {"~/same/a.txt"}));
  ASSERT_EQ(trashed.changes_size(), 1);
  // Takes the name again, so that the operation below stops at a question. It holds the id for as
  // long as the question is open, and the clash of ids does not depend on timing.
  make(home, "same/a.txt");
  FileOp back = op(FileOp::KIND_PUT_BACK, {trashed.changes(0).to()});
  back.set_conflict(FileOp::CONFLICT_ASK);
  const std::size_t from = app_->count();
  sendOp(back);
  waitQuestion(back.request_id(), from);
  FileOp second = op(FileOp::KIND_TRASH, {"~/same/b.txt"});
  second.set_request_id(back.request_id());
  sendOp(second);
  app_->waitUntil([&](const App::State& st) { return messagesIn(st, back.request_id(), from, false) == 1; }, "the refusal");
  // This finds the refusal, which is the first end under the id. The first operation is still
  // waiting for its answer.
  EXPECT_EQ(waitDone(back.request_id(), from).error(), "a request with this id is running");
  EXPECT_TRUE(fs::exists(home + "/same/b.txt"));
  answer(back.request_id(), core::v1::AnswerNameTaken::CHOICE_REPLACE);
  // waitDone would return the refusal again, so the wait is for two ends, and the loop below keeps
  // the later one.
  app_->waitUntil([&](const App::State& st) { return messagesIn(st, back.request_id(), from, false) == 2; }, "the end");
  const App::State state = app_->state();
  FileOpDone last;
  for (std::size_t i = from; i < state.messages.size(); ++i)
    if (state.messages[i].has_file_op_done()) last = state.messages[i].file_op_done();
  EXPECT_EQ(last.error(), "");
  ASSERT_EQ(last.changes_size(), 1);
  EXPECT_EQ(last.changes(0).to(), home + "/same/a.txt");
  // The file that held the name was moved away and not lost: the change says where it went.
  EXPECT_NE(last.changes(0).replaced(), "");
}

// Copies and moves into a folder of one host, and to exact places, with
// the edge cases of taken names.
TEST_F(FileOps, PlaceOnOneHost) {
  const std::string home = host_->home();
  for (const char* name : {"f/report.pdf", "f/a.txt", "f/dir/sub/", "src/a.txt", "src/b.txt", "dst/a.txt",
                           "dst/b.txt", "p/box/box"})
    make(home, name);
  ownHome();
  trustHost();
  start();
  using Answer = core::v1::AnswerNameTaken;

  // A copy into the item's own folder is a duplicate, never a question.
  std::size_t from = app_->count();
  // The number goes before the extension, "report 2.pdf". CONFLICT_ASK is set on purpose, to show
  // that a duplicate does not ask even then.
  FileOpDone dup = run(into(FileOp::KIND_COPY, {"~/f/report.pdf"}, "~/f", FileOp::CONFLICT_ASK));
  ASSERT_EQ(dup.error(), "");
  ASSERT_EQ(dup.changes_size(), 1);
  EXPECT_EQ(dup.changes(0).to(), home + "/f/report 2.pdf");
  EXPECT_FALSE(dup.changes(0).moved());
  EXPECT_EQ(messagesOf(dup.request_id(), from, true), 0);
  // A move into its own folder changes nothing.
  FileOpDone still = run(into(FileOp::KIND_MOVE, {"~/f/report.pdf"}, "~/f"));
  EXPECT_EQ(still.error(), "");
  EXPECT_EQ(still.changes_size(), 0);
  EXPECT_TRUE(fs::exists(home + "/f/report.pdf"));
  // A folder into its own subfolder stops there; what came before stays placed.
  FileOpDone itself = run(into(FileOp::KIND_COPY, {"~/f/a.txt", "~/f/dir"}, "~/f/dir/sub"));
  EXPECT_EQ(itself.error(), "\"dir\" cannot go into itself");
  // An error and a change in one answer: the items are handled in order, and a.txt was in place
  // before "dir" was refused.
  ASSERT_EQ(itself.changes_size(), 1);
  EXPECT_TRUE(fs::exists(home + "/f/dir/sub/a.txt"));
  // A place on one disk is a rename.
  FileOpDone placed = run(into(FileOp::KIND_PLACE, {"~/f/report 2.pdf"}, "~/f/dir"));
  ASSERT_EQ(placed.changes_size(), 1);
  EXPECT_TRUE(placed.changes(0).moved());
  EXPECT_FALSE(fs::exists(home + "/f/report 2.pdf"));

  // Two clashes: one question, whose answer for all decides the other.
  FileOp both = into(FileOp::KIND_COPY, {"~/src/a.txt", "~/src/b.txt"}, "~/dst", FileOp::CONFLICT_ASK);
  from = app_->count();
  sendOp(both);
  core::v1::NameTaken q = waitQuestion(both.request_id(), from);
  // Two items were sent and the question is about the first, so 1 is left.
  EXPECT_EQ(q.remaining(), 1u);
  EXPECT_EQ(q.incoming().name(), "a.txt");
  EXPECT_EQ(q.folder(), home + "/dst");
  answer(both.request_id(), Answer::CHOICE_KEEP_BOTH, true);
  FileOpDone kept = waitDone(both.request_id(), from);
  ASSERT_EQ(kept.changes_size(), 2);
  EXPECT_EQ(kept.changes(1).to(), home + "/dst/b 2.txt");
  EXPECT_EQ(messagesOf(both.request_id(), from, true), 1);
  // The next operation asks again.
  FileOp again = into(FileOp::KIND_COPY, {"~/src/a.txt"}, "~/dst", FileOp::CONFLICT_ASK);
  from = app_->count();
  sendOp(again);
  waitQuestion(again.request_id(), from);
  answer(again.request_id(), Answer::CHOICE_STOP);
  EXPECT_TRUE(waitDone(again.request_id(), from).cancelled());

  // Replace sends the existing item to the Trash and says where.
  std::ofstream(home + "/src/a.txt") << "new";
  FileOpDone replaced = run(into(FileOp::KIND_COPY, {"~/src/a.txt"}, "~/dst", FileOp::CONFLICT_REPLACE));
  ASSERT_EQ(replaced.error(), "");
  ASSERT_EQ(replaced.changes_size(), 1);
  EXPECT_NE(replaced.changes(0).replaced(), "");
  EXPECT_TRUE(fs::exists(replaced.changes(0).replaced()));
  EXPECT_EQ(std::ifstream(home + "/dst/a.txt").get(), 'n');
  // An item never replaces the folder that holds it.
  FileOpDone holder = run(into(FileOp::KIND_MOVE, {"~/p/box/box"}, "~/p", FileOp::CONFLICT_REPLACE));
  EXPECT_EQ(holder.error(), "\"box\" cannot be replaced by an item inside it");
  EXPECT_TRUE(fs::exists(home + "/p/box/box"));
  EXPECT_EQ(fs::exists(home + "/.local/share/Trash/files/box"), false);

  // Exact places: the same place is left out, a taken one is an error.
  auto exact = [&](FileOp::Kind kind, const std::vector<std::string>& paths, const std::vector<std::string>& to) {
    FileOp m = op(kind, paths);
    for (const auto& t : to) m.add_exact(t);
    return run(m);
  };
  FileOpDone same = exact(FileOp::KIND_MOVE, {"~/f/a.txt"}, {"~/f/a.txt"});
  EXPECT_EQ(same.error(), "");
  EXPECT_EQ(same.changes_size(), 0);
  // Neither ~/g nor ~/g/new exists yet, so this also shows that missing parents are made.
  FileOpDone made = exact(FileOp::KIND_COPY, {"~/f/a.txt"}, {"~/g/new/a.txt"});
  EXPECT_EQ(made.error(), "");
  EXPECT_TRUE(fs::exists(home + "/g/new/a.txt"));
  EXPECT_EQ(exact(FileOp::KIND_COPY, {"~/f/a.txt"}, {"~/g/new/a.txt"}).error(), "\"a.txt\" is taken in " + home + "/g/new");
  EXPECT_EQ(exact(FileOp::KIND_MOVE, {"~/f/a.txt", "~/f/report.pdf"}, {"~/g/x"}).error(), "each item needs its own place");
}

// A place onto another disk (a tmpfs in the server's mount namespace) copies.
TEST_F(FileOps, PlaceOntoAnotherDisk) {
  const std::string home = host_->home();
  make(home, "disk/x.txt");
  make(home, "other/");
  ownHome();
  const std::string other = home + "/other";
  // Mode 0777 is needed because the mount covers the folder ownHome() prepared, and its top
  // belongs to root.
  ASSERT_EQ(inServersMounts("mount -t tmpfs -o size=4m,mode=0777 norvo-test " + other).status, 0);
  trustHost();
  start();
  FileOpDone placed = run(into(FileOp::KIND_PLACE, {"~/disk/x.txt"}, "~/other"));
  EXPECT_EQ(placed.error(), "");
  ASSERT_EQ(placed.changes_size(), 1);
  // A rename cannot cross file systems, so here a place copies and leaves the source. On one disk
  // the same kind moves, as PlaceOnOneHost shows.
  EXPECT_FALSE(placed.changes(0).moved());
  EXPECT_EQ(placed.changes(0).to(), other + "/x.txt");
  EXPECT_TRUE(fs::exists(home + "/disk/x.txt"));
  // Asked inside the server's mounts, as the test itself sees the empty folder beneath the tmpfs.
  EXPECT_EQ(inServersMounts("test -f " + other + "/x.txt").status, 0);
  // A move onto it copies, then removes the source.
  FileOpDone moved = run(into(FileOp::KIND_MOVE, {"~/disk/x.txt"}, "~/other"));
  ASSERT_EQ(moved.changes_size(), 1);
  EXPECT_TRUE(moved.changes(0).moved());
  // The copy placed above holds the name x.txt, so this one gets the number 2.
  EXPECT_EQ(moved.changes(0).to(), other + "/x 2.txt");
  EXPECT_FALSE(fs::exists(home + "/disk/x.txt"));
  // The app goes first, because umount refuses a file system that is still in use.
  app_.reset();
  EXPECT_EQ(inServersMounts("umount " + other).status, 0);
}

// A copy that fails after the existing item went to the Trash, whose
// put-back fails too (the half copy could not be removed), says where the
// item is.
TEST_F(FileOps, AFailedRestoreSaysWhere) {
  const std::string home = host_->home();
  // The source folder makes the copy fail and its removal fail too. "secret" has mode 0 and cannot
  // be read by its owner, and "locked" has mode 0555, so the file in its copy cannot be deleted.
  // The modes are set by separate calls, as 0 means the default to make().
  make(home, "r/src/box/locked/f");
  make(home, "r/src/box/secret");
  ::chmod((home + "/r/src/box/secret").c_str(), 0);
  ::chmod((home + "/r/src/box/locked").c_str(), 0555);
  make(home, "r/dst/box");
  ownHome();
  trustHost();
  start();
  FileOpDone done = run(into(FileOp::KIND_COPY, {"~/r/src/box"}, "~/r/dst", FileOp::CONFLICT_REPLACE));
  EXPECT_EQ(done.changes_size(), 0);
  // The cause in the middle of the message is left unchecked; its start names the item and its end
  // says where the old one lies.
  EXPECT_TRUE(done.error().starts_with("box: ")) << done.error();
  const std::string trashed = home + "/.local/share/Trash/files/box";
  EXPECT_TRUE(done.error().ends_with("; \"box\" could not be put back from the Trash and is at " + trashed))
      << done.error();
  // The old "box" was a file and the new one a folder, so this shows that the existing item is in
  // the Trash and not the half copy.
  EXPECT_TRUE(fs::is_regular_file(trashed));
}

// CancelFileOp during a host's cp of a large file: the half copy goes.
TEST_F(FileOps, CancelACopy) {
  const std::string home = host_->home();
  make(home, "big/to/");
  const std::string big = home + "/big/big.bin";
  trustHost();
  start();
  // The cp must be caught running to be held still. A machine that copies
  // the file before a look over /proc finds it, or before it is held, sees
  // it finished instead: the copy is then undone and tried again with a file
  // four times as large.
  const std::string argv = std::string("cp\0-a\0--\0", 9) + big + '\0' + home + "/big/to/big.bin" + '\0';
  FileOp copy;
  std::size_t from = 0;
  std::string pid;
  // The sizes are 128, 512 and 2,048 megabytes, so there are three tries; the next step, 8,192,
  // fails the check and ends the test.
  for (int megabytes = 128; pid.empty(); megabytes *= 4) {
    ASSERT_LE(megabytes, 2048) << "the cp was never seen running";
    ASSERT_EQ(sshc::testing::run("head -c " + std::to_string(megabytes) + "M /dev/zero > '" + big + "' && chown " +
                                  std::to_string(sshc::testing::kTestUid) + " '" + big + "'")
                  .status,
              0);
    copy = into(FileOp::KIND_COPY, {"~/big/big.bin"}, "~/big/to");
    from = app_->count();
    sendOp(copy);
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    // Ends when the process is found, when the copy reports its end first, or when the time is up.
    while (pid.empty() && messagesOf(copy.request_id(), from, false) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator("/proc", ec)) {
        // In this file of /proc each argument ends with a NUL. The comparison is with the whole
        // command line, both paths included, so no other cp is caught.
        if (procFile(e.path().string() + "/cmdline") == argv) {
          pid = e.path().filename().string();
          break;
        }
      }
    }
    // Held still, unless it ended in the meantime.
    if (!pid.empty() && sshc::testing::run("kill -STOP " + pid).status != 0) pid.clear();
    // The copy got away. Its end is awaited and the result removed, or the next try would meet a
    // taken name, copy to "big 2.bin" and no longer match the command line looked for.
    if (pid.empty()) {
      FileOpDone done = waitDone(copy.request_id(), from);
      ASSERT_EQ(done.error(), "") << "a copy that was not cancelled";
      fs::remove(home + "/big/to/big.bin");
    }
  }
  cancel(copy.request_id());
  // A fatal signal ends even a stopped process; one that waits is taken once it goes on.
  for (const auto until = std::chrono::steady_clock::now() + kDeadline; std::chrono::steady_clock::now() < until;) {
    const std::string text = procFile("/proc/" + pid + "/status");
    // Three ways on: the process is gone, it is a zombie, or a signal waits for it. The masks in
    // this file are hexadecimal with signal n at bit n - 1, so signal 15, SIGTERM, shows as 4000.
    if (text.empty() || text.find("State:\tZ") != std::string::npos || text.find("4000\n") != std::string::npos) break;
    std::this_thread::sleep_for(5ms);
  }
  // A stopped process acts on a waiting SIGTERM once it is continued. If it is already gone the
  // command fails, and its result is not looked at.
  sshc::testing::run("kill -CONT " + pid);
  FileOpDone done = waitDone(copy.request_id(), from);
  EXPECT_TRUE(done.cancelled());
  EXPECT_EQ(done.error(), "");
  EXPECT_EQ(done.changes_size(), 0);
  EXPECT_FALSE(fs::exists(home + "/big/to/big.bin"));
  EXPECT_TRUE(fs::exists(big));
}

// Archives through FileOp: one made, one unpacked with a link left out.
TEST_F(FileOps, Archives) {
  const std::string home = host_->home();
  make(home, "z/Photos/a.jpg");
  // L points to the folder it is in and X to "L/..", which leads out of that folder by way of L.
  // The option -y stores links as links and not as what they point to. When unpacked, L may stay
  // and X has to be left out.
  sshc::testing::run("cd '" + home + "/z' && ln -s . L && ln -s L/.. X && zip -q -y chain.zip L X Photos/a.jpg && "
                     "rm L X && chown " + std::to_string(sshc::testing::kTestUid) + " chain.zip");
  ownHome();
  trustHost();
  start();
  FileOpDone made = run(op(FileOp::KIND_COMPRESS, {"~/z/Photos"}, "Photos"));
  ASSERT_EQ(made.error(), "");
  ASSERT_EQ(made.changes_size(), 1);
  EXPECT_EQ(made.changes(0).to(), home + "/z/Photos.zip");
  FileOpDone unpacked = run(op(FileOp::KIND_EXTRACT, {"~/z/chain.zip"}));
  ASSERT_EQ(unpacked.error(), "");
  ASSERT_EQ(unpacked.changes_size(), 1);
  EXPECT_EQ(unpacked.changes(0).from(), home + "/z/chain.zip");
  EXPECT_EQ(unpacked.changes(0).to(), home + "/z/chain");
  EXPECT_EQ(unpacked.links_left_out(), 1u);
  EXPECT_TRUE(fs::is_symlink(home + "/z/chain/L"));
  // symlink_status looks at the link itself. A plain exists() would follow it and could miss a
  // link that was made but leads nowhere.
  EXPECT_FALSE(fs::exists(fs::symlink_status(home + "/z/chain/X")));
  FileOpDone none = run(op(FileOp::KIND_EXTRACT, {"~/z/Photos"}));
  EXPECT_EQ(none.error(), "\"Photos\" is not an archive this can open (zip, tar)");
}

// Copies from one login to another: a tree with its links, modes and times,
// a large file with paced progress whose name is taken meanwhile, and a pipe.
TEST_F(FileOps, BetweenTwoLogins) {
  TestHost& other = otherHost();
  ASSERT_TRUE(other.running()) << other.sshd().log();
  other.reset();
  // The same key opens both hosts, so a copy between them needs no further login data.
  std::ofstream(other.sshd().authorizedKeys(), std::ios::app) << sshc::testing::run("cat " + host_->keyFile() + ".pub").output;
  const std::string home = host_->home(), there = other.home();
  make(home, "b/tree/file", 0640);
  make(home, "b/tree/sub/inner");
  make(there, "in/");
  const std::string tree = home + "/b/tree";
  fs::create_symlink("file", tree + "/link");
  ASSERT_EQ(::mkfifo((tree + "/fifo").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((home + "/b/fifo2").c_str(), 0644), 0);
  // The socket's file stays behind after python has ended, which leaves an entry that is neither
  // file, folder nor link.
  ASSERT_EQ(sshc::testing::run("python3 -c \"import socket; socket.socket(socket.AF_UNIX).bind('" + tree + "/sock')\"").status, 0);
  ASSERT_EQ(sshc::testing::run("truncate -s 64M '" + home + "/b/big.bin'").status, 0);
  ownHome();
  sshc::testing::run("chown -R " + std::to_string(sshc::testing::kTestUid) + " '" + there + "'");
  ::chmod(tree.c_str(), 0750);
  // File and folder get different times, so that a mix-up would show. They are set after the tree
  // is complete, as adding an entry changes the time of its folder.
  timespec fileTime[2] = {{1000000000, 0}, {1000000000, 0}}, treeTime[2] = {{1100000000, 0}, {1100000000, 0}};
  ::utimensat(AT_FDCWD, (tree + "/file").c_str(), fileTime, 0);
  ::utimensat(AT_FDCWD, tree.c_str(), treeTime, 0);
  // Both hosts are written in one go, because opening the stream empties the file.
  std::ofstream(dir_.str() + "/known_hosts") << "[127.0.0.1]:" << host_->sshd().port() << " "
                                             << host_->sshd().publicKey() << "[127.0.0.1]:" << other.sshd().port()
                                             << " " << other.sshd().publicKey();
  start();
  auto between = [&](const std::vector<std::string>& paths, FileOp::Kind kind = FileOp::KIND_COPY) {
    // The "~" of the target is the home on the other host, while the paths are looked up on the
    // first.
    FileOp m = into(kind, paths, "~/in");
    *m.mutable_to() = destination();
    m.mutable_to()->set_port(other.sshd().port());
    return m;
  };

  FileOpDone copied = run(between({"~/b/tree"}, FileOp::KIND_PLACE));
  ASSERT_EQ(copied.error(), "");
  ASSERT_EQ(copied.changes_size(), 1);
  EXPECT_EQ(copied.changes(0).from(), tree);
  EXPECT_EQ(copied.changes(0).to(), there + "/in/tree");
  EXPECT_FALSE(copied.changes(0).moved());
  const std::string copy = there + "/in/tree";
  EXPECT_EQ(fs::read_symlink(copy + "/link"), "file");
  EXPECT_TRUE(fs::exists(copy + "/sub/inner"));
  // Inside a tree a pipe and a socket are passed over without an error. A pipe that is itself the
  // item asked for ends in one, as shown further down.
  EXPECT_FALSE(fs::exists(fs::symlink_status(copy + "/fifo")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(copy + "/sock")));
  struct stat st{};
  ASSERT_EQ(::stat((copy + "/file").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
  EXPECT_TRUE(fs::exists(tree + "/file"));

  // A large file: progress at once, then paced; its name taken meanwhile.
  FileOp big = between({"~/b/big.bin"});
  std::size_t from = app_->count();
  // The span is taken from the send: a loaded machine delays and bunches
  // what arrives, never what was sent, so only that bounds the pace.
  const auto sent = std::chrono::steady_clock::now();
  sendOp(big);
  // Takes `big` by reference and matches its id, so it serves both the wait here and the
  // collection of the messages afterwards.
  auto isProgress = [&](const CoreToApp& m) { return m.has_file_op_progress() && m.file_op_progress().request_id() == big.request_id(); };
  app_->waitFor(isProgress, "progress", from);
  // By now the copy has begun, so a check made at its start found the name free. The clash is met
  // at the end, and the file must then be called "big 2.bin" instead of covering this one.
  make(there, "in/big.bin");
  FileOpDone done = waitDone(big.request_id(), from);
  const auto elapsed = std::chrono::steady_clock::now() - sent;
  ASSERT_EQ(done.error(), "");
  ASSERT_EQ(done.changes_size(), 1);
  EXPECT_EQ(done.changes(0).to(), there + "/in/big 2.bin");
  EXPECT_EQ(fs::file_size(there + "/in/big 2.bin"), 64u << 20);
  std::vector<core::v1::FileOpProgress> progress;
  const App::State state = app_->state();
  for (std::size_t i = from; i < state.messages.size(); ++i)
    if (isProgress(state.messages[i])) progress.push_back(state.messages[i].file_op_progress());
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front().name(), "big.bin");
  EXPECT_EQ(progress.back().done_bytes(), 64 << 20);
  EXPECT_EQ(progress.back().total_bytes(), 64 << 20);
  // Progress may come once in 250 ms, with 3 more allowed for the start and the end. A copy of 1
  // second may send at most 3 + 4 = 7.
  EXPECT_LE(progress.size(), 3u + static_cast<std::size_t>(elapsed / 250ms)) << progress.size();
  for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].done_bytes(), progress[i - 1].done_bytes());

  // A pipe given itself is never copied: its temporary copy is gone.
  FileOpDone pipe = run(between({"~/b/fifo2"}));
  // The error names the temporary file beside the target, a dot, the item's name and
  // ".norvo-part", under which a copy is built before it gets its own name.
  EXPECT_EQ(pipe.error(), "fifo2: " + there + "/in/.fifo2.norvo-part is gone");
  EXPECT_EQ(pipe.changes_size(), 0);
  EXPECT_TRUE(fs::exists(home + "/b/big.bin"));
  app_.reset();
  other.reset();
}

// The same operations on this computer, and a copy from it to a host.
TEST_F(FileOps, OnThisComputer) {
  // This name hides the function here(), which is why the calls below are written e2e::here().
  const std::string here = device();
  make(here, "d/report.pdf");
  make(here, "d/in/");
  make(host_->home(), "up/");
  ownHome();
  trustHost();
  start();
  // op() and into() address the host, so the destination is replaced just before the request is
  // sent.
  auto local = [&](FileOp m) {
    *m.mutable_destination() = e2e::here();
    return run(m);
  };
  FileOpDone dup = local(into(FileOp::KIND_COPY, {here + "/d/report.pdf"}, here + "/d"));
  ASSERT_EQ(dup.error(), "");
  EXPECT_EQ(dup.changes(0).to(), here + "/d/report 2.pdf");
  FileOpDone moved = local(into(FileOp::KIND_MOVE, {here + "/d/report 2.pdf"}, here + "/d/in"));
  ASSERT_EQ(moved.error(), "");
  EXPECT_TRUE(moved.changes(0).moved());
  EXPECT_TRUE(fs::exists(here + "/d/in/report 2.pdf"));
  FileOpDone zipped = local(op(FileOp::KIND_COMPRESS, {here + "/d/in"}, "In"));
  ASSERT_EQ(zipped.error(), "");
  EXPECT_EQ(zipped.changes(0).to(), here + "/d/In.zip");
  // Frees the name, and makes sure that what is found afterwards came out of the archive.
  fs::remove_all(here + "/d/in");
  FileOpDone unzipped = local(op(FileOp::KIND_EXTRACT, {here + "/d/In.zip"}));
  ASSERT_EQ(unzipped.error(), "");
  // This archive holds the one folder "in", which comes out under its own name and not the
  // archive's. The three items at the top of chain.zip in Archives went into a folder named after
  // that archive.
  EXPECT_EQ(unzipped.changes(0).to(), here + "/d/in");
  EXPECT_TRUE(fs::exists(here + "/d/in/report 2.pdf"));

  // The path is one of this device and "~/up" one of the host: `destination` says where the items
  // are and `to` where they go.
  FileOp up = into(FileOp::KIND_COPY, {here + "/d/report.pdf"}, "~/up");
  *up.mutable_destination() = e2e::here();
  *up.mutable_to() = destination();
  FileOpDone sent = run(up);
  ASSERT_EQ(sent.error(), "");
  EXPECT_EQ(sent.changes(0).to(), host_->home() + "/up/report.pdf");
  // Four bytes, the length of the "data" that make() writes.
  EXPECT_EQ(fs::file_size(host_->home() + "/up/report.pdf"), 4u);
}

}  // namespace
}  // namespace norvo::e2e
