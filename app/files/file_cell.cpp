/*
 * Draws one cell of the files table from a file item and a column. The column's kind decides text,
 * font, colour and the side where long text is cut, and paint brings these together, adding an
 * icon or picture in the name column. measuredWidths takes its fonts from the same font method, so
 * the widths it proposes match what paint will draw.
 */
#include "app/files/file_cell.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QtMath>

#include <algorithm>
#include <cmath>

#include "app/files/file_icon.h"
#include "app/files/files_view.h"
#include "app/kit/colours.h"
#include "app/panes/pane_lines.h"
#include "kit/palette.h"

namespace norvo::app_files {

using CellKind = filebrowser::FilesColumns::Column::Kind;

namespace {

// An em dash, shown where a row has no value for the column.
constexpr const char* kNoCellValue = "\u2014";

QString cellText(const std::string& text) { return QString::fromStdString(text); }

// The folder that holds `path`: the path without its last component.
std::string cellEnclosingFolder(const std::string& path) {
  // "/a/b.txt" gives "/a", "/b" gives "/" rather than an empty text, and a name without a slash
  // gives an empty one.
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

QString FileCell::text() const {
  switch (column.kind) {
    case CellKind::name: return cellText(item.name);
    case CellKind::permissions: return cellText(item.permissions());
    case CellKind::location: return cellText(filebrowser::homeRelativePath(cellEnclosingFolder(item.path), home));
    case CellKind::original:
      if (item.trashedFrom.empty()) return QString::fromUtf8(kNoCellValue);
      return cellText(filebrowser::homeRelativePath(item.trashedFrom, home));
    // A folder shows the dash whatever size its item carries.
    case CellKind::size: return item.folder ? QString::fromUtf8(kNoCellValue) : cellText(app_panes::byteCount(item.size));
    case CellKind::modified: return cellText(filesTexts().dateTime(item.modified));
    case CellKind::deleted:
      return item.trashedAt ? cellText(filesTexts().dateTime(*item.trashedAt)) : QString::fromUtf8(kNoCellValue);
  }
  // Reached only by a kind outside the cases above, which return in each branch.
  return {};
}

QFont FileCell::font() const {
  switch (column.kind) {
    case CellKind::name: return app_kit::kitFont(13, selected ? QFont::Medium : QFont::Normal);
    case CellKind::permissions: return app_kit::kitFont(11, QFont::Normal, true);
    default: return app_kit::kitFont(12);
  }
}

// Returns a reference into the palette, not a copy.
const kit::AdaptiveColour& FileCell::colour() const {
  const auto& p = kit::palette();
  switch (column.kind) {
    case CellKind::name:
      // Selection wins over the dim colour of a broken link.
      if (selected) return p.accent;
      return item.link && item.broken ? p.tertiaryText : p.primaryText;
    case CellKind::permissions: return p.tertiaryText;
    default: return p.secondaryText;
  }
}

// Cutting a name in the middle keeps its beginning and its extension; cutting a path on the left
// keeps the folders nearest the item.
Qt::TextElideMode FileCell::elide() const {
  switch (column.kind) {
    case CellKind::name: return Qt::ElideMiddle;
    case CellKind::location:
    case CellKind::original: return Qt::ElideLeft;
    default: return Qt::ElideRight;
  }
}

// Only the name column has a tag: the full name, which the cell may have cut, or the target of a
// link.
QString FileCell::helpTag() const {
  if (column.kind != CellKind::name) return {};
  return item.link ? QStringLiteral("Links to ") + cellText(item.linkTarget) : cellText(item.name);
}

// Measures sample texts instead of the listing, so the widths do not depend on the rows. Name,
// location and original are absent from the result, as their texts have no natural limit.
filebrowser::FilesColumns::Widths FileCell::measuredWidths(const QFont& headerFont, double inset) {
  // A header keeps room for its margins and the sort mark beside the title.
  constexpr double kHeaderRoom = 22;
  const QFontMetricsF header(headerFont);
  auto widest = [](const QFont& font, const std::vector<QString>& texts) {
    const QFontMetricsF metrics(font);
    double most = 0;
    for (const QString& text : texts) most = std::max(most, metrics.horizontalAdvance(text));
    return most;
  };
  auto width = [&](double text, const char* title) {
    // The wider of content and header wins, rounded up. A text of 60.2 with an inset of 16 needs
    // 77.2; a title of 50 needs 72; the column gets 78.
    return std::ceil(std::max(text + inset + 1, header.horizontalAdvance(QString::fromUtf8(title)) + kHeaderRoom));
  };
  std::vector<QString> dates;
  // Day 28 exists in every month. The hours give two digits on a 24-hour clock and, with 10 and
  // 22, on a 12-hour one in both halves of the day.
  for (int month = 1; month <= 12; ++month) {
    for (int hour : {10, 12, 22}) {
      const QDateTime at(QDate(2028, month, 28), QTime(hour, 58));
      dates.push_back(cellText(filesTexts().dateTime(filebrowser::Seconds(std::chrono::seconds(at.toSecsSinceEpoch())))));
    }
  }
  std::vector<QString> sizes = {QString::fromUtf8(kNoCellValue)};
  // Each step is about a thousand times the last, so the samples pass through successive units
  // with many digits.
  for (std::int64_t bytes : {std::int64_t{999}, std::int64_t{999'900}, std::int64_t{999'900'000},
                             std::int64_t{999'900'000'000}, std::int64_t{999'900'000'000'000}})
    sizes.push_back(cellText(app_panes::byteCount(bytes)));
  const FileCell probe{};
  FileCell sized = probe;
  sized.column.kind = CellKind::size;
  FileCell dated = probe;
  dated.column.kind = CellKind::modified;
  FileCell permitted = probe;
  permitted.column.kind = CellKind::permissions;
  // Serves both date columns, since font gives them the same default.
  const double date = widest(dated.font(), dates);
  return {
      {CellKind::permissions, width(widest(permitted.font(), {QStringLiteral("rwxrwxrwx")}), "Permissions")},
      {CellKind::size, width(widest(sized.font(), sizes), "Size")},
      {CellKind::modified, width(date, "Modified")},
      {CellKind::deleted, width(date, "Date Deleted")},
  };
}

void FileCell::paint(QPainter& painter, const QRectF& rect) const {
  painter.save();
  QRectF textRect = rect;
  if (column.kind == CellKind::name) {
    const QPointF origin(rect.left(), rect.center().y() - kIconSize / 2);
    if (picture.isNull()) {
      FileIcon{item, kIconSize}.paint(painter, origin);
    } else {
      // Fits the picture into the icon square without distortion. One twice as wide as high fills
      // the width and leaves a quarter of kIconSize free above and below.
      const QSizeF shown = QSizeF(picture.size()).scaled(kIconSize, kIconSize, Qt::KeepAspectRatio);
      const QPointF corner = origin + QPointF((kIconSize - shown.width()) / 2, (kIconSize - shown.height()) / 2);
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawImage(QRectF(corner, shown), picture);
    }
    // The text starts at the same place for a narrow picture as for a full icon, which keeps names
    // aligned.
    textRect.setLeft(rect.left() + kIconSize + kIconGap);
  }
  painter.setFont(font());
  painter.setPen(app_kit::resolved(colour()));
  // Has to follow setFont, because the painter's metrics are those of its current font. Rounding
  // the width down keeps the cut text from exceeding the rectangle.
  const QString shown = painter.fontMetrics().elidedText(text(), elide(), qFloor(textRect.width()));
  // TextSingleLine treats a line break in a file name as a space, so the name cannot spill into a
  // second line.
  painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
  painter.restore();
}

}  // namespace norvo::app_files
