#include "platform/certificate_pin.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fmt/format.h>

namespace norvo::platform {
namespace {

// Replaces OpenSSL's chain check: the leaf must be the pinned certificate.
int verifyPinned(X509_STORE_CTX* ctx, void* arg) {
  auto* check = static_cast<PinCheck*>(arg);
  X509* cert = X509_STORE_CTX_get0_cert(ctx);
  check->presented = cert ? certificateFingerprint(cert) : std::string();
  if (!check->pinned.empty() && check->presented == check->pinned) return 1;
  X509_STORE_CTX_set_error(ctx, X509_V_ERR_CERT_REJECTED);
  return 0;
}

CURLcode setUpPinned(CURL*, void* sslctx, void* arg) {
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslctx), verifyPinned, arg);
  return CURLE_OK;
}

}  // namespace

std::string certificateFingerprint(X509* cert) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (X509_digest(cert, EVP_sha256(), digest, &size) != 1) return {};
  std::string out;
  for (unsigned int i = 0; i < size; ++i) out += fmt::format("{}{:02X}", i ? ":" : "", digest[i]);
  return out;
}

base::Result<std::string> presentedFingerprint(const std::string& origin) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return base::fail("the HTTPS library cannot start");
  std::string url = origin;
  while (url.ends_with('/')) url.pop_back();
  url += "/";
  char errors[CURL_ERROR_SIZE] = {};
  PinCheck check;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 15L);
  curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errors);
  // With no pin every certificate fails the check, which is how it is read.
  pinCertificate(curl, &check);
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (!check.presented.empty()) return check.presented;
  return base::fail(errors[0] ? errors : curl_easy_strerror(rc));
}

void pinCertificate(void* handle, PinCheck* check) {
  auto* curl = static_cast<CURL*>(handle);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  // The pin names the one certificate to accept; the host name inside it
  // adds nothing, as with an SSH host key.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, setUpPinned);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, check);
}

}  // namespace norvo::platform
