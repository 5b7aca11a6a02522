// A pane's thumbnail cache against a core the test plays: what is asked and
// in which order, the disk cache shared by panes, keys that change with the
// file, failures that are never asked again, whole files drawn here, and a
// fresh listing dropping the queue.
#include "filebrowser/file_thumbnails.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "fmt/format.h"
#include "filebrowser/testing/integration_fixture.h"
#include "filebrowser/testing/model_fixture.h"

namespace norvo::filebrowser {
namespace {

// Bytes "JPEG <w>x<h>" decode into a picture of that size; a PDF or an
// image sent whole becomes such bytes, and the test sees which it was.
class ThumbsTestPicture final : public ThumbnailPicture {
 public:
  explicit ThumbsTestPicture(std::string bytes) : bytes(std::move(bytes)) {}
  // The size is fixed, since the tests here tell pictures apart by their bytes alone.
  int width() const override { return 1; }
  int height() const override { return 1; }
  std::string bytes;
};

class ThumbsTestImages final : public ThumbnailImages {
 public:
  Picture decode(std::string_view bytes) override {
    // "JPEG ..." from the played core; a real JPEG's start from the real one.
    if (!bytes.starts_with("JPEG") && !bytes.starts_with("\xFF\xD8\xFF")) return nullptr;
    // The bytes are copied into the picture because `bytes` is only a view and the picture stays
    // in the cache long after the reply is gone.
    return std::make_shared<ThumbsTestPicture>(std::string(bytes));
  }
  std::optional<std::string> scaledImage(std::string_view bytes, std::string_view type, std::uint32_t pixels) override {
    if (!bytes.starts_with("IMG")) return std::nullopt;
    // The text starts with "JPEG" so that decode() takes it, and it names the type and size so
    // that a test can see which arguments arrived.
    return fmt::format("JPEG of {} at {}", type, pixels);
  }
  std::optional<std::string> pdfPage(std::string_view bytes, std::uint32_t pixels) override {
    if (!bytes.starts_with("%PDF")) return std::nullopt;
    return fmt::format("JPEG of a page at {}", pixels);
  }
};

// The cast holds because the pictures in these tests come from ThumbsTestImages; a null picture
// reads as "none".
std::string bytesOf(const Picture& picture) {
  return picture ? static_cast<const ThumbsTestPicture&>(*picture).bytes : "none";
}

class FileThumbnailsTest : public testing::FilesModelTest {
 protected:
  // A destination is set here because a cache without one queues nothing, as the last test of this
  // fixture shows.
  void SetUp() override {
    FilesModelTest::SetUp();
    FileThumbnails::setPlatformImages(std::make_shared<ThumbsTestImages>());
    thumbs().setDestination(sshHost("far"));
  }
  void TearDown() override {
    // The image layer is shared by the whole process, so it is taken out again before another test
    // runs.
    FileThumbnails::setPlatformImages(nullptr);
    FilesModelTest::TearDown();
  }
  FileThumbnails& thumbs() { return model_->thumbnails(); }
  // Equal arguments give equal keys, so a test may build the same item again instead of keeping
  // it; another size or time makes it a different picture.
  static FileItem photo(const std::string& name, std::int64_t size = 10, std::int64_t modified = 100) {
    return testing::item({name, false, size, modified});
  }
  // Rebuilt from everything sent so far, in sending order: asked()[0] stays the same request
  // however many follow it.
  std::vector<cv1::MakeThumbnail> asked() const {
    std::vector<cv1::MakeThumbnail> out;
    for (const auto& m : sent_->of(cv1::AppToCore::kMakeThumbnail)) out.push_back(m.make_thumbnail());
    return out;
  }
  std::vector<std::string> askedPaths(std::size_t from = 0) const {
    std::vector<std::string> out;
    const auto all = asked();
    for (std::size_t i = from; i < all.size(); ++i) out.push_back(all[i].path());
    return out;
  }
  // Plays the core's answer to request `id`. `data` is a finished picture, or the file itself when
  // `whole` is set; a failure has empty data and an `error`.
  void reply(std::uint64_t id, const std::string& data, bool whole = false, const std::string& error = "") {
    cv1::CoreToApp m;
    auto* t = m.mutable_thumbnail();
    t->set_request_id(id);
    t->set_data(data);
    t->set_whole_file(whole);
    t->set_error(error);
    play(m);
  }
  // Works only for items drawn for host "far", since the host is part of the key. A file that does
  // not exist gives "missing", which sets it apart from an empty one.
  std::string onDisk(const FileItem& item) {
    std::ifstream in(FileThumbnails::diskFolder() + "/" + FileThumbnails::key(item, sshHost("far")));
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "missing";
  }

  // The order of these two matters: the folder must exist before its path goes into the
  // environment, and members are destroyed in reverse, so the variable is dealt with before the
  // folder.
  base::testing::TempDir caches_{"thumbcaches"};
  base::testing::ScopedEnv cacheHome_{"XDG_CACHE_HOME", caches_.str()};
};

TEST_F(FileThumbnailsTest, TheKeyIsTheDigestOfFiveLines) {
  cv1::Destination d = sshHost("far", "jump@hop");
  d.set_user("me");
  d.set_port(2222);
  FileItem item;
  item.path = "/d/p.png";
  item.size = 1234;
  item.modified = Seconds(std::chrono::seconds(1700000000));
  // A fixed digest guards the key's exact format: with another line order or spelling, the
  // pictures already on disk would no longer be found.
  EXPECT_EQ(FileThumbnails::key(item, d), "e1919f1c53f97499929df8c6f7b853cf9ac31734e0705daf319408d2a018e0be");
  auto later = item;
  later.modified += std::chrono::seconds(1);
  EXPECT_NE(FileThumbnails::key(later, d), FileThumbnails::key(item, d));
  d.set_jump("");
  EXPECT_NE(FileThumbnails::key(item, d), FileThumbnails::key(item, sshHost("far", "jump@hop")));
}

TEST_F(FileThumbnailsTest, NewestDrawnFirstAtMostFourAndEachAskedOnce) {
  std::vector<FileItem> items;
  for (const char* n : {"a.png", "b.jpg", "c.gif", "d.mov", "e.pdf", "f.png"}) items.push_back(photo(n));
  // Three passes before the queue runs show that drawing an item repeatedly queues it once. f.png
  // ends each pass, so it is the newest.
  for (int pass = 0; pass < 3; ++pass)
    for (const auto& item : items) EXPECT_EQ(thumbs().image(item), nullptr);
  // Neither a text file nor a folder with a picture's name may turn up in the requests counted
  // below.
  EXPECT_EQ(thumbs().image(photo("notes.txt")), nullptr);
  EXPECT_EQ(thumbs().image(testing::item({"folder.png", true})), nullptr);
  queue_->runPending();
  // Six items wait but only four requests may be out, so b.jpg and a.png stay queued.
  EXPECT_EQ(askedPaths(), (std::vector<std::string>{"/d/f.png", "/d/e.pdf", "/d/d.mov", "/d/c.gif"}));
  EXPECT_EQ(asked()[0].pixels(), 256u);
  EXPECT_EQ(thumbs().running(), 4);

  // The reply frees one of the four places, and b.jpg, the newest still waiting, takes it.
  reply(asked()[0].request_id(), "JPEG f");
  EXPECT_EQ(askedPaths(4), (std::vector<std::string>{"/d/b.jpg"}));
  EXPECT_EQ(bytesOf(thumbs().image(items[5])), "JPEG f");
  EXPECT_EQ(onDisk(items[5]), "JPEG f");
  // A failed request must free its place too, or a.png would wait for good.
  reply(asked()[1].request_id(), "", false, "no thumbnail");
  EXPECT_EQ(askedPaths(5), (std::vector<std::string>{"/d/a.png"}));
  // Drawing every item again asks nothing more.
  for (const auto& item : items) (void)thumbs().image(item);
  queue_->runPending();
  // By now f.png has its picture, e.pdf has failed and the other four are still unanswered; none
  // of these three states may lead to another request.
  EXPECT_EQ(asked().size(), 6u);
}

TEST_F(FileThumbnailsTest, FailuresAreNeverAskedAgainWhileAPictureOnDiskServesEveryPane) {
  const FileItem good = photo("good.png"), bad = photo("bad.png"), garbled = photo("garbled.png");
  for (const auto& item : {good, bad, garbled}) (void)thumbs().image(item);
  queue_->runPending();
  ASSERT_EQ(asked().size(), 3u);
  // Requests go out newest first, so asked()[0] is garbled.png, [1] is bad.png and [2] is
  // good.png.
  reply(asked()[0].request_id(), "not an image");
  reply(asked()[1].request_id(), "", false, "the host took too long");
  reply(asked()[2].request_id(), "JPEG good");
  for (const auto& item : {good, bad, garbled}) (void)thumbs().image(item);
  queue_->runPending();
  EXPECT_EQ(asked().size(), 3u);
  // Data that arrives without an error but does not decode counts as a failure, just like a
  // reported one.
  EXPECT_EQ(thumbs().none().size(), 2u);
  EXPECT_EQ(bytesOf(thumbs().image(good)), "JPEG good");

  // Another pane finds the picture on disk and asks only for the others.
  auto other = FilesModel::make(session_, queue_, history_);
  // The second pane has a cache of its own in memory; only the same host, and with it the same
  // key, leads it to the first pane's file on disk.
  other->thumbnails().setDestination(sshHost("far"));
  // Even good.png gives null at first, because the disk is read when the queue is served and not
  // while drawing.
  for (const auto& item : {good, bad}) EXPECT_EQ(other->thumbnails().image(item), nullptr);
  queue_->runPending();
  EXPECT_EQ(bytesOf(other->thumbnails().image(good)), "JPEG good");
  // Failures are remembered in one cache's memory and not on disk, so bad.png gets a second chance
  // here.
  EXPECT_EQ(askedPaths(3), (std::vector<std::string>{"/d/bad.png"})) << "a new pane tries a failed one again";

  // A changed file is a new key and a new request.
  (void)thumbs().image(photo("good.png", 11));
  queue_->runPending();
  // Size 11 instead of 10 changes the key, so neither the picture in memory nor the one on disk
  // matches.
  EXPECT_EQ(askedPaths(4), (std::vector<std::string>{"/d/good.png"}));
}

TEST_F(FileThumbnailsTest, WholeFilesAreDrawnHereAndStoredAsJpeg) {
  const FileItem pdf = photo("doc.pdf"), image = photo("big.png"), broken = photo("odd.png");
  for (const auto& item : {pdf, image, broken}) (void)thumbs().image(item);
  queue_->runPending();
  ASSERT_EQ(asked().size(), 3u);
  // Newest first again: [0] is odd.png, [1] is big.png and [2] is doc.pdf.
  reply(asked()[0].request_id(), "no image inside", true);
  reply(asked()[1].request_id(), "IMG bytes", true);
  reply(asked()[2].request_id(), "%PDF-1.4 ...", true);
  EXPECT_EQ(bytesOf(thumbs().image(pdf)), "JPEG of a page at 256");
  // The disk holds the drawn page and not the PDF, so later panes need only decode it.
  EXPECT_EQ(onDisk(pdf), "JPEG of a page at 256");
  EXPECT_EQ(bytesOf(thumbs().image(image)), "JPEG of image/png at 256");
  // These bytes begin with neither marker, so no JPEG can be made and the key joins `none`.
  EXPECT_EQ(bytesOf(thumbs().image(broken)), "none");
  EXPECT_TRUE(thumbs().none().contains(FileThumbnails::key(broken, sshHost("far"))));
}

TEST_F(FileThumbnailsTest, AFreshListingDropsTheQueueButNotWhatWasSent) {
  for (const char* n : {"1.png", "2.png", "3.png", "4.png", "5.png", "6.png"}) (void)thumbs().image(photo(n));
  queue_->runPending();
  // 6, 5, 4 and 3 are out; 2.png and 1.png are the ones about to be dropped.
  ASSERT_EQ(asked().size(), 4u);
  thumbs().forgetWaiting();
  EXPECT_TRUE(thumbs().waiting().empty());
  // The keys of dropped items must leave `asked` along with the queue, or 1.png could not be
  // queued again below; the four already sent stay.
  EXPECT_EQ(thumbs().asked().size(), 4u);
  bool redrawn = false;
  auto watch = thumbs().images.subscribe([&] { redrawn = true; });
  reply(asked()[0].request_id(), "JPEG 6");
  EXPECT_TRUE(redrawn);
  EXPECT_EQ(bytesOf(thumbs().image(photo("6.png"))), "JPEG 6");
  // The reply freed a place, but with the queue empty nothing may follow it.
  EXPECT_EQ(asked().size(), 4u);
  // Drawn again, a dropped item is queued afresh.
  (void)thumbs().image(photo("1.png"));
  queue_->runPending();
  // 2.png was not drawn again, so it stays unasked.
  EXPECT_EQ(askedPaths(4), (std::vector<std::string>{"/d/1.png"}));
}

TEST_F(FileThumbnailsTest, APaneWithoutAHostAsksNothing) {
  thumbs().setDestination(std::nullopt);
  EXPECT_EQ(thumbs().image(photo("a.png")), nullptr);
  queue_->runPending();
  EXPECT_TRUE(asked().empty());
  // The item must not be kept for a later host either.
  EXPECT_TRUE(thumbs().waiting().empty());
}

using testing::FilesIntegration;

// The real core on the loopback host: pictures made there arrive once each,
// and another pane finds them on disk until the file changes.
TEST_F(FilesIntegration, ThumbnailsMadeOnTheHostAndKeptOnDisk) {
  base::testing::TempDir caches("thumbcaches");
  base::testing::ScopedEnv cacheHome("XDG_CACHE_HOME", caches.str());
  FileThumbnails::setPlatformImages(std::make_shared<ThumbsTestImages>());
  host_->setPathWithout({});
  for (const char* name : {"a.png", "b.jpg", "notes.txt"}) put(name, "");
  for (const char* name : {"a.png", "b.jpg"})
    ASSERT_EQ(sshc::testing::run("convert -size 300x200 xc:red '" + onHost(name) + "'").status, 0);
  put(".keep", "");
  // Counts the pictures ready at this moment. Each call also queues the items that lack one, so
  // calling it is what starts the requests.
  auto draw = [&](FilesModel& pane) {
    int drawn = 0;
    for (const auto& item : pane.items()) drawn += pane.thumbnails().image(item) != nullptr;
    return drawn;
  };
  auto pane = paneOn(box(), "~");
  EXPECT_EQ(draw(*pane), 0);
  ASSERT_TRUE(until([&] { return pane->thumbnails().running() == 0; }));
  // `running` falls to 0 after failures as well, so the number of pictures is checked apart from
  // it.
  ASSERT_EQ(pane->thumbnails().images().size(), 2u) << pane->thumbnails().none().size() << " failed of "
                                                    << sentOf(cv1::AppToCore::kMakeThumbnail);
  EXPECT_EQ(draw(*pane), 2);
  EXPECT_EQ(sentOf(cv1::AppToCore::kMakeThumbnail), 2u);

  auto other = paneOn(box(), "~");
  EXPECT_EQ(draw(*other), 0);
  // Running the queue is enough here, with no wait for the core, because both pictures are read
  // from disk.
  queue_->runPending();
  EXPECT_EQ(draw(*other), 2) << "both came from the disk cache";
  EXPECT_EQ(sentOf(cv1::AppToCore::kMakeThumbnail), 2u);

  // The fixed old time makes sure the key changes, even if the new file had the same size and was
  // written within the same second.
  ASSERT_EQ(sshc::testing::run("convert -size 400x200 xc:blue '" + onHost("a.png") + "' && touch -d @1600000000 '" + onHost("a.png") + "'").status, 0);
  other->reload();
  ASSERT_TRUE(listed());
  // b.jpg keeps its picture, while a.png has none under its new key.
  EXPECT_EQ(draw(*other), 1);
  // Three, because the picture of the old a.png stays in memory beside the new one.
  ASSERT_TRUE(until([&] { return other->thumbnails().images().size() == 3 && other->thumbnails().running() == 0; }));
  EXPECT_EQ(draw(*other), 2);
  EXPECT_EQ(sentOf(cv1::AppToCore::kMakeThumbnail), 3u);
  FileThumbnails::setPlatformImages(nullptr);
}

}  // namespace
}  // namespace norvo::filebrowser
