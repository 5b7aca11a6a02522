// Desk titles: a desk's name, else what its speaking shell shows; desks that
// would read the same are told apart by program, then folder, then number.
#include <map>

#include "desks/tab_model.h"

namespace norvo::desks {

// The set is built on the first call and lives until the program ends, so the returned reference
// stays valid. Names with a leading dash are how login shells appear, and std::less<> allows
// lookup by string_view.
const std::set<std::string, std::less<>>& shellProgramNames() {
  static const std::set<std::string, std::less<>> names = {"bash", "zsh", "fish", "sh",   "dash",
                                                           "ksh",  "tcsh", "-bash", "-zsh"};
  return names;
}

// Trailing slashes are cut first: "/home/me/src/" gives "src". A path of nothing but slashes gives
// "/", an empty one stays empty.
std::string lastPathComponent(std::string_view path) {
  if (path.empty()) return {};
  const auto end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return "/";
  path = path.substr(0, end + 1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A remote shell is named by its host, with the folder added only away from home. A local one
// falls back from folder to shell title to the app's name, since "/" says too little.
std::string TabModel::paneTitle(const ShellFacts* shell, std::string_view hostName) {
  if (shell == nullptr) return std::string(kAppDisplayName);
  if (shell->remote) {
    const std::string host(hostName.empty() ? std::string_view(shell->hostLabel) : hostName);
    if (host.empty()) return std::string(kAppDisplayName);
    if (shell->tildeFolder.empty() || shell->tildeFolder == "~") return host;
    return host + std::string(kTitleSeparator) + lastPathComponent(shell->tildeFolder);
  }
  const std::string last = lastPathComponent(shell->folder);
  if (!last.empty() && last != "/") return last;
  if (!shell->title.empty()) return shell->title;
  return std::string(kAppDisplayName);
}

std::string TabModel::title(const ShellFacts* shell, std::string_view hostName) const {
  return name_.empty() ? paneTitle(shell, hostName) : name_;
}

std::string TabModel::programText(const ShellFacts& shell) {
  return shell.program.empty() ? shell.title : shell.program;
}

// The test is on the full folder but the text comes from the tilde form, so a shell at "~" reads
// "~" and not the account's folder name.
std::string TabModel::folderText(const ShellFacts& shell) {
  return shell.folder.empty() ? std::string() : lastPathComponent(shell.tildeFolder);
}

namespace {

// Compares whole parts between separators, so "sh" is not found in a title whose part is "zsh".
bool hasPart(std::string_view title, std::string_view part) {
  for (;;) {
    const auto at = title.find(kTitleSeparator);
    if (title.substr(0, at) == part) return true;
    if (at == std::string_view::npos) return false;
    title.remove_prefix(at + kTitleSeparator.size());
  }
}

// The taking-part desks grouped by their current title, each group in
// strip order; only groups of two or more.
std::vector<std::vector<std::size_t>> sameTitles(const std::vector<std::string>& titles,
                                                 const std::vector<std::size_t>& taking) {
  // The keys are views into `titles`, so only indexes leave this function and the caller may then
  // change the titles.
  std::map<std::string_view, std::vector<std::size_t>> groups;
  for (std::size_t i : taking) groups[titles[i]].push_back(i);
  std::vector<std::vector<std::size_t>> out;
  for (auto& [title, members] : groups)
    if (members.size() >= 2) out.push_back(std::move(members));
  return out;
}

}  // namespace

// Three unnamed desks titled "src" running zsh, zsh and vim first gain their program; the folder
// "src" is already a part and is not repeated; the second zsh desk then gets " 2".
std::vector<std::string> TabModel::titles(const std::vector<TitleInput>& desks) {
  std::vector<std::string> out;
  std::vector<std::size_t> taking;
  out.reserve(desks.size());
  for (std::size_t i = 0; i < desks.size(); ++i) {
    out.push_back(desks[i].desk->title(desks[i].shell, desks[i].hostName));
    // Named desks and desks without a shell keep their title and do not count as a clash.
    if (desks[i].desk->name().empty() && desks[i].shell != nullptr) taking.push_back(i);
  }
  // Groups are formed afresh for each text, so desks already told apart by program gain no folder.
  for (auto text : {&TabModel::programText, &TabModel::folderText}) {
    for (const auto& group : sameTitles(out, taking)) {
      for (std::size_t i : group) {
        const std::string part = text(*desks[i].shell);
        if (!part.empty() && !hasPart(out[i], part)) out[i] += std::string(kTitleSeparator) + part;
      }
    }
  }
  for (const auto& group : sameTitles(out, taking))
    for (std::size_t k = 1; k < group.size(); ++k) (out[group[k]] += ' ') += std::to_string(k + 1);
  return out;
}

}  // namespace norvo::desks
