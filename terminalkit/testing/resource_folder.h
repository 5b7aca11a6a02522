// For test programs that are not in the build's top folder: the resource
// folder sits in the build's share/, so point the lookup at it before any
// test asks for fonts or themes. Include it in one of the program's files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "terminalkit/resources.h"

namespace norvo::terminalkit::testing {

class ResourceFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv(kResourcesVariable) == nullptr) {
      ::setenv(kResourcesVariable, NORVO_BINARY_DIR "/share/norvo/TerminalKit", 1);
    }
  }
};

inline const auto* const kResourceFolder = ::testing::AddGlobalTestEnvironment(new ResourceFolder);

}  // namespace norvo::terminalkit::testing
