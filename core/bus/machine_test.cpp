#include "core/bus/machine.h"

#include <gtest/gtest.h>

namespace norvo::bus {
namespace {

TEST(MachineIdentifier, HashesTheTrimmedIDBehindTheFixedPrefix) {
  struct Case {
    const char* id;
    const char* identifier;
  };
  const Case cases[] = {
      {"4c4c4544004d3510804bc4c04f4e5032\n", "c8fa23b6ce816356d6b2a64aedd31cc7"},  // as /etc/machine-id holds it
      {" \tabc ", "05995551826e2ee923cd7982bf95baba"},
      {"", ""},
      {" \n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(machineIdentifier(c.id), c.identifier) << c.id;
}

}  // namespace
}  // namespace norvo::bus
