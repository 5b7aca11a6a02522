// The app's user defaults kept in a file: a JSON object of the dotted keys
// as they stand, each with a value that keeps its type (true stays a bool, 14
// a whole number, 14.5 a fraction, text text; bytes are an object
// {"data": "<base64>"}), pretty-printed with sorted keys.
//
// The file is "${XDG_CONFIG_HOME:-~/.config}/norvo/settings.json", or
// "settings.demo.json" in demo mode (platform::isDemoMode), so that a demo
// never touches the user's own settings. It lies in a 0700 folder and is
// written 0600, whole, at every set and remove.
//
// It is a held store like the host book: a file that exists but cannot be
// read (truncated, not UTF-8, a value no setting can hold) is copied aside
// at once and never overwritten; the app runs on the registered defaults and
// what it sets meanwhile, and writes nothing until the user reads the mended
// file again or starts afresh. A save that fails is told once per run of
// failures, not only logged.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/held_store.h"
#include "kit/dialog.h"
#include "platform/defaults.h"

namespace norvo::app_defaults {

class QtDefaults final : public platform::Defaults {
 public:
  // The file for this run's mode, its folder made (0700) when missing.
  [[nodiscard]] static base::Result<std::string> defaultPath();
  [[nodiscard]] static base::Result<std::string> defaultPath(bool demo);

  // Reads the file; one that cannot be read holds the store.
  explicit QtDefaults(const std::string& path);

  std::optional<Value> get(std::string_view key) const override;
  void set(std::string_view key, Value value) override;
  void remove(std::string_view key) override;
  void registerDefaults(const std::map<std::string, Value>& defaults) override;

  // Whether saves wait for the user's word because the file could not be read.
  bool held() const;
  // The user's two ways out of a held file.
  void startAfresh();
  void readAgain();

  // Called, from the thread that set a value, when there is something the
  // user has not been told yet; the app then asks takeProblemDialog on its
  // main thread.
  void setOnProblem(std::function<void()> onProblem);
  // What to tell the user, once: the held file with its two choices, or a
  // failed save (again only after a later save succeeded and another failed).
  std::optional<kit::DialogContent> takeProblemDialog();

 private:
  void save();  // under mu_
  void announce();

  mutable std::mutex mu_;  // guards everything below
  base::HeldStore file_;
  std::map<std::string, Value, std::less<>> stored_;
  std::map<std::string, Value, std::less<>> registered_;
  std::optional<std::string> saveProblem_;
  bool heldTold_ = false;
  bool saveProblemTold_ = false;
  std::function<void()> onProblem_;
};

// The file's text for `values`, and the values in a file's text.
std::string encodeDefaults(const std::map<std::string, platform::Defaults::Value, std::less<>>& values);
[[nodiscard]] base::Result<std::map<std::string, platform::Defaults::Value, std::less<>>> decodeDefaults(
    std::string_view text);

}  // namespace norvo::app_defaults
