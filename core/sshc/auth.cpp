/*
 * Logs a session in by trying the methods the host allows, in a fixed order, until one succeeds,
 * the login is stopped or none is left. Each method reports an outcome: accepted, accepted in
 * part, refused, or broken off with an error. Agent keys and the device's key sign through the
 * in-process agent, which is offered a list for one libssh call and emptied after it, while key
 * files sign through libssh directly. A second thread watches the socket meanwhile and must have
 * been joined before its finding is read.
 */
#include "core/sshc/auth.h"

#include <openssl/crypto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "base/private_file.h"
#include "base/thread.h"
#include "core/sshc/known_hosts.h"

namespace norvo::sshc {
namespace {

std::string trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

// How one method ended: an SSH_AUTH_* code, and why it failed when it did.
struct Outcome {
  // A plain {} therefore means refused with no error, which lets the login move on to the next key
  // or method.
  int rc = SSH_AUTH_DENIED;
  std::optional<base::Error> error;
};

// Partial success ends a method too: the host took this step and now wants another one, so
// offering it more keys would be wrong.
bool done(int rc) { return rc == SSH_AUTH_SUCCESS || rc == SSH_AUTH_PARTIAL; }

// The host may give up or go away while the user is asked for a password, a
// passphrase or a signature: the watch cancels the login's context when the
// connection hangs up, so the question is withdrawn instead of waiting for a
// host that is gone. It only polls the socket for the hang-up and reads
// nothing, so libssh's reads stay its own.
class HangUpWatch {
 public:
  HangUpWatch(int fd, base::Context ctx) : ctx_(std::move(ctx)), wake_(::eventfd(0, EFD_CLOEXEC)) {
    if (fd < 0 || wake_ < 0) return;
    // Without a thread of its own the login goes on unwatched: a question
    // then waits for its answer even after the host went away.
    auto watching = base::Thread::start([this, fd] {
      // The second descriptor is there so that stop can end a poll that has no time limit. If only
      // that one fires, the context is left alone.
      pollfd p[2] = {{fd, POLLRDHUP, 0}, {wake_, POLLIN, 0}};
      while (::poll(p, 2, -1) < 0 && errno == EINTR) {
      }
      if ((p[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
        hungUp_ = true;
        ctx_.cancel();
      }
    });
    if (watching) thread_ = std::move(*watching);
  }
  ~HangUpWatch() {
    // Covers an exit that skipped the explicit stop. wake_ is closed only after the thread that
    // polls it has ended.
    stop();
    if (wake_ >= 0) ::close(wake_);
  }
  // Ends the watch; the context is left as it is.
  void stop() {
    // True when the thread was not started or has been stopped before, so a second call does
    // nothing.
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    thread_.join();
  }
  HangUpWatch(const HangUpWatch&) = delete;
  HangUpWatch& operator=(const HangUpWatch&) = delete;

  // Read once stop has returned.
  bool hungUp() const { return hungUp_; }

 private:
  base::Context ctx_;
  int wake_;
  // A plain bool is enough: the thread writes it before ending, and the join in stop puts that
  // write before the read.
  bool hungUp_ = false;
  base::Thread thread_;
};

class Methods {
 public:
  Methods(ssh_session session, AgentServer& agent, const LoginSetup& setup,
          const std::function<void(const std::string&)>& banner)
      : s_(session), agent_(agent), setup_(setup), banner_(banner), label_(setup.hop.label()) {}

  // Reports a banner the host sent since the last look.
  void lookForBanner() {
    char* text = ssh_get_issue_banner(s_);
    if (text == nullptr) return;
    std::string banner = text;
    ssh_string_free_char(text);
    // libssh gives the same banner again on later calls, so only a text that differs from the last
    // one is reported.
    if (banner == lastBanner_) return;
    lastBanner_ = banner;
    if (banner_) banner_(trim(banner));
  }

  base::Error sshError() const { return base::Error(ssh_get_error(s_)); }

  Outcome publicKey() {
    // With a single signer prescribed, the agent's keys, the files and the device's key are not
    // looked at.
    if (setup_.only) return agentPass({setup_.only});
    auto files = fileSigners(setup_);
    std::vector<AgentKey> agentKeys;
    if (setup_.agent) {
      // An agent that cannot list its keys is passed over, and the login goes on with the files
      // and the device's key.
      if (auto keys = setup_.agent->keys()) agentKeys = std::move(*keys);
    }
    auto offered = [&](const PublicKey& key) {
      return std::any_of(files.begin(), files.end(), [&](const auto& f) { return f->publicKey() == key; });
    };
    auto agentHolds = [&](const PublicKey& key) {
      return std::any_of(agentKeys.begin(), agentKeys.end(), [&](const auto& k) { return k.key == key; });
    };
    std::vector<std::shared_ptr<Signer>> agentSigners;
    for (const auto& k : agentKeys) {
      // Say the files hold keys A and B and the agent holds A and C. With identitiesOnly the agent
      // signs for A and C is left out; without it the agent signs for A and C. B comes from its
      // file either way.
      if (setup_.hop.identitiesOnly && !offered(k.key)) continue;
      agentSigners.push_back(std::make_shared<MarkingSigner>(setup_.agent, k.key, setup_.login,
                                                             took("the agent's key " + keyName(k.key))));
    }
    std::vector<std::shared_ptr<FileSigner>> fileOffers;
    std::vector<std::string> phrases;
    if (!agentSigners.empty()) phrases.push_back(fmt::format("{} of the agent's keys", agentSigners.size()));
    for (auto& f : files) {
      // A key the agent holds too is left to the agent, so it is offered once and its file need
      // not be unlocked.
      if (agentHolds(f->publicKey())) continue;
      phrases.push_back(tilde(f->path(), setup_.home));
      fileOffers.push_back(f);
    }
    std::shared_ptr<Signer> device;
    if (setup_.device) {
      phrases.push_back("this device's key");
      Prompter* prompter = setup_.prompter;
      device = std::make_shared<DeviceSigner>(
          *setup_.device, setup_.login, took("this device's key"), [prompter, this](std::string_view data) {
            return prompter->signWithDeviceKey(setup_.ctx, label_, std::string(data));
          });
    }
    const std::string& user = setup_.hop.user;
    trace(*setup_.prompter, kStageLogin,
          phrases.empty() ? fmt::format("Logging in to {} as {}, with no key to offer", label_, user)
                          : fmt::format("Logging in to {} as {}, offering {}", label_, user, joined(phrases)));

    Outcome out = agentPass(agentSigners);
    // An error ends the method at once, with the remaining keys not offered; only a plain refusal
    // goes on to the next.
    if (done(out.rc) || out.error) return out;
    for (auto& f : fileOffers) {
      out = keyFile(*f);
      if (done(out.rc) || out.error) return out;
    }
    if (device) return agentPass({device});
    return out;
  }

  Outcome keyboardInteractive() {
    for (int attempt = 0; attempt < kKeyboardInteractiveTries; ++attempt) {
      if (auto stop = setup_.login->stoppedBy()) return {SSH_AUTH_ERROR, *stop};
      int rc = ssh_userauth_kbdint(s_, nullptr, nullptr);
      lookForBanner();
      // SSH_AUTH_INFO means the host sent a request. The answers are stored in the session and the
      // next call sends them, and a host may follow with further requests within the same attempt.
      while (rc == SSH_AUTH_INFO) {
        if (auto failed = answerPrompts()) return {SSH_AUTH_ERROR, *failed};
        rc = ssh_userauth_kbdint(s_, nullptr, nullptr);
        lookForBanner();
      }
      if (done(rc)) return {rc, std::nullopt};
      if (rc == SSH_AUTH_ERROR) return {rc, sshError()};
    }
    return {};
  }

  Outcome password() {
    for (int attempt = 0; attempt < kPasswordTries; ++attempt) {
      if (auto stop = setup_.login->stoppedBy()) return {SSH_AUTH_ERROR, *stop};
      trace(*setup_.prompter, kStageLogin, fmt::format("Asking for {}'s password", label_));
      auto answer =
          setup_.prompter->secret(setup_.ctx, label_, Secret{Secret::Kind::kPassword, label_ + "'s password", false, "", ""});
      // A question that was withdrawn or not answered ends the method; it is not asked again for
      // the remaining tries.
      if (!answer) return {SSH_AUTH_ERROR, answer.error()};
      setup_.login->mark(false, true);
      int rc = ssh_userauth_password(s_, nullptr, answer->c_str());
      // Wiped right after its one use, before any of the returns below. Unlike a plain memset,
      // this call is not dropped by the optimizer.
      OPENSSL_cleanse(answer->data(), answer->size());
      lookForBanner();
      if (done(rc)) return {rc, std::nullopt};
      if (rc == SSH_AUTH_ERROR) return {rc, sshError()};
    }
    return {};
  }

 private:
  Took took(std::string what) {
    Prompter* prompter = setup_.prompter;
    // Captures the prompter and the finished line by value, so the callback does not depend on
    // this object.
    return [prompter, line = fmt::format("{} took {}", label_, what)] { trace(*prompter, kStageLogin, line); };
  }

  // One pass of libssh over the in-process agent, which lists only `signers`.
  Outcome agentPass(std::vector<std::shared_ptr<Signer>> signers) {
    // With nothing to offer, libssh is not called and the pass counts as refused.
    if (signers.empty()) return {};
    agent_.offer(std::move(signers));
    int rc = ssh_userauth_agent(s_, nullptr);
    agent_.offer({});
    lookForBanner();
    // Fetched before any return, so that an error cannot stay behind and be blamed on a later
    // pass. To libssh a signer's failure is just a key that did not work, so this is checked even
    // when rc is no error; a stopped login comes before both.
    auto signError = agent_.takeError();
    if (auto stop = setup_.login->stoppedBy()) return {SSH_AUTH_ERROR, *stop};
    if (signError) return {SSH_AUTH_ERROR, *signError};
    if (rc == SSH_AUTH_ERROR) return {rc, sshError()};
    return {rc, std::nullopt};
  }

  // Asks the host about the file's key, and unlocks and signs only when it would take it.
  Outcome keyFile(FileSigner& file) {
    KeyPtr pub = importPublic(file.publicKey());
    // A key that libssh cannot import is passed over like one the host refused.
    if (!pub) return {};
    int rc = ssh_userauth_try_publickey(s_, nullptr, pub.get());
    lookForBanner();
    if (rc == SSH_AUTH_ERROR) return {rc, sshError()};
    if (rc != SSH_AUTH_SUCCESS) return {};
    auto key = file.key();
    // The host has said it would take this key, so failing to unlock it is reported as an error
    // and no further key is tried.
    if (!key) return {SSH_AUTH_ERROR, key.error()};
    rc = ssh_userauth_publickey(s_, nullptr, *key);
    lookForBanner();
    if (rc == SSH_AUTH_ERROR) return {rc, sshError()};
    file.signedOnce();
    return {rc, std::nullopt};
  }

  // Answers one keyboard-interactive request; the failed question's error, if any.
  std::optional<base::Error> answerPrompts() {
    int n = ssh_userauth_kbdint_getnprompts(s_);
    const char* name = ssh_userauth_kbdint_getname(s_);
    const char* instruction = ssh_userauth_kbdint_getinstruction(s_);
    for (int i = 0; i < n; ++i) {
      char echo = 0;
      const char* prompt = ssh_userauth_kbdint_getprompt(s_, static_cast<unsigned>(i), &echo);
      std::string text = prompt != nullptr ? prompt : "";
      trace(*setup_.prompter, kStageLogin, fmt::format("{} asks: {}", label_, trim(text)));
      // The name and the instruction may be null, and building a std::string from a null pointer
      // is undefined, so both become empty text. A non-zero echo means that the typed answer may
      // be shown.
      auto answer = setup_.prompter->secret(
          setup_.ctx, label_,
          Secret{Secret::Kind::kPrompt, text, echo != 0, name != nullptr ? name : "", instruction != nullptr ? instruction : ""});
      if (!answer) return answer.error();
      ssh_userauth_kbdint_setanswer(s_, static_cast<unsigned>(i), answer->c_str());
      // libssh keeps its own copy of the answer, so this one can be wiped at once.
      OPENSSL_cleanse(answer->data(), answer->size());
    }
    // A host may send a request without prompts. Nothing was asked of the user then, so the login
    // is not marked.
    if (n > 0) setup_.login->mark(false, true);
    return std::nullopt;
  }

  ssh_session s_;
  AgentServer& agent_;
  const LoginSetup& setup_;
  const std::function<void(const std::string&)>& banner_;
  const std::string label_;
  std::string lastBanner_;
};

}  // namespace

std::vector<std::shared_ptr<FileSigner>> fileSigners(const LoginSetup& setup) {
  std::vector<std::shared_ptr<FileSigner>> out;
  const std::string label = setup.hop.label();
  for (const auto& path : setup.hop.identityFiles) {
    auto file = base::readFile(path);
    // A path that cannot be read, or whose public key cannot be found, is skipped without an
    // error, so a configured file may be missing.
    if (!file) continue;
    KeyFile found = publicKeyOf(path, *file);
    if (!found.key) continue;
    // Two paths with the same public key give one signer, for the path listed first.
    if (std::any_of(out.begin(), out.end(), [&](const auto& s) { return s->publicKey() == *found.key; })) continue;
    Prompter* prompter = setup.prompter;
    base::Context ctx = setup.ctx;
    Took took = [prompter, line = fmt::format("{} took {}", label, tilde(path, setup.home))] {
      trace(*prompter, kStageLogin, line);
    };
    // The callbacks hold copies of what they need from setup, and the bytes read above, so
    // unlocking later neither depends on setup nor reads the file again.
    auto unlockFile = [ctx, prompter, label, path, bytes = std::move(*file)](KeyPtr ready) {
      return unlock(ctx, label, path, bytes, std::move(ready), *prompter);
    };
    out.push_back(std::make_shared<FileSigner>(path, *found.key, std::move(found.ready), setup.login, std::move(took),
                                               std::move(unlockFile)));
  }
  return out;
}

namespace {

base::Status authenticateWatched(ssh_session session, AgentServer& agent, const LoginSetup& setup,
                                 const std::function<void(const std::string&)>& banner) {
  Methods methods(session, agent, setup, banner);
  // libssh knows the allowed methods only after this request, so it has to come before
  // ssh_userauth_list. A host that asks for no proof accepts it right away.
  int rc = ssh_userauth_none(session, nullptr);
  methods.lookForBanner();
  if (rc == SSH_AUTH_SUCCESS) return {};
  if (rc == SSH_AUTH_ERROR) return std::unexpected(methods.sshError());

  struct Method {
    int bit;
    const char* name;
    Outcome (Methods::*run)();
  };
  static constexpr Method kOrder[] = {{SSH_AUTH_METHOD_PUBLICKEY, "publickey", &Methods::publicKey},
                                      {SSH_AUTH_METHOD_INTERACTIVE, "keyboard-interactive", &Methods::keyboardInteractive},
                                      {SSH_AUTH_METHOD_PASSWORD, "password", &Methods::password}};
  // tried keeps a method from running twice for the same step and is cleared on partial success,
  // since the next step may want the same method again. triedAll is kept for the message: a key
  // taken in part and then a refused password read "publickey, password".
  std::vector<std::string> tried, triedAll;
  std::optional<base::Error> last;
  // A host that keeps answering "partial success" cannot keep us here.
  for (int round = 0; round < 16; ++round) {
    // Asked again in each round, because partial success can change what the host allows.
    int allowed = ssh_userauth_list(session, nullptr);
    const Method* next = nullptr;
    for (const auto& m : kOrder) {
      if ((allowed & m.bit) == 0 || std::find(tried.begin(), tried.end(), m.name) != tried.end()) continue;
      if (setup.only && m.bit != SSH_AUTH_METHOD_PUBLICKEY) continue;
      next = &m;
      break;
    }
    if (next == nullptr) break;
    tried.push_back(next->name);
    triedAll.push_back(next->name);
    Outcome out = (methods.*(next->run))();
    if (out.rc == SSH_AUTH_SUCCESS) return {};
    if (out.rc == SSH_AUTH_PARTIAL) {
      tried.clear();
      continue;
    }
    // A later method that is refused without an error leaves the earlier one in place, so the
    // final message can still give a reason.
    if (out.error) last = out.error;
    if (auto stop = setup.login->stoppedBy()) return std::unexpected(*stop);
    // With the connection gone no other method can work. The method's own error is preferred to
    // libssh's text.
    if (ssh_is_connected(session) == 0) return std::unexpected(last.value_or(methods.sshError()));
  }
  std::string why = triedAll.empty() ? std::string("unable to authenticate: the host allows no method offered here")
                                     : "unable to authenticate with " + joined(triedAll);
  if (last) return base::fail(why, *last);
  return base::fail(why);
}

}  // namespace

base::Status authenticate(ssh_session session, AgentServer& agent, const LoginSetup& setup,
                          const std::function<void(const std::string&)>& banner) {
  LoginSetup watched = setup;
  // The watch and the prompts share this derived context, so a hang-up seen by the one withdraws a
  // question asked by the other.
  watched.ctx = base::Context::withCancel(setup.ctx);
  HangUpWatch watch(ssh_get_fd(session), watched.ctx);
  base::Status status = authenticateWatched(session, agent, watched, banner);
  // Joins the thread, without which hungUp could be read while it is being written.
  watch.stop();
  // A login that succeeded stays a success even if the host hung up just after it.
  if (!status && watch.hungUp())
    return base::fail(setup.hop.label() + " closed the connection during the login", status.error());
  return status;
}

}  // namespace norvo::sshc
