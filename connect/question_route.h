// How the app joins a session to the question queue and the connect model:
// each question the core asks shows on the window of its terminal, the
// answers go back to the core, withdrawn questions close, and the hosts the
// core reads from ~/.ssh/config reach the model (the keys it trusts reach it
// through AppSync). Once the core is ready it hears
// which hosts teams share, and that the list is complete: without that it
// offers no device key.
#pragma once

#include <functional>
#include <memory>

#include "connect/connect_model.h"
#include "connect/host_questions.h"
#include "platform/main_queue.h"
#include "session/terminal_session.h"

namespace norvo::connect {

// The window a terminal's question shows on; none: a free panel.
using QuestionWindow = std::function<WindowRef(const session::TerminalHandle*)>;

// The queue of `session`'s questions, shown through `present` on the window
// `window` names, with the tile `model` gives the asking host. The session
// holds only weak references to the queue and the model's owner must
// outlive the session's callbacks.
std::shared_ptr<HostQuestions> routeQuestions(const std::shared_ptr<session::TerminalSession>& session,
                                              ConnectModel& model, std::shared_ptr<platform::MainQueue> queue,
                                              Presenter present, DialogNames names, QuestionWindow window);

// Each host list of the user's own ~/.ssh/config that the core sends (the
// answers to TerminalSession::rereadSSHConfig) replaces the model's config
// hosts and config error.
void followConfigHosts(const std::shared_ptr<session::TerminalSession>& session, ConnectModel& model);

// Tells the core the team hosts from now on, and whether they are known in
// full (`known`: no more will arrive, as without sync); otherwise sync
// completes them later. Call once the core is ready.
void announceTeamHosts(const std::shared_ptr<session::TerminalSession>& session, ConnectModel& model, bool known);

}  // namespace norvo::connect
