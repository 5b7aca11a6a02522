// The one door of the PDF module (lib/norvo/norvo-pdf-pages.so), which the
// thumbnails load on first use.
#pragma once

#include <QImage>

#include <cstddef>
#include <cstdint>

namespace norvo::app_files {

inline constexpr const char* kPdfFirstPageEntry = "norvo_pdf_first_page";
using PdfFirstPage = bool (*)(const char* bytes, std::size_t length, std::uint32_t pixels, QImage* page);

}  // namespace norvo::app_files
