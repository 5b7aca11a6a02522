/*
 * Turns member keys and pasted keys into tagged one-line texts, and works out which tagged lines
 * to add or remove so that a host matches its team. loginLine, listingLine and sentLine all end in
 * taggedLine, which filters the comment words and appends the tags that later tell whose line it
 * is. LetIn does the planning in a fixed order: first each current member key, judged through
 * standing, then the leftover groups from grouped, and last the split of what goes into removals
 * by member and by blob, which needs all the marking to be done.
 */
#include "hosts/host_line.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>

#include "base/base64.h"
#include "hosts/text.h"

namespace norvo::hosts {
namespace {

constexpr std::string_view kTagPrefix = "norvo-";

std::string commentPrefix(std::string_view groupName) { return "Tovrel team " + std::string(groupName) + ": "; }

// The words of a key text, the first two, or fewer when it has fewer.
std::vector<std::string> keyWords(std::string_view keyText) {
  std::vector<std::string> out = words(keyText);
  if (out.size() > 2) out.resize(2);
  return out;
}

// The word without C0 and C1 controls and the line and paragraph
// separators: names come from other people's records and must not end the
// line or steer a terminal that shows it. Bytes that are not UTF-8 stay.
std::string withoutControls(std::string_view word) {
  std::string out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const auto c = static_cast<unsigned char>(word[i]);
    if (c < 0x20 || c == 0x7F) continue;
    // At the end of the word this is 0, which neither test below accepts, so a cut-off sequence
    // stays as it is.
    const auto next = i + 1 < word.size() ? static_cast<unsigned char>(word[i + 1]) : 0;
    if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      ++i;
      continue;
    }
    // The two separators are E2 80 A8 and E2 80 A9 in UTF-8. Adding 2 here and 1 in the loop
    // header skips all three bytes, while a dash such as E2 80 94 is kept.
    if (c == 0xE2 && next == 0x80 && i + 2 < word.size() &&
        (static_cast<unsigned char>(word[i + 2]) == 0xA8 || static_cast<unsigned char>(word[i + 2]) == 0xA9)) {
      i += 2;
      continue;
    }
    out += word[i];
  }
  return out;
}

// A word that reads as the start of a key (an OpenSSH key type): in a
// comment it would make the line two keys, which hosts read otherwise and
// the core refuses.
bool opensAKey(std::string_view word) {
  return word.starts_with("ssh-") || word.starts_with("ecdsa-sha2-") || word.starts_with("sk-ssh-") ||
         word.starts_with("sk-ecdsa-");
}

// Whether a comment word may stand in a tagged line: not a tag, not a key's start.
bool commentWord(std::string_view word) { return !word.empty() && !word.starts_with(kTagPrefix) && !opensAKey(word); }

// `out` comes in holding the type and the blob, so these stay in front and are not filtered. The
// comment is split into words and joined again with single spaces, so a tab or line break inside a
// name becomes a space.
std::string taggedLine(std::vector<std::string> out, std::string_view comment, const Uuid& team,
                       std::string_view member, std::string_view device, std::string_view kind) {
  // Names come from other people's records: words that would forge a tag
  // or start a second key are left out, so the line is one key whatever a
  // device or a person is called.
  for (const std::string& word : words(comment)) {
    // Cleaning has to come before the test: a control byte in front of "norvo-team=x" would let it
    // pass as an ordinary word, and removing the byte afterwards would make it a tag. A word of
    // nothing but controls ends up empty and is dropped.
    std::string clean = withoutControls(word);
    if (commentWord(clean)) out.push_back(std::move(clean));
  }
  out.push_back("norvo-team=" + team.text());
  out.push_back("norvo-member=" + std::string(member));
  out.push_back("norvo-device=" + std::string(device));
  out.push_back("norvo-kind=" + std::string(kind));
  std::string line;
  for (const std::string& word : out) {
    if (!line.empty()) line += ' ';
    line += word;
  }
  return line;
}

// The blob plays no part, so a line with a former key of this device still counts as the member's
// own. standing and LetIn rely on this to notice a changed key.
bool isMemberLine(const HostLine& line, const TeamMemberKey& key, const TeamShare::Person& person) {
  return line.member == person.userID && line.device == key.deviceID;
}

void eraseAll(std::string& text, std::string_view piece) {
  // An empty piece is found at every position and erasing it changes nothing, so the loop below
  // would not end.
  if (piece.empty()) return;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) text.erase(at, piece.size());
}

// A removal's name: the line's comment without the prefix the app wrote.
// Lines carry the prefix as normalised words, so both forms are taken out.
std::string removalName(std::string comment, std::string_view groupName) {
  // The raw form matches when the group name is already in single-space words. For "Lab  B" with
  // two spaces the line on the host has one, and only the form rebuilt below matches.
  eraseAll(comment, commentPrefix(groupName));
  std::string normalised = "Tovrel team";
  for (const std::string& word : words(groupName))
    if (commentWord(withoutControls(word))) normalised += " " + withoutControls(word);
  eraseAll(comment, normalised + ": ");
  return comment;
}

}  // namespace

std::string keyFingerprint(std::string_view blobBytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(blobBytes.data(), blobBytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) std::abort();
  std::string text = base::encodeBase64(std::string_view(reinterpret_cast<const char*>(digest), length));
  // A 32-byte digest makes 44 base64 characters, the last of them '='. Without it 43 are left, 50
  // with the "SHA256:" in front.
  std::erase(text, '=');
  return "SHA256:" + text;
}

std::string HostLine::fingerprint(std::string_view blobBase64) {
  const auto bytes = base::decodeBase64(blobBase64);
  if (!bytes) return {};
  return keyFingerprint(*bytes);
}

std::string HostLine::commentName(std::string_view comment, std::string_view groupName) {
  return removalName(std::string(comment), groupName);
}

std::string HostLine::holderID(std::string_view member, std::string_view device) {
  return std::string(member) + "/" + std::string(device);
}

std::string HostLine::loginLine(const TeamMemberKey& key, const TeamShare::Person& person, const Uuid& team,
                                std::string_view groupName) {
  // Names are joined in raw, since taggedLine does the filtering. The tags carry the ids and not
  // the names, so renaming a person or device does not change whose line this is.
  return taggedLine(keyWords(key.key), commentPrefix(groupName) + person.displayName() + " on " + key.deviceName, team,
                    person.userID, key.deviceID, kLoginKind);
}

std::optional<std::string> HostLine::listingLine(const TeamMemberKey& key, const TeamShare::Person& person,
                                                 const Uuid& team, std::string_view groupName) {
  if (key.listingKey.empty()) return std::nullopt;
  return taggedLine(keyWords(key.listingKey),
                    commentPrefix(groupName) + person.displayName() + "'s listing on " + key.deviceName, team,
                    person.userID, key.deviceID, kListingKind);
}

bool HostLine::soundKeyText(std::string_view keyText) {
  const std::vector<std::string> all = words(keyText);
  if (all.size() < 2) return false;
  if (std::find(kSentKeyTypes.begin(), kSentKeyTypes.end(), all[0]) == kSentKeyTypes.end()) return false;
  const auto bytes = base::decodeBase64(all[1]);
  // The length field needs four bytes, and this test also keeps size() - 4 below from wrapping
  // round.
  if (!bytes || bytes->size() < 4) return false;
  std::size_t length = 0;
  // The blob opens with its type as a string: a four-byte length, high byte first, then the
  // characters. For "ssh-ed25519" the bytes 00 00 00 0B give 11, the size of that word.
  for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>((*bytes)[i]);
  return length == all[0].size() && bytes->size() - 4 >= length && bytes->compare(4, length, all[0]) == 0;
}

std::optional<std::string> HostLine::sentLine(std::string_view pasted, const Uuid& team, std::string_view groupName) {
  std::vector<std::string> all = words(pasted);
  if (all.size() < 2) return std::nullopt;
  if (std::find(kSentKeyTypes.begin(), kSentKeyTypes.end(), all[0]) == kSentKeyTypes.end()) return std::nullopt;
  // Serves twice: empty means the blob does not decode, and otherwise the part after "SHA256:"
  // becomes the device tag, so the same blob pasted again gets the same holder.
  const std::string print = fingerprint(all[1]);
  if (print.empty()) return std::nullopt;
  std::string pastedComment;
  for (std::size_t i = 2; i < all.size(); ++i) {
    if (!pastedComment.empty()) pastedComment += ' ';
    pastedComment += all[i];
  }
  if (all.size() == 2) pastedComment = "a key someone sent";
  all.resize(2);
  return taggedLine(std::move(all), commentPrefix(groupName) + pastedComment, team, kSentMember,
                    std::string_view(print).substr(std::string_view("SHA256:").size()), kLoginKind);
}

HostLine::SentKeys HostLine::sentLines(std::string_view pasted, const Uuid& team, std::string_view groupName) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // With `<=` an empty text, or the empty rest after a final line break, is visited once and
  // skipped for having no words. start is then size() + 1 and the loop ends.
  while (start <= pasted.size()) {
    std::size_t end = pasted.find('\n', start);
    if (end == std::string_view::npos) end = pasted.size();
    const std::string_view line = trimSpacesAndTabs(pasted.substr(start, end - start));
    start = end + 1;
    const std::vector<std::string> first = words(line);
    if (first.empty()) continue;
    // A key of a type not taken still starts a piece of its own, to be refused.
    const bool startsAKey = pieces.empty() ||
                            std::find(kSentKeyTypes.begin(), kSentKeyTypes.end(), first[0]) != kSentKeyTypes.end() ||
                            (first.size() >= 2 && !fingerprint(first[1]).empty());
    // The first line that has words starts a piece whatever it says, so pieces.back() below has
    // something to return. "hello" followed by a key line gives two pieces, the first refused and
    // the second taken.
    if (startsAKey) {
      pieces.emplace_back(line);
    } else {
      pieces.back() += "\n";
      pieces.back() += line;
    }
  }
  SentKeys out;
  for (const std::string& piece : pieces) {
    if (auto line = sentLine(piece, team, groupName)) {
      out.lines.push_back(std::move(*line));
    } else {
      out.refused.push_back(piece);
    }
  }
  return out;
}

std::vector<std::vector<HostLine>> HostLine::grouped(const std::vector<HostLine>& lines,
                                                     const std::vector<MemberPair>& members) {
  std::vector<std::vector<HostLine>> groups;
  for (const HostLine& line : lines) {
    const bool current = std::any_of(members.begin(), members.end(),
                                     [&](const MemberPair& m) { return isMemberLine(line, m.first, m.second); });
    if (current) continue;
    auto group = std::find_if(groups.begin(), groups.end(), [&](const std::vector<HostLine>& g) {
      return g.front().member == line.member && g.front().device == line.device;
    });
    if (group == groups.end()) {
      groups.push_back({line});
    } else if (line.kind == kLoginKind) {
      // Goes in front of the listing lines but also of earlier login lines, so logins 1 and 2 come
      // out as 2, 1. The group itself keeps the place where its first line was seen.
      group->insert(group->begin(), line);
    } else {
      group->push_back(line);
    }
  }
  return groups;
}

GroupTeam::Standing standing(const TeamMemberKey& key, const TeamShare::Person& person,
                             const std::vector<HostLine>& lines, const std::set<std::string>& present) {
  const std::string blob = key.keyBlob();
  bool any = false;
  for (const HostLine& line : lines) {
    if (!isMemberLine(line, key, person) || line.kind != HostLine::kLoginKind) continue;
    if (line.blob == blob) return GroupTeam::Standing::kOn;
    any = true;
  }
  // Asked before `any`, so an old login line together with the current blob elsewhere in the file
  // gives kElsewhere and not kChanged.
  if (present.contains(blob)) return GroupTeam::Standing::kElsewhere;
  return any ? GroupTeam::Standing::kChanged : GroupTeam::Standing::kOff;
}

GroupTeam::LetIn::LetIn(const std::vector<MemberPair>& members, const std::vector<HostLine>& lines,
                        const std::set<std::string>& present, const std::set<std::string>& wanted,
                        const std::set<std::string>& keep, const Uuid& team, std::string_view groupName) {
  std::vector<bool> goes(lines.size(), false);
  std::vector<std::size_t> goneInOrder;
  // goneInOrder records the order of marking, not the order on the host, and both the removals in
  // `changes` and removeTagged follow it. The flag keeps an index from being recorded twice.
  auto markGone = [&](std::size_t i) {
    if (goes[i]) return;
    goes[i] = true;
    goneInOrder.push_back(i);
  };
  std::set<std::string> added;

  for (const auto& [key, person] : members) {
    std::vector<std::size_t> own;
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (isMemberLine(lines[i], key, person)) own.push_back(i);
    // Wanted or not, nothing is added or marked for such a key, and its old lines stay too.
    if (standing(key, person, lines, present) == Standing::kElsewhere) continue;
    if (!wanted.contains(HostLine::holderID(person.userID, key.deviceID))) {
      for (std::size_t i : own) markGone(i);
      continue;
    }
    const std::string loginBlob = key.keyBlob();
    const std::string listingBlob = key.listingKeyBlob();
    bool loginOn = false;
    for (std::size_t i : own) {
      const HostLine& line = lines[i];
      // The blob is judged by the line's kind, so a line tagged as listing that holds the login
      // blob is marked as well.
      const std::string expected =
          line.kind == HostLine::kLoginKind ? loginBlob : line.kind == HostLine::kListingKind ? listingBlob : "";
      if (line.blob != expected) markGone(i);
      if (line.kind == HostLine::kLoginKind && line.blob == loginBlob) loginOn = true;
    }
    if (!loginOn) {
      add.push_back(HostLine::loginLine(key, person, team, groupName));
      added.insert(person.userID);
      changes.push_back({true, person.displayName() + " on " + key.deviceName, HostLine::fingerprint(loginBlob)});
    }
    // Looks among the blobs of the whole file and not just in `own`, so a listing key that stands
    // there under another tag, or none, is not added again.
    if (!listingBlob.empty() && !present.contains(listingBlob)) {
      if (auto line = HostLine::listingLine(key, person, team, groupName)) addListing.push_back(std::move(*line));
      added.insert(person.userID);
      changes.push_back(
          {true, person.displayName() + "'s listing on " + key.deviceName, HostLine::fingerprint(listingBlob)});
    }
  }

  for (const std::vector<HostLine>& group : HostLine::grouped(lines, members)) {
    if (keep.contains(group.front().holderID())) continue;
    // The groups hold copies, so each is traced back to an index by equality. Passing over marked
    // indices gives two identical lines one index each: the first copy takes 0, the second 1.
    for (const HostLine& line : group)
      for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == line && !goes[i]) {
          markGone(i);
          break;
        }
  }

  std::set<std::string> staying;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (!goes[i]) staying.insert(lines[i].member);
  for (std::size_t i : goneInOrder) {
    const HostLine& line = lines[i];
    changes.push_back({false, removalName(line.comment, groupName), HostLine::fingerprint(line.blob)});
    // Removal by member takes all lines that member has in the team, so it is used only if none
    // stays and none is added. All sent keys share one member name and therefore go by blob, or
    // removing one would take the others along.
    if (line.member == HostLine::kSentMember || staying.contains(line.member) || added.contains(line.member)) continue;
    if (std::find(removeMembers.begin(), removeMembers.end(), line.member) == removeMembers.end())
      removeMembers.push_back(line.member);
  }
  std::sort(removeMembers.begin(), removeMembers.end(), [](const std::string& a, const std::string& b) { return textBefore(a, b); });
  for (std::size_t i : goneInOrder) {
    const HostLine& line = lines[i];
    // Lines covered by a removal by member are not listed again by blob. If a member has two
    // devices and only one line goes, the member is in `staying` and that line's blob lands here.
    if (std::find(removeMembers.begin(), removeMembers.end(), line.member) != removeMembers.end()) continue;
    if (std::find(removeTagged.begin(), removeTagged.end(), line.blob) == removeTagged.end())
      removeTagged.push_back(line.blob);
  }
}

}  // namespace norvo::hosts
