// Trusted host keys and the hosts of an SSH config, for the app: the core's
// own known-hosts file listed, added to (keys other devices trusted) and
// forgotten from, and the host list of ~/.ssh/config or a file the user
// picked. Also what every route needs of the environment, and the answers
// to the questions that logins ask (asker.h).
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/bus/core.h"
#include "core/sshc/key_lines.h"
#include "core/sshconfig/sshconfig.h"

namespace norvo::bus {

using core::v1::AppToCore;
using core::v1::Log;

void registerHostKeyHandlers(HandlerTable& table) {
  table.on(AppToCore::kTrustHostKeys, Runs::kDispatcher, &AppToCore::trust_host_keys, &Core::onTrustHostKeys);
  table.on(AppToCore::kForgetHostKey, Runs::kDispatcher, &AppToCore::forget_host_key, &Core::onForgetHostKey);
  table.on(AppToCore::kListHosts, Runs::kTask, &AppToCore::list_hosts, &Core::onListHosts);
  // Answers go to their waits at once, in arrival order; they name no
  // terminal, so they are never held.
  table.on(AppToCore::kAnswer, Runs::kDispatcher, &AppToCore::answer, &Core::onAnswer);
}

std::shared_ptr<sshc::KnownHosts> Core::knownHosts(const core::v1::Start& start) {
  std::lock_guard lock(mu_);
  if (hostKeys_ && hostKeys_->own() == start.known_hosts()) return hostKeys_;
  // The file's changes go to the app from whichever login trusted a key;
  // the callback holds the core and the known hosts weakly, as both own it.
  auto self = std::make_shared<std::weak_ptr<sshc::KnownHosts>>();
  std::weak_ptr<Core> core = weak_from_this();
  hostKeys_ = std::make_shared<sshc::KnownHosts>(start.known_hosts(), [core, self] {
    auto c = core.lock();
    auto hosts = self->lock();
    if (c && hosts) c->sendTrustedKeys(*hosts, 0);
  });
  *self = hostKeys_;
  return hostKeys_;
}

void Core::sendTrustedKeys(const core::v1::Start& start, std::uint64_t requestID) {
  sendTrustedKeys(*knownHosts(start), requestID);
}

void Core::sendTrustedKeys(const sshc::KnownHosts& hosts, std::uint64_t requestID) {
  // Each read and its message stay together, so the app sees the file's
  // states in the order they were read.
  std::lock_guard lock(keysMu_);
  auto keys = hosts.trusted();
  if (!keys) {
    sendLog(Log::LEVEL_ERROR, "reading the trusted host keys: " + keys.error().text());
    return;
  }
  core::v1::CoreToApp out;
  auto* trusted = out.mutable_trusted_host_keys();
  trusted->set_request_id(requestID);
  for (const auto& key : *keys) {
    auto* entry = trusted->add_keys();
    entry->set_host(key.host);
    entry->set_key(key.key.authorized());
  }
  send(out);
}

void Core::onTrustHostKeys(const core::v1::TrustHostKeys& message) {
  auto start = startSettings();
  if (!start) return;
  auto hosts = knownHosts(*start);
  std::vector<sshc::TrustedKey> keys;
  for (const auto& entry : message.keys()) {
    // The hosts come from other devices: only plain names and [host]:port,
    // so that a pattern such as "*" cannot stand for every host.
    auto key = sshc::parseAuthorizedKey(entry.key());
    if (key && sshc::trustableName(entry.host()))
      keys.push_back({entry.host(), key->key});
    else
      sendLog(Log::LEVEL_ERROR, "a host key to trust could not be read, for " + entry.host());
  }
  if (auto trusted = hosts->trust(keys); !trusted)
    sendLog(Log::LEVEL_ERROR, "trusting host keys: " + trusted.error().text());
  sendTrustedKeys(*hosts, message.request_id());
}

void Core::onForgetHostKey(const core::v1::ForgetHostKey& message) {
  auto start = startSettings();
  if (!start) return;
  auto hosts = knownHosts(*start);
  std::optional<sshc::PublicKey> key;
  if (!message.key().empty()) {
    auto parsed = sshc::parseAuthorizedKey(message.key());
    if (!parsed) {
      sendLog(Log::LEVEL_ERROR, "a host key to forget could not be read, for " + message.host());
      sendTrustedKeys(*hosts, message.request_id());
      return;
    }
    key = parsed->key;
  }
  if (auto forgot = hosts->forget(message.host(), key); !forgot)
    sendLog(Log::LEVEL_ERROR, "forgetting the key of " + message.host() + ": " + forgot.error().text());
  sendTrustedKeys(*hosts, message.request_id());
}

void Core::onListHosts(const core::v1::ListHosts& message) {
  core::v1::CoreToApp out;
  auto* answer = out.mutable_hosts();
  answer->set_request_id(message.request_id());
  base::Result<std::vector<sshconfig::Host>> hosts = std::vector<sshconfig::Host>{};
  auto start = startSettings();
  if (!message.path().empty()) {
    hosts = sshconfig::readFile(message.path());
  } else if (start && !start->ssh_dir().empty()) {
    std::filesystem::path dir(start->ssh_dir());
    hosts = sshconfig::read((dir / "config").string(), dir.parent_path().string());
  }
  if (!hosts) {
    answer->set_error(hosts.error().text());
  } else {
    for (const auto& host : *hosts) {
      auto* entry = answer->add_hosts();
      entry->set_alias(host.alias);
      for (const auto& alias : host.aliases) entry->add_aliases(alias);
      entry->set_user(host.user);
      entry->set_host_name(host.hostName);
      entry->set_port(host.port);
      entry->set_may_differ(host.mayDiffer);
      entry->set_proxy_jump(host.proxyJump);
    }
  }
  send(out);
}

namespace {

// The local user (from `user` when set) and the home folder: the SSH
// folder's parent when the settings name one, else the process's.
std::pair<std::string, std::string> userAndHome(std::string user, const core::v1::Start* start) {
  const char* env = std::getenv("HOME");
  std::string home = env != nullptr ? env : "";
  if (user.empty() || home.empty()) {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
      if (user.empty()) user = found->pw_name;
      if (home.empty()) home = found->pw_dir;
    }
  }
  if (start != nullptr && !start->ssh_dir().empty()) home = std::filesystem::path(start->ssh_dir()).parent_path().string();
  return {user, home};
}

}  // namespace

sshc::Dialer Core::dialer(const core::v1::Start& start) {
  sshc::Dialer dialer;
  dialer.knownHosts = knownHosts(start);
  if (auto device = sshc::parseAuthorizedKey(start.device_key())) dialer.keys.device = device->key;
  if (!start.app_name().empty()) {
    dialer.clientVersion = "SSH-2.0-" + start.app_name();
    std::string version = start.app_version();
    std::erase(version, ' ');
    if (!version.empty()) dialer.clientVersion += "_" + version;
  }
  dialer.home = userAndHome("", &start).second;
  return dialer;
}

sshc::RouteEnv Core::routeEnv(const core::v1::Start* start) {
  sshc::RouteEnv env;
  env.sshDir = start != nullptr ? start->ssh_dir() : "";
  std::tie(env.localUser, env.home) = userAndHome(getenv("USER"), start);
  if (!env.sshDir.empty()) {
    std::filesystem::path dir(env.sshDir);
    if (auto book = sshconfig::load((dir / "config").string(), env.home))
      env.book = std::move(*book);
    else
      sendLog(Log::LEVEL_ERROR, "~/.ssh/config: " + book.error().text());
  }
  std::weak_ptr<Core> core = weak_from_this();
  env.getenv = [core](std::string_view name) {
    auto c = core.lock();
    return c ? c->getenv(name) : std::string();
  };
  return env;
}

}  // namespace norvo::bus
