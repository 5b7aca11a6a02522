/*
 * Splits a URL with libcurl's URL parser: urlParts() has curl parse the text into a handle, and
 * part() then copies each component out of it.
 */
#include "cloud/url_parts.h"

#include <curl/curl.h>

#include <memory>

namespace norvo::cloud {
namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// curl allocates the text, so it is copied and then given back with curl_free. A component the URL
// lacks becomes nullopt.
std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

std::optional<UrlParts> urlParts(std::string_view url) {
  std::unique_ptr<CURLU, UrlFree> handle(curl_url());
  // curl needs a terminated string, which a string_view does not promise.
  const std::string text(url);
  // As written: "." and ".." stay, other schemes are taken apart too.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  UrlParts parts;
  parts.scheme = part(handle.get(), CURLUPART_SCHEME).value_or("");
  parts.host = part(handle.get(), CURLUPART_HOST).value_or("");
  parts.port = part(handle.get(), CURLUPART_PORT);
  parts.path = part(handle.get(), CURLUPART_PATH).value_or("/");
  parts.query = part(handle.get(), CURLUPART_QUERY);
  return parts;
}

}  // namespace norvo::cloud
