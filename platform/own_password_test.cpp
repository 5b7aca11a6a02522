#include "platform/own_password.h"

#include <gtest/gtest.h>

namespace norvo::platform {
namespace {

// A locked or empty entry can never be approved with a typed password;
// any hash can.
TEST(OwnPassword, LockedAndEmptyEntriesCannotBeChecked) {
  struct Row {
    std::string_view field;
    bool checkable;
  };
  for (const Row& row : {Row{"$y$j9T$abc$def", true}, Row{"$6$salt$hash", true}, Row{"!", false},
                         Row{"*", false}, Row{"!$6$salt$hash", false}, Row{"!*", false}, Row{"", false}}) {
    SCOPED_TRACE(std::string(row.field));
    EXPECT_EQ(passwordFieldCanBeChecked(row.field), row.checkable);
  }
}

}  // namespace
}  // namespace norvo::platform
