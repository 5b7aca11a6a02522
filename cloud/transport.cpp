#include "cloud/transport.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "cloud/listing.h"
#include "cloud/url_parts.h"

namespace norvo::cloud {
namespace {

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (low(a[i]) != low(b[i])) return false;
  }
  return true;
}

struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using List = std::unique_ptr<curl_slist, ListFree>;

void append(List& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown != nullptr) {
    (void)list.release();
    list.reset(grown);
  }
}

struct Body {
  std::string text;
  bool tooLong = false;
};

// A body past the limit ends the transfer: returning less than was given
// makes libcurl stop with a write error.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* out) {
  auto& body = *static_cast<Body*>(out);
  const std::size_t given = size * count;
  if (given > kMaxAnswerBytes - body.text.size()) {
    body.tooLong = true;
    return 0;
  }
  body.text.append(data, given);
  return given;
}

// Header lines of the last response only: an interim "100 Continue" starts over.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* out) {
  auto& headers = *static_cast<Headers*>(out);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    headers.clear();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

// Called by libcurl while a transfer waits or moves, at least once a second.
int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const base::Context*>(context)->done() ? 1 : 0;
}

}  // namespace

struct URLSessionTransport::Idle {
  std::mutex mu;
  std::vector<CURL*> handles;  // mu, owned

  ~Idle() {
    for (CURL* h : handles) curl_easy_cleanup(h);
  }
  std::unique_ptr<CURL, EasyFree> take() {
    {
      std::lock_guard lock(mu);
      if (!handles.empty()) {
        std::unique_ptr<CURL, EasyFree> handle(handles.back());
        handles.pop_back();
        curl_easy_reset(handle.get());  // options off; caches and connections stay
        return handle;
      }
    }
    return std::unique_ptr<CURL, EasyFree>(curl_easy_init());
  }
  void give(std::unique_ptr<CURL, EasyFree> handle) {
    std::lock_guard lock(mu);
    handles.push_back(handle.release());
  }
};

URLSessionTransport::URLSessionTransport() : idle_(std::make_shared<Idle>()) {}
URLSessionTransport::URLSessionTransport(Options options)
    : options_(std::move(options)), idle_(std::make_shared<Idle>()) {}

std::optional<std::string> headerValue(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (sameName(key, name)) return value;
  return std::nullopt;
}

void setHeader(Headers& headers, std::string_view name, std::string value) {
  std::erase_if(headers, [&](const auto& header) { return sameName(header.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

base::Result<HTTPResponse> URLSessionTransport::send(const HTTPRequest& request) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  // Only HTTPS is spoken; anything else is never sent.
  const auto parts = urlParts(request.url);
  if (!parts || parts->scheme != "https") return std::unexpected(CloudError::unreadable("not an HTTP answer").error());

  std::unique_ptr<CURL, EasyFree> easy = idle_->take();
  if (!easy) return base::fail("the request could not be made");
  CURL* c = easy.get();
  char problem[CURL_ERROR_SIZE] = {};
  HTTPResponse response;
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count() * 1000));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, problem);
  if (!options_.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options_.caFile.c_str());
  List connectTo;
  for (const auto& rule : options_.connectTo) append(connectTo, rule);
  if (connectTo) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connectTo.get());

  const std::string method = request.method.empty() ? "GET" : request.method;
  if (method == "GET" && request.body.empty()) {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  List headers;
  for (const auto& [name, value] : request.headers) append(headers, name + ": " + value);
  // curl's own "Expect: 100-continue" would hold a large body back a second.
  if (!headerValue(request.headers, "Expect")) append(headers, "Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  Body body;
  // An answer that says at the start that it is too long is refused then.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &response.headers);

  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &request.context);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  if (auto done = request.context.err()) return std::unexpected(*done);
  const CURLcode code = curl_easy_perform(c);
  if (code == CURLE_ABORTED_BY_CALLBACK) {
    if (auto done = request.context.err()) return std::unexpected(*done);
  }
  if (body.tooLong || code == CURLE_FILESIZE_EXCEEDED) {
    return std::unexpected(
        CloudError::unreadable("it is longer than " + std::to_string(kMaxAnswerBytes >> 20) + " MB").error());
  }
  if (code != CURLE_OK) {
    const std::string why = problem[0] != '\0' ? problem : curl_easy_strerror(code);
    return std::unexpected(base::Error("could not reach " + parts->host, base::Error(why, static_cast<int>(code))));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(body.text);
  idle_->give(std::move(easy));
  return response;
}

}  // namespace norvo::cloud
