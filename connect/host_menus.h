// The menus of the hosts page's cards as data: the items of a saved host's
// menu, of its "Move to Group" submenu and of a ~/.ssh/config entry's menu,
// each with whether it is enabled and what it does; the SSH command the
// menus copy; a group tile's second line; and the three-way keep-shells
// setting of the editors with its storing rule. The views only draw these.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connect/cloud_inventories.h"
#include "connect/connect_model.h"

namespace norvo::connect {

// A word for a POSIX shell: as it is when it holds only characters no shell
// reads specially, otherwise in single quotes with each "'" written "'\''".
std::string shellWord(std::string_view word);

// "ssh", "-p" and the port (other than 0 and 22), "-J" and the jump, then
// "--" and user@host: each word quoted for a POSIX shell, so that hosts,
// users and jumps other people and devices wrote stay single words, and a
// destination beginning with "-" is never read as an option.
std::string sshCommand(const cv1::Destination& destination);
// "ssh -- " and the alias, quoted alike.
std::string configCommand(std::string_view alias);

// A group tile's second line.
std::string groupSubtitle(const hosts::HostGroup& group, std::size_t count, const hosts::HostBook& book,
                          const CloudInventories* clouds);

// One item of a card's menu.
struct MenuItem {
  enum class Act {
    kDivider,
    kOpenConsole,
    kNewShell,
    kRunningShells,
    kKeepShells,      // value: the choice to store
    kAgentPages,      // value: let agents use pages
    kEdit,
    kMoveMenu,
    kMoveToGroup,     // group: the target
    kRemoveFromGroup,
    kCopySSHCommand,
    kCopyConfigCommand,
    kWhoMayLogIn,
    kRemove,
  };
  Act act = Act::kDivider;
  std::string title;
  bool enabled = true;
  bool value = false;
  std::optional<hosts::Uuid> group;
  std::vector<MenuItem> children;  // the "Move to Group" submenu
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

std::vector<MenuItem> moveMenu(const hosts::SavedHost& host, const hosts::HostBook& book);
std::vector<MenuItem> hostMenu(const ConnectModel& model, const hosts::SavedHost& host,
                               const cv1::Destination& destination, bool keeps);
std::vector<MenuItem> configMenu(const ConnectModel& model, const cv1::Destination& destination, bool keeps);

// The keep-shells setting of a host's editor.
enum class KeepSetting { kAsk, kKeep, kPlain };
inline constexpr KeepSetting kKeepSettings[] = {KeepSetting::kAsk, KeepSetting::kKeep, KeepSetting::kPlain};
std::string_view rawValue(KeepSetting setting);
// Only an exact match of "Ask First", "Keep Running" or "Plain Shells".
std::optional<KeepSetting> keepSettingFromRaw(std::string_view raw);
KeepSetting keepSettingFor(const hosts::HostBook& book, const cv1::Destination& destination);
// Stores the setting for the destination, writing nothing when it is unchanged.
void storeKeepSetting(ConnectModel& model, KeepSetting setting, const cv1::Destination& destination);

}  // namespace norvo::connect
