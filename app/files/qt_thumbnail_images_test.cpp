// The Qt pictures of the files panes: host JPEGs decoded, whole images
// scaled here, a PDF's first page drawn on white, and bytes that are not of
// the named type, or would take too much memory, giving nothing.
#include "app/files/qt_thumbnail_images.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageWriter>

#include <fmt/format.h>

namespace norvo::app_files {
namespace {

std::string encodedImage(int width, int height, const char* format, QColor colour = Qt::red) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  QImageWriter(&buffer, format).write(image);
  return buffer.data().toStdString();
}

// A one-page PDF of `width` × `height` points with a blue square in the
// lower left and nothing (transparent) elsewhere.
std::string onePagePdf(int width, int height) {
  const std::string content = "0 0 1 rg 0 0 20 20 re f";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Contents 4 0 R >>", width, height),
      fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content)};
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const std::size_t xref = pdf.size();
  pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (auto at : offsets) pdf += fmt::format("{:010d} 00000 n \n", at);
  pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return pdf;
}

// The CRC-32 that PNG chunks end with.
std::uint32_t pngCrc(std::string_view bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

QImage decoded(QtThumbnailImages& images, const std::optional<std::string>& jpeg) {
  if (!jpeg) return {};
  auto picture = std::dynamic_pointer_cast<const QtThumbnailPicture>(images.decode(*jpeg));
  return picture ? picture->image() : QImage();
}

TEST(QtThumbnailImages, JpegsDecodeAndWholeImagesShrinkToTheSize) {
  QtThumbnailImages images;
  auto picture = images.decode(encodedImage(40, 30, "jpeg"));
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->width(), 40);
  EXPECT_EQ(images.decode(encodedImage(40, 30, "png")), nullptr) << "only JPEG comes from hosts and the disk";
  EXPECT_EQ(images.decode("not an image"), nullptr);

  EXPECT_EQ(decoded(images, images.scaledImage(encodedImage(1000, 500, "png"), "image/png", 256)).size(), QSize(256, 128));
  EXPECT_EQ(decoded(images, images.scaledImage(encodedImage(100, 50, "bmp"), "image/bmp", 256)).size(), QSize(100, 50))
      << "a small image is not made larger";
  // The type decides the reader: a JPEG named a PNG, a HEIC Qt cannot read.
  EXPECT_EQ(images.scaledImage(encodedImage(100, 50, "jpeg"), "image/png", 256), std::nullopt);
  EXPECT_EQ(images.scaledImage(encodedImage(100, 50, "jpeg"), "image/heic", 256), std::nullopt);
  // A PNG whose header claims 40000 × 40000 pixels is refused before decoding.
  std::string huge = encodedImage(4, 4, "png");
  const char size[] = {0, 0, char(0x9c), 0x40, 0, 0, char(0x9c), 0x40};
  huge.replace(16, 8, std::string(size, 8));
  const std::uint32_t crc = pngCrc(std::string_view(huge).substr(12, 17));
  for (int i = 0; i < 4; ++i) huge[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  EXPECT_EQ(images.scaledImage(huge, "image/png", 256), std::nullopt);
}

TEST(QtThumbnailImages, APdfPageIsDrawnOnWhiteAtTheSizeOfItsLongerSide) {
  QtThumbnailImages images;
  for (auto [width, height, want] : {std::tuple{612, 306, QSize(256, 128)}, std::tuple{100, 200, QSize(128, 256)}}) {
    const QImage page = decoded(images, images.pdfPage(onePagePdf(width, height), 256));
    ASSERT_EQ(page.size(), want) << width << "x" << height;
    const QColor corner = page.pixelColor(page.width() - 1, 0);
    EXPECT_GT(corner.lightness(), 245) << "white where the page draws nothing";
    const QColor square = page.pixelColor(1, page.height() - 2);
    EXPECT_GT(square.blue(), 200);
    EXPECT_LT(square.red(), 60);
  }
  EXPECT_EQ(images.pdfPage("%PDF-1.4 garbage", 256), std::nullopt);
}

}  // namespace
}  // namespace norvo::app_files
