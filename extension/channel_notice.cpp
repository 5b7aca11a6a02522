#include "extension/channel_notice.h"

#include "base/base64.h"
#include "engine/host/pushwire/crypto.h"
#include "engine/host/pushwire/pushwire.h"
#include "push/push_wire.h"

namespace norvo::extension {
namespace {

std::string textAt(const base::Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The key id and sealed record of a post whose signature verifies.
std::optional<base::Json> verifiedPayload(const base::Json& post, push::PushSecrets& secrets) {
  const std::string body = textAt(post, "body");
  const auto signature = base::decodeBase64(textAt(post, "signature"));
  if (body.empty() || !signature) return std::nullopt;
  auto request = base::parseJson(body);
  if (!request || !request->is_object()) return std::nullopt;
  const std::string keyID = textAt(*request, "key_id");
  const std::string sealed = textAt(*request, "sealed");
  if (!isKeyID(keyID) || sealed.empty()) return std::nullopt;
  auto host = secrets.host(keyID);
  if (!host || !*host) return std::nullopt;
  const std::string signed_ = push::PushWire::signingBytes("POST", pushwire::kPushPath, textAt(post, "time"),
                                                           textAt(post, "nonce"), body);
  if (!pushwire::crypto::ed25519Verify((*host)->signPublic, signed_, *signature)) return std::nullopt;
  return base::Json{{"k", keyID}, {"s", sealed}};
}

}  // namespace

std::optional<NoticeContent> noticeFromChannel(std::string_view message, push::PushSecrets& secrets) {
  auto parsed = base::parseJson(message);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto alert = parsed->find("alert");
  if (alert == parsed->end() || !alert->is_object()) return std::nullopt;
  NoticeContent content;
  content.title = textAt(*alert, "title");
  content.body = textAt(*alert, "body");
  if (auto post = parsed->find("post"); post != parsed->end())
    if (auto payload = verifiedPayload(*post, secrets)) content.userInfo = std::move(*payload);
  return content;
}

}  // namespace norvo::extension
