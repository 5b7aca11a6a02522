#include "platform/certificate_pin.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/lazylib/lazy_library.h"

namespace norvo::platform {
namespace {

// The check runs inside libssl, on objects of the libcrypto that libssl
// loaded. The app may hold a copy of libcrypto of its own, linked in, whose
// functions must never be handed the other copy's objects: the calls on
// them go to libssl's.
constexpr const char* kSslCrypto = "libcrypto.so.3";

template <typename Function>
Function* sslCrypto(const char* name) {
  return reinterpret_cast<Function*>(lazylib::symbol(kSslCrypto, name));
}

// The fingerprint of a certificate: the digest of its encoding, as
// `encode` (i2d_X509 of the libcrypto that made it) writes it.
std::string fingerprintOf(X509* cert, decltype(&i2d_X509) encode) {
  const int size = encode(cert, nullptr);
  if (size <= 0) return {};
  std::vector<unsigned char> der(static_cast<std::size_t>(size));
  unsigned char* at = der.data();
  if (encode(cert, &at) != size) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(der.data(), der.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  std::string out;
  for (unsigned int i = 0; i < length; ++i) out += fmt::format("{}{:02X}", i ? ":" : "", digest[i]);
  return out;
}

// Replaces OpenSSL's chain check: the leaf must be the pinned certificate.
int verifyPinned(X509_STORE_CTX* ctx, void* arg) {
  static auto* const leaf = sslCrypto<decltype(X509_STORE_CTX_get0_cert)>("X509_STORE_CTX_get0_cert");
  static auto* const encode = sslCrypto<decltype(i2d_X509)>("i2d_X509");
  static auto* const refuse = sslCrypto<decltype(X509_STORE_CTX_set_error)>("X509_STORE_CTX_set_error");
  auto* check = static_cast<PinCheck*>(arg);
  X509* cert = leaf != nullptr && encode != nullptr ? leaf(ctx) : nullptr;
  check->presented = cert != nullptr ? fingerprintOf(cert, encode) : std::string();
  if (!check->pinned.empty() && check->presented == check->pinned) return 1;
  if (refuse != nullptr) refuse(ctx, X509_V_ERR_CERT_REJECTED);
  return 0;
}

CURLcode setUpPinned(CURL*, void* sslctx, void* arg) {
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslctx), verifyPinned, arg);
  return CURLE_OK;
}

}  // namespace

std::string certificateFingerprint(X509* cert) { return fingerprintOf(cert, i2d_X509); }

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
