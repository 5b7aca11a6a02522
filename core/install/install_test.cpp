/*
 * Exercises the keeper installer end to end against a test SSH host, and checks both what it
 * answers and what it leaves on disk. The fixture shares one host across the suite, resets it
 * around each test and gives the installer a runner that counts sessions, so a test can tell a
 * mere probe from an upload. The host's home is reachable through ordinary local paths, so tests
 * plant folders, links and fake tools there directly and read the outcome back with filesystem
 * calls. A build counts as whole once its folder holds the .complete marker, and most assertions
 * turn on whether that marker is there.
 */
#include "core/install/install.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/quote.h"
#include "core/sshc/testing/host.h"

namespace norvo::install {
namespace {

namespace fs = std::filesystem;
using sshc::testing::TestHost;
using ::testing::HasSubstr;

// Counts the sessions a step opens.
class CountingRunner final : public sshc::Runner {
 public:
  explicit CountingRunner(std::shared_ptr<sshc::Client> client) : inner_(std::move(client)) {}
  base::Result<std::unique_ptr<sshc::RemoteSession>> newSession() override {
    // Counted before the inner call, so an attempt that fails to open counts too. A count of 0
    // therefore means that no session was even tried.
    ++sessions;
    return inner_.newSession();
  }
  int sessions = 0;

 private:
  sshc::ClientRunner inner_;
};

// The build name is what follows the first space in the keeper's own answer: "tovrel-keeper
// 1.2.3\n" loses its newline and gives "1.2.3". With no space, find returns npos, npos + 1 wraps
// to 0 and the whole text comes back.
std::string keeperBuild() {
  auto said = sshc::testing::run(std::string(TOVREL_KEEPER_PROGRAM) + " version").output;
  while (!said.empty() && said.back() == '\n') said.pop_back();
  return said.substr(said.find(' ') + 1);
}

// Matching is exact, case included: "linux" and "X86_64" are refused. "amd64" passes as a second
// spelling of "x86_64" on Linux, yet the same machine name under FreeBSD is refused, so both
// answers have to fit.
TEST(Systems, UnameAnswersMapExactly) {
  struct Case {
    const char* os;
    const char* machine;
    const char* system;  // empty: refused
  } cases[] = {
      {"Linux", "x86_64", "linux-amd64"},   {"Linux", "amd64", "linux-amd64"},   {"Linux", "aarch64", "linux-arm64"},
      {"Darwin", "arm64", "darwin-arm64"},  {"Darwin", "x86_64", "darwin-amd64"}, {"linux", "x86_64", ""},
      {"Linux", "i686", ""},                {"FreeBSD", "amd64", ""},            {"Linux", "X86_64", ""},
  };
  for (const auto& c : cases) {
    auto system = systemOf(c.os, c.machine);
    if (*c.system != '\0') {
      // value_or turns an unexpected refusal into a readable mismatch against "?" instead of
      // reading a value that is not there.
      EXPECT_EQ(system.value_or("?"), c.system) << c.os << " " << c.machine;
    } else {
      // Has to be an ASSERT: error() below may only be read when there is no value.
      ASSERT_FALSE(system) << c.os << " " << c.machine;
      EXPECT_EQ(system.error().text(), std::string("Tovrel has no keeper for ") + c.os + " on " + c.machine);
    }
  }
  // The Linux package is a single gzipped program, the macOS one a tar archive of an .app folder,
  // so the two are unpacked differently.
  EXPECT_EQ(packageOf("linux-amd64"), "tovrel-keeper-linux-amd64.gz");
  EXPECT_EQ(packageOf("darwin-arm64"), "tovrel-keeper-darwin-arm64.app.tar.gz");
}

// The host is static and outlives the single tests; the client, the runner and the temporary
// folder belong to one test, because gtest builds a new fixture object for each.
class InstallIntegration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { host_ = new TestHost(); }
  // host_ becomes null before the host is destroyed, so the pointer never refers to a deleted
  // host.
  static void TearDownTestSuite() { delete std::exchange(host_, nullptr); }
  void SetUp() override {
    ASSERT_TRUE(host_->running()) << host_->sshd().log();
    host_->reset();
    // A failed ASSERT inside connect() returns from connect() only, but gtest sees the fatal
    // failure and skips the test body, so no test runs with a null runner_.
    connect();
  }
  void TearDown() override {
    // gtest calls TearDown even when SetUp failed, and then client_ may still be null.
    if (client_) client_->close();
    host_->reset();
  }
  void connect() {
    if (client_) client_->close();
    auto client = host_->dial();
    ASSERT_TRUE(client) << client.error().text();
    client_ = *client;
    runner_ = std::make_unique<CountingRunner>(client_);
  }
  std::string root() const { return host_->home() + "/.local/share/tovrel"; }
  std::string at(const std::string& rel) const { return root() + "/" + rel; }
  // A folder of keeper files holding one for linux-amd64 made from `content`, gzipped.
  std::string keepersWith(const std::string& content, bool gzip = true) {
    // With gzip, the plain file is written first and the gzip command replaces it with the .gz
    // file. Without it, the content goes straight under the .gz name, which gives a package that
    // cannot be decompressed.
    std::string file = dir_.write(gzip ? "keepers/tovrel-keeper-linux-amd64" : "keepers/tovrel-keeper-linux-amd64.gz",
                                  content);
    if (gzip) sshc::testing::run("gzip -f " + file);
    return dir_.str() + "/keepers";
  }
  // What the host's own folder holds once the build is whole.
  void expectWhole(const std::string& build) {
    struct stat st{};
    ASSERT_EQ(::stat(at(build + "/tovrel-keeper").c_str(), &st), 0);
    // The mask 07777 keeps the setuid, setgid and sticky bits in the comparison, so the mode must
    // be exactly rwx for the owner and nothing for anyone else.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(fs::is_regular_file(at(build + "/.complete")));
    // read_symlink returns the stored text, so this also requires a relative link: the bare build
    // name, not a full path.
    EXPECT_EQ(fs::read_symlink(at("current")).string(), build);
    // Unpacking uses temporary names with this prefix; one left here would mean that the install
    // did not tidy up after itself.
    for (const auto& e : fs::directory_iterator(at(build)))
      EXPECT_FALSE(e.path().filename().string().starts_with(".tovrel-keeper.")) << e.path();
  }

  static TestHost* host_;
  base::testing::TempDir dir_{"install"};
  std::shared_ptr<sshc::Client> client_;
  std::unique_ptr<CountingRunner> runner_;
  const std::string build_ = keeperBuild();
};
TestHost* InstallIntegration::host_ = nullptr;

TEST_F(InstallIntegration, FirstCallInstallsLaterCallsOnlyProbe) {
  // A whole build nothing uses any more goes with the first install, whose
  // keeper's "builds" answer comes back with the install itself.
  fs::create_directories(at("old-build"));
  std::ofstream(at("old-build/.complete"));
  // What the test process creates belongs to the test's own user, so the whole home changes owner
  // before the installer works in it.
  sshc::testing::run("chown -R 4242:4242 " + host_->home());
  // Set to zero right before the call, so the count covers that one ensure and nothing earlier.
  runner_->sessions = 0;
  auto first = ensure(*runner_, NORVO_HOST_KEEPERS, build_);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_TRUE(first->uploaded);
  EXPECT_EQ(runner_->sessions, 3);  // probe, install, removal
  EXPECT_FALSE(fs::exists(at("old-build")));
  EXPECT_EQ(first->system, "linux-amd64");
  EXPECT_EQ(first->path, at(build_ + "/tovrel-keeper"));
  expectWhole(build_);
  // Running the installed file shows that its bytes survived the transfer, which its name, mode
  // and marker alone would not.
  EXPECT_EQ(sshc::testing::run(first->path + " version").output, "tovrel-keeper " + build_ + "\n");

  runner_->sessions = 0;
  auto second = ensure(*runner_, NORVO_HOST_KEEPERS, build_);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_FALSE(second->uploaded);
  EXPECT_EQ(second->path, first->path);
  EXPECT_EQ(runner_->sessions, 1);

  // A whole build that is not current is made current by the probe alone.
  fs::remove(at("current"));
  // The link dangles, as nothing called "another" exists. The probe has to replace the link itself
  // rather than follow it.
  fs::create_symlink("another", at("current"));
  runner_->sessions = 0;
  auto third = ensure(*runner_, NORVO_HOST_KEEPERS, build_);
  ASSERT_TRUE(third) << third.error().text();
  EXPECT_FALSE(third->uploaded);
  EXPECT_EQ(runner_->sessions, 1);
  EXPECT_EQ(fs::read_symlink(at("current")).string(), build_);

  // An interrupted install (no .complete) is uploaded again.
  fs::remove(at(build_ + "/.complete"));
  // The program and the current link are still in place; the missing marker alone makes ensure
  // upload again.
  auto again = ensure(*runner_, NORVO_HOST_KEEPERS, build_);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_TRUE(again->uploaded);
  expectWhole(build_);
}

// Every script runs as well whatever the user's login shell.
TEST_F(InstallIntegration, InstallsUnderEveryLoginShell) {
  for (const char* shell : {"/bin/dash", "/bin/bash", "/usr/bin/zsh", "/usr/bin/fish", "/usr/bin/tcsh"}) {
    SCOPED_TRACE(shell);
    host_->reset();
    host_->setShell(shell);
    // With an old build to remove, each shell has to run the removal script too, not just the
    // probe and the install.
    fs::create_directories(at("old-build"));  // removed after the install
    std::ofstream(at("old-build/.complete"));
    sshc::testing::run("chown -R 4242:4242 " + host_->home());
    auto first = ensure(*runner_, NORVO_HOST_KEEPERS, build_);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_TRUE(first->uploaded);
    expectWhole(build_);
    EXPECT_FALSE(fs::exists(at("old-build")));
    // This second call takes the probe's other branch, where the build is already whole.
    auto second = ensure(*runner_, NORVO_HOST_KEEPERS, build_);
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_FALSE(second->uploaded);
  }
}

// Hosts short of gzip or of a digest tool: the keeper travels plain, another
// tool checks it, or nothing does; a digest that differs stops the install.
TEST_F(InstallIntegration, HostsWithoutGzipOrDigestTools) {
  // Body of a fake digest tool. It prints a digest and a name and exits with 0, so a refusal has
  // to come from comparing digests and not from a tool that failed.
  const std::string wrongDigest = "echo 0000000000000000000000000000000000000000000000000000000000000000 \"$1\"";
  struct Case {
    const char* name;
    std::set<std::string> without;
    std::vector<std::pair<std::string, std::string>> tools;
    bool damaged;
  } cases[] = {
      {"no gzip: sent plain through cat", {"gzip"}, {}, false},
      {"no sha256sum: shasum checks", {"sha256sum"}, {}, false},
      {"no sha256sum, shasum disagrees", {"sha256sum"}, {{"shasum", wrongDigest}}, true},
      {"no digest tool: unchecked", {"sha256sum", "shasum"}, {}, false},
      {"sha256sum disagrees", {"gzip"}, {{"sha256sum", wrongDigest}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the reset, a build left whole by the previous case would satisfy the probe and
    // nothing would be uploaded or checked.
    host_->reset();
    host_->setPathWithout(c.without);
    for (const auto& [name, body] : c.tools) host_->addTool(name, body);
    auto ensured = ensure(*runner_, NORVO_HOST_KEEPERS, build_);
    if (c.damaged) {
      ASSERT_FALSE(ensured);
      // The text is the same whichever tool disagreed, and whether or not the host had gzip.
      EXPECT_EQ(ensured.error().text(), "installing the keeper: the keeper arrived damaged");
      EXPECT_FALSE(fs::exists(at(build_ + "/.complete")));
      EXPECT_FALSE(fs::exists(at(build_ + "/tovrel-keeper")));
      // The build folder itself stays, but with no program, marker or temporary file in it.
      // is_empty throws when the folder does not exist, so this line also requires that it does.
      EXPECT_TRUE(fs::is_empty(at(build_)));
      continue;
    }
    ASSERT_TRUE(ensured) << ensured.error().text();
    EXPECT_TRUE(ensured->uploaded);
    expectWhole(build_);
  }
}

// Errors are compared by their whole text, and no failure may leave the marker behind.
TEST_F(InstallIntegration, FailuresSayWhatWentWrong) {
  // Names that cannot name a folder are refused before any session opens.
  for (const char* bad : {"", "a b", "a/b", "a'b", "a\"b", ".", ".."}) {
    runner_->sessions = 0;
    auto refused = ensure(*runner_, NORVO_HOST_KEEPERS, bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().text(), "the build " + base::quote(bad) + " cannot name a folder");
    EXPECT_EQ(runner_->sessions, 0);
  }

  struct Case {
    const char* name;
    std::function<std::string()> setUp;  // the folder of keeper files
    std::string error;
  } cases[] = {
      {"a machine without a keeper",
       [&] {
         // Answers i686 to `uname -m` and Linux to any other call, a pair that systemOf refuses.
         host_->addTool("uname", "[ \"$1\" = -m ] && echo i686 || echo Linux");
         return std::string(NORVO_HOST_KEEPERS);
       },
       "Tovrel has no keeper for Linux on i686"},
      {"an empty home",
       [&] {
         host_->setEnvironment("HOME=\n");
         return std::string(NORVO_HOST_KEEPERS);
       },
       "the host's home is \"\""},
      {"no keeper file in the app", [&] { return dir_.str() + "/none"; },
       "the app has no keeper for this host: open " + dir_.str() +
           "/none/tovrel-keeper-linux-amd64.gz: no such file or directory"},
      {"not gzip", [&] { return keepersWith("not gzip at all", false); }, "gzip: incorrect header check"},
      {"another version",
       [&] { return keepersWith("#!/bin/sh\necho tovrel-keeper 9.9.9\n"); },
       "the installed keeper says \"tovrel-keeper 9.9.9\", want \"tovrel-keeper " + build_ + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_->reset();
    // Removes the package written by an earlier case, so each case sees only the keeper file it
    // made itself.
    fs::remove_all(dir_.str() + "/keepers");
    // Runs after the reset and the removal above, which would otherwise undo what it prepares.
    std::string keepers = c.setUp();
    auto failed = ensure(*runner_, keepers, build_);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), c.error);
    // This matters most for the keeper of another version, which unpacks and runs: with a marker,
    // the next probe would take it for a whole build.
    EXPECT_FALSE(fs::exists(at(build_ + "/.complete")));
  }
}

// A stand-in keeper in the new build's folder answers `builds` as each case needs.
TEST_F(InstallIntegration, RemoveOldKeepsWhatIsInUse) {
  const std::string build = "new-build";
  struct Case {
    const char* name;
    std::string answer;
    // Whether this answer lets the unused folders go; when false, nothing at all may be removed.
    bool removes;
  } cases[] = {
      {"builds in use listed", R"({"builds":["in-use"]})", true},
      {"an answer with an error", R"({"builds":[],"error":"this user's processes cannot be listed"})", false},
      {"a listed name with a slash", R"({"builds":["in-use","a/b"]})", false},
      {"a listed name of two dots", R"({"builds":[".."]})", false},
      {"not JSON", "builds: in-use", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_->reset();
    for (const char* folder : {"new-build", "in-use", "old", "stale", "fresh", ".hidden"})
      fs::create_directories(at(folder));
    for (const char* whole : {"new-build", "in-use", "old"}) std::ofstream(at(std::string(whole) + "/.complete"));
    std::ofstream(at("fresh/.tovrel-keeper.123")) << "half";
    // Neither stale nor fresh has the marker. Stale is made 20 minutes old, while fresh is new and
    // holds half a keeper, as an install still under way would.
    sshc::testing::run("touch -d '20 minutes ago' " + at("stale"));
    std::ofstream(at("notes.txt")) << "plain file";
    // The link does not protect its target: "old" is whole but not in use, so it goes although
    // current points at it.
    fs::create_symlink("old", at("current"));
    // The temporary stream closes at the end of the statement, so the script is complete on disk
    // before removeOld runs it.
    std::ofstream(at("new-build/tovrel-keeper")) << "#!/bin/sh\necho '" << c.answer << "'\n";
    fs::permissions(at("new-build/tovrel-keeper"), fs::perms::owner_all);
    sshc::testing::run("chown -R 4242:4242 " + host_->home());

    detail::removeOld(*runner_, build);
    // symlink_status looks at the link itself. A plain exists would follow current to "old" and
    // report it missing in the case where "old" is removed.
    for (const char* kept : {"new-build", "in-use", "fresh", ".hidden", "notes.txt", "current"})
      EXPECT_TRUE(fs::exists(fs::symlink_status(at(kept)))) << kept;
    // Both folders go or neither does: one bad name spoils the whole answer, even with a good
    // "in-use" beside it.
    EXPECT_EQ(fs::exists(at("old")), !c.removes);
    EXPECT_EQ(fs::exists(at("stale")), !c.removes);
  }
  // An empty keepers' root, or none, is left alone.
  host_->reset();
  detail::removeOld(*runner_, build);
  // removeOld must not create the root either when there is none.
  EXPECT_FALSE(fs::exists(root()));
}

// The macOS form runs here too, against a small bundle of the test's own.
TEST_F(InstallIntegration, BundlesUnpackIntoTheBuildFolder) {
  const std::string build = "bundle-1";
  fs::create_directories(dir_.str() + "/b/tovrel-keeper.app/Contents/MacOS");
  std::string program = dir_.write("b/tovrel-keeper.app/Contents/MacOS/tovrel-keeper",
                                   "#!/bin/sh\necho tovrel-keeper " + build + "\n");
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                               fs::perms::group_exec | fs::perms::others_exec);
  std::string archive = dir_.str() + "/tovrel-keeper-darwin-arm64.app.tar.gz";
  // With -C, names in the archive begin at tovrel-keeper.app and not at the path of the temporary
  // folder.
  ASSERT_EQ(sshc::testing::run("tar -czf " + archive + " -C " + dir_.str() + "/b tovrel-keeper.app").status, 0);

  // upload is called directly, because ensure would choose the package by the host's own answer,
  // which is linux-amd64 here.
  auto placed = detail::upload(*runner_, archive, "darwin-arm64", build, true);
  ASSERT_TRUE(placed) << placed.error().text();
  // The link gives a bundle the same <build>/tovrel-keeper path that a plain program has. Its
  // target is relative to the build folder.
  EXPECT_EQ(fs::read_symlink(at(build + "/tovrel-keeper")).string(), "tovrel-keeper.app/Contents/MacOS/tovrel-keeper");
  EXPECT_TRUE(fs::is_regular_file(at(build + "/tovrel-keeper.app/Contents/MacOS/tovrel-keeper")));
  EXPECT_TRUE(fs::is_regular_file(at(build + "/.complete")));
  EXPECT_EQ(fs::read_symlink(at("current")).string(), build);
  auto leftovers = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(at(build))) n += e.path().filename().string().starts_with(".tovrel-keeper.");
    return n;
  };
  EXPECT_EQ(leftovers(), 0);

  // A damaged archive leaves neither the temporary folder nor the archive.
  host_->addTool("shasum", "echo 0000 \"$3\"");
  // The first upload left a marker; with it gone, the last check shows that a failed upload does
  // not write one.
  fs::remove(at(build + "/.complete"));
  auto damaged = detail::upload(*runner_, archive, "darwin-arm64", build, true);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().text(), "installing the keeper: the keeper arrived damaged");
  EXPECT_EQ(leftovers(), 0);
  EXPECT_FALSE(fs::exists(at(build + "/.complete")));
}

}  // namespace
}  // namespace norvo::install
