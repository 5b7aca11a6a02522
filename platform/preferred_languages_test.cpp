/*
 * Checks the tag conversion on its own, then the order in which the variables are consulted, with
 * a fresh locale environment for each block.
 */
#include "platform/preferred_languages.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "base/testing/scoped_env.h"

namespace norvo::platform {
namespace {

// Clears the locale variables for one case; each is put back afterwards.
class LocaleEnvironment {
 public:
  void set(const char* name, const char* value) { ::setenv(name, value, 1); }

 private:
  // These are the four variables that preferredLanguages() reads, so the machine's own locale
  // cannot leak into a case.
  base::testing::ScopedEnv language_{"LANGUAGE", std::nullopt};
  base::testing::ScopedEnv all_{"LC_ALL", std::nullopt};
  base::testing::ScopedEnv messages_{"LC_MESSAGES", std::nullopt};
  base::testing::ScopedEnv lang_{"LANG", std::nullopt};
};

TEST(PreferredLanguages, Tags) {
  EXPECT_EQ(languageTag("ja_JP.UTF-8"), "ja-JP");
  EXPECT_EQ(languageTag("sr_RS@latin"), "sr-RS");
  EXPECT_EQ(languageTag("de"), "de");
  EXPECT_EQ(languageTag("C.UTF-8"), "");
  EXPECT_EQ(languageTag("POSIX"), "");
}

TEST(PreferredLanguages, FromTheEnvironment) {
  {
    LocaleEnvironment env;
    // "C" and the empty entry between the two colons are dropped, the rest keep their order, and
    // LANG goes unread because LANGUAGE gave tags.
    env.set("LANGUAGE", "ko_KR:C:ja::en_US");
    env.set("LANG", "de_DE.UTF-8");
    EXPECT_EQ(preferredLanguages(), (std::vector<std::string>{"ko-KR", "ja", "en-US"}));
  }
  {
    LocaleEnvironment env;
    // An empty LANGUAGE counts as no list, so LC_MESSAGES decides, ahead of LANG.
    env.set("LANGUAGE", "");
    env.set("LC_MESSAGES", "zh_TW.UTF-8");
    env.set("LANG", "de_DE.UTF-8");
    EXPECT_EQ(preferredLanguages(), (std::vector<std::string>{"zh-TW"}));
    env.set("LC_ALL", "POSIX");
    EXPECT_TRUE(preferredLanguages().empty()) << "LC_ALL wins, and names no language";
  }
  {
    LocaleEnvironment env;
    EXPECT_TRUE(preferredLanguages().empty());
  }
}

}  // namespace
}  // namespace norvo::platform
