// The app's user defaults kept in a file through QSettings, in a JSON format
// of our own registered with QSettings: the dotted keys as they stand, each
// with a value that keeps its type (true stays a bool, 14 a whole number,
// 14.5 a fraction, text text; bytes are an object {"data": "<base64>"}).
// QSettings' own INI format would hand every value back as text.
//
// The file is "${XDG_CONFIG_HOME:-~/.config}/norvo/settings.json", or
// "settings.demo.json" in demo mode (platform::isDemoMode), so that a demo
// never touches the user's own settings. Every set and remove is written to the
// file at once.
#pragma once

#include <QSettings>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "platform/defaults.h"

namespace norvo::app_defaults {

class QtDefaults final : public platform::Defaults {
 public:
  // The file for this run's mode, its folder made when missing.
  [[nodiscard]] static base::Result<std::string> defaultPath();
  [[nodiscard]] static base::Result<std::string> defaultPath(bool demo);

  explicit QtDefaults(const std::string& path);

  std::optional<Value> get(std::string_view key) const override;
  void set(std::string_view key, Value value) override;
  void remove(std::string_view key) override;
  void registerDefaults(const std::map<std::string, Value>& defaults) override;

  // The QSettings format of the JSON file, registered on first use.
  static QSettings::Format jsonFormat();

 private:
  mutable std::mutex mu_;  // guards everything below; QSettings is not thread-safe
  std::unique_ptr<QSettings> settings_;
  std::map<std::string, Value, std::less<>> registered_;
};

}  // namespace norvo::app_defaults
