// Tests only: bash without its start-up files and with the prompt "nv$ ",
// opened through the session the way the window model opens a shell: the
// handle filed first, the session's active triggers in the request.
#pragma once

#include <memory>

#include "session/terminal_session.h"

namespace norvo::session::testing {

inline std::shared_ptr<TerminalHandle> openBash(TerminalSession& session) {
  const std::uint64_t id = session.takeTerminalID();
  auto handle = session.makeHandle(id, std::nullopt);
  session.terminals()[id] = handle;
  cv1::AppToCore m;
  auto* open = m.mutable_open_local();
  open->set_terminal_id(id);
  for (const char* word : {"/bin/bash", "--norc", "--noprofile"}) open->add_argv(word);
  open->set_columns(80);
  open->set_rows(24);
  (*open->mutable_environment())["PS1"] = "nv$ ";
  for (const auto& trigger : session.triggerMessages()) *open->add_triggers() = trigger;
  session.send(m);
  return handle;
}

}  // namespace norvo::session::testing
