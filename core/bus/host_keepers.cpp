// Keepers on hosts: the keeper build made sure of once per SSH connection
// (and put back when a command finds it gone), the keeper step of opening a
// kept shell (start a new keeper, or find the one to adopt, then attach or
// join it), and the facts a host tells about itself once per connection.

#include <future>

#include <fmt/format.h>

#include "base/thread.h"
#include "core/bus/asker.h"
#include "core/bus/core.h"
#include "core/bus/keeper_end.h"
#include "core/bus/machine.h"
#include "core/bus/remote.h"
#include "core/install/install.h"
#include "engine/termhost/keeper_link.h"

namespace norvo::bus {
namespace {

using core::v1::CoreToApp;

std::vector<std::string> lines(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::vector<std::string> out;
  if (text.empty()) return out;
  for (std::size_t at = 0;;) {
    auto nl = text.find('\n', at);
    out.emplace_back(text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
    if (nl == std::string_view::npos) return out;
    at = nl + 1;
  }
}

std::string trimmed(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1));
}

// Between the names and the probe's lines in the facts' one session.
constexpr const char* kProbeMark = "--norvo-probe--";

const hostkeeper::Listed* listedKeeper(const hostkeeper::ListAnswer& answer, const std::string& keeperID) {
  for (const auto& k : answer.keepers)
    if (k.description.keeperId == keeperID && !k.description.exited) return &k;
  return nullptr;
}

// A release decided after the attach it was given to: the attempt's own
// once the connection is kept, nothing for a dropped one (the attempt still
// holds the pool's client then).
class LaterRelease {
 public:
  void run() {
    keeperssh::Release release;
    {
      std::lock_guard lock(mu_);
      if (ran_) return;
      ran_ = true;
      release = std::move(release_);
    }
    if (release) release();
  }
  void set(keeperssh::Release release) {
    {
      std::lock_guard lock(mu_);
      if (!ran_) {
        release_ = std::move(release);
        return;
      }
    }
    release();
  }

 private:
  std::mutex mu_;
  keeperssh::Release release_;
  bool ran_ = false;
};

// An attach started beside the look at the host's keepers (build check and
// list, one session) rather than after it: adopting a keeper over a fresh
// connection then waits on the longer of two sessions, not on both. The
// look still decides; the attach's connection is dropped when the look
// fails or misses the keeper, and taken otherwise.
class EarlyAttach {
  using Attached = base::Result<std::unique_ptr<keeper::Conn>>;

 public:
  EarlyAttach(std::shared_ptr<sshc::Client> client, keeperssh::Program program, std::string keeperID,
              keeperssh::AgentRequest agent)
      : later_(std::make_shared<LaterRelease>()) {
    std::packaged_task<Attached()> attach([client = std::move(client), program = std::move(program),
                                           keeperID = std::move(keeperID), agent = std::move(agent),
                                           later = later_] {
      sshc::ClientRunner runner(client);
      return keeperssh::attach(runner, program, keeperID, [later] { later->run(); }, agent);
    });
    attached_ = attach.get_future();
    // Without a thread there is no early attach: the open attaches after
    // its look, as it does when the early one failed.
    auto thread = base::Thread::start([attach = std::make_shared<decltype(attach)>(std::move(attach))] { (*attach)(); });
    if (thread) thread_ = std::move(*thread);
    else attached_ = {};
  }
  ~EarlyAttach() { drop(); }
  EarlyAttach(const EarlyAttach&) = delete;
  EarlyAttach& operator=(const EarlyAttach&) = delete;

  // The connection, which now ends with `release`; the attach's error, and
  // `release` untouched, when it failed.
  Attached take(keeperssh::Release release) {
    if (!attached_.valid()) return base::fail("no early attach");
    auto conn = attached_.get();
    if (conn) later_->set(std::move(release));
    return conn;
  }
  void drop() {
    if (!attached_.valid()) return;
    if (auto conn = attached_.get()) (*conn)->close();
  }

 private:
  std::shared_ptr<LaterRelease> later_;
  std::future<Attached> attached_;
  base::Thread thread_;
};

}  // namespace

std::string shortKeeper(const std::string& keeperID) { return keeperID.substr(0, 8); }

// Each program the probe starts costs a loaded host tens of milliseconds,
// and an open waits on the probe: files are tested before a program reads
// them, and the shell's own `read` and `case` do what they can. `s` may
// come set with the host's "uname -s".
const char* hostProbeScript() {
  return "[ -n \"${s-}\" ] || s=$(uname -s 2>/dev/null); p=; "
         "if [ -e /.dockerenv ] || [ -e /run/.containerenv ]; then p=container; "
         "elif [ -e /etc/synoinfo.conf ] || [ -e /etc.defaults/synoinfo.conf ] || [ -e /etc/config/qpkg.conf ] || "
         "[ -e /etc/unraid-version ] || [ -d /etc/openmediavault ] || "
         "{ [ -e /etc/version ] && grep -qi truenas /etc/version 2>/dev/null; }; "
         "then p=nas; "
         "elif [ -e /etc/openwrt_release ] || [ -e /etc/platform ] || [ -d /opt/vyatta ] || [ -d /usr/local/opnsense ]; "
         "then p=router; "
         "elif [ -e /proc/device-tree/model ] && grep -qi raspberry /proc/device-tree/model 2>/dev/null; "
         "then p=raspberryPi; "
         "elif [ -e /dev/nvidia0 ] || command -v nvidia-smi >/dev/null 2>&1; then p=gpu; "
         "elif { [ -e /sys/class/dmi/id/sys_vendor ] || [ -e /sys/class/dmi/id/bios_vendor ]; } && "
         "grep -qiE \"amazon|google|digitalocean|hetzner|linode|akamai|vultr|oracle|scaleway|ovh\" "
         "/sys/class/dmi/id/sys_vendor /sys/class/dmi/id/bios_vendor 2>/dev/null; then p=cloud; fi; "
         "if [ \"$s\" = Darwin ]; then o=macos; "
         "elif [ -e /etc/synoinfo.conf ] || [ -e /etc.defaults/synoinfo.conf ]; then o=synology; "
         "elif [ -e /etc/config/qpkg.conf ]; then o=qnap; elif [ -e /etc/unraid-version ]; then o=unraid; "
         "elif [ -e /etc/version ] && grep -qi truenas /etc/version 2>/dev/null; then o=truenas; "
         "elif [ -d /etc/openmediavault ]; then o=openmediavault; elif [ -d /etc/pve ]; then o=proxmox; "
         "elif [ -e /etc/os-release ]; then o=; "
         "while IFS= read -r l; do case \"$l\" in ID=*) o=${l#ID=}; break;; esac; done < /etc/os-release; "
         "o=${o#\\\"}; o=${o%\\\"}; o=${o#\\'}; o=${o%\\'}; "
         "elif [ \"$s\" = Linux ]; then o=linux; else o=$(printf \"%s\" \"$s\" | tr \"[:upper:]\" \"[:lower:]\"); fi; "
         "[ -n \"$o\" ] || o=linux; "
         "m=; [ -r /etc/machine-id ] && m=$(cat /etc/machine-id 2>/dev/null); "
         "[ -n \"$m\" ] || { [ -r /var/lib/dbus/machine-id ] && m=$(cat /var/lib/dbus/machine-id 2>/dev/null); }; "
         "if [ -z \"$m\" ] && [ \"$s\" = Darwin ]; then m=$(/usr/sbin/ioreg -rd1 -c IOPlatformExpertDevice 2>/dev/null | "
         "sed -n \"s/.*\\\"IOPlatformUUID\\\" = \\\"\\([^\\\"]*\\)\\\".*/\\1/p\" | head -n 1); fi; "
         "printf \"%s\\n%s\\n%s\\n\" \"$p\" \"$o\" \"$m\"; exit 0";
}

void readFacts(HostFacts& facts, std::string_view names, std::string_view probe) {
  auto first = lines(names);
  if (first.size() >= 2) {
    facts.system = trimmed(first[0]);
    facts.name = trimmed(first[1]);
  }
  if (first.size() >= 3 && first[2].starts_with("/")) {
    std::string home = first[2];
    while (!home.empty() && home.back() == '/') home.pop_back();
    facts.home = home;
  }
  auto second = lines(probe);
  if (second.size() == 2 || second.size() == 3) {
    facts.platform = trimmed(second[0]);
    facts.os = trimmed(second[1]);
    if (second.size() == 3) facts.machine = machineIdentifier(second[2]);
  }
}

HostFacts Core::hostFactsOf(const std::shared_ptr<sshc::Client>& client) {
  std::shared_ptr<FactsRead> read;
  bool fresh = false;
  {
    std::lock_guard lock(mu_);
    auto& slot = hostNames_[client.get()];
    if (!slot) {
      slot = std::make_shared<FactsRead>();
      fresh = true;
    }
    read = slot;
  }
  if (fresh) forgetWhenDone(client, [this, key = client.get()] { hostNames_.erase(key); });
  std::call_once(read->once, [&] {
    read->facts.user = client->hop().user;
    // One session for both parts: each session costs the host a login
    // shell, and an open waits on these facts.
    sshc::ClientRunner runner(client);
    auto ran = sshc::runScript(runner, std::string("s=$(uname -s 2>/dev/null); printf \"%s\\n\" \"$s\"; uname -n; "
                                                   "printf \"%s\\n\" \"$HOME\"; echo ") +
                                           kProbeMark + "; " + hostProbeScript());
    if (!ran || ran->failure) return;
    const std::string mark = std::string("\n") + kProbeMark + "\n";
    const auto at = ran->out.find(mark);
    if (at == std::string::npos) return;
    readFacts(read->facts, std::string_view(ran->out).substr(0, at + 1),
              std::string_view(ran->out).substr(at + mark.size()));
  });
  return read->facts;
}

bool Core::keepersLooked(const std::shared_ptr<sshc::Client>& client) {
  std::lock_guard lock(mu_);
  return hostKeepers_.contains(client.get());
}

void Core::forgetWhenDone(const std::shared_ptr<sshc::Client>& client, std::function<void()> forget) {
  base::Context done = client->done();
  std::weak_ptr<Core> self = weak_from_this();
  (void)startTask([done, self, forget = std::move(forget)] {
    done.wait();
    if (auto core = self.lock()) {
      std::lock_guard lock(core->mu_);
      forget();
    }
  });
}

void Core::readHostFactsAhead(const std::shared_ptr<sshc::Client>& client) {
  std::weak_ptr<Core> self = weak_from_this();
  (void)startTask([self, client] {
    if (auto core = self.lock()) core->hostFactsOf(client);
  });
}

std::shared_ptr<HostKeeper> Core::hostKeeper(const std::shared_ptr<sshc::Client>& client,
                                             const std::shared_ptr<const core::v1::Start>& start, Asker* asker,
                                             std::optional<hostkeeper::ListAnswer>* listedNow) {
  std::shared_ptr<HostKeeper> record;
  bool fresh = false;
  {
    std::lock_guard lock(mu_);
    auto& slot = hostKeepers_[client.get()];
    if (!slot) {
      slot = std::make_shared<HostKeeper>();
      fresh = true;
    }
    record = slot;
  }
  if (fresh) forgetWhenDone(client, [this, key = client.get()] { hostKeepers_.erase(key); });
  std::call_once(record->once, [&] {
    if (start->host_keepers().empty() || start->build().empty()) {
      record->err = base::Error("this app carries no keeper for hosts");
      return;
    }
    const std::string build = start->build();
    if (asker != nullptr) asker->shell(fmt::format("Looking for tovrel-keeper {} on the host", build));
    sshc::ClientRunner runner(client);
    auto ensured = install::ensure(runner, start->host_keepers(), build, true);
    if (!ensured) {
      record->err = ensured.error();
      return;
    }
    if (ensured->uploaded && asker != nullptr)
      asker->shell(fmt::format("Put tovrel-keeper {} ({}) on the host", build, ensured->system));
    std::weak_ptr<Core> self = weak_from_this();
    std::weak_ptr<sshc::Client> weakClient = client;
    std::weak_ptr<HostKeeper> weakRecord = record;
    record->program.build = build;
    record->program.restore = [self, weakClient, weakRecord, start]() -> base::Status {
      auto core = self.lock();
      auto c = weakClient.lock();
      auto r = weakRecord.lock();
      if (!core || !c || !r) return base::fail("the connection to the host has ended");
      return core->restoreKeeper(c, *r, *start);
    };
    // A build found in place listed its keepers in the same session.
    keeperssh::ListReply listed;
    if (ensured->listed) listed = keeperssh::parseList(*ensured->listed);
    if (!ensured->listed || listed.error) listed = keeperssh::list(runner, record->program);
    if (listed.error) {
      record->err = *listed.error;
      return;
    }
    record->boot = listed.answer.boot;
    if (listedNow != nullptr) *listedNow = listed.answer;
    if (!start->device_id().empty()) relayPages(client, record->program, *start);
  });
  if (record->err) {
    // What failed (a full disk on the host, a folder in the way) may be put
    // right while the connection lives: the next kept shell tries again.
    std::lock_guard lock(mu_);
    if (auto it = hostKeepers_.find(client.get()); it != hostKeepers_.end() && it->second == record)
      it->second = std::make_shared<HostKeeper>();
  }
  return record;
}

base::Status Core::restoreKeeper(const std::shared_ptr<sshc::Client>& client, HostKeeper& record,
                                 const core::v1::Start& start) {
  std::lock_guard lock(record.restoring);
  sshc::ClientRunner runner(client);
  auto ensured = install::ensure(runner, start.host_keepers(), record.program.build);
  if (!ensured)
    return base::fail(fmt::format("putting tovrel-keeper {} back on the host", record.program.build), ensured.error());
  if (ensured->uploaded)
    sendLog(core::v1::Log::LEVEL_INFO, fmt::format("tovrel-keeper {} was gone from {}: put it back",
                                                   record.program.build, client->hop().label()));
  return {};
}

void Core::sendKeeperGone(Asker& asker, std::uint64_t id, const hostkeeper::ListAnswer& answer,
                          const std::string& keeperID, const std::string& hostBoot) {
  auto end = keeperssh::endOf(answer, keeperID);
  asker.shell(end ? "The keeper is no longer on the host: " + endSentence(*end) : "The keeper is no longer on the host");
  CoreToApp out;
  auto* gone = out.mutable_keeper_gone();
  gone->set_terminal_id(id);
  gone->set_host_restarted(!hostBoot.empty() && hostBoot != answer.boot);
  if (auto ended = keeperEnd(end)) *gone->mutable_end() = std::move(*ended);
  send(out);
}

keeperssh::Release Core::countedRelease(keeperssh::Release release) {
  auto links = keeperLinks_;
  links->add();
  auto ran = std::make_shared<std::atomic<bool>>(false);
  return [links, ran, release = std::move(release)] {
    if (ran->exchange(true)) return;
    if (release) release();
    links->done();
  };
}

base::Result<Attachment> Core::openKeeper(const base::Context& ctx, std::uint64_t id,
                                          const std::shared_ptr<sshc::Client>& client,
                                          const keeperssh::Release& release, const std::shared_ptr<Remote>& remote,
                                          std::string keeperID, const std::string& hostBoot, Asker& asker,
                                          bool forwardAgent) {
  auto failWith = [&](base::Error error) -> base::Result<Attachment> {
    release();
    return std::unexpected(std::move(error));
  };
  // Each step below is a command on the host; the facts Opened carries are
  // read beside them rather than after them.
  readHostFactsAhead(client);
  const auto& open = remote->open;
  const core::v1::Start& start = *remote->start;
  const bool adopting = !keeperID.empty();
  const bool joining = adopting && remote->joins();
  keeperssh::AgentRequest agent;
  if (forwardAgent) agent = [](sshc::RemoteSession& session) { return session.requestAgent(); };
  std::optional<EarlyAttach> early;
  if (adopting && !joining && !keepersLooked(client) && !start.host_keepers().empty() && !start.build().empty())
    early.emplace(client, keeperssh::Program{start.build(), nullptr}, keeperID, agent);
  std::optional<hostkeeper::ListAnswer> listedNow;
  auto record = hostKeeper(client, remote->start, &asker, &listedNow);
  if (record->err) return failWith(*record->err);
  sshc::ClientRunner runner(client);
  if (adopting) {
    asker.shell(fmt::format("Finding this shell's keeper {} on the host", shortKeeper(keeperID)));
    // A build looked for on this connection just now was listed with it.
    if (!listedNow) {
      auto listed = keeperssh::list(runner, record->program);
      if (listed.error) return failWith(*listed.error);
      listedNow = std::move(listed.answer);
    }
    if (listedKeeper(*listedNow, keeperID) == nullptr) {
      release();
      sendKeeperGone(asker, id, *listedNow, keeperID, hostBoot);
      return base::fail("this shell is no longer on the host");
    }
  } else {
    hostkeeper::StartRequest request;
    request.argv.assign(open.argv().begin(), open.argv().end());
    request.dir = open.working_directory();
    auto env = remoteEnv(&start);
    env.erase("TERM_PROGRAM");
    env.erase("COLORTERM");
    request.env = std::move(env);
    request.termProgram = start.app_name();
    request.shellIntegration = open.shell_integration();
    request.agent = forwardAgent;
    request.columns = open.columns();
    request.rows = open.rows();
    request.meta.owner = start.app_name();
    request.meta.persist = true;
    request.meta.restorationId = open.restoration_id();
    request.meta.origin = open.origin();
    if (!start.device_id().empty()) request.meta.startedBy = keeper::Who{start.device_name(), start.device_id()};
    asker.shell(request.dir.empty() ? std::string("Starting a shell in a new keeper")
                                    : "Starting a shell in a new keeper, in " + request.dir);
    auto started = keeperssh::start(runner, record->program, request);
    if (!started) return failWith(started.error());
    keeperID = *started;
    asker.shell("Started keeper " + shortKeeper(keeperID));
  }
  if (auto err = ctx.err()) return failWith(*err);

  base::Result<std::unique_ptr<keeper::Conn>> conn;
  const keeperssh::Release counted = countedRelease(release);
  if (joining) {
    asker.shell(fmt::format("Joining keeper {} to watch", shortKeeper(keeperID)));
    conn = keeperssh::join(runner, record->program, keeperID, counted);
  } else {
    asker.shell(fmt::format("Attaching to keeper {}", shortKeeper(keeperID)));
    // An early attach that failed (its build was gone, say) is made again
    // now that the look has put things right.
    if (early) conn = early->take(counted);
    if (!early || !conn) conn = keeperssh::attach(runner, record->program, keeperID, counted, agent);
  }
  if (!conn) return std::unexpected(conn.error());
  asker.shell(joining ? "Joined: watching the shell" : "Attached: the shell is open");

  remote->keeperID = keeperID;
  remote->hostBoot = record->boot;
  Attachment attachment;
  {
    std::lock_guard lock(mu_);
    attachment.triggers = remote->triggers;
  }
  attachment.host = hostFactsOf(client);
  attachment.info = termhost::takeKeeperInfo(**conn);
  attachment.link = std::make_unique<termhost::KeeperLink>(std::move(*conn));
  attachment.keeperID = keeperID;
  attachment.hostBoot = record->boot;
  attachment.restorationID = open.restoration_id();
  attachment.remote = remote;
  attachment.client = client;
  attachment.watch = joining;
  return attachment;
}

}  // namespace norvo::bus

namespace norvo::bus {

bool Core::goneWithoutLogin(const base::Context& ctx, std::uint64_t id, const std::vector<sshc::Hop>& hops,
                            const std::shared_ptr<const core::v1::Start>& start, Asker& asker,
                            const std::string& keeperID, const std::string& hostBoot, const base::Error& error) {
  if (keeperID.empty() || hops.empty()) return false;
  const base::Error* refused = error.findCode(sshc::kLoginRefusedCode);
  const std::string label = hops.back().label();
  // A jump host that refused says nothing about the shell.
  if (refused == nullptr || !refused->message().starts_with(label + " did not let")) return false;
  asker.progress(sshc::kStageLogin, openFailureText(error));
  asker.progress(sshc::kStageLogin, "Asking " + label + " with the listing key whether the shell is still there");
  auto listed = listWithListingKey(ctx, hops, start);
  if (!listed) {
    asker.progress(sshc::kStageLogin, "The listing key could not list it either: " + openFailureText(listed.error()));
    return false;
  }
  if (const auto* found = listedKeeper(*listed, keeperID); found != nullptr) {
    asker.progress(sshc::kStageLogin, "The shell still runs there; only this device cannot log in");
    return false;
  }
  sendKeeperGone(asker, id, *listed, keeperID, hostBoot);
  return true;
}

}  // namespace norvo::bus
