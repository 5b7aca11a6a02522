/*
 * Turns a map of typed settings into JSON text and back, and keeps the live map in step with one
 * file. Lookups try the stored values first and then the registered ones, which never reach the
 * file. Every change follows one path: alter the map and save under the mutex, release it, then
 * announce a problem the user has not yet been told. While the file is held, saving does nothing,
 * so changes live in memory until startAfresh or readAgain succeeds.
 */
#include "app/defaults/qt_defaults.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "base/base64.h"
#include "base/json.h"
#include "base/log.h"
#include "base/private_file.h"
#include "platform/app_folders.h"

namespace norvo::app_defaults {
namespace {

using Json = base::Json;
using Value = platform::Defaults::Value;
using Values = std::map<std::string, Value, std::less<>>;

constexpr const char* kDataKey = "data";

// The order of the tests matters: an unsigned number also counts as an integer, so the range check
// has to come first. 9223372036854775807 passes, while 9223372036854775808 is refused instead of
// wrapping to a negative value.
base::Result<Value> valueOf(const std::string& key, const Json& json) {
  if (json.is_boolean()) return Value(json.get<bool>());
  if (json.is_number_unsigned() && json.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return base::fail("the number of " + key + " is too large for a setting");
  if (json.is_number_integer()) return Value(json.get<std::int64_t>());
  if (json.is_number_float()) return Value(json.get<double>());
  if (json.is_string()) return Value(json.get<std::string>());
  // Exactly one member is allowed: an object with "data" and a second key falls through to the
  // last failure, as do null and arrays.
  if (json.is_object() && json.size() == 1 && json.contains(kDataKey) && json[kDataKey].is_string()) {
    if (auto bytes = base::decodeBase64(json[kDataKey].get<std::string>()))
      return Value(platform::Defaults::Data{std::move(*bytes)});
    return base::fail("the bytes of " + key + " are not Base64");
  }
  return base::fail("the value of " + key + " is not one a setting can hold");
}

}  // namespace

std::string encodeDefaults(const Values& values) {
  Json object = Json::object();
  for (const auto& [key, value] : values) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          // Bytes have no JSON type of their own, so they get the one-member object that valueOf
          // recognises. The other alternatives convert directly and keep their type: 14.0 is
          // written with its fraction and comes back as a double.
          if constexpr (std::is_same_v<T, platform::Defaults::Data>) {
            object[key] = Json{{kDataKey, base::encodeBase64(v.bytes)}};
          } else {
            object[key] = v;
          }
        },
        value);
  }
  // Without the replace handler, dump throws on a string that is not UTF-8. With it the bad bytes
  // become replacement characters, so arbitrary bytes survive only as Data.
  return object.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

base::Result<Values> decodeDefaults(std::string_view text) {
  auto parsed = base::parseJson(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return base::fail("the settings are not a JSON object");
  Values values;
  for (const auto& [key, json] : parsed->items()) {
    // One bad value fails the whole text. Skipping it would lose that key at the next save,
    // because a save writes the full map.
    NORVO_ASSIGN_OR_RETURN(Value value, valueOf(key, json));
    values.emplace(key, std::move(value));
  }
  return values;
}

base::Result<std::string> QtDefaults::defaultPath() { return defaultPath(platform::isDemoMode()); }

// Has a side effect: the folder exists once this succeeds. With XDG_CONFIG_HOME=/x and demo true
// the result is /x/norvo/settings.demo.json.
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
  NORVO_TRY(base::makePrivateFolders(folder.string()));
  // A folder an earlier build made 0755 is ours alone from now on.
  (void)::chmod(folder.c_str(), 0700);
  return (folder / (demo ? "settings.demo.json" : "settings.json")).string();
}

// No lock is taken, since no other thread can know the object yet. No callback is set either, so a
// held file found here is only logged and waits for setOnProblem.
QtDefaults::QtDefaults(const std::string& path) : file_(path, base::HeldStore::Policy::kHold) {
  file_.load([this](std::string_view bytes) -> base::Status {
    // stored_ is assigned only after the whole text has decoded; on failure the macro returns
    // first and the map stays empty.
    NORVO_ASSIGN_OR_RETURN(stored_, decodeDefaults(bytes));
    return {};
  });
  if (file_.held())
    base::log(base::LogLevel::Error, "settings", file_.path() + " could not be read (" + file_.reason() + "); it is not overwritten");
}

std::optional<Value> QtDefaults::get(std::string_view key) const {
  std::lock_guard lock(mu_);
  if (auto it = stored_.find(key); it != stored_.end()) return it->second;
  if (auto it = registered_.find(key); it != registered_.end()) return it->second;
  return std::nullopt;
}

void QtDefaults::set(std::string_view key, Value value) {
  {
    // The inner scope ends before announce, which locks the same non-recursive mutex and would
    // otherwise deadlock.
    std::lock_guard lock(mu_);
    stored_.insert_or_assign(std::string(key), std::move(value));
    save();
  }
  announce();
}

// Drops only the stored value, so a later get falls back to the registered default, if there is
// one. The file is written even when the key was absent.
void QtDefaults::remove(std::string_view key) {
  {
    std::lock_guard lock(mu_);
    if (auto it = stored_.find(key); it != stored_.end()) stored_.erase(it);
    save();
  }
  announce();
}

void QtDefaults::registerDefaults(const std::map<std::string, Value>& defaults) {
  std::lock_guard lock(mu_);
  for (const auto& [key, value] : defaults) registered_.insert_or_assign(key, value);
}

bool QtDefaults::held() const {
  std::lock_guard lock(mu_);
  return file_.held();
}

void QtDefaults::startAfresh() {
  {
    std::lock_guard lock(mu_);
    // Has to precede save, which returns at once while the file is held.
    file_.startEmpty();
    save();
  }
  announce();
}

void QtDefaults::readAgain() {
  {
    std::lock_guard lock(mu_);
    // Decoding goes into a local map so that a failed reload leaves stored_ as it was.
    Values read;
    file_.reload([&](std::string_view bytes) -> base::Status {
      NORVO_ASSIGN_OR_RETURN(read, decodeDefaults(bytes));
      return {};
    });
    // Still unreadable: what was set meanwhile stays, and the user is asked again.
    if (file_.held()) {
      heldTold_ = false;
    } else {
      // The file wins outright: values set while it was held are dropped, not merged.
      stored_ = std::move(read);
    }
  }
  announce();
}

void QtDefaults::save() {
  if (file_.held()) return;  // told once, as the held file, until the user chooses
  if (auto saved = file_.save(encodeDefaults(stored_)); !saved) {
    // Logs just the first failure of a run, while the stored text follows the latest one.
    if (!saveProblem_) base::log(base::LogLevel::Error, "settings", "the settings could not be saved: " + saved.error().text());
    saveProblem_ = saved.error().text();
    return;
  }
  // A success ends the run of failures, so the next failure is logged and told anew.
  saveProblem_.reset();
  saveProblemTold_ = false;
}

void QtDefaults::setOnProblem(std::function<void()> onProblem) {
  {
    std::lock_guard lock(mu_);
    onProblem_ = std::move(onProblem);
  }
  // Reports at once what went wrong before the callback existed, such as a file held since
  // construction.
  announce();
}

void QtDefaults::announce() {
  std::function<void()> tell;
  {
    std::lock_guard lock(mu_);
    // The flags are only read here; takeProblemDialog sets them. Until the dialog is taken, each
    // further change calls the callback again.
    const bool untold = (file_.held() && !heldTold_) || (saveProblem_ && !saveProblemTold_);
    if (untold) tell = onProblem_;
  }
  // Runs on a copy and outside the lock, so the callback may itself call takeProblemDialog or set.
  if (tell) tell();
}

std::optional<kit::DialogContent> QtDefaults::takeProblemDialog() {
  std::lock_guard lock(mu_);
  using Kind = kit::DialogContent::Action::Kind;
  // The held file goes first; a failed save still untold stays pending for the next call.
  if (file_.held() && !heldTold_) {
    heldTold_ = true;
    kit::DialogContent content(kit::DialogContent::Glyph{"!", kit::DialogContent::Tone::kError},
                               "Your settings could not be read");
    content.paragraphs = {file_.path() + " could not be read (" + file_.reason() +
                          "). The app runs on its own settings for now, and nothing is written to the file until "
                          "you choose."};
    if (!file_.copyPath().empty()) content.paragraphs.push_back("Its bytes are kept in " + file_.copyPath() + ".");
    content.paragraphs.push_back(
        "Mend the file and read it again; or start afresh, which writes the settings in force in its place.");
    // Both actions capture this store by pointer, so it must outlive the dialog.
    content.actions = {
        {"Start Afresh", Kind::kDestructiveText, [this](const std::string&) { startAfresh(); }},
        {"Read Again", Kind::kPrimary, [this](const std::string&) { readAgain(); }},
    };
    return content;
  }
  if (saveProblem_ && !saveProblemTold_) {
    saveProblemTold_ = true;
    kit::DialogContent content(kit::DialogContent::Glyph{"!", kit::DialogContent::Tone::kError},
                               "Your settings could not be saved");
    content.paragraphs = {"Your changes are kept while the app runs and are written with your next change, once " +
                              file_.path() + " can be written again.",
                          "The cause: " + *saveProblem_ + "."};
    content.actions = {{"OK", Kind::kPrimary, [](const std::string&) {}}};
    return content;
  }
  return std::nullopt;
}

}  // namespace norvo::app_defaults
