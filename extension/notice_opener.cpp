#include "extension/notice_opener.h"

#include "base/base64.h"
#include "engine/host/pushwire/crypto.h"
#include "engine/host/pushwire/pushwire.h"
#include "platform/file_lock.h"
#include "push/push_content.h"
#include "push/push_wire.h"

namespace norvo::extension {
namespace {

std::optional<std::string> textOf(const base::Json& info, const char* key) {
  auto it = info.find(key);
  if (it == info.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string_view droppedText(Dropped reason) {
  switch (reason) {
    case Dropped::notANotice: return "it carries no host's notice";
    case Dropped::notSigned: return "its signature does not verify";
    case Dropped::unreadable: return "it cannot be opened";
    case Dropped::stale: return "it is stale";
    case Dropped::repeated: return "it was shown already";
  }
  return "it cannot be opened";
}

std::string shownLockPath(const std::string& dataFolder) { return dataFolder + "/push-shown.lock"; }

std::string pushIdentifier(std::string_view sealed) {
  return "push-" + pushwire::crypto::hex(pushwire::crypto::sha256(sealed));
}

std::expected<NoticeContent, Dropped> openNotice(const NoticeContent& arriving, push::PushSecrets& secrets,
                                                 const OpenerOptions& options, std::int64_t now) {
  const auto unreadable = std::unexpected(Dropped::unreadable);
  if (!arriving.userInfo.is_object()) return unreadable;
  const auto keyID = textOf(arriving.userInfo, "k");
  // The key id becomes part of an item's name: only the form registrations make is looked up.
  if (!keyID || !pushwire::isKeyId(*keyID)) return unreadable;
  const auto sealedText = textOf(arriving.userInfo, "s");
  if (!sealedText) return unreadable;
  const auto sealed = base::decodeBase64(*sealedText);
  if (!sealed) return unreadable;

  auto host = secrets.host(*keyID);
  if (!host || !*host) return unreadable;
  auto sealKey = secrets.existingSealKey();
  if (!sealKey || !*sealKey) return unreadable;
  auto notice = push::PushWire::open(*sealed, **sealKey, *keyID);
  if (!notice) return unreadable;

  {
    // A lock that cannot be had leaves the step unguarded rather than
    // refusing the notice: nothing is lost from view.
    platform::FileLock hold(options.shownLockPath);
    const auto last = secrets.lastShown(notice->keeper);
    if (!notice->isFresh(now, last)) return std::unexpected(Dropped::stale);
    // An equal time passes so that two notices of one second both show; the
    // very record shown last does not pass twice.
    const std::string digest = pushwire::crypto::hex(pushwire::crypto::sha256(*sealed));
    if (last && *last == notice->at && secrets.lastShownRecord(notice->keeper) == digest)
      return std::unexpected(Dropped::repeated);
    secrets.setLastShown(notice->at, notice->keeper);
    secrets.setLastShownRecord(digest, notice->keeper);
  }

  const push::PushContent content(*notice, **host);
  NoticeContent out;
  out.identifier = pushIdentifier(*sealed);
  out.title = content.title;
  out.body = content.body;
  out.threadIdentifier = content.threadIdentifier;
  out.targetContentIdentifier = content.targetContentIdentifier;
  out.userInfo = base::Json{{"hostRef", (*host)->hostRef}, {"keeper", notice->keeper}, {"state", notice->state}};
  return out;
}

}  // namespace norvo::extension
