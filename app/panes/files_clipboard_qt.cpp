/*
 * Turns a drop from another program into item providers that the staging code can read. Items of
 * type text/uri-list become local paths, one provider for each; the other items are collected and
 * used when no path came out, all behind a single provider. That provider describes its types
 * through the MIME database and writes the bytes of a chosen one to a temporary file on request.
 * It keeps its own copy of the data, so the drop's items need not outlive the call.
 */
#include "app/panes/files_clipboard_qt.h"

#include <QMimeDatabase>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <fstream>

namespace norvo::app_panes {

namespace {

QString clipboardText(const std::string& text) { return QString::fromStdString(text); }

// A local file dropped or copied as a file URL.
class FileURLProvider : public filebrowser::ItemProvider {
 public:
  explicit FileURLProvider(std::string path) : path_(std::move(path)) {}
  std::optional<std::string> loadFileURL() override { return path_; }
  std::vector<filebrowser::ProviderType> types() const override { return {}; }
  std::optional<std::string> suggestedName() const override { return std::nullopt; }
  void loadFileRepresentation(const std::string&, const std::function<void(const std::string*)>& use) override {
    // The path from loadFileURL is the whole offer here, so a request for a copy is answered with
    // null at once.
    use(nullptr);
  }

 private:
  std::string path_;
};

// Drag data without files: each type's bytes, handed over as a file named
// by the kind of data with the type's usual extension.
class DataProvider : public filebrowser::ItemProvider {
 public:
  explicit DataProvider(std::vector<terminalkit::TerminalDropItem> items) : items_(std::move(items)) {}
  std::optional<std::string> loadFileURL() override { return std::nullopt; }
  std::vector<filebrowser::ProviderType> types() const override {
    std::vector<filebrowser::ProviderType> out;
    for (const auto& item : items_) {
      const QMimeType type = database_.mimeTypeForName(clipboardText(item.type));
      const bool text = type.isValid() && type.inherits(QStringLiteral("text/plain"));
      // A type the database does not know is still listed, but with its flags false. A known type
      // that came with no bytes, say an empty image/png, keeps the first flag and loses the
      // second.
      out.push_back({item.type, type.isValid(), type.isValid() && !item.data.empty(), text});
    }
    return out;
  }
  std::optional<std::string> suggestedName() const override { return std::nullopt; }
  void loadFileRepresentation(const std::string& type, const std::function<void(const std::string*)>& use) override {
    const auto item = std::ranges::find(items_, type, &terminalkit::TerminalDropItem::type);
    // The folder and the file in it are removed when this function returns, so the callback must
    // read or copy the file before it returns. If a type occurs twice, the first item's bytes are
    // used.
    QTemporaryDir folder;
    if (item == items_.end() || !folder.isValid()) return use(nullptr);
    const QString suffix = database_.mimeTypeForName(clipboardText(type)).preferredSuffix();
    // "image/png" becomes Image.png and "application/pdf" becomes Dropped.pdf. A type without a
    // preferred suffix gets the bare word.
    const QString name = QString::fromLatin1(type.starts_with("image/") ? "Image" : "Dropped") +
                         (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
    const std::string path = folder.filePath(name).toStdString();
    std::ofstream out(path, std::ios::binary);
    out.write(item->data.data(), static_cast<std::streamsize>(item->data.size()));
    out.close();
    // Tested after close, because buffered bytes may fail to reach the disk only then; a short
    // file must not be handed over.
    if (!out) return use(nullptr);
    use(&path);
  }

 private:
  std::vector<terminalkit::TerminalDropItem> items_;
  QMimeDatabase database_;
};

constexpr const char* kUriListType = "text/uri-list";

}  // namespace

std::vector<std::string> localFilesOfUriList(const QByteArray& list) {
  std::vector<std::string> paths;
  const QString text = QString::fromUtf8(list);
  for (const QString& line : text.split(QRegularExpression(QStringLiteral("[\\r\\n]+")), Qt::SkipEmptyParts)) {
    if (line.startsWith(QLatin1Char('#'))) continue;  // a comment, as the list's format allows
    const QUrl url(line.trimmed());
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths.push_back(url.toLocalFile().toStdString());
  }
  return paths;
}

std::vector<std::shared_ptr<filebrowser::ItemProvider>> dropProviders(
    const std::vector<terminalkit::TerminalDropItem>& items) {
  std::vector<std::shared_ptr<filebrowser::ItemProvider>> out;
  std::vector<terminalkit::TerminalDropItem> data;
  for (const auto& item : items) {
    if (item.type != kUriListType) {
      data.push_back(item);
      continue;
    }
    for (std::string& path : localFilesOfUriList(QByteArray::fromStdString(item.data))) {
      out.push_back(std::make_shared<FileURLProvider>(std::move(path)));
    }
  }
  if (out.empty() && !data.empty()) out.push_back(std::make_shared<DataProvider>(std::move(data)));
  return out;
}

}  // namespace norvo::app_panes
