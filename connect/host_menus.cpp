#include "connect/host_menus.h"

#include <algorithm>

#include "connect/destination_text.h"

namespace norvo::connect {
namespace {


bool plainShellChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

MenuItem item(MenuItem::Act act, std::string title, bool enabled = true) {
  MenuItem m;
  m.act = act;
  m.title = std::move(title);
  m.enabled = enabled;
  return m;
}

MenuItem divider() { return MenuItem{}; }

// The keep toggle and, for a host that keeps its shells, the agents' pages toggle.
void addToggles(std::vector<MenuItem>& items, const ConnectModel& model, const cv1::Destination& destination,
                bool keeps) {
  auto keep = item(MenuItem::Act::kKeepShells, keeps ? "Stop Keeping Shells" : "Keep Shells Running");
  keep.value = !keeps;
  items.push_back(keep);
  if (!keeps) return;
  const bool on = !model.agentPagesOff().contains(destinationKey(destination));
  auto pages = item(MenuItem::Act::kAgentPages, on ? "Keep Agents Off Pages" : "Let Agents Use Pages");
  pages.value = !on;
  items.push_back(pages);
}

}  // namespace

std::string shellWord(std::string_view word) {
  if (!word.empty() && std::all_of(word.begin(), word.end(), plainShellChar)) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string sshCommand(const cv1::Destination& destination) {
  std::vector<std::string> words = {"ssh"};
  if (destination.port() != 0 && destination.port() != 22) {
    words.push_back("-p");
    words.push_back(std::to_string(destination.port()));
  }
  if (!destination.jump().empty()) {
    words.push_back("-J");
    words.push_back(shellWord(destination.jump()));
  }
  words.push_back("--");
  const auto target = destination.user().empty() ? destination.host() : destination.user() + "@" + destination.host();
  words.push_back(shellWord(target));
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

std::string configCommand(std::string_view alias) { return "ssh -- " + shellWord(alias); }

std::string groupSubtitle(const hosts::HostGroup& group, std::size_t count, const hosts::HostBook& book,
                          const CloudInventories* clouds) {
  std::string text = count == 1 ? "1 host" : std::to_string(count) + " hosts";
  const auto jump = trimmed(group.jump);
  if (!jump.empty()) text = std::to_string(count) + std::string(kDot) + "via " + jump;
  if (auto it = book.teams.find(group.id); it != book.teams.end()) {
    const auto& share = it->second.share;
    text += share && share->openLink ? std::string(kDot) + "link open" : std::string(kDot) + "shared";
  }
  const auto* cloud = book.cloudOfGroup(group.id);
  if (!cloud) return text;
  const std::string provider = cloud->provider == hosts::CloudProvider::kAws ? "AWS" : "DigitalOcean";
  if (clouds) {
    if (auto it = clouds->status().find(cloud->id); it != clouds->status().end()) {
      if (it->second.listing) return provider + std::string(kDot) + "listing\u2026";
      if (it->second.error) return provider + std::string(kDot) + "could not list";
    }
  }
  return provider + std::string(kDot) + text;
}

std::vector<MenuItem> moveMenu(const hosts::SavedHost& host, const hosts::HostBook& book) {
  std::vector<MenuItem> items;
  for (const auto& group : book.groups) {
    if (!book.mayEditGroup(group.id)) continue;
    auto move = item(MenuItem::Act::kMoveToGroup, group.name, host.groupID != group.id);
    move.group = group.id;
    items.push_back(move);
  }
  if (host.groupID) {
    items.push_back(divider());
    items.push_back(item(MenuItem::Act::kRemoveFromGroup, "Remove from Group"));
  }
  return items;
}

std::vector<MenuItem> hostMenu(const ConnectModel& model, const hosts::SavedHost& host,
                               const cv1::Destination& destination, bool keeps) {
  const auto& book = model.book();
  const bool mayEdit = book.mayEdit(host);
  const bool ssh = host.connection == hosts::HostConnection::kSsh;
  std::vector<MenuItem> items;
  if (host.connection == hosts::HostConnection::kSerial) items.push_back(item(MenuItem::Act::kOpenConsole, "Open Serial Console"));
  if (host.connection == hosts::HostConnection::kTelnet) items.push_back(item(MenuItem::Act::kOpenConsole, "Open Telnet Session"));
  if (ssh) {
    items.push_back(item(MenuItem::Act::kNewShell, "New Shell"));
    if (keeps) items.push_back(item(MenuItem::Act::kRunningShells, "Running Shells\u2026"));
    addToggles(items, model, destination, keeps);
  }
  items.push_back(divider());
  items.push_back(item(MenuItem::Act::kEdit, "Edit\u2026", mayEdit));
  if (mayEdit && !book.groups.empty()) {
    auto move = item(MenuItem::Act::kMoveMenu, "Move to Group");
    move.children = moveMenu(host, book);
    items.push_back(move);
  }
  if (ssh) items.push_back(item(MenuItem::Act::kCopySSHCommand, "Copy SSH Command"));
  if (book.teamOf(host) && mayEdit) items.push_back(item(MenuItem::Act::kWhoMayLogIn, "Who May Log In\u2026"));
  items.push_back(divider());
  items.push_back(item(MenuItem::Act::kRemove, "Remove", mayEdit));
  return items;
}

std::vector<MenuItem> configMenu(const ConnectModel& model, const cv1::Destination& destination, bool keeps) {
  std::vector<MenuItem> items;
  items.push_back(item(MenuItem::Act::kNewShell, "New Shell"));
  if (keeps) items.push_back(item(MenuItem::Act::kRunningShells, "Running Shells\u2026"));
  addToggles(items, model, destination, keeps);
  items.push_back(divider());
  items.push_back(item(MenuItem::Act::kCopyConfigCommand, "Copy SSH Command"));
  return items;
}

std::string_view rawValue(KeepSetting setting) {
  switch (setting) {
    case KeepSetting::kAsk:
      return "Ask First";
    case KeepSetting::kKeep:
      return "Keep Running";
    case KeepSetting::kPlain:
      return "Plain Shells";
  }
  return "Ask First";
}

std::optional<KeepSetting> keepSettingFromRaw(std::string_view raw) {
  for (auto setting : kKeepSettings) {
    if (rawValue(setting) == raw) return setting;
  }
  return std::nullopt;
}

KeepSetting keepSettingFor(const hosts::HostBook& book, const cv1::Destination& destination) {
  const auto stored = book.keepShellsFor(destinationKey(destination));
  if (!stored) return KeepSetting::kAsk;
  return *stored ? KeepSetting::kKeep : KeepSetting::kPlain;
}

void storeKeepSetting(ConnectModel& model, KeepSetting setting, const cv1::Destination& destination) {
  const auto stored = model.book().keepShellsFor(destinationKey(destination));
  switch (setting) {
    case KeepSetting::kAsk:
      if (stored) model.setKeepShells(std::nullopt, destination);
      return;
    case KeepSetting::kKeep:
      if (stored != true) model.setKeepShells(true, destination);
      return;
    case KeepSetting::kPlain:
      if (stored != false) model.setKeepShells(false, destination);
      return;
  }
}

}  // namespace norvo::connect
