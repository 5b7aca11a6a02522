/*
 * Answers the relay's HTTP requests: devices register a channel token and the keys they accept,
 * senders post signed notices under such a key, and channels poll for what was queued. A request
 * passes from the mounted handler through the size check to the router, where device changes and
 * posts must carry a fresh signature before they touch the store. Notices and challenges go into
 * the queue of the token's hash, and each enqueue wakes the polls waiting here, which then look in
 * the store again. Requests run on several threads at once; the counters, the post times and the
 * stop flag they share are guarded by mu_, which is not held during store calls.
 */
#include "server/relay/relay_service.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include <algorithm>
#include <regex>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/json.h"
#include "base/log.h"
#include "engine/host/pushwire/crypto.h"
#include "engine/host/pushwire/pushwire.h"
#include "server/service_support.h"
#include "server/store/store.h"

namespace norvo::server::relay {

namespace {

using Json = nlohmann::json;
namespace crypto = pushwire::crypto;

// The text of the relay's own alert: it cannot read the notice, so it says
// nothing of its content.
constexpr const char* kAlertTitle = "Norvo";
constexpr const char* kAlertBody = "A host sent a notice";

RelayAnswer refusal(int status, std::string code, std::string message) {
  return RelayAnswer{status, Json{{"code", std::move(code)}, {"message", std::move(message)}}.dump(), {}};
}

// The error's own text goes to the log, while the client gets a fixed sentence that tells nothing
// of the database.
RelayAnswer storeFailed(const base::Error& error) {
  base::log(base::LogLevel::Error, "relay", error.text());
  // A database that is restarting is a passing outage: the client may try again.
  if (error.code() == store::kStoreUnavailable) {
    RelayAnswer a = refusal(503, "unavailable", "the relay's database is out of reach for now");
    a.headers.emplace_back("Retry-After", "1");
    return a;
  }
  return refusal(500, "internal", "the relay could not reach its database");
}

// Channel tokens are made of 128 random bits or more, in a device identifier's alphabet.
constexpr std::size_t kTokenMin = 22;

// Sixteen bytes are 128 bits, and at 6 bits a character they take 22 characters of unpadded
// Base64url, hence the minimum.
bool isChannelToken(std::string_view token) { return token.size() >= kTokenMin && pushwire::isDeviceId(token); }

// Random bytes as unpadded Base64url: path-safe device identifiers and challenges.
base::Result<std::string> randomText(std::size_t bytes) {
  auto raw = crypto::randomBytes(bytes);
  if (!raw) return base::fail(raw.error());
  std::string text = base::encodeBase64(*raw);
  while (!text.empty() && text.back() == '=') text.pop_back();
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  return text;
}

// The request's body as a JSON object, read with the shared depth limit.
std::optional<Json> objectBody(const std::string& body) {
  auto j = base::parseJson(body);
  if (!j || !j->is_object()) return std::nullopt;
  return std::move(*j);
}

// A body that is a JSON object of strings holding every key of `keys`.
std::optional<Json> stringObject(const std::string& body, std::initializer_list<const char*> keys) {
  // After this the callers can read the named keys as strings without a check; on another type the
  // JSON library would throw. Further keys in the body are let through.
  auto parsed = objectBody(body);
  if (!parsed) return std::nullopt;
  Json& j = *parsed;
  for (const char* k : keys) {
    auto it = j.find(k);
    if (it == j.end() || !it->is_string()) return std::nullopt;
  }
  return std::move(j);
}

// A 32-byte Ed25519 public key in standard Base64.
std::optional<std::string> publicKey(const Json& body, const char* key) {
  // at() throws on a missing key, so the body must have passed stringObject with this key first.
  // The length is checked after decoding, on the raw bytes.
  auto raw = base::decodeBase64(body.at(key).get<std::string>());
  if (!raw || raw->size() != crypto::kKeySize) return std::nullopt;
  return raw;
}

RelayAnswer tryLater(int status, const char* message, int seconds) {
  RelayAnswer a = refusal(status, "try_later", message);
  a.headers.emplace_back("Retry-After", std::to_string(seconds));
  return a;
}

// Returned by copy, so the header that handle appends to an answer does not pile up here.
const RelayAnswer kBadRequest{400, Json{{"code", "bad_request"}, {"message", "the request's body is not what this request takes"}}.dump(), {}};

}  // namespace

// Keeps a reference to the store, which must outlive the service.
PushRelayService::PushRelayService(RelayStore& store, RelayLimits limits) : store_(store), limits_(limits) {}

// One reading of the clock serves the whole request, so its checks agree with each other. The size
// is checked before any parsing or signature work.
RelayAnswer PushRelayService::handle(const RelayRequest& request) {
  const std::int64_t now = nowSeconds();
  expireWhenDue(now);
  RelayAnswer answer = request.body.size() > limits_.bodyBytes
                           ? refusal(413, "too_large", "the request's body is larger than the relay takes")
                           : route(request, now);
  // The clock is read again because a poll may have waited since `now`. Refusals carry the header
  // too, so a client turned away with bad_time can see how far off its clock is.
  answer.headers.emplace_back("X-Push-Server-Time", std::to_string(nowSeconds()));
  return answer;
}

void PushRelayService::stop() {
  {
    // The flag changes under the lock so that a poll between testing it and falling asleep cannot
    // miss the notification. Waiting polls then answer with an empty list.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  arrived_.notify_all();
}

// Returns nothing if the request may go on. The nonce is spent last, after the signature verifies,
// so a request nobody signed cannot use up a nonce that a real one needs.
std::optional<RelayAnswer> PushRelayService::refuseUnsigned(const RelayRequest& request,
                                                            const std::vector<std::string>& publicKeys,
                                                            std::int64_t now) {
  const std::string time = request.header("X-Push-Time");
  const std::string nonce = request.header("X-Push-Nonce");
  const auto at = pushwire::parseSeconds(time);
  // Both ends are included: with a window of 300 and now 1000, times from 700 to 1300 pass.
  if (!at || *at < now - limits_.clockWindow || *at > now + limits_.clockWindow)
    return refusal(401, "bad_time", "the request's time is too far from the relay's");
  const auto signature = base::decodeBase64(request.header("X-Push-Signature"));
  if (nonce.empty() || nonce.size() > 64 || !signature || signature->size() != crypto::kSignatureSize)
    return refusal(401, "bad_signature", "the request is not signed");
  const std::string bytes = pushwire::signedBytes(request.method, request.path, time, nonce, request.body);
  // One matching key is enough, which lets a request be open to either of two signers.
  const bool signedByOne = std::any_of(publicKeys.begin(), publicKeys.end(), [&](const std::string& key) {
    return crypto::ed25519Verify(key, bytes, *signature);
  });
  if (!signedByOne) return refusal(401, "bad_signature", "the request's signature does not verify");
  // Two windows, because a request may be timed one window ahead. With a window of 300, one timed
  // 1300 and seen at 1000 still passes the time check at 1600; `since` is then 1000, and the nonce
  // stored at 1000 is kept because only older ones are deleted.
  auto fresh = store_.freshNonce(nonce, now, now - 2 * limits_.clockWindow);
  if (!fresh) return storeFailed(fresh.error());
  if (!*fresh) return refusal(401, "replayed", "the request's nonce was already used");
  return std::nullopt;
}

RelayAnswer PushRelayService::route(const RelayRequest& request, std::int64_t now) {
  const std::string& method = request.method;
  const std::string& path = request.path;
  if (path == pushwire::kPushPath && method == "POST") return post(request, now);
  if (path == "/v1/time" && method == "GET") return RelayAnswer{200, Json{{"time", now}}.dump(), {}};
  if (path == "/v1/channel" && method == "POST") return channel(request, now);

  if (path == "/v1/devices" && method == "POST") {
    auto body = stringObject(request.body, {"environment", "management", "token", "withdrawal"});
    if (!body) return kBadRequest;
    auto management = publicKey(*body, "management");
    auto withdrawal = publicKey(*body, "withdrawal");
    if (!management || !withdrawal) return kBadRequest;
    // The key comes from the body itself, so this proves that whoever registers holds the private
    // half of the management key.
    if (auto refused = refuseUnsigned(request, {*management}, now)) return *refused;
    const std::string token = (*body)["token"];
    if (!isChannelToken(token)) return refusal(422, "token_refused", "the token is not one a channel makes");
    auto id = randomText(16);
    auto challenge = randomText(32);
    if (!id || !challenge) return refusal(500, "internal", "the relay has no random numbers");
    // Starts inactive with an open challenge, and keeps the token's hash, not the token.
    RelayDevice device{*id,        tokenHash(token), (*body)["environment"], *management, *withdrawal,
                       *challenge, false,            false,                  now,         now};
    // The row has to exist before the challenge is queued: a channel whose hash no device carries
    // is refused, and expiry deletes its messages.
    if (auto s = store_.addDevice(device); !s) return storeFailed(s.error());
    // The challenge travels through the channel alone, and the answer below holds just the
    // identifier. Sending it back to /activate thus shows that the device can read the channel it
    // named.
    deliver(device.tokenHash, Json{{"challenge", *challenge}}.dump());
    return RelayAnswer{201, Json{{"device_id", *id}}.dump(), {}};
  }

  // The rest name a device: /v1/devices/{id}[/activate | /keys/{keyID}].
  static const std::regex kDevicePath(R"(/v1/devices/([^/]+)(/activate|/keys/([^/]*))?)");
  std::smatch m;
  // For /v1/devices/abc/keys/0f the groups are "abc", "/keys/0f" and "0f". With /activate the
  // third group stays unmatched, which is how the key requests are told apart further down.
  if (!std::regex_match(path, m, kDevicePath) || !pushwire::isDeviceId(m.str(1)))
    return refusal(404, "no_such_request", "the relay has no such request");
  auto found = store_.device(m[1]);
  if (!found) return storeFailed(found.error());
  if (!*found) return refusal(404, "unknown_device", "the relay has no such device");
  RelayDevice device = std::move(**found);
  const std::string tail = m[2];

  if (tail.empty() && method == "DELETE") {
    // Either key may delete the device, and this is the one request the withdrawal key can sign.
    // It has to stand before the check below, which takes the management key alone.
    if (auto refused = refuseUnsigned(request, {device.management, device.withdrawal}, now)) return *refused;
    if (auto s = store_.removeDevice(device.id); !s) return storeFailed(s.error());
    return RelayAnswer{204, {}, {}};
  }
  // Covers each request from here on, before its method or body is looked at. An unsigned request
  // with a wrong method is therefore answered 401, not 405.
  if (auto refused = refuseUnsigned(request, {device.management}, now)) return *refused;

  if (tail == "/activate" && method == "POST") {
    auto body = stringObject(request.body, {"challenge"});
    if (!body) return kBadRequest;
    const std::string given = (*body)["challenge"];
    if (device.challenge.empty()) return RelayAnswer{204, {}, {}};  // already active; a repeat is harmless
    // The lengths are compared first because CRYPTO_memcmp reads the same number of bytes from
    // both sides. Its time does not depend on where they differ, so it gives no hint of how much
    // of a guess was right.
    if (given.size() != device.challenge.size() || CRYPTO_memcmp(given.data(), device.challenge.data(), given.size()) != 0)
      return refusal(403, "bad_challenge", "the challenge is not the one the relay sent");
    // An empty challenge is what marks a finished activation for the repeat check above. Being
    // active also takes the device out of reach of the expiry for unanswered challenges.
    device.challenge.clear();
    device.active = true;
    device.broken = false;
    if (auto s = store_.updateDevice(device); !s) return storeFailed(s.error());
    return RelayAnswer{204, {}, {}};
  }
  if (tail.empty() && method == "PUT") {
    auto body = stringObject(request.body, {"environment", "token"});
    if (!body) return kBadRequest;
    const std::string token = (*body)["token"];
    bool challenged = false;
    // A new token, or any token on a broken device, has to prove itself again like a first
    // registration. With the same token on a sound device only the environment changes and no
    // challenge is sent.
    if (tokenHash(token) != device.tokenHash || device.broken) {
      if (!isChannelToken(token)) return refusal(422, "token_refused", "the token is not one a channel makes");
      auto challenge = randomText(32);
      if (!challenge) return refusal(500, "internal", "the relay has no random numbers");
      device.tokenHash = tokenHash(token);
      device.challenge = *challenge;
      device.active = false;
      device.broken = false;
      // The new token's challenge has its own time to come back.
      device.made = device.seen = now;
      challenged = true;
    }
    device.environment = (*body)["environment"];
    if (auto s = store_.updateDevice(device); !s) return storeFailed(s.error());
    // Follows the update, since the channel of the new token is known to the relay only once the
    // device's row carries its hash.
    if (challenged) deliver(device.tokenHash, Json{{"challenge", device.challenge}}.dump());
    return RelayAnswer{200, Json{{"active", device.active}, {"challenged", challenged}}.dump(), {}};
  }
  if (tail.empty() && method == "GET") {
    auto keys = store_.keys(device.id);
    if (!keys) return storeFailed(keys.error());
    return RelayAnswer{200, Json{{"active", device.active}, {"broken", device.broken}, {"keys", *keys}}.dump(), {}};
  }
  if (m[3].matched) {
    const std::string keyID = m[3];
    if (!pushwire::isKeyId(keyID)) return refusal(400, "bad_key", "the key identifier is not 32 hex digits");
    if (method == "PUT") {
      auto body = stringObject(request.body, {"public"});
      if (!body) return kBadRequest;
      auto key = publicKey(*body, "public");
      // The identifier is computed from the key, so a device cannot store its own key under the
      // identifier of another.
      if (!key || pushwire::keyId(*key) != keyID)
        return refusal(400, "bad_key", "the key does not match its identifier");
      auto given = store_.addKey(device.id, keyID, *key);
      if (!given) return storeFailed(given.error());
      if (*given == KeyGiven::taken) return refusal(409, "key_taken", "the key is given to another device");
      return RelayAnswer{204, {}, {}};
    }
    if (method == "DELETE") {
      auto removed = store_.removeKey(device.id, keyID);
      if (!removed) return storeFailed(removed.error());
      if (!*removed) return refusal(404, "unknown_key", "the device has no such key");
      return RelayAnswer{204, {}, {}};
    }
  }
  // Reached when the path names a known device but no branch above takes this method with it.
  return refusal(405, "bad_method", "the request does not take this method");
}

// The sender is known by its key alone: the key leads to the device holding it, and the device to
// the channel's hash. The post is queued there unchanged, inside an alert with fixed text.
RelayAnswer PushRelayService::post(const RelayRequest& request, std::int64_t now) {
  const std::string keyID = request.header("X-Push-Key");
  if (!pushwire::isKeyId(keyID)) return refusal(400, "bad_key", "X-Push-Key does not name a key");
  auto holder = store_.keyHolder(keyID);
  if (!holder) return storeFailed(holder.error());
  // A key that was once held gets 410, one that no device has registered gets 404, so a sender can
  // tell a lasting end from a key that may still arrive.
  if (!*holder) {
    auto gone = store_.keyGone(keyID);
    if (!gone) return storeFailed(gone.error());
    if (*gone) return refusal(410, "key_gone", "no device takes this key any more");
    return refusal(404, "unknown_key", "no device takes this key yet");
  }
  if (auto refused = refuseUnsigned(request, {(*holder)->publicKey}, now)) return *refused;
  auto body = objectBody(request.body);
  // The X-Push-Key header is not among the signed parts but the body is, so the signed body has to
  // name the same key. A missing key_id reads as null and does not match.
  if (!body || body->value("key_id", Json()) != keyID) return kBadRequest;
  // Counted after the signature check, so requests that others send in the key's name do not use
  // up its allowance.
  if (auto wait = rateLimited(keyID, now)) {
    RelayAnswer a = refusal(429, "too_many", "the key posts too often");
    a.headers.emplace_back("Retry-After", std::to_string(*wait));
    return a;
  }
  auto device = store_.device((*holder)->device);
  if (!device) return storeFailed(device.error());
  // The device may have been removed since its key was looked up.
  if (!*device) return refusal(410, "key_gone", "no device takes this key any more");
  // The body goes in as the text that was signed, not as parsed JSON, because writing it out again
  // could change its bytes. With the time, nonce and signature beside it, the receiver can verify
  // the post itself.
  const Json message{{"alert", {{"title", kAlertTitle}, {"body", kAlertBody}}},
                     {"post",
                      {{"body", request.body},
                       {"time", request.header("X-Push-Time")},
                       {"nonce", request.header("X-Push-Nonce")},
                       {"signature", request.header("X-Push-Signature")}}}};
  deliver((**device).tokenHash, message.dump());
  return RelayAnswer{202, Json::object().dump(), {}};
}

// A sliding window of 60 seconds, kept in this process's memory; the result is the number of
// seconds to wait, or nothing if the post may go on. With a limit of 2 and posts at 100 and 130, a
// post at 150 must wait 100 + 60 - 150 = 10 seconds, and at 160 the first has dropped out. Refused
// posts are not recorded and do not lengthen the wait.
std::optional<std::int64_t> PushRelayService::rateLimited(const std::string& keyID, std::int64_t now) {
  std::lock_guard lock(mu_);
  auto& times = posts_[keyID];
  while (!times.empty() && times.front() <= now - 60) times.pop_front();
  if (times.size() >= limits_.postsPerMinute) return std::max<std::int64_t>(1, times.front() + 60 - now);
  times.push_back(now);
  return std::nullopt;
}

// A counter rather than a flag, so each poll can compare it with the value it saw before its own
// look, and none has to reset it. It names no channel: all waiting polls wake, and those without a
// message wait on.
void PushRelayService::wake() {
  {
    std::lock_guard lock(mu_);
    ++woken_;
  }
  arrived_.notify_all();
}

// Wakes the polls after the message is stored; the other way round, a poll could look too early,
// find nothing and sleep on. A failure is logged and not passed to the caller.
void PushRelayService::deliver(const std::string& hash, const std::string& message) {
  if (auto s = store_.enqueue(hash, message, limits_.queueKeep, nowSeconds()); !s) {
    base::log(base::LogLevel::Error, "relay", s.error().text());
    return;
  }
  wake();
}

// Returns nothing when the place was taken, and the caller then owes exactly one leaveWaitingPlace
// with the same address. A refusal leaves both counts as they were.
std::optional<RelayAnswer> PushRelayService::takeWaitingPlace(const std::string& address) {
  std::lock_guard lock(mu_);
  if (waiting_ >= limits_.waiting)
    return tryLater(503, "the relay holds as many waiting channels as it can; try later", 5);
  std::size_t& here = waitingAt_[address];
  if (here >= limits_.waitingPerAddress)
    return tryLater(429, "this address holds as many waiting channels as the relay allows; try later", 15);
  ++here;
  ++waiting_;
  return std::nullopt;
}

void PushRelayService::leaveWaitingPlace(const std::string& address) {
  std::lock_guard lock(mu_);
  --waiting_;
  // An address is dropped with its last waiting poll, so the map does not grow with every address
  // that ever polled.
  if (auto it = waitingAt_.find(address); it != waitingAt_.end() && --it->second == 0) waitingAt_.erase(it);
}

// Requests drive the expiry; there is no timer. The next run is booked under the lock before the
// work begins, so of several requests arriving together one does it, and the lock is free during
// the store call. A failed run is logged, and the next comes after expireEvery.
void PushRelayService::expireWhenDue(std::int64_t now) {
  {
    std::lock_guard lock(mu_);
    if (now < nextExpiry_) return;
    nextExpiry_ = now + limits_.expireEvery;
  }
  // Turns ages into moments: with now 1000 and an unansweredLife of 600, devices made before 400
  // and still inactive go.
  const Expiry expiry{now - limits_.unansweredLife, now - limits_.unusedLife, now - limits_.queuedLife};
  if (auto s = store_.expire(expiry); !s) base::log(base::LogLevel::Error, "relay", s.error().text());
}

// Carries no signature: knowing the token is what entitles a client to its channel. The store is
// asked by the token's hash.
RelayAnswer PushRelayService::channel(const RelayRequest& request, std::int64_t now) {
  auto body = objectBody(request.body);
  if (!body || !body->contains("token") || !(*body)["token"].is_string()) return kBadRequest;
  const std::string token = (*body)["token"];
  if (!isChannelToken(token)) return refusal(422, "token_refused", "the token is not one a channel makes");
  const std::string hash = tokenHash(token);
  auto known = store_.knowsToken(hash);
  if (!known) return storeFailed(known.error());
  if (!*known) return refusal(404, "unknown_token", "no device registered this channel's token");
  // The highest id the client has already taken. The store deletes messages up to it, so a client
  // should raise it only after it has kept them.
  std::int64_t after = 0;
  if (auto a = body->find("after"); a != body->end() && a->is_number_integer()) after = a->get<std::int64_t>();
  // The client can shorten the wait but not lengthen it: with a channelWait of 50, a wait of 80
  // becomes 50 and -3 becomes 0.
  std::int64_t waitFor = limits_.channelWait.count();
  if (auto w = body->find("wait"); w != body->end() && w->is_number_integer())
    waitFor = std::clamp<std::int64_t>(w->get<std::int64_t>(), 0, waitFor);
  if (auto s = store_.noteSeen(hash, now); !s) return storeFailed(s.error());
  const auto answer = [](const std::vector<ChannelMessage>& waiting) {
    Json messages = Json::array();
    for (const ChannelMessage& m : waiting) {
      auto parsed = base::parseJson(m.message);
      // A message that does not parse is sent as null with its id, so the client can still
      // acknowledge it and move on.
      messages.push_back(Json{{"id", m.id}, {"message", parsed ? std::move(*parsed) : Json()}});
    }
    return RelayAnswer{200, Json{{"messages", messages}}.dump(), {}};
  };
  // A first look without a waiting place: polls that find messages, or that ask not to wait, do
  // not count against the limits.
  auto waiting = store_.pending(hash, after);
  if (!waiting) return storeFailed(waiting.error());
  if (!waiting->empty() || waitFor == 0) return answer(*waiting);
  // Only a poll that waits holds a worker, and only within the bounds.
  if (auto refused = takeWaitingPlace(request.address)) return *refused;
  // Gives the place back on every way out of the function. It is declared before `lock` and so
  // destroyed after it: mu_ is already released when leaveWaitingPlace locks it. Swapping the two
  // would make the thread wait for itself.
  struct Leave {
    PushRelayService& relay;
    const std::string& address;
    ~Leave() { relay.leaveWaitingPlace(address); }
  } leave{*this, request.address};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitFor);
  std::unique_lock lock(mu_);
  for (;;) {
    // A message queued after this look wakes the wait, however soon.
    const std::uint64_t looked = woken_;
    // The store is asked without the lock, so a slow query does not hold up other polls, posts or
    // the wake itself. If `looked` is 7 and a message arrives during the query, woken_ becomes 8
    // and the wait below ends at once.
    lock.unlock();
    waiting = store_.pending(hash, after);
    if (!waiting) return storeFailed(waiting.error());
    if (!waiting->empty()) return answer(*waiting);
    lock.lock();
    // An empty list is the answer when the deadline passes or the relay stops. A wake meant for
    // another channel just goes round again, and the deadline is fixed before the loop, so such
    // wakes do not prolong the poll.
    if (stopping_ || !arrived_.wait_until(lock, deadline, [&] { return stopping_ || woken_ != looked; }) || stopping_)
      return answer({});
  }
}

// The handler captures `this`, so the service must outlive the server's use of it.
void PushRelayService::mount(httplib::Server& server, const std::string& prefix) {
  const std::string pattern = prefix + R"((/v1/.*))";
  const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    // The path is the part after the prefix: with the prefix "/relay", a request for
    // /relay/v1/time is routed as /v1/time, and signatures are checked over that shorter path. The
    // header function refers to `req` and is valid only during this call.
    RelayRequest request{req.method, req.matches[1],
                         [&req](const std::string& name) { return req.get_header_value(name); }, req.body,
                         req.remote_addr};
    RelayAnswer answer = handle(request);
    res.status = answer.status;
    for (auto& [name, value] : answer.headers) res.set_header(name, value);
    if (!answer.body.empty()) res.set_content(answer.body, "application/json");
  };
  server.Get(pattern, handler);
  server.Post(pattern, handler);
  server.Put(pattern, handler);
  server.Delete(pattern, handler);
}

}  // namespace norvo::server::relay
