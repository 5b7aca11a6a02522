/*
 * Works out what the sharing screens offer and say, and checks invitation links. An invitation is
 * the service's own web link behind the app's scheme: one function adds the prefix, and its
 * counterpart strips it and accepts just one exact shape. Opening a link goes through TeamSharing,
 * whose answer becomes either a failure sentence or an offer handed to the caller. Exporting a
 * share goes through sync unless one is already held.
 */
#include "connect/team_invite.h"

#include <algorithm>
#include <cctype>

#include "connect/app_sync.h"

namespace norvo::connect {
namespace {

// The length must match exactly, so a shortened or extended value fails, and so do capital hex
// digits.
bool isLowerHex(std::string_view text, std::size_t size) {
  return text.size() == size &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The service's invitation ids and secrets: 8 and 16 bytes in hex.
constexpr std::size_t kInviteIDHex = 16;
constexpr std::size_t kInviteSecretHex = 32;

// Tests characters and does not parse: "a.example:8443" and "[::1]:80" pass, while a slash, "@" or
// "%" fails. Empty text is ruled out first, since std::all_of is true for an empty range.
bool isHostPort(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == ':' || c == '[' || c == ']';
  });
}

}  // namespace

std::vector<TeamActionItem> teamActionItems(const hosts::HostGroup& group, const hosts::HostBook& book,
                                            const AppSync* sync, bool deviceKey) {
  using Kind = TeamActionItem::Kind;
  // sync is tested for null before it is used. A group filled by a cloud account gets no sharing
  // actions either.
  if (sync == nullptr || sync->cloud() == nullptr || !sync->enabled() || book.cloudOfGroup(group.id) != nullptr)
    return {};
  const auto found = book.teams.find(group.id);
  // Three cases follow: null means not shared, a team without an owner is the user's own, and one
  // with an owner belongs to somebody else.
  const hosts::GroupTeam* team = found == book.teams.end() ? nullptr : &found->second;
  std::vector<TeamActionItem> items;
  if (team && !team->owner.empty()) {
    // A member who cannot edit has to ask for access, so sending the key is offered, provided this
    // device has one.
    if (!team->canEdit() && deviceKey)
      items.push_back({Kind::kSendMyKey, "Send My Key\u2026", "key", "", false, std::nullopt});
    items.push_back({Kind::kLeave, "Leave Team\u2026", "rectangle.portrait.and.arrow.right", "", true,
                     TeamPresentation::kLeave});
    return items;
  }
  items.push_back({Kind::kShare, team ? "Manage Sharing\u2026" : "Share\u2026", "person.2", "group.share", false,
                   TeamPresentation::kShare});
  // Stopping makes sense only once a share exists, whereas the item above appears either way under
  // a different title.
  if (team) items.push_back({Kind::kStop, "Stop Sharing\u2026", "person.2.slash", "", true, TeamPresentation::kStop});
  return items;
}

SentKey sentKey(const std::string& groupName, const std::string& appName, const std::string& authorizedKey) {
  return SentKey{"My key for " + groupName,
                 "This is my device's key for " + groupName + " in " + appName + ". In " + appName +
                     ", open a host's Who May Log In\u2026 and paste it there.",
                 authorizedKey};
}

// Falls back from name to contact to a fixed word, so the result is not empty.
std::string SharePerson::displayName() const {
  if (!name.empty()) return name;
  if (!contact.empty()) return contact;
  return "someone";
}

std::string SharePerson::standing() const {
  if (owner) return "owner";
  return std::string(canChange ? "can change" : "can view") + (joined ? " \u00B7 joined" : " \u00B7 invited");
}

InvitationQuestion invitationQuestion(const InvitationOffer& offer, const std::string& appName) {
  std::string inviter = offer.inviterName;
  // A name N with a contact C reads "N (C)", a contact alone reads "C", and with neither the
  // question says "Someone".
  if (!offer.inviterContact.empty())
    inviter = inviter.empty() ? offer.inviterContact : inviter + " (" + offer.inviterContact + ")";
  if (inviter.empty()) inviter = "Someone";
  const std::string group = offer.groupName.empty() ? "a group of hosts" : "\u201C" + offer.groupName + "\u201D";
  return InvitationQuestion{
      "Join " + (offer.groupName.empty() ? std::string("the team") : offer.groupName) + "?",
      inviter + " invites you to " + group + (offer.canChange ? ", to change" : ", to view") +
          ". Its hosts, with their addresses, jump hosts and agent forwarding, join your hosts in " + appName +
          ". Join only if you know who sent this link."};
}

std::string invitationLink(const std::string& serviceLink) {
  return std::string(kInvitationScheme) + ":" + serviceLink;
}

// Returns the service's link without the app's prefix. The part after "/invite/" must be 16 hex
// digits, a dot and 32 hex digits with nothing following, so a link with a query or a missing last
// digit is refused.
base::Result<std::string> serviceLinkOf(std::string_view link) {
  const std::string prefix = std::string(kInvitationScheme) + ":";
  if (!link.starts_with(prefix)) return base::fail("this link is not an invitation");
  std::string_view rest = link.substr(prefix.size());
  std::string_view afterScheme;
  if (rest.starts_with("https://")) {
    afterScheme = rest.substr(8);
  } else if (rest.starts_with("http://")) {
    afterScheme = rest.substr(7);
  } else {
    return base::fail("this link is not an invitation");
  }
  const auto at = afterScheme.find("/invite/");
  // Without "/invite/" the token stays empty: npos + 8 would wrap round to 7 and cut from the
  // wrong place.
  const std::string_view token = at == std::string_view::npos ? std::string_view() : afterScheme.substr(at + 8);
  const auto dot = token.find('.');
  // The host part ends at the first "/invite/" and may hold no slash, so a path in front of it is
  // refused. A dot at the very end leaves an empty secret, which fails the length test.
  if (at == std::string_view::npos || !isHostPort(afterScheme.substr(0, at)) || dot == std::string_view::npos ||
      !isLowerHex(token.substr(0, dot), kInviteIDHex) || !isLowerHex(token.substr(dot + 1), kInviteSecretHex))
    return base::fail("this link is not an invitation, or it was cut short");
  return std::string(rest);
}

std::string originOf(std::string_view serviceLink) {
  const auto scheme = serviceLink.find("://");
  if (scheme == std::string_view::npos) return std::string(serviceLink);
  const auto path = serviceLink.find('/', scheme + 3);
  return std::string(serviceLink.substr(0, path));
}

// Turns "link expired" into "Link expired."; a full stop already there is not doubled.
std::string sentenceOf(const base::Error& error) {
  std::string text = error.text();
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  if (!text.ends_with('.')) text += ".";
  return text;
}

// The callback holds sharing by reference, so sharing must still exist when the answer arrives.
// ask is moved into the callback and runs only for a successful offer.
void openInvitationLink(TeamSharing& sharing, const std::string& link,
                        std::function<void(const InvitationOffer&)> ask) {
  sharing.openInvitation(link, [&sharing, ask = std::move(ask)](base::Result<InvitationOffer> offer) {
    if (!offer) return sharing.setAcceptFailure(sentenceOf(offer.error()));
    ask(*offer);
  });
}

const SharingOptions& TeamInvite::sharingOptions() {
  // A single static object, so the returned reference stays valid after the call.
  static const SharingOptions options{};
  return options;
}

void TeamInvite::exported(TeamSharing::Done<PreparedShare> done) {
  // A share already held is passed on at once, before this call returns, without asking sync
  // again. Otherwise done is handed over to sync and must not be used here afterwards.
  if (share_) return done(*share_);
  sync_.share(group_, std::move(done));
}

}  // namespace norvo::connect
