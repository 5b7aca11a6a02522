// Thumbnails through the core's C entry points, made on a loopback host
// whose PATH offers the tools a case wants (the others hidden; wrappers
// note which tool ran) and on this computer: the order of the tool rows,
// the whole-file fallback, the core's slots and deadline, and files that
// try to steer a decoder to another file.
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "core/bus/core.h"
#include "core/e2e/host_fixture.h"
#include "core/files/testing/hosts.h"
#include "core/files/thumbnails.h"

namespace norvo::e2e {
namespace {

using core::v1::Destination;
using core::v1::Thumbnail;

constexpr const char* kThumbnailTools[] = {"vipsthumbnail", "magick", "convert", "ffmpeg", "sips", "pdftoppm"};

// What `identify` says of JPEG bytes: "JPEG <width> <height>".
std::string identified(const std::string& bytes, const std::string& folder) {
  const std::string file = folder + "/identify.jpg";
  std::ofstream(file, std::ios::binary) << bytes;
  auto said = sshc::testing::run("identify -format '%m %w %h' '" + file + "' 2>&1").output;
  return said;
}

class Thumbnails : public HostFixture {
 protected:
  // A connection ends soon after its last request, so that the next case's
  // Host probes the tools afresh.
  static void SetUpTestSuite() {
    bus::setTestLinger(300ms);
    host_ = &files::testing::sftpHost();
  }
  static void TearDownTestSuite() {
    host_ = nullptr;
    bus::setTestLinger({});
  }
  void SetUp() override {
    HostFixture::SetUp();
    trustHost();
    fs::create_directories(dir_.str() + "/device");
  }
  void TearDown() override {
    bus::setThumbnailDeadline(bus::kThumbnailDeadline);
    HostFixture::TearDown();
  }
  void moreStart(core::v1::Start& s) override {
    s.set_device_home(dir_.str() + "/device");
    s.set_device_downloads(dir_.str() + "/device/Downloads");
  }
  // The host offers `tools` of the thumbnail tools (each wrapped to note its
  // run in ~/ran) and every other program.
  void offer(const std::set<std::string>& tools) {
    thumbLastLoginEnded();
    host_->setPathWithout({std::begin(kThumbnailTools), std::end(kThumbnailTools)});
    for (const std::string tool : kThumbnailTools)
      if (tools.contains(tool) && fs::exists("/usr/bin/" + tool))
        host_->addTool(tool, "echo " + tool + " >> \"$HOME/ran\"; exec /usr/bin/" + tool + " \"$@\"");
  }
  // Waits until the server saw the latest login's connection end.
  void thumbLastLoginEnded() {
    const std::string log = host_->sshd().log();
    const auto at = log.rfind("Accepted publickey for ");
    if (at == std::string::npos) return;
    const auto from = log.find("from ", at) + 5;
    const std::string address = log.substr(from, log.find(" ssh2", from) - from);
    ASSERT_TRUE(host_->sshd().waitConnectionEnded(address)) << address;
  }
  std::string ran() {
    std::stringstream all;
    all << std::ifstream(host_->home() + "/ran").rdbuf();
    fs::remove(host_->home() + "/ran");
    return all.str();
  }
  // Makes `name` in the host's home with a shell command run as root ($f is the file).
  std::string put(const std::string& name, const std::string& command) {
    const std::string path = host_->home() + "/" + name;
    auto made = sshc::testing::run("f='" + path + "'; " + command + " && chown " +
                                   std::to_string(sshc::testing::kTestUid) + " \"$f\"");
    EXPECT_EQ(made.status, 0) << made.output;
    return path;
  }
  void ask(std::uint64_t id, const Destination& d, const std::string& path, std::uint32_t pixels = 256) {
    AppToCore m;
    auto* t = m.mutable_make_thumbnail();
    t->set_request_id(id);
    *t->mutable_destination() = d;
    t->set_path(path);
    t->set_pixels(pixels);
    send(m);
  }
  // Every request is answered by the core's own deadline at the latest; the
  // test waits past it, so a slow machine shows that answer, not a timeout.
  Thumbnail answer(std::uint64_t id) {
    return app_->waitFor([id](const CoreToApp& r) { return r.has_thumbnail() && r.thumbnail().request_id() == id; },
                         "thumbnail " + std::to_string(id), 0, bus::kThumbnailDeadline + kDeadline)
        .thumbnail();
  }
  Thumbnail thumbnail(const Destination& d, const std::string& path, std::uint32_t pixels = 256) {
    const std::uint64_t id = ++nextID_;
    ask(id, d, path, pixels);
    return answer(id);
  }
  std::string picture(const std::string& path, std::uint32_t pixels = 256) {
    auto got = thumbnail(destination(), path, pixels);
    if (!got.error().empty() || got.whole_file()) return "error " + got.error() + (got.whole_file() ? " whole" : "");
    return identified(got.data(), dir_.str());
  }
  std::uint64_t nextID_ = 0;
};

// Each test makes a dozen thumbnails or fewer, each through a new login and
// real decoders, so that a loaded machine stays well within a test's time.
TEST_F(Thumbnails, ToolRowsInOrderEachFallingThroughToTheNext) {
  start();
  const std::string png = put("photo.PNG", "convert -size 600x400 xc:red \"$f\"");
  const std::string pdf = host_->home() + "/doc.pdf";
  std::ofstream(pdf) << "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                        "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
                        "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>\nendobj\n"
                        "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
  const std::string clip = put("clip.MOV", "ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=5 -t 1 "
                                           "-pix_fmt yuv420p -f mov \"$f\"");
  struct Case {
    const char* name;
    std::set<std::string> tools;
    std::string path;
    std::uint32_t pixels;
    std::string ran;
    std::string identify;
  } cases[] = {
      {"vips for an image", {"vipsthumbnail", "convert", "ffmpeg"}, png, 256, "vipsthumbnail\n", "JPEG 256 171"},
      {"vips for a PDF", {"vipsthumbnail", "convert", "pdftoppm"}, pdf, 64, "vipsthumbnail\n", "JPEG 64 32"},
      {"convert without vips", {"convert", "ffmpeg"}, png, 16, "convert\n", "JPEG 16 11"},
      {"ffmpeg's image row alone", {"ffmpeg"}, png, 2048, "ffmpeg\n", "JPEG 2048 1365"},
      {"ffmpeg's video row", {"vipsthumbnail", "convert", "ffmpeg"}, clip, 100, "ffmpeg\n", "JPEG 100 75"},
      {"pdftoppm, ImageMagick may not read PDF", {"convert", "pdftoppm"}, pdf, 50, "convert\npdftoppm\n", "JPEG 50 25"},
  };
  for (const auto& c : cases) {
    offer(c.tools);
    EXPECT_EQ(picture(c.path, c.pixels), c.identify) << c.name;
    EXPECT_EQ(ran(), c.ran) << c.name;
  }
}

TEST_F(Thumbnails, AFailingToolIsPassedOverAndTheRowsKeepTheirOrder) {
  start();
  const std::string png = put("photo.PNG", "convert -size 600x400 xc:red \"$f\"");
  // A tool that fails, prints nothing or says over 4 MiB is passed over.
  for (const std::string& body : {std::string("exit 1"), std::string("exit 0"), std::string("head -c 4194305 /dev/zero")}) {
    offer({"convert"});
    host_->addTool("vipsthumbnail", "echo vipsthumbnail >> \"$HOME/ran\"; " + body);
    EXPECT_EQ(picture(png, 32), "JPEG 32 21") << body;
    EXPECT_EQ(ran(), "vipsthumbnail\nconvert\n") << body;
  }
  // magick's row comes before convert's, and sips's after ffmpeg's.
  offer({"convert"});
  host_->addTool("magick", "echo magick >> \"$HOME/ran\"; exec /usr/bin/convert \"$@\"");
  EXPECT_EQ(picture(png, 40), "JPEG 40 27");
  EXPECT_EQ(ran(), "magick\n");
  offer({"pdftoppm"});
  host_->addTool("sips", "echo sips >> \"$HOME/ran\"; /usr/bin/convert \"$6[0]\" -thumbnail \"$5x$5>\" \"jpg:$8\"");
  EXPECT_EQ(picture(png, 30), "JPEG 30 20");
  EXPECT_EQ(ran(), "sips\n");
}

TEST_F(Thumbnails, NoKindRunsNoCommandAndSizesOutOfRangeAreRefused) {
  start();
  const std::string png = put("photo.PNG", "convert -size 600x400 xc:red \"$f\"");
  offer({"vipsthumbnail", "convert", "ffmpeg", "pdftoppm"});
  EXPECT_EQ(picture(put("archive.tar.gz", "echo x > \"$f\"")), "error no thumbnail");
  EXPECT_EQ(picture(png, 15), "error 15 pixels is not a thumbnail's size");
  EXPECT_EQ(picture(png, 2049), "error 2049 pixels is not a thumbnail's size");
  EXPECT_EQ(ran(), "");
}

TEST_F(Thumbnails, WithoutToolsSmallImagesComeWholeAndTheRestNot) {
  start();
  offer({});
  const std::string small = put("small.png", "head -c 3145728 /dev/urandom > \"$f\"");
  const std::string large = put("large.jpg", "head -c 20971520 /dev/zero > \"$f\"");
  const std::string clip = put("clip.mp4", "echo tiny > \"$f\"");
  auto whole = thumbnail(destination(), small);
  EXPECT_EQ(whole.error(), "");
  EXPECT_TRUE(whole.whole_file());
  EXPECT_EQ(whole.data().size(), 3145728u);
  EXPECT_EQ(thumbnail(destination(), large).error(), "no thumbnail");
  EXPECT_EQ(thumbnail(destination(), clip).error(), "no thumbnail");
  EXPECT_EQ(thumbnail(destination(), "~/gone.png").error(), host_->home() + "/gone.png is gone");

  // This computer is served the same way, with its own tools.
  sshc::testing::run("convert -size 300x100 xc:blue '" + dir_.str() + "/device/here.png'");
  Destination here;
  here.set_this_device(true);
  auto made = thumbnail(here, "~/here.png", 64);
  EXPECT_EQ(made.error(), "");
  EXPECT_EQ(identified(made.data(), dir_.str()), "JPEG 64 21");
}

TEST_F(Thumbnails, ThreeRunAtOnceAndTheDeadlineStopsTheRest) {
  bus::setThumbnailDeadline(6s);
  start();
  const std::string png = put("photo.png", "convert -size 60x40 xc:red \"$f\"");
  offer({});
  // The connection is open before the clock matters.
  AppToCore list;
  list.mutable_list_folder()->set_request_id(99);
  *list.mutable_list_folder()->mutable_destination() = destination();
  send(list);
  app_->waitFor([](const CoreToApp& r) { return r.has_folder(); }, "folder");
  // Each run notes its process and waits for good.
  host_->addTool("vipsthumbnail", "echo $$ >> \"$HOME/pids\"; while :; do sleep 0.05; done");
  // The host's temporary folders, where the scripts make theirs.
  const std::string tmp = host_->home() + "/tmp";
  std::filesystem::create_directory(tmp);
  ::chown(tmp.c_str(), sshc::testing::kTestUid, sshc::testing::kTestUid);
  host_->setEnvironment("PATH=" + host_->tools() + "\nTMPDIR=" + tmp + "\n");
  for (std::uint64_t id = 1; id <= 3; ++id) ask(id, destination(), png);
  auto toolsRunning = [&] {
    std::ifstream in(host_->home() + "/pids");
    int lines = 0;
    for (std::string pid; std::getline(in, pid);) ++lines;
    return lines;
  };
  ASSERT_TRUE(eventually([&] { return toolsRunning() == 3; }, 10s)) << "three runs hold the slots";
  // The fourth's deadline comes before any of the three ends and frees a slot.
  bus::setThumbnailDeadline(2s);
  ask(4, destination(), png);
  for (std::uint64_t id = 1; id <= 4; ++id) {
    const auto got = answer(id);
    EXPECT_EQ(got.error(), id <= 3 ? base::kDeadlineExceeded : "the host took too long") << id;
    EXPECT_TRUE(got.data().empty()) << id;
  }
  std::ifstream pids(host_->home() + "/pids");
  int started = 0;
  for (std::string pid; std::getline(pids, pid); ++started)
    EXPECT_TRUE(eventually([&] { return ::kill(std::stoi(pid), 0) != 0; }, 10s)) << "the stopped tool still runs";
  EXPECT_EQ(started, 3) << "the fourth waited for a slot that never came";
  EXPECT_TRUE(eventually([&] { return std::filesystem::is_empty(tmp); }, 10s))
      << "a stopped run left its temporary folder on the host";
}

TEST_F(Thumbnails, FilesCannotSteerADecoderToAnotherFile) {
  start();
  offer({"vipsthumbnail", "convert", "ffmpeg", "pdftoppm"});
  put("secret.jpg", "convert -size 64x64 xc:green \"$f\"");
  put("secret.mp4", "ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=5 -t 1 -pix_fmt yuv420p \"$f\"");
  const std::string mvg = put("drawing.png", "printf 'push graphic-context\\nviewbox 0 0 64 64\\nimage over 0,0 64,64 \"%s\"\\n"
                                             "pop graphic-context\\n' \"" + host_->home() + "/secret.jpg\" > \"$f\"");
  const std::string hls = put("playlist.mp4", "printf '#EXTM3U\\n#EXT-X-TARGETDURATION:1\\n#EXTINF:1,\\n%s\\n"
                                              "#EXT-X-ENDLIST\\n' \"" + host_->home() + "/secret.mp4\" > \"$f\"");
  auto drawn = thumbnail(destination(), mvg);
  // No tool reads it as a PNG, so it comes whole: its own text, no picture.
  EXPECT_TRUE(drawn.whole_file()) << drawn.error();
  EXPECT_TRUE(drawn.data().starts_with("push graphic-context"));
  EXPECT_EQ(thumbnail(destination(), hls).error(), "no thumbnail");
}

}  // namespace
}  // namespace norvo::e2e
