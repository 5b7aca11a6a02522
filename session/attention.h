// Attention: what the session tells the app's attention model (which panes
// need the user, notices, notifications). Every operation does nothing here;
// the attention model overrides what it acts on, and tests record calls.
// Main thread only; nothing fails.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "terminal/v1/terminal.pb.h"

namespace norvo::session {

class TerminalHandle;

class Attention {
 public:
  virtual ~Attention() = default;

  // A terminal's connection ended (`failed`: it never opened) with `reason`.
  virtual void connectionEnded(TerminalHandle&, const std::string& /*reason*/, bool /*failed*/) {}
  virtual void programNotification(const ::terminal::v1::TerminalNotification&, TerminalHandle&) {}
  virtual void statusChanged(const ::terminal::v1::TerminalStatus&, TerminalHandle&) {}
  virtual void commandFinished(const ::terminal::v1::TerminalCommandFinished&, TerminalHandle&) {}
  virtual void triggered(const std::string& /*name*/, const std::string& /*line*/, TerminalHandle&) {}
  virtual void bell(TerminalHandle&) {}
  // A host's listing of kept shells; `hostID` none for this computer.
  virtual void keptListed(const std::vector<::terminal::v1::KeptTerminal>&, const std::optional<std::string>& /*hostID*/) {}
};

}  // namespace norvo::session
