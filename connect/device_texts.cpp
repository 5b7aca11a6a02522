/*
 * Turns device records, standings and removal outcomes into the sentences the interface shows, and
 * builds the confirmation dialogs. The functions keep no state and take dates through the caller's
 * formatter. Short lines are reused inside longer texts, so the final period matters: takenOffLine
 * ends with one, while loginKeyLine leaves it to its caller. The dialogs all go through
 * deviceConfirmation and differ in wording, tone and kind of action; the work itself happens in
 * the confirm function they are given.
 */
#include "connect/device_texts.h"

#include <utility>

#include "hosts/key_names.h"

namespace norvo::connect {
namespace {

using Content = kit::DialogContent;

// Cancel comes first and the confirming action second, an order the tests rely on by index. The
// dialog takes over the confirm function, so whatever that captures by reference must outlive the
// dialog.
Content deviceConfirmation(Content::Glyph glyph, std::string title, std::vector<std::string> paragraphs,
                           std::string confirmTitle, Content::Action::Kind kind, std::function<void()> confirm) {
  Content content(std::move(glyph), std::move(title),
                  {{"Cancel", Content::Action::Kind::kSecondary, [](const std::string&) {}},
                   {std::move(confirmTitle), kind, [confirm = std::move(confirm)](const std::string&) {
                      // An empty confirm is allowed and makes the button do nothing; calling an
                      // empty std::function would throw.
                      if (confirm) confirm();
                    }}});
  content.paragraphs = std::move(paragraphs);
  return content;
}

}  // namespace

// Has no period at the end, because it stands alone as a line and also inside the approve dialog,
// which adds its own.
std::string loginKeyLine(const hosts::UserDevice& device) {
  if (device.loginKey.empty()) return "Login key not published: the device has not run this version yet";
  return "Login key " + hosts::keyAlgorithmName(device.loginKey) + " · " +
         hosts::publicKeyFingerprint(device.loginKey);
}

std::optional<std::string> listingKeyLine(const hosts::UserDevice& device) {
  if (device.listingKey.empty()) return std::nullopt;
  return "Listing key " + hosts::publicKeyFingerprint(device.listingKey);
}

// A full sentence with its period, such as "Taken off your hosts on <60> from Studio."; an empty
// revokedBy leaves out the "from" part.
std::string takenOffLine(const hosts::RevokedKey& revoked, const DateText& dateText) {
  std::string line = "Taken off your hosts on " + dateText(revoked.revoked);
  if (!revoked.revokedBy.empty()) line += " from " + revoked.revokedBy;
  return line + ".";
}

// Approval is asked first, then revocation; a standing with neither is waiting. An approval
// without a device name drops the name and keeps the date, as in "Approved on <50>".
std::string standingLine(const hosts::DeviceStanding& standing, const DateText& dateText) {
  if (const auto* approval = standing.approval()) {
    if (approval->approvedBy.empty()) return "Approved on " + dateText(approval->approved);
    return "Approved from " + approval->approvedBy + " on " + dateText(approval->approved);
  }
  if (const auto* revoked = standing.revocation()) return takenOffLine(*revoked, dateText);
  return "Waiting for your approval";
}

std::string outcomeLine(const DeviceRemoval::Outcome& outcome) {
  using Case = DeviceRemoval::Outcome::Case;
  // There is no default case, so a compiler that checks enum switches can point here when a new
  // outcome is added.
  switch (outcome.state) {
    case Case::removed:
      return outcome.lines == 1 ? "Taken off: 1 line" : "Taken off: " + std::to_string(outcome.lines) + " lines";
    // DeviceRemoval stores failures as ready sentences, so the text is shown unchanged.
    case Case::failed: return outcome.failure;
    case Case::waiting: return "Waiting";
    case Case::working: return "Logging in and taking its keys off…";
    case Case::notThere: return "Its keys were not there";
  }
  // Not reached for the named cases; it gives the function a return value on every path.
  return {};
}

std::string hostCountText(std::size_t count) {
  return count == 1 ? "1 host" : std::to_string(count) + " hosts";
}

std::string shownDeviceName(const hosts::UserDevice& device) {
  return device.deviceName.empty() ? "A device" : device.deviceName;
}

// Running is checked first: during a retry, hosts that failed earlier may still be counted, and
// the footer should tell of progress. With 2 failures it reads "Taking its keys off" while the
// pass runs and warns about the marked hosts once it ends.
std::string removalFooter(bool running, std::size_t failedCount) {
  if (running) return "Taking its keys off, one host after another.";
  if (failedCount > 0)
    return "Its keys may still be on the hosts marked so. Any of your devices takes them off at its next login "
           "there; or try again once you can log in.";
  return "Its keys are on none of these hosts now.";
}

// Button titles capitalise "Host", so hostCountText, which writes "1 host", can't be used here.
std::string retryTitle(std::size_t failedCount) {
  return "Try Again on " + (failedCount == 1 ? std::string("1 Host") : std::to_string(failedCount) + " Hosts");
}

std::string thisDeviceTakenOffText(const hosts::RevokedKey& revoked, const DateText& dateText) {
  // takenOffLine already closes its sentence, so the text added here starts with a space.
  return takenOffLine(revoked, dateText) +
         " Its keys came out of your hosts' authorized_keys and go on none again. If that was not you, remove the "
         "devices you do not know from your sync account: someone else is signed in to it.";
}

std::string thisDeviceWaitingText(const std::string& deviceName) {
  return "Open Keys on another of your devices and approve " + deviceName +
         ". Until then your other devices do not put this device's listing key on your hosts; it logs in to them as "
         "before.";
}

// hostCount stands between commas, as in "each host in your book, 1 host, one after another".
// checkName must fit after "may ask for" and before "or its password", so it carries its own
// article, as "the device's password" does.
Content removeDeviceDialog(const hosts::UserDevice& device, std::size_t hostCount, const std::string& checkName,
                           std::function<void()> confirm) {
  return deviceConfirmation(
      {"!", Content::Tone::kError}, "Remove " + device.deviceName + " from every host?",
      {"Its keys come out of the authorized_keys of each host in your book, " + hostCountText(hostCount) +
           ", one after another, and your other devices take them off any host they log in to. Each host may ask "
           "for " +
           checkName +
           " or its password. The keys never go on a host again: to use the device again, it makes new keys and "
           "you approve it.",
       "Remove it from your sync account too, from This Device on another of your devices (“Sign Out…” there, or "
       "the service's device removal): whoever holds it may be signed in to your account. A host not in your book "
       "is not changed."},
      "Remove from Every Host", Content::Action::Kind::kDestructiveFill, std::move(confirm));
}

// The login key line sits in the first paragraph with a period added here. For a device without a
// login key the same place says that none is published, so the dialog works for both.
Content approveDeviceDialog(const hosts::UserDevice& device, std::function<void()> confirm) {
  return deviceConfirmation(
      {"?", Content::Tone::kTint}, "Approve " + device.deviceName + "?",
      {"Your devices will put its listing key on your hosts, so it lists the shells running there with their names "
       "and last lines. " +
           loginKeyLine(device) + ".",
       "Approve it only if it is in your hands: a device of someone signed in to your sync account would wait here "
       "too."},
      "Approve", Content::Action::Kind::kPrimary, std::move(confirm));
}

// Takes no device, since it speaks of the one it is shown on. The destructive style fits what the
// text announces: every other device loses its keys on the hosts.
Content startOverDialog(std::function<void()> confirm) {
  return deviceConfirmation(
      {"!", Content::Tone::kError}, "Start over from this device?",
      {"Only when none of your approved devices is at hand: the one that could approve this device was lost.",
       "Every other device's keys are taken off your hosts, at the next login to each, and this device is approved. "
       "Each of them then makes new keys, and you approve it from here."},
      "Start Over", Content::Action::Kind::kDestructiveFill, std::move(confirm));
}

// The old keys are gone for good after this, so the text names the two steps that follow: approval
// from another device, then one login with a password at each host.
Content makeNewKeysDialog(std::function<void()> confirm) {
  return deviceConfirmation(
      {"?", Content::Tone::kTint}, "Make new keys for this device?",
      {"Its old keys are deleted from this device for good. Then approve it from another of your devices, and log "
       "in to each host once with its password, which adds the new key there."},
      "Make New Keys", Content::Action::Kind::kPrimary, std::move(confirm));
}

}  // namespace norvo::connect
