// Start as the app fills it, the app's folders, this device's name and
// identifier, and the key comments.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/private_file.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "corebridge/coding.h"
#include "platform/app_folders.h"
#include "platform/defaults.h"
#include "platform/owner_check.h"
#include "platform/secret_store.h"
#include "session/terminal_session.h"
#include "session/testing/protoc.h"
#include "session/testing/recording_link.h"

namespace norvo::session {
namespace {

namespace fs = std::filesystem;

// Replaces the text of a file that exists, which the tests below use to change a file between two
// checks. A new file gets no execute permission, so a keeper needs one set afterwards.
void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Uses lstat, so a symbolic link is reported by its own mode and not by its target's. The mask
// leaves the nine permission bits, printed as three octal digits: a folder with st_mode 040750
// gives "750".
std::string modeOf(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  char text[8];
  std::snprintf(text, sizeof text, "%03o", st.st_mode & 0777);
  return text;
}

TEST(StartParts, BuildNameComesFromTheKeepersBuildFileElseTheVersions) {
  base::testing::TempDir dir("nv-build");
  // An unset `file` means that there is no "host-keepers" folder at all, while a blank one means
  // that the build file is there but trims to nothing. Both must end in the version pair, and with
  // two empty versions just the "+" is left.
  struct Case {
    std::optional<std::string> file;
    std::string version, bundleVersion, build;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "2.1", "57", "2.1+57"},
      {std::nullopt, "", "", "+"},
      {" \n\t\r\n", "2.1", "57", "2.1+57"},
      {"  kb-2026.12 \n", "2.1", "57", "kb-2026.12"},
  };
  const fs::path keeper = dir.path() / "libexec/norvo/tovrel-keeper";
  writeFile(keeper, "#!/bin/sh\n");
  // Without the execute bit keeperPath would pass the keeper over, the host keepers would not be
  // looked for, and the row that expects "kb-2026.12" would get "2.1+57".
  fs::permissions(keeper, fs::perms::owner_all);
  for (const Case& c : cases) {
    // Each row starts without the folder, so a build file written for one row can't answer for the
    // next.
    fs::remove_all(keeper.parent_path() / "host-keepers");
    if (c.file) writeFile(keeper.parent_path() / "host-keepers" / "build", *c.file);
    AppBundle bundle{c.version, c.bundleVersion, {keeper.string()}};
    EXPECT_EQ(buildName(bundle), c.build);
  }
  // The build file is in place and readable here, but the bundle's one candidate does not exist.
  // The file is reached through the keeper alone, so it must not be used.
  writeFile(keeper.parent_path() / "host-keepers" / "build", "kb-1");
  EXPECT_EQ(buildName(AppBundle{"2.1", "57", {(dir.path() / "none").string()}}), "2.1+57")
      << "without a keeper there are no host keepers to name";
}

TEST(StartParts, TildePathWritesPathsUnderHome) {
  // "/Users/meg" shares its first nine characters with the home but is no path below it. A home of
  // "/" or none at all turns shortening off. A trailing slash is kept: "/Users/me/" minus its
  // first nine characters leaves "/", hence "~/".
  const std::vector<std::array<std::string, 3>> cases = {
      {"/Users/me", "/Users/me", "~"},         {"/Users/me/src", "/Users/me", "~/src"},
      {"/Users/meg", "/Users/me", "/Users/meg"}, {"/Users/me/src", "/", "/Users/me/src"},
      {"/Users/me", "", "/Users/me"},           {"/Users/me/", "/Users/me", "~/"},
  };
  for (const auto& [path, home, expected] : cases) EXPECT_EQ(tildePath(path, home), expected) << path << " in " << home;
}

TEST(StartParts, TheKeeperIsTheFirstExecutableCandidate) {
  base::testing::TempDir dir("nv-keeper");
  const std::string plain = (dir.path() / "plain").string(), runnable = (dir.path() / "runnable").string();
  writeFile(plain, "x");
  writeFile(runnable, "#!/bin/sh\n");
  fs::permissions(runnable, fs::perms::owner_all);
  fs::create_directories(dir.path() / "folder");
  // Each candidate fails a different test: the first does not exist, the second has no execute
  // permission, and the third is a folder, whose execute bits mean something else.
  EXPECT_EQ(keeperPath({(dir.path() / "missing").string(), plain, (dir.path() / "folder").string()}), std::nullopt);
  EXPECT_EQ(keeperPath({plain, runnable}), runnable);
}

TEST(StartParts, KeyCommentsTurnEveryBlankAndControlIntoADash) {
  // Characters are replaced, not bytes: the no-break space and the line separator take several
  // bytes in UTF-8 yet give one dash each, and accented letters stay. A run is not merged, so a
  // newline and a space give "--". A byte that is not valid UTF-8 becomes a dash too. The text
  // with a NUL needs its length of 5, as the constructor would otherwise stop at the NUL.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Ana's laptop", "Ana's-laptop"},
      {"a\tb\nc\rd", "a-b-c-d"},
      {"evil\n ssh-ed25519 AAAA", "evil--ssh-ed25519-AAAA"},
      {"nb\u00a0sp\u2028x", "nb-sp-x"},
      {"caf\u00e9 \u00fcber", "caf\u00e9-\u00fcber"},
      {std::string("nul\0x", 5), "nul-x"},
      {"bad\xff", "bad-"},
  };
  for (const auto& [name, comment] : cases) EXPECT_EQ(commentSafe(name), comment);
  EXPECT_EQ(loginKeyComment("Norvo", "my box"), "Norvo on my-box");
  EXPECT_EQ(listingKeyComment("Norvo", "my\nbox"), "Norvo listing on my-box");
}

TEST(AppFolders, TheSupportFolderIsMadePrivateAndABadOneIsRefused) {
  base::testing::TempDir dir("nv-support");
  const fs::path data = dir.path() / "data";
  // An absolute data folder wins over the home, so "/nowhere" must not show up in the result.
  // Neither "data" nor "data/norvo" exists yet, which lets the modes below show how both are made.
  auto made = platform::supportFolderFor({false, std::nullopt, data.string(), "/nowhere"});
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(*made, (data / "norvo").string());
  EXPECT_EQ(modeOf(data / "norvo"), "700");
  EXPECT_EQ(modeOf(data), "700") << "missing parents are made private too";

  auto home = platform::supportFolderFor({false, std::nullopt, "relative/data", (dir.path() / "home").string()});
  ASSERT_TRUE(home);
  EXPECT_EQ(*home, (dir.path() / "home/.local/share/norvo").string()) << "a relative XDG_DATA_HOME is ignored";

  struct Bad {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string error;
  };
  // Each `make` puts something unsuitable where the support folder would go, and `error` is the
  // part of the refusal that must name the reason. The modes are set with chmod because the mode a
  // folder is created with depends on the umask.
  const std::vector<Bad> bad = {
      {"open to the group", [](const fs::path& p) { fs::create_directories(p); ::chmod(p.c_str(), 0750); },
       "is open to other users (mode 750)"},
      {"a link", [&](const fs::path& p) { fs::create_directories(dir.path() / "elsewhere"); fs::create_directory_symlink(dir.path() / "elsewhere", p); },
       "is a symbolic link"},
      {"a file", [](const fs::path& p) { writeFile(p, ""); }, "is not a folder"},
      {"another user's", [](const fs::path& p) { fs::create_directories(p); ::chmod(p.c_str(), 0700); (void)::chown(p.c_str(), 65534, 65534); },
       "belongs to another user"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    // Giving a folder to another user takes root. For other users the chown fails and the folder
    // stays their own with mode 700, which is a good folder, so the row would not test a refusal.
    if (b.name == "another user's" && ::getuid() != 0) continue;
    // The row's index names its folder, so the second row works in "bad-1". The subtraction needs
    // `b` to be a reference into `bad`; a copy would have an unrelated address.
    const fs::path base = dir.path() / ("bad-" + std::to_string(&b - bad.data()));
    fs::create_directories(base);
    b.make(base / "norvo");
    auto refused = platform::supportFolderFor({false, std::nullopt, base.string(), ""});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find(b.error), std::string::npos) << refused.error().text();
    EXPECT_FALSE(fs::exists(base / "norvo" / "known_hosts"));
  }
}

TEST(AppFolders, TheTestHostFolderIsFreshAndGoesBeforeDemoMode) {
  // The folder lives as long as the process, so it is made in one that
  // this test removes; no other test of this process asks for it.
  base::testing::TempDir tmp("nv-test-host");
  std::string first;
  {
    base::testing::ScopedEnv tmpdir("TMPDIR", tmp.str());
    auto made = platform::supportFolderFor({true, "/demo/base", "/data", "/home/me"});
    ASSERT_TRUE(made) << made.error().text();
    first = *made;
  }
  // TMPDIR is back to its former value and the other inputs have changed, so an equal path shows
  // that the first answer was kept and not worked out again.
  auto again = platform::supportFolderFor({true, std::nullopt, "", ""});
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(first, *again) << "one folder per process";
  const fs::path base = fs::path(first).parent_path();
  EXPECT_EQ(base.parent_path(), tmp.path());
  EXPECT_TRUE(base.filename().string().starts_with("test-host-" + std::to_string(::getpid()) + "-"));
  // The end of the name differs from run to run, so its length is compared: the X's stand for six
  // characters and are not looked for themselves.
  EXPECT_EQ(base.filename().string().size(), std::string("test-host-" + std::to_string(::getpid()) + "-XXXXXX").size());
  EXPECT_EQ(modeOf(base), "700");

  base::testing::TempDir dir("nv-demo");
  // The demo base wins over both the data folder and the home, neither of which is a path this
  // test has made.
  auto demo = platform::supportFolderFor({false, dir.path().string(), "/data", "/home/me"});
  ASSERT_TRUE(demo);
  EXPECT_EQ(*demo, (dir.path() / "support/norvo").string());
}

// Tests build several DeviceName objects or sessions over the same `defaults_`: a later one sees
// what an earlier one stored, as a new launch of the app would.
class DeviceTest : public ::testing::Test {
 protected:
  base::testing::TempDir dir_{"nv-device"};
  std::shared_ptr<platform::MemoryDefaults> defaults_ = std::make_shared<platform::MemoryDefaults>();
};

TEST_F(DeviceTest, TheNameIsTheCustomOneElseThePrettyHostNameElseTheHostName) {
  const std::string info = (dir_.path() / "machine-info").string();
  DeviceName name(defaults_, info);
  // gethostname need not end a cut-off name with a NUL. The zeroed buffer and the length of one
  // less than its size make sure that there is one.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  EXPECT_EQ(name.name(), host);
  // The object was built before this file existed, so name() has to read the file when it is
  // asked. In the file the inner quotes are written as \" and must come out as plain quotes.
  writeFile(info, "ICON_NAME=computer\nPRETTY_HOSTNAME=\"Ana's \\\"big\\\" box\"\nCHASSIS=desktop\n");
  EXPECT_EQ(name.name(), "Ana's \"big\" box");
  // Two quoted pieces side by side join as in a shell: 'it' and 's here' give "its here", without
  // an apostrophe.
  writeFile(info, "PRETTY_HOSTNAME='it''s here'\n");
  EXPECT_EQ(name.name(), "its here");
  defaults_->setString("app.deviceName", " \t\n");
  EXPECT_EQ(DeviceName(defaults_, info).name(), "its here") << "a blank custom name counts as none";
  defaults_->setString("app.deviceName", "  work laptop\r\n");
  EXPECT_EQ(DeviceName(defaults_, info).name(), "work laptop");
}

// Assigning a name: stored trimmed (or removed when nothing is left), the
// name trimmed, while the assigned text stays as typed until the next start.
TEST_F(DeviceTest, AnAssignedNameIsStoredTrimmedAndKeptAsTyped) {
  const std::string info = (dir_.path() / "machine-info").string();
  writeFile(info, "PRETTY_HOSTNAME=desk\n");
  struct Row {
    std::string assigned;
    std::optional<std::string> stored;
    std::string name;
  };
  const std::vector<Row> rows = {
      {"  work laptop\r\n", "work laptop", "work laptop"},
      {"\xC2\xA0\xE2\x80\x83" "Ana" "\xE3\x80\x80\xE2\x80\xA8\n", "Ana", "Ana"},  // no-break, em and ideographic spaces
      {"Bob's\tbox", "Bob's box", "Bob's box"},
      {" \t\n\xE2\x80\xA9", std::nullopt, "desk"},
      {"", std::nullopt, "desk"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.assigned);
    // An earlier name is stored first, so that a blank assignment has something to remove. With an
    // empty store, doing nothing would look the same as removing the entry.
    defaults_->setString("app.deviceName", "earlier");
    DeviceName name(defaults_, info);
    name.setCustomName(row.assigned);
    EXPECT_EQ(defaults_->getString("app.deviceName"), row.stored);
    EXPECT_EQ(name.name(), row.name);
    EXPECT_EQ(name.customName(), row.assigned);
    // A second object over the same store stands for the next start. It knows just the trimmed
    // text, so "  work laptop\r\n" comes back as "work laptop", and a removed name comes back
    // empty.
    DeviceName next(defaults_, info);
    EXPECT_EQ(next.customName(), row.stored.value_or(""));
    EXPECT_EQ(next.name(), row.name);
  }
}

// The same text twice: stored twice and told to every listener twice, while
// observers hear only of a change.
TEST_F(DeviceTest, TheSameNameTwiceIsStoredAndToldTwiceButObservedOnce) {
  DeviceName name(defaults_, (dir_.path() / "none").string());
  std::vector<std::string> first, second;
  name.addListener([&](const std::string& n) { first.push_back(n); });
  name.addListener([&](const std::string& n) { second.push_back(n); });
  int observed = 0;
  auto watch = name.subscribe([&] { ++observed; });
  // Writes are counted from here, so those made while setting up don't matter.
  const std::size_t writes = defaults_->writes();
  name.setCustomName(" lab ");
  name.setCustomName(" lab ");
  EXPECT_EQ(defaults_->writes(), writes + 2);
  EXPECT_EQ(first, (std::vector<std::string>{"lab", "lab"}));
  EXPECT_EQ(second, first);
  EXPECT_EQ(observed, 1);
  // Observers follow the text as typed: " lab " to "lab" is a change to them, although the trimmed
  // name is "lab" both times. The repeated " lab " above was none.
  name.setCustomName("lab");
  EXPECT_EQ(observed, 2) << "another text, though the same name";
}

// Without a name of the user's, the computer's: what systemd-hostnamed calls
// it where it answers, else its host name.
TEST_F(DeviceTest, WithoutANameTheComputersNameStands) {
  // Gives what a shell command prints, without the newlines at its end. A command that can't be
  // run or exits with a failure gives no value, which keeps a missing tool apart from one that
  // prints nothing.
  auto output = [](const char* command) -> std::optional<std::string> {
    FILE* pipe = ::popen(command, "r");
    if (pipe == nullptr) return std::nullopt;
    std::string out;
    std::array<char, 256> buf{};
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) out.append(buf.data(), n);
    if (::pclose(pipe) != 0) return std::nullopt;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  // A failed command and an empty pretty name are treated alike, as both mean that the plain host
  // name should be used.
  std::string expected = output("hostnamectl --pretty 2>/dev/null").value_or("");
  if (expected.empty()) expected = output("hostname").value_or("");
  ASSERT_FALSE(expected.empty());
  // No file path is passed here, so the answer depends on the machine that runs the test. That is
  // why the expected name is asked of its own tools and not written down.
  EXPECT_EQ(DeviceName(defaults_).name(), expected);
}

TEST_F(DeviceTest, TheDeviceIDIsMadeOnceAndKept) {
  // Sessions made here have a queue and a link of their own and share just the defaults, so an
  // identifier can pass from one to the next through the store alone.
  auto makeSession = [&] {
    TerminalSession::Options options;
    options.queue = std::make_shared<platform::ManualMainQueue>();
    options.defaults = defaults_;
    options.makeLink = [](CoreLink::Handler h) {
      return std::make_unique<testing::RecordingLink>(h, std::make_shared<testing::Sent>(), std::make_shared<bool>(false));
    };
    return TerminalSession::make(std::move(options));
  };
  // An empty stored identifier must count as none and be replaced, not be handed out.
  defaults_->setString("app.deviceID", "");
  const std::string made = makeSession()->deviceID();
  // This is the shape of a UUID's text: 32 hex digits and 4 hyphens make 36 characters. After 8
  // digits, a hyphen, 4 digits and a hyphen, index 14 holds the version, 4 for a random one.
  EXPECT_EQ(made.size(), 36u);
  EXPECT_EQ(made[14], '4');
  EXPECT_EQ(defaults_->getString("app.deviceID"), made);
  auto next = makeSession();
  EXPECT_EQ(next->deviceID(), made) << "the next launch reads the same value";
  const std::size_t writes = defaults_->writes();
  EXPECT_EQ(next->deviceID(), made);
  EXPECT_EQ(defaults_->writes(), writes);
}

// The session started against a recording door in a home of its own.
class StartTest : public ::testing::Test {
 protected:
  std::shared_ptr<TerminalSession> make(AppBundle bundle,
                                        std::optional<identity::KeychainIdentityStore::Backing> keys = std::nullopt) {
    TerminalSession::Options options;
    options.keys = std::move(keys);
    options.queue = queue_;
    options.defaults = defaults_;
    options.bundle = std::move(bundle);
    options.makeLink = [this](CoreLink::Handler h) { return std::make_unique<testing::RecordingLink>(h, sent_, running_); };
    return TerminalSession::make(std::move(options));
  }

  // Members are built in the order they are declared, so the folder must come before the variables
  // that use its path. They are destroyed in reverse, so the environment is restored before the
  // folder goes. The variables are set before a test makes its session, which keeps it out of the
  // real user's files.
  base::testing::TempDir dir_{"nv-start"};
  base::testing::ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
  base::testing::ScopedEnv home_{"HOME", (dir_.path() / "home").string()};
  base::testing::ScopedEnv languages_{"LANGUAGE", "en_GB:de"};
  // The value has an equals sign of its own, which shows that an entry reaches `Start` whole and
  // is not cut at the second one.
  base::testing::ScopedEnv mark_{"NORVO_START_MARK", "seen=1"};
  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<platform::MemoryDefaults> defaults_ =
      std::make_shared<platform::MemoryDefaults>(std::map<std::string, platform::Defaults::Value>{
          {"app.deviceName", std::string("test box")}, {"app.deviceID", std::string("DEV-1")}});
  // `sent_` and `running_` are handed to the link of each session a test makes, so a second
  // session in the same test adds to the first one's record and finds its flag.
  std::shared_ptr<testing::Sent> sent_ = std::make_shared<testing::Sent>();
  std::shared_ptr<bool> running_ = std::make_shared<bool>(false);
};

TEST_F(StartTest, StartCarriesTheAppsFieldsAsProtocReadsThem) {
  writeFile(dir_.path() / "libexec/norvo/host-keepers/build", "kb-9\n");
  const fs::path keeper = dir_.path() / "libexec/norvo/tovrel-keeper";
  writeFile(keeper, "#!/bin/sh\n");
  fs::permissions(keeper, fs::perms::owner_all);
  auto session = make({"0.1.0", "7", {keeper.string()}});
  session->start();
  auto starts = sent_->of(cv1::AppToCore::kStart);
  ASSERT_EQ(starts.size(), 1u);
  // The message is compared as the text protoc prints, so a value has to appear under its field's
  // name in the schema. The lines are looked up one at a time, so their order does not matter.
  const std::string text = testing::decodedByProtoc(starts[0], dir_.path());
  const std::string support = (dir_.path() / "data/norvo").string();
  const std::string home = (dir_.path() / "home").string();
  for (const std::string& line : std::vector<std::string>{
           "app_name: \"Norvo\"", "app_version: \"0.1.0\"", "keeper_path: \"" + keeper.string() + "\"",
           "keepers_folder: \"Tovrel\"", "keepers_override: \"TOVREL_RUNTIME_DIR\"",
           "integration_dir: \"" + support + "/shell-integration\"", "preferred_languages: \"en-GB\"",
           "preferred_languages: \"de\"", "build: \"kb-9\"", "crash_file: \"" + support + "/core-crash.log\"",
           "ssh_dir: \"" + home + "/.ssh\"", "known_hosts: \"" + support + "/known_hosts\"",
           "host_keepers: \"" + (keeper.parent_path() / "host-keepers").string() + "\"", "device_name: \"test box\"",
           "device_id: \"DEV-1\"", "device_home: \"" + home + "\"", "device_downloads: \"" + home + "/Downloads\"",
           "environment: \"NORVO_START_MARK=seen=1\"", "environment: \"LANGUAGE=en_GB:de\""}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  // The text format leaves out fields that are not set, so a name that is nowhere in the text
  // shows that the field was not filled.
  for (const std::string absent : {"memory_limit", "device_key", "listing_key", "retired_device_keys"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent << " goes without keys in this build";
  EXPECT_EQ(modeOf(support), "700");
  EXPECT_EQ(starts[0].start().device_trash(), "");
}

TEST_F(StartTest, WithoutKeeperBuildFileOrSafeFolderStartStillGoes) {
  const fs::path data = dir_.path() / "data";
  // The folder exists beforehand with mode 755, so it is refused and `support` has no value.
  // `Start` then goes out without the paths that are built on it.
  fs::create_directories(data / "norvo");
  ::chmod((data / "norvo").c_str(), 0755);
  std::vector<std::string> faults;
  auto previous = platform::setSystemLogSink([&](auto level, auto, auto, std::string_view text) {
    if (level == platform::SystemLogLevel::fault) faults.emplace_back(text);
  });
  auto session = make({"2.1", "57", {(dir_.path() / "none").string()}});
  session->start();
  // The former sink is put back before the first ASSERT, which can leave the test early. The sink
  // refers to the local `faults` and must not outlive it.
  platform::setSystemLogSink(std::move(previous));
  auto starts = sent_->of(cv1::AppToCore::kStart);
  ASSERT_EQ(starts.size(), 1u);
  const cv1::Start& start = starts[0].start();
  EXPECT_EQ(start.keeper_path(), "");
  EXPECT_EQ(start.build(), "2.1+57");
  EXPECT_EQ(start.host_keepers(), "");
  EXPECT_EQ(start.integration_dir(), "") << "nothing goes into a folder others can reach";
  EXPECT_EQ(start.known_hosts(), "");
  EXPECT_EQ(start.crash_file(), "");
  // Several fields go without a value because of the one refused folder, but the refusal is logged
  // once and not for each of them.
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_NE(faults[0].find("is open to other users"), std::string::npos);
  EXPECT_EQ(modeOf(data / "norvo"), "755") << "an existing folder keeps its mode";
}

TEST_F(StartTest, RenamingTheDeviceSendsTheNameEachTime) {
  auto session = make(AppBundle{});
  session->start();
  // Drops `Start` and whatever else was recorded so far, so that the count below covers the
  // renames alone.
  sent_->clear();
  session->deviceName().setCustomName("desk");
  session->deviceName().setCustomName("desk");
  auto names = sent_->of(cv1::AppToCore::kSetDeviceName);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1].set_device_name().name(), "desk");

  // The device is called "desk" by now. A terminal held under that same name belongs to another
  // device with an equal name, so it is told apart as "another desk". An empty holder stays empty
  // and other names pass unchanged.
  tv1::KeptTerminal kept;
  kept.set_held_by("desk");
  EXPECT_EQ(session->holderName(kept), "another desk");
  kept.set_held_by("");
  EXPECT_EQ(session->holderName(kept), "");
  kept.set_held_by("phone");
  EXPECT_EQ(session->holderName(kept), "phone");
}

TEST_F(StartTest, TheShellSettingIsReadForLaterTerminals) {
  auto session = make(AppBundle{});
  session->readShellIntegration();
  EXPECT_TRUE(session->shellIntegration()) << "absent reads true";
  // Changing the stored value is followed by another read, as the session answers with the value
  // it last read.
  defaults_->setBool("terminal.shellIntegration", false);
  session->readShellIntegration();
  EXPECT_FALSE(session->shellIntegration());
}

TEST_F(StartTest, TheKeysGoIntoStartAndSignWhenAskedAndApproved) {
  auto owner = std::make_shared<platform::ScriptedOwnerCheck>();
  identity::KeychainIdentityStore::Backing keys{platform::makeFileSecretStore((dir_.path() / "secrets").string()), owner};
  // The tab must become a dash inside the key comments, while the apostrophe stays: "Ana's\tbox"
  // gives "Ana's-box".
  defaults_->setString("app.deviceName", "Ana's\tbox");
  auto session = make(AppBundle{}, keys);
  session->start();
  auto starts = sent_->of(cv1::AppToCore::kStart);
  ASSERT_EQ(starts.size(), 1u);
  const cv1::Start& start = starts[0].start();
  ASSERT_TRUE(session->identity());
  EXPECT_EQ(start.device_key(), session->identity()->authorizedKey());
  EXPECT_TRUE(start.device_key().ends_with(" Norvo on Ana's-box")) << start.device_key();
  EXPECT_TRUE(start.listing_key().ends_with(" Norvo listing on Ana's-box")) << start.listing_key();
  EXPECT_NE(start.device_key(), start.listing_key());

  // Hands the session one signing question as the core would and then runs the queue, so work
  // posted there is done before the next question comes. The answers below are therefore compared
  // by position.
  auto ask = [&](std::uint64_t id, bool listing, bool forwarded) {
    cv1::CoreToApp m;
    m.mutable_question()->set_id(id);
    m.mutable_question()->set_host("me@far");
    m.mutable_question()->mutable_sign()->set_data("challenge");
    m.mutable_question()->mutable_sign()->set_listing(listing);
    m.mutable_question()->mutable_sign()->set_forwarded(forwarded);
    session->handle(m);
    queue_->runPending();
  };
  // Two replies are scripted for three questions. The listing question must use neither, so the
  // approval goes to question 2 and the refusal to question 3. Had the first one asked the owner,
  // it would have used up the approval.
  owner->answer(true);
  owner->answer(false);
  ask(1, true, false);
  ask(2, false, false);
  ask(3, false, true);
  auto answers = sent_->of(cv1::AppToCore::kAnswer);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_FALSE(answers[0].answer().signature().empty()) << "the listing key signs without asking";
  EXPECT_FALSE(answers[1].answer().signature().empty());
  EXPECT_TRUE(answers[2].answer().cancel()) << "the owner declined";
  // The owner is told what the signature is for: connecting to the host, or letting that host sign
  // data when the request is forwarded. Two reasons for three questions also confirm that the
  // listing key did not ask.
  EXPECT_EQ(owner->reasons(), (std::vector<std::string>{"connect to me@far", "let me@far sign data with this device's key"}));
}

// A keyring that answers only when the test lets it: the folder store behind
// a gate, failing as a silent keyring does while `silent`.
class GatedStore final : public platform::SecretStore {
 public:
  explicit GatedStore(std::string folder) : inner_(platform::makeFileSecretStore(std::move(folder))) {}
  std::string_view backEnd() const override { return "secret-service"; }
  // Says that a lookup may block, which is what makes the session read its keys away from the
  // caller's thread.
  bool answersAtOnce() const override { return false; }
  void tryAgain() override { ++triedAgain; }
  // The flag is set under the lock that find() waits with, so a waiting lookup can't miss the
  // change. The gate does not close again, and a lookup that comes later passes straight through.
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    opened_.notify_all();
  }
  base::Result<std::optional<platform::SecretItem>> find(const platform::SecretKey& key) override {
    // wait() gives the lock up while it sleeps, so open() can get in from the test's thread.
    // `silent` is looked at after the gate, so a silent store has to be opened as well before it
    // fails.
    std::unique_lock lock(mu_);
    opened_.wait(lock, [this] { return open_; });
    if (silent) return std::unexpected(platform::secretError(platform::SecretCode::kUnreachable, "the keyring did not answer"));
    return inner_->find(key);
  }
  // Adding, updating and removing pass straight to the folder store. The gate and `silent` act on
  // lookups alone.
  base::Status add(const platform::SecretKey& key, std::string_view label, std::string_view value) override {
    return inner_->add(key, label, value);
  }
  base::Status update(const platform::SecretKey& key, std::string_view value) override { return inner_->update(key, value); }
  base::Status remove(const platform::SecretKey& key) override { return inner_->remove(key); }

  // Atomic because the test changes and reads these on its own thread while lookups run on
  // another.
  std::atomic<bool> silent = false;
  std::atomic<int> triedAgain = 0;

 private:
  std::unique_ptr<platform::SecretStore> inner_;
  std::mutex mu_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Runs the main queue until `done`, for 20 seconds at most: the keys come
// from a thread of their own.
bool runUntil(platform::ManualMainQueue& queue, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    queue.runPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A keyring that may take its time is asked off the caller's thread: start()
// returns at once, what is sent meanwhile follows Start in order, and the
// keys arrive in Start. One that did not answer leaves the keys' problem to
// show, and reading them again gives them to the core.
TEST_F(StartTest, AKeyringThatTakesItsTimeHoldsStartButNotTheCaller) {
  auto gated = std::make_shared<GatedStore>((dir_.path() / "secrets").string());
  auto session = make(AppBundle{}, identity::KeychainIdentityStore::Backing{gated, nullptr});
  int told = 0;
  session->onKeys = [&] { ++told; };
  session->start();
  // The gate is still closed, so the lookup can't have finished, and this check does not depend on
  // which thread is faster. The session already counts as running, and the rename below falls into
  // this wait.
  EXPECT_TRUE(sent_->of(cv1::AppToCore::kStart).empty()) << "Start waits for the keys";
  EXPECT_TRUE(session->coreRunning());
  session->deviceName().setCustomName("desk");
  gated->open();
  ASSERT_TRUE(runUntil(*queue_, [&] { return told == 1; }));
  ASSERT_GE(sent_->messages().size(), 2u);
  EXPECT_TRUE(sent_->messages()[0].has_start());
  EXPECT_TRUE(sent_->messages()[1].has_set_device_name()) << "what waited goes after Start";
  ASSERT_TRUE(session->identity());
  EXPECT_EQ(sent_->messages()[0].start().device_key(), session->identity()->authorizedKey());
  EXPECT_FALSE(session->keysProblem());

  // Silent, then answering: the problem, then the keys through SetDeviceKeys.
  auto silentStore = std::make_shared<GatedStore>((dir_.path() / "secrets").string());
  silentStore->silent = true;
  // Opened from the start, so that the lookup fails at once with "did not answer" instead of
  // waiting at the gate.
  silentStore->open();
  auto second = make(AppBundle{}, identity::KeychainIdentityStore::Backing{silentStore, nullptr});
  int secondTold = 0;
  second->onKeys = [&] { ++secondTold; };
  sent_->clear();
  *running_ = false;  // the recording door of the first session
  second->start();
  ASSERT_TRUE(runUntil(*queue_, [&] { return secondTold == 1; }));
  // Start goes out even when the keys could not be read, with an empty key. at(0) throws if none
  // was sent, which fails the test without reading past the end.
  EXPECT_EQ(sent_->of(cv1::AppToCore::kStart).at(0).start().device_key(), "");
  ASSERT_TRUE(second->keysProblem());
  EXPECT_NE(second->keysProblem()->find("did not answer"), std::string::npos);
  silentStore->silent = false;
  bool done = false;
  // Start has already gone, so the keys found on this second try have to travel in a SetDeviceKeys
  // message. The store is told to try again once, and onKeys reports a second time.
  second->readKeysAgain([&] { done = true; });
  ASSERT_TRUE(runUntil(*queue_, [&] { return done; }));
  EXPECT_EQ(silentStore->triedAgain, 1);
  EXPECT_EQ(secondTold, 2);
  EXPECT_FALSE(second->keysProblem());
  auto keys = sent_->of(cv1::AppToCore::kSetDeviceKeys);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].set_device_keys().device_key(), second->identity()->authorizedKey());
  EXPECT_FALSE(keys[0].set_device_keys().listing_key().empty());
}

}  // namespace
}  // namespace norvo::session
