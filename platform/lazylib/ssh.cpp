// The libssh entry points of the SSH client (connections, logins, channels,
// keys), passed on to libssh, which is loaded with the Kerberos libraries
// under it when the core first reads a key or reaches a host; a start that
// joins only this computer's shells never does. Without it no host is
// reached: a session is never made, a key never read.
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include "platform/lazylib/lazy_library.h"

namespace {
// Every forwarder below passes this one name, so they all share a single handle and a failed load
// is reported once, not once per function.
constexpr const char* kSsh = "libssh.so.4";
}  // namespace

// Each function keeps a pointer of its own, so a libssh that loads but lacks one symbol fails that
// call alone. A fallback has to be a value that libssh's callers already take as failure or as
// nothing there.
#define NORVO_SSH_CALL(name, fallback, ...) NORVO_LAZY_CALL(kSsh, name, fallback, __VA_ARGS__)

extern "C" {

int ssh_add_channel_callbacks(ssh_channel channel, ssh_channel_callbacks cb) {
  NORVO_SSH_CALL(ssh_add_channel_callbacks, SSH_ERROR, channel, cb);
}
// SSH_ERROR rather than SSH_AGAIN: a caller that repeats the flush on SSH_AGAIN would otherwise
// never finish.
int ssh_blocking_flush(ssh_session session, int timeout) {
  NORVO_SSH_CALL(ssh_blocking_flush, SSH_ERROR, session, timeout);
}
int ssh_channel_change_pty_size(ssh_channel channel, int cols, int rows) {
  NORVO_SSH_CALL(ssh_channel_change_pty_size, SSH_ERROR, channel, cols, rows);
}
int ssh_channel_close(ssh_channel channel) {
  NORVO_SSH_CALL(ssh_channel_close, SSH_ERROR, channel);
}
// `return void();` is legal in a function returning void, which lets the same macro serve calls
// without a result; the fallback then does nothing.
void ssh_channel_free(ssh_channel channel) {
  NORVO_SSH_CALL(ssh_channel_free, void(), channel);
}
ssh_session ssh_channel_get_session(ssh_channel channel) {
  NORVO_SSH_CALL(ssh_channel_get_session, nullptr, channel);
}
// Answers closed, so a loop that runs until the channel closes ends instead of waiting for data
// that cannot come.
int ssh_channel_is_closed(ssh_channel channel) {
  NORVO_SSH_CALL(ssh_channel_is_closed, 1, channel);
}
ssh_channel ssh_channel_new(ssh_session session) {
  NORVO_SSH_CALL(ssh_channel_new, nullptr, session);
}
int ssh_channel_open_forward(ssh_channel channel, const char* remotehost, int remoteport, const char* sourcehost,
                             int localport) {
  NORVO_SSH_CALL(ssh_channel_open_forward, SSH_ERROR, channel, remotehost, remoteport, sourcehost, localport);
}
int ssh_channel_open_session(ssh_channel channel) {
  NORVO_SSH_CALL(ssh_channel_open_session, SSH_ERROR, channel);
}
// A result of 0 would mean no data yet and keep a poller waiting. SSH_ERROR is negative, so it
// cannot be taken for a byte count either.
int ssh_channel_poll(ssh_channel channel, int is_stderr) {
  NORVO_SSH_CALL(ssh_channel_poll, SSH_ERROR, channel, is_stderr);
}
// As with ssh_channel_poll, 0 means nothing to read at the moment, so the fallback has to be
// negative. `dest` is not written then.
int ssh_channel_read_nonblocking(ssh_channel channel, void* dest, uint32_t count, int is_stderr) {
  NORVO_SSH_CALL(ssh_channel_read_nonblocking, SSH_ERROR, channel, dest, count, is_stderr);
}
int ssh_channel_read_timeout(ssh_channel channel, void* dest, uint32_t count, int is_stderr, int timeout_ms) {
  NORVO_SSH_CALL(ssh_channel_read_timeout, SSH_ERROR, channel, dest, count, is_stderr, timeout_ms);
}
int ssh_channel_request_auth_agent(ssh_channel channel) {
  NORVO_SSH_CALL(ssh_channel_request_auth_agent, SSH_ERROR, channel);
}
int ssh_channel_request_env(ssh_channel channel, const char* name, const char* value) {
  NORVO_SSH_CALL(ssh_channel_request_env, SSH_ERROR, channel, name, value);
}
int ssh_channel_request_exec(ssh_channel channel, const char* cmd) {
  NORVO_SSH_CALL(ssh_channel_request_exec, SSH_ERROR, channel, cmd);
}
int ssh_channel_request_pty_size(ssh_channel channel, const char* term, int cols, int rows) {
  NORVO_SSH_CALL(ssh_channel_request_pty_size, SSH_ERROR, channel, term, cols, rows);
}
int ssh_channel_request_send_signal(ssh_channel channel, const char* signum) {
  NORVO_SSH_CALL(ssh_channel_request_send_signal, SSH_ERROR, channel, signum);
}
int ssh_channel_request_shell(ssh_channel channel) {
  NORVO_SSH_CALL(ssh_channel_request_shell, SSH_ERROR, channel);
}
int ssh_channel_request_subsystem(ssh_channel channel, const char* subsystem) {
  NORVO_SSH_CALL(ssh_channel_request_subsystem, SSH_ERROR, channel, subsystem);
}
int ssh_channel_send_eof(ssh_channel channel) {
  NORVO_SSH_CALL(ssh_channel_send_eof, SSH_ERROR, channel);
}
// The result is unsigned, so SSH_ERROR (-1) would turn into 4294967295 bytes of room. With 0 a
// writer that respects the window sends nothing.
uint32_t ssh_channel_window_size(ssh_channel channel) {
  NORVO_SSH_CALL(ssh_channel_window_size, 0, channel);
}
// A success is the number of bytes taken, which may be less than `len`; the negative fallback must
// be checked for before the result is added to an offset.
int ssh_channel_write(ssh_channel channel, const void* data, uint32_t len) {
  NORVO_SSH_CALL(ssh_channel_write, SSH_ERROR, channel, data, len);
}
int ssh_connect(ssh_session session) {
  NORVO_SSH_CALL(ssh_connect, SSH_ERROR, session);
}
void ssh_disconnect(ssh_session session) {
  NORVO_SSH_CALL(ssh_disconnect, void(), session);
}
int ssh_event_add_fd(ssh_event event, socket_t fd, short events, ssh_event_callback cb, void* userdata) {
  NORVO_SSH_CALL(ssh_event_add_fd, SSH_ERROR, event, fd, events, cb, userdata);
}
int ssh_event_add_session(ssh_event event, ssh_session session) {
  NORVO_SSH_CALL(ssh_event_add_session, SSH_ERROR, event, session);
}
// SSH_AGAIN is how libssh reports that the timeout passed. Given as the fallback, it would come
// back at once without any wait, and an event loop would spin on it.
int ssh_event_dopoll(ssh_event event, int timeout) {
  NORVO_SSH_CALL(ssh_event_dopoll, SSH_ERROR, event, timeout);
}
void ssh_event_free(ssh_event event) {
  NORVO_SSH_CALL(ssh_event_free, void(), event);
}
ssh_event ssh_event_new(void) {
  NORVO_SSH_CALL(ssh_event_new, nullptr);
}
int ssh_event_remove_fd(ssh_event event, socket_t fd) {
  NORVO_SSH_CALL(ssh_event_remove_fd, SSH_ERROR, event, fd);
}
int ssh_event_remove_session(ssh_event event, ssh_session session) {
  NORVO_SSH_CALL(ssh_event_remove_session, SSH_ERROR, event, session);
}
void ssh_free(ssh_session session) {
  NORVO_SSH_CALL(ssh_free, void(), session);
}
// Gives a literal instead of null, so the text can be printed even when ssh_new returned null
// because libssh is missing; `error` is not looked at in that case. The caller does not free the
// result.
const char* ssh_get_error(void* error) {
  NORVO_SSH_CALL(ssh_get_error, "libssh could not be loaded", error);
}
// Zero is a valid descriptor, commonly standard input, so only the invalid-socket value can say
// that there is none.
socket_t ssh_get_fd(ssh_session session) {
  NORVO_SSH_CALL(ssh_get_fd, SSH_INVALID_SOCKET, session);
}
// The string belongs to the caller and goes back through ssh_string_free_char. Null also stands
// for a server that sent no banner.
char* ssh_get_issue_banner(ssh_session session) {
  NORVO_SSH_CALL(ssh_get_issue_banner, nullptr, session);
}
// With no flag set, neither reading nor writing is pending.
int ssh_get_poll_flags(ssh_session session) {
  NORVO_SSH_CALL(ssh_get_poll_flags, 0, session);
}
// `key` is written by libssh alone, so after the fallback it still holds what the caller put
// there; check the result before using or freeing it.
int ssh_get_server_publickey(ssh_session session, ssh_key* key) {
  NORVO_SSH_CALL(ssh_get_server_publickey, SSH_ERROR, session, key);
}
const char* ssh_get_serverbanner(ssh_session session) {
  NORVO_SSH_CALL(ssh_get_serverbanner, nullptr, session);
}
// The status is a set of bits. SSH_CLOSED_ERROR sets just the one for a connection ended by an
// error, while SSH_ERROR (-1) would set them all, the read and write pending bits included.
int ssh_get_status(ssh_session session) {
  NORVO_SSH_CALL(ssh_get_status, SSH_CLOSED_ERROR, session);
}
int ssh_is_connected(ssh_session session) {
  NORVO_SSH_CALL(ssh_is_connected, 0, session);
}
void ssh_key_free(ssh_key key) {
  NORVO_SSH_CALL(ssh_key_free, void(), key);
}
// Also libssh's own answer for a name it does not know, so callers need no separate case for a
// missing library.
enum ssh_keytypes_e ssh_key_type_from_name(const char* name) {
  NORVO_SSH_CALL(ssh_key_type_from_name, SSH_KEYTYPE_UNKNOWN, name);
}
// The null session is where a missing libssh first shows on the way to a host; a caller that stops
// here does not reach the calls that need a session.
ssh_session ssh_new(void) {
  NORVO_SSH_CALL(ssh_new, nullptr);
}
int ssh_options_set(ssh_session session, enum ssh_options_e type, const void* value) {
  NORVO_SSH_CALL(ssh_options_set, SSH_ERROR, session, type, value);
}
int ssh_pki_export_pubkey_base64(const ssh_key key, char** b64_key) {
  NORVO_SSH_CALL(ssh_pki_export_pubkey_base64, SSH_ERROR, key, b64_key);
}
// A wrong passphrase gives SSH_ERROR as well, so the result alone does not tell a bad key from a
// missing library. `pkey` is not written on the fallback.
int ssh_pki_import_privkey_base64(const char* b64_key, const char* passphrase, ssh_auth_callback auth_fn,
                                  void* auth_data, ssh_key* pkey) {
  NORVO_SSH_CALL(ssh_pki_import_privkey_base64, SSH_ERROR, b64_key, passphrase, auth_fn, auth_data, pkey);
}
int ssh_pki_import_pubkey_base64(const char* b64_key, enum ssh_keytypes_e type, ssh_key* pkey) {
  NORVO_SSH_CALL(ssh_pki_import_pubkey_base64, SSH_ERROR, b64_key, type, pkey);
}
// libssh keeps the pointer `cb` rather than a copy, so the struct has to stay alive until it is
// removed here or the channel is gone.
int ssh_remove_channel_callbacks(ssh_channel channel, ssh_channel_callbacks cb) {
  NORVO_SSH_CALL(ssh_remove_channel_callbacks, SSH_ERROR, channel, cb);
}
int ssh_send_keepalive(ssh_session session) {
  NORVO_SSH_CALL(ssh_send_keepalive, SSH_ERROR, session);
}
int ssh_set_agent_socket(ssh_session session, socket_t fd) {
  NORVO_SSH_CALL(ssh_set_agent_socket, SSH_ERROR, session, fd);
}
void ssh_set_blocking(ssh_session session, int blocking) {
  NORVO_SSH_CALL(ssh_set_blocking, void(), session, blocking);
}
int ssh_set_callbacks(ssh_session session, ssh_callbacks cb) {
  NORVO_SSH_CALL(ssh_set_callbacks, SSH_ERROR, session, cb);
}
int ssh_set_channel_callbacks(ssh_channel channel, ssh_channel_callbacks cb) {
  NORVO_SSH_CALL(ssh_set_channel_callbacks, SSH_ERROR, channel, cb);
}
void ssh_set_counters(ssh_session session, ssh_counter scounter, ssh_counter rcounter) {
  NORVO_SSH_CALL(ssh_set_counters, void(), session, scounter, rcounter);
}
// Strings that libssh allocated, such as those from ssh_get_issue_banner and
// ssh_pki_export_pubkey_base64, are released through this call so that the same library frees
// them.
void ssh_string_free_char(char* s) {
  NORVO_SSH_CALL(ssh_string_free_char, void(), s);
}
// SSH_ERROR has the same value as SSH_AUTH_ERROR (-1), so in the login calls the fallback reads as
// a failed exchange, not as a server's refusal (SSH_AUTH_DENIED).
int ssh_userauth_agent(ssh_session session, const char* username) {
  NORVO_SSH_CALL(ssh_userauth_agent, SSH_ERROR, session, username);
}
// While this gives SSH_AUTH_INFO, the caller reads the prompts, sets an answer for each and calls
// it again.
int ssh_userauth_kbdint(ssh_session session, const char* user, const char* submethods) {
  NORVO_SSH_CALL(ssh_userauth_kbdint, SSH_ERROR, session, user, submethods);
}
const char* ssh_userauth_kbdint_getinstruction(ssh_session session) {
  NORVO_SSH_CALL(ssh_userauth_kbdint_getinstruction, nullptr, session);
}
const char* ssh_userauth_kbdint_getname(ssh_session session) {
  NORVO_SSH_CALL(ssh_userauth_kbdint_getname, nullptr, session);
}
// A signed loop from 0 up to this count makes no pass when it is -1.
int ssh_userauth_kbdint_getnprompts(ssh_session session) {
  NORVO_SSH_CALL(ssh_userauth_kbdint_getnprompts, SSH_ERROR, session);
}
// `echo` is not written on the fallback, so it is meaningful only with a non-null prompt.
const char* ssh_userauth_kbdint_getprompt(ssh_session session, unsigned int i, char* echo) {
  NORVO_SSH_CALL(ssh_userauth_kbdint_getprompt, nullptr, session, i, echo);
}
int ssh_userauth_kbdint_setanswer(ssh_session session, unsigned int i, const char* answer) {
  NORVO_SSH_CALL(ssh_userauth_kbdint_setanswer, SSH_ERROR, session, i, answer);
}
// The result is a set of method bits: 0 offers no login method, whereas SSH_ERROR (-1) would
// appear to offer every one. libssh learns the list from the server's answer to an earlier
// attempt, which is why ssh_userauth_none usually comes first.
int ssh_userauth_list(ssh_session session, const char* username) {
  NORVO_SSH_CALL(ssh_userauth_list, 0, session, username);
}
int ssh_userauth_none(ssh_session session, const char* username) {
  NORVO_SSH_CALL(ssh_userauth_none, SSH_ERROR, session, username);
}
int ssh_userauth_password(ssh_session session, const char* username, const char* password) {
  NORVO_SSH_CALL(ssh_userauth_password, SSH_ERROR, session, username, password);
}
int ssh_userauth_publickey(ssh_session session, const char* username, const ssh_key privkey) {
  NORVO_SSH_CALL(ssh_userauth_publickey, SSH_ERROR, session, username, privkey);
}
// Success means only that the server would accept this key; the login itself still needs
// ssh_userauth_publickey with the private half.
int ssh_userauth_try_publickey(ssh_session session, const char* username, const ssh_key pubkey) {
  NORVO_SSH_CALL(ssh_userauth_try_publickey, SSH_ERROR, session, username, pubkey);
}

}  // extern "C"
