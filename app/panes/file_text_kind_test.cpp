// The text test on real files, each checked beside what xdg-mime makes of
// the same file (it may also read the contents; the test never does).
#include "app/panes/file_text_kind.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <fstream>

namespace norvo::app_panes {
namespace {

filebrowser::FileItem textKindItem(const std::string& path, const std::string& name, bool folder = false) {
  filebrowser::FileItem item;
  item.path = path;
  item.name = name;
  item.folder = folder;
  return item;
}

std::string xdgMimeType(const QString& path) {
  QProcess xdg;
  xdg.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("filetype"), path});
  if (!xdg.waitForFinished(10000)) return "(xdg-mime did not answer)";
  return QString::fromUtf8(xdg.readAllStandardOutput()).trimmed().toStdString();
}

TEST(FileTextKindTest, NamesDecideBesideWhatXdgMimeReads) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir.filePath(QString::fromStdString(name)).toStdString(), std::ios::binary) << bytes;
    return dir.filePath(QString::fromStdString(name));
  };
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::blue);
  ASSERT_TRUE(image.save(dir.filePath("photo.png"), "PNG"));

  struct Case {
    std::string name;
    std::string bytes;  // none: written above
    FileTextKind kind;
    std::string xdgType;  // what xdg-mime reads in the same file
  };
  const Case cases[] = {
      {"Dockerfile", "FROM debian:12\nRUN true\n", FileTextKind::text, "text/plain"},
      {"data.json", "{\"a\": 1}\n", FileTextKind::text, "application/json"},
      {"photo.png", "", FileTextKind::notText, "image/png"},
      // The name says nothing and the contents are not looked at.
      {"blobfile", std::string("\x00\x01\x02\x03", 4), FileTextKind::undecided, "application/octet-stream"},
  };
  for (const auto& c : cases) {
    const QString path = c.bytes.empty() ? dir.filePath(QString::fromStdString(c.name)) : write(c.name, c.bytes);
    EXPECT_EQ(xdgMimeType(path), c.xdgType) << c.name;
    EXPECT_EQ(textKind(textKindItem(path.toStdString(), c.name)), c.kind) << c.name;
  }
}

TEST(FileTextKindTest, TypesByNameAlone) {
  struct Case {
    std::string name;
    FileTextKind kind;
  };
  const Case cases[] = {
      {"main.cpp", FileTextKind::text},         {"run.sh", FileTextKind::text},
      {"config.yaml", FileTextKind::text},      {"table.csv", FileTextKind::text},
      {"feed.xml", FileTextKind::text},         {"syslog.log", FileTextKind::text},
      {"notes.txt", FileTextKind::text},        {"data.unknownext", FileTextKind::undecided},
      {"somefile", FileTextKind::undecided},      {"photo.jpg", FileTextKind::notText},
      {"report.pdf", FileTextKind::notText},    {"archive.tar.gz", FileTextKind::notText},
  };
  for (const auto& c : cases)
    EXPECT_EQ(textKind(textKindItem("/d/" + c.name, c.name)), c.kind) << c.name;
  // A folder is listed, whatever its name.
  EXPECT_EQ(textKind(textKindItem("/d/Dockerfile", "Dockerfile", true)), FileTextKind::notText);
}

}  // namespace
}  // namespace norvo::app_panes
