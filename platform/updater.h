// Updater: software updates in place of a desktop update framework.
//
// The feed is a small JSON document at the address the setting
// "app.updateFeed" names:
//
//   {"version": "0.2.0", "url": "https://example.org/norvo-0.2.0",
//    "sha256": "<64 hexadecimal digits>", "signature": "<base64>"}
//
// `signature` is an Ed25519 signature (RFC 8032) of the downloaded bytes,
// base64. Feed and download come over HTTPS, or plain HTTP to a loopback
// address only. Nothing downloaded is written anywhere unless its SHA-256
// matches the feed and its signature verifies with the public key pinned in
// "app.updateKey" (base64 of the 32 raw bytes); with no key set, a check
// fetches nothing and says that updates need one. A verified build replaces
// the program file only where the user may write it; a program that came
// from a Debian package is left to apt.
//
// One updater exists for the app; start makes its checker once, never in
// demo mode. A check runs on a thread of its own and answers on the main
// queue.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "platform/main_queue.h"

namespace norvo::platform {

struct UpdateFeed {
  std::string version;
  std::string url;
  std::string sha256;  // lower-case hexadecimal
  std::optional<std::string> signature;  // base64
};

// The feed's fields; an error names what is missing or malformed.
base::Result<UpdateFeed> parseUpdateFeed(std::string_view json);
// An address the updater may fetch: https, or http to a loopback host.
base::Status checkUpdateAddress(std::string_view url);
// Whether dotted version `candidate` is later than `current` ("0.10" > "0.9").
bool isNewerVersion(std::string_view candidate, std::string_view current);
// What a check says when "app.updateKey" is empty.
inline constexpr std::string_view kNeedsKey =
    "updates need a signing key: app.updateKey holds none, so nothing was downloaded or installed";
// Whether `data` is what the feed promised: its SHA-256 and its Ed25519
// signature by `publicKey`, which must be set.
base::Status verifyUpdate(std::string_view data, const UpdateFeed& feed, std::string_view publicKey);

class Updater {
 public:
  // The largest download accepted.
  static constexpr std::size_t kMaxDownload = 512u << 20;

  struct Settings {
    std::string feed;  // "app.updateFeed"
    std::string key;   // "app.updateKey"
  };
  struct Options {
    // Read at every check, so a changed setting counts at once.
    std::function<Settings()> settings = [] { return Settings{}; };
    bool demo = false;
    // The program a verified build replaces, and this build's version.
    std::string program;
    std::string version;
    // Whether a path belongs to an installed Debian package.
    std::function<bool(const std::string&)> packaged = [](const std::string& path) { return Updater::packaged(path); };
    std::shared_ptr<MainQueue> queue;
  };
  enum class Outcome { kUpToDate, kInstalled };
  using Done = std::function<void(base::Result<Outcome>)>;

  explicit Updater(Options options);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Makes the checker once; nothing in demo mode.
  void start();
  bool started() const { return checker_ != nullptr; }
  // How many checkers were ever made (one at most).
  int checkersMade() const { return checkersMade_; }
  // "Check for Updates…" is enabled: started and a feed is set.
  bool canCheck() const;
  // Checks the feed and, when a later build is there and verifies, puts it
  // in place of the program; `done` runs on the main queue. Once a build is
  // installed, `isRelaunchingForUpdate` is true before `done` hears it.
  void check(Done done);
  bool checking() const { return checking_; }

  bool isRelaunchingForUpdate() const { return relaunching_; }

  // dpkg's lists of installed files name `path`.
  static bool packaged(const std::string& path, const std::string& infoFolder = "/var/lib/dpkg/info");

  struct Checker;

 private:
  base::Result<Outcome> run(const Settings& settings);

  Options options_;
  std::unique_ptr<Checker> checker_;
  int checkersMade_ = 0;
  std::atomic<bool> checking_ = false;
  bool relaunching_ = false;
  std::jthread thread_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace norvo::platform
