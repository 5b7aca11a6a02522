/*
 * Keeps a long poll open to a push relay over HTTPS and hands the messages it brings to a
 * challenge or a notice handler. The channel's thread repeats single exchanges: a good one is
 * followed at once by the next, a failed one by a growing wait that poke() cuts short and stop()
 * ends. The relay is given a random token that identifies the device, made on first use and kept
 * in the secret store. The poll and the one-off check for a relay share one setup function for
 * their time limits and certificate rules. The relay's settings live in a JSON file in the data
 * folder.
 */
#include "platform/push_channel.h"

#include "platform/certificate_pin.h"

#include <curl/curl.h>
#include <openssl/rand.h>

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/hex.h"
#include "base/json.h"
#include "base/log.h"
#include "base/private_file.h"

namespace norvo::platform {

namespace {

using Json = nlohmann::json;

const SecretKey kChannelTokenKey{std::string(kAppIdentifier) + ".push-channel", "token"};
constexpr std::size_t kChannelTokenBytes = 32;

// Two characters a byte make 64, digits and lower-case letters only. deviceToken() replaces a
// stored value that fails this.
bool isHexChannelToken(std::string_view token) {
  return token.size() == 2 * kChannelTokenBytes &&
         std::all_of(token.begin(), token.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::size_t collectChannelBody(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  // Any other count would make curl fail the transfer.
  return size * count;
}

// A non-zero result makes curl abort the transfer, which is how stop() breaks into a poll that is
// waiting for the relay.
int channelCancelled(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(cancel)->load() ? 1 : 0;
}

// Why an exchange with the relay failed, as the user reads it: `rc` is
// curl's outcome, `status` the answer's, `check` what the pin saw.
std::string relayProblem(int rc, long status, const PinCheck& check) {
  // Tested ahead of the general curl error, so that a pin mismatch is named together with the
  // certificate presented.
  if (rc != CURLE_OK && !check.presented.empty() && check.presented != check.pinned)
    return "the relay's certificate is not the one this device trusts (it presents " + check.presented + ")";
  if (rc != CURLE_OK) return std::string("the relay could not be reached: ") + curl_easy_strerror(static_cast<CURLcode>(rc));
  if (status == 429 || status == 503) return "the relay is busy and asked to try later";
  return "the relay refused the channel (HTTP " + std::to_string(status) + ")";
}

}  // namespace

base::Status reachRelay(const std::string& base, const RelayTrust& trust) {
  CURL* curl = curl_easy_init();
  if (!curl) return base::fail("the HTTPS library cannot start");
  std::string answer;
  PinCheck check;
  setRelayRequest(curl, base + "/v1/time", trust, &check, 15, &answer);
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_header* header = nullptr;
  // The header belongs to the handle, so it is looked up before the cleanup. It is required along
  // with the 200, since any web server might answer with that status.
  const bool stamped = rc == CURLE_OK && curl_easy_header(curl, "X-Push-Server-Time", 0, CURLH_HEADER, -1, &header) ==
                                             CURLHE_OK;
  curl_easy_cleanup(curl);
  if (rc == CURLE_OK && status == 200 && stamped) return {};
  if (rc == CURLE_OK) return base::fail("no push relay answers at " + base);
  return base::fail(relayProblem(rc, status, check));
}

base::Result<std::optional<PushChannelOptions>> readRelaySettings(const std::string& dataFolder) {
  const std::string path = dataFolder + "/" + std::string(kRelaySettingsFile);
  std::error_code ec;
  // No file means no relay is configured, which is an empty result and not an error.
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  NORVO_ASSIGN_OR_RETURN(std::string text, base::readFile(path));
  auto parsed = base::parseJson(text);
  if (!parsed || !parsed->is_object()) return base::fail(path + " is not a JSON object");
  const Json& j = *parsed;
  // A missing key gives empty text and a value of another type gives none, so the callers below
  // can tell an absent setting from a malformed one.
  const auto textAt = [&](const char* key) -> std::optional<std::string> {
    auto it = j.find(key);
    if (it == j.end()) return std::string();
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto relay = textAt("relay"), fingerprint = textAt("fingerprint"), caFile = textAt("ca_file");
  if (!relay || !fingerprint || !caFile) return base::fail(path + " holds a value that is not text");
  // A missing "relay" is empty text and is turned away here as well.
  if (!relay->starts_with("https://")) return base::fail(path + " names no https relay");
  while (relay->ends_with('/')) relay->pop_back();
  PushChannelOptions options;
  options.base = *relay;
  options.trust = {*fingerprint, *caFile};
  return options;
}

base::Status writeRelaySettings(const std::string& dataFolder, const std::string& relay, const RelayTrust& trust) {
  const std::string path = dataFolder + "/" + std::string(kRelaySettingsFile);
  if (relay.empty()) {
    std::error_code ec;
    // Removing a file that is not there sets no error, so clearing the relay twice succeeds.
    std::filesystem::remove(path, ec);
    if (ec) return base::fail(path + " cannot be removed: " + ec.message());
    return {};
  }
  Json j{{"relay", relay}};
  if (!trust.fingerprint.empty()) j["fingerprint"] = trust.fingerprint;
  if (!trust.caFile.empty()) j["ca_file"] = trust.caFile;
  return base::writePrivateFile(path, j.dump(2) + "\n");
}

// Only the pointer `into` is kept by the handle, so the string must live until the transfer ends;
// curl copies the URL.
void setRelayRequest(void* handle, const std::string& url, const RelayTrust& trust, PinCheck* check,
                     long timeoutSeconds, std::string* into) {
  auto* curl = static_cast<CURL*>(handle);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, std::min(timeoutSeconds, 10L));
  // The channel polls on a thread of its own, where curl must not use signals for its timeouts.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // A redirect comes back as its own status, which the callers treat as a failure.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // A fingerprint takes precedence over a CA file; with neither, curl's default CAs decide.
  if (!trust.fingerprint.empty()) {
    check->pinned = trust.fingerprint;
    pinCertificate(curl, check);
  } else if (!trust.caFile.empty()) {
    // Only the CA the user gave: the user named who vouches for the relay.
    curl_easy_setopt(curl, CURLOPT_CAINFO, trust.caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectChannelBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, into);
}

PushChannel::PushChannel(SecretStore& secrets, PushChannelOptions options, Handler onChallenge, Handler onNotice)
    : secrets_(secrets),
      options_(std::move(options)),
      onChallenge_(std::move(onChallenge)),
      onNotice_(std::move(onNotice)) {}

PushChannel::~PushChannel() { stop(); }

base::Result<std::string> PushChannel::deviceToken() {
  // The channel's thread and the registration (through a channel of its own)
  // may ask at once: one token is made in the process, whichever asks.
  static std::mutex making;
  std::lock_guard lock(making);
  // A store that cannot be read ends the call here, so a failed lookup is not mistaken for a
  // missing token and answered with a new one.
  NORVO_ASSIGN_OR_RETURN(auto found, secrets_.find(kChannelTokenKey));
  if (found && isHexChannelToken(found->value)) return found->value;
  unsigned char raw[kChannelTokenBytes];
  if (RAND_bytes(raw, sizeof raw) != 1) return base::fail("no random numbers for the push channel's token");
  const std::string token = base::hexOf(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));
  if (found) NORVO_TRY(secrets_.update(kChannelTokenKey, token));
  else NORVO_TRY(secrets_.add(kChannelTokenKey, "Norvo push channel", token));
  return token;
}

base::Result<std::string> PushChannel::deviceTokenBytes() {
  NORVO_ASSIGN_OR_RETURN(std::string token, deviceToken());
  std::string bytes;
  // Each pair of digits makes one byte: "4f" gives 4 * 16 + 15 = 79, and the 64 characters give 32
  // bytes.
  for (std::size_t i = 0; i + 1 < token.size(); i += 2)
    bytes += static_cast<char>(base::hexValue(token[i]) * 16 + base::hexValue(token[i + 1]));
  return bytes;
}

base::Status PushChannel::start() {
  // Fetched before stop(), so a failure here leaves a channel that is already running as it was.
  NORVO_ASSIGN_OR_RETURN(std::string token, deviceToken());
  stop();
  {
    std::lock_guard lock(mu_);
    stopping_ = false;
  }
  // stop() leaves both flags set; unless they are cleared after it and before the thread starts,
  // the new thread would end at once.
  cancel_ = false;
  thread_ = std::thread([this, token] { run(token); });
  return {};
}

void PushChannel::poke() {
  {
    std::lock_guard lock(mu_);
    poked_ = true;
  }
  wake_.notify_all();
}

// Handlers run on the channel's thread and must not call this, as a thread cannot join itself.
void PushChannel::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  // The thread may be inside a transfer or waiting between two: the flag ends the first, the
  // notification the second.
  cancel_ = true;
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PushChannel::run(std::string token) {
  auto backoff = options_.firstBackoff;
  for (;;) {
    const bool ok = pollOnce(token);
    std::unique_lock lock(mu_);
    if (stopping_) return;
    if (ok) {
      backoff = options_.firstBackoff;
      continue;
    }
    if (wake_.wait_for(lock, backoff, [&] { return stopping_ || poked_; }) && stopping_) return;
    // With a first backoff of 2 s and a maximum of 10 s, the waits run 2, 4, 8, 10, 10; a poke or
    // a good exchange goes back to 2.
    backoff = poked_ ? options_.firstBackoff : std::min(backoff * 2, options_.maxBackoff);
    poked_ = false;
  }
}

void PushChannel::tell(std::string problem) {
  // Only a change reaches onProblem; empty text says that the last problem is over.
  if (problem == problem_) return;
  problem_ = std::move(problem);
  if (onProblem) onProblem(problem_);
}

bool PushChannel::pollOnce(const std::string& token) {
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  const std::string url = options_.base + "/v1/channel";
  const std::string body = Json{{"token", token}, {"after", after_}, {"wait", options_.wait.count()}}.dump();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  std::string answer;
  PinCheck check;
  // Allows 15 seconds beyond the wait asked of the relay, so a quiet poll can end with its answer
  // and not with curl's timeout: a wait of 60 gives 75.
  setRelayRequest(curl, url, options_.trust, &check, static_cast<long>(options_.wait.count() + 15), &answer);
  // curl keeps the pointer and not a copy, so `body` must live until the transfer is done. The
  // header list is likewise freed only afterwards.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Progress reports are off by default in curl, and without them channelCancelled would not be
  // called.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, channelCancelled);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &cancel_);
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK || status != 200) {
    // A transfer cut off by stop() is no problem to report.
    if (cancel_) return false;
    // Until the device has registered, the relay knows no channel of its
    // token: that is no problem, only a wait.
    std::string problem = status == 404 ? std::string() : relayProblem(rc, status, check);
    // Logged before tell(), which overwrites problem_; a repeated failure with the same text is
    // logged once.
    if (!problem.empty() && problem != problem_) base::log(base::LogLevel::Warning, "push", problem);
    tell(std::move(problem));
    return false;
  }
  tell({});
  auto answered = base::parseJson(answer);
  // An answer that cannot be read counts as a failed exchange, so the loop backs off instead of
  // asking again at once.
  if (!answered || !answered->is_object()) return false;
  const Json& parsed = *answered;
  if (!parsed.contains("messages") || !parsed["messages"].is_array()) return false;
  for (const Json& m : parsed["messages"]) {
    if (!m.is_object() || !m.contains("id") || !m["id"].is_number_integer()) continue;
    // Taken before the payload is looked at, so a message skipped for its form still advances the
    // position sent with the next poll. Ids out of order do not move it back: 7 and then 5 leave
    // 7.
    after_ = std::max(after_, m["id"].get<std::int64_t>());
    const Json& payload = m.contains("message") ? m["message"] : Json();
    if (!payload.is_object()) continue;
    // A payload with a challenge never goes to the notice handler, even when no challenge handler
    // is set.
    if (payload.contains("challenge")) {
      if (onChallenge_) onChallenge_(payload.dump());
    } else if (onNotice_) {
      onNotice_(payload.dump());
    }
  }
  return true;
}

}  // namespace norvo::platform
