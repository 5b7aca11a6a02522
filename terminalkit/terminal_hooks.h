// The app's operations for one terminal pane, and how a pane hands them to
// its view's controller. All run on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/v1/terminal.pb.h"
#include "terminalkit/terminal_links.h"
#include "terminalkit/terminal_menu.h"
#include "terminalkit/terminal_settings.h"

namespace norvo::terminalkit {

class TerminalViewCore;

// One item dropped on a pane: a MIME type and its bytes.
struct TerminalDropItem {
  std::string type;
  std::string data;
};

// What a pane accepts when something is dropped on it.
struct TerminalDropHandler {
  std::vector<std::string> types;  // MIME types
  std::function<bool(const std::vector<TerminalDropItem>&)> perform;
};

struct TerminalHooks {
  using PathsAnswer = std::function<void(std::optional<std::vector<std::string>>)>;

  std::function<void(const ::terminal::v1::TerminalInput&)> send = [](const ::terminal::v1::TerminalInput&) {};
  std::function<void(const ::terminal::v1::TerminalResize&)> resize = [](const ::terminal::v1::TerminalResize&) {};
  std::function<void(bool)> focusChanged = [](bool) {};
  std::function<void(const TerminalLinkTarget&)> openLink = [](const TerminalLinkTarget&) {};
  // Which of `paths` exist in `directory` on the terminal's host: one text
  // per path (the file, or empty when missing), or none when it cannot tell.
  std::function<void(const std::string& directory, const std::vector<std::string>& paths, PathsAnswer answer)>
      askPaths = [](const std::string&, const std::vector<std::string>&, PathsAnswer answer) {
        answer(std::nullopt);
      };
  std::function<std::vector<TerminalMenuItem>()> snippets = [] { return std::vector<TerminalMenuItem>{}; };
  std::function<std::vector<TerminalMenuItem>()> hosts = [] { return std::vector<TerminalMenuItem>{}; };
  std::function<void()> openSnippets;  // empty: absent
  std::function<bool(std::string_view key, std::uint32_t modifiers)> isAppShortcut = [](std::string_view,
                                                                                        std::uint32_t) {
    return false;
  };
  std::optional<TerminalDropHandler> drop;
};

// Points the controller's pane closures at `hooks`, a copy of them as they
// are now; `send` and `reportSize` are the pane's own, as they add the
// terminal's identifier.
void installHooks(TerminalViewCore& core, const TerminalHooks& hooks);

}  // namespace norvo::terminalkit
