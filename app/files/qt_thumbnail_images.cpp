#include "app/files/qt_thumbnail_images.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QPdfDocument>

#include <cmath>

namespace norvo::app_files {
namespace {

QByteArray thumbBytes(std::string_view bytes) {
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The first image of `bytes` read as `format` alone; null when it is not one.
QImage readAs(const QByteArray& data, const QByteArray& format) {
  QBuffer buffer;
  buffer.setData(data);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  QImageReader reader(&buffer, format);
  reader.setDecideFormatFromContent(false);
  reader.setAllocationLimit(kThumbnailAllocationMiB);
  reader.setAutoTransform(true);
  if (!reader.canRead()) return {};
  return reader.read();
}

std::optional<std::string> jpegOf(const QImage& image) {
  if (image.isNull()) return std::nullopt;
  QBuffer buffer;
  if (!buffer.open(QIODevice::WriteOnly)) return std::nullopt;
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(80);
  if (!writer.write(image.hasAlphaChannel() ? image.convertToFormat(QImage::Format_RGB32) : image))
    return std::nullopt;
  return buffer.data().toStdString();
}

}  // namespace

filebrowser::Picture QtThumbnailImages::decode(std::string_view bytes) {
  QImage image = readAs(thumbBytes(bytes), "jpeg");
  if (image.isNull()) return nullptr;
  return std::make_shared<QtThumbnailPicture>(std::move(image));
}

std::optional<std::string> QtThumbnailImages::scaledImage(std::string_view bytes, std::string_view type,
                                                          std::uint32_t pixels) {
  // Qt 6.4 here reads no HEIC or AVIF: such types name no format and end here.
  const auto formats = QImageReader::imageFormatsForMimeType(QByteArray(type.data(), static_cast<qsizetype>(type.size())));
  if (formats.isEmpty()) return std::nullopt;
  QImage image = readAs(thumbBytes(bytes), formats.first());
  if (image.isNull()) return std::nullopt;
  const int side = static_cast<int>(pixels);
  if (image.width() > side || image.height() > side)
    image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return jpegOf(image);
}

std::optional<std::string> QtThumbnailImages::pdfPage(std::string_view bytes, std::uint32_t pixels) {
  QBuffer buffer;
  buffer.setData(thumbBytes(bytes));
  if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
  QPdfDocument document;
  document.load(&buffer);
  if (document.status() != QPdfDocument::Status::Ready || document.pageCount() < 1) return std::nullopt;
  const QSizeF box = document.pagePointSize(0);
  if (!(box.width() > 0) || !(box.height() > 0)) return std::nullopt;
  const double scale = pixels / std::max(box.width(), box.height());
  const QSize size(std::max(1, static_cast<int>(std::floor(box.width() * scale))),
                   std::max(1, static_cast<int>(std::floor(box.height() * scale))));
  const QImage page = document.render(0, size);
  if (page.isNull()) return std::nullopt;
  QImage picture(size, QImage::Format_RGB32);
  picture.fill(Qt::white);
  QPainter painter(&picture);
  painter.drawImage(0, 0, page);
  painter.end();
  return jpegOf(picture);
}

}  // namespace norvo::app_files
