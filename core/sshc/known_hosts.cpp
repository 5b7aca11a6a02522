/*
 * Decides whether a host's key is trusted and keeps the app's own known_hosts file. A check
 * gathers the entries of the existing files that apply to the hop's name, then refuses, accepts or
 * asks; a yes goes through add() to trustLines(), which appends to the own file. trusted() and
 * forget() read the same file back and cut lines out of it. The mutex is not recursive, so methods
 * that take it must not call one another while holding it; check() takes it only through files()
 * and add(), one after the other.
 */
#include "core/sshc/known_hosts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "base/private_file.h"

namespace norvo::sshc {
namespace {

// One entry of the known-hosts files that applies to a name.
struct Found {
  // The marker stays with the entry because lookup() returns revoked and authority lines too; each
  // caller picks the ones it needs.
  Marker marker;
  PublicKey key;
  std::string file;
};

bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// Compares decoded bytes without a libssh import, which is enough when the other side is already a
// parsed key. The type goes first because it costs no decoding.
bool sameKey(const KnownHostLine& entry, const PublicKey& key) {
  if (entry.type != key.type) return false;
  auto blob = base64Decode(entry.base64);
  return blob && *blob == key.blob;
}

// Every entry of `files` whose names take `name`, in file order. Lines that
// do not parse, and keys that do not, are skipped.
base::Result<std::vector<Found>> lookup(const std::vector<std::string>& files, const std::string& name) {
  std::vector<Found> found;
  for (const auto& file : files) {
    auto lines = readLines(file);
    // One unreadable file fails the whole lookup: a revocation might stand in it, so the other
    // files cannot decide alone. A missing file is no error, as readLines() gives no lines for it.
    if (!lines) return base::fail("reading known hosts", std::move(lines.error()));
    for (const auto& line : *lines) {
      auto entry = parseKnownHostLine(line);
      // Names are matched before the key is parsed, so the import runs only for entries that
      // apply.
      if (!entry || !namesMatch(entry->names, name)) continue;
      if (auto key = entry->key()) found.push_back({entry->marker, std::move(*key), file});
    }
  }
  return found;
}

// The name a trusted key is written under: a port is read only from
// "[host]:port", and port 22 is dropped; anything else stays whole (so a
// bare IPv6 literal keeps its last group).
std::string normalName(const std::string& name) {
  // "]:22" and the opening bracket make five characters: "[h]:22" has six, so one is kept, "h".
  // "[]:22" becomes empty, which trustLines() skips.
  if (name.starts_with('[') && name.ends_with("]:22")) return name.substr(1, name.size() - 5);
  return name;
}

// The names field of a line, split at commas; a marker is skipped and a
// comment names nothing.
bool lineNames(std::string_view line, std::string_view name) {
  auto next = [&line]() {
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    std::size_t end = 0;
    while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
    std::string_view f = line.substr(0, end);
    line.remove_prefix(end);
    return f;
  };
  std::string_view names = next();
  if (names.starts_with('@')) names = next();
  if (names.empty() || names.starts_with('#')) return false;
  while (!names.empty()) {
    auto comma = names.find(',');
    if (names.substr(0, comma) == name) return true;
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
  }
  return false;
}

bool lineKeyIs(std::string_view line, const PublicKey& key) {
  auto entry = parseKnownHostLine(line);
  return entry && sameKey(*entry, key);
}

// A plain one-name line: no marker, one name, not hashed.
std::optional<TrustedKey> plainLine(std::string_view line) {
  auto entry = parseKnownHostLine(line);
  if (!entry || entry->marker != Marker::kNone || entry->names.find(',') != std::string::npos ||
      entry->names.starts_with('|'))
    return std::nullopt;
  // The import leaves out lines whose key is broken, so trusted() does not list them and
  // trustLines() does not count them as already written.
  auto key = entry->key();
  if (!key) return std::nullopt;
  return TrustedKey{entry->names, std::move(*key)};
}


}  // namespace

std::string HostKeyChanged::message() const {
  return fmt::format(
      "{} presented a different {} key ({}) from the one trusted in {} ({}): it may be someone in between, or the "
      "host was reinstalled. Not connected.",
      host, key.type, fingerprint(key), trustedFile, fingerprint(trusted));
}

base::Result<std::vector<std::string>> readLines(const std::string& path) {
  auto text = base::readFile(path);
  if (!text) {
    // A file that was never written counts as an empty one, so the first trust and a forget
    // without a file both work.
    if (text.error().findCode(ENOENT) != nullptr) return std::vector<std::string>{};
    return std::unexpected(text.error());
  }
  std::vector<std::string> lines;
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // The text after the last newline counts as a line only if it is not empty, so "a\n" and "a"
    // both give one line.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // The length is taken before a trailing '\r' is removed; 65535 bytes pass and 65536 fail.
    if (line.size() >= kMaxKnownHostsLine) return base::fail(path + ": a line of 64 KiB or more");
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
  }
  return lines;
}

std::vector<std::string> KnownHosts::files(const Hop& hop) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  // The own file comes first, so its entries lead in algorithms() and supply the key named when a
  // host's key has changed.
  if (!own_.empty() && exists(own_)) out.push_back(own_);
  for (const auto& file : hop.knownHostsFiles)
    if (!file.empty() && exists(file)) out.push_back(file);
  return out;
}

std::vector<std::string> KnownHosts::algorithms(const Hop& hop) const {
  auto known = files(hop);
  if (known.empty()) return {};
  auto found = lookup(known, hop.knownHostsName);
  // A read error leaves the choice to the client's default list; check() reads the same files and
  // reports the error then.
  if (!found) return {};
  std::vector<std::string> out;
  for (const auto& entry : *found) {
    // Neither a revoked key nor a certificate authority is a host key to ask the server for.
    if (entry.marker != Marker::kNone) continue;
    for (auto& name : algorithmsFor(entry.key))
      if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  }
  return out;
}

base::Status KnownHosts::check(Prompter& prompter, const Hop& hop, const base::Context& ctx, const PublicKey& key,
                               HostKeyChanged* changed) {
  const std::string& name = hop.knownHostsName;
  trace(prompter, kStageHostKey, fmt::format("{} presented its key {}", hop.label(), keyName(key)));
  auto known = files(hop);
  std::vector<Found> found;
  if (!known.empty()) {
    auto read = lookup(known, name);
    if (!read) return std::unexpected(read.error());
    found = std::move(*read);
  }
  // Revocation is looked for over all entries before any is accepted, so a revoked line in the
  // last file outweighs a trusting line in the first.
  for (const auto& entry : found)
    if (entry.marker == Marker::kRevoked && entry.key == key)
      return base::fail(fmt::format("{} presented the key {}, which is marked as revoked: not connected", name,
                                    keyName(key)));
  const Found* first = nullptr;
  for (const auto& entry : found) {
    if (entry.marker != Marker::kNone) continue;
    if (entry.key == key) {
      trace(prompter, kStageHostKey, fmt::format("It is the key trusted for {}", name));
      return {};
    }
    // Only remembered, not refused yet: a host may have several keys on file, and a later entry
    // may hold the presented one.
    if (first == nullptr) first = &entry;
  }
  if (first != nullptr) {
    trace(prompter, kStageHostKey,
          fmt::format("It is not the key trusted for {}, {}: refused", name, keyName(first->key)));
    HostKeyChanged why{name, key, first->key, first->file};
    // The caller's copy and the prompter's get the same facts as the error text; the special code
    // lets callers tell this refusal from other failures.
    if (changed != nullptr) *changed = why;
    prompter.hostKeyChanged(why);
    return std::unexpected(base::Error(why.message(), kHostKeyChangedCode));
  }

  // Other names that hold this key help the user decide, for instance when a known host is reached
  // by a new name. They do not make the key trusted for this one.
  auto names = knownAs(known, key);
  if (names.empty()) {
    trace(prompter, kStageHostKey, fmt::format("No key is trusted for {} yet: asking whether to trust this one", name));
  } else {
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
    trace(prompter, kStageHostKey,
          fmt::format("No key is trusted for {} yet; this one is for {}: asking whether to trust it here too", name,
                      list));
  }
  // An error from the prompter is returned as it is, and nothing is written.
  NORVO_ASSIGN_OR_RETURN(bool yes, prompter.trustHostKey(ctx, KeyQuestion{hop.label(), key, names}));
  if (!yes) {
    trace(prompter, kStageHostKey, "The key was not trusted");
    return std::unexpected(errCancelled());
  }
  trace(prompter, kStageHostKey, fmt::format("Trusted it for {}", name));
  return add(name, key);
}

base::Status KnownHosts::add(const std::string& name, const PublicKey& key) {
  NORVO_ASSIGN_OR_RETURN(bool added, trustLines({{name, key}}));
  // trustLines() has released the lock by now, so the callback may call trusted() or files() on
  // this object. A key that was already there, or an empty own path, gives false and no callback.
  if (added && onChange_) onChange_();
  return {};
}

base::Status KnownHosts::trust(const std::vector<TrustedKey>& keys) {
  NORVO_TRY(trustLines(keys));
  return {};
}

base::Result<bool> KnownHosts::trustLines(const std::vector<TrustedKey>& keys) {
  if (own_.empty() || keys.empty()) return false;
  // Held from the read to the last write; otherwise two threads could both find a key missing and
  // append it twice.
  std::lock_guard lock(mu_);
  NORVO_ASSIGN_OR_RETURN(auto lines, readLines(own_));
  std::set<std::pair<std::string, std::string>> noted;
  for (const auto& line : lines)
    if (auto plain = plainLine(line)) noted.emplace(plain->host, plain->key.blob);
  std::string add;
  for (const auto& k : keys) {
    std::string name = normalName(k.host);
    // The set holds the file's pairs and grows with this batch, so emplace() turns down a key
    // already on file and one repeated in `keys` alike. The pair is name and blob: one host may
    // have several keys.
    if (name.empty() || k.key.blob.empty() || !noted.emplace(name, k.key.blob).second) continue;
    add += name + " " + k.key.authorized() + "\n";
  }
  // Returning before the folders are made means that a call with nothing new leaves the disk
  // untouched.
  if (add.empty()) return false;
  NORVO_TRY(base::makePrivateFolders(std::filesystem::path(own_).parent_path().string()));
  // The mode applies only when the file is created here. O_APPEND puts the text at the end of the
  // file as it is at the time of the write, even if another process has added to it since the
  // read.
  int fd = ::open(own_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return base::failErrno("open " + own_, errno);
  std::string_view rest = add;
  int err = 0;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    // A write may take only part of the text; the loop goes on with what is left.
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // The descriptor is closed after a failed write too, and the first error is the one reported.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return base::failErrno("write " + own_, err);
  return true;
}

base::Result<std::vector<TrustedKey>> KnownHosts::trusted() const {
  if (own_.empty()) return std::vector<TrustedKey>{};
  std::lock_guard lock(mu_);
  NORVO_ASSIGN_OR_RETURN(auto lines, readLines(own_));
  std::vector<TrustedKey> out;
  for (const auto& line : lines)
    if (auto plain = plainLine(line)) out.push_back(std::move(*plain));
  return out;
}

base::Status KnownHosts::forget(const std::string& name, const std::optional<PublicKey>& key) {
  if (own_.empty()) return {};
  std::lock_guard lock(mu_);
  NORVO_ASSIGN_OR_RETURN(auto lines, readLines(own_));
  std::string kept;
  bool dropped = false;
  for (const auto& line : lines) {
    // A matching line goes whole: forgetting "a" removes "b,a" and also an "@revoked a" line. With
    // a key given, a line that does not parse stays.
    if (lineNames(line, name) && (!key || lineKeyIs(line, *key))) {
      dropped = true;
      continue;
    }
    // readLines() took the line ends off, so kept lines are written with "\n" even where the file
    // had "\r\n".
    kept += line + "\n";
  }
  // This also covers a missing file, which has no lines to drop, so forgetting does not create
  // one.
  if (!dropped) return {};
  // A name of its own: another process may rewrite the file at the same time.
  NORVO_ASSIGN_OR_RETURN(auto made, base::makeTemporarySibling(own_));
  const std::string next = made.path;
  const int fd = made.fd;
  bool ok = ::write(fd, kept.data(), kept.size()) == static_cast<ssize_t>(kept.size());
  int err = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(next.c_str());
    return base::failErrno("write " + next, err);
  }
  // The temporary file is in the same folder, so the rename replaces the old file in one step and
  // a reader sees either the old text or the new.
  if (::rename(next.c_str(), own_.c_str()) != 0) {
    // Saved first, because unlink() may set errno itself.
    const int renameErr = errno;
    ::unlink(next.c_str());
    return base::failErrno("rename " + next, renameErr);
  }
  return {};
}

std::vector<std::string> KnownHosts::knownAs(const std::vector<std::string>& files, const PublicKey& key) {
  std::vector<std::string> out;
  for (const auto& file : files) {
    auto lines = readLines(file);
    // The names are only a hint for the question, so an unreadable file is passed over here, where
    // lookup() would fail.
    if (!lines) continue;
    for (const auto& line : *lines) {
      auto entry = parseKnownHostLine(line);
      if (!entry || entry->marker != Marker::kNone || !sameKey(*entry, key)) continue;
      std::string_view names = entry->names;
      while (!names.empty()) {
        auto comma = names.find(',');
        std::string n(names.substr(0, comma));
        names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
        // A hashed name cannot be shown to the user, and a negated one says where the entry does
        // not apply.
        if (!n.empty() && !n.starts_with('|') && !n.starts_with('!') &&
            std::find(out.begin(), out.end(), n) == out.end())
          out.push_back(std::move(n));
      }
    }
  }
  return out;
}

std::vector<std::string> KnownHosts::algorithmsFor(const PublicKey& key) {
  // The three names are signature algorithms over the same "ssh-rsa" key, so any of them lets the
  // server present the key on file; the SHA-2 ones come first.
  if (key.type == "ssh-rsa") return {"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"};
  return {key.type};
}

bool trustableName(std::string_view name) {
  if (name.empty() || name.starts_with('|') || name.starts_with('@')) return false;
  for (unsigned char c : name)
    if (std::isspace(c) || std::iscntrl(c) || std::string_view("*?!,").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  if (name.starts_with('[')) {
    auto close = name.find(']');
    // `close == 1` is an empty host, "[]:22". With the bracket last, substr() gives an empty view,
    // which is not ":", so "[box]" fails without reading past the end.
    if (close == std::string_view::npos || close == 1 || name.substr(close + 1, 1) != ":") return false;
    std::string_view port = name.substr(close + 2);
    // At most five digits keeps std::stoi within int; the range check then turns down
    // "[box]:70000".
    if (port.empty() || port.size() > 5) return false;
    for (char c : port)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return std::stoi(std::string(port)) >= 1 && std::stoi(std::string(port)) <= 65535;
  }
  // Colons are allowed, so a bare IPv6 address such as "fd00::22" passes, while a stray bracket as
  // in "box]" does not.
  return name.find_first_of("[]") == std::string_view::npos;
}

}  // namespace norvo::sshc
