// Shared libraries the programs load on their first call rather than at
// exec. Each entry point of such a library is defined here with the
// library's own declaration and passes its call on; the library stays in a
// namespace of its own (RTLD_LOCAL), so its calls into itself stay there.
#pragma once

namespace norvo::lazylib {

// The library `soname`, loaded on the first call; null when it cannot be
// loaded, which standard error is told once per library.
void* library(const char* soname);
// `name` in that library; null when either is missing.
void* symbol(const char* soname, const char* name);

}  // namespace norvo::lazylib

// The body of an entry point `name` of `soname`: its function is looked up
// once; `fallback` is what the call gives when the library is missing.
#define NORVO_LAZY_CALL(soname, name, fallback, ...)                                                 \
  static const auto real = reinterpret_cast<decltype(&::name)>(::norvo::lazylib::symbol(soname, #name)); \
  if (real == nullptr) return fallback;                                                           \
  return real(__VA_ARGS__)
