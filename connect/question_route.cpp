/*
 * Wires a session, the question queue and the connect model together through callbacks. Questions
 * flow from the session into the queue and answers flow back by question id, while host lists flow
 * into the model and team hosts out of it. Callbacks that find their session or queue gone do
 * nothing.
 */
#include "connect/question_route.h"

namespace norvo::connect {

std::shared_ptr<HostQuestions> routeQuestions(const std::shared_ptr<session::TerminalSession>& session,
                                              ConnectModel& model, std::shared_ptr<platform::MainQueue> queue,
                                              Presenter present, DialogNames names, QuestionWindow window) {
  auto questions = HostQuestions::make(std::move(queue), std::move(present), std::move(names));
  // The session's callbacks point at the queue and the queue's at the session; strong pointers
  // both ways would keep the two alive forever.
  std::weak_ptr<session::TerminalSession> weakSession = session;
  std::weak_ptr<HostQuestions> weakQuestions = questions;
  questions->answer = [weakSession](std::uint64_t id, const AnswerEditor& edit) {
    if (auto s = weakSession.lock()) s->answer(id, edit);
  };
  questions->window = std::move(window);
  questions->tile = [&model](const session::TerminalHandle* h) {
    return model.look(h != nullptr ? h->destination() : std::nullopt, std::nullopt, "");
  };
  session->onQuestion = [weakSession, weakQuestions](const cv1::Question& q, session::TerminalHandle* h) {
    auto s = weakSession.lock();
    auto queued = weakQuestions.lock();
    if (!s || !queued) return;
    // The raw handle is exchanged for the session's own entry of that id; a question without a
    // terminal is queued with null.
    queued->enqueue(q, h != nullptr ? s->terminal(h->id()) : nullptr);
  };
  session->onQuestionWithdrawn = [weakQuestions](std::uint64_t id) {
    if (auto queued = weakQuestions.lock()) queued->withdraw(id);
  };
  return questions;
}

void followConfigHosts(const std::shared_ptr<session::TerminalSession>& session, ConnectModel& model) {
  session->onHosts = [&model](const cv1::Hosts& hosts) {
    model.setConfigHosts({hosts.hosts().begin(), hosts.hosts().end()});
    // Set with every list, so a list without an error clears the previous message.
    model.setConfigError(hosts.error());
  };
}

void announceTeamHosts(const std::shared_ptr<session::TerminalSession>& session, ConnectModel& model, bool known) {
  std::weak_ptr<session::TerminalSession> weak = session;
  model.watchTeamHosts(known, [weak](const std::vector<cv1::Destination>& hosts, bool complete) {
    if (auto s = weak.lock()) s->setTeamHosts(hosts, complete);
  });
}

}  // namespace norvo::connect
