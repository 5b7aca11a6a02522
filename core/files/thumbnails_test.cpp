// The kinds of items that have thumbnails, the sizes that may be asked for,
// the decoders each extension pins, and the limit on a tool's output.
#include "core/files/thumbnails.h"

#include <gtest/gtest.h>

namespace norvo::files {
namespace {

TEST(ThumbnailKinds, ByTheLastExtensionWithoutCase) {
  // Only the text after the last dot of the last element counts: "archive.tar.gz" is judged by
  // "gz", the dot in "/a.png/readme" belongs to a folder, and "png" has no dot at all. A leading
  // dot does count, so ".png" is an image.
  const std::pair<const char*, ThumbKind> kinds[] = {
      {"photo.JPG", ThumbKind::kImage},  {"/a/clip.MOV", ThumbKind::kVideo}, {"archive.tar.gz", ThumbKind::kNone},
      {".png", ThumbKind::kImage},       {"/d/x.Pdf", ThumbKind::kPdf},      {"/a.png/readme", ThumbKind::kNone},
      {"film.webm", ThumbKind::kVideo},  {"pic.heic", ThumbKind::kImage},    {"png", ThumbKind::kNone},
  };
  for (const auto& [path, kind] : kinds) EXPECT_EQ(thumbKindOf(path), kind) << path;

  // Both bounds are inclusive: 16 and 2048 pass, while one pixel less or more is refused with the
  // size in the text.
  EXPECT_TRUE(thumbnailAsk("a.png", 16));
  EXPECT_TRUE(thumbnailAsk("a.png", 2048));
  EXPECT_EQ(thumbnailAsk("a.png", 15).error().text(), "15 pixels is not a thumbnail's size");
  EXPECT_EQ(thumbnailAsk("a.png", 2049).error().text(), "2049 pixels is not a thumbnail's size");
  EXPECT_EQ(thumbnailAsk("a.tar.gz", 15).error().text(), "no thumbnail") << "the kind is looked at first";
}

TEST(ThumbnailKinds, DecodersFollowTheExtensionNotTheContent) {
  EXPECT_EQ(thumbDecoder("convert", ThumbKind::kImage, "png"), "png");
  // The decoder's name can differ from the extension, as "jpg" gives "jpeg" here.
  EXPECT_EQ(thumbDecoder("magick", ThumbKind::kImage, "jpg"), "jpeg");
  EXPECT_EQ(thumbDecoder("vipsthumbnail", ThumbKind::kPdf, "pdf"), "pdfload");
  EXPECT_EQ(thumbDecoder("vipsthumbnail", ThumbKind::kImage, "bmp"), "") << "vips reads BMP only through ImageMagick";
  EXPECT_EQ(thumbDecoder("ffmpeg", ThumbKind::kVideo, "mp4"), "mov") << "never the HLS demuxer";
  EXPECT_EQ(thumbDecoder("ffmpeg", ThumbKind::kVideo, "webm"), "matroska");
  EXPECT_EQ(thumbDecoder("ffmpeg", ThumbKind::kImage, "tif"), "image2");
}

TEST(ThumbnailLimit, AWriteLongerThanWhatIsLeftWritesNothing) {
  // Of 5 bytes, "abc" leaves 2 and "de" leaves 0; filling the limit exactly is not yet over, so
  // the sixth byte is the first refused.
  LimitWriter out(5);
  EXPECT_TRUE(out.write("abc"));
  EXPECT_EQ(out.left(), 2u);
  EXPECT_TRUE(out.write("de"));
  EXPECT_FALSE(out.over());
  auto refused = out.write("f");
  // This must end the test on success, as the next line reads an error that only a failed write
  // has.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "too large for a thumbnail");
  EXPECT_TRUE(out.over());
  EXPECT_EQ(out.bytes(), "abcde");
}

}  // namespace
}  // namespace norvo::files
