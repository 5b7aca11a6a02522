#include "platform/preferred_languages.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

namespace norvo::platform {
namespace {

// Sets the locale variables for one case and restores them afterwards.
class LocaleEnvironment {
 public:
  LocaleEnvironment() {
    for (int i = 0; i < 4; ++i) {
      if (const char* v = ::getenv(kNames[i])) saved_[i] = v;
      ::unsetenv(kNames[i]);
    }
  }
  ~LocaleEnvironment() {
    for (int i = 0; i < 4; ++i) {
      if (saved_[i]) {
        ::setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        ::unsetenv(kNames[i]);
      }
    }
  }
  void set(const char* name, const char* value) { ::setenv(name, value, 1); }

 private:
  static constexpr const char* kNames[4] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::optional<std::string> saved_[4];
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
    env.set("LANGUAGE", "ko_KR:C:ja::en_US");
    env.set("LANG", "de_DE.UTF-8");
    EXPECT_EQ(preferredLanguages(), (std::vector<std::string>{"ko-KR", "ja", "en-US"}));
  }
  {
    LocaleEnvironment env;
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
