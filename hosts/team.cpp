/*
 * Decides who may change a shared group and which member keys can be tied to a person of its
 * share. publisherOf names the account behind a key, GroupTeam::person looks that account up among
 * the share's people, and memberKeysApartFrom sorts the keys by the outcome. An account or device
 * that is not a single word yields no person. The functions that fill in names work on copies and
 * write only to empty fields, so the share they are called on stays as it was.
 */
#include "hosts/team.h"

#include <utf8proc.h>

#include "hosts/device.h"
#include "hosts/text.h"

namespace norvo::hosts {
namespace {

// Publisher and device both become single words of a key line.
bool isOneWord(std::string_view text) {
  if (text.empty()) return false;
  auto* at = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t c = 0;
    utf8proc_ssize_t n = utf8proc_iterate(at, left, &c);
    // Malformed UTF-8 yields an error below zero, so such text is refused, and n is at least 1
    // wherever the loop goes on.
    if (n <= 0) return false;
    if (isWhiteSpace(c)) return false;
    at += n;
    left -= n;
  }
  return true;
}

}  // namespace

std::string_view rawValue(TeamShare::Role role) {
  switch (role) {
    case TeamShare::Role::kOwner: return "owner";
    case TeamShare::Role::kEditor: return "editor";
    case TeamShare::Role::kViewer: return "viewer";
  }
  // Reached only by a value outside the enumerators, which gets the name of the role that cannot
  // edit.
  return "viewer";
}

std::optional<TeamShare::Role> teamRoleFromRaw(std::string_view raw) {
  if (raw == "owner") return TeamShare::Role::kOwner;
  if (raw == "editor") return TeamShare::Role::kEditor;
  if (raw == "viewer") return TeamShare::Role::kViewer;
  return std::nullopt;
}

std::string TeamShare::Person::displayName() const {
  if (!name.empty()) return name;
  if (!contact.empty()) return contact;
  return "someone";
}

bool operator==(const TeamShare::Person& a, const TeamShare::Person& b) {
  return sameText(a.name, b.name) && sameText(a.contact, b.contact) && a.role == b.role && a.accepted == b.accepted &&
         sameText(a.userID, b.userID);
}

TeamShare TeamShare::fillingOwner(std::string_view name, std::string_view contact) const {
  TeamShare out = *this;
  for (Person& p : out.people) {
    if (p.role != Role::kOwner) continue;
    if (p.name.empty()) p.name = name;
    if (p.contact.empty()) p.contact = contact;
  }
  return out;
}

TeamShare TeamShare::keepingNames(const std::vector<Person>* earlier) const {
  TeamShare out = *this;
  if (earlier == nullptr) return out;
  for (Person& p : out.people) {
    // Without this, two people with empty accounts would match each other and one could take the
    // other's name.
    if (p.userID.empty()) continue;
    for (const Person& before : *earlier) {
      if (!sameText(before.userID, p.userID)) continue;
      if (p.name.empty()) p.name = before.name;
      if (p.contact.empty()) p.contact = before.contact;
      break;
    }
  }
  return out;
}

std::string TeamMemberKey::keyBlob() const { return hosts::keyBlob(key).value_or(""); }
std::string TeamMemberKey::listingKeyBlob() const { return hosts::keyBlob(listingKey).value_or(""); }

bool operator==(const TeamMemberKey& a, const TeamMemberKey& b) {
  return sameText(a.deviceID, b.deviceID) && sameText(a.deviceName, b.deviceName) && sameText(a.key, b.key) &&
         sameText(a.listingKey, b.listingKey) && a.modified == b.modified;
}

std::optional<std::string> publisherOf(std::string_view creator, std::string_view lastModifier) {
  if (creator.empty() || !isOneWord(creator) || !sameText(creator, lastModifier)) return std::nullopt;
  return std::string(creator);
}

std::optional<TeamShare::Person> GroupTeam::person(const TeamMemberKey& key) const {
  if (!key.publisher || !isOneWord(*key.publisher)) return std::nullopt;
  if (!isOneWord(key.deviceID)) return std::nullopt;
  if (!share) return std::nullopt;
  for (const TeamShare::Person& p : share->people)
    if (sameText(p.userID, *key.publisher)) return p;
  return std::nullopt;
}

GroupTeam::SplitKeys GroupTeam::memberKeysApartFrom(std::string_view deviceID) const {
  SplitKeys out;
  for (const TeamMemberKey& key : memberKeys) {
    // Skipped before the person is looked up, so this device ends up in neither list.
    if (sameText(key.deviceID, deviceID)) continue;
    if (auto who = person(key))
      out.withPerson.emplace_back(key, std::move(*who));
    else
      out.withoutPerson.push_back(key);
  }
  return out;
}

bool GroupTeam::canEdit() const {
  // The user's own group needs no share to be editable; for another's group a missing share
  // refuses editing just as the viewer role does.
  if (owner.empty()) return true;
  return share && share->role != TeamShare::Role::kViewer;
}

}  // namespace norvo::hosts
