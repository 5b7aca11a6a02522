#include "app/defaults/qt_defaults.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QVariant>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/json.h"
#include "platform/app_folders.h"

namespace norvo::app_defaults {
namespace {

using Json = base::Json;
using Value = platform::Defaults::Value;

constexpr const char* kDataKey = "data";

QVariant toVariant(const Value& value) {
  return std::visit(
      [](const auto& v) -> QVariant {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return QVariant(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return QVariant(static_cast<qlonglong>(v));
        } else if constexpr (std::is_same_v<T, double>) {
          return QVariant(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return QVariant(QString::fromStdString(v));
        } else {
          return QVariant(QByteArray(v.bytes.data(), static_cast<qsizetype>(v.bytes.size())));
        }
      },
      value);
}

std::optional<Value> fromVariant(const QVariant& variant) {
  switch (variant.typeId()) {
    case QMetaType::Bool: return Value(variant.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt: return Value(static_cast<std::int64_t>(variant.toLongLong()));
    case QMetaType::Double: return Value(variant.toDouble());
    case QMetaType::QString: return Value(variant.toString().toStdString());
    case QMetaType::QByteArray: {
      const QByteArray bytes = variant.toByteArray();
      return Value(platform::Defaults::Data{std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()))});
    }
    default: return std::nullopt;
  }
}

// The registered format's reader: a JSON object of keys to values. A file
// that is not one reads as empty; QSettings then keeps the file until the
// next write, as it would with a broken INI file.
bool readJson(QIODevice& device, QSettings::SettingsMap& map) {
  const QByteArray bytes = device.readAll();
  auto parsed = base::parseJson(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  if (!parsed || !parsed->is_object()) return bytes.trimmed().isEmpty();
  for (const auto& [key, value] : parsed->items()) {
    const QString name = QString::fromStdString(key);
    if (value.is_boolean()) {
      map.insert(name, value.get<bool>());
    } else if (value.is_number_integer() || value.is_number_unsigned()) {
      if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) continue;
      map.insert(name, static_cast<qlonglong>(value.get<std::int64_t>()));
    } else if (value.is_number_float()) {
      map.insert(name, value.get<double>());
    } else if (value.is_string()) {
      map.insert(name, QString::fromStdString(value.get<std::string>()));
    } else if (value.is_object() && value.contains(kDataKey) && value[kDataKey].is_string()) {
      map.insert(name, QByteArray::fromBase64(QByteArray::fromStdString(value[kDataKey].get<std::string>())));
    }
  }
  return true;
}

bool writeJson(QIODevice& device, const QSettings::SettingsMap& map) {
  Json object = Json::object();
  for (auto it = map.cbegin(); it != map.cend(); ++it) {
    const std::string key = it.key().toStdString();
    const auto value = fromVariant(it.value());
    if (!value) continue;
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, platform::Defaults::Data>) {
            const QByteArray raw(v.bytes.data(), static_cast<qsizetype>(v.bytes.size()));
            object[key] = Json{{kDataKey, raw.toBase64().toStdString()}};
          } else {
            object[key] = v;
          }
        },
        *value);
  }
  const std::string text = object.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  return device.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
}

}  // namespace

QSettings::Format QtDefaults::jsonFormat() {
  static const QSettings::Format format = QSettings::registerFormat("json", readJson, writeJson);
  return format;
}

base::Result<std::string> QtDefaults::defaultPath() { return defaultPath(platform::isDemoMode()); }

base::Result<std::string> QtDefaults::defaultPath(bool demo) {
  std::filesystem::path config;
  // A relative XDG_CONFIG_HOME is invalid and ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else if (const std::string home = platform::homeFolder(); !home.empty() && home[0] == '/') {
    config = std::filesystem::path(home) / ".config";
  } else {
    return base::fail("no folder for the settings: neither XDG_CONFIG_HOME nor the home folder is an absolute path");
  }
  const std::filesystem::path folder = config / "norvo";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return base::fail("could not make " + folder.string() + ": " + error.message());
  return (folder / (demo ? "settings.demo.json" : "settings.json")).string();
}

QtDefaults::QtDefaults(const std::string& path)
    : settings_(std::make_unique<QSettings>(QString::fromStdString(path), jsonFormat())) {}

std::optional<Value> QtDefaults::get(std::string_view key) const {
  std::lock_guard lock(mu_);
  const QVariant stored = settings_->value(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
  if (stored.isValid()) return fromVariant(stored);
  if (auto it = registered_.find(key); it != registered_.end()) return it->second;
  return std::nullopt;
}

void QtDefaults::set(std::string_view key, Value value) {
  std::lock_guard lock(mu_);
  settings_->setValue(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())), toVariant(value));
  settings_->sync();
}

void QtDefaults::remove(std::string_view key) {
  std::lock_guard lock(mu_);
  settings_->remove(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
  settings_->sync();
}

void QtDefaults::registerDefaults(const std::map<std::string, Value>& defaults) {
  std::lock_guard lock(mu_);
  for (const auto& [key, value] : defaults) registered_.insert_or_assign(key, value);
}

}  // namespace norvo::app_defaults
