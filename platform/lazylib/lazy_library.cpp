/*
 * Keeps one dlopen handle per soname behind a mutex and looks functions up in it; a failed load
 * stays stored as null, so it is neither tried nor reported again.
 */
#include "platform/lazylib/lazy_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace norvo::lazylib {

void* library(const char* soname) {
  static std::mutex mu;
  static std::map<std::string, void*> loaded;
  std::lock_guard lock(mu);
  auto [it, first] = loaded.try_emplace(soname, nullptr);
  if (first) {
    // Never closed: what the library made may live until the process ends.
    it->second = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (it->second == nullptr) {
      const char* why = ::dlerror();
      std::fprintf(stderr, "norvo: %s could not be loaded: %s\n", soname, why != nullptr ? why : "no reason given");
    }
  }
  return it->second;
}

void* symbol(const char* soname, const char* name) {
  void* handle = library(soname);
  // On glibc a null handle means RTLD_DEFAULT, so dlsym could find the forwarder itself.
  return handle != nullptr ? ::dlsym(handle, name) : nullptr;
}

}  // namespace norvo::lazylib
