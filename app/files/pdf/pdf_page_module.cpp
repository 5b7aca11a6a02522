// The PDF side of the files panes' thumbnails, as the module
// lib/norvo/norvo-pdf-pages.so: Qt's PDF library and the engine under it
// are mapped only when a pane first shows a PDF, not at every start.
#include <QBuffer>
#include <QImage>
#include <QPdfDocument>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "app/files/pdf/pdf_page_entry.h"

// The first page of the document in `bytes`, drawn to fit a square of
// `pixels`; false, with `page` untouched, when it is no PDF or has no page.
extern "C" __attribute__((visibility("default"))) bool norvo_pdf_first_page(const char* bytes, std::size_t length,
                                                                            std::uint32_t pixels, QImage* page) {
  QBuffer buffer;
  buffer.setData(bytes, static_cast<qsizetype>(length));
  if (!buffer.open(QIODevice::ReadOnly)) return false;
  QPdfDocument document;
  document.load(&buffer);
  if (document.status() != QPdfDocument::Status::Ready || document.pageCount() < 1) return false;
  const QSizeF box = document.pagePointSize(0);
  if (!(box.width() > 0) || !(box.height() > 0)) return false;
  const double scale = pixels / std::max(box.width(), box.height());
  const QSize size(std::max(1, static_cast<int>(std::floor(box.width() * scale))),
                   std::max(1, static_cast<int>(std::floor(box.height() * scale))));
  QImage drawn = document.render(0, size);
  if (drawn.isNull()) return false;
  *page = std::move(drawn);
  return true;
}

static_assert(std::is_same_v<decltype(&norvo_pdf_first_page), norvo::app_files::PdfFirstPage>);
