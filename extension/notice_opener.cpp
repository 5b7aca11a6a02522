#include "extension/notice_opener.h"

#include <algorithm>

#include "base/base64.h"
#include "engine/host/pushwire/crypto.h"
#include "extension/file_lock.h"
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

bool isKeyID(std::string_view keyID) {
  return keyID.size() == 32 &&
         std::ranges::all_of(keyID, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string shownLockPath(const std::string& dataFolder) { return dataFolder + "/push-shown.lock"; }

std::optional<NoticeContent> openNotice(const NoticeContent& arriving, push::PushSecrets& secrets,
                                        const OpenerOptions& options, std::int64_t now) {
  if (!arriving.userInfo.is_object()) return std::nullopt;
  const auto keyID = textOf(arriving.userInfo, "k");
  // The key id becomes part of an item's name: only the form registrations make is looked up.
  if (!keyID || !isKeyID(*keyID)) return std::nullopt;
  const auto sealedText = textOf(arriving.userInfo, "s");
  if (!sealedText) return std::nullopt;
  const auto sealed = base::decodeBase64(*sealedText);
  if (!sealed) return std::nullopt;

  auto host = secrets.host(*keyID);
  if (!host || !*host) return std::nullopt;
  auto sealKey = secrets.existingSealKey();
  if (!sealKey || !*sealKey) return std::nullopt;
  auto notice = push::PushWire::open(*sealed, **sealKey, *keyID);
  if (!notice) return std::nullopt;

  {
    // A lock that cannot be had leaves the step unguarded rather than
    // refusing the notice: nothing is lost from view.
    FileLock hold(options.shownLockPath);
    const auto last = secrets.lastShown(notice->keeper);
    if (!notice->isFresh(now, last)) return std::nullopt;
    // An equal time passes so that two notices of one second both show; the
    // very record shown last does not pass twice.
    const std::string digest = pushwire::crypto::hex(pushwire::crypto::sha256(*sealed));
    if (last && *last == notice->at && secrets.lastShownRecord(notice->keeper) == digest) return std::nullopt;
    secrets.setLastShown(notice->at, notice->keeper);
    secrets.setLastShownRecord(digest, notice->keeper);
  }

  const push::PushContent content(*notice, **host);
  NoticeContent out = arriving;
  out.title = content.title;
  out.body = content.body;
  out.threadIdentifier = content.threadIdentifier;
  out.targetContentIdentifier = content.targetContentIdentifier;
  out.userInfo = base::Json{{"hostRef", (*host)->hostRef}, {"keeper", notice->keeper}, {"state", notice->state}};
  return out;
}

}  // namespace norvo::extension
