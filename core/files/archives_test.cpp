// Archives made and unpacked on a loopback host by each program a host may
// have (the others hidden from the test user's PATH), and a corpus of
// hostile archives made with Python's zipfile and tarfile: nothing they
// hold may land outside the archive's folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <set>
#include <thread>

#include "base/testing/temp_dir.h"
#include "core/files/host.h"
#include "core/files/names.h"
#include "core/files/testing/hosts.h"

namespace norvo::files {
namespace {

namespace fs = std::filesystem;
using sshc::testing::kTestUid;
using namespace std::chrono_literals;

TEST(ArchiveNames, KindsAndWithin) {
  struct Kind {
    const char* name;
    const char* suffix;
    bool zip;
  } kinds[] = {
      {"a.zip", ".zip", true},          {"PHOTOS.TAR.GZ", ".TAR.GZ", false}, {"x.tar.zst", ".tar.zst", false},
      {"x.tgz", ".tgz", false},         {"x.tar", ".tar", false},            {".zip", "", false},
      {"archive.rar", "", false},       {"a.TBZ2", ".TBZ2", false},          {"tar", "", false},
  };
  // The suffix comes back in the name's own spelling while the match ignores case: "PHOTOS.TAR.GZ"
  // has 13 characters, 7 of them suffix, so substr(6) gives ".TAR.GZ". A bare ".zip" has no stem
  // before its suffix and counts as no archive.
  for (const auto& k : kinds) {
    auto got = archiveKind(k.name);
    EXPECT_EQ(got.suffix, k.suffix) << k.name;
    EXPECT_EQ(got.zip, k.zip) << k.name;
  }
  EXPECT_TRUE(within("/r", "/r/a", "../b"));
  EXPECT_TRUE(within("/r", "/r", "."));
  // An absolute text is refused even where it names a place below the root.
  EXPECT_FALSE(within("/r", "/r", "/r/a"));
  EXPECT_FALSE(within("/r", "/r/a", "../../x"));
  // "../rx" resolves to "/rx", which begins with "/r" but not with "/r/". The check needs that
  // slash to tell a sibling from a child.
  EXPECT_FALSE(within("/r", "/r", "../rx"));
  // Lexically a link through another link looks inside; the unpacked tree decides.
  EXPECT_TRUE(within("/r", "/r", "L/.."));
}

// One way a host may be equipped: the programs hidden from its PATH and
// the test's own programs in their place.
struct Tools {
  // Shown in failure traces, and compared in HostileArchivesStayInside to choose what each program
  // is expected to do.
  const char* name;
  std::set<std::string> without;
  // Pairs of a program's name and the shell text run under that name.
  std::vector<std::pair<std::string, std::string>> added;
};

// Each test shares one loopback host but opens its own connection: a test lays out files with make
// or python, calls equip to choose the programs, and only then uses host_, which is null until
// equip has run.
class Archives : public ::testing::Test {
 protected:
  void SetUp() override {
    remote_ = &testing::sftpHost();
    ASSERT_TRUE(remote_->running()) << remote_->sshd().log();
    home_ = remote_->home();
  }
  void TearDown() override {
    closeHost();
    remote_->reset();
  }
  // Also runs where nothing was opened, as in a first equip or a TearDown after a test without
  // one, hence the null checks. Resetting both pointers lets it be called again.
  void closeHost() {
    if (host_) host_->close();
    if (client_) client_->close();
    host_.reset();
    client_.reset();
  }
  // A new Host, so its probe sees the PATH `tools` gives.
  void equip(const Tools& tools) {
    closeHost();
    remote_->setPathWithout(tools.without);
    // Added after the hiding, because kBsdtar and kBusybox hide the real tar and put their own
    // under the same name.
    for (const auto& [name, body] : tools.added) remote_->addTool(name, body);
    auto opened = testing::openOn(*remote_);
    ASSERT_TRUE(opened) << opened.error().text();
    client_ = opened->client;
    host_ = opened->host;
  }
  // A name ending in "/" makes a folder; any other makes a file, with its parent folders,
  // replacing what it held before. The path returned goes through cleanPath.
  std::string make(const std::string& name, const std::string& text = "data") {
    const std::string path = home_ + "/" + name;
    if (name.ends_with("/")) {
      fs::create_directories(path);
    } else {
      fs::create_directories(fs::path(path).parent_path());
      std::ofstream(path) << text;
    }
    own();
    return cleanPath(path);
  }
  // Hands over the whole home, not one path. Files made through sshc::testing::run need this call
  // afterwards, so that the test user's session can rename and remove them.
  void own() { sshc::testing::run("chown -R " + std::to_string(kTestUid) + " '" + home_ + "'"); }
  // Runs a Python script as root in `folder` and gives what it made to the test user.
  void python(const std::string& folder, const std::string& script) {
    // Kept in the test's own temporary folder, so the script is not among the files in `folder`
    // that a test archives or counts.
    const std::string file = dir_.str() + "/make.py";
    std::ofstream(file) << script;
    auto ran = sshc::testing::run("cd '" + folder + "' && python3 '" + file + "'");
    ASSERT_EQ(ran.status, 0) << ran.output;
    own();
  }
  // Every path below home but the test user's own settings.
  std::set<std::string> everything() {
    // Collects paths, not contents, so comparing two results shows what was added or removed but
    // not a file overwritten in place. The iterator does not descend into linked folders, so a
    // link appears as one entry.
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(home_); it != fs::recursive_directory_iterator(); ++it) {
      const std::string path = it->path().string();
      if (path.starts_with(home_ + "/.ssh")) continue;
      out.insert(path);
    }
    return out;
  }

  base::testing::TempDir dir_{"archives"};
  sshc::testing::TestHost* remote_ = nullptr;
  std::string home_;
  std::shared_ptr<sshc::Client> client_;
  std::shared_ptr<Host> host_;
  const base::Context bg_ = base::Context::background();
};

// Hides nothing, so zip and unzip, which compressInto and extract ask for first, are the ones
// used.
const Tools kZip{"zip", {}, {}};
// Host runs bsdtar under the name "tar", so the real tar is hidden and a script of that name
// passes its arguments on. zip and unzip must be hidden too, since they would be preferred.
const Tools kBsdtar{"bsdtar", {"zip", "unzip", "python3", "tar"}, {{"tar", "exec /usr/bin/bsdtar \"$@\""}}};
// Only zips go through Python here; a tar archive is still unpacked by the host's own tar.
const Tools kPython{"python3", {"zip", "unzip"}, {}};
// zip stays visible, so this set matters for unpacking only. CompressWithEachProgram leaves it
// out, as it would repeat the zip case.
const Tools kBusybox{"busybox", {"unzip", "tar"},
                     {{"unzip", "exec /bin/busybox unzip \"$@\""}, {"tar", "exec /bin/busybox tar \"$@\""}}};

// Names, each program that makes a zip, and the round trip through each that opens one.
TEST_F(Archives, CompressWithEachProgram) {
  for (const Tools& tools : {kZip, kBsdtar, kPython}) {
    SCOPED_TRACE(tools.name);
    // Photos.zip from the previous program would otherwise turn this round's first result into
    // "Photos 2.zip".
    remote_->reset();
    make("p/Photos/a.jpg", "jpeg");
    make("p/Photos/in/b.jpg", "more");
    make("p/other.txt");
    equip(tools);
    auto made = host_->compress(bg_, {home_ + "/p/Photos"}, "Photos");
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_EQ(made->to, home_ + "/p/Photos.zip");
    EXPECT_EQ(made->from, "");
    auto again = host_->compress(bg_, {"~/p/Photos"}, "Photos");
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(again->to, home_ + "/p/Photos 2.zip");
    // The ending is compared in lower case, so no second ".zip" is added. The host's names are
    // case-sensitive, so Photos.ZIP is free beside Photos.zip and gets no number.
    auto upper = host_->compress(bg_, {"~/p/other.txt"}, "Photos.ZIP");
    ASSERT_TRUE(upper) << upper.error().text();
    EXPECT_EQ(upper->to, home_ + "/p/Photos.ZIP");
    // Only the last element of the asked name is kept: "a/b" becomes "b.zip" beside the item, and
    // no folder "a" is made.
    auto slash = host_->compress(bg_, {"~/p/other.txt"}, "a/b");
    ASSERT_TRUE(slash) << slash.error().text();
    EXPECT_EQ(slash->to, home_ + "/p/b.zip");

    // Unpacked by the same host: one top-level item takes its own name beside the archive.
    fs::rename(home_ + "/p/Photos", home_ + "/p/Photos-before");
    // The rename above freed the name "Photos"; were it still taken, the unpacked folder would get
    // a number instead.
    auto unpacked = host_->extract(bg_, made->to);
    ASSERT_TRUE(unpacked) << unpacked.error().text();
    EXPECT_EQ(unpacked->change.from, made->to);
    EXPECT_EQ(unpacked->change.to, home_ + "/p/Photos");
    EXPECT_TRUE(fs::exists(home_ + "/p/Photos/in/b.jpg"));
    EXPECT_TRUE(fs::exists(home_ + "/p/Photos/a.jpg"));
    // The temporary archive and the working folder both have names that start with a dot, so this
    // one check finds either if it is left behind.
    for (const auto& e : fs::directory_iterator(home_ + "/p"))
      EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
  }
}

TEST_F(Archives, CompressRefusals) {
  make("r/a");
  make("r/s/b");
  // tar stays visible, so the third case also shows that the host's plain tar is not taken for
  // bsdtar.
  equip({"none", {"zip", "python3"}, {}});
  struct Case {
    std::vector<std::string> items;
    const char* error;
  } cases[] = {
      {{}, "nothing to compress"},
      {{"~/r/a", "~/r/s/b"}, "the items to compress are in different folders"},
      {{"~/r/a"}, "this host has no zip, bsdtar or python3 to make an archive with"},
  };
  for (const auto& c : cases) {
    auto made = host_->compress(bg_, c.items, "x");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().text(), c.error);
  }
  // In the third case compress has already chosen a temporary name and tries to remove it although
  // nothing was written. The exact set shows that no such file appears and the user's files stay.
  EXPECT_EQ(everything(), (std::set<std::string>{home_ + "/r", home_ + "/r/a", home_ + "/r/s", home_ + "/r/s/b"}));
}

// A stale temporary archive of another run is neither written into nor removed.
TEST_F(Archives, AStaleTemporaryArchiveStaysApart) {
  make("st/Photos/a.jpg");
  make("st/foreign.txt", "not mine");
  // This is exactly the name compress tries first for "Photos": a dot, "Photos.zip", then
  // ".norvo-part".
  sshc::testing::run("cd '" + home_ + "/st' && zip -q .Photos.zip.norvo-part foreign.txt");
  own();
  equip(kZip);
  auto made = host_->compress(bg_, {"~/st/Photos"}, "Photos");
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(made->to, home_ + "/st/Photos.zip");
  // zip adds to an archive that exists, so had the stale file been reused, foreign.txt would be
  // listed here beside the photos.
  auto listed = sshc::testing::run("unzip -Z1 '" + made->to + "'");
  EXPECT_EQ(listed.output.find("foreign"), std::string::npos) << listed.output;
  EXPECT_TRUE(fs::exists(home_ + "/st/.Photos.zip.norvo-part"));
  EXPECT_NE(sshc::testing::run("unzip -Z1 '" + home_ + "/st/.Photos.zip.norvo-part'").output.find("foreign.txt"),
            std::string::npos);
}

// Each tar kind through the host's tar, several top-level items, an empty
// archive, an unpacker's warnings and failures, and what makeSafe mends.
TEST_F(Archives, ExtractKindsAndEndings) {
  make("x/");
  python(home_ + "/x", R"(
import tarfile, io, zipfile
def add(t, name, data=b"", mode=0o644, kind=tarfile.REGTYPE, link=""):
    i = tarfile.TarInfo(name); i.size = len(data); i.mode = mode; i.type = kind; i.linkname = link
    t.addfile(i, io.BytesIO(data) if data else None)
for name, how in [("PHOTOS.TAR.GZ", "w:gz"), ("p.tar.xz", "w:xz"), ("p.tar", "w")]:
    with tarfile.open(name, how) as t:
        add(t, "a.txt", b"a"); add(t, "suid", b"#!", 0o6755); add(t, "lnk", kind=tarfile.SYMTYPE, link="a.txt")
        add(t, "fifo", kind=tarfile.FIFOTYPE)
with tarfile.open("one.tar", "w") as t:
    add(t, "Only", kind=tarfile.DIRTYPE, mode=0o755); add(t, "Only/f", b"f")
with tarfile.open("empty.tar", "w") as t: pass
with zipfile.ZipFile("empty.zip", "w") as z: pass
)");
  // Holds the single top-level item z, which is why the result further down is x/z and not x/p.
  // The source folder is removed so that its name is free by then.
  sshc::testing::run("cd '" + home_ + "/x' && mkdir z && echo z > z/z && tar --zstd -cf p.tar.zst -C z z && rm -r z");
  own();
  equip(kZip);
  auto upper = host_->extract(bg_, "~/x/PHOTOS.TAR.GZ");
  ASSERT_TRUE(upper) << upper.error().text();
  // Four top-level items cannot take one item's name, so the working folder itself is renamed to
  // the archive's name without its suffix.
  EXPECT_EQ(upper->change.to, home_ + "/x/PHOTOS");
  // The fifo is removed too, but makeSafe counts links only, and lnk stays because a.txt is
  // inside.
  EXPECT_EQ(upper->linksLeftOut, 0);
  struct stat st{};
  ASSERT_EQ(::lstat((home_ + "/x/PHOTOS/suid").c_str(), &st), 0);
  // makeSafe masks the mode with 01777, which drops setuid and setgid: 06755 becomes 0755.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(fs::read_symlink(home_ + "/x/PHOTOS/lnk"), "a.txt");
  // symlink_status looks at the entry itself and never opens the fifo.
  EXPECT_FALSE(fs::exists(fs::symlink_status(home_ + "/x/PHOTOS/fifo")));

  // Both archives have the stem "p", so the first result is x/p and the second x/p 2.
  for (const char* name : {"p.tar.xz", "p.tar"}) {
    auto got = host_->extract(bg_, std::string("~/x/") + name);
    ASSERT_TRUE(got) << name << ": " << got.error().text();
    EXPECT_TRUE(fs::exists(got->change.to + "/a.txt")) << name;
  }
  EXPECT_TRUE(fs::exists(home_ + "/x/p/a.txt"));
  EXPECT_TRUE(fs::exists(home_ + "/x/p 2/a.txt"));
  auto zst = host_->extract(bg_, "~/x/p.tar.zst");
  ASSERT_TRUE(zst) << zst.error().text();
  EXPECT_EQ(zst->change.to, home_ + "/x/z");
  auto one = host_->extract(bg_, "~/x/one.tar");
  ASSERT_TRUE(one) << one.error().text();
  EXPECT_EQ(one->change.to, home_ + "/x/Only");
  auto taken = host_->extract(bg_, "~/x/one.tar");
  ASSERT_TRUE(taken) << taken.error().text();
  EXPECT_EQ(taken->change.to, home_ + "/x/Only 2");

  // An empty listing passes the member check, and for the zip status 1 is accepted. The refusal
  // comes only after unpacking, when the working folder is found empty, and that folder must then
  // be removed.
  for (const char* name : {"empty.tar", "empty.zip"}) {
    auto empty = host_->extract(bg_, std::string("~/x/") + name);
    ASSERT_FALSE(empty) << name;
    EXPECT_EQ(empty.error().text(), "\"" + std::string(name) + "\" holds nothing");
  }
  // x/p is the folder unpacked above; the name alone decides here, before anything is asked about
  // the path.
  auto none = host_->extract(bg_, "~/x/p");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "\"p\" is not an archive this can open (zip, tar)");
  for (const auto& e : fs::directory_iterator(home_ + "/x"))
    EXPECT_FALSE(e.path().filename().string().ends_with(".extracting")) << e.path();

  // unzip's status 1 is a warning, 2 and above a failure with its first line.
  make("w/a.txt");
  sshc::testing::run("cd '" + home_ + "/w' && zip -q w.zip a.txt && rm a.txt");
  own();
  // Calls that do not begin with -q, such as the listings, go to the real unzip. The unpacking
  // call is "-q archive -d folder", so $4 is the working folder; it unpacks for real and then
  // exits with 1.
  equip({"unzip", {"unzip"}, {{"unzip", "[ \"$1\" = -q ] || exec /usr/bin/unzip \"$@\"; /usr/bin/unzip \"$@\"; "
                                        "[ -e \"$4/a.txt\" ] && { echo 'warned' >&2; exit 1; }; exit 1"}}});
  auto warned = host_->extract(bg_, "~/w/w.zip");
  ASSERT_TRUE(warned) << warned.error().text();
  EXPECT_EQ(warned->change.to, home_ + "/w/a.txt");
  equip({"unzip", {"unzip"}, {{"unzip", "[ \"$1\" = -q ] || exec /usr/bin/unzip \"$@\"; "
                                        "printf 'error:  bad zipfile\\nmore\\n' >&2; exit 2"}}});
  auto failed = host_->extract(bg_, "~/w/w.zip");
  ASSERT_FALSE(failed);
  // Status 2 passes through kUnzipScript as a failure, and of the two lines written to stderr only
  // the first becomes the error text.
  EXPECT_EQ(failed.error().text(), "error:  bad zipfile");
  for (const auto& e : fs::directory_iterator(home_ + "/w"))
    EXPECT_FALSE(e.path().filename().string().ends_with(".extracting")) << e.path();
}

// Hostile archives, each refused before it is unpacked or unpacked with
// its escaping links left out, by every program that opens them.
TEST_F(Archives, HostileArchivesStayInside) {
  make("h/");
  make("victim.txt", "untouched");
  python(home_ + "/h", R"(
import tarfile, zipfile, io
def tar(name, members):
    with tarfile.open(name, "w") as t:
        for m in members:
            i = tarfile.TarInfo(m[0]); kind = m[1]
            if kind == "file": i.size = len(m[2]); t.addfile(i, io.BytesIO(m[2]))
            elif kind == "sym": i.type = tarfile.SYMTYPE; i.linkname = m[2]; t.addfile(i)
            elif kind == "hard": i.type = tarfile.LNKTYPE; i.linkname = m[2]; t.addfile(i)
def zip_(name, members):
    with zipfile.ZipFile(name, "w") as z:
        for m in members:
            i = zipfile.ZipInfo(m[0]); i.create_system = 3
            if m[1] == "sym": i.external_attr = 0o120777 << 16; z.writestr(i, m[2])
            else: i.external_attr = 0o100644 << 16; z.writestr(i, m[2])
cases = {
  "dotdot": [("../x", "file", b"x")],
  "abs": [("/tmp/norvo-abs-member", "file", b"x")],
  "through": [("l", "sym", "../.."), ("l/x", "file", b"x")],
  "abslink": [("l", "sym", "/tmp"), ("f", "file", b"f")],
  "chain": [("L", "sym", "."), ("X", "sym", "L/.."), ("f", "file", b"f"), ("in", "sym", "f")],
}
for name, members in cases.items():
    tar(name + ".tar", members); zip_(name + ".zip", members)
tar("hard.tar", [("h", "hard", "../victim.txt"), ("f", "file", b"f")])
)");
  // Taken once the archives exist, so each round must bring the home back to exactly this set.
  const std::set<std::string> before = everything();
  for (const Tools& tools : {kZip, kBsdtar, kPython, kBusybox}) {
    SCOPED_TRACE(tools.name);
    equip(tools);
    const std::string program = tools.name;
    for (const char* name : {"dotdot", "abs", "through", "abslink", "chain", "hard"}) {
      for (const char* suffix : {".tar", ".zip"}) {
        const std::string archive = std::string(name) + suffix;
        const std::string what = archive + " by " + program;
        // Only "hard" lacks a zip; the script writes hard links to a tar alone.
        if (!fs::exists(home_ + "/h/" + archive)) continue;
        // Where a listing shows the links, a link that leads out is refused
        // before unpacking; Python's zipfile (and its listing) knows no links.
        const bool linksListed = std::string(suffix) == ".tar" || program == "zip" || program == "bsdtar";
        // BusyBox lists and unpacks names with their "/" and ".." taken off.
        const bool stripped = program == "busybox" && (std::string(name) == "dotdot" || std::string(name) == "abs");
        // "through" is refused even where no links are listed: "l" has no final "/" in a zip's
        // listing, so "l/x" counts as written through it. "chain" gets past every listing, since
        // "L/.." looks like the root itself by its text.
        const bool refused =
            std::string(name) != "chain" && (std::string(name) != "abslink" || linksListed) && !stripped;
        auto got = host_->extract(bg_, "~/h/" + archive);
        if (refused) {
          ASSERT_FALSE(got) << what;
          // These words come only from the check of the listed members, so a failure of the
          // unpacker itself would not pass for a refusal.
          EXPECT_NE(got.error().text().find("is not unpacked"), std::string::npos) << what << ": " << got.error().text();
        } else {
          ASSERT_TRUE(got) << what << ": " << got.error().text();
          const std::string result = got->change.to;
          EXPECT_TRUE(result.starts_with(home_ + "/h/")) << what << ": " << result;
          // Every link left points inside, resolved as the system does.
          if (fs::is_directory(result))
            for (auto it = fs::recursive_directory_iterator(result); it != fs::recursive_directory_iterator(); ++it)
            if (it->is_symlink()) {
              // Follows links through the real tree, which a check of the link's text alone would
              // not do.
              const auto real = fs::weakly_canonical(it->path()).string();
              EXPECT_TRUE(real == result || real.starts_with(result + "/")) << what << ": " << it->path() << " -> " << real;
            }
          // L points to "." and stays. X reads "L/..": L leads back to the root and ".." then
          // climbs above it, so resolvesInside fails and makeSafe removes X alone.
          if (std::string(name) == "chain") {
            EXPECT_FALSE(fs::is_symlink(result + "/X")) << what;
            // Python's zipfile writes a link's text into an ordinary file, so no link is there to
            // count.
            if (program != "python3") {
              EXPECT_EQ(got->linksLeftOut, 1) << what;
              EXPECT_EQ(fs::read_symlink(result + "/in"), "f") << what;
            }
          } else if (program != "python3" && !stripped) {
            // Reached only by abslink.zip under BusyBox, where the link to /tmp is not known from
            // the listing and makeSafe removes it after unpacking.
            EXPECT_EQ(got->linksLeftOut, 1) << what;
          }
          fs::remove_all(got->change.to);
        }
        // Checked after refusals as well. In "through.tar" l points two levels up from
        // h/.through.tar.extracting, so an escaped l/x would show up as x in the home.
        EXPECT_EQ(everything(), before) << what;
      }
    }
  }
  // This path lies outside the home, where everything() does not look.
  EXPECT_FALSE(fs::exists("/tmp/norvo-abs-member"));
  // The set of paths cannot show changed contents; the first letter of "untouched" reveals a file
  // that was emptied or replaced.
  EXPECT_EQ(std::ifstream(home_ + "/victim.txt").get(), 'u');
}

// A cancelled run leaves no temporary archive and no working folder.
TEST_F(Archives, CancellingCleansUp) {
  make("c/Photos/a.jpg");
  make("c/c.zip");
  // The placeholder is removed first, because zip would treat an existing c.zip as an archive to
  // add to.
  sshc::testing::run("cd '" + home_ + "/c' && rm c.zip && zip -q -r c.zip Photos");
  own();
  // Writes the temporary archive it was given and then sleeps, so the cancel comes while a
  // half-made file exists.
  const std::string stall = "for a; do case \"$a\" in *.norvo-part) echo part > \"$a\";; esac; done; exec sleep 30";
  const std::string slowUnzip = "[ \"$1\" = -q ] || exec /usr/bin/unzip \"$@\"; mkdir -p \"$4/x\"; exec sleep 30";
  equip({"stalling", {"zip", "unzip"}, {{"zip", stall}, {"unzip", slowUnzip}}});
  auto ctx = base::Context::withCancel(bg_);
  // Cancels once `seen` holds, or after about 15 seconds (3000 waits of 5 ms) so that a failure
  // cannot hang the test. The thread copies `seen`, because the parameter may refer to a temporary
  // that is gone once `when` returns.
  auto when = [&](const std::function<bool()>& seen) {
    return std::thread([ctx, seen] {
      for (int i = 0; i < 3000 && !seen(); ++i) std::this_thread::sleep_for(5ms);
      ctx.cancel();
    });
  };
  auto hidden = [&](const std::string& ending) {
    for (const auto& e : fs::directory_iterator(home_ + "/c"))
      if (e.path().filename().string().ends_with(ending)) return true;
    return false;
  };
  std::thread canceller = when([&] { return hidden(".norvo-part"); });
  auto made = host_->compress(ctx, {"~/c/Photos"}, "Photos");
  // Joined before any ASSERT, which could return early: destroying a thread that is still joinable
  // ends the whole program.
  canceller.join();
  ASSERT_FALSE(made);
  EXPECT_TRUE(ctx.done());
  EXPECT_FALSE(hidden(".norvo-part"));
  EXPECT_FALSE(fs::exists(home_ + "/c/Photos.zip"));

  // A cancelled context stays cancelled, so the second half needs its own.
  auto ctx2 = base::Context::withCancel(bg_);
  std::thread second([&] {
    for (int i = 0; i < 3000 && !fs::exists(home_ + "/c/.c.zip.extracting/x"); ++i) std::this_thread::sleep_for(5ms);
    ctx2.cancel();
  });
  auto unpacked = host_->extract(ctx2, "~/c/c.zip");
  second.join();
  ASSERT_FALSE(unpacked);
  // The folder goes although ctx2 is cancelled, because extract clears it under a background
  // context.
  EXPECT_FALSE(hidden(".extracting"));
}


// Stopping the real unzip on a large archive ends unzip itself, not only
// the script around it: the rest is never written, and the request ends.
TEST_F(Archives, StoppingAnExtractionEndsUnzip) {
  // 512 MiB of zeros: small as a zip, yet long enough to unpack that the cancel arrives well
  // before the end.
  constexpr std::uintmax_t kBig = 512u << 20;
  make("big/");
  auto made = sshc::testing::run("cd '" + home_ + "/big' && head -c " + std::to_string(kBig) +
                                 " /dev/zero > zeros && zip -q -1 zeros.zip zeros && rm zeros");
  ASSERT_EQ(made.status, 0) << made.output;
  own();
  equip(kZip);
  const std::string written = home_ + "/big/.zeros.zip.extracting/zeros";
  auto ctx = base::Context::withCancel(bg_);
  std::atomic<bool> ended = false;
  // Not atomic: the watcher alone writes it, and the test reads it only after the join.
  std::uintmax_t most = 0;
  std::thread watcher([&] {
    while (!ended) {
      std::error_code ec;
      // The file is missing before unzip starts and again after the cleanup; with the error code
      // this is skipped, not thrown.
      const auto size = fs::file_size(written, ec);
      if (!ec) most = std::max(most, size);
      // Waits for more than 1 MiB, so that unzip is surely writing when the stop comes.
      if (most > (1u << 20)) ctx.cancel();
      std::this_thread::sleep_for(1ms);
    }
  });
  auto unpacked = host_->extract(ctx, "~/big/zeros.zip");
  // Ends the watcher even where extract returned before the threshold was reached.
  ended = true;
  watcher.join();
  ASSERT_FALSE(unpacked);
  // extract prefers the context's error to the status of the stopped program.
  EXPECT_EQ(unpacked.error().text(), base::kContextCanceled);
  EXPECT_LT(most, kBig) << "unzip went on to the end";
  // The arguments must match those kUnzipScript gives unzip, in the same order; if the script
  // changes and this does not, the check finds nothing and passes for no reason.
  EXPECT_FALSE(testing::runs({"unzip", "-q", home_ + "/big/zeros.zip", "-d", home_ + "/big/.zeros.zip.extracting"}));
  EXPECT_FALSE(fs::exists(home_ + "/big/.zeros.zip.extracting"));
}

// bsdtar reads a name beginning with "@" as an archive to take in; the
// item of that name is archived as itself.
TEST_F(Archives, BsdtarTakesAnAtNameAsAnItem) {
  // Plain text under an "@" name, which could not be read as an archive, while @inner.tar below
  // could be and would bring in its member hostname.
  make("at/@list", "just a file");
  make("at/inner.tar");
  sshc::testing::run("cd '" + home_ + "/at' && tar -cf inner.tar -C /etc hostname && cp inner.tar '@inner.tar'");
  own();
  equip(kBsdtar);
  auto made = host_->compress(bg_, {"~/at/@list", "~/at/@inner.tar"}, "both");
  ASSERT_TRUE(made) << made.error().text();
  const auto listed = sshc::testing::run("unzip -Z1 '" + made->to + "'");
  // bsdtar keeps the "./" it was given; unpacked, the names are the items'.
  EXPECT_EQ(listed.output, "./@list\n./@inner.tar\n");
}

}  // namespace
}  // namespace norvo::files
