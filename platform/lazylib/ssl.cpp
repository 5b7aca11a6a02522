// The one libssl entry point the app calls itself: the pin on the TLS
// context of a transfer to a pinned server, which libcurl makes, having
// loaded libssl under it by then. Without libssl no such context exists.
#include <openssl/ssl.h>

#include "platform/lazylib/lazy_library.h"

namespace {
constexpr const char* kSsl = "libssl.so.3";
}  // namespace

extern "C" {

void SSL_CTX_set_cert_verify_callback(SSL_CTX* context, int (*verify)(X509_STORE_CTX*, void*), void* arg) {
  NORVO_LAZY_CALL(kSsl, SSL_CTX_set_cert_verify_callback, void(), context, verify, arg);
}

}  // extern "C"
