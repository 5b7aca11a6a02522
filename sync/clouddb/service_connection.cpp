/*
 * Carries requests to the service over libcurl: JSON posts, file uploads and streamed downloads,
 * with failures returned as CloudError values. A request borrows a curl handle from an idle pool,
 * sets its URL, method, body and callbacks, and passes it to perform, which adds the headers, runs
 * the transfer and returns the HTTP status. Transport failures become errors in perform; a status
 * other than 200 becomes one in the caller, from the answer's text. Pooled handles keep their
 * options between requests, so a request has to undo what another kind may have left. The mutex
 * covers the pool alone and is not held during a transfer.
 */
#include "sync/clouddb/service_connection.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <fmt/format.h>

#include "sync/clouddb/wire.h"

namespace norvo::clouddb {

bool isLoopbackHTTP(std::string_view address) {
  for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
    const std::string prefix = "http://" + std::string(host);
    if (!address.starts_with(prefix)) continue;
    std::string_view rest = address.substr(prefix.size());
    if (rest.empty() || rest == "/") return true;
    if (rest.front() != ':') return false;
    rest.remove_prefix(1);
    if (rest.ends_with('/')) rest.remove_suffix(1);
    return !rest.empty() && rest.size() <= 5 &&
           std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

CloudResult<void> checkServiceAddress(std::string_view address) {
  auto refuse = [] {
    return cloudFail(CloudErrorCode::invalidArguments,
                     "the service's address must start with https:// (http:// only to 127.0.0.1, localhost or [::1])");
  };
  // Tested first, because the https test below would turn the permitted loopback addresses away.
  if (isLoopbackHTTP(address)) return {};
  if (!address.starts_with("https://")) return refuse();
  std::string_view host = address.substr(8);
  if (host.ends_with('/')) host.remove_suffix(1);
  // A host and port only: no user, path, query or white space.
  const bool plain = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    // The cast matters: isalnum is undefined for a negative char, which a non-ASCII byte can be.
    // Characters such as '@', '/', '?' and blanks are not in the set, so "user@host" and
    // "host/path" are refused.
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view(".-:[]").find(c) != std::string_view::npos;
  });
  if (!plain) return cloudFail(CloudErrorCode::invalidArguments, "the service's address is a host and a port, as https://sync.example.org:8443");
  return {};
}

// Reads one PEM certificate after another until a read fails, and accepts the file when at least
// one of them can act as an authority. A file holding just a server's own leaf certificate is
// refused.
CloudResult<void> checkCAFile(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "r"), std::fclose);
  if (!in) return cloudFail(CloudErrorCode::invalidArguments, fmt::format("{} cannot be read", path));
  int authorities = 0;
  while (X509* cert = PEM_read_X509(in.get(), nullptr, nullptr, nullptr)) {
    if (X509_check_ca(cert) != 0) ++authorities;
    X509_free(cert);
  }
  // The loop ends by a failed read, which leaves an entry in OpenSSL's error queue for this
  // thread; left there, a later TLS call could take it for its own failure.
  ERR_clear_error();
  if (authorities == 0)
    return cloudFail(CloudErrorCode::invalidArguments, fmt::format("{} holds no certificate authority", path));
  return {};
}

namespace {

using Json = nlohmann::json;

constexpr long kConnectTimeoutSeconds = 10;
// Limits a whole transfer, connecting and body included, for file uploads and downloads as well as
// posts.
constexpr long kRequestTimeoutSeconds = 120;
// Limits the idle handles, not the requests running at once; a handle returned to a full pool is
// closed.
constexpr std::size_t kKeptHandles = 8;

// curl takes a returned count other than the one it offered as a write failure and ends the
// transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// An answer's text: room for it is made once, from the length its headers
// announce (up to a limit, whatever they claim), so that a page of
// megabytes is not copied again at every doubling.
constexpr curl_off_t kMaxAnswerRoom = 64 << 20;
struct Answer {
  CURL* curl = nullptr;
  std::string text;
};
std::size_t collectAnswer(char* data, std::size_t size, std::size_t count, void* out) {
  auto* answer = static_cast<Answer*>(out);
  // Empty text means the first piece, the one time room is made. Without a Content-Length the
  // length is -1 and nothing is reserved. An announced 100 MiB reserves 64 MiB, and append grows
  // the text beyond that if the bytes do come.
  if (answer->text.empty()) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(answer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
      answer->text.reserve(static_cast<std::size_t>(std::min(length, kMaxAnswerRoom)));
  }
  answer->text.append(data, size * count);
  return size * count;
}

// A nonzero return makes curl abort the transfer, which perform then reports as networkFailure.
int cancelled(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

}  // namespace

// curl keeps pointers to check and errors, so a handle lives on the heap and is passed around by
// unique_ptr, never moved in memory.
struct ServiceConnection::Handle {
  CURL* curl = nullptr;
  platform::PinCheck check;
  char errors[CURL_ERROR_SIZE] = {};
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

ServiceConnection::ServiceConnection(std::string address, ServiceTrust trust)
    : address_(std::move(address)), trust_(std::move(trust)) {
  while (address_.ends_with('/')) address_.pop_back();
}

ServiceConnection::~ServiceConnection() = default;

// Returns null when curl cannot make a handle. A pooled handle comes back with the options set
// below still in place, so they are set just once in its life.
std::unique_ptr<ServiceConnection::Handle> ServiceConnection::take() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      // The handle returned last goes out first, as its connection is the likeliest to be still
      // open.
      auto h = std::move(idle_.back());
      idle_.pop_back();
      return h;
    }
  }
  auto h = std::make_unique<Handle>();
  h->curl = curl_easy_init();
  if (!h->curl) return nullptr;
  CURL* c = h->curl;
  // Keeps curl from using signals for its timeouts, which would not suit a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Plain HTTP only to this computer, which checkServiceAddress allows.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, isLoopbackHTTP(address_) ? "http" : "https");
  // A redirect is not followed, so the bearer token goes to no other address; the 3xx status
  // reaches the caller and becomes an error.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, kRequestTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, h->errors);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // Only the CA the user gave, not the system's as well: the user named
  // who vouches for this service.
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  // With a CA file curl itself checks both the chain and the host name; without one the pinned
  // fingerprint decides.
  if (!trust_.caFile.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, trust_.caFile.c_str());
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  } else {
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    // Without a pin every certificate fails the check (which is how the
    // fingerprint is read).
    h->check.pinned = trust_.pinnedFingerprint;
    platform::pinCertificate(c, &h->check);
  }
  return h;
}

void ServiceConnection::give(std::unique_ptr<Handle> handle) {
  std::lock_guard lock(mu_);
  if (idle_.size() < kKeptHandles) idle_.push_back(std::move(handle));
}

// Needs no connection object, so it can run before there is any trust to give one. Whatever the
// reason for a failure, it is reported as networkUnavailable with the reason in the text.
CloudResult<std::string> ServiceConnection::presentedFingerprint(const std::string& address) {
  auto seen = platform::presentedFingerprint(address);
  if (seen) return *seen;
  return cloudFail(CloudErrorCode::networkUnavailable,
                   fmt::format("could not reach the service at {}: {}", address, seen.error().text()));
}

// Takes the handle over: it returns to the pool once a status came, and is closed with its
// connection when the transfer failed. The caller sets URL, method, body and callbacks beforehand,
// and keeps what they point to alive until this returns.
CloudResult<long> ServiceConnection::perform(std::unique_ptr<Handle> h, std::initializer_list<const char*> extra,
                                             const std::string& bearer, const std::atomic<bool>* cancel) {
  CURL* c = h->curl;
  // Clears what the handle's last request left. An old fingerprint kept here could make a plain
  // network failure look like a changed certificate.
  h->errors[0] = '\0';
  h->check.presented.clear();
  curl_slist* headers = nullptr;
  for (const char* header : extra) headers = curl_slist_append(headers, header);
  std::string authorization;
  if (!bearer.empty()) {
    authorization = "Authorization: Bearer " + bearer;
    headers = curl_slist_append(headers, authorization.c_str());
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  if (cancel) {
    // curl calls the progress function only while NOPROGRESS is 0. The cast drops const because
    // curl takes a plain pointer; the callback just reads the flag.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, cancelled);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel));
  }
  const CURLcode rc = curl_easy_perform(c);
  // Turned off again so that the next user of the handle does not poll a cancel flag that may be
  // gone. The header list is likewise detached before it is freed.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  // The token must not linger in the handle's memory longer than needed.
  std::fill(authorization.begin(), authorization.end(), '\0');

  if (rc != CURLE_OK) {
    const std::string presented = h->check.presented;
    const std::string why = h->errors[0] ? h->errors : curl_easy_strerror(rc);
    // Comes before the switch, so that a mismatched pin gives badContainer with both fingerprints
    // whatever code curl chose. If the pinned certificate was presented and something else failed,
    // the switch decides.
    if (trust_.caFile.empty() && !presented.empty() && presented != trust_.pinnedFingerprint) {
      return cloudFail(CloudErrorCode::badContainer,
                       fmt::format("the service's certificate has changed: pinned {}, presented {}",
                                   trust_.pinnedFingerprint, presented));
    }
    switch (rc) {
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_CONNECT:
        return cloudFail(CloudErrorCode::networkUnavailable, fmt::format("could not reach the service: {}", why));
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CACERT_BADFILE:
        return cloudFail(CloudErrorCode::badContainer, fmt::format("the service's certificate was refused: {}", why));
      // Timeouts and cancelled requests end here too.
      default:
        return cloudFail(CloudErrorCode::networkFailure, fmt::format("the exchange with the service failed: {}", why));
    }
  }
  // Reaching this point means an HTTP answer came, whatever its status: a 404 counts as success
  // here and is judged by the caller.
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // The status is read before this, since another thread may take the handle as soon as it is in
  // the pool.
  give(std::move(h));
  return status;
}

namespace {

// The service's error in an answer that is not 200.
CloudError answerError(long status, const std::string& answer) {
  // Parsing without exceptions gives a discarded value for text that is not JSON, so a 502 with an
  // HTML page falls through to serviceUnavailable. An error the service spelled out wins over the
  // one guessed from the status.
  Json j = Json::parse(answer, nullptr, false);
  if (j.is_object() && j.contains("error")) return wire::errorFromJson(j.at("error"));
  if (status == 413) return CloudError(CloudErrorCode::limitExceeded, "the request is larger than the service takes");
  if (status >= 500) return CloudError(CloudErrorCode::serviceUnavailable, fmt::format("the service failed ({})", status));
  return CloudError(CloudErrorCode::internalError, fmt::format("the service gave an answer it did not explain ({})", status));
}

}  // namespace

// Takes the text of a 200 answer. An object is returned as it is; an array, a bare value or broken
// JSON, such as "[]", becomes internalError.
CloudResult<Json> ServiceConnection::answerObject(const std::string& text) {
  Json j = Json::parse(text, nullptr, false);
  if (j.is_object()) return j;
  return std::unexpected(answerError(200, text));
}

CloudResult<Json> ServiceConnection::post(const std::string& path, const Json& body, const std::string& bearer,
                                          const std::atomic<bool>* cancel) {
  auto answer = postForText(path, body, bearer, cancel);
  if (!answer) return std::unexpected(answer.error());
  return answerObject(*answer);
}

CloudResult<std::string> ServiceConnection::postForText(const std::string& path, const Json& body,
                                                        const std::string& bearer, const std::atomic<bool>* cancel) {
  // Invalid UTF-8 in a string is written as the replacement character; by default dump would
  // throw.
  return postText(path, body.dump(-1, ' ', false, Json::error_handler_t::replace), bearer, cancel);
}

CloudResult<std::string> ServiceConnection::postText(const std::string& path, std::string_view text,
                                                     const std::string& bearer, const std::atomic<bool>* cancel) {
  auto h = take();
  if (!h) return cloudFail(CloudErrorCode::internalError, "the HTTPS library cannot start");
  CURL* c = h->curl;
  const std::string url = address_ + path;
  Answer answer{c, {}};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Undoes what a download or an upload left on the handle. POSTFIELDS comes after these, since
  // setting it is what selects POST.
  curl_easy_setopt(c, CURLOPT_HTTPGET, 0L);
  curl_easy_setopt(c, CURLOPT_UPLOAD, 0L);
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
  // curl keeps this pointer without copying, so the text must last until perform returns. The size
  // is given apart because a string_view need not end in a zero byte.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, text.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collectAnswer);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
  auto status = perform(std::move(h), {"Content-Type: application/json"}, bearer, cancel);
  if (!status) return std::unexpected(status.error());
  if (*status == 200) return std::move(answer.text);
  return std::unexpected(answerError(*status, answer.text));
}

namespace {

// Returns the bytes read; zero at the end of the file ends the body.
std::size_t readFile(char* buffer, std::size_t size, std::size_t count, void* file) {
  return std::fread(buffer, 1, size * count, static_cast<std::FILE*>(file));
}

struct Download {
  CURL* curl = nullptr;
  const ServiceConnection::Sink* sink = nullptr;
  std::string errorBody;
  bool refused = false;  // the sink said no
};

std::size_t writeDownload(char* data, std::size_t size, std::size_t count, void* arg) {
  auto* d = static_cast<Download*>(arg);
  // The headers come before the body, so the status is already known at the first piece.
  long status = 0;
  curl_easy_getinfo(d->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    // The cap is tested before appending, so the text may pass 64 KiB by one piece. Later pieces
    // are dropped but reported as taken, which lets the transfer finish and its status be used.
    if (d->errorBody.size() < 64 * 1024) d->errorBody.append(data, size * count);
    return size * count;
  }
  if (!(*d->sink)(data, size * count)) {
    d->refused = true;
    // Taking none of a piece makes curl stop with a write error; the flag tells getInto that the
    // sink was the cause.
    return 0;
  }
  return size * count;
}

}  // namespace

// The size is announced to the service as the body's length, so it has to match the file, which is
// streamed and not loaded whole.
CloudResult<void> ServiceConnection::putFile(const std::string& path, const std::filesystem::path& file,
                                             std::int64_t size, const std::string& bearer) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"), std::fclose);
  if (!in) return cloudFail(CloudErrorCode::assetFileNotFound, file.string());
  auto h = take();
  if (!h) return cloudFail(CloudErrorCode::internalError, "the HTTPS library cannot start");
  CURL* c = h->curl;
  const std::string url = address_ + path;
  std::string answer;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Drops the pointer to an earlier post's text. It precedes UPLOAD because setting it selects
  // POST, and UPLOAD then changes the method to PUT.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, readFile);
  curl_easy_setopt(c, CURLOPT_READDATA, in.get());
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
  // No waiting for "100 Continue": the service reads the body at once.
  auto status = perform(std::move(h), {"Content-Type: application/octet-stream", "Expect:"}, bearer, nullptr);
  if (!status) return std::unexpected(status.error());
  if (*status == 200) return {};
  return std::unexpected(answerError(*status, answer));
}

// The sink gets the body in pieces and only under status 200. A transfer can still fail after some
// were delivered, so the caller must discard a partial result when this returns an error.
CloudResult<void> ServiceConnection::getInto(const std::string& path, const Sink& sink, const std::string& bearer) {
  auto h = take();
  if (!h) return cloudFail(CloudErrorCode::internalError, "the HTTPS library cannot start");
  CURL* c = h->curl;
  const std::string url = address_ + path;
  Download d{c, &sink, {}, false};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(c, CURLOPT_UPLOAD, 0L);
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeDownload);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &d);
  auto status = perform(std::move(h), {"Accept: application/octet-stream"}, bearer, nullptr);
  // Checked before the status, because the aborted transfer also comes back from perform as a
  // networkFailure, which would hide the real cause.
  if (d.refused) return cloudFail(CloudErrorCode::internalError, "the download was refused by its receiver");
  if (!status) return std::unexpected(status.error());
  if (*status == 200) return {};
  return std::unexpected(answerError(*status, d.errorBody));
}

}  // namespace norvo::clouddb
