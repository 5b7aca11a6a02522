// Tests only: the push folder pointed at a test's own folder.
#pragma once

#include <stdlib.h>

#include <string>

#include "base/testing/temp_dir.h"

namespace norvo::push::testing {

// Sets TOVREL_PUSH_DIR for the life of the object; the folder itself is
// missing until something makes it.
class PushFolder {
 public:
  PushFolder() { ::setenv("TOVREL_PUSH_DIR", path().c_str(), 1); }
  ~PushFolder() { ::unsetenv("TOVREL_PUSH_DIR"); }
  PushFolder(const PushFolder&) = delete;
  PushFolder& operator=(const PushFolder&) = delete;
  std::string path() const { return dir_.str() + "/push"; }
  std::string at(const std::string& name) const { return path() + "/" + name; }

 private:
  base::testing::TempDir dir_{"push"};
};

}  // namespace norvo::push::testing
