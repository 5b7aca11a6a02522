// One environment variable set (or unset) for the length of a scope, and put
// back as it was afterwards, so tests that steer a program through its
// environment leave none of it to the next test.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace norvo::base::testing {

class ScopedEnv {
 public:
  // nullopt unsets the variable for the scope.
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace norvo::base::testing
