#include "platform/secret_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "base/private_file.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "platform/testing/keyring_session.h"
#include "platform/testing/private_bus.h"
#include "platform/testing/silent_keyring.h"

namespace norvo::platform {
namespace {

using base::testing::TempDir;

const SecretKey kKey{"app.test.identity", "device-key"};

int codeOf(const base::Error& e) { return e.code(); }
constexpr int code(SecretCode c) { return static_cast<int>(c); }

// What every back end must do the same way.
void checkItemLifecycle(SecretStore& store) {
  const SecretKey key{kKey.service, kKey.account + "-" + std::to_string(::getpid())};
  ASSERT_TRUE(store.remove(key));  // absent: no failure
  auto none = store.find(key);
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_FALSE(none->has_value());
  auto missing = store.update(key, "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(codeOf(missing.error()), code(SecretCode::kNotFound));

  ASSERT_TRUE(store.add(key, "Norvo device key", std::string("{\"a\":1}\n\0z", 11)));
  auto first = store.find(key);
  ASSERT_TRUE(first && first->has_value());
  EXPECT_EQ((*first)->value, std::string("{\"a\":1}\n\0z", 11));
  ASSERT_TRUE((*first)->created.has_value());

  auto again = store.add(key, "Norvo device key", "other");
  ASSERT_FALSE(again);
  EXPECT_EQ(codeOf(again.error()), code(SecretCode::kDuplicate));

  ASSERT_TRUE(store.update(key, "second"));
  auto second = store.find(key);
  ASSERT_TRUE(second && second->has_value());
  EXPECT_EQ((*second)->value, "second");
  EXPECT_EQ((*second)->created, (*first)->created);

  ASSERT_TRUE(store.remove(key));
  auto gone = store.find(key);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());

  // The synchronizable mark: absent on a plain add, kept through an update.
  EXPECT_FALSE((*second)->synchronizable.has_value());
  for (bool mark : {true, false}) {
    ASSERT_TRUE(store.addMarked(key, "Norvo device key", "marked", mark));
    ASSERT_TRUE(store.update(key, "changed"));
    auto marked = store.find(key);
    ASSERT_TRUE(marked && marked->has_value());
    EXPECT_EQ((*marked)->value, "changed");
    EXPECT_EQ((*marked)->synchronizable, mark);
    ASSERT_TRUE(store.remove(key));
  }
}

// Listing finds a service's items by their accounts, and by their mark when asked.
void checkListing(SecretStore& store) {
  const std::string service = "app.test.list." + std::to_string(::getpid());
  auto empty = store.list(service, std::nullopt);
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_TRUE(empty->empty());
  ASSERT_TRUE(store.add({service, "plain/one"}, "l", "1"));
  ASSERT_TRUE(store.addMarked({service, "kept:two"}, "l", "2", false));
  ASSERT_TRUE(store.addMarked({service, "synced%three"}, "l", "3", true));
  ASSERT_TRUE(store.add({service + ".other", "elsewhere"}, "l", "4"));
  auto accounts = [&](std::optional<bool> mark) {
    std::map<std::string, std::string> out;
    auto listed = store.list(service, mark);
    EXPECT_TRUE(listed) << listed.error().text();
    if (listed)
      for (const SecretEntry& e : *listed) out[e.account] = e.item.value;
    return out;
  };
  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(accounts(std::nullopt), (Map{{"plain/one", "1"}, {"kept:two", "2"}, {"synced%three", "3"}}));
  EXPECT_EQ(accounts(false), (Map{{"kept:two", "2"}}));
  EXPECT_EQ(accounts(true), (Map{{"synced%three", "3"}}));
  for (const char* account : {"plain/one", "kept:two", "synced%three"}) ASSERT_TRUE(store.remove({service, account}));
  ASSERT_TRUE(store.remove({service + ".other", "elsewhere"}));
}

TEST(FileSecretStore, AddFindUpdateRemove) {
  TempDir dir("secrets");
  auto store = makeFileSecretStore(dir.str() + "/secrets");
  checkItemLifecycle(*store);
  checkListing(*store);
  struct stat st{};
  ASSERT_EQ(::lstat((dir.str() + "/secrets").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(FileSecretStore, NamesCannotLeaveTheFolder) {
  TempDir dir("secrets");
  auto store = makeFileSecretStore(dir.str() + "/secrets");
  ASSERT_TRUE(store->add({"../../x", "/etc/y"}, "l", "v"));
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
  auto found = store->find({"../../x", "/etc/y"});
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ((*found)->value, "v");
}

TEST(FileSecretStore, RefusesWhatOthersCouldReachOrSwap) {
  struct Case {
    const char* name;
    std::function<void(const std::string& folder, const std::string& item)> spoil;
    const char* says;
  };
  const Case cases[] = {
      {"folder open to others", [](auto& folder, auto&) { ::chmod(folder.c_str(), 0755); }, "is open to others"},
      {"item open to others", [](auto&, auto& item) { ::chmod(item.c_str(), 0640); }, "is open to others"},
      {"item a symbolic link",
       [](auto& folder, auto& item) {
         std::filesystem::rename(item, folder + "/../elsewhere");
         std::filesystem::create_symlink(folder + "/../elsewhere", item);
       },
       "is a symbolic link"},
      {"folder a symbolic link",
       [](auto& folder, auto&) {
         std::filesystem::rename(folder, folder + "-real");
         std::filesystem::create_directory_symlink(folder + "-real", folder);
       },
       "is a symbolic link"},
      {"item not the user's", [](auto&, auto& item) { (void)::chown(item.c_str(), ::geteuid() + 1, ::getegid()); },
       "is not the user's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string_view(c.name) == "item not the user's" && ::geteuid() != 0) continue;  // only root can give a file away
    TempDir dir("secrets");
    const std::string folder = dir.str() + "/secrets";
    auto store = makeFileSecretStore(folder);
    ASSERT_TRUE(store->add(kKey, "l", "secret-value"));
    const std::string item = std::filesystem::directory_iterator(folder)->path().string();
    c.spoil(folder, item);
    auto found = store->find(kKey);
    ASSERT_FALSE(found);
    EXPECT_EQ(codeOf(found.error()), code(SecretCode::kUnsafe));
    EXPECT_NE(found.error().text().find(c.says), std::string::npos) << found.error().text();
    EXPECT_EQ(found.error().text().find("secret-value"), std::string::npos);
    EXPECT_FALSE(store->update(kKey, "new"));
  }
}

// Without a session bus, as under SSH or in CI: the folder serves, and that
// choice sticks.
class NoSessionBus : public ::testing::Test {
 protected:
  TempDir dir_{"data"};
  base::testing::ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  base::testing::ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_.str() + "/no-runtime"};
};

TEST_F(NoSessionBus, FallsBackToTheFolderAndRemembersIt) {
  EXPECT_FALSE(secretServiceOffered());
  auto store = openSecretStore(dir_.str());
  EXPECT_EQ(store->backEnd(), "files");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "secret-store"));  // nothing stored yet, nothing chosen
  ASSERT_TRUE(store->add(kKey, "l", "v"));
  EXPECT_EQ(base::readFile(dir_.str() + "/secret-store").value_or(""), "files\n");
  auto found = openSecretStore(dir_.str())->find(kKey);
  ASSERT_TRUE(found && found->has_value());
}

TEST_F(NoSessionBus, ARememberedKeyringThatIsGoneFailsInsteadOfStartingOver) {
  ASSERT_TRUE(base::writePrivateFile(dir_.str() + "/secret-store", "secret-service\n"));
  auto store = openSecretStore(dir_.str());
  auto found = store->find(kKey);
  ASSERT_FALSE(found);
  EXPECT_EQ(codeOf(found.error()), code(SecretCode::kUnreachable));
  EXPECT_NE(found.error().text().find("cannot be reached"), std::string::npos) << found.error().text();
  EXPECT_FALSE(store->add(kKey, "l", "v"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "secrets"));
}

// A keyring that took the name and never answers, in a process of its own
// (libsecret and GDBus keep the first session bus they meet): each call
// waits its answer time and no longer, later calls fail at once until
// tryAgain(), and a store that kept nothing yet hands over to the folder.
// Writes what went wrong and ends with 1, else ends with 0.
[[noreturn]] void checkASilentKeyring() {
  using namespace std::chrono_literals;
  constexpr auto kAnswerTime = 1500ms;
  constexpr auto kForEver = 20s;  // a call that waited this long was not bounded
  std::string failures;
  {
    testing::PrivateBus bus;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    testing::SilentKeyring silent(bus.address());
    const auto timed = [](auto&& call) {
      const auto began = std::chrono::steady_clock::now();
      call();
      return std::chrono::steady_clock::now() - began;
    };
    auto failedAsSilent = [&](const auto& result, const char* what) {
      if (result) failures += std::string(what) + ": answered\n";
      else if (result.error().code() != code(SecretCode::kUnreachable) ||
               result.error().text().find("did not answer") == std::string::npos)
        failures += std::string(what) + ": " + result.error().text() + "\n";
    };
    if (!bus.running() || !silent.owning()) failures += "no silent keyring on a private bus\n";
    auto store = makeSecretServiceStore(kAnswerTime);
    if (!store) failures += "no store: " + store.error().text() + "\n";
    if (failures.empty()) {
      base::Result<std::optional<SecretItem>> found;
      const auto first = timed([&] { found = (*store)->find(kKey); });
      failedAsSilent(found, "the first find");
      if (first < kAnswerTime || first > kForEver) failures += "the first find was not bounded by its answer time\n";
      const auto second = timed([&] { failedAsSilent((*store)->add(kKey, "l", "v"), "a later add"); });
      if (second >= kAnswerTime) failures += "a later call waited again\n";
      (*store)->tryAgain();
      const auto again = timed([&] { failedAsSilent((*store)->find(kKey), "the find after tryAgain"); });
      if (again < kAnswerTime || again > kForEver) failures += "tryAgain did not ask the keyring again\n";

      TempDir fresh("fresh");
      auto first_use = openSecretStore(fresh.str(), kAnswerTime);
      if (auto added = first_use->add(kKey, "l", "v"); !added) failures += "the first add: " + added.error().text() + "\n";
      if (first_use->backEnd() != "files") failures += "a first use did not hand over to the folder\n";
      if (base::readFile(fresh.str() + "/secret-store").value_or("") != "files\n") failures += "the folder is not remembered\n";
    }
  }
  std::fprintf(stderr, "%s", failures.empty() ? "every call was bounded\n" : failures.c_str());
  std::_Exit(failures.empty() ? 0 : 1);
}

TEST(SecretServiceDeathTest, ASilentKeyringIsBoundedAndGivesWayBeforeAnythingIsKept) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(checkASilentKeyring(), ::testing::ExitedWithCode(0), "every call was bounded");
}

TEST(SecretServiceIntegration, AddFindUpdateRemoveAndSecretToolSeesTheItem) {
  auto& session = testing::KeyringSession::shared();
  ASSERT_TRUE(session.running());
  TempDir data("data");
  auto store = openSecretStore(data.str());
  ASSERT_EQ(store->backEnd(), "secret-service");
  checkItemLifecycle(*store);
  checkListing(*store);

  ASSERT_TRUE(store->add(kKey, "Norvo device key", "{\"kind\":\"ed25519\"}"));
  EXPECT_EQ(base::readFile(data.str() + "/secret-store").value_or(""), "secret-service\n");
  FILE* p = ::popen("secret-tool lookup service app.test.identity account device-key", "r");
  ASSERT_NE(p, nullptr);
  char buf[256] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  EXPECT_EQ(std::string(buf, n), "{\"kind\":\"ed25519\"}");
  ASSERT_TRUE(store->remove(kKey));
}

}  // namespace
}  // namespace norvo::platform
