/*
 * Works out what the hosts page shows and holds its state: open editors, the chooser, the listing,
 * the open group and drags. The free functions turn the model and the running shells into card
 * texts, counts and matches, and keep no state. The methods of HostsPage change one piece of
 * state, notify listeners, and hand connecting and opening to the actions they were given. Opening
 * a host looks for its live shells first, then continues one, asks which, or connects. Drag state
 * has its own signal, apart from the one for the rest of the page.
 */
#include "connect/hosts_page.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "session/running_shells.h"
#include "connect/running_texts.h"
#include "connect/destination_text.h"
#include "base/text.h"

namespace norvo::connect {
namespace {


// Empty parts are skipped along with their separator: "", "ann", "", "box" joined by ", " gives
// "ann, box".
std::string joinedParts(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

std::string hostIDText(const hosts::SavedHost& host) { return host.id.text(); }

}  // namespace

// The first number is how many cells of 265 fit, the second the fewest that keep a cell within
// 370, and the smaller wins. A width of 1100 gives 1110: four fit, three are enough, so three. At
// 500 only one fits though two are wanted, so one. The result is never below 1.
int runningColumns(double width) {
  const double w = width + 10;
  const int a = std::max(1, static_cast<int>(std::trunc(w / 265)));
  const int b = std::max(1, static_cast<int>(std::ceil(w / 370)));
  return std::min(a, b);
}

// Progress of a spring let go at 0 and drawn to 1. With damping below 1 it swings past 1 before it
// settles; damping of 1 or more is treated as critical. That branch must come first, since the
// formula below divides by a root that is zero at 1.
double Spring::at(double seconds) const {
  if (seconds <= 0) return 0;
  const double omega = 2 * M_PI / response;
  const double decay = std::exp(-damping * omega * seconds);
  if (damping >= 1) return 1 - decay * (1 + omega * seconds);  // critical; no overshoot
  const double root = std::sqrt(1 - damping * damping), turn = omega * root * seconds;
  return 1 - decay * (std::cos(turn) + damping / root * std::sin(turn));
}

// The time after which the distance from 1 stays within the tolerance, taken from the envelope
// rather than the curve. With response 0.5, damping 0.8 and tolerance 0.001 it is ln(1 / 0.0006) /
// 10.05, about 0.74 seconds. The critical case is found in steps of a millisecond, so it can be
// that much too long.
double Spring::settleSeconds(double tolerance) const {
  const double omega = 2 * M_PI / response;
  if (damping >= 1) {
    // The critical envelope e^(-wt)(1 + wt) has no closed inverse; step to it.
    double t = 0;
    while (std::exp(-omega * t) * (1 + omega * t) > tolerance) t += 0.001;
    return t;
  }
  // The oscillation stays under its envelope e^(-z w t) / sqrt(1 - z^2).
  return std::log(1 / (tolerance * std::sqrt(1 - damping * damping))) / (damping * omega);
}

// Kept shells win over the "not kept" mark. The rest of the line starts with a dot only when a
// status stands before it, so a card without one shows the bare subtitle.
CardLine cardLine(int kept, bool notKept, std::string_view subtitle) {
  CardLine line;
  if (kept >= 1) {
    line.status = CardLine::Status::kKept;
    line.statusText = kept == 1 ? "1 shell kept" : std::to_string(kept) + " shells kept";
  } else if (notKept) {
    line.status = CardLine::Status::kNotKept;
    line.statusText = "not kept";
  } else {
    line.rest = std::string(subtitle);
    return line;
  }
  if (!subtitle.empty()) line.rest = std::string(kDot) + std::string(subtitle);
  return line;
}

// A console summary replaces everything else. Otherwise the user comes first, then the jump; the
// address is added only for a labelled host without a jump. Ports 0 and 22 leave the address bare,
// and an empty user drops out in `joinedParts`.
std::string hostSubtitle(const ConnectModel& model, const hosts::SavedHost& host) {
  if (auto console = model.consoleSummary(host)) return *console;
  std::vector<std::string> parts;
  parts.push_back(trimmed(host.user));
  const auto jump = model.book().jump(host);
  if (!jump.empty()) {
    parts.push_back("via " + jump);
  } else if (!trimmed(host.label).empty()) {
    parts.push_back(host.port != 0 && host.port != 22 ? base::hostAndPort(host.address, host.port) : host.address);
  }
  return joinedParts(parts, kDot);
}

// With the name "Ops", an empty owner gives "Shared with the team Ops". The owner "Lab Admin" with
// view rights gives "Lab Admin's team Ops, view only".
std::string TeamMark::helpText() const {
  std::string text = owner.empty() ? "Shared with the team " + name : owner + "'s team " + name;
  if (viewOnly) text += ", view only";
  return text;
}

std::optional<TeamMark> teamMark(const hosts::SavedHost& host, const hosts::HostBook& book, bool named) {
  if (!host.groupID) return std::nullopt;
  const auto* team = book.teamOf(host);
  if (!team) return std::nullopt;
  // The group can be absent from the book while its team is there, hence the plain "Team" as a
  // name.
  const auto* group = book.group(*host.groupID);
  return TeamMark{group ? group->name : "Team", team->owner, !team->canEdit(), named};
}

std::optional<std::string> teamCaption(const std::optional<hosts::GroupTeam>& team) {
  if (!team) return std::nullopt;
  using Role = hosts::TeamShare::Role;
  // An owner's name on the team means it belongs to someone else. The caption then names the first
  // person with the owner role, by contact if the name is empty, or just says "A team".
  if (!team->owner.empty()) {
    std::string who;
    if (team->share) {
      for (const auto& person : team->share->people) {
        if (person.role != Role::kOwner) continue;
        who = !person.name.empty() ? person.name : person.contact;
        break;
      }
    }
    std::string text = who.empty() ? "A team" : who + "'s team";
    if (team->share && team->share->role == Role::kViewer) text += " \u00B7 view only";
    return text;
  }
  // For the user's own team the owners are left out, and people who have not accepted are marked
  // as invited.
  std::vector<std::string> people;
  if (team->share) {
    for (const auto& person : team->share->people) {
      if (person.role == Role::kOwner) continue;
      people.push_back(person.displayName() + (person.accepted ? "" : " (invited)"));
    }
  }
  if (people.empty()) return "Shared \u00B7 no one has joined yet";
  return "Shared with " + joinedParts(people, ", ");
}

// Only the user's own team with an open link gets the note; someone else's team never does.
std::optional<std::string> openLinkNote(const std::optional<hosts::GroupTeam>& team) {
  if (!team || !team->owner.empty() || !team->share || !team->share->openLink) return std::nullopt;
  return "Anyone with the link can join this group and see its hosts. Manage Sharing\u2026 sets it back to the "
         "people you invite.";
}

// Either sign is enough: a record from the keeper, or an open handle that has a keeper ID.
bool heldByKeeper(const session::RunningShell& shell) {
  return shell.kept.has_value() || (shell.handle && !shell.handle->keeperID().empty());
}

// Each kept shell is counted in one map only, by host ID if it has one and otherwise by
// destination. That lets `count` add the two without counting a shell twice.
KeptIndex::KeptIndex(const std::vector<session::RunningShell>& shells) {
  for (const auto& shell : shells) {
    if (!heldByKeeper(shell)) continue;
    if (!shell.hostID.empty()) {
      ++byHost_[shell.hostID];
    } else if (shell.destination) {
      ++byKey_[destinationKey(*shell.destination)];
    }
  }
}

// Two shells under the host's ID and one without an ID but with the same destination key give 3.
int KeptIndex::count(const cv1::Destination& destination, std::string_view hostID) const {
  int n = 0;
  if (auto it = byHost_.find(std::string(hostID)); it != byHost_.end()) n += it->second;
  if (auto it = byKey_.find(destinationKey(destination)); it != byKey_.end()) n += it->second;
  return n;
}

HostCardFacts hostCardFacts(const ConnectModel& model, const KeptIndex& kept, const hosts::SavedHost& host,
                            bool named) {
  HostCardFacts facts;
  const auto destination = model.destination(host);
  // The choice has three states. Unset leaves both `keeps` and `notKept` false; only a stored "no"
  // sets `notKept`.
  const auto choice = model.book().keepShellsFor(destinationKey(destination));
  facts.look = kit::tileLook(host);
  facts.keeps = choice.value_or(false);
  facts.title = host.title();
  facts.subtitle = hostSubtitle(model, host);
  facts.kept = kept.count(destination, hostIDText(host));
  facts.notKept = choice.has_value() && !*choice;
  facts.team = teamMark(host, model.book(), named);
  return facts;
}

std::vector<cv1::ConfigHost> configMatches(const ConnectModel& model, std::string_view search) {
  return configMatches(model.unsavedConfigHosts(), search);
}

// An empty search keeps the whole list. Otherwise the text, in lower case, must occur somewhere in
// the alias or the host name.
std::vector<cv1::ConfigHost> configMatches(std::vector<cv1::ConfigHost> hosts, std::string_view search) {
  const auto q = lowered(trimmed(search));
  if (q.empty()) return hosts;
  std::erase_if(hosts, [&](const cv1::ConfigHost& h) {
    return lowered(h.alias()).find(q) == std::string::npos && lowered(h.host_name()).find(q) == std::string::npos;
  });
  return hosts;
}

// Typed text counts as a new destination only when no saved host and no config entry matches it,
// so a match is never bypassed. Only host, user and port are carried over.
std::optional<cv1::Destination> quickDestination(const ConnectModel& model, std::string_view search) {
  const auto text = trimmed(search);
  if (text.empty()) return std::nullopt;
  if (!model.search(text).empty()) return std::nullopt;
  if (!configMatches(model, text).empty()) return std::nullopt;
  auto parsed = parseDestination(text);
  if (!parsed) return std::nullopt;
  cv1::Destination destination;
  destination.set_host(parsed->host());
  destination.set_user(parsed->user());
  destination.set_port(parsed->port());
  return destination;
}

hosts::SavedHost blankHost(hosts::Uuid id, hosts::Date now) {
  hosts::SavedHost host;
  host.id = id;
  host.created = now;
  host.modified = now;
  host.connection = hosts::HostConnection::kSsh;
  return host;
}

hosts::SavedHost hostFor(const cv1::Destination& destination, hosts::Uuid id, hosts::Date now) {
  auto host = blankHost(id, now);
  host.address = destination.host();
  host.user = destination.user();
  host.port = destination.port();
  return host;
}

hosts::HostGroup blankGroup(hosts::Uuid id, hosts::Date now) {
  hosts::HostGroup group;
  group.id = id;
  group.colour = hosts::TileColour::ofHue(160);
  group.created = now;
  group.modified = now;
  return group;
}

// A shell with a host ID matches by that ID alone, even if its destination is the same. Two saved
// hosts with one address therefore do not list each other's shells. The destination decides only
// for shells without an ID, the same rule as in `KeptIndex`.
std::vector<session::RunningShell> shellsOfHost(const std::vector<session::RunningShell>& shells,
                                                const cv1::Destination& destination, std::string_view hostID) {
  std::vector<session::RunningShell> out;
  const auto key = destinationKey(destination);
  for (const auto& shell : shells) {
    const bool match = !shell.hostID.empty()
                           ? shell.hostID == hostID
                           : shell.destination.has_value() && destinationKey(*shell.destination) == key;
    if (match) out.push_back(shell);
  }
  return out;
}

// Leaves out ended shells, so opening a host never offers one of them.
std::vector<session::RunningShell> liveShells(const std::vector<session::RunningShell>& shells,
                                              const cv1::Destination& destination, std::string_view hostID) {
  auto out = shellsOfHost(shells, destination, hostID);
  std::erase_if(out, [](const auto& s) { return std::holds_alternative<session::RunningShell::Ended>(s.state); });
  return out;
}

bool openHere(const session::RunningShell& shell) { return shell.handle || shell.takenFrom; }

bool allOpenHere(const std::vector<session::RunningShell>& shells) {
  // all_of is true for an empty list, so that case is ruled out first.
  return !shells.empty() && std::all_of(shells.begin(), shells.end(), openHere);
}

// The result has no host ID, so later lookups find it by destination. The kept record makes
// `heldByKeeper` true for it.
session::RunningShell shellFromListing(const cv1::Destination& destination, const tv1::KeptTerminal& kept,
                                       std::string hostBoot) {
  session::RunningShell shell;
  shell.id = kept.keeper_id();
  shell.name = kept.program();
  shell.state = session::RunningShell::Running{};
  shell.destination = destination;
  shell.kept = kept;
  shell.hostBoot = std::move(hostBoot);
  shell.look.face = kit::TileFace::ofKind(hosts::HostKind::kOther);
  shell.look.colour = hosts::TileColour::grayColour();
  return shell;
}

// The plural is fixed because `connectOrContinue` makes a choice only for two or more shells.
std::string HostChoice::message() const {
  return std::to_string(shells.size()) + " shells are kept on this host. Continue one, or start a new one.";
}

std::string choiceLabel(const session::RunningShell& shell, session::TimePoint now) {
  return joinedParts({countsAsNoName(shell.name) ? "" : shell.name, shell.folder, stateText(shell, now)}, kDot);
}

// ---- HostsPage

HostsPage::HostsPage(ConnectModel& model, session::RunningShells& running, HostsActions actions)
    : model_(model), running_(running), actions_(std::move(actions)) {}

// Looked up anew on each call, so a group that has left the book gives null even while
// `openGroup_` still names it.
const hosts::HostGroup* HostsPage::shownGroup() const {
  return openGroup_ ? model_.book().group(*openGroup_) : nullptr;
}

bool HostsPage::showsEmptyState(std::string_view search) const {
  return model_.book().hosts.empty() && model_.configHosts().empty() && running_.shells().empty() &&
         search.empty() && !draft_;
}

void HostsPage::newHost() {
  // The `true` marks a new host, which `editorDraft` reads to decide whether to keep a draft.
  editing_ = HostEditorItem{blankHost(newID(), now()), true};
  changed_.notify();
}

void HostsPage::newGroup() {
  editingGroup_ = GroupEditorItem{blankGroup(newID(), now()), true};
  changed_.notify();
}

void HostsPage::addAsHost(const cv1::Destination& destination) {
  editing_ = HostEditorItem{hostFor(destination, newID(), now()), true};
  changed_.notify();
}

void HostsPage::edit(const hosts::SavedHost& host) {
  editing_ = HostEditorItem{host, false};
  changed_.notify();
}

// False tells the caller that nothing was started, because the text matched something or is no
// destination.
bool HostsPage::connectTyped(std::string_view search) {
  auto destination = quickDestination(model_, search);
  if (!destination) return false;
  actions_.connect(*destination);
  return true;
}

void HostsPage::openHost(const hosts::SavedHost& host) {
  // Serial and Telnet hosts go to the console and skip the search for live shells.
  if (host.connection != hosts::HostConnection::kSsh) {
    actions_.openConsole(host);
    return;
  }
  connectOrContinue(model_.destination(host), hostIDText(host));
}

// One live shell is continued at once, two or more open the chooser, and none starts a new
// connection.
void HostsPage::connectOrContinue(const cv1::Destination& destination, std::string_view hostID) {
  auto live = liveShells(running_.shells(), destination, hostID);
  if (live.size() == 1) {
    actions_.openRunning(live.front());
  } else if (live.size() >= 2) {
    choosing_ = HostChoice{destination, std::move(live)};
    changed_.notify();
  } else {
    actions_.connect(destination);
  }
}

void HostsPage::continueShell(std::size_t index) {
  if (!choosing_ || index >= choosing_->shells.size()) return;
  // Copied out first, because the reset destroys the list it lives in. The chooser is gone before
  // the action runs, so a change the action makes to the page is not undone here.
  auto shell = choosing_->shells[index];
  choosing_.reset();
  changed_.notify();
  actions_.openRunning(shell);
}

void HostsPage::startNewShell() {
  if (!choosing_) return;
  auto destination = choosing_->destination;
  choosing_.reset();
  changed_.notify();
  actions_.connect(destination);
}

void HostsPage::dismissChoice() {
  if (!choosing_) return;
  choosing_.reset();
  changed_.notify();
}

// Only a new host leaves a draft. One that arrives after the editor has closed is ignored.
void HostsPage::editorDraft(const hosts::SavedHost& host) {
  if (!editing_) return;
  if (editing_->isNew) {
    draft_ = host;
  } else {
    draft_.reset();
  }
  changed_.notify();
}

void HostsPage::editorDone() {
  editing_.reset();
  // A draft left behind would keep `showsEmptyState` false.
  draft_.reset();
  changed_.notify();
}

void HostsPage::groupEditorDone() {
  editingGroup_.reset();
  changed_.notify();
}

void HostsPage::showListing(const cv1::Destination& destination) {
  listing_ = ListingItem{destination};
  changed_.notify();
}

void HostsPage::listingDone() {
  listing_.reset();
  changed_.notify();
}

void HostsPage::openFromListing(const cv1::Destination& destination, const tv1::KeptTerminal& kept,
                                std::string hostBoot) {
  listing_.reset();
  changed_.notify();
  actions_.openRunning(shellFromListing(destination, kept, std::move(hostBoot)));
}

void HostsPage::setOpenGroup(std::optional<hosts::Uuid> group) {
  openGroup_ = std::move(group);
  changed_.notify();
}

void HostsPage::setRemoving(std::optional<hosts::SavedHost> host) {
  removing_ = std::move(host);
  changed_.notify();
}

// A stable key for each source: "import", or the provider's raw value followed by the inventory's
// ID, or by "new" when there is none yet.
std::string HostSource::identity() const {
  if (kind == Kind::kImportConfig) return "import";
  return "cloud." + std::string(hosts::rawValue(provider)) + "." + (existing ? existing->id.text() : "new");
}

void HostsPage::choose(HostSource source) {
  source_ = std::move(source);
  changed_.notify();
}

void HostsPage::sourceDone(const std::optional<hosts::CloudInventory>& saved) {
  source_.reset();
  // A saved inventory opens its group; leaving without saving keeps the group that was open.
  if (saved) openGroup_ = saved->groupID;
  changed_.notify();
}

void HostsPage::setTeamPresenting(std::optional<TeamPresentation> presenting) {
  teamPresenting_ = presenting;
  changed_.notify();
}

void HostsPage::setLettingIn(std::optional<hosts::SavedHost> host) {
  lettingIn_ = std::move(host);
  changed_.notify();
}

void HostsPage::setDropTarget(std::optional<hosts::Uuid> group) {
  // A repeated value notifies no one, so a drag that stays over one group causes no further
  // updates.
  if (group == dropTarget_) return;
  dropTarget_ = std::move(group);
  dragChanged_.notify();
}

void HostsPage::setLeaving(bool leaving) {
  if (leaving == leaving_) return;
  leaving_ = leaving;
  dragChanged_.notify();
}

void HostsPage::setEditingGroup(std::optional<GroupEditorItem> item) {
  editingGroup_ = std::move(item);
  changed_.notify();
}

// Rights on the target group are checked once, before anything changes; no group means taking the
// hosts out of theirs. IDs that do not parse, unknown hosts and hosts that may not be edited are
// skipped, so the move can be partial. The result is true if at least one host was saved.
bool HostsPage::moveHosts(const std::vector<std::string>& ids, const std::optional<hosts::Uuid>& group) {
  if (group && !model_.book().mayEditGroup(*group)) return false;
  bool moved = false;
  for (const auto& text : ids) {
    const auto id = hosts::Uuid::parse(text);
    if (!id) continue;
    const auto* stored = model_.book().host(*id);
    if (!stored || !model_.book().mayEdit(*stored)) continue;
    // A copy, since `stored` points into the model's book, which saving changes.
    auto host = *stored;
    host.groupID = group;
    model_.saveHost(std::move(host));
    moved = true;
  }
  return moved;
}

}  // namespace norvo::connect
