/*
 * Shows a local copy of a host's file in a dialog, as text, as a picture or as a few facts. The
 * caller picks the kind, usually through kindOf, and the constructor builds the one matching body,
 * so the pointers of the other kinds stay null and the accessors answer for that. Below the body
 * stands a row of buttons, with "Preview" in it when the caller gave an action for it.
 */
#include "app/panes/host_file_window.h"

#include <QFile>
#include <QHBoxLayout>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/kit/colours.h"

namespace norvo::app_panes {

bool HostFileWindow::isText(const QString& localPath) {
  QFile file(localPath);
  if (!file.open(QIODevice::ReadOnly)) return false;
  // An empty file counts as text, since there is no NUL in it. One that cannot be opened does not.
  return !file.read(kTextProbe).contains('\0');
}

HostFileWindow::Kind HostFileWindow::kindOf(const QString& localPath) {
  QImageReader reader(localPath);
  // Asked before the text test, because an image format written in plain characters has no NUL and
  // would pass as text.
  if (reader.canRead()) return Kind::kImage;
  if (isText(localPath)) return Kind::kText;
  return Kind::kOther;
}

HostFileWindow::HostFileWindow(const QString& localPath, Kind kind, const QString& location, double textSize,
                               std::function<void()> preview, QWidget* parent)
    : QDialog(parent), kind_(kind) {
  const QFileInfo info(localPath);
  setWindowTitle(info.fileName());
  setObjectName(QStringLiteral("pane.hostFile"));
  resize(720, 520);
  auto* column = new QVBoxLayout(this);
  auto* where = new QLabel(location, this);
  where->setFont(app_kit::kitFont(11));
  column->addWidget(where);
  switch (kind) {
    case Kind::kText: {
      text_ = new QPlainTextEdit(this);
      text_->setReadOnly(true);
      text_->setFont(app_kit::kitFont(textSize, QFont::Normal, true));
      QFile file(localPath);
      // The limit counts bytes, so a longer file shows its first 4 MiB. When the file cannot be
      // opened the view stays empty.
      if (file.open(QIODevice::ReadOnly)) text_->setPlainText(QString::fromUtf8(file.read(kTextLimit)));
      column->addWidget(text_, 1);
      break;
    }
    case Kind::kImage: {
      QImageReader reader(localPath);
      // Turns the picture as its metadata asks, so a photo taken sideways stands upright.
      reader.setAutoTransform(true);
      picture_ = new QLabel(this);
      picture_->setAlignment(Qt::AlignCenter);
      picture_->setPixmap(QPixmap::fromImage(reader.read()));
      auto* scroll = new QScrollArea(this);
      scroll->setWidget(picture_);
      scroll->setAlignment(Qt::AlignCenter);
      column->addWidget(scroll, 1);
      break;
    }
    case Kind::kOther: {
      const QString type = QMimeDatabase().mimeTypeForFile(info).comment();
      // The three values go in with one arg call: chained calls would replace a "%2" that is part
      // of the file's own name.
      facts_ = new QLabel(QStringLiteral("%1\n%2\n%3")
                              .arg(info.fileName(),
                                   QLocale().formattedDataSize(info.size(), 1, QLocale::DataSizeSIFormat), type),
                          this);
      facts_->setAlignment(Qt::AlignCenter);
      column->addWidget(facts_, 1);
      break;
    }
  }
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  if (preview) {
    preview_ = new QPushButton(QStringLiteral("Preview"), this);
    preview_->setObjectName(QStringLiteral("pane.hostFile.preview"));
    // The window goes first: the preview may open a window of its own.
    connect(preview_, &QPushButton::clicked, this, [this, preview = std::move(preview)] {
      // A window set to delete on close is deleted later, from the event loop, so the captured
      // action still exists for the next line.
      close();
      preview();
    });
    buttons->addWidget(preview_);
  }
  auto* done = new QPushButton(QStringLiteral("Done"), this);
  done->setDefault(true);
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(done);
  column->addLayout(buttons);
}

QString HostFileWindow::shownText() const { return text_ ? text_->toPlainText() : QString(); }

double HostFileWindow::textSize() const { return text_ ? text_->font().pointSizeF() : 0; }

}  // namespace norvo::app_panes

#include "moc_host_file_window.cpp"
