/*
 * Talks to the push relay with signed HTTP requests. Each public operation builds a path and a
 * body and passes them to `exchange`, which calls `send` and repeats it once when the relay
 * rejects the time stamp. `send` signs, performs the transfer and learns the relay's clock from
 * the answer, keeping the difference in `offset_` for later stamps. The operation then turns
 * status and body into its result, or into a PushError, while transport failures pass through as
 * base::Error. Requests share one curl handle and run one at a time under `curlMu_`.
 */
#include "push/push_relay.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "engine/host/pushwire/crypto.h"
#include "engine/host/pushwire/pushwire.h"
#include "platform/certificate_pin.h"
#include "platform/push_channel.h"
#include "push/push_wire.h"

namespace norvo::push {

namespace {

using Json = nlohmann::json;
namespace crypto = pushwire::crypto;

// Wall-clock time, because it is compared with the relay's clock; a steady clock has no common
// epoch with it.
std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct HeaderSink {
  std::string serverTime;
  bool found = false;
};

// libcurl calls this once per header line, with data that is not null-terminated. Header names
// have no fixed case, so the name is lowered before comparing. The full byte count must be
// returned for each line, wanted or not, because any other number makes libcurl abort the
// transfer.
std::size_t serverTimeHeader(char* data, std::size_t size, std::size_t count, void* out) {
  std::string_view line(data, size * count);
  constexpr std::string_view kName = "x-push-server-time:";
  if (line.size() > kName.size()) {
    std::string lower(line.substr(0, kName.size()));
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == kName) {
      std::string_view v = line.substr(kName.size());
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) v.remove_suffix(1);
      auto* sink = static_cast<HeaderSink*>(out);
      sink->serverTime = std::string(v);
      sink->found = true;
    }
  }
  return size * count;
}

// The answer's code and message, empty when absent or the body is not JSON.
std::pair<std::string, std::string> codeOf(const std::string& body) {
  // With exceptions off, a body that is not JSON parses to a discarded value, which is not an
  // object and so gives two empty strings.
  Json j = Json::parse(body, nullptr, false);
  if (!j.is_object()) return {};
  auto text = [&](const char* k) {
    auto it = j.find(k);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  return {text("code"), text("message")};
}

// Status and code must both match for the two special kinds: a 404 without the code
// "unknown_device" stays a plain refusal with status 404.
PushError mapped(const PushRelay::Answer& a) {
  auto [code, message] = codeOf(a.body);
  if (a.status == 422 && code == "token_refused") return PushError::tokenRefused(message);
  if (a.status == 404 && code == "unknown_device") return PushError::unknownDevice();
  return PushError::refused(a.status, code);
}

template <typename T>
PushResult<T> failed(PushError e) {
  return std::unexpected(PushFailure(std::move(e)));
}
template <typename T>
PushResult<T> failed(base::Error e) {
  return std::unexpected(PushFailure(std::move(e)));
}

// A compact object of string values with its keys in sorted order.
std::string stringBody(std::initializer_list<std::pair<const char*, std::string>> values) {
  Json j = Json::object();  // nlohmann keeps an object's keys sorted
  for (auto& [k, v] : values) j[k] = v;
  return j.dump();
}

// The result of an operation that reads no body.
PushResult<void> noBody(const base::Result<PushRelay::Answer>& a, int success, bool notFoundIsSuccess = false) {
  if (!a) return failed<void>(a.error());
  // With `notFoundIsSuccess` a 404 counts whatever its code, so this must come before `mapped`
  // could make it an unknown device.
  if (a->status == success || (notFoundIsSuccess && a->status == 404)) return {};
  return failed<void>(mapped(*a));
}

}  // namespace

// Trailing slashes go because each path starts with one: a base ending in "/relay/" would
// otherwise give "/relay//v1/devices".
PushRelay::PushRelay(std::string base, RelayTrust trust, std::string userAgent)
    : base_(std::move(base)), trust_(std::move(trust)), userAgent_(std::move(userAgent)) {
  while (!base_.empty() && base_.back() == '/') base_.pop_back();
}

// libcurl is loaded with the first request (platform/lazylib), not with
// the relay the app makes at start.
PushRelay::~PushRelay() {
  if (curl_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

// Makes one attempt. An HTTP refusal comes back as an Answer with its status, so an error here
// means that preparing the request or the transfer failed. The signature covers `path` as passed,
// without any path that `base_` has of its own, and the same `body` bytes that are sent.
base::Result<PushRelay::Answer> PushRelay::send(const std::string& method, const std::string& path,
                                                const std::string& body, const std::string& key) {
  // The stamp is in the relay's time: with an offset of 60 and this device at 940, it is 1000.
  const std::string time = std::to_string(nowSeconds() + offset_.load());
  NORVO_ASSIGN_OR_RETURN(std::string nonceBytes, crypto::randomBytes(16));
  const std::string nonce = base::encodeBase64(nonceBytes);
  NORVO_ASSIGN_OR_RETURN(std::string signature,
                         crypto::ed25519Sign(key, PushWire::signingBytes(method, path, time, nonce, body)));

  // Held until the return, because a curl handle must not serve two threads at once.
  std::lock_guard lock(curlMu_);
  if (curl_ == nullptr) curl_ = curl_easy_init();
  auto* curl = static_cast<CURL*>(curl_);
  if (!curl) return base::fail("the relay's HTTP client could not be made");
  // Clears the last request's options, among them pointers to locals of that call, but keeps the
  // open connection for reuse.
  curl_easy_reset(curl);
  const std::string url = base_ + path;
  curl_slist* headers = nullptr;
  // curl_slist_append copies each string, so the temporaries may go. The bare "Expect:" stops
  // libcurl from adding that header itself and waiting for an interim answer before it sends a
  // larger body.
  for (const std::string& h : {std::string("Content-Type: application/json"), "User-Agent: " + userAgent_,
                               "X-Push-Time: " + time, "X-Push-Nonce: " + nonce,
                               "X-Push-Signature: " + base::encodeBase64(signature), std::string("Expect:")})
    headers = curl_slist_append(headers, h.c_str());
  std::string answerBody;
  HeaderSink sink;
  platform::PinCheck check;
  platform::setRelayRequest(curl, url, trust_, &check, 15, &answerBody);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  // CURLOPT_POSTFIELDS stores only the pointer, so `body` must outlive the transfer. It also
  // selects POST, but the method name set above is what goes out, so a PUT stays a PUT.
  if (!body.empty()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  } else if (method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, serverTimeHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
  const CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  // Tested before the general failure, so that a pin mismatch is reported as such and not as a
  // relay that could not be reached.
  if (rc != CURLE_OK && !check.presented.empty() && check.presented != check.pinned)
    return base::fail(fmt::format("the push relay's certificate is not the one this device trusts: it presents {}",
                                  check.presented));
  if (rc != CURLE_OK) return base::fail(fmt::format("the push relay could not be reached: {}", curl_easy_strerror(rc)));
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Done for refusals as well, so a 401 for the time already corrects the clock. A relay at 1000
  // and a device at 940 give 60. If the header is missing or does not parse, the old offset stays.
  if (sink.found) {
    if (auto t = pushwire::parseSeconds(sink.serverTime)) offset_.store(*t - nowSeconds());
  }
  return Answer{static_cast<int>(status), std::move(answerBody)};
}

// The second attempt goes through `send` again, so it gets a new nonce, a new signature and a
// stamp from the offset the first answer taught. Its result is final, even if it is another
// "bad_time".
base::Result<PushRelay::Answer> PushRelay::exchange(const std::string& method, const std::string& path,
                                                    const std::string& body, const std::string& key) {
  auto first = send(method, path, body, key);
  if (!first || first->status != 401 || codeOf(first->body).first != "bad_time") return first;
  return send(method, path, body, key);
}

// Only public keys go into the body. The management private key signs the request that registers
// its own public half.
PushResult<std::string> PushRelay::registerDevice(const std::string& token, const std::string& environment,
                                                  const std::string& management, const std::string& withdrawalPublic) {
  auto managementPublic = crypto::ed25519Public(management);
  if (!managementPublic) return failed<std::string>(managementPublic.error());
  const std::string body = stringBody({{"environment", environment},
                                       {"management", base::encodeBase64(*managementPublic)},
                                       {"token", token},
                                       {"withdrawal", base::encodeBase64(withdrawalPublic)}});
  auto a = exchange("POST", "/v1/devices", body, management);
  if (!a) return failed<std::string>(a.error());
  if (a->status != 201) return failed<std::string>(mapped(*a));
  Json j = Json::parse(a->body, nullptr, false);
  // One member that is not a string spoils the whole answer. This also lets `device_id` be read
  // below without a type check of its own.
  if (!j.is_object() || !std::all_of(j.begin(), j.end(), [](const Json& v) { return v.is_string(); }))
    return failed<std::string>(PushError::badAnswer());
  auto id = j.find("device_id");
  // The identifier goes into later paths: anything else is not taken.
  if (id == j.end() || !pushwire::isDeviceId(id->get<std::string>())) return failed<std::string>(PushError::badAnswer());
  return id->get<std::string>();
}

PushResult<void> PushRelay::activate(const std::string& deviceID, const std::string& challenge,
                                     const std::string& management) {
  if (!pushwire::isDeviceId(deviceID)) return failed<void>(PushError::badAnswer());
  return noBody(exchange("POST", "/v1/devices/" + deviceID + "/activate", stringBody({{"challenge", challenge}}),
                         management),
                204);
}

// Succeeds on any 200: a body that is not an object of booleans only, or that lacks a member,
// reads as false rather than as an error.
PushResult<std::pair<bool, bool>> PushRelay::refresh(const std::string& deviceID, const std::string& token,
                                                     const std::string& environment, const std::string& management) {
  if (!pushwire::isDeviceId(deviceID)) return failed<std::pair<bool, bool>>(PushError::badAnswer());
  auto a = exchange("PUT", "/v1/devices/" + deviceID, stringBody({{"environment", environment}, {"token", token}}),
                    management);
  if (!a) return failed<std::pair<bool, bool>>(a.error());
  if (a->status != 200) return failed<std::pair<bool, bool>>(mapped(*a));
  Json j = Json::parse(a->body, nullptr, false);
  if (!j.is_object() || !std::all_of(j.begin(), j.end(), [](const Json& v) { return v.is_boolean(); }))
    return std::pair{false, false};
  return std::pair{j.value("active", false), j.value("challenged", false)};
}

PushResult<PushDeviceStatus> PushRelay::status(const std::string& deviceID, const std::string& management) {
  if (!pushwire::isDeviceId(deviceID)) return failed<PushDeviceStatus>(PushError::badAnswer());
  auto a = exchange("GET", "/v1/devices/" + deviceID, "", management);
  if (!a) return failed<PushDeviceStatus>(a.error());
  if (a->status != 200) return failed<PushDeviceStatus>(mapped(*a));
  Json j = Json::parse(a->body, nullptr, false);
  if (!j.is_object()) return failed<PushDeviceStatus>(PushError::badAnswer());
  auto active = j.find("active"), broken = j.find("broken"), keys = j.find("keys");
  // Other members are ignored here. Each key is checked to be a string because the conversion to a
  // vector below would throw on anything else.
  if (active == j.end() || broken == j.end() || keys == j.end() || !active->is_boolean() || !broken->is_boolean() ||
      !keys->is_array() || !std::all_of(keys->begin(), keys->end(), [](const Json& k) { return k.is_string(); }))
    return failed<PushDeviceStatus>(PushError::badAnswer());
  return PushDeviceStatus{active->get<bool>(), broken->get<bool>(), keys->get<std::vector<std::string>>()};
}

PushResult<void> PushRelay::addKey(const std::string& deviceID, const std::string& publicKey,
                                   const std::string& management) {
  if (!pushwire::isDeviceId(deviceID)) return failed<void>(PushError::badAnswer());
  // The key's identifier in the path is derived from the same bytes that the body carries, so the
  // two always belong together.
  return noBody(exchange("PUT", "/v1/devices/" + deviceID + "/keys/" + PushWire::keyID(publicKey),
                         stringBody({{"public", base::encodeBase64(publicKey)}}), management),
                204);
}

PushResult<void> PushRelay::removeKey(const std::string& deviceID, const std::string& keyID,
                                      const std::string& management) {
  // Both identifiers go into the path unescaped, so a malformed one is refused before any request
  // is made.
  if (!pushwire::isDeviceId(deviceID) || !pushwire::isKeyId(keyID)) return failed<void>(PushError::badAnswer());
  return noBody(exchange("DELETE", "/v1/devices/" + deviceID + "/keys/" + keyID, "", management), 204, true);
}

// Signed with the key passed in, not with a parameter named management as elsewhere. A 404 counts
// as done, so a repeat after a lost answer succeeds.
PushResult<void> PushRelay::withdraw(const std::string& deviceID, const std::string& key) {
  if (!pushwire::isDeviceId(deviceID)) return failed<void>(PushError::badAnswer());
  return noBody(exchange("DELETE", "/v1/devices/" + deviceID, "", key), 204, true);
}

}  // namespace norvo::push
