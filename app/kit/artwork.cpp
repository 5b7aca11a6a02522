#include "app/kit/artwork.h"

#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmapCache>
#include <QSaveFile>
#include <QSvgRenderer>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <cmath>

// The pictures are compiled into this static library; a program that links
// it must register them before the first lookup.
static void registerKitResources() { Q_INIT_RESOURCE(kit); }

namespace norvo::app_kit {
namespace {

void ensureResources() {
  static const bool registered = (registerKitResources(), true);
  (void)registered;
}

QString fromView(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString artworkPath(std::string_view name) {
  ensureResources();
  return ":/kit/artwork/" + fromView(name) + ".svg";
}

struct SymbolName {
  std::string_view symbol;
  const char* iconName;
};
constexpr std::array<SymbolName, 13> kSymbols{{
    {"magnifyingglass", "edit-find"},
    {"xmark.circle.fill", "edit-clear"},
    {"checkmark", "object-select"},
    {"doc.on.doc", "edit-copy"},
    {"textformat.size", "preferences-desktop-font"},
    {"paintpalette", "preferences-desktop-color"},
    {"keyboard", "input-keyboard"},
    {"terminal", "utilities-terminal"},
    {"bell.badge", "preferences-system-notifications"},
    {"bolt", "system-run"},
    {"sparkles", "starred"},
    {"ipad.and.iphone", "computer"},
    {"info.circle", "help-about"},
}};

std::optional<kit::ColourSpec> specOf(const QJsonValue& value) {
  const QColor colour(value.toString());
  if (!colour.isValid()) return std::nullopt;
  return kit::ColourSpec{colour.redF(), colour.greenF(), colour.blueF(), colour.alphaF(), false};
}

// "name": ["#dark", "#light"], sRGB.
QHash<QString, kit::AdaptiveColour> loadColours() {
  ensureResources();
  QHash<QString, kit::AdaptiveColour> colours;
  QFile file(":/kit/artwork/colours.json");
  if (!file.open(QIODevice::ReadOnly)) return colours;
  const QJsonObject table = QJsonDocument::fromJson(file.readAll()).object();
  for (auto it = table.begin(); it != table.end(); ++it) {
    const QJsonArray sides = it.value().toArray();
    const auto dark = specOf(sides.at(0));
    const auto light = specOf(sides.at(1));
    if (dark && light) colours.insert(it.key(), kit::adaptiveColour(*dark, *light));
  }
  return colours;
}

// The picture's shape filled with one colour; cached per name, size and colour.
QPixmap tinted(const QString& key, const QSize& pixels, const QColor& tint, const std::function<void(QPainter&, const QRectF&)>& draw) {
  const QString cacheKey = QString("kit:%1:%2x%3:%4").arg(key).arg(pixels.width()).arg(pixels.height()).arg(tint.rgba(), 8, 16);
  QPixmap pixmap;
  if (QPixmapCache::find(cacheKey, &pixmap)) return pixmap;
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    draw(p, QRectF(QPointF(0, 0), QSizeF(pixels)));
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), tint);
  }
  pixmap = QPixmap::fromImage(image);
  QPixmapCache::insert(cacheKey, pixmap);
  return pixmap;
}

void drawTinted(QPainter& painter, const QRectF& box, const QString& key, const QColor& tint,
                const std::function<void(QPainter&, const QRectF&)>& draw) {
  if (box.isEmpty()) return;
  const qreal dpr = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
  const QSize pixels(static_cast<int>(std::ceil(box.width() * dpr)), static_cast<int>(std::ceil(box.height() * dpr)));
  const QPixmap pixmap = tinted(key, pixels, tint, draw);
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawPixmap(box, pixmap, QRectF(pixmap.rect()));
  painter.restore();
}

// The picture's own proportions, as large as fits, centred in the box.
QRectF fitted(const QRectF& box, const QSizeF& natural) {
  QSizeF size = natural.isEmpty() ? box.size() : natural.scaled(box.size(), Qt::KeepAspectRatio);
  return QRectF(box.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

}  // namespace

bool hasArtwork(std::string_view name) { return QFile::exists(artworkPath(name)); }

std::optional<kit::AdaptiveColour> artworkColour(std::string_view name) {
  static const QHash<QString, kit::AdaptiveColour> colours = loadColours();
  const auto it = colours.constFind(fromView(name));
  if (it == colours.constEnd()) return std::nullopt;
  return *it;
}

void drawArtwork(QPainter& painter, const QRectF& box, std::string_view name, const QColor& tint) {
  const QString path = artworkPath(name);
  if (!QFile::exists(path)) return;
  // The picture's natural size is read once: views with many tiles paint
  // the same artwork over and over, and the tinted pixmap is cached too.
  static QHash<QString, QSizeF> naturalSizes;
  auto known = naturalSizes.constFind(path);
  if (known == naturalSizes.constEnd()) known = naturalSizes.insert(path, QSvgRenderer(path).defaultSize());
  const QRectF target = fitted(box, *known);
  drawTinted(painter, target, path, tint, [&path](QPainter& p, const QRectF& r) { QSvgRenderer(path).render(&p, r); });
}

QString symbolIconName(std::string_view symbol) {
  for (const SymbolName& s : kSymbols) {
    if (s.symbol == symbol) return QString::fromLatin1(s.iconName);
  }
  return fromView(symbol);
}

namespace {

// A symbol as the window draws it: the icon theme's picture when the theme
// has one, else our own, parsed once. Each symbol is looked up once per icon
// theme: a window's first drawing shows a few dozen, and each lookup through
// QIcon walks the theme again and parses our picture twice (once to check it,
// once to draw it).
struct Symbol {
  QIcon themed;
  std::shared_ptr<QSvgRenderer> own;
};

// The stamp of the icon themes as they stand: the theme's name, then every
// folder an icon may come from, each theme's folder with the times of its
// index and its icon cache. Installing or removing a theme, or updating its
// cache as packages do, changes it.
QString themesStamp() {
  QString stamp = QIcon::themeName();
  const auto timeOf = [](const QString& path) -> QString {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return QStringLiteral("-");
    return QString::number(st.st_mtim.tv_sec) + '.' + QString::number(st.st_mtim.tv_nsec);
  };
  for (const QString& folder : QIcon::themeSearchPaths() + QIcon::fallbackSearchPaths()) {
    stamp += '\n' + folder + ' ' + timeOf(folder);
    if (folder.startsWith(':')) continue;
    QStringList themes = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    themes.sort();
    for (const QString& theme : themes) {
      const QString at = folder + '/' + theme;
      stamp += '\n' + theme + ' ' + timeOf(at) + ' ' + timeOf(at + "/index.theme") + ' ' +
               timeOf(at + "/icon-theme.cache");
    }
  }
  return stamp;
}

// Which icon names the theme had at earlier starts, kept in a file while the
// themes' stamp stays the same. The theme's first look-up reads its index
// (hicolor's alone is some 50 KB of groups), milliseconds before the first
// window can draw; a name the theme lacked is not asked again. A name it had
// is, so its picture is the theme's own as it is now.
class ThemeMemory {
 public:
  void open(std::string path) {
    path_ = std::move(path);
    theme_ = QIcon::themeName();
    stamp_ = themesStamp();
    QFile file(QString::fromStdString(path_));
    if (!file.open(QIODevice::ReadOnly)) return;
    const QJsonObject kept = QJsonDocument::fromJson(file.readAll()).object();
    if (kept.value("stamp").toString() != stamp_) return;
    const QJsonObject answers = kept.value("answers").toObject();
    for (auto it = answers.begin(); it != answers.end(); ++it) answers_.insert(it.key(), it.value().toBool());
  }

  // True where the theme is known to lack `name`.
  bool lacks(const QString& name) {
    if (path_.empty()) return false;
    const auto it = answers_.constFind(name);
    return it != answers_.constEnd() && !*it && QIcon::themeName() == theme_;
  }

  void learn(const QString& name, bool found) {
    if (path_.empty() || QIcon::themeName() != theme_) return;
    const auto it = answers_.constFind(name);
    if (it != answers_.constEnd() && *it == found) return;
    answers_.insert(name, found);
    changed_ = true;
  }

  // What was learnt goes to the file a while later, in one write for the
  // many symbols a start looks up.
  void keepSoon() {
    if (!changed_ || keeping_ || qApp == nullptr) return;
    keeping_ = true;
    QTimer::singleShot(kKeepAfter, qApp, [this] { keep(); });
  }

  void keep() {
    keeping_ = false;
    if (!changed_) return;
    changed_ = false;
    QJsonObject answers;
    for (auto it = answers_.constBegin(); it != answers_.constEnd(); ++it) answers.insert(it.key(), *it);
    QJsonObject kept;
    kept.insert("stamp", stamp_);
    kept.insert("answers", answers);
    const QString path = QString::fromStdString(path_);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(QJsonDocument(kept).toJson(QJsonDocument::Compact));
    (void)file.commit();
  }

  void forget() {
    path_.clear();
    theme_.clear();
    stamp_.clear();
    answers_.clear();
    changed_ = false;
  }

 private:
  static constexpr int kKeepAfter = 200;  // ms
  std::string path_;
  QString theme_;  // the theme the stamp was taken under; another one is asked afresh
  QString stamp_;
  QHash<QString, bool> answers_;
  bool changed_ = false;
  bool keeping_ = false;
};

ThemeMemory& themeMemory() {
  static ThemeMemory* memory = new ThemeMemory();  // lives as long as the process
  return *memory;
}

QIcon themedIcon(std::string_view symbol) {
  const QString name = symbolIconName(symbol);
  if (themeMemory().lacks(name)) return QIcon();
  QIcon themed = QIcon::fromTheme(name);
  const bool found = !themed.isNull() && !themed.availableSizes().isEmpty();
  themeMemory().learn(name, found);
  return found ? themed : QIcon();
}

QHash<QString, Symbol>& symbolTable(const QString& theme) {
  static QHash<QString, Symbol> symbols;
  static QString held;
  if (theme != held) {
    symbols.clear();
    held = theme;
  }
  return symbols;
}

Symbol made(const QString& key, QIcon themed) {
  Symbol s;
  if (!themed.isNull()) {
    s.themed = std::move(themed);
  } else {
    ensureResources();
    s.own = std::make_shared<QSvgRenderer>(":/kit/symbols/" + key + ".svg");
  }
  return s;
}

const Symbol& symbolOf(std::string_view symbol) {
  QHash<QString, Symbol>& symbols = symbolTable(QIcon::themeName());
  const QString key = fromView(symbol);
  auto it = symbols.constFind(key);
  if (it != symbols.constEnd()) return *it;
  it = symbols.insert(key, made(key, themedIcon(symbol)));
  themeMemory().keepSoon();
  return *it;
}

}  // namespace

void rememberThemeAnswers(const std::string& path) { themeMemory().open(path); }

void forgetSymbolsForTesting() {
  symbolTable(QString()).clear();
  themeMemory().forget();
}

void prepareSymbols(const std::vector<std::string_view>& symbols) {
  for (std::string_view symbol : symbols) (void)symbolOf(symbol);
}

QIcon symbolIcon(std::string_view symbol) {
  const Symbol& s = symbolOf(symbol);
  return s.own ? QIcon(":/kit/symbols/" + fromView(symbol) + ".svg") : s.themed;
}

void drawSymbol(QPainter& painter, const QRectF& box, std::string_view symbol, const QColor& tint) {
  // Drawn only when the tinted picture is not cached: a desk strip draws the
  // same few symbols for every desk each time it is rebuilt.
  drawTinted(painter, box, "symbol:" + fromView(symbol), tint, [symbol](QPainter& p, const QRectF& r) {
    const Symbol& s = symbolOf(symbol);
    const QRect area = r.toRect();
    if (!s.own) return s.themed.paint(&p, area);
    // As QIcon draws an SVG picture: scaled whole into the area, in whole
    // pixels, centred.
    QSize size = s.own->defaultSize();
    if (!size.isEmpty()) size.scale(area.size(), Qt::KeepAspectRatio);
    if (size.isEmpty()) return;
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      QPainter into(&image);
      s.own->render(&into);
    }
    const QPoint at(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
    p.drawImage(at, image);
  });
}

}  // namespace norvo::app_kit
