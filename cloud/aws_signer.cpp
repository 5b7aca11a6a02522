/*
 * Signs HTTP requests with AWS Signature Version 4, using OpenSSL for SHA-256 and HMAC. A request
 * passes from sign to signature, which reduces method, URL, headers and body hash to one canonical
 * text, hashes it together with the time and scope, and authenticates the result with a key
 * derived from the secret. The receiving service rebuilds the same text, so a single differing
 * byte makes the signature fail; the small helpers exist to give equivalent spellings one form.
 */
#include "cloud/aws_signer.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "base/hex.h"
#include "cloud/url_parts.h"

namespace norvo::cloud {
namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
constexpr std::string_view kScopeEnd = "aws4_request";

std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// Returns the raw 32 bytes, not hex, because signingKey feeds each result in as the next key. The
// bytes may include zeros, so the string is built with an explicit size.
std::string hmac(std::string_view key, std::string_view message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), out, &size);
  return std::string(reinterpret_cast<const char*>(out), size);
}

bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits tell how many continuation bytes follow: 0xE2 >> 4 is 14, so two.
    // The value 4 marks a byte that cannot start a sequence, such as a stray 0x80.
    const std::size_t extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 4;
    // Rejects a sequence cut off by the end of the text before the loop below reads past it.
    if (extra == 4 || (extra > 0 && extra >= s.size() - i)) return false;
    for (std::size_t k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += extra + 1;
  }
  return true;
}

using base::hexValue;

// Percent-decoded; the text as written when an escape is broken or the bytes
// are not UTF-8. "+" stays a plus sign.
std::string decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // One broken escape gives back the whole text, not just the part decoded so far. "50%" stays
    // as it is, and encode then turns it into "50%25".
    if (i + 2 >= text.size()) return std::string(text);
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::string(text);
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (!validUtf8(out)) return std::string(text);
  return out;
}

// Splits at `separator`, dropping empty pieces.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
  // The pieces are views into `text`, so the caller must keep the string behind it alive while
  // using them.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto at = text.find(separator);
    const auto piece = text.substr(0, at);
    if (!piece.empty()) out.push_back(piece);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return out;
}

// Leading and trailing spaces gone, runs of spaces one; other white space stays.
std::string folded(std::string_view value) {
  std::string out;
  for (auto piece : pieces(value, ' ')) {
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

// Changes ASCII letters only, independent of the locale, so that header names differing in case
// fall under one key in canonicalRequest.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string AWSSigner::sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  return hex(digest, size);
}

std::string AWSSigner::encode(std::string_view text) {
  // Upper-case digits here, unlike in hex: the signature scheme wants "%2F" in URLs but lower-case
  // digests.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

std::string AWSSigner::amzDate(Clock::time_point date) {
  // Whole seconds in UTC, as in "20250303T091510Z"; signature relies on the first eight characters
  // being the day.
  const std::time_t seconds = Clock::to_time_t(date);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

std::string AWSSigner::canonicalPath(std::string_view url) {
  const auto parts = urlParts(url);
  const std::string path = parts ? parts->path : "/";
  std::vector<std::string> kept;
  // Empty segments vanish and dots are resolved: "/a//b/../c d/" becomes "/a/c%20d/". A ".." at
  // the root is ignored.
  for (auto segment : pieces(path, '/')) {
    if (segment == ".") continue;
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    // Decoding first keeps an escape already in the URL from being encoded twice: "%20" stays
    // "%20" instead of becoming "%2520".
    kept.push_back(encode(decoded(segment)));
  }
  std::string out = "/";
  for (std::size_t i = 0; i < kept.size(); ++i) out += (i == 0 ? "" : "/") + kept[i];
  if (!kept.empty() && path.ends_with('/')) out += '/';
  return out;
}

std::string AWSSigner::canonicalQuery(std::string_view url) {
  const auto parts = urlParts(url);
  if (!parts || !parts->query || parts->query->empty()) return "";
  std::vector<std::pair<std::string, std::string>> pairs;
  for (auto piece : pieces(*parts->query, '&')) {
    // Splits at the first "=" only, so "a=b=c" gives the value "b%3Dc". A name without "=" gets an
    // empty value and is written as "a=".
    const auto equals = piece.find('=');
    const auto name = piece.substr(0, equals);
    const auto value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
    pairs.emplace_back(encode(decoded(name)), encode(decoded(value)));
  }
  // Sorted after encoding, by name and then by value, since the order must be that of the encoded
  // bytes: "b=2&a=1&a" becomes "a=&a=1&b=2".
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [name, value] : pairs) out += (out.empty() ? "" : "&") + name + "=" + value;
  return out;
}

AWSSigner::Canonical AWSSigner::canonicalRequest(std::string_view method, std::string_view url, const Headers& headers,
                                                 std::string_view payloadHash) {
  // The map puts the lower-case names in order, for the header block and the signed list alike.
  // Values of a repeated name are joined by commas in the order they came.
  std::map<std::string, std::vector<std::string>> byName;
  for (const auto& [name, value] : headers) byName[lower(name)].push_back(folded(value));
  std::string block, signedHeaders;
  for (const auto& [name, values] : byName) {
    block += name + ":";
    for (std::size_t i = 0; i < values.size(); ++i) block += (i == 0 ? "" : ",") + values[i];
    block += "\n";
    signedHeaders += (signedHeaders.empty() ? "" : ";") + name;
  }
  std::string upper(method);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // `block` already ends in a newline, so the one added after it leaves the empty line that the
  // format requires.
  std::string request = upper + "\n" + canonicalPath(url) + "\n" + canonicalQuery(url) + "\n" + block + "\n" +
                        signedHeaders + "\n" + std::string(payloadHash);
  return {std::move(request), std::move(signedHeaders)};
}

// Each step keys the next, binding the result to one day, region and service. The day must be the
// one in the scope that signature writes.
std::string AWSSigner::signingKey(std::string_view dateStamp) const {
  std::string key = hmac("AWS4" + secret_, dateStamp);
  key = hmac(key, region_);
  key = hmac(key, service_);
  return hmac(key, kScopeEnd);
}

Headers AWSSigner::signature(std::string_view method, std::string_view url, const Headers& headers,
                             std::string_view body, Clock::time_point date, bool contentHash) const {
  const std::string dateText = amzDate(date);
  const std::string dateStamp = dateText.substr(0, 8);
  const std::string payloadHash = sha256Hex(body);
  // The date and content hash go into a copy before the canonical text is built, so that they are
  // signed too.
  Headers signedMap = headers;
  setHeader(signedMap, "X-Amz-Date", dateText);
  if (contentHash) setHeader(signedMap, "X-Amz-Content-SHA256", payloadHash);
  const Canonical canonical = canonicalRequest(method, url, signedMap, payloadHash);
  const std::string scope = dateStamp + "/" + region_ + "/" + service_ + "/" + std::string(kScopeEnd);
  const std::string toSign =
      std::string(kAlgorithm) + "\n" + dateText + "\n" + scope + "\n" + sha256Hex(canonical.request);
  const std::string mac = hmac(signingKey(dateStamp), toSign);
  // Only the headers to add are returned; those passed in must be sent with the values they had
  // here.
  Headers out;
  out.emplace_back("X-Amz-Date", dateText);
  out.emplace_back("Authorization", std::string(kAlgorithm) + " Credential=" + accessKey_ + "/" + scope +
                                        ", SignedHeaders=" + canonical.signedHeaders + ", Signature=" +
                                        hex(reinterpret_cast<const unsigned char*>(mac.data()), mac.size()));
  if (contentHash) out.emplace_back("X-Amz-Content-SHA256", payloadHash);
  return out;
}

void AWSSigner::sign(HTTPRequest& request, std::string_view body, Clock::time_point date, bool contentHash) const {
  // Host is put into this copy alone: it is signed, with a port if the URL names one, but not
  // written to the request's own headers.
  Headers headers = request.headers;
  if (const auto parts = urlParts(request.url); parts && !parts->host.empty())
    setHeader(headers, "Host", parts->host + (parts->port ? ":" + *parts->port : ""));
  const std::string method = request.method.empty() ? "GET" : request.method;
  for (auto& [name, value] : signature(method, request.url, headers, body, date, contentHash))
    setHeader(request.headers, name, std::move(value));
}

}  // namespace norvo::cloud
