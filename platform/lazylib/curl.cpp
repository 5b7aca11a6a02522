// The libcurl entry points this project calls, passed on to libcurl itself,
// which is loaded on the first call. A libcurl that cannot be loaded fails
// every call as libcurl reports failures.
#define CURL_DISABLE_TYPECHECK  // the type checks turn the variadic entry points into macros
#include <curl/curl.h>

#include <cstdarg>

#include "platform/lazylib/lazy_library.h"

// Each entry point resolves its own function once.
#define NORVO_CURL_CALL(name, fallback, ...) NORVO_LAZY_CALL("libcurl.so.4", name, fallback, __VA_ARGS__)

extern "C" {

CURLcode curl_global_init(long flags) { NORVO_CURL_CALL(curl_global_init, CURLE_FAILED_INIT, flags); }
void curl_global_cleanup(void) { NORVO_CURL_CALL(curl_global_cleanup, void()); }
CURL* curl_easy_init(void) { NORVO_CURL_CALL(curl_easy_init, nullptr); }
void curl_easy_cleanup(CURL* curl) { NORVO_CURL_CALL(curl_easy_cleanup, void(), curl); }
void curl_easy_reset(CURL* curl) { NORVO_CURL_CALL(curl_easy_reset, void(), curl); }
CURLcode curl_easy_perform(CURL* curl) { NORVO_CURL_CALL(curl_easy_perform, CURLE_FAILED_INIT, curl); }
const char* curl_easy_strerror(CURLcode code) {
  NORVO_CURL_CALL(curl_easy_strerror, "libcurl could not be loaded", code);
}
void curl_free(void* p) { NORVO_CURL_CALL(curl_free, void(), p); }
curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  NORVO_CURL_CALL(curl_slist_append, nullptr, list, text);
}
void curl_slist_free_all(curl_slist* list) { NORVO_CURL_CALL(curl_slist_free_all, void(), list); }
CURLHcode curl_easy_header(CURL* easy, const char* name, size_t index, unsigned int origin, int request,
                           curl_header** hout) {
  NORVO_CURL_CALL(curl_easy_header, CURLHE_NOT_BUILT_IN, easy, name, index, origin, request, hout);
}
CURLU* curl_url(void) { NORVO_CURL_CALL(curl_url, nullptr); }
void curl_url_cleanup(CURLU* handle) { NORVO_CURL_CALL(curl_url_cleanup, void(), handle); }
CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  NORVO_CURL_CALL(curl_url_get, CURLUE_BAD_HANDLE, handle, what, part, flags);
}
CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  NORVO_CURL_CALL(curl_url_set, CURLUE_BAD_HANDLE, handle, what, part, flags);
}

// The option's number tells the type of its one argument, as libcurl itself
// reads it: a long, a pointer to data, a function, or a curl_off_t.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  static const auto real =
      reinterpret_cast<decltype(&::curl_easy_setopt)>(norvo::lazylib::symbol("libcurl.so.4", "curl_easy_setopt"));
  if (real == nullptr) return CURLE_FAILED_INIT;
  std::va_list arguments;
  va_start(arguments, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) result = real(curl, option, va_arg(arguments, long));
  else if (option < CURLOPTTYPE_FUNCTIONPOINT) result = real(curl, option, va_arg(arguments, void*));
  else if (option < CURLOPTTYPE_OFF_T) result = real(curl, option, va_arg(arguments, void (*)()));
  else if (option < CURLOPTTYPE_BLOB) result = real(curl, option, va_arg(arguments, curl_off_t));
  else result = real(curl, option, va_arg(arguments, void*));
  va_end(arguments);
  return result;
}

// Every piece of information is written through the one pointer given.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  static const auto real =
      reinterpret_cast<decltype(&::curl_easy_getinfo)>(norvo::lazylib::symbol("libcurl.so.4", "curl_easy_getinfo"));
  if (real == nullptr) return CURLE_FAILED_INIT;
  std::va_list arguments;
  va_start(arguments, info);
  void* out = va_arg(arguments, void*);
  va_end(arguments);
  return real(curl, info, out);
}

}  // extern "C"
