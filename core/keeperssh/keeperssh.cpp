/*
 * Turns each keeper operation into a shell script run over an SSH session, and what comes back
 * into a typed answer or an error. command() checks the names and builds the script before any
 * session opens; the work then runs inside again(), so each try gets a session of its own.
 * One-shot commands go through run(), while attach and join leave their session open behind a
 * Channel owned by the keeper connection. Recovery hangs on one piece of text: the script prints
 * goneMessage(), failure() recognises it, and again() then restores the build and repeats. For
 * attach and join, a release that was given runs once, either from relay() on failure or from the
 * attached Channel's close.
 */
#include "core/keeperssh/keeperssh.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "base/json.h"
#include "base/thread.h"
#include "base/quote.h"
#include "core/install/install.h"

namespace norvo::keeperssh {
namespace {

using sshc::RemoteSession;

// How long a failed attach waits for the remote command to say how it ended.
constexpr auto kEndWait = std::chrono::seconds(5);
// How long a closed keeper connection waits for the host's side to end
// before the session goes (see Channel::close).
constexpr auto kCloseWait = std::chrono::seconds(2);

std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n");
  // All-blank text must leave here, since substr with a start of npos would throw.
  if (b == std::string_view::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// Both the script in command() and the comparison in failure() take the text from here. If the two
// differed, a missing build would look like an ordinary error and no restore would follow.
std::string goneMessage(const std::string& build) { return "tovrel-keeper " + build + " is not on the host"; }

// Output is kept beside the error because a keeper can fail and still have printed an answer,
// which start() reads first.
struct Ran {
  std::string out;
  std::optional<base::Error> error;
};

Ran run(sshc::Runner& runner, const std::string& build, const std::string& script,
        std::optional<std::string_view> input = std::nullopt) {
  auto ran = sshc::runScript(runner, script, input);
  if (!ran) return {"", ran.error()};
  // The script ran but ended badly, so its standard error may explain more than the SSH error
  // does; failure() chooses between them.
  if (ran->failure) return {std::move(ran->out), failure(build, ran->err, *ran->failure)};
  return {std::move(ran->out), std::nullopt};
}

// True for empty text as well, so a caller has to check the length itself, as start() does.
bool isHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// The keeper's stream over a session: standard output read, standard input
// written. Closing ends both; an attached channel then closes the session and
// releases the caller's hold on the connection, once.
class Channel final : public keeper::ByteStream {
 public:
  Channel(std::shared_ptr<RemoteSession> session, Release done) : session_(std::move(session)), done_(std::move(done)) {}
  // A connection that is dropped without a close still ends its session and runs the release;
  // after an earlier close this does nothing.
  ~Channel() override { close(); }

  base::Result<std::size_t> read(char* buf, std::size_t len) override { return session_->read(buf, len); }
  base::Status write(std::string_view data) override { return session_->write(data); }
  void close() override {
    bool attached;
    {
      // The first caller to set closed_ does the closing and later ones return. The lock covers
      // only the flags and ends before the session is touched, so a slow session cannot hold up
      // markAttached().
      std::lock_guard lock(mu_);
      if (closed_) return;
      closed_ = true;
      attached = attached_;
    }
    session_->endReads();
    session_->closeInput();
    if (!attached) return;  // the attempt still waits for the command's end
    // What was written last (a hang-up) must reach the keeper: a session
    // closed at once, with the connection closed right behind it, let sshd
    // end without handing the host's command what it still held. The host's
    // side ends once the command has read to the end; until then, or for a
    // short while on a dead link, the session stays, on a thread of its own
    // so that the closer does not wait (it does when no thread is to be had).
    auto finish = [session = session_, done = std::move(done_)] {
      (void)session->waitFor(kCloseWait);
      // The Channel may be destroyed by now, so this works on the lambda's own session pointer and
      // release, not on members.
      session->close();
      // Comes last because the release may let go of the connection that the session runs over.
      if (done) done();
    };
    // finish is passed as a named object and not moved, so it is still intact for the direct call
    // when no thread starts.
    if (!base::startThread(finish)) finish();
  }
  // False when the channel closed first (the Hello came too late).
  bool markAttached() {
    // Settles the race between the Hello and a close. Either the channel is attached first and its
    // later close runs the release, or it closed first and the attempt fails, leaving the release
    // to relay().
    std::lock_guard lock(mu_);
    if (closed_) return false;
    attached_ = true;
    return true;
  }

 private:
  std::shared_ptr<RemoteSession> session_;
  Release done_;
  std::mutex mu_;
  bool attached_ = false;  // mu_
  bool closed_ = false;    // mu_
};

// One try. A failure here does not run the release: the channel was never attached, so relay() can
// try again with the same release and run it at the end.
base::Result<std::unique_ptr<keeper::Conn>> attachOnce(sshc::Runner& runner, const std::string& build,
                                                       const std::string& sub, const std::string& keeperId,
                                                       const Release& release, const AgentRequest& agent) {
  auto opened = runner.newSession();
  if (!opened) return std::unexpected(opened.error());
  // Shared, because the Channel holds the session too, and after a failed attach this function
  // still reads the exit status and standard error from it.
  std::shared_ptr<RemoteSession> session = std::move(*opened);
  // libssh asks for agent forwarding without wanting a reply, so whether the
  // host agreed shows only on the host: sshd sets SSH_AUTH_SOCK when it did.
  bool asked = agent && agent(*session);
  auto script = command(build, {sub, keeperId});
  // The host's shell expands this to --agent only when SSH_AUTH_SOCK is set and not empty. It is
  // unquoted so that otherwise no argument is passed, rather than an empty one. The agent request
  // was made before the command starts, and one that fails only leaves the option out.
  if (script && asked) *script += " ${SSH_AUTH_SOCK:+--agent}";
  base::Status started = script ? sshc::startScriptOn(*session, *script) : base::Status(std::unexpected(script.error()));
  if (!started) {
    session->close();
    return std::unexpected(started.error());
  }
  auto channel = std::make_unique<Channel>(session, release);
  // newConn takes over the channel, so this pointer is used only while a successful conn still
  // holds it.
  Channel* ch = channel.get();
  auto conn = keeper::newConn(std::move(channel));
  // This default is reported when the Hello did arrive but the channel had already closed; a
  // failure of newConn replaces it.
  base::Error error(keeper::kNoHelloInTime);
  if (conn) {
    if (ch->markAttached()) return std::move(*conn);
    conn->reset();
  } else {
    error = conn.error();
  }
  // An unattached Channel's close ends reads and input but leaves the session open, so the command
  // can finish and its last words can be collected. A missing build shows itself here: the
  // script's message on standard error becomes the error that again() acts on.
  auto exit = session->waitFor(kEndWait);
  std::string err = session->errorOutput();
  session->close();
  // For join, this exit code outranks whatever standard error says.
  if (sub == "join" && exit && exit->known && exit->code == hostkeeper::kExitCannotJoin)
    return base::fail(keeper::kCannotJoin);
  return std::unexpected(failure(build, err, error));
}

base::Result<std::unique_ptr<keeper::Conn>> relay(sshc::Runner& runner, const Program& program, const std::string& sub,
                                                  const std::string& keeperId, Release release,
                                                  const AgentRequest& agent) {
  // Checked once here, so that a bad name fails without opening a session; each try then builds
  // its script afresh.
  if (auto refused = command(program.build, {sub, keeperId}); !refused) {
    // No Channel exists yet to run the release, so it has to happen here.
    if (release) release();
    return std::unexpected(refused.error());
  }
  auto conn = again<std::unique_ptr<keeper::Conn>>(
      program, [&] { return attachOnce(runner, program.build, sub, keeperId, release, agent); });
  // Covers a failed first try, a failed restore and a failed second try alike. On success the
  // release stays with the Channel.
  if (!conn && release) release();
  return conn;
}

}  // namespace

base::Error goneError(const std::string& build) { return base::Error(goneMessage(build), kGoneCode); }

bool isGone(const base::Error& error) { return error.findCode(kGoneCode) != nullptr; }

base::Result<std::string> command(const std::string& build, const std::vector<std::string>& args) {
  // Names go into the script without any escaping. This check, and the one on each argument, keep
  // a space, a quote or a slash from changing what the shell runs.
  if (!install::isPlainName(build))
    return base::fail(fmt::format("the build {} cannot name a folder", base::quote(build)));
  std::string joined;
  for (const auto& a : args) {
    if (!install::isPlainName(a)) return base::fail(fmt::format("{} cannot go on a command line", base::quote(a)));
    joined += " " + a;
  }
  // For build "bundle-1" and {"list"}, joined is " list" and the script ends in `exec "$k" list`.
  // exec puts the keeper in the shell's place, so its exit status and streams are the command's
  // own. The missing-build message goes to standard error, which keeps standard output for
  // answers, and 127 is the shell's usual status for a command not found.
  return fmt::format(
      "k=\"$HOME/.local/share/tovrel/{0}/tovrel-keeper\"; "
      "if [ ! -x \"$k\" ]; then echo \"{1}\" >&2; exit 127; fi; exec \"$k\"{2}",
      build, goneMessage(build), joined);
}

base::Error failure(const std::string& build, std::string_view standardError, const base::Error& sshError) {
  std::string err = trim(standardError);
  // Compares the whole trimmed text, so the newline added by echo does not matter, but any further
  // line makes it an ordinary error.
  if (err == goneMessage(build)) return goneError(build);
  if (!err.empty()) return base::Error(err);
  return sshError;
}

base::Result<std::string> start(sshc::Runner& runner, const Program& program,
                                const hostkeeper::StartRequest& request) {
  auto script = command(program.build, {"start"});
  if (!script) return std::unexpected(script.error());
  // Serialised once, outside the retry, so that both tries send the same bytes on standard input.
  const std::string json = hostkeeper::toJson(request).dump();
  return again<std::string>(program, [&]() -> base::Result<std::string> {
    Ran ran = run(runner, program.build, *script, json);
    // The output is read before ran.error is considered, because a keeper that failed may have put
    // its reason under "error" in a readable answer.
    auto answer = base::parseJson(ran.out);
    bool readable = answer && answer->is_object();
    std::string id, error;
    if (readable) {
      // A missing key is accepted and leaves the text empty; a key that holds something other than
      // a string makes the answer unreadable.
      auto text = [&](const char* key, std::string& into) {
        auto it = answer->find(key);
        if (it == answer->end()) return true;
        if (!it->is_string()) return false;
        into = it->get<std::string>();
        return true;
      };
      readable = text("keeper_id", id) && text("error", error);
    }
    if (!readable) {
      // With the build gone there is no output to parse, so this is where the gone error gets
      // through to again().
      if (ran.error) return std::unexpected(*ran.error);
      return base::fail("the keeper answered " + base::quote(ran.out));
    }
    if (!error.empty()) return base::fail(error);
    // The answer {} is readable and carries no error, but its id is empty and is refused here for
    // its length.
    if (id.size() != 16 || !isHex(id)) return base::fail("the keeper answered the id " + base::quote(id));
    return id;
  });
}

ListReply parseList(std::string_view bytes) {
  // Returned for any malformed part, so a caller never gets a half-read list; it quotes the whole
  // answer and lists nothing.
  ListReply unreadable{{}, base::Error("the keeper listed " + base::quote(bytes))};
  auto json = base::parseJson(bytes);
  if (!json || !json->is_object()) return unreadable;
  hostkeeper::ListAnswer answer;
  std::string error;
  // A top-level text of the wrong type only clears this flag, which is checked after both lists
  // have been read.
  bool ok = true;
  auto text = [&](const char* key, std::string& into) {
    auto it = json->find(key);
    if (it == json->end()) return;
    if (!it->is_string()) ok = false;
    else into = it->get<std::string>();
  };
  text("boot", answer.boot);
  text("error", error);
  text("home", answer.home);
  // A null list counts as empty, just like a missing one; any other type that is not an array is
  // unreadable.
  if (auto it = json->find("keepers"); it != json->end() && !it->is_null()) {
    if (!it->is_array()) return unreadable;
    for (const auto& k : *it) {
      auto description = keeper::parseDescription(k.dump());
      if (!description) return unreadable;
      hostkeeper::Listed listed{std::move(*description), ""};
      // Taken from the raw JSON, as it is kept beside the description and not inside it.
      if (auto p = k.find("program"); p != k.end()) {
        if (!p->is_string()) return unreadable;
        listed.program = p->get<std::string>();
      }
      answer.keepers.push_back(std::move(listed));
    }
  }
  if (auto it = json->find("ended"); it != json->end() && !it->is_null()) {
    if (!it->is_array()) return unreadable;
    for (const auto& e : *it) {
      auto end = keeper::parseEnd(e.dump());
      if (!end) return unreadable;
      answer.ended.push_back(std::move(*end));
    }
  }
  if (!ok) return unreadable;
  answer.error = error;
  // The error does not discard the lists: the caller gets both and can still use what was listed.
  if (!error.empty()) return {std::move(answer), base::Error(error)};
  return {std::move(answer), std::nullopt};
}

ListReply list(sshc::Runner& runner, const Program& program) {
  auto script = command(program.build, {"list"});
  if (!script) return {{}, script.error()};
  auto reply = again<ListReply>(program, [&]() -> base::Result<ListReply> {
    Ran ran = run(runner, program.build, *script);
    if (ran.error) return std::unexpected(*ran.error);
    // An unreadable answer, or one with an error in it, is still a successful reply to again(), so
    // only a failed run can lead to a restore.
    return parseList(ran.out);
  });
  if (!reply) return {{}, reply.error()};
  return std::move(*reply);
}

std::optional<keeper::End> endOf(const hostkeeper::ListAnswer& answer, const std::string& keeperId) {
  // A recorded end wins over one made from a listed keeper, so the loop below matters only when
  // "ended" has no record for this id.
  for (const auto& e : answer.ended)
    if (e.keeperId == keeperId) return e;
  for (const auto& k : answer.keepers) {
    const auto& d = k.description;
    // Needs the exit record as well as the flag: a keeper marked exited without one gives no end.
    if (d.keeperId == keeperId && d.exited && d.exit) {
      keeper::End end;
      end.version = 1;
      end.keeperId = keeperId;
      end.exit = d.exit;
      return end;
    }
  }
  return std::nullopt;
}

base::Result<std::string> push(sshc::Runner& runner, const Program& program, const std::string& word,
                               const std::vector<std::string>& args, std::string_view input) {
  // The word and the arguments must all be plain names, while input travels on standard input and
  // is not checked here. Word "w" with {"a", "b"} gives the command line `push w a b`.
  std::vector<std::string> all{"push", word};
  all.insert(all.end(), args.begin(), args.end());
  auto script = command(program.build, all);
  if (!script) return std::unexpected(script.error());
  return again<std::string>(program, [&]() -> base::Result<std::string> {
    Ran ran = run(runner, program.build, *script, input);
    if (ran.error) return std::unexpected(*ran.error);
    return std::move(ran.out);
  });
}

base::Result<std::vector<console::Found>> serialPorts(sshc::Runner& runner, const Program& program) {
  auto script = command(program.build, {"serial-ports"});
  if (!script) return std::unexpected(script.error());
  return again<std::vector<console::Found>>(program, [&]() -> base::Result<std::vector<console::Found>> {
    Ran ran = run(runner, program.build, *script);
    if (ran.error) return std::unexpected(*ran.error);
    auto unreadable = base::fail("the keeper listed the serial ports as " + base::quote(ran.out));
    auto json = base::parseJson(ran.out);
    if (!json || !json->is_object()) return unreadable;
    auto ports = json->find("ports");
    // Unlike the lists in parseList, "ports" must be present: null means that there are no ports,
    // while a missing key makes the answer unreadable.
    if (ports == json->end() || !(ports->is_array() || ports->is_null())) return unreadable;
    std::vector<console::Found> found;
    if (ports->is_null()) return found;
    for (const auto& p : *ports) {
      if (!p.is_object()) return unreadable;
      console::Found f;
      auto path = p.find("path"), name = p.find("name");
      // Each port needs a path; a name may be missing and then stays empty, but if present it must
      // be a string.
      if (path == p.end() || !path->is_string()) return unreadable;
      f.path = path->get<std::string>();
      if (name != p.end()) {
        if (!name->is_string()) return unreadable;
        f.name = name->get<std::string>();
      }
      found.push_back(std::move(f));
    }
    return found;
  });
}

base::Result<std::unique_ptr<keeper::Conn>> attach(sshc::Runner& runner, const Program& program,
                                                   const std::string& keeperId, Release release, AgentRequest agent) {
  return relay(runner, program, "attach", keeperId, std::move(release), agent);
}

base::Result<std::unique_ptr<keeper::Conn>> join(sshc::Runner& runner, const Program& program,
                                                 const std::string& keeperId, Release release) {
  // No agent request is passed, so a joined keeper is never started with --agent.
  return relay(runner, program, "join", keeperId, std::move(release), nullptr);
}

base::Status relayPages(sshc::Runner& runner, const Program& program, const std::string& relayName,
                        const ServeRelay& serve) {
  auto script = command(program.build, {"pages-relay", relayName});
  if (!script) return std::unexpected(script.error());
  // serve can run twice, the second time on a new stream after a restore, so it must be able to
  // begin again from nothing.
  return again<void>(program, [&]() -> base::Status {
    auto started = sshc::startScript(runner, *script);
    if (!started) return std::unexpected(started.error());
    std::shared_ptr<RemoteSession> session = std::move(*started);
    base::Status served;
    {
      // Never marked attached and given no release, so its close at the end of the block ends
      // reads and input only. The session stays open for the wait and the standard error below.
      Channel stream(session, nullptr);
      served = serve(stream);
    }
    session->closeInput();
    session->waitFor(kEndWait);
    std::string err = session->errorOutput();
    session->close();
    if (served) return {};
    return std::unexpected(failure(program.build, err, served.error()));
  });
}

}  // namespace norvo::keeperssh
