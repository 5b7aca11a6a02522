// Teams of shared host groups: who owns the group, the share's state as the
// sharing service last reported it, and the keys members published for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hosts/date.h"

namespace norvo::hosts {

struct TeamShare {
  enum class Role { kOwner, kEditor, kViewer };

  struct Person {
    std::string name;     // may be empty
    std::string contact;  // e-mail address or phone number; may be empty
    Role role = Role::kViewer;
    bool accepted = false;
    std::string userID;  // the person's account as the sharing service reports it; may be empty

    // The name, else the contact, else "someone".
    std::string displayName() const;

    friend bool operator==(const Person&, const Person&);
  };

  Role role = Role::kViewer;  // this user's role
  std::vector<Person> people;
  bool openLink = false;

  // A copy in which owners with an empty name or contact get the given ones.
  TeamShare fillingOwner(std::string_view name, std::string_view contact) const;
  // A copy that keeps the names and contacts of earlier people with the same
  // account where the new state has none.
  TeamShare keepingNames(const std::vector<Person>* earlier) const;

  friend bool operator==(const TeamShare&, const TeamShare&) = default;
};

std::string_view rawValue(TeamShare::Role role);
std::optional<TeamShare::Role> teamRoleFromRaw(std::string_view raw);

struct TeamMemberKey {
  std::string deviceID;  // the publishing device
  std::string deviceName;
  std::string key;         // login key line
  std::string listingKey;  // listing key line, or empty
  Date modified;
  std::optional<std::string> publisher;  // account of the person who published it

  std::string keyBlob() const;
  std::string listingKeyBlob() const;

  // `publisher` plays no part.
  friend bool operator==(const TeamMemberKey&, const TeamMemberKey&);
};

// The person who published a member key, as the sharing service's own
// bookkeeping of the record names them: its creator, when its last modifier
// is the same account. Never the name a record gives itself, which anyone
// who may write the zone can set; a key changed by someone else has none.
std::optional<std::string> publisherOf(std::string_view creator, std::string_view lastModifier);

struct GroupTeam {
  // How a member key stands on a host, what to add and remove so that the
  // host matches the team, and the list shown before that is written: see
  // hosts/host_line.h.
  enum class Standing;
  struct Change;
  struct LetIn;

  std::string owner;  // empty when the group is the user's own
  std::optional<TeamShare> share;
  std::vector<TeamMemberKey> memberKeys;  // by device name

  // The person of the share who published the key, when both its publisher
  // and device are single words.
  std::optional<TeamShare::Person> person(const TeamMemberKey& key) const;

  struct SplitKeys {
    std::vector<std::pair<TeamMemberKey, TeamShare::Person>> withPerson;
    std::vector<TeamMemberKey> withoutPerson;  // never let in
  };
  // The keys of every device but `deviceID`, split by whether a person of the
  // share published them.
  SplitKeys memberKeysApartFrom(std::string_view deviceID) const;

  bool isOwn() const { return owner.empty(); }
  bool canEdit() const;

  friend bool operator==(const GroupTeam&, const GroupTeam&) = default;
};

}  // namespace norvo::hosts
