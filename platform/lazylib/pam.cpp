// The PAM entry points of the owner check, passed on to libpam, which is
// loaded when the owner is first asked for a password (libaudit and
// libcap-ng come with it). Without it no password is ever taken: the check
// says PAM could not start.
#include <security/pam_appl.h>

#include "platform/lazylib/lazy_library.h"

namespace {
constexpr const char* kPam = "libpam.so.0";
}  // namespace

#define NORVO_PAM_CALL(name, fallback, ...) NORVO_LAZY_CALL(kPam, name, fallback, __VA_ARGS__)

extern "C" {

int pam_start(const char* service, const char* user, const struct pam_conv* conversation, pam_handle_t** handle) {
  NORVO_PAM_CALL(pam_start, PAM_ABORT, service, user, conversation, handle);
}
int pam_authenticate(pam_handle_t* handle, int flags) { NORVO_PAM_CALL(pam_authenticate, PAM_ABORT, handle, flags); }
int pam_end(pam_handle_t* handle, int status) { NORVO_PAM_CALL(pam_end, PAM_SUCCESS, handle, status); }
const char* pam_strerror(pam_handle_t* handle, int status) {
  NORVO_PAM_CALL(pam_strerror, "PAM could not be loaded", handle, status);
}

}  // extern "C"
