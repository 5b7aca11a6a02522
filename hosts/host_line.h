// Tagged key lines: how a team's member keys get into the authorized_keys
// file of the hosts of a shared group, and how the app finds its own lines
// there again.
//
// Every line the app writes for a team is one line of single-space words:
//
//   <type> <blob> <comment words…> norvo-team=<group id> norvo-member=<account>
//       norvo-device=<device id> norvo-kind=<login|listing>
//
// The comment never holds a word starting with "norvo-", a word that opens
// a key (an OpenSSH key type such as "ssh-ed25519"), nor a control character
// (C0, C1, U+2028, U+2029), so a name cannot forge or break a tag or the
// line, or make it two keys. The core reads the lines back (trailing "norvo-"
// words are the tags) and hands them here as HostLine values; everything in
// this file is pure computation, the core does the I/O.
#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hosts/team.h"
#include "hosts/uuid.h"

namespace norvo::hosts {

// A member key with the person who published it.
using MemberPair = std::pair<TeamMemberKey, TeamShare::Person>;

struct HostLine {
  std::string member;   // a person's account, or "sent"
  std::string device;   // a device id, or for a sent key its fingerprint without "SHA256:"
  std::string kind;     // "login" or "listing"
  std::string blob;     // the key blob in base64
  std::string comment;  // the comment without its tags

  static constexpr std::string_view kLoginKind = "login";
  static constexpr std::string_view kListingKind = "listing";
  static constexpr std::string_view kSentMember = "sent";
  // Key types a pasted key may have: OpenSSH's usual ones and its two
  // security-key types.
  static constexpr std::array<std::string_view, 7> kSentKeyTypes = {
      "ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521",
      "ssh-rsa",     "sk-ssh-ed25519@openssh.com", "sk-ecdsa-sha2-nistp256@openssh.com"};

  // The login line of a member key.
  static std::string loginLine(const TeamMemberKey& key, const TeamShare::Person& person, const Uuid& team,
                               std::string_view groupName);
  // The listing line of a member key; none when the key has no listing key.
  static std::optional<std::string> listingLine(const TeamMemberKey& key, const TeamShare::Person& person,
                                                const Uuid& team, std::string_view groupName);
  // Whether a key text from someone else's record may go into a line: its
  // first word one of kSentKeyTypes, its second strict base64 of a blob
  // whose own type string is that first word. Any later words are ignored.
  static bool soundKeyText(std::string_view keyText);
  // The login line of a public key someone pasted; none for fewer than two
  // words, another key type, or a blob that is not strict base64.
  static std::optional<std::string> sentLine(std::string_view pasted, const Uuid& team, std::string_view groupName);
  // Several keys pasted at once: a line that begins with a key type, or whose
  // second word is base64, starts the next key; any other line continues the
  // one before (a wrapped comment). Each key gives its login line, or is named among the refused
  // (its pasted text, trimmed), so none is dropped without a word.
  struct SentKeys {
    std::vector<std::string> lines;
    std::vector<std::string> refused;
  };
  static SentKeys sentLines(std::string_view pasted, const Uuid& team, std::string_view groupName);
  // How a tagged line is named to people: its comment without the
  // "Tovrel team <group>: " the app wrote in front.
  static std::string commentName(std::string_view comment, std::string_view groupName);
  // "SHA256:…" of a base64 blob; empty when the text is not strict base64.
  static std::string fingerprint(std::string_view blobBase64);
  // member + "/" + device.
  static std::string holderID(std::string_view member, std::string_view device);
  std::string holderID() const { return holderID(member, device); }

  // The lines that belong to no current member key, grouped by member and
  // device in the order first seen, each group's login lines first.
  static std::vector<std::vector<HostLine>> grouped(const std::vector<HostLine>& lines,
                                                    const std::vector<MemberPair>& members);

  friend bool operator==(const HostLine&, const HostLine&) = default;
};

// "SHA256:" and the unpadded base64 of the SHA-256 of a key blob's bytes,
// the form OpenSSH prints.
std::string keyFingerprint(std::string_view blobBytes);

enum class GroupTeam::Standing {
  kOff,        // no login line of this member and device
  kOn,         // a login line of this member and device with the current blob
  kChanged,    // login lines of this member and device, none with the current blob
  kElsewhere,  // the current blob is on the host, but not in a login line of this member and device
};

// How `key` of `person` stands on a host with these tagged lines and these
// blobs anywhere in its file.
GroupTeam::Standing standing(const TeamMemberKey& key, const TeamShare::Person& person,
                             const std::vector<HostLine>& lines, const std::set<std::string>& present);

struct GroupTeam::Change {
  bool adds = false;
  std::string name;
  std::string fingerprint;  // may be empty

  friend bool operator==(const Change&, const Change&) = default;
};

struct GroupTeam::LetIn {
  std::vector<std::string> add;            // login lines to put on
  std::vector<std::string> addListing;     // listing lines to put on (the core forces the listing command)
  std::vector<std::string> removeMembers;  // members all of whose lines of the team go
  std::vector<std::string> removeTagged;   // blobs whose tagged lines of the team go
  std::vector<Change> changes;             // additions first, then removals

  LetIn() = default;
  // What makes the host match the team: `wanted` and `keep` hold holder ids
  // of the member keys let in and of the leftover groups kept.
  LetIn(const std::vector<MemberPair>& members, const std::vector<HostLine>& lines, const std::set<std::string>& present,
        const std::set<std::string>& wanted, const std::set<std::string>& keep, const Uuid& team,
        std::string_view groupName);

  bool isEmpty() const { return add.empty() && addListing.empty() && removeMembers.empty() && removeTagged.empty(); }

  friend bool operator==(const LetIn&, const LetIn&) = default;
};

}  // namespace norvo::hosts
