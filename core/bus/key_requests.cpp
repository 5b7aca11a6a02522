// The app's requests about keys: a team's lines on a host (HostKeys), keys
// taken off a host (RemoveKeys), and this device's SSH folder as the keys
// and known-hosts pages show it (ReadSSHFolder). Each runs as a task of its
// own and answers exactly once.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sstream>

#include "core/bus/asker.h"
#include "core/bus/core.h"
#include "core/bus/unbuilt.h"
#include "core/sshc/authorized_keys.h"

namespace norvo::bus {

using core::v1::AppToCore;

namespace {

namespace fs = std::filesystem;

std::string joinErrors(const std::vector<std::string>& errors) {
  std::string out;
  for (const auto& e : errors) {
    if (!out.empty()) out += "; ";
    out += e;
  }
  return out;
}

base::Result<std::string> readWhole(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::failErrno(path.string(), errno);
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return base::failErrno(path.string(), err);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// "~/" and the path below `home`, else the full path.
std::string shownPath(const fs::path& file, const std::string& home) {
  if (!home.empty()) {
    fs::path relative = file.lexically_relative(fs::path(home));
    if (!relative.empty() && *relative.begin() != ".." && relative.is_relative()) return "~/" + relative.string();
  }
  return file.string();
}

}  // namespace

std::pair<std::vector<core::v1::LocalKey>, std::string> publicKeyFiles(const std::string& sshDir,
                                                                       const std::string& home) {
  std::vector<core::v1::LocalKey> keys;
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(sshDir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().ends_with(".pub")) files.push_back(it->path());
  // No ~/.ssh yet is no fault: there are simply no keys in it.
  if (ec == std::errc::no_such_file_or_directory) return {keys, {}};
  if (ec) return {keys, fmt::format("{}: {}", shownPath(sshDir, home), ec.message())};
  std::sort(files.begin(), files.end());
  std::vector<std::string> errors;
  for (const auto& file : files) {
    auto text = readWhole(file);
    if (!text) {
      errors.push_back(fmt::format("{}: {}", shownPath(file, home), text.error().root().message()));
      continue;
    }
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
      auto entry = sshc::parseAuthorizedKey(line);
      if (!entry) continue;
      core::v1::LocalKey key;
      key.set_path(shownPath(file, home));
      key.set_algorithm(entry->key.type);
      key.set_fingerprint(sshc::fingerprint(entry->key));
      key.set_comment(entry->comment);
      keys.push_back(std::move(key));
      break;
    }
  }
  return {keys, joinErrors(errors)};
}

base::Result<std::vector<core::v1::LocalKey>> agentKeys(const std::string& socket) {
  NORVO_ASSIGN_OR_RETURN(auto agent, sshc::AgentClient::connect(socket));
  auto listed = agent->keys();
  agent->close();
  if (!listed) return std::unexpected(listed.error());
  std::vector<core::v1::LocalKey> keys;
  for (const auto& k : *listed) {
    core::v1::LocalKey key;
    key.set_algorithm(k.key.type);
    key.set_fingerprint(sshc::fingerprint(k.key));
    key.set_comment(k.comment);
    keys.push_back(std::move(key));
  }
  return keys;
}

base::Result<std::vector<core::v1::KnownHostEntry>> knownHostLines(const std::string& path) {
  NORVO_ASSIGN_OR_RETURN(std::string text, readWhole(path));
  std::vector<core::v1::KnownHostEntry> entries;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    auto parsed = sshc::parseKnownHostLine(line);
    if (!parsed) continue;
    auto key = parsed->key();
    if (!key) continue;
    core::v1::KnownHostEntry entry;
    entry.set_hosts(parsed->names);
    entry.set_algorithm(key->type);
    entry.set_fingerprint(sshc::fingerprint(*key));
    if (parsed->marker == sshc::Marker::kRevoked) entry.set_marker("@revoked");
    if (parsed->marker == sshc::Marker::kCertAuthority) entry.set_marker("@cert-authority");
    entries.push_back(std::move(entry));
  }
  return entries;
}

void registerKeyRequestHandlers(HandlerTable& table) {
  table.on(AppToCore::kHostKeys, Runs::kTask, &AppToCore::host_keys, &Core::onHostKeys);
  table.on(AppToCore::kRemoveKeys, Runs::kTask, &AppToCore::remove_keys, &Core::onRemoveKeys);
  table.on(AppToCore::kReadSshFolder, Runs::kTask, &AppToCore::read_ssh_folder, &Core::onReadSSHFolder);
}

std::expected<sshc::Pool::Lease, std::string> Core::checkedLease(const AppToCore& asked,
                                                                 const std::shared_ptr<const core::v1::Start>& start,
                                                                 const core::v1::Destination& dest) {
  // The lines are checked before anything reaches the host.
  if (auto fault = requestFault(asked, start.get(), getenv("USER")); !fault.empty()) return std::unexpected(fault);
  auto lease = clientOn(context(), start, dest, 0, true);
  if (!lease) return std::unexpected(openFailureText(lease.error()));
  return std::move(*lease);
}

void Core::onHostKeys(const core::v1::HostKeys& message) {
  core::v1::CoreToApp out;
  auto* done = out.mutable_host_keys_done();
  done->set_request_id(message.request_id());
  const auto start = startSettings();
  AppToCore asked;
  *asked.mutable_host_keys() = message;
  auto lease = checkedLease(asked, start, message.destination());
  if (!lease) {
    done->set_error(lease.error());
    return send(out);
  }
  sshc::OtherKeysRequest request;
  request.team = message.team();
  request.add.assign(message.add().begin(), message.add().end());
  request.addListing.assign(message.add_listing().begin(), message.add_listing().end());
  request.removeMembers.assign(message.remove_members().begin(), message.remove_members().end());
  request.removeTagged.assign(message.remove_tagged().begin(), message.remove_tagged().end());
  request.check.assign(message.check().begin(), message.check().end());
  if (auto device = deviceKeyOf(start.get())) request.keep.push_back(device->base64());
  auto result = sshc::otherKeys(lease->client, request);
  if (!result) {
    done->set_error(result.error().text());
  } else {
    for (const auto& blob : result->present) done->add_present(blob);
    for (const auto& line : result->broader) done->add_broader(line);
    for (const auto& k : result->tagged) {
      auto* tagged = done->add_tagged();
      tagged->set_member(k.member);
      tagged->set_device(k.device);
      tagged->set_kind(k.kind);
      tagged->set_blob(k.blob);
      tagged->set_comment(k.comment);
    }
  }
  lease->release();
  send(out);
}

void Core::onRemoveKeys(const core::v1::RemoveKeys& message) {
  core::v1::CoreToApp out;
  auto* done = out.mutable_keys_removed();
  done->set_request_id(message.request_id());
  const auto start = startSettings();
  AppToCore asked;
  *asked.mutable_remove_keys() = message;
  auto lease = checkedLease(asked, start, message.destination());
  if (!lease) {
    done->set_error(lease.error());
    return send(out);
  }
  // This device never takes its own keys off through this request.
  std::vector<std::string> keep;
  for (const auto& key : {deviceKeyOf(start.get()), listingKeyOf(start.get())})
    if (key) keep.push_back(key->base64());
  std::vector<std::string> blobs(message.blobs().begin(), message.blobs().end());
  auto removed = sshc::removeKeys(lease->client, blobs, keep);
  if (removed) done->set_removed(static_cast<std::uint32_t>(*removed));
  else done->set_error(removed.error().text());
  lease->release();
  send(out);
}

void Core::onReadSSHFolder(const core::v1::ReadSSHFolder& message) {
  core::v1::CoreToApp out;
  auto* folder = out.mutable_ssh_folder();
  folder->set_request_id(message.request_id());
  const auto start = startSettings();
  if (!start || start->ssh_dir().empty()) return send(out);
  std::string dir = start->ssh_dir();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::vector<std::string> errors;
  auto [keys, keyErrors] = publicKeyFiles(dir, fs::path(dir).parent_path().string());
  for (auto& k : keys) *folder->add_keys() = std::move(k);
  if (!keyErrors.empty()) errors.push_back(keyErrors);
  if (const std::string socket = getenv("SSH_AUTH_SOCK"); !socket.empty()) {
    if (auto agent = agentKeys(socket)) {
      for (auto& k : *agent) *folder->add_agent_keys() = std::move(k);
    } else {
      errors.push_back("the SSH agent: " + agent.error().text());
    }
  }
  const fs::path knownHosts = fs::path(dir) / "known_hosts";
  if (auto entries = knownHostLines(knownHosts.string())) {
    for (auto& e : *entries) *folder->add_known_hosts() = std::move(e);
  } else if (entries.error().root().code() != ENOENT) {
    errors.push_back(entries.error().text());
  }
  folder->set_error(joinErrors(errors));
  send(out);
}

}  // namespace norvo::bus
