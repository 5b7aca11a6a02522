// The list's cells and the file icon: what each column's cell writes and in
// which colour, help tags, and the icon's shape, badge and link mark as drawn.
#include "app/files/file_cell.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFontMetricsF>
#include <QImage>

#include "app/files/file_icon.h"
#include "app/files/files_view.h"
#include "app/kit/colours.h"
#include "app/panes/pane_lines.h"
#include "kit/palette.h"

namespace norvo::app_files {
namespace {

using CellColumn = filebrowser::FilesColumns::Column;
using CellKind = CellColumn::Kind;

// The name is what follows the last slash, so "/home/me/notes.txt" gives "notes.txt". A path
// without a slash is its own name, since npos + 1 wraps to 0.
filebrowser::FileItem cellItem(const std::string& path) {
  filebrowser::FileItem item;
  item.path = path;
  item.name = path.substr(path.rfind('/') + 1);
  // The permissions row below expects exactly these bits as "rw-r--r--".
  item.mode = 0644;
  return item;
}

// Looks the kind up in the folder, search and trash sets in turn and copies out the first match,
// so a test can ask for a kind without knowing which set shows it. A kind in none of them gives a
// default column.
CellColumn cellColumnOf(CellKind kind) {
  for (auto set : {filebrowser::FilesColumns::folder, filebrowser::FilesColumns::search,
                   filebrowser::FilesColumns::trash})
    for (const auto& c : filebrowser::FilesColumns(set).columns())
      if (c.kind == kind) return c;
  return {};
}

TEST(FileCellTest, CellsWriteTheirColumn) {
  auto folder = cellItem("/home/me/src");
  folder.folder = true;
  auto file = cellItem("/home/me/notes.txt");
  file.size = 1500;
  auto hosts = cellItem("/etc/hosts");
  auto trashed = cellItem("/home/me/.Trash/old.txt");
  // This is the folder the item lay in, not its full former path, so the original column is
  // expected to write "~/docs" without the name.
  trashed.trashedFrom = "/home/me/docs";
  trashed.trashedAt = filebrowser::Seconds(std::chrono::seconds(1'700'000'000));
  // The expected date comes from the formatter, not from a literal, so the row holds whatever the
  // machine's locale and time zone are.
  const std::string trashDate = filesTexts().dateTime(*trashed.trashedAt);
  struct Case {
    filebrowser::FileItem item;
    CellKind kind;
    std::string text;
  };
  // A folder's size is a dash, while an empty file still writes its count of 0 bytes. Location is
  // the parent folder: "~" for items right inside "/home/me", "/etc" for "/etc/hosts", and "/" for
  // "/top", where cutting at the last slash would leave nothing. An item without trash data has
  // dashes for original and deleted.
  const Case cases[] = {
      {folder, CellKind::size, "\u2014"},
      {file, CellKind::size, app_panes::byteCount(1500)},
      {cellItem("/home/me/empty"), CellKind::size, app_panes::byteCount(0)},
      {file, CellKind::location, "~"},
      {folder, CellKind::location, "~"},
      {hosts, CellKind::location, "/etc"},
      {cellItem("/top"), CellKind::location, "/"},
      {file, CellKind::original, "\u2014"},
      {file, CellKind::deleted, "\u2014"},
      {trashed, CellKind::original, "~/docs"},
      {trashed, CellKind::deleted, trashDate},
      {file, CellKind::permissions, "rw-r--r--"},
      {file, CellKind::name, "notes.txt"},
  };
  for (const auto& c : cases) {
    const FileCell cell{c.item, cellColumnOf(c.kind), false, "/home/me"};
    EXPECT_EQ(cell.text().toStdString(), c.text) << c.item.path << " under " << cell.column.title;
  }
}

// The measured columns hold their texts whole: every month's date at its
// widest time, sizes up to terabytes, the permissions; no cell of them is
// ever cut with an ellipsis, and no header title either.
TEST(FileCellTest, MeasuredColumnsHoldTheirTextsWhole) {
  // The same inset goes into the measuring and is taken off again in `fits`; with two different
  // values the check would prove nothing.
  constexpr double kInset = 4;
  const QFont header = app_kit::kitFont(11.5);
  const auto widths = FileCell::measuredWidths(header, kInset);
  // Measures in the cell's own font, since columns may differ in theirs, and against the width
  // left once the inset is taken off.
  auto fits = [&](const FileCell& cell) {
    const QFontMetricsF metrics(cell.font());
    const double room = widths.at(cell.column.kind) - kInset;
    return metrics.horizontalAdvance(cell.text()) <= room;
  };
  for (int month = 1; month <= 12; ++month) {
    // On a 12-hour clock these are 12 AM, 11 AM, 12 PM and 11 PM, so both day halves are tried
    // with two-digit hours.
    for (int hour : {0, 11, 12, 23}) {
      auto item = cellItem("/d/f");
      // February takes day 28, as 2031 is no leap year and a 30th would be an invalid date. The
      // day therefore has two digits in each month.
      item.modified = filebrowser::Seconds(std::chrono::seconds(
          QDateTime(QDate(2031, month, 30 - (month == 2 ? 2 : 0)), QTime(hour, 59, 59)).toSecsSinceEpoch()));
      // The deleted column reads its own field, so it gets the same moment and is held to the same
      // texts.
      item.trashedAt = item.modified;
      for (CellKind kind : {CellKind::modified, CellKind::deleted}) {
        const FileCell cell{item, cellColumnOf(kind), false, ""};
        EXPECT_TRUE(fits(cell)) << cell.text().toStdString();
      }
    }
  }
  // The type is written out on each value because a braced list needs one common type, and the
  // largest does not fit in 32 bits.
  for (std::int64_t bytes : {std::int64_t{0}, std::int64_t{999}, std::int64_t{987'654}, std::int64_t{987'654'321},
                             std::int64_t{987'654'321'000}}) {
    auto item = cellItem("/d/f");
    item.size = bytes;
    const FileCell cell{item, cellColumnOf(CellKind::size), false, ""};
    EXPECT_TRUE(fits(cell)) << cell.text().toStdString();
  }
  auto open = cellItem("/d/f");
  // Sets all nine read, write and execute bits and also setuid, setgid and sticky.
  open.mode = 07777;
  EXPECT_TRUE(fits(FileCell{open, cellColumnOf(CellKind::permissions), false, ""}));
  // The title must be strictly narrower than its column, because the header also needs room for
  // the sort mark, which is not measured here.
  for (CellKind kind : {CellKind::permissions, CellKind::size, CellKind::modified, CellKind::deleted})
    EXPECT_GT(widths.at(kind), QFontMetricsF(header).horizontalAdvance(QString::fromStdString(cellColumnOf(kind).title)));
}

TEST(FileCellTest, NameColoursAndHelpTags) {
  auto broken = cellItem("/d/gone");
  broken.link = true;
  broken.broken = true;
  broken.linkTarget = "/nowhere";
  auto plain = cellItem("/d/plain.txt");
  const auto& p = kit::palette();
  struct Case {
    filebrowser::FileItem item;
    bool selected;
    // Compared by address: this tells which palette entry the cell chose, even if two entries held
    // equal colours.
    const kit::AdaptiveColour* colour;
    QFont::Weight weight;
    QString tag;
  };
  // Selection wins over a broken link: the broken item is tertiary only while unselected. The
  // weight follows selection alone, and the help tag does not change with it.
  const Case cases[] = {
      {broken, true, &p.accent, QFont::Medium, "Links to /nowhere"},
      {broken, false, &p.tertiaryText, QFont::Normal, "Links to /nowhere"},
      {plain, false, &p.primaryText, QFont::Normal, "plain.txt"},
      {plain, true, &p.accent, QFont::Medium, "plain.txt"},
  };
  for (const auto& c : cases) {
    const FileCell cell{c.item, cellColumnOf(CellKind::name), c.selected, "/d"};
    EXPECT_EQ(&cell.colour(), c.colour) << c.item.name << (c.selected ? " selected" : "");
    EXPECT_EQ(cell.font().weight(), c.weight) << c.item.name;
    EXPECT_EQ(cell.helpTag(), c.tag);
    EXPECT_EQ(cell.elide(), Qt::ElideMiddle);
  }
  // Outside the Name column the help tag is empty. A former folder loses its start when cut, so
  // its deepest part stays readable.
  EXPECT_EQ(FileCell(plain, cellColumnOf(CellKind::size), false, "/d").helpTag(), QString());
  EXPECT_EQ(FileCell(plain, cellColumnOf(CellKind::original), false, "/d").elide(), Qt::ElideLeft);
  // Selection does not recolour the permissions. The cell is a temporary, but the address outlives
  // it because it points into the palette.
  EXPECT_EQ(&FileCell(plain, cellColumnOf(CellKind::permissions), true, "/d").colour(), &p.tertiaryText);
}

// Whether any pixel of `image` inside `area` is near `colour`.
bool iconDrawsColour(const QImage& image, const QRect& area, const QColor& colour) {
  // QRect's bottom() and right() are the last row and column inside the area, hence `<=`: an area
  // 22 high from 0 ends at 21.
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Only nearly opaque pixels count, so soft edges cannot match by chance. Each channel may
      // differ by up to 11, which leaves room for rounding in drawing.
      if (c.alpha() > 200 && std::abs(c.red() - colour.red()) < 12 && std::abs(c.green() - colour.green()) < 12 &&
          std::abs(c.blue() - colour.blue()) < 12)
        return true;
    }
  return false;
}

TEST(FileIconPainterTest, ALinkToAFolderIsTheQuestionFolderWithTheLinkMark) {
  auto link = cellItem("/d/shared");
  link.folder = true;
  link.link = true;
  // At size 56 and pixel ratio 1 the areas below can be given in plain pixels.
  const FileIcon icon{link, 56};
  EXPECT_EQ(icon.shape(), filebrowser::FileIconShape::linkedFolder);
  EXPECT_TRUE(icon.linkMark());
  const QImage image = icon.pixmap(1).toImage();
  // The pixmap is wider than the 56 of the icon, as it has room for the link mark, so positions
  // are taken from the image.
  const int side = image.width();
  // The folder in the folder colour in the middle; the accent mark at the bottom left.
  EXPECT_TRUE(iconDrawsColour(image, QRect(side / 4, side / 3, side / 2, side / 3), app_kit::resolved(folderColour())));
  EXPECT_TRUE(iconDrawsColour(image, QRect(0, side - 22, 22, 22), app_kit::resolved(kit::palette().accent)));
  // The same search in the opposite corner must fail, which shows that the accent comes from the
  // mark and not from the folder.
  EXPECT_FALSE(iconDrawsColour(image, QRect(side - 22, 0, 22, 22), app_kit::resolved(kit::palette().accent)));

  // A link to a file keeps the page and the badge of its extension; only the mark tells that it is
  // a link.
  auto fileLink = cellItem("/d/report.pdf");
  fileLink.link = true;
  const FileIcon page{fileLink, 56};
  EXPECT_EQ(page.shape(), filebrowser::FileIconShape::page);
  EXPECT_EQ(page.badge(), "PDF");
  const QImage pageImage = page.pixmap(1).toImage();
  // Looks near the top of the page, away from the badge at its foot.
  EXPECT_TRUE(iconDrawsColour(pageImage, QRect(20, 5, 16, 16), app_kit::resolved(kit::palette().documentFill)));
  // `side` from the folder's image fits here too, since the pixmap's side depends on the icon's
  // size and not on its shape.
  EXPECT_TRUE(iconDrawsColour(pageImage, QRect(0, side - 22, 22, 22), app_kit::resolved(kit::palette().accent)));
}

}  // namespace
}  // namespace norvo::app_files
