// The files panes' pictures on Qt: JPEG thumbnails decoded with
// QImageReader, whole image files scaled here, and a PDF's first page drawn
// with QtPdf on white, in a module loaded on first use. Every decoder is
// chosen by the type the caller names, never by the bytes, and each read is
// held to an allocation limit, since these run without any user action for
// whatever a pane shows.
#pragma once

#include <QImage>

#include "filebrowser/file_thumbnails.h"

namespace norvo::app_files {

// The most a single picture may take to decode, in MiB.
inline constexpr int kThumbnailAllocationMiB = 128;

class QtThumbnailPicture final : public filebrowser::ThumbnailPicture {
 public:
  explicit QtThumbnailPicture(QImage image) : image_(std::move(image)) {}
  int width() const override { return image_.width(); }
  int height() const override { return image_.height(); }
  const QImage& image() const { return image_; }

 private:
  QImage image_;
};

class QtThumbnailImages final : public filebrowser::ThumbnailImages {
 public:
  filebrowser::Picture decode(std::string_view bytes) override;
  std::optional<std::string> scaledImage(std::string_view bytes, std::string_view type, std::uint32_t pixels) override;
  std::optional<std::string> pdfPage(std::string_view bytes, std::uint32_t pixels) override;
};

}  // namespace norvo::app_files
