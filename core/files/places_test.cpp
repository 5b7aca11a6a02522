// Places: the parsers as tables, a loopback SFTP host's folders, this
// computer's mounts in a mount namespace of the test's own against findmnt,
// and the "/Volumes" fallback on a small rooted file system.
#include "core/files/places.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "base/testing/temp_dir.h"
#include "core/files/host.h"
#include "core/files/names.h"
#include "core/files/testing/hosts.h"

namespace norvo::files {
namespace {

using PlacesKind = ::norvo::files::Place::Kind;

// Most lines in the text break one rule each, and the rest must survive, so a rule that stops
// working shows up as an extra or a missing place.
TEST(Mountinfo, KeepsDisksAndSharesOnly) {
  const std::string text =
      "21 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
      "22 21 8:1 / /boot/efi rw - vfat /dev/sda1 rw\n"
      "23 21 0:50 / /run/user/1000/doc rw - fuse.portal portal rw\n"
      "24 21 7:3 / /snap/core/123 ro - squashfs /dev/loop3 ro\n"
      "25 21 8:17 / /media/u/USB\\040STICK rw - vfat /dev/sdb1 rw\n"
      "26 21 0:60 / /mnt/share rw - cifs //server/share rw\n"
      "27 21 7:4 / /mnt/img rw - ext4 /dev/loop4 rw\n"
      "28 21 8:33 / /data rw - xfs /dev/sdc1 rw\n"
      "29 21 8:33 / /data rw - xfs /dev/sdc1 rw\n"
      "30 21 8:2 / /too/few\n"
      "31 21 8:2 / - ext4 /dev/sda2 rw\n"
      "32 21 8:2 / /no/separator rw ext4 /dev/sda2 rw\n"
      "33 21 8:2 / /alone rw - ext4\n"
      "34 21 0:70 / /srv/nfs/ rw - nfs4 host:/export rw\n";
  // The path of the last one keeps its ending slash, while its name is taken without it.
  const std::vector<::norvo::files::Place> want{
      {PlacesKind::kDisk, "data", "/data"},
      {PlacesKind::kDisk, "USB STICK", "/media/u/USB STICK"},
      {PlacesKind::kNetwork, "share", "/mnt/share"},
      {PlacesKind::kNetwork, "nfs", "/srv/nfs/"},
  };
  auto got = parseMountinfo(text);
  // Both sides are sorted by name, so this comparison checks the contents alone; the order by path
  // is checked separately below.
  std::sort(got.begin(), got.end(), [](const ::norvo::files::Place& a, const ::norvo::files::Place& b) { return a.name < b.name; });
  auto sortedWant = want;
  std::sort(sortedWant.begin(), sortedWant.end(), [](const ::norvo::files::Place& a, const ::norvo::files::Place& b) { return a.name < b.name; });
  EXPECT_EQ(got, sortedWant);
  // And they come by path, in byte order.
  const auto ordered = parseMountinfo(text);
  // Stops the test here if the list is short, because front and back on an empty vector are
  // undefined.
  ASSERT_EQ(ordered.size(), 4u);
  EXPECT_EQ(ordered.front().path, "/data");
  EXPECT_EQ(ordered.back().path, "/srv/nfs/");
}

// Mounts that are not the user's storage, as this machine and others have
// them: network namespaces, a folder of the system disk bound elsewhere,
// anything in /run but the desktop's removable media, hidden mount points.
// A btrfs subvolume is a disk of its own; a whole mount bound elsewhere too.
TEST(Mountinfo, LeavesOutWhatIsNotTheUsersStorage) {
  const std::string text =
      "32 2 254:0 / / rw,relatime - ext4 /dev/vda rw,discard\n"
      "362 32 254:0 /run/netns /run/netns rw,relatime shared:1 - ext4 /dev/vda rw,discard\n"
      "363 362 0:4 net:[4026532281] /run/netns/blue rw shared:2 - nsfs nsfs rw\n"
      "364 32 254:0 /srv/exports /mnt/exports rw,relatime - ext4 /dev/vda rw\n"
      "365 32 0:61 /@data /mnt/data rw,relatime - btrfs /dev/sdc1 rw,subvol=/@data\n"
      "366 32 8:33 / /run/media/u/Backup rw,nosuid - ext4 /dev/sdd1 rw\n"
      "367 32 8:49 / /run/mnt/other rw - ext4 /dev/sde1 rw\n"
      "368 32 254:16 / /home/u/.cache/vm rw - ext4 /dev/vdb rw\n"
      "369 32 8:17 / /media/u/USB\\040STICK rw - vfat /dev/sdb1 rw\n"
      "370 369 8:17 / /mnt/stick-again rw - vfat /dev/sdb1 rw\n"
      "371 32 0:27 / /run/lock rw - tmpfs tmpfs rw\n"
      "372 32 7:3 / /snap/core/123 ro - squashfs /dev/loop3 ro\n";
  // Written in byte order of the paths and compared without sorting, so the order of the result is
  // checked as well.
  const std::vector<::norvo::files::Place> want{
      {PlacesKind::kDisk, "USB STICK", "/media/u/USB STICK"},
      {PlacesKind::kDisk, "data", "/mnt/data"},
      {PlacesKind::kDisk, "stick-again", "/mnt/stick-again"},
      {PlacesKind::kDisk, "Backup", "/run/media/u/Backup"},
  };
  EXPECT_EQ(parseMountinfo(text), want);
}

TEST(Mountinfo, UnescapesOctalBytesOnly) {
  // "\303\251" gives 3 * 64 + 0 * 8 + 3 = 195 and 2 * 64 + 5 * 8 + 1 = 169, the two UTF-8 bytes of
  // "é". The cases that come back unchanged are a value above 255, an escape with two digits, one
  // with an 8 in it, and a lone backslash at the end.
  const std::pair<std::string, std::string> cases[] = {
      {"a\\040b", "a b"},      {"tab\\011", "tab\t"}, {"\\134", "\\"}, {"\\400", "\\400"},
      {"\\04", "\\04"},        {"\\08a", "\\08a"},    {"end\\", "end\\"}, {"\\303\\251", "\xc3\xa9"},
  };
  for (const auto& [field, want] : cases) EXPECT_EQ(unescapeMount(field), want) << field;
}

TEST(UserDirs, ReadsAbsoluteValuesAndTheLastLineOfAKey) {
  // Refused here are the comment line, which has no equals sign, the relative "Documents", the key
  // with lower-case letters and the value without quotes. The second music line replaces the first
  // and is cleaned from "/srv/music/./x/.." to "/srv/music". The templates value runs to the last
  // quote, so the quotes inside it stay.
  const std::string text =
      "# written by hand\n"
      "XDG_DESKTOP_DIR=\"$HOME/\"\n"
      "  XDG_DOWNLOAD_DIR = \"$HOME/Téléchargements\"  \n"
      "XDG_DOCUMENTS_DIR=\"Documents\"\n"
      "XDG_MUSIC_DIR=\"$HOME/Old\"\n"
      "XDG_MUSIC_DIR=\"/srv/music/./x/..\"\n"
      "XDG_videos_DIR=\"$HOME/Videos\"\n"
      "XDG_PUBLIC_DIR=$HOME/Public\n"
      "XDG_TEMPLATES_DIR=\"$HOME/\"a\"b\"\n";
  const std::map<std::string, std::string> want{
      {"XDG_DESKTOP_DIR", "/home/u"},
      {"XDG_DOWNLOAD_DIR", "/home/u/Téléchargements"},
      {"XDG_MUSIC_DIR", "/srv/music"},
      {"XDG_TEMPLATES_DIR", "/home/u/\"a\"b"},
  };
  EXPECT_EQ(parseUserDirs(text, "/home/u"), want);
}

// ---- A loopback SFTP host

class PlacesIntegration : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, but TearDown still runs, so it can't count on an
  // open client.
  void SetUp() override {
    ASSERT_TRUE(testing::sftpHost().running()) << testing::sftpHost().sshd().log();
    testing::sftpHost().reset();
  }
  void TearDown() override {
    // Empty when a test never called placesNow, as in the test of the host without SFTP, which
    // keeps its connection in a local variable.
    if (opened_.client) opened_.client->close();
    testing::sftpHost().reset();
  }
  std::string asUser(const std::string& command) { return testing::asTestUser(testing::sftpHost(), command); }
  // Opens a new connection for each call and leaves it in opened_, where a test can go on using
  // the host. It reports trouble with ADD_FAILURE and an empty list, since the ASSERT macros work
  // only in functions that return void.
  std::vector<::norvo::files::Place> placesNow() {
    if (opened_.client) opened_.client->close();
    auto opened = testing::openOn(testing::sftpHost());
    if (!opened) {
      ADD_FAILURE() << opened.error().text();
      return {};
    }
    opened_ = *opened;
    auto found = opened_.host->places();
    if (!found) {
      ADD_FAILURE() << found.error().text();
      return {};
    }
    return found->places;
  }
  testing::Opened opened_;
};

TEST_F(PlacesIntegration, UserFoldersComeAsUserDirsNamesThem) {
  const std::string home = testing::sftpHost().home();
  // The empty string expected is the command's output, so a message from one of the tools fails
  // the test here. "comfyui-portable" links to a folder and must be listed. "comfyui-dangling"
  // ends up leading to a plain file, made just after the link, and "comfyui.txt" is a file itself;
  // both have the right prefix and must be left out.
  ASSERT_EQ(asUser("mkdir -p Desktop Documents Téléchargements ComfyUI real && ln -s real comfyui-portable && "
                   "ln -s comfy.txt comfyui-dangling && : > comfy.txt && : > comfyui.txt && "
                   "xdg-user-dirs-update --set DESKTOP \"$HOME/\" && "
                   "xdg-user-dirs-update --set DOWNLOAD \"$HOME/Téléchargements\""),
            "");
  // Desktop exists in the home folder but is missing here, because its key names the home folder
  // itself. The two ComfyUI places come in byte order, upper case before lower.
  const std::vector<::norvo::files::Place> want{
      {PlacesKind::kHome, "Home", home},
      {PlacesKind::kDocuments, "Documents", home + "/Documents"},
      {PlacesKind::kDownloads, "Téléchargements", home + "/Téléchargements"},
      {PlacesKind::kComfyUI, "ComfyUI", home + "/ComfyUI"},
      {PlacesKind::kComfyUI, "comfyui-portable", home + "/comfyui-portable"},
      {PlacesKind::kComputer, "Computer", "/"},
  };
  EXPECT_EQ(placesNow(), want);

  // By hand: a relative value counts for nothing and the default folder
  // serves; a later line for a key wins.
  ASSERT_EQ(asUser("mkdir -p Downloads Desk2 && printf '%s\\n' 'XDG_DOCUMENTS_DIR=\"Documents\"' "
                   "'XDG_DESKTOP_DIR=\"$HOME/Desktop\"' 'XDG_DESKTOP_DIR=\"$HOME/Desk2\"' >.config/user-dirs.dirs"),
            "");
  // The command above replaced the whole file, so the download key is no longer set and
  // "Downloads" serves again, although "Téléchargements" still exists.
  auto places = placesNow();
  // Guards the indexes below. Home is at 0, and the three user folders follow in the order of
  // their table.
  ASSERT_GE(places.size(), 4u);
  EXPECT_EQ(places[1], (::norvo::files::Place{PlacesKind::kDesktop, "Desk2", home + "/Desk2"}));
  EXPECT_EQ(places[2], (::norvo::files::Place{PlacesKind::kDocuments, "Documents", home + "/Documents"}));
  EXPECT_EQ(places[3], (::norvo::files::Place{PlacesKind::kDownloads, "Downloads", home + "/Downloads"}));
}

TEST_F(PlacesIntegration, ComputerEndsTheListWithNoUserFolder) {
  // The home folder is empty of user folders after the reset in SetUp, so each default name fails
  // the folder check and only the two fixed places remain.
  const std::vector<::norvo::files::Place> want{{PlacesKind::kHome, "Home", testing::sftpHost().home()}, {PlacesKind::kComputer, "Computer", "/"}};
  // Must come first: placesNow opens the connection that the lines below use through opened_.
  EXPECT_EQ(placesNow(), want);
  // The host's own mounts, read over SFTP, agree with parsing its mountinfo here.
  auto mountinfo = opened_.host->readSmall("/proc/self/mountinfo", kMountinfoLimit);
  ASSERT_TRUE(mountinfo) << mountinfo.error().text();
  // Without this, two empty texts would agree below and prove nothing.
  EXPECT_FALSE(mountinfo->empty());
  // disks() reads the file again through its own path, so this shows that it takes mountinfo and
  // not the "/Volumes" fallback.
  EXPECT_EQ(opened_.host->disks(), parseMountinfo(*mountinfo));
}

TEST_F(PlacesIntegration, HostWithoutSftpHasNoPlaces) {
  ASSERT_TRUE(testing::shellOnlyHost().running());
  auto opened = testing::openOn(testing::shellOnlyHost());
  ASSERT_TRUE(opened) << opened.error().text();
  auto found = opened->host->places();
  // Closed before the assertions, since a failed ASSERT leaves the test at once and would skip it.
  opened->client->close();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().text(), kNoSftp);
}

// ---- This computer's mounts against findmnt, in a mount namespace of its own

// findmnt -r writes unsafe bytes as \xHH.
std::string unhexPlaces(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16)));
      // Three here and one from the loop step over the four characters of the escape.
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The exit status is not passed on, and a pipe that can't be opened gives an empty string, so the
// caller has to judge success by the output.
std::string runForPlaces(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

TEST(PlacesMountsIntegration, MountinfoAgreesWithFindmnt) {
  if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace of the test's own needs root";
  base::testing::TempDir dir("places-mounts");
  // A space and a tab in the names force escapes in both listings, written in octal by mountinfo
  // and in hex by findmnt.
  const std::string spaced = dir.str() + "/a disk", tabbed = dir.str() + "/b\tbound";
  std::filesystem::create_directories(spaced);
  std::filesystem::create_directories(tabbed);
  // The tmpfs is given a source that starts with "/dev/", which is what makes the parser take it
  // for a disk. The bind mount covers the whole of it, so its root is "/" too and it counts as a
  // second disk. Both listings are made by the same shell, so they describe the same namespace,
  // and "@@" marks where one ends and the other begins.
  const std::string script = "mount -t tmpfs '/dev/norvo test' " + files::quote(spaced) + " && mount --bind " +
                             files::quote(spaced) + " \"$(printf '%s\\tbound' " + files::quote(dir.str() + "/b") +
                             ")\" && cat /proc/self/mountinfo && echo '@@' && findmnt -r -n -o TARGET,SOURCE,FSTYPE";
  // Private propagation keeps these mounts from reaching the rest of the system, and they go away
  // with the namespace when the shell ends, so nothing is unmounted by hand. Error output is
  // joined in because the check for a refused unshare reads it.
  const std::string out = runForPlaces("unshare --mount --propagation private sh -c " + files::quote(script) + " 2>&1");
  const std::size_t cut = out.find("@@\n");
  // Skips only when unshare itself was refused. A mount or findmnt that fails leaves other text
  // without the marker, and the next line reports that as a failure.
  if (cut == std::string::npos && out.starts_with("unshare:")) GTEST_SKIP() << out;
  ASSERT_NE(cut, std::string::npos) << out;

  std::vector<std::string> read;
  for (const auto& place : parseMountinfo(out.substr(0, cut))) read.push_back(place.path);
  std::set<std::string> expected;
  for (std::string_view rest = std::string_view(out).substr(cut + 3); !rest.empty();) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string line(rest.substr(0, end));
    // The last line may lack its newline; min keeps the view from being cut beyond its end.
    rest.remove_prefix(std::min(end + 1, rest.size()));
    std::vector<std::string> fields;
    // Splits at single spaces and goes on while at equals the size, so an empty column stays a
    // field and doesn't shift the ones after it.
    for (std::size_t at = 0; at <= line.size();) {
      const std::size_t space = std::min(line.find(' ', at), line.size());
      // Decoded only after the split, or the space in "a disk" would break the path into two
      // fields.
      fields.push_back(unhexPlaces(line.substr(at, space - at)));
      at = space + 1;
    }
    if (fields.size() < 3) continue;
    // The same rules, written out again against findmnt's columns.
    const std::set<std::string> unlisted{"/", "/boot", "/boot/efi", "/efi", "/home", "/usr", "/var", "/tmp", "/opt", "/srv"};
    const std::set<std::string> network{"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "fuse.rclone", "fuse.davfs", "9p"};
    const std::string& target = fields[0];
    bool skip = unlisted.contains(target) || target.find("/.") != std::string::npos;
    // Only the prefixes are listed here; /run follows on its own because of its exception for
    // removable media.
    for (const char* start : {"/snap/", "/var/", "/proc/", "/sys/", "/dev/", "/boot/"})
      skip = skip || target.starts_with(start);
    skip = skip || (target.starts_with("/run/") && !target.starts_with("/run/media/"));
    // findmnt writes a bound folder of a disk as the disk and "[folder]".
    skip = skip || fields[1].find('[') != std::string::npos;
    const bool disk = fields[1].starts_with("/dev/") && !fields[1].starts_with("/dev/loop");
    // A set, so a mount point that findmnt lists twice is expected once, as the parser does with
    // its own set of taken points.
    if (!skip && (disk || network.contains(fields[2]))) expected.insert(target);
  }
  EXPECT_EQ(std::set<std::string>(read.begin(), read.end()), expected);
  // The comparison of sets above would hide a place listed twice; the plain count shows it.
  EXPECT_EQ(read.size(), expected.size()) << "one place a mount point";
  // Makes sure the two mounts made here were seen at all, since both sides could agree while
  // missing them.
  EXPECT_TRUE(expected.contains(spaced));
  EXPECT_TRUE(expected.contains(tabbed));
}

// ---- A Mac's "/Volumes", on a file system rooted in a folder of the test's own

class RootedPlacesFiles final : public FileSystem {
 public:
  // Takes over the inner file system. The root must not end in a slash, as it is put before
  // absolute paths unchanged.
  RootedPlacesFiles(std::unique_ptr<FileSystem> inner, std::string root) : inner_(std::move(inner)), root_(std::move(root)) {}
  base::Status chmod(const std::string& p, std::uint32_t m) override { return inner_->chmod(at(p), m); }
  base::Status chtimes(const std::string& p, FileTime a, FileTime m) override { return inner_->chtimes(at(p), a, m); }
  base::Status close() override { return inner_->close(); }
  base::Result<FileStatus> lstat(const std::string& p) override { return inner_->lstat(at(p)); }
  base::Status mkdir(const std::string& p) override { return inner_->mkdir(at(p)); }
  base::Status mkdirAll(const std::string& p) override { return inner_->mkdirAll(at(p)); }
  base::Result<std::unique_ptr<File>> open(const std::string& p) override { return inner_->open(at(p)); }
  base::Result<std::unique_ptr<File>> openFile(const std::string& p, int f) override { return inner_->openFile(at(p), f); }
  base::Status posixRename(const std::string& f, const std::string& t) override { return inner_->posixRename(at(f), at(t)); }
  base::Result<std::vector<FileStatus>> readDir(const std::string& p) override { return inner_->readDir(at(p)); }
  base::Result<std::string> readLink(const std::string& p) override { return inner_->readLink(at(p)); }
  base::Status remove(const std::string& p) override { return inner_->remove(at(p)); }
  base::Status rename(const std::string& f, const std::string& t) override { return inner_->rename(at(f), at(t)); }
  base::Result<FileStatus> stat(const std::string& p) override { return inner_->stat(at(p)); }
  // The target is text stored in the link, not a path to open, so it is passed on as given; only
  // the link's own place moves under the root.
  base::Status symlink(const std::string& t, const std::string& p) override { return inner_->symlink(t, at(p)); }

 private:
  // With the root "/tmp/t", "/Volumes" becomes "/tmp/t/Volumes". The path is not cleaned, so one
  // with ".." in it could lead out of the root.
  std::string at(const std::string& path) const { return root_ + path; }
  std::unique_ptr<FileSystem> inner_;
  std::string root_;
};

// The rooted folder holds no "proc", so reading mountinfo fails and Host::disks goes on to list
// "/Volumes".
TEST(PlacesVolumes, NonLinkEntriesOfVolumesAreDisksWithoutMountinfo) {
  base::testing::TempDir dir("places-volumes");
  // Of the user folders only Documents is made, so the default names of the other two fail the
  // folder check and stay out of the list.
  for (const char* folder : {"Users/me/Documents", "Volumes/Backup Drive", "Volumes/.hidden", "Volumes/com.apple.x"})
    std::filesystem::create_directories(dir.path() / folder);
  // Stands in for the startup disk's link; it must be skipped as a link, although it leads to a
  // folder.
  std::filesystem::create_directory_symlink("/", dir.path() / "Volumes/Macintosh HD");
  // These paths need not exist on the machine running the test: the host's own file system is
  // taken out next and put back inside the wrapper, which places them under the temporary folder.
  auto host = Host::device("/Users/me", "/Users/me/Downloads");
  ASSERT_TRUE(host) << host.error().text();
  (void)(*host)->replaceFileSystem(std::make_unique<RootedPlacesFiles>((*host)->replaceFileSystem(nullptr), dir.str()));
  auto found = (*host)->places();
  ASSERT_TRUE(found) << found.error().text();
  const std::vector<::norvo::files::Place> places{{PlacesKind::kHome, "Home", "/Users/me"},
                                  {PlacesKind::kDocuments, "Documents", "/Users/me/Documents"},
                                  {PlacesKind::kComputer, "Computer", "/"}};
  EXPECT_EQ(found->places, places);
  // One of the four entries is left: the hidden one and the "com.apple." one go by name, the link
  // by its mode.
  EXPECT_EQ(found->disks, (std::vector<::norvo::files::Place>{{PlacesKind::kDisk, "Backup Drive", "/Volumes/Backup Drive"}}));
}

}  // namespace
}  // namespace norvo::files
