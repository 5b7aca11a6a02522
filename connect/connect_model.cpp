#include "connect/connect_model.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/private_file.h"
#include "corebridge/equality.h"
#include "hosts/text.h"
#include "platform/defaults.h"
#include "platform/system_log.h"
#include "base/text.h"

namespace norvo::connect {

namespace {

void logLine(platform::SystemLogLevel level, const std::string& text) {
  platform::systemLog(level, "Norvo", "connect", text);
}

std::string readDeviceID(platform::Defaults* defaults) {
  if (defaults != nullptr)
    if (auto stored = defaults->getString(kDeviceIDKey); stored && !stored->empty()) return *stored;
  std::string id = hosts::Uuid::random().text();
  if (defaults != nullptr) defaults->setString(kDeviceIDKey, id);
  return id;
}

// Users as the lookups compare them: trimmed, the login user for an empty one.
std::string userOrLogin(std::string_view user) { return loginUserOrDefault(user); }

bool sameConfigHosts(const std::vector<cv1::ConfigHost>& a, const std::vector<cv1::ConfigHost>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!corebridge::equal(a[i], b[i])) return false;
  return true;
}

std::string connectText(const hosts::SavedHost& h) {
  std::string user = trimmed(h.user), text = trimmed(h.address);
  if (h.port != 0 && h.port != 22) text = base::hostAndPort(text, h.port);
  return user.empty() ? text : user + "@" + text;
}

std::int64_t portOr22(std::int64_t port) { return port == 0 ? 22 : port; }

// The ID of /etc/os-release, unquoted; none when the file names none.
std::optional<std::string> thisComputerOS() {
  static const std::optional<std::string> os = [] { return osReleaseID(readOSRelease()); }();
  return os;
}

}  // namespace

bool operator==(const ConnectModel::ConsoleRoute& a, const ConnectModel::ConsoleRoute& b) {
  return a.kind == b.kind && corebridge::equal(a.host, b.host) && a.direct == b.direct;
}

std::string readOSRelease(const std::string& path) { return base::readFile(path).value_or(std::string()); }

std::optional<std::string> osReleaseID(std::string_view text) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.starts_with("ID=")) continue;
    std::string value = trimmed(line.substr(3));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (value.empty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

// ---- text lists in the defaults

std::vector<std::string> readTextList(const platform::Defaults& defaults, std::string_view key) {
  std::vector<std::string> out;
  auto text = defaults.getString(key);
  if (!text) return out;
  auto json = nlohmann::json::parse(*text, nullptr, false);
  if (!json.is_array()) return out;
  for (const auto& item : json)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

void writeTextList(platform::Defaults& defaults, std::string_view key, const std::vector<std::string>& texts) {
  defaults.setString(key, nlohmann::json(texts).dump());
}

bool naturalLess(std::string_view a, std::string_view b) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && isDigit(a[ei])) ++ei;
      while (ej < b.size() && isDigit(b[ej])) ++ej;
      std::string_view da = a.substr(i, ei - i), db = b.substr(j, ej - j);
      while (da.size() > 1 && da.front() == '0') da.remove_prefix(1);
      while (db.size() > 1 && db.front() == '0') db.remove_prefix(1);
      if (da.size() != db.size()) return da.size() < db.size();
      if (da != db) return da < db;
      i = ei;
      j = ej;
      continue;
    }
    const std::string la = lowered(a.substr(i, 1)), lb = lowered(b.substr(j, 1));
    if (la != lb) return hosts::compareText(la, lb) < 0;
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

// ---- construction and fields

ConnectModel::ConnectModel(Options options) : options_(std::move(options)) {
  if (options_.store) book_ = options_.store->load();
  deviceID_ = readDeviceID(options_.defaults.get());
  if (options_.defaults) {
    for (auto& key : readTextList(*options_.defaults, kAgentPagesOffKey)) agentPagesOff_.insert(key);
    for (auto& id : readTextList(*options_.defaults, kTeamAgentForwardingKey)) teamAgentForwarding_.insert(id);
  }
}

ConnectModel::~ConnectModel() = default;

std::string ConnectModel::deviceName() const { return options_.deviceName ? options_.deviceName() : std::string(); }

void ConnectModel::replaceBook(hosts::HostBook book) {
  changeBook([&](hosts::HostBook& b) { b = std::move(book); });
}

void ConnectModel::setConfigHosts(std::vector<cv1::ConfigHost> hosts) {
  if (sameConfigHosts(configHosts_, hosts)) return;
  configHosts_ = std::move(hosts);
  observe(ConnectField::kConfigHosts).notify();
}

void ConnectModel::setConfigError(std::string error) {
  if (configError_ == error) return;
  configError_ = std::move(error);
  observe(ConnectField::kConfigError).notify();
}

void ConnectModel::setTrustedKeys(std::vector<TrustedKey> keys) {
  if (trustedKeys_ == keys) return;
  trustedKeys_ = std::move(keys);
  observe(ConnectField::kTrustedKeys).notify();
}

void ConnectModel::setTeamHostsKnown(bool known) {
  if (!known || teamHostsKnown_) return;
  teamHostsKnown_ = true;
  observe(ConnectField::kTeamHostsKnown).notify();
}

void ConnectModel::setThisMachine(std::string machine) {
  if (thisMachine_ == machine) return;
  thisMachine_ = std::move(machine);
  observe(ConnectField::kThisMachine).notify();
}

void ConnectModel::setListSerialPorts(ListSerialPorts list) {
  listSerialPorts_ = std::move(list);
  observe(ConnectField::kListSerialPorts).notify();
}

// ---- saving

void ConnectModel::saveBook() {
  if (!options_.store) return;
  auto saved = options_.store->save(book_);
  if (saved) {
    setSaveProblem(std::nullopt);
    return;
  }
  const std::string cause = saved.error().text();
  logLine(platform::SystemLogLevel::error, "Norvo: the hosts could not be saved: " + cause);
  setSaveProblem(cause);
}

void ConnectModel::setSaveProblem(std::optional<std::string> problem) {
  if (!problem) saveProblemShown_ = false;
  if (saveProblem_ == problem) return;
  saveProblem_ = std::move(problem);
  observe(ConnectField::kSaveProblem).notify();
}

std::optional<kit::DialogContent> ConnectModel::takeSaveProblemDialog() {
  if (!saveProblem_ || saveProblemShown_) return std::nullopt;
  saveProblemShown_ = true;
  const std::string file = options_.store ? options_.store->path() : std::string("hosts.json");
  kit::DialogContent content(kit::DialogContent::Glyph{"!", kit::DialogContent::Tone::kError},
                             "Your hosts could not be saved");
  content.paragraphs = {"Your changes are kept while the app runs and are written with your next change, once " + file +
                            " can be written again.",
                        "The cause: " + *saveProblem_ + "."};
  content.actions = {{"OK", kit::DialogContent::Action::Kind::kPrimary, [](const std::string&) {}}};
  return content;
}

std::optional<kit::DialogContent> ConnectModel::heldBookDialog() {
  if (!options_.store || !options_.store->held()) return std::nullopt;
  auto store = options_.store;
  kit::DialogContent content(kit::DialogContent::Glyph{"!", kit::DialogContent::Tone::kError},
                             "Your hosts could not be read");
  content.paragraphs = {store->path() + " is not a host book this app can read. Nothing is written to it until you choose."};
  if (!store->copyPath().empty()) content.paragraphs.push_back("Its bytes are kept in " + store->copyPath() + ".");
  content.paragraphs.push_back(
      "Mend the file and read it again, which takes its hosts in place of any you added since; or start with no "
      "hosts but those you added since, and write them.");
  std::weak_ptr<bool> alive = alive_;
  content.actions = {
      {"Start With No Hosts", kit::DialogContent::Action::Kind::kDestructiveText,
       [this, alive, store](const std::string&) {
         if (alive.expired()) return;
         // The book began empty; what the user added since is kept and written.
         store->startEmpty();
         saveBook();
       }},
      {"Read Again", kit::DialogContent::Action::Kind::kPrimary,
       [this, alive, store](const std::string&) {
         if (alive.expired()) return;
         auto book = store->reload();
         if (store->held()) return;  // still unreadable: keep what the user has
         replaceBook(std::move(book));
         setSaveProblem(std::nullopt);
       }},
  };
  return content;
}

void ConnectModel::changed() {
  saveBook();
  if (onChange) onChange();
}

// ---- lookups

cv1::Destination ConnectModel::destination(const hosts::SavedHost& h) const {
  cv1::Destination d;
  d.set_host(trimmed(h.address));
  d.set_user(trimmed(h.user));
  // A port a destination cannot carry is none given.
  d.set_port(h.port >= 0 && h.port <= 0xFFFFFFFFll ? static_cast<std::uint32_t>(h.port) : 0);
  d.set_jump(book_.jump(h));
  d.set_forward_agent(inOthersTeam(h.groupID) ? forwardsAgentOnTeamHost(h.id) : h.forwardAgent);
  return d;
}

std::optional<hosts::SavedHost> ConnectModel::savedHostByID(std::string_view id) const {
  auto uuid = hosts::Uuid::parse(id);
  if (!uuid) return std::nullopt;
  return savedHostByID(*uuid);
}

std::optional<hosts::SavedHost> ConnectModel::savedHostByID(const hosts::Uuid& id) const {
  for (const auto& h : book_.hosts)
    if (h.id == id) return h;
  return std::nullopt;
}

std::optional<hosts::SavedHost> ConnectModel::host(const cv1::Destination& d) const {
  const std::string user = userOrLogin(d.user());
  for (const auto& h : book_.hosts)
    if (trimmed(h.address) == d.host() && h.port == static_cast<std::int64_t>(d.port()) && userOrLogin(h.user) == user)
      return h;
  if (!d.host().empty()) {
    for (const auto& entry : configHosts_) {
      bool named = entry.alias() == d.host();
      for (const auto& alias : entry.aliases()) named = named || alias == d.host();
      if (!named) continue;
      hosts::SavedHost candidate = hostFromConfig(entry);
      if (!d.user().empty()) candidate.user = d.user();
      if (d.port() != 0) candidate.port = d.port();
      return bookTwin(candidate);
    }
  }
  return hostBySeenMachine(d);
}

std::optional<hosts::SavedHost> ConnectModel::hostBySeenMachine(const cv1::Destination& d) const {
  auto seen = book_.seen.find(destinationKey(d));
  if (seen == book_.seen.end() || seen->second.machine.empty()) return std::nullopt;
  const std::string user = userOrLogin(d.user());
  std::optional<hosts::SavedHost> found;
  for (const auto& h : book_.hosts) {
    if (h.machine != seen->second.machine || userOrLogin(h.user) != user) continue;
    if (found) return std::nullopt;
    found = h;
  }
  return found;
}

std::optional<hosts::SavedHost> ConnectModel::savedHost(std::string_view origin,
                                                        const std::optional<cv1::Destination>& d) const {
  if (auto h = savedHostByID(origin)) return h;
  if (d) return host(*d);
  return std::nullopt;
}

std::optional<hosts::SavedHost> ConnectModel::savedHostForText(std::string_view typed) const {
  const std::string text = trimmed(typed);
  const auto [user, rest] = splitUser(text);
  std::string_view hostText = rest;
  std::uint32_t port = 0;
  if (auto colon = rest.rfind(':'); colon != std::string_view::npos && rest.find(']') == std::string_view::npos) {
    if (auto n = readNumber(rest.substr(colon + 1))) {
      hostText = rest.substr(0, colon);
      port = *n;
    }
  }
  if (hostText.empty()) return std::nullopt;
  cv1::Destination d;
  d.set_host(std::string(hostText));
  d.set_user(std::string(user));
  d.set_port(port);
  return host(d);
}

ConnectModel::KnownHostTarget ConnectModel::knownHostTarget(std::string_view pattern) const {
  std::string name(pattern);
  std::int64_t port = 22;
  if (pattern.starts_with('[')) {
    if (auto close = pattern.find(']'); close != std::string_view::npos) {
      name = pattern.substr(1, close - 1);
      std::string_view after = pattern.substr(close + 1);
      if (!after.empty()) after.remove_prefix(1);
      if (!after.empty()) {
        const bool negative = after.front() == '-';
        std::string_view digits = after.front() == '+' || negative ? after.substr(1) : after;
        if (auto n = readNumber(digits)) port = negative ? -static_cast<std::int64_t>(*n) : *n;
      }
    }
  }
  name = lowered(name);
  for (const auto& entry : configHosts_) {
    if (lowered(entry.alias()) != name) continue;
    if (!entry.host_name().empty()) name = lowered(entry.host_name());
    break;
  }
  return {std::move(name), port};
}

bool ConnectModel::KnownHostTarget::matches(const hosts::SavedHost& host) const {
  return portOr22(host.port) == port && lowered(trimmed(host.address)) == name;
}

std::vector<hosts::SavedHost> ConnectModel::savedHostsForKnownHost(std::string_view pattern) const {
  const KnownHostTarget target = knownHostTarget(pattern);
  std::vector<hosts::SavedHost> out;
  for (const auto& h : book_.hosts)
    if (target.matches(h)) out.push_back(h);
  return out;
}

std::vector<hosts::SavedHost> ConnectModel::search(std::string_view text) const {
  const std::string q = lowered(trimmed(text));
  if (q.empty()) return book_.hosts;
  std::vector<hosts::SavedHost> out;
  auto has = [&](const std::string& s) { return lowered(s).find(q) != std::string::npos; };
  for (const auto& h : book_.hosts)
    if (has(h.title()) || has(trimmed(h.address)) || has(trimmed(h.user)) || has(connectText(h))) out.push_back(h);
  return out;
}

namespace {

// What makes two hosts the same host, written into `out` (which is reused
// from key to key, so a key costs no allocation once it has grown).
void twinKey(std::string& out, std::string_view address, std::string_view user, std::int64_t port) {
  out.assign(hosts::trimSpacesAndTabs(address));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  out += '\n';
  out += hosts::trimSpacesAndTabs(user);
  out += '\n';
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, portOr22(port)).ptr;
  out.append(digits, end);
}

// A config entry's port as the book keeps it: digits with an optional sign;
// anything else (OpenSSH refuses "22a") reads as no port.
// A port no connection could use ("-22", "70000") would be stored as the
// host's port; it reads as none, the default, instead.
std::int64_t configPort(std::string_view port) {
  if (port.starts_with('+')) port.remove_prefix(1);
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  std::int64_t n = 0;
  for (char c : port) n = n * 10 + (c - '0');
  return n <= 65535 ? n : 0;
}

std::string_view configAddress(const cv1::ConfigHost& entry) {
  return entry.host_name().empty() ? entry.alias() : entry.host_name();
}

}  // namespace

// The twin keys of the book's hosts are made once per call; an entry's key
// is made from its fields directly, since a whole host (a fresh id, the
// clock) is far dearer than the comparison.
// The book's keys are kept as hashes beside the host they came from, sorted,
// so a lookup allocates nothing; a matching hash is confirmed on the key.
std::vector<cv1::ConfigHost> ConnectModel::unsavedConfigHosts() const {
  const std::hash<std::string_view> hash;
  std::vector<std::pair<std::size_t, const hosts::SavedHost*>> saved;
  saved.reserve(book_.hosts.size());
  std::string key, other;
  for (const auto& h : book_.hosts) {
    twinKey(key, h.address, h.user, h.port);
    saved.emplace_back(hash(key), &h);
  }
  std::sort(saved.begin(), saved.end());
  auto isSaved = [&](const std::string& k) {
    const std::size_t want = hash(k);
    for (auto it = std::lower_bound(saved.begin(), saved.end(), std::pair{want, static_cast<const hosts::SavedHost*>(nullptr)});
         it != saved.end() && it->first == want; ++it) {
      twinKey(other, it->second->address, it->second->user, it->second->port);
      if (other == k) return true;
    }
    return false;
  };
  std::vector<cv1::ConfigHost> out;
  for (const auto& entry : configHosts_) {
    twinKey(key, configAddress(entry), entry.user(), configPort(entry.port()));
    if (!isSaved(key)) out.push_back(entry);
  }
  return out;
}

hosts::SavedHost ConnectModel::hostFromConfig(const cv1::ConfigHost& entry) const {
  hosts::SavedHost h;
  h.id = hosts::Uuid::random();
  h.label = entry.alias();
  h.address = configAddress(entry);
  h.user = entry.user();
  h.port = configPort(entry.port());
  std::string jump(hosts::trimSpacesAndTabs(entry.proxy_jump()));
  h.jump = lowered(jump) == "none" ? std::string() : jump;
  h.created = h.modified = hosts::Date::now();
  return h;
}

std::optional<hosts::SavedHost> ConnectModel::bookTwin(const hosts::SavedHost& candidate) const {
  const std::string address = lowered(trimmed(candidate.address)), user = trimmed(candidate.user);
  const std::int64_t port = portOr22(candidate.port);
  for (const auto& h : book_.hosts)
    if (portOr22(h.port) == port && trimmed(h.user) == user && lowered(trimmed(h.address)) == address) return h;
  return std::nullopt;
}

std::vector<TrustedKey> ConnectModel::trustedKeysForHost(const hosts::SavedHost& h) const {
  const std::string name = knownHostsName(h.address, h.port);
  std::vector<TrustedKey> out;
  for (const auto& key : trustedKeys_)
    if (lowered(key.host) == name) out.push_back(key);
  return out;
}

kit::TileLook ConnectModel::look(const std::optional<cv1::Destination>& d, const std::optional<HostFacts>& facts,
                                 std::string_view origin) const {
  if (auto h = savedHostByID(origin)) return kit::tileLook(*h);
  if (!d) {
    kit::TileLook look;
    look.face = kit::TileFace::ofKind(hosts::HostKind::kLinux);
    look.colour = hosts::colour(hosts::HostKind::kLinux);
    look.os = thisComputerOS();
    return look;
  }
  if (auto h = host(*d)) return kit::tileLook(*h);
  std::optional<HostFacts> used;
  if (facts && !facts->os.empty()) {
    used = facts;
  } else if (auto seen = book_.seen.find(destinationKey(*d)); seen != book_.seen.end()) {
    used = seen->second;
  }
  std::optional<hosts::HostKind> kind;
  if (used) kind = hosts::guessKind(used->system, used->platform);
  if (!kind && facts) kind = hosts::guessKind(facts->system, facts->platform);
  kit::TileLook look;
  look.face = kit::TileFace::ofKind(kind.value_or(hosts::HostKind::kOther));
  look.colour = hosts::colour(kind.value_or(hosts::HostKind::kOther));
  look.os = used ? kit::hostOSName(used->os, used->system) : kit::hostOSName("", facts ? facts->system : "");
  return look;
}

}  // namespace norvo::connect
