/*
 * Sends questions to the app and blocks the asking thread until an answer comes or its context
 * ends. ask files a QuestionWait with Core under a new id, sends the question and sleeps;
 * Core::onAnswer, which has to run on another thread, takes the wait out by id and fills it.
 * Whichever side removes the id from Core's map decides whether the question was answered or
 * withdrawn. The secret, signing and host key methods pack a question for ask and unpack its
 * answer.
 */
#include "core/bus/asker.h"

#include <condition_variable>
#include <optional>

#include "core/bus/core.h"
#include "core/sshc/known_hosts.h"

namespace norvo::bus {

using core::v1::ConnectProgress;

// Where one question waits for its answer: filled once by onAnswer, which
// never blocks on it.
struct QuestionWait {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<core::v1::Answer> answer;  // mu

  // The answer is set under mu, which the waiter holds while it checks, so the wake-up cannot fall
  // between its check and its sleep.
  void give(core::v1::Answer a) {
    std::lock_guard lock(mu);
    answer = std::move(a);
    cv.notify_all();
  }
};

namespace {

// Elapsed milliseconds are capped at 2^31.
constexpr std::uint64_t kMaxElapsedMs = 2147483648u;

ConnectProgress::Stage stageOf(int stage) {
  switch (stage) {
    case sshc::kStageReaching: return ConnectProgress::STAGE_REACHING;
    case sshc::kStageHostKey: return ConnectProgress::STAGE_HOST_KEY;
    case sshc::kStageLogin: return ConnectProgress::STAGE_LOGIN;
    default: return ConnectProgress::STAGE_UNSPECIFIED;
  }
}

}  // namespace

std::string openFailureText(const base::Error& error) {
  return sshc::isCancelled(error) ? kLoginCancelled : error.text();
}

Asker::Asker(std::shared_ptr<Core> core, std::uint64_t terminal) : core_(std::move(core)), terminal_(terminal) {}

void Asker::trace(int stage, const std::string& line) { progress(stageOf(stage), line); }

void Asker::progress(int stage, const std::string& line) {
  if (terminal_ == 0) return;
  core::v1::CoreToApp out;
  auto* p = out.mutable_connect_progress();
  {
    // The lock covers the stage and the first flag together, so lines from several threads give
    // just one message marked first. It is released before the send.
    std::lock_guard lock(mu_);
    if (stage != 0) stage_ = stage;
    // Stage 0 keeps the last stage: after a login line, failed reports at login, and with no line
    // before it, at reaching.
    if (stage_ == 0) stage_ = ConnectProgress::STAGE_REACHING;
    p->set_first(!sent_);
    sent_ = true;
    p->set_stage(static_cast<ConnectProgress::Stage>(stage_));
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began_).count();
  p->set_terminal_id(terminal_);
  p->set_line(line);
  // The limit is applied in 64 bits before narrowing: 3000000000 ms goes out as 2147483648, which
  // fits 32 bits. The time runs from the making of the Asker, not from its first line.
  p->set_elapsed_ms(static_cast<std::uint32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(ms), kMaxElapsedMs)));
  core_->send(out);
}

void Asker::shell(const std::string& line) { progress(ConnectProgress::STAGE_SHELL, line); }

void Asker::failed(const base::Error& error) {
  if (error.has(base::kContextCanceled)) return;
  progress(0, "Could not connect: " + openFailureText(error));
}

base::Result<core::v1::Answer> Asker::ask(const base::Context& ctx, const std::string& host,
                                          core::v1::Question question) {
  auto wait = std::make_shared<QuestionWait>();
  // The wait is filed before the question is sent, so even an immediate answer finds it.
  std::uint64_t id = core_->fileQuestion(wait);
  question.set_id(id);
  question.set_terminal_id(terminal_);
  question.set_host(host);
  core::v1::CoreToApp out;
  *out.mutable_question() = std::move(question);
  core_->send(out);

  // Taking the lock before notifying keeps the end of the context from slipping between the check
  // below and the sleep, which would leave this thread waiting.
  auto woken = ctx.onDone([wait] {
    std::lock_guard lock(wait->mu);
    wait->cv.notify_all();
  });
  std::unique_lock lock(wait->mu);
  wait->cv.wait(lock, [&] { return wait->answer.has_value() || ctx.done(); });
  if (!wait->answer) {
    // withdrawQuestion takes Core's mutex, so wait->mu is let go first and the two are not held
    // together.
    lock.unlock();
    // The answer may have been handed over meanwhile; only a question still
    // filed is withdrawn.
    if (core_->withdrawQuestion(id)) {
      core::v1::CoreToApp gone;
      gone.mutable_question_withdrawn()->set_id(id);
      core_->send(gone);
      return std::unexpected(ctx.err().value_or(base::Error(base::kContextCanceled)));
    }
    // onAnswer has already removed the question and is about to call give, so this wait ignores
    // the ended context and the answer counts.
    lock.lock();
    wait->cv.wait(lock, [&] { return wait->answer.has_value(); });
  }
  if (wait->answer->has_cancel() && wait->answer->cancel()) return std::unexpected(sshc::errCancelled());
  return *wait->answer;
}

base::Result<std::string> Asker::secret(const base::Context& ctx, const std::string& host, const sshc::Secret& secret) {
  core::v1::Question q;
  auto* s = q.mutable_secret();
  switch (secret.kind) {
    case sshc::Secret::Kind::kPassword: s->set_kind(core::v1::SecretQuestion::KIND_PASSWORD); break;
    case sshc::Secret::Kind::kPassphrase: s->set_kind(core::v1::SecretQuestion::KIND_PASSPHRASE); break;
    case sshc::Secret::Kind::kPrompt: s->set_kind(core::v1::SecretQuestion::KIND_PROMPT); break;
    case sshc::Secret::Kind::kUnspecified: s->set_kind(core::v1::SecretQuestion::KIND_UNSPECIFIED); break;
  }
  s->set_prompt(secret.prompt);
  s->set_echo(secret.echo);
  s->set_name(secret.name);
  s->set_instruction(secret.instruction);
  NORVO_ASSIGN_OR_RETURN(auto answer, ask(ctx, host, std::move(q)));
  // An empty entry and an answer without text both come back as an empty string; a cancel has
  // already left as an error from ask.
  return answer.has_text() ? answer.text() : std::string();
}

base::Result<std::string> Asker::signForwarded(const base::Context& ctx, const std::string& host,
                                               const std::string& data, const std::string& purpose) {
  core::v1::Question q;
  q.mutable_sign()->set_data(data);
  // The forwarded flag and the purpose set this request apart from signWithDeviceKey, which leaves
  // both unset.
  q.mutable_sign()->set_forwarded(true);
  q.mutable_sign()->set_purpose(purpose);
  NORVO_ASSIGN_OR_RETURN(auto answer, ask(ctx, host, std::move(q)));
  return answer.has_signature() ? answer.signature() : std::string();
}

base::Result<std::string> Asker::signWithDeviceKey(const base::Context& ctx, const std::string& host,
                                                   const std::string& data) {
  core::v1::Question q;
  q.mutable_sign()->set_data(data);
  NORVO_ASSIGN_OR_RETURN(auto answer, ask(ctx, host, std::move(q)));
  return answer.has_signature() ? answer.signature() : std::string();
}

base::Result<bool> Asker::trustHostKey(const base::Context& ctx, const sshc::KeyQuestion& question) {
  core::v1::Question q;
  auto* k = q.mutable_host_key();
  k->set_algorithm(question.key.type);
  k->set_fingerprint(sshc::fingerprint(question.key));
  for (const auto& name : question.knownAs) k->add_known_as(name);
  NORVO_ASSIGN_OR_RETURN(auto answer, ask(ctx, question.host, std::move(q)));
  // Trust needs an explicit yes: a no or an answer of another kind gives false.
  return answer.has_yes() && answer.yes();
}

void Asker::hostKeyChanged(const sshc::HostKeyChanged& changed) {
  // Background work has no terminal to ask about: its own answer carries
  // the change, as the error it failed with.
  if (terminal_ == 0) return;
  core::v1::CoreToApp out;
  auto* c = out.mutable_host_key_changed();
  c->set_terminal_id(terminal_);
  c->set_host(changed.host);
  c->set_algorithm(changed.key.type);
  c->set_fingerprint(sshc::fingerprint(changed.key));
  c->set_trusted_fingerprint(sshc::fingerprint(changed.trusted));
  core_->send(out);
}

std::uint64_t Core::fileQuestion(std::shared_ptr<QuestionWait> wait) {
  std::lock_guard lock(mu_);
  std::uint64_t id = ++nextQuestion_;
  questions_[id] = std::move(wait);
  return id;
}

bool Core::withdrawQuestion(std::uint64_t id) {
  std::lock_guard lock(mu_);
  // True means this call removed the question. onAnswer erases under the same mutex, so only one
  // of the two can get it.
  return questions_.erase(id) > 0;
}

void Core::onAnswer(const core::v1::Answer& message) {
  std::shared_ptr<QuestionWait> wait;
  {
    std::lock_guard lock(mu_);
    auto it = questions_.find(message.id());
    if (it == questions_.end()) return;  // answered, withdrawn, never asked, or 0
    wait = std::move(it->second);
    questions_.erase(it);
  }
  // The wait is filled after mu_ is released; in between, withdrawQuestion returns false and ask
  // waits for this call.
  wait->give(message);
}

}  // namespace norvo::bus
