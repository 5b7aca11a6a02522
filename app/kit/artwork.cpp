#include "app/kit/artwork.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QIconEngine>
#include <QPixmapCache>
#include <QSaveFile>
#include <QSvgRenderer>
#include <QTimer>
#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <cstring>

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

// Our own pictures as earlier starts drew them, tinted and in whole pixels,
// kept in one file while the icon themes and the program stay as they were.
// A window's first drawing shows a few dozen symbols; parsing and drawing
// each SVG again is milliseconds before it can show, where reading what was
// drawn last time is one read. Only our own pictures are kept (the theme's
// are asked afresh, as the theme memory does); which of a symbol's pictures
// is ours follows from the theme memory's answers, kept under the same stamp.
class PictureMemory {
 public:
  void open(std::string path, const QString& stamp) {
    forget();
    path_ = std::move(path);
    theme_ = QIcon::themeName();
    stamp_ = stamp.toUtf8();
    QFile file(QString::fromStdString(path_));
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFile) return;
    // The file's bytes are held and each picture's pixels copied out only
    // when this run asks for it: most of the file is the window icon's
    // large sizes, which cost nothing until the window shows.
    bytes_ = file.readAll();
    if (!read(bytes_.constData(), bytes_.constData() + bytes_.size())) pictures_.clear(), sizes_.clear(), bytes_.clear();
  }

  // What was drawn before for `source` at that size and tint; null if nothing.
  QImage find(const QString& source, const QSize& pixels, QRgb tint) {
    if (!usable()) return {};
    const auto it = pictures_.find(Key{source, pixels, tint});
    if (it == pictures_.end()) return {};
    Picture& picture = it->second;
    picture.used = true;
    if (picture.image.isNull() && picture.stored != nullptr) {
      picture.image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
      const size_t row = static_cast<size_t>(pixels.width()) * 4;
      for (int y = 0; y < pixels.height(); ++y) std::memcpy(picture.image.scanLine(y), picture.stored + row * y, row);
    }
    return picture.image;
  }

  void learn(const QString& source, QRgb tint, const QImage& image) {
    if (!usable() || image.width() > kMaxSide || image.height() > kMaxSide) return;
    if (pictures_.size() >= 2 * kMaxPictures) return;
    pictures_.insert_or_assign(Key{source, image.size(), tint}, Picture{image, nullptr, true});
    keepSoon();
  }

  std::optional<QSizeF> naturalSize(const QString& source) const {
    if (!usable()) return std::nullopt;
    const auto it = sizes_.constFind(source);
    if (it == sizes_.constEnd()) return std::nullopt;
    return *it;
  }

  void learnSize(const QString& source, const QSizeF& size) {
    if (!usable() || sizes_.value(source) == size) return;
    sizes_.insert(source, size);
    keepSoon();
  }

  void forget() {
    path_.clear();
    theme_.clear();
    stamp_.clear();
    pictures_.clear();
    sizes_.clear();
    bytes_.clear();
  }

 private:
  struct Key {
    QString source;
    QSize pixels;
    QRgb tint = 0;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return qHashMulti(0, k.source, k.pixels.width(), k.pixels.height(), k.tint);
    }
  };
  struct Picture {
    QImage image;                    // null until asked for, when read from the file
    const char* stored = nullptr;    // its rows in the file's bytes, when read from it
    bool used = false;  // looked up or drawn in this run: kept before the others
  };

  static constexpr qint64 kMaxFile = 16 << 20;
  static constexpr int kMaxSide = 512;
  static constexpr int kMaxPictures = 600;
  static constexpr int kKeepAfter = 200;  // ms: after the first window's drawing
  static constexpr char kMagic[8] = {'N', 'V', 'P', 'I', 'C', 'S', '2', '\n'};

  bool usable() const { return !path_.empty() && QIcon::themeName() == theme_; }

  void keepSoon() {
    if (keeping_ || qApp == nullptr) return;
    keeping_ = true;
    QTimer::singleShot(kKeepAfter, qApp, [this] { keep(); });
  }

  // The file: the magic, the stamp's length and bytes, a hash of the body,
  // then the body: natural sizes, then pictures, each with its source.
  bool read(const char* at, const char* const end) {
    const auto take = [&at, end](void* into, size_t n) {
      if (static_cast<size_t>(end - at) < n) return false;
      std::memcpy(into, at, n);
      at += n;
      return true;
    };
    const auto takeText = [&](QString& into) {
      quint32 n = 0;
      if (!take(&n, sizeof n) || static_cast<size_t>(end - at) < n) return false;
      into = QString::fromUtf8(at, n);
      at += n;
      return true;
    };
    char magic[sizeof kMagic];
    quint32 stampLength = 0;
    if (!take(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0) return false;
    if (!take(&stampLength, sizeof stampLength) || static_cast<size_t>(end - at) < stampLength) return false;
    if (QByteArrayView(at, stampLength) != QByteArrayView(stamp_)) return false;
    at += stampLength;
    quint64 hash = 0;
    if (!take(&hash, sizeof hash) || hash != bodyHash(at, end)) return false;
    quint32 sizes = 0, pictures = 0;
    if (!take(&sizes, sizeof sizes) || sizes > kMaxPictures) return false;
    for (quint32 i = 0; i < sizes; ++i) {
      QString source;
      double size[2];
      if (!takeText(source) || !take(size, sizeof size)) return false;
      sizes_.insert(source, QSizeF(size[0], size[1]));
    }
    if (!take(&pictures, sizeof pictures) || pictures > kMaxPictures) return false;
    for (quint32 i = 0; i < pictures; ++i) {
      QString source;
      qint32 side[2];
      QRgb tint = 0;
      if (!takeText(source) || !take(side, sizeof side) || !take(&tint, sizeof tint)) return false;
      if (side[0] <= 0 || side[1] <= 0 || side[0] > kMaxSide || side[1] > kMaxSide) return false;
      const size_t rows = static_cast<size_t>(side[0]) * 4 * static_cast<size_t>(side[1]);
      if (static_cast<size_t>(end - at) < rows) return false;
      pictures_.insert_or_assign(Key{source, QSize(side[0], side[1]), tint}, Picture{QImage(), at, false});
      at += rows;
    }
    return at == end;
  }

  // FNV-1a taken a word at a time: the same in every process, unlike Qt's
  // seeded hashes, and enough to tell a file cut short or scribbled on. A
  // byte at a time it cost the start more than half a millisecond.
  static quint64 bodyHash(const char* from, const char* end) {
    constexpr quint64 kPrime = 0x100000001b3ULL;
    quint64 hash = 0xcbf29ce484222325ULL;
    for (; end - from >= 8; from += 8) {
      quint64 word = 0;
      std::memcpy(&word, from, sizeof word);
      hash = (hash ^ word) * kPrime;
    }
    for (; from != end; ++from) hash = (hash ^ static_cast<unsigned char>(*from)) * kPrime;
    return hash;
  }

  // Written beside the file and renamed over it, without a flush to disk:
  // the file is a cache, and one cut short fails its hash and is drawn anew.
  void keep() {
    keeping_ = false;
    if (path_.empty()) return;
    std::vector<std::pair<const Key*, const Picture*>> kept;
    for (int pass = 0; pass < 2; ++pass) {
      for (const auto& [key, picture] : pictures_) {
        if (picture.used == (pass == 0) && kept.size() < kMaxPictures) kept.emplace_back(&key, &picture);
      }
    }
    QByteArray body;
    const auto put = [&body](const void* from, size_t n) { body.append(static_cast<const char*>(from), static_cast<qsizetype>(n)); };
    const auto putText = [&put](const QString& text) {
      const QByteArray utf8 = text.toUtf8();
      const auto n = static_cast<quint32>(utf8.size());
      put(&n, sizeof n);
      put(utf8.constData(), utf8.size());
    };
    const auto sizes = static_cast<quint32>(std::min<qsizetype>(sizes_.size(), kMaxPictures));
    put(&sizes, sizeof sizes);
    quint32 written = 0;
    for (auto it = sizes_.constBegin(); it != sizes_.constEnd() && written < sizes; ++it, ++written) {
      const double size[2] = {it->width(), it->height()};
      putText(it.key());
      put(size, sizeof size);
    }
    const auto pictures = static_cast<quint32>(kept.size());
    put(&pictures, sizeof pictures);
    for (const auto& [key, picture] : kept) {
      const qint32 side[2] = {key->pixels.width(), key->pixels.height()};
      putText(key->source);
      put(side, sizeof side);
      put(&key->tint, sizeof key->tint);
      if (picture->image.isNull()) {
        put(picture->stored, static_cast<size_t>(key->pixels.width()) * 4 * static_cast<size_t>(key->pixels.height()));
        continue;
      }
      const QImage image = picture->image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
      for (int y = 0; y < image.height(); ++y) put(image.constScanLine(y), static_cast<size_t>(image.width()) * 4);
    }
    QByteArray file(kMagic, sizeof kMagic);
    const auto stampLength = static_cast<quint32>(stamp_.size());
    file.append(reinterpret_cast<const char*>(&stampLength), sizeof stampLength);
    file.append(stamp_);
    const quint64 hash = bodyHash(body.constData(), body.constData() + body.size());
    file.append(reinterpret_cast<const char*>(&hash), sizeof hash);
    file.append(body);

    const QString path = QString::fromStdString(path_);
    QDir().mkpath(QFileInfo(path).absolutePath());
    std::string temporary = path_ + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return;
    const char* from = file.constData();
    qsizetype left = file.size();
    while (left > 0) {
      const ssize_t n = ::write(fd, from, static_cast<size_t>(left));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      from += n;
      left -= n;
    }
    ::close(fd);
    if (left != 0 || ::rename(temporary.c_str(), path_.c_str()) != 0) ::unlink(temporary.c_str());
  }

  std::string path_;
  QString theme_;  // the theme the stamp was taken under
  QByteArray stamp_;
  std::unordered_map<Key, Picture, KeyHash> pictures_;
  QByteArray bytes_;  // the file as read, which the pictures not yet asked for point into
  QHash<QString, QSizeF> sizes_;
  bool keeping_ = false;
};

PictureMemory& pictureMemory() {
  static PictureMemory* memory = new PictureMemory();  // lives as long as the process
  return *memory;
}

// The picture kept for `source` at that size and tint, else what `draw`
// paints on transparency, kept when `draw` says it may be.
QImage keptOrDrawn(const QString& source, const QSize& pixels, QRgb tint, const std::function<bool(QPainter&)>& draw) {
  QImage image = pictureMemory().find(source, pixels, tint);
  if (!image.isNull()) return image;
  image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  bool keepable = false;
  {
    QPainter p(&image);
    keepable = draw(p);
  }
  if (keepable) pictureMemory().learn(source, tint, image);
  return image;
}

// The picture's shape filled with one colour; cached per name, size and
// colour, and our own pictures also across starts (see PictureMemory).
// `draw` says whether what it drew may be kept past this run.
QPixmap tinted(const QString& key, const QSize& pixels, const QColor& tint, const std::function<bool(QPainter&, const QRectF&)>& draw) {
  const QString cacheKey = QString("kit:%1:%2x%3:%4").arg(key).arg(pixels.width()).arg(pixels.height()).arg(tint.rgba(), 8, 16);
  QPixmap pixmap;
  if (QPixmapCache::find(cacheKey, &pixmap)) return pixmap;
  pixmap = QPixmap::fromImage(keptOrDrawn(key, pixels, tint.rgba(), [&](QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const bool keepable = draw(p, QRectF(QPointF(0, 0), QSizeF(pixels)));
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRect(QPoint(0, 0), pixels), tint);
    return keepable;
  }));
  QPixmapCache::insert(cacheKey, pixmap);
  return pixmap;
}

void drawTinted(QPainter& painter, const QRectF& box, const QString& key, const QColor& tint,
                const std::function<bool(QPainter&, const QRectF&)>& draw) {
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
  if (known == naturalSizes.constEnd()) {
    const std::optional<QSizeF> remembered = pictureMemory().naturalSize(path);
    known = naturalSizes.insert(path, remembered ? *remembered : QSizeF(QSvgRenderer(path).defaultSize()));
    if (!remembered) pictureMemory().learnSize(path, *known);
  }
  const QRectF target = fitted(box, *known);
  drawTinted(painter, target, path, tint, [&path](QPainter& p, const QRectF& r) {
    QSvgRenderer(path).render(&p, r);
    return true;
  });
}

QString symbolIconName(std::string_view symbol) {
  for (const SymbolName& s : kSymbols) {
    if (s.symbol == symbol) return QString::fromLatin1(s.iconName);
  }
  return fromView(symbol);
}

namespace {

// A symbol as the window draws it: the icon theme's picture when the theme
// has one, else our own, parsed once at its first drawing (a menu's icon and
// a picture the memory holds need none). Each symbol is looked up once per
// icon theme: a window's first drawing shows a few dozen, and each lookup
// through QIcon walks the theme again and parses our picture twice (once to
// check it, once to draw it).
struct Symbol {
  QIcon themed;
  bool own = false;
  mutable std::shared_ptr<QSvgRenderer> parsed;

  QSvgRenderer& renderer(const QString& key) const {
    if (!parsed) {
      ensureResources();
      parsed = std::make_shared<QSvgRenderer>(":/kit/symbols/" + key + ".svg");
    }
    return *parsed;
  }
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

  const QString& stamp() const { return stamp_; }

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

Symbol made(QIcon themed) {
  Symbol s;
  if (!themed.isNull()) {
    s.themed = std::move(themed);
  } else {
    s.own = true;
  }
  return s;
}

const Symbol& symbolOf(std::string_view symbol) {
  QHash<QString, Symbol>& symbols = symbolTable(QIcon::themeName());
  const QString key = fromView(symbol);
  auto it = symbols.constFind(key);
  if (it != symbols.constEnd()) return *it;
  it = symbols.insert(key, made(themedIcon(symbol)));
  themeMemory().keepSoon();
  return *it;
}

}  // namespace

void rememberThemeAnswers(const std::string& path) { themeMemory().open(path); }

void rememberSymbolPictures(const std::string& path) {
  // The program's own pictures are compiled in: another build may draw them
  // otherwise, and so may another Qt.
  const QString program = QCoreApplication::applicationFilePath();
  struct stat st {};
  const bool known = ::stat(QFile::encodeName(program).constData(), &st) == 0;
  const QString file = known ? QString::number(st.st_size) + ' ' + QString::number(st.st_mtim.tv_sec) + '.' +
                                   QString::number(st.st_mtim.tv_nsec)
                             : QStringLiteral("-");
  const QString build = program + ' ' + file + ' ' + QString::fromLatin1(qVersion());
  pictureMemory().open(path, themeMemory().stamp() + '\n' + build);
}

void forgetSymbolsForTesting() {
  symbolTable(QString()).clear();
  themeMemory().forget();
  pictureMemory().forget();
}

void prepareSymbols(const std::vector<std::string_view>& symbols) {
  for (std::string_view symbol : symbols) (void)symbolOf(symbol);
}

int symbolsParsedForTesting() {
  const QHash<QString, Symbol>& symbols = symbolTable(QIcon::themeName());
  return static_cast<int>(std::count_if(symbols.begin(), symbols.end(), [](const Symbol& s) { return s.parsed != nullptr; }));
}

namespace {

// An icon made at its first use. A menu's icons are drawn when it opens and
// a window's when it is shown, long after they are set, and making one from
// an SVG file parses it at once.
class DeferredIconEngine final : public QIconEngine {
 public:
  explicit DeferredIconEngine(std::function<QIcon()> make) : made_(std::make_shared<Made>(Made{std::move(make), {}})) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    icon().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return icon().actualSize(size, mode, state);
  }
  // In the pixels asked for, as the icon's own engine gives them.
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return icon().pixmap(size, 1.0, mode, state);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    return scale > 1.0 ? icon().pixmap(size / scale, scale, mode, state) : pixmap(size, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override { return icon().availableSizes(mode, state); }
  QString iconName() override { return icon().name(); }
  bool isNull() override { return icon().isNull(); }
  QString key() const override { return QStringLiteral("norvo-deferred"); }
  QIconEngine* clone() const override { return new DeferredIconEngine(*this); }

 private:
  struct Made {
    std::function<QIcon()> make;
    std::optional<QIcon> icon;
  };

  const QIcon& icon() const {
    if (!made_->icon) made_->icon = made_->make();
    return *made_->icon;
  }

  std::shared_ptr<Made> made_;  // shared by the copies Qt makes of the icon
};

}  // namespace

QIcon deferredIcon(std::function<QIcon()> make) { return QIcon(new DeferredIconEngine(std::move(make))); }

QPixmap keptPicture(const QString& source, const QSize& pixels, const std::function<void(QPainter&)>& draw) {
  return QPixmap::fromImage(keptOrDrawn(source, pixels, 0, [&draw](QPainter& p) {
    draw(p);
    return true;
  }));
}

QIcon symbolIcon(std::string_view symbol) {
  const Symbol& s = symbolOf(symbol);
  if (!s.own) return s.themed;
  const QString path = ":/kit/symbols/" + fromView(symbol) + ".svg";
  return deferredIcon([path] { return QIcon(path); });
}

void drawSymbol(QPainter& painter, const QRectF& box, std::string_view symbol, const QColor& tint) {
  // Drawn only when the tinted picture is not cached: a desk strip draws the
  // same few symbols for every desk each time it is rebuilt.
  drawTinted(painter, box, "symbol:" + fromView(symbol), tint, [symbol](QPainter& p, const QRectF& r) {
    const Symbol& s = symbolOf(symbol);
    const QString key = fromView(symbol);
    const QRect area = r.toRect();
    if (!s.own) {
      s.themed.paint(&p, area);
      return false;  // the theme's own picture, asked again at each start
    }
    // As QIcon draws an SVG picture: scaled whole into the area, in whole
    // pixels, centred.
    QSvgRenderer& own = s.renderer(key);
    QSize size = own.defaultSize();
    if (!size.isEmpty()) size.scale(area.size(), Qt::KeepAspectRatio);
    if (size.isEmpty()) return true;
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      QPainter into(&image);
      own.render(&into);
    }
    const QPoint at(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
    p.drawImage(at, image);
    return true;
  });
}

}  // namespace norvo::app_kit
