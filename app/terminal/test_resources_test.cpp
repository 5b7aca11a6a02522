#include <gtest/gtest.h>

#include <cstdlib>

#include "terminalkit/resources.h"

namespace {

// The resource folder sits beside the build's programs (build/share), one
// level above this folder's test binary: point the lookup at it before any
// test asks for fonts or themes.
class ResourceFolder : public testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv(norvo::terminalkit::kResourcesVariable) == nullptr) {
      ::setenv(norvo::terminalkit::kResourcesVariable, NORVO_BINARY_DIR "/share/norvo/TerminalKit", 1);
    }
  }
};

const auto* const kResourceFolder = testing::AddGlobalTestEnvironment(new ResourceFolder);

}  // namespace
