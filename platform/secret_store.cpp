#include "platform/secret_store.h"

#include <sys/stat.h>

#include <functional>
#include <mutex>

#include "base/private_file.h"

namespace norvo::platform {
namespace {

constexpr std::string_view kSecretService = "secret-service";
constexpr std::string_view kFiles = "files";

// Every call fails: the back end that holds the items is gone.
class UnreachableStore final : public SecretStore {
 public:
  UnreachableStore(std::string backEnd, base::Error why) : backEnd_(std::move(backEnd)), why_(std::move(why)) {}
  std::string_view backEnd() const override { return backEnd_; }
  base::Result<std::optional<SecretItem>> find(const SecretKey&) override { return std::unexpected(why_); }
  base::Status add(const SecretKey&, std::string_view, std::string_view) override { return std::unexpected(why_); }
  base::Status addMarked(const SecretKey&, std::string_view, std::string_view, bool) override {
    return std::unexpected(why_);
  }
  base::Status update(const SecretKey&, std::string_view) override { return std::unexpected(why_); }
  base::Status remove(const SecretKey&) override { return std::unexpected(why_); }
  base::Result<std::vector<SecretEntry>> list(std::string_view, std::optional<bool>) override {
    return std::unexpected(why_);
  }

 private:
  std::string backEnd_;
  base::Error why_;
};

// Writes down the back end once an item was added through it, so that later
// runs keep to it. Until then a keyring that fails a call (refuses, cannot
// be reached, does not answer in time) gives way to the private folder,
// which takes the call again: nothing was kept in the keyring to lose.
class RememberingStore final : public SecretStore {
 public:
  using Fallback = std::function<std::unique_ptr<SecretStore>()>;
  RememberingStore(std::unique_ptr<SecretStore> inner, std::string marker, Fallback fallback = {})
      : inner_(std::move(inner)), marker_(std::move(marker)), fallback_(std::move(fallback)) {}
  std::string_view backEnd() const override { return current()->backEnd(); }
  bool answersAtOnce() const override { return current()->answersAtOnce(); }
  void tryAgain() override { current()->tryAgain(); }
  base::Result<std::optional<SecretItem>> find(const SecretKey& key) override {
    return run([&](SecretStore& s) { return s.find(key); });
  }
  base::Status add(const SecretKey& key, std::string_view label, std::string_view value) override {
    NORVO_TRY(run([&](SecretStore& s) { return s.add(key, label, value); }));
    return remember();
  }
  base::Status addMarked(const SecretKey& key, std::string_view label, std::string_view value,
                         bool synchronizable) override {
    NORVO_TRY(run([&](SecretStore& s) { return s.addMarked(key, label, value, synchronizable); }));
    return remember();
  }
  base::Status update(const SecretKey& key, std::string_view value) override {
    return run([&](SecretStore& s) { return s.update(key, value); });
  }
  base::Status remove(const SecretKey& key) override {
    return run([&](SecretStore& s) { return s.remove(key); });
  }
  base::Result<std::vector<SecretEntry>> list(std::string_view service, std::optional<bool> synchronizable) override {
    return run([&](SecretStore& s) { return s.list(service, synchronizable); });
  }

 private:
  std::shared_ptr<SecretStore> current() const {
    std::lock_guard lock(mu_);
    return inner_;
  }

  template <class Call>
  auto run(const Call& call) -> decltype(call(std::declval<SecretStore&>())) {
    const std::shared_ptr<SecretStore> store = current();
    auto result = call(*store);
    if (result || !givesWay(store, result.error())) return result;
    return call(*current());
  }

  // Whether the failure of `store` hands the items to the folder; true once
  // it has (another call may have been first).
  bool givesWay(const std::shared_ptr<SecretStore>& store, const base::Error& error) {
    const int code = error.code();
    if (code != static_cast<int>(SecretCode::kFailed) && code != static_cast<int>(SecretCode::kUnreachable)) return false;
    std::lock_guard lock(mu_);
    if (inner_ != store) return true;
    if (remembered_ || !fallback_) return false;
    inner_ = fallback_();
    fallback_ = nullptr;
    return true;
  }

  base::Status remember() {
    std::lock_guard lock(mu_);
    if (remembered_) return {};
    auto written = base::writePrivateFile(marker_, std::string(inner_->backEnd()) + "\n");
    // The item is stored; failing the add now would only make the caller try again.
    remembered_ = written.has_value();
    // Once an item is kept, a failure is the keyring's to tell, not a reason to move.
    fallback_ = nullptr;
    return {};
  }

  mutable std::mutex mu_;
  std::shared_ptr<SecretStore> inner_;  // mu_
  const std::string marker_;
  Fallback fallback_;        // mu_
  bool remembered_ = false;  // mu_
};

}  // namespace

base::Status SecretStore::addMarked(const SecretKey&, std::string_view, std::string_view, bool) {
  return std::unexpected(secretError(SecretCode::kFailed, "this store keeps no marks on its items"));
}

base::Result<std::vector<SecretEntry>> SecretStore::list(std::string_view, std::optional<bool>) {
  return std::unexpected(secretError(SecretCode::kFailed, "this store cannot list its items"));
}

base::Error secretError(SecretCode code, std::string message) {
  return base::Error(std::move(message), static_cast<int>(code));
}

base::Error secretError(SecretCode code, std::string message, base::Error cause) {
  base::Error wrapped(std::move(message), std::move(cause));
  // Error keeps one code per layer; rebuild with both the cause and the code.
  return base::Error(wrapped.text(), static_cast<int>(code));
}

std::unique_ptr<SecretStore> openSecretStore(std::string dataFolder, std::chrono::milliseconds answerTime) {
  const std::string marker = dataFolder + "/secret-store";
  std::string remembered;
  if (auto text = base::readFile(marker)) {
    remembered = *text;
    while (!remembered.empty() && (remembered.back() == '\n' || remembered.back() == ' ')) remembered.pop_back();
  } else if (struct stat st{}; ::lstat(marker.c_str(), &st) == 0) {
    // A choice that cannot be read is no reason to choose again.
    return std::make_unique<UnreachableStore>(
        "unknown", secretError(SecretCode::kUnreachable, "which store holds the keys cannot be read", text.error()));
  }
  const std::string folder = dataFolder + "/secrets";
  if (remembered == kFiles) return makeFileSecretStore(folder);
  if (remembered == kSecretService) {
    auto store = makeSecretServiceStore(answerTime);
    if (store) return std::move(*store);
    return std::make_unique<UnreachableStore>(
        std::string(kSecretService),
        secretError(SecretCode::kUnreachable,
                    "the keyring that holds this computer's keys cannot be reached (no Secret Service on the session bus)"));
  }
  if (!remembered.empty()) {
    return std::make_unique<UnreachableStore>(
        remembered, secretError(SecretCode::kUnreachable, "the keys are held by an unknown store \"" + remembered + "\""));
  }
  if (auto store = makeSecretServiceStore(answerTime))
    return std::make_unique<RememberingStore>(std::move(*store), marker, [folder] { return makeFileSecretStore(folder); });
  return std::make_unique<RememberingStore>(makeFileSecretStore(folder), marker);
}

}  // namespace norvo::platform
