#include "app/files/qt_thumbnail_images.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <dlfcn.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "app/files/pdf/pdf_page_entry.h"
#include "base/log.h"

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

// The PDF module, loaded once on first use: beside the program
// (bin/../lib/norvo), or the build tree's for the programs and tests built
// there. Null, said once in the log, when it cannot be loaded.
PdfFirstPage pdfModule() {
  static const PdfFirstPage entry = []() -> PdfFirstPage {
    namespace fs = std::filesystem;
    constexpr const char* kModule = "lib/norvo/norvo-pdf-pages.so";
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return nullptr;
    std::vector<fs::path> candidates{program.parent_path().parent_path() / kModule};
    if (program.string().starts_with(NORVO_BUILD_TREE "/")) candidates.push_back(fs::path(NORVO_BUILD_TREE) / kModule);
    std::string why;
    for (const fs::path& candidate : candidates) {
      // Never closed: the pictures it draws may outlive any one call.
      void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) {
        const char* error = ::dlerror();
        why = error != nullptr ? error : candidate.string();
        continue;
      }
      if (void* symbol = ::dlsym(handle, kPdfFirstPageEntry)) return reinterpret_cast<PdfFirstPage>(symbol);
      why = candidate.string() + " has no entry point";
    }
    base::log(base::LogLevel::Error, "thumbnails", "PDF pages cannot be drawn: " + why);
    return nullptr;
  }();
  return entry;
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
  const PdfFirstPage firstPage = pdfModule();
  QImage page;
  if (firstPage == nullptr || !firstPage(bytes.data(), bytes.size(), pixels, &page)) return std::nullopt;
  QImage picture(page.size(), QImage::Format_RGB32);
  picture.fill(Qt::white);
  QPainter painter(&picture);
  painter.drawImage(0, 0, page);
  painter.end();
  return jpegOf(picture);
}

}  // namespace norvo::app_files
