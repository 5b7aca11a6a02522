#include "terminalkit/terminal_hooks.h"

#include "terminalkit/terminal_view_core.h"

namespace norvo::terminalkit {

void installHooks(TerminalViewCore& core, const TerminalHooks& hooks) {
  core.rowMenu = [hooks](TerminalRowKey key) {
    if (key == TerminalRowKey::snippets) return hooks.snippets();
    if (key == TerminalRowKey::hosts) return hooks.hosts();
    return std::vector<TerminalMenuItem>{};
  };
  core.rowOpens = [hooks](TerminalRowKey key) -> std::function<void()> {
    return key == TerminalRowKey::snippets ? hooks.openSnippets : nullptr;
  };
  core.focusChanged = [hooks](bool focused) { hooks.focusChanged(focused); };
  core.openLink = [hooks](const TerminalLinkTarget& target) { hooks.openLink(target); };
  core.askPaths = [hooks](const std::string& directory, const std::vector<std::string>& paths,
                          TerminalHooks::PathsAnswer answer) { hooks.askPaths(directory, paths, std::move(answer)); };
  core.isAppShortcut = [hooks](std::string_view key, std::uint32_t modifiers) {
    return hooks.isAppShortcut(key, modifiers);
  };
}

}  // namespace norvo::terminalkit
