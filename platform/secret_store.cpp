#include "platform/secret_store.h"

#include <sys/stat.h>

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
// runs keep to it.
class RememberingStore final : public SecretStore {
 public:
  RememberingStore(std::unique_ptr<SecretStore> inner, std::string marker)
      : inner_(std::move(inner)), marker_(std::move(marker)) {}
  std::string_view backEnd() const override { return inner_->backEnd(); }
  base::Result<std::optional<SecretItem>> find(const SecretKey& key) override { return inner_->find(key); }
  base::Status add(const SecretKey& key, std::string_view label, std::string_view value) override {
    NORVO_TRY(inner_->add(key, label, value));
    return remember();
  }
  base::Status addMarked(const SecretKey& key, std::string_view label, std::string_view value,
                         bool synchronizable) override {
    NORVO_TRY(inner_->addMarked(key, label, value, synchronizable));
    return remember();
  }
  base::Status update(const SecretKey& key, std::string_view value) override { return inner_->update(key, value); }
  base::Status remove(const SecretKey& key) override { return inner_->remove(key); }
  base::Result<std::vector<SecretEntry>> list(std::string_view service, std::optional<bool> synchronizable) override {
    return inner_->list(service, synchronizable);
  }

 private:
  base::Status remember() {
    std::lock_guard lock(mu_);
    if (remembered_) return {};
    auto written = base::writePrivateFile(marker_, std::string(inner_->backEnd()) + "\n");
    // The item is stored; failing the add now would only make the caller try again.
    remembered_ = written.has_value();
    return {};
  }

  std::unique_ptr<SecretStore> inner_;
  std::string marker_;
  std::mutex mu_;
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

std::unique_ptr<SecretStore> openSecretStore(std::string dataFolder) {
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
    auto store = makeSecretServiceStore();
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
  if (auto store = makeSecretServiceStore()) return std::make_unique<RememberingStore>(std::move(*store), marker);
  return std::make_unique<RememberingStore>(makeFileSecretStore(folder), marker);
}

}  // namespace norvo::platform
