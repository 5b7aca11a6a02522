/*
 * Works out which team members' keys go onto or come off one saved host, and sends the result as
 * host key requests. A read fills tagged_ and present_ with what the host holds; the user's
 * choices sit in wanted_, keep_ and pasted_; letIn compares the two, and save sends the difference
 * as one request. Until a read succeeds tagged_ is unset and nothing can be saved. Callbacks hold
 * the sheet alive until their answer comes, and whichever of save or cancel ends the sheet first
 * calls done_, once.
 */
#include "connect/let_in_sheet.h"

#include <algorithm>
#include <utility>

#include "connect/connect_model.h"
#include "connect/destination_text.h"
#include "hosts/text.h"
#include "session/terminal_session.h"

namespace norvo::connect {
namespace {

using hosts::GroupTeam;
using hosts::HostLine;
using hosts::MemberPair;

// A static list, so that callers can bind a reference to it while the host is unread, without a
// copy or a dangling temporary.
const std::vector<HostLine>& noLines() {
  static const std::vector<HostLine> none;
  return none;
}

// Both key texts of a member key can be written into a line as they stand.
bool letInKeyIsSound(const hosts::TeamMemberKey& key) {
  return HostLine::soundKeyText(key.key) && (key.listingKey.empty() || HostLine::soundKeyText(key.listingKey));
}

// Built from person and device, not from the key, so a switch still fits its pair after the
// device's key changes.
std::string pairID(const MemberPair& pair) { return HostLine::holderID(pair.second.userID, pair.first.deviceID); }

bool isKeyType(std::string_view word) {
  return std::find(HostLine::kSentKeyTypes.begin(), HostLine::kSentKeyTypes.end(), word) != HostLine::kSentKeyTypes.end();
}

// Why a key text of a member's record cannot be put on a host: options
// before the key (a command, say), or no public key of a kind a host takes.
std::string unsoundWhy(std::string_view keyText, std::string_view what) {
  const std::vector<std::string> all = hosts::words(keyText);
  // Words before the first key type count as options. In "no-pty ssh-ed25519 AAAA" the type is the
  // second word, so "no-pty" is reported; a text without a known type gets the plain message at
  // the end.
  const auto type = std::find_if(all.begin(), all.end(), isKeyType);
  if (!all.empty() && type != all.end() && type != all.begin()) {
    // Someone else's text, shown as text: at most a line of it.
    constexpr std::size_t kShown = 60;
    std::string options;
    for (auto it = all.begin(); it != type; ++it) options += (options.empty() ? "" : " ") + *it;
    if (options.size() > kShown) {
      // The limit is in bytes, so the cut may fall inside a UTF-8 character. If byte 60 continues
      // a character that starts at byte 59, the cut moves back to 59 and drops that character
      // whole.
      std::size_t cut = kShown;
      while (cut > 0 && (static_cast<unsigned char>(options[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
      options = options.substr(0, cut) + "\u2026";
    }
    return "Its " + std::string(what) + " carries options before the key (" + options +
           "); a member's key is put on a host as a plain key only.";
  }
  return "Its " + std::string(what) + " is not a public key of a kind a host takes.";
}

// The fingerprint of the blob after the key's type, wherever the type stands.
std::string fingerprintIn(std::string_view keyText) {
  const std::vector<std::string> all = hosts::words(keyText);
  // Stops one word early, so a key type at the very end, with no blob after it, gives an empty
  // fingerprint.
  for (std::size_t i = 0; i + 1 < all.size(); ++i)
    if (isKeyType(all[i])) return HostLine::fingerprint(all[i + 1]);
  return {};
}

}  // namespace

// Sheets must be created here, owned by a shared_ptr, because read and save call shared_from_this.
std::shared_ptr<LetInSheet> LetInSheet::make(hosts::SavedHost host, ConnectModel& connect, Send send,
                                             std::function<void()> done) {
  return std::shared_ptr<LetInSheet>(new LetInSheet(std::move(host), connect, std::move(send), std::move(done)));
}

LetInSheet::LetInSheet(hosts::SavedHost host, ConnectModel& connect, Send send, std::function<void()> done)
    : host_(std::move(host)), connect_(connect), send_(std::move(send)), done_(std::move(done)) {}

const hosts::HostBook& LetInSheet::book() const { return connect_.book(); }

// Empty both for a host without a group and for a group id the book no longer holds.
std::string LetInSheet::groupName() const {
  if (!host_.groupID) return {};
  const hosts::HostGroup* group = book().group(*host_.groupID);
  return group ? group->name : std::string();
}

const GroupTeam* LetInSheet::team() const { return book().teamOf(host_); }

std::string LetInSheet::account() const { return destinationKey(connect_.destination(host_)); }

// Worked out afresh from the book on each call, so it follows team changes. A pair with an unsound
// login or listing key is left out here and turns up in notOffered with a reason.
std::vector<MemberPair> LetInSheet::offered() const {
  std::vector<MemberPair> out;
  const GroupTeam* t = team();
  if (!t) return out;
  for (auto& pair : t->memberKeysApartFrom(connect_.deviceID()).withPerson)
    if (letInKeyIsSound(pair.first)) out.push_back(std::move(pair));
  return out;
}

std::vector<LetInSheet::NotOffered> LetInSheet::notOffered() const {
  std::vector<NotOffered> out;
  const GroupTeam* t = team();
  if (!t) return out;
  auto split = t->memberKeysApartFrom(connect_.deviceID());
  for (auto& key : split.withoutPerson) {
    // Taken before the key is moved into the entry; afterwards its text could be gone.
    std::string print = fingerprintIn(key.key);
    out.push_back({std::move(key),
                   "The sync service cannot say this key is its device's own: someone else changed it, or who "
                   "published it is no longer in " +
                       groupName() + ".",
                   std::move(print)});
  }
  for (auto& pair : split.withPerson) {
    if (letInKeyIsSound(pair.first)) continue;
    // The pair is known to be unsound, so a sound login key means the listing key is at fault. The
    // reason names that one, but the fingerprint shown is still the login key's.
    const bool loginSound = HostLine::soundKeyText(pair.first.key);
    std::string why = loginSound ? unsoundWhy(pair.first.listingKey, "listing key") : unsoundWhy(pair.first.key, "key");
    std::string print = fingerprintIn(pair.first.key);
    out.push_back({std::move(pair.first), std::move(why), std::move(print)});
  }
  return out;
}

// Before the first answer this judges the pair against no lines and an empty present_.
GroupTeam::Standing LetInSheet::standing(const MemberPair& pair) const {
  return hosts::standing(pair.first, pair.second, tagged_ ? *tagged_ : noLines(), present_);
}

// Lines tagged for this person and device that hold another key than the current one: with lines
// for blobs A and B on the host and B current, A is returned.
std::vector<HostLine> LetInSheet::oldLines(const MemberPair& pair) const {
  std::vector<HostLine> out;
  if (!tagged_) return out;
  const std::string blob = pair.first.keyBlob();
  for (const HostLine& line : *tagged_)
    if (line.member == pair.second.userID && line.device == pair.first.deviceID && line.blob != blob)
      out.push_back(line);
  return out;
}

bool LetInSheet::isWanted(const MemberPair& pair) const { return wanted_.contains(pairID(pair)); }

std::vector<std::vector<HostLine>> LetInSheet::otherLines() const {
  return HostLine::grouped(tagged_ ? *tagged_ : noLines(), offered());
}

// A group goes by its first line's holder id, the same id setKept stores.
bool LetInSheet::isKept(const std::vector<HostLine>& group) const {
  return !group.empty() && keep_.contains(group.front().holderID());
}

std::optional<std::string> LetInSheet::pastedLine() const {
  if (!host_.groupID) return std::nullopt;
  return HostLine::sentLine(pasted_, *host_.groupID, groupName());
}

// An unread host gives an empty change, so it is not mistaken for a host that holds no lines.
GroupTeam::LetIn LetInSheet::letIn() const {
  if (!tagged_ || !host_.groupID) return {};
  return GroupTeam::LetIn(offered(), *tagged_, present_, wanted_, keep_, *host_.groupID, groupName());
}

std::vector<GroupTeam::Change> LetInSheet::shownChanges() const {
  std::vector<GroupTeam::Change> out;
  if (auto line = pastedLine()) {
    const std::vector<std::string> pieces = hosts::words(*line);
    // The blob is taken from the second word, after the key type; at() throws if there is none.
    out.push_back({true, "the key someone sent", HostLine::fingerprint(pieces.at(1))});
  }
  for (auto& change : letIn().changes) out.push_back(std::move(change));
  return out;
}

// Covers login and listing keys and skips empty blobs: two members, one of them with a listing
// key, give three.
std::vector<std::string> LetInSheet::checkBlobs() const {
  std::vector<std::string> out;
  for (const auto& [key, person] : offered()) {
    for (std::string blob : {key.keyBlob(), key.listingKeyBlob()})
      if (!blob.empty()) out.push_back(std::move(blob));
  }
  return out;
}

// save repeats the first two conditions but not the last, so a caller must ask here to avoid
// sending a request that changes nothing.
bool LetInSheet::canSave() const { return tagged_ && !saving_ && (!letIn().isEmpty() || pastedLine()); }

// Dereferences the group id unchecked, so callers must first make sure the host has a group, as
// read and save do.
cv1::HostKeys LetInSheet::request() const {
  cv1::HostKeys out;
  *out.mutable_destination() = connect_.destination(host_);
  for (const auto& blob : checkBlobs()) out.add_check(blob);
  out.set_team(host_.groupID->text());
  return out;
}

void LetInSheet::appear() {
  connect_.teamLooked(host_.groupID);
  load();
}

// A full load sets the switches from the host and shows a failure; the reread after a failed save
// does neither.
void LetInSheet::load() { read(true, true); }

void LetInSheet::read(bool resetSwitches, bool showError) {
  if (!host_.groupID) return;
  send_(request(), [self = shared_from_this(), resetSwitches, showError](const cv1::HostKeysDone& answer) {
    if (!answer.error().empty()) {
      // A failed read leaves tagged_ and present_ as they were, so an earlier good answer still
      // counts.
      if (!showError) return;
      self->failure_ = answer.error();
      self->notify();
      return;
    }
    // Must come before the reset, since standing and otherLines work from what the answer stores.
    self->takeAnswer(answer);
    if (resetSwitches) {
      // Switches start on for members whose key stands as on or changed, and off for the rest.
      self->wanted_.clear();
      for (const MemberPair& pair : self->offered()) {
        const auto standing = self->standing(pair);
        if (standing == GroupTeam::Standing::kOn || standing == GroupTeam::Standing::kChanged)
          self->wanted_.insert(pairID(pair));
      }
      // Of the other lines, groups under the sent-key member start as kept and the rest do not.
      // front() relies on no group being empty.
      self->keep_.clear();
      for (const auto& group : self->otherLines())
        if (group.front().member == HostLine::kSentMember) self->keep_.insert(group.front().holderID());
    }
    self->notify();
  });
}

// Replaces what was known instead of adding to it. Setting tagged_, even to an empty list, is what
// marks the host as read.
void LetInSheet::takeAnswer(const cv1::HostKeysDone& answer) {
  present_ = std::set<std::string>(answer.present().begin(), answer.present().end());
  std::vector<HostLine> lines;
  lines.reserve(answer.tagged_size());
  for (const auto& t : answer.tagged()) lines.push_back({t.member(), t.device(), t.kind(), t.blob(), t.comment()});
  tagged_ = std::move(lines);
}

void LetInSheet::setWanted(const MemberPair& pair, bool on) {
  // insert and erase report whether the set really changed, so setting a switch to its present
  // state notifies nobody.
  const bool changed = on ? wanted_.insert(pairID(pair)).second : wanted_.erase(pairID(pair)) > 0;
  if (changed) notify();
}

void LetInSheet::setKept(const std::vector<HostLine>& group, bool on) {
  if (group.empty()) return;
  const std::string id = group.front().holderID();
  const bool changed = on ? keep_.insert(id).second : keep_.erase(id) > 0;
  if (changed) notify();
}

void LetInSheet::setPasted(std::string text) {
  if (text == pasted_) return;
  pasted_ = std::move(text);
  notify();
}

void LetInSheet::save() {
  if (!tagged_ || !host_.groupID || saving_) return;
  // Change and request are both built before the state is touched, so they describe the same
  // choices.
  const GroupTeam::LetIn change = letIn();
  cv1::HostKeys ask = request();
  for (const auto& line : change.add) ask.add_add(line);
  if (auto line = pastedLine()) ask.add_add(*line);
  for (const auto& line : change.addListing) ask.add_add_listing(line);
  for (const auto& member : change.removeMembers) ask.add_remove_members(member);
  for (const auto& blob : change.removeTagged) ask.add_remove_tagged(blob);
  // Set before sending: it stops a second save, and a sender may answer before it returns, as
  // hostKeysThrough does when the session is gone. Set afterwards, it would undo the callback's
  // reset and block saving for good.
  saving_ = true;
  failure_.reset();
  notify();
  send_(std::move(ask), [self = shared_from_this()](const cv1::HostKeysDone& answer) {
    self->saving_ = false;
    if (answer.error().empty()) {
      self->notify();
      self->close();
      return;
    }
    // The reread that follows does not touch failure_, so this message stays in view.
    self->failure_ = answer.error();
    self->notify();
    // What the host holds after the attempt; the user's switches stay.
    self->read(false, false);
  });
}

void LetInSheet::cancel() { close(); }

// Once only: a save's answer that comes after Cancel must not close a
// sheet opened since.
void LetInSheet::close() {
  if (closed_) return;
  // Set before done_ runs, so a callback that leads back here finds the sheet already closed.
  closed_ = true;
  if (done_) done_();
}

// The sender holds the session weakly and so does not keep it alive. Once it is gone, the answer
// comes at once, inside the call, as an error with the request's own id, and callers handle it
// like any other failure.
LetInSheet::Send hostKeysThrough(std::weak_ptr<session::TerminalSession> session) {
  return [session = std::move(session)](cv1::HostKeys request, LetInSheet::Answer answer) {
    if (auto held = session.lock()) return held->hostKeys(std::move(request), std::move(answer));
    cv1::HostKeysDone gone;
    gone.set_request_id(request.request_id());
    gone.set_error(std::string(session::kCoreNotRunning));
    answer(gone);
  };
}

}  // namespace norvo::connect
