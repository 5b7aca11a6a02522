// What the static keeper answers in place of the C library's name service
// and dynamic loader.
//
// OpenSSL's archive carries code that can load modules (engines, providers
// named in a configuration) and look names up with getaddrinfo or
// gethostbyname. In a static program those calls load shared libraries built
// for the host's own C library, which may be another version than the one
// linked in. The keeper never takes those roads (its push sender and telnet
// links find names with its own lookup), so the link sends OpenSSL's calls
// here (--wrap) and they are refused, rather than left to load foreign code
// on a host.
#include <dlfcn.h>
#include <netdb.h>

extern "C" {

void* __wrap_dlopen(const char*, int) { return nullptr; }

hostent* __wrap_gethostbyname(const char*) {
  h_errno = NO_RECOVERY;
  return nullptr;
}

int __wrap_getaddrinfo(const char*, const char*, const addrinfo*, addrinfo** res) {
  if (res != nullptr) *res = nullptr;
  return EAI_FAIL;
}

}  // extern "C"
