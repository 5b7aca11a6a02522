/*
 * Turns a push channel message into a desktop notice in three layers, each calling the one before.
 * noticeFromChannel parses the message and checks the post's signature, openFromChannel opens what
 * passed and logs drops, and showFromChannel delivers the result. Nothing is kept between calls:
 * the keys come from the PushSecrets passed in, and a failed step stops the later ones.
 */
#include "extension/channel_notice.h"

#include <chrono>

#include "base/base64.h"
#include "engine/host/pushwire/crypto.h"
#include "engine/host/pushwire/pushwire.h"
#include "base/log.h"
#include "push/push_wire.h"

namespace norvo::extension {
namespace {

// A missing key, a value of another type and a non-object all give an empty string, so callers
// need a single test for absence.
std::string textAt(const base::Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The key id and sealed record of a post whose signature verifies.
std::optional<base::Json> verifiedPayload(const base::Json& post, push::PushSecrets& secrets) {
  // The body stays the string that arrived: the signature covers these bytes, and writing parsed
  // JSON out again could change spacing or key order.
  const std::string body = textAt(post, "body");
  const auto signature = base::decodeBase64(textAt(post, "signature"));
  if (body.empty() || !signature) return std::nullopt;
  auto request = base::parseJson(body);
  if (!request || !request->is_object()) return std::nullopt;
  const std::string keyID = textAt(*request, "key_id");
  const std::string sealed = textAt(*request, "sealed");
  if (!pushwire::isKeyId(keyID) || sealed.empty()) return std::nullopt;
  // The id is still unverified here and only picks the key to check against.
  auto host = secrets.host(keyID);
  if (!host || !*host) return std::nullopt;
  const std::string signed_ = push::PushWire::signingBytes("POST", pushwire::kPushPath, textAt(post, "time"),
                                                           textAt(post, "nonce"), body);
  if (!pushwire::crypto::ed25519Verify((*host)->signPublic, signed_, *signature)) return std::nullopt;
  return base::Json{{"k", keyID}, {"s", sealed}};
}

}  // namespace

std::expected<NoticeContent, Dropped> noticeFromChannel(std::string_view message, push::PushSecrets& secrets) {
  auto parsed = base::parseJson(message);
  if (!parsed || !parsed->is_object()) return std::unexpected(Dropped::notANotice);
  auto post = parsed->find("post");
  if (post == parsed->end() || !post->is_object()) return std::unexpected(Dropped::notANotice);
  auto payload = verifiedPayload(*post, secrets);
  // Bad Base64, an unknown key id and a wrong signature all end here under one reason.
  if (!payload) return std::unexpected(Dropped::notSigned);
  NoticeContent content;
  content.userInfo = std::move(*payload);
  return content;
}

std::expected<NoticeContent, Dropped> openFromChannel(std::string_view message, push::PushSecrets& secrets,
                                                      const OpenerOptions& options) {
  auto opened = noticeFromChannel(message, secrets);
  if (opened) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    opened = openNotice(*opened, secrets, options, std::chrono::duration_cast<std::chrono::seconds>(now).count());
  }
  if (!opened && opened.error() != Dropped::notANotice)
    base::log(base::LogLevel::Info, "push", "a notice was dropped: " + std::string(droppedText(opened.error())));
  return opened;
}

base::Status showFromChannel(std::string_view message, push::PushSecrets& secrets, const OpenerOptions& options,
                             DesktopNotices& notices) {
  auto opened = openFromChannel(message, secrets, options);
  // A drop counts as success, since the returned status speaks for delivery alone.
  if (!opened) return {};
  return notices.deliver(*opened);
}

}  // namespace norvo::extension
