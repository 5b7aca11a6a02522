#include "server/answer_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace norvo::server {
namespace {

using Json = nlohmann::json;

TEST(AnswerText, StoredFieldsGoOutAsTheyLieOnlyWhenWellFormedAndAllWanted) {
  const std::set<std::string> wanted{"a", "b", "label"};
  struct Case {
    std::string fields;
    bool asTheyLie;
  };
  const std::string deep = std::string(70, '[') + std::string(70, ']');
  for (const Case& c : {
           Case{"{}", true},
           Case{R"({"label":{"s":"x"},"a":{"i":-3}})", true},
           Case{" {\"a\" : [1, -0.5e+3, 0, 2E-7, true, false, null, {}, []] ,\n\"b\":\"\\u00e9\\ud83d\\ude00\\n\"} ", true},
           Case{"{\"a\":\"h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"}", true},
           Case{R"({"a":1,"file":{"a":{}}})", false},  // a member not wanted
           Case{R"({"\u0061":1})", false},             // named with an escape: not checked
           Case{"{\"a\":" + deep + "}", false},        // deeper than the check follows
           Case{"[1]", false},
           Case{"", false},
           Case{R"({"a":1}x)", false},
           Case{R"({"a":1,})", false},
           Case{R"({"a" 1})", false},
           Case{R"({"a":01})", false},
           Case{R"({"a":1.})", false},
           Case{R"({"a":-})", false},
           Case{R"({"a":1e})", false},
           Case{R"({"a":tru})", false},
           Case{R"({"a":"x)", false},
           Case{R"({"a":"\q"})", false},
           Case{R"({"a":"\u12"})", false},
           Case{R"({"a":"\ud800"})", false},  // a high surrogate alone
           Case{R"({"a":"\udc00"})", false},  // a low surrogate alone
           Case{"{\"a\":\"\x01\"}", false},    // a control character
           Case{"{\"a\":\"\xc3\"}", false},    // UTF-8 cut short
           Case{"{\"a\":\"\xc0\xaf\"}", false},  // an overlong form
           Case{"{\"a\":\"\xed\xa0\x80\"}", false},  // a surrogate in UTF-8
           Case{"{\"a\":\"\xf4\x90\x80\x80\"}", false},  // past U+10FFFF
       }) {
    SCOPED_TRACE(c.fields);
    EXPECT_EQ(onlyWantedMembers(c.fields, wanted), c.asTheyLie);
    // Nothing the library would refuse ever goes out as it lies.
    if (c.asTheyLie) {
      EXPECT_TRUE(Json::accept(c.fields));
    }
  }
}

}  // namespace
}  // namespace norvo::server
