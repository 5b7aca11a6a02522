/*
 * Puts a given keeper build on a host by sending shell scripts through one runner. ensure() reads
 * the lines of a probe script; unless they name the wanted version, prepare() loads and hashes the
 * package, and place() sends it as a script's standard input and compares the first line of output
 * with that version. The output after it tells which builds are in use, and removeUnlisted() turns
 * that into a removal script. Prepared packages are the state shared between calls, in a static
 * cache behind a mutex.
 */
#include "core/install/install.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "base/quote.h"
#include "engine/host/hostkeeper/hostkeeper.h"

namespace norvo::install {
namespace {

// The keepers' root on the host, as the host's shell writes it.
constexpr const char* kRoot = "$HOME/.local/share/tovrel";

// Text of nothing but blanks gives "", which the callers take as no answer.
std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// Runs a script to its end; a failure is its standard error, else the SSH layer's.
base::Result<std::string> run(sshc::Runner& runner, std::string_view script,
                              std::optional<std::string_view> input = std::nullopt) {
  auto ran = sshc::runScript(runner, script, input);
  // Two failures are told apart: here runScript() gave no result at all, while below it gave one
  // that carries a failure and perhaps an error text.
  if (!ran) return std::unexpected(ran.error());
  if (ran->failure) {
    std::string err = trim(ran->err);
    if (!err.empty()) return base::fail(err);
    return std::unexpected(*ran->failure);
  }
  return std::move(ran->out);
}

// Two digits for each byte, high half first: 0x3f gives "3f". Lower case matters, as the host's
// shell compares this text with what its own digest tool prints.
std::string hex(const unsigned char* p, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

// A SHA-256 digest has 32 bytes, so the result is 64 characters long.
std::string sha256(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  return hex(md, n);
}

// One gzip stream, whole.
base::Result<std::string> gunzip(std::string_view packed) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // format.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return base::fail("gzip: cannot start");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  char buf[1 << 16];
  int rc = Z_OK;
  // Z_OK means there may be more. The end of the stream, damaged data and input that runs out each
  // leave the loop with their own code.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    // Only the filled part of the buffer is taken, and before the code is looked at, since the
    // last call can deliver data together with the end of the stream.
    out.append(buf, sizeof buf - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  std::string message = z.msg != nullptr ? z.msg : "";
  inflateEnd(&z);
  if (rc == Z_STREAM_END) return out;
  // A package cut short lands here, and so does an empty one: zlib can make no progress and has
  // not seen the end.
  if (rc == Z_BUF_ERROR || rc == Z_OK) return base::fail("gzip: unexpected end of the file");
  return base::fail("gzip: " + (message.empty() ? std::string("invalid data") : message));
}

base::Result<std::string> readFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return base::failErrno("open " + path, errno);
  std::string data;
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  // fread() gives 0 both at the end and on an error, and only ferror() tells them apart. errno is
  // saved before fclose(), which may change it. An empty file is no error and gives "".
  bool bad = std::ferror(f) != 0;
  int err = errno;
  std::fclose(f);
  if (bad) return base::failErrno("read " + path, err);
  return data;
}

// With `list`, a build that answers its version also lists its keepers
// after the fifth line; a list that fails leaves nothing there.
std::string probeScript(const std::string& build, bool list) {
  // Prints five lines in a fixed order: system, machine, home, version or "none", "gzip" or
  // "plain". ensure() reads them by position, so an empty version is turned into "none" to keep
  // its line. The link is rewritten only if it does not lead to this build already. Doubled braces
  // are fmt's way to write single ones.
  return fmt::format(
      "uname -s; uname -m; printf \"%s\\n\" \"$HOME\"; d=\"{0}/{1}\"; v=none; "
      "if [ -f \"$d/.complete\" ] && [ -x \"$d/tovrel-keeper\" ]; then "
      "v=$(\"$d/tovrel-keeper\" version 2>/dev/null) || v=none; printf \"%s\\n\" \"${{v:-none}}\"; "
      "[ \"{0}/current\" -ef \"$d\" ] || ln -sfn {1} \"{0}/current\"; else echo none; fi; "
      "if command -v gzip >/dev/null 2>&1; then echo gzip; else echo plain; fi{2}",
      kRoot, build,
      list ? fmt::format("; if [ \"$v\" = \"tovrel-keeper {}\" ]; then \"$d/tovrel-keeper\" list 2>/dev/null || :; fi",
                         build)
           : std::string());
}

// Both forms end alike: the keeper answers its version, then the build is
// marked whole and made current. The new keeper's "builds" answer follows on
// the next line, so that removing old builds needs no session of its own.
std::string finishScript(const std::string& build) {
  // Needs `$d` from the script it is appended to. The version is printed before it is compared, so
  // that place() can quote a wrong one. A failing "builds" leaves an empty answer instead of
  // ending the script, which runs under "set -e".
  return fmt::format(
      "v=$(\"$d/tovrel-keeper\" version); printf \"%s\\n\" \"$v\"; "
      "if [ \"$v\" = \"tovrel-keeper {1}\" ]; then touch \"$d/.complete\"; ln -sfn {1} \"{0}/current\"; "
      "b=$(\"$d/tovrel-keeper\" builds 2>/dev/null) || b=; printf \"%s\\n\" \"$b\"; fi",
      kRoot, build);
}

// The keeper is written under a temporary name with the shell's process number and moved into
// place only after the check, so a broken transfer never replaces a working one. The digest is
// that of the unpacked keeper, whichever way it travelled. `${h%% *}` cuts "ab12  /path" down to
// "ab12"; a host with neither digest tool leaves it empty and skips the comparison.
std::string placeScript(const std::string& build, const std::string& digest, const std::string& decompress) {
  return fmt::format(
      "set -e; umask 077; d=\"{0}/{1}\"; mkdir -p \"$d\"; t=\"$d/.tovrel-keeper.$$\"; {3} > \"$t\"; chmod 700 \"$t\"; "
      "if command -v sha256sum >/dev/null 2>&1; then h=$(sha256sum \"$t\"); "
      "elif command -v shasum >/dev/null 2>&1; then h=$(shasum -a 256 \"$t\"); else h=; fi; h=${{h%% *}}; "
      "if [ -n \"$h\" ] && [ \"$h\" != {2} ]; then rm -f \"$t\"; echo \"the keeper arrived damaged\" >&2; exit 3; fi; "
      "mv -f \"$t\" \"$d/tovrel-keeper\"; {4}",
      kRoot, build, digest, decompress, finishScript(build));
}

// Here the digest is that of the archive, compared before anything is unpacked. The trap clears
// the archive and the temporary folder however the script ends. The old bundle is removed first,
// as "mv" would put the new one inside a folder of that name. The link gives a bundle the same
// keeper path as a single file, which the probe and ensure() rely on.
std::string placeBundleScript(const std::string& build, const std::string& digest) {
  return fmt::format(
      "set -e; umask 077; d=\"{0}/{1}\"; mkdir -p \"$d\"; t=\"$d/.tovrel-keeper.$$\"; "
      "trap \"rm -rf \\\"$t\\\" \\\"$t.tar.gz\\\"\" EXIT; cat > \"$t.tar.gz\"; "
      "if command -v shasum >/dev/null 2>&1; then h=$(shasum -a 256 \"$t.tar.gz\"); "
      "elif command -v sha256sum >/dev/null 2>&1; then h=$(sha256sum \"$t.tar.gz\"); else h=; fi; h=${{h%% *}}; "
      "if [ -n \"$h\" ] && [ \"$h\" != {2} ]; then echo \"the keeper arrived damaged\" >&2; exit 3; fi; "
      "mkdir \"$t\"; tar -xzf \"$t.tar.gz\" -C \"$t\"; rm -rf \"$d/tovrel-keeper.app\"; "
      "mv \"$t/tovrel-keeper.app\" \"$d/\"; ln -sfn tovrel-keeper.app/Contents/MacOS/tovrel-keeper \"$d/tovrel-keeper\"; "
      "{3}",
      kRoot, build, digest, finishScript(build));
}

// A folder without `.complete` that changed in the last ten minutes may be
// another app's upload in progress: it stays.
std::string removeScript(const std::vector<std::string>& keep) {
  // The names are joined by blanks and looked up with a blank on each side, so keeping "1.20" does
  // not also keep "1.2". This needs names without blanks or quotes, which the callers check. The
  // loop also meets the link "current", so that has to be among the names.
  std::string names;
  for (const auto& k : keep) names += (names.empty() ? "" : " ") + k;
  return fmt::format(
      "cd \"{0}\" || exit 0; for n in */; do n=${{n%/}}; [ -d \"$n\" ] || continue; "
      "case \" {1} \" in *\" $n \"*) continue;; esac; "
      "if [ ! -f \"$n/.complete\" ] && [ -n \"$(find \"$n\" -mmin -10 2>/dev/null | head -n 1)\" ]; then continue; fi; "
      "rm -rf \"$n\"; done",
      kRoot, names);
}

// Runs an install script; gives the new keeper's "builds" answer.
base::Result<std::string> place(sshc::Runner& runner, const std::string& script, std::string_view bytes,
                                const std::string& wanted) {
  auto out = run(runner, script, bytes);
  if (!out) return base::fail("installing the keeper", out.error());
  // Output "tovrel-keeper 7\n{...}" splits into the version, which must match exactly, and the
  // "builds" answer. Without a newline the whole output is the version and the answer is empty.
  const std::size_t nl = out->find('\n');
  std::string said = trim(std::string_view(*out).substr(0, nl));
  if (said != wanted)
    return base::fail(fmt::format("the installed keeper says {}, want {}", base::quote(trim(*out)), base::quote(wanted)));
  return nl == std::string::npos ? std::string() : out->substr(nl + 1);
}

// What installing a package needs of it: the bytes and the digest the host
// must find. Kept per file, as unpacking and hashing the keeper costs about
// as much as a session, and one app installs the same file on many hosts.
struct Prepared {
  // The file as the app carries it. It is kept beside the unpacked form because hosts with and
  // without gzip need different ones.
  std::string packed;
  std::string plain;  // empty for a bundle
  // Of `packed` for a bundle, else of `plain`: whatever the install script hashes on the host.
  std::string digest;
};

// Hands out shared, read-only data, so a caller can go on sending a package after the cache has
// dropped it.
base::Result<std::shared_ptr<const Prepared>> prepare(const std::string& file, bool bundle) {
  // Size and modification time stand for the content: a package replaced under the same path gives
  // another key and is read again.
  struct Key {
    std::string file;
    off_t size;
    std::int64_t mtime;
    auto operator<=>(const Key&) const = default;
  };
  static std::mutex mu;
  static std::map<Key, std::shared_ptr<const Prepared>> cache;
  struct stat st {};
  // When the file's state cannot be had, the key means nothing, and the cache is neither searched
  // nor filled.
  const bool known = ::stat(file.c_str(), &st) == 0;
  const Key key{file, st.st_size, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
  if (known) {
    // Held for the lookup only. Reading and hashing run unlocked, so two threads may prepare the
    // same file at once; the later one simply replaces the entry.
    std::lock_guard lock(mu);
    if (auto hit = cache.find(key); hit != cache.end()) return hit->second;
  }
  auto packed = readFile(file);
  if (!packed) return base::fail("the app has no keeper for this host", packed.error());
  auto prepared = std::make_shared<Prepared>();
  if (bundle) {
    prepared->digest = sha256(*packed);
  } else {
    auto plain = gunzip(*packed);
    if (!plain) return std::unexpected(plain.error());
    prepared->digest = sha256(*plain);
    prepared->plain = std::move(*plain);
  }
  prepared->packed = std::move(*packed);
  if (!known) return std::shared_ptr<const Prepared>(std::move(prepared));
  std::lock_guard lock(mu);
  // Only the newest state of a file is worth keeping.
  std::erase_if(cache, [&](const auto& entry) { return entry.first.file == file; });
  cache.emplace(key, prepared);
  return std::shared_ptr<const Prepared>(std::move(prepared));
}

// Removes what the keepers' root holds beyond the builds to keep: the new
// one, "current" and those the keeper's `builds` answer lists.
void removeUnlisted(sshc::Runner& runner, const std::string& build, std::string_view answer) {
  auto json = base::parseJson(answer);
  if (!json || !json->is_object()) return;
  auto builds = json->find("builds");
  auto error = json->find("error");
  if (builds == json->end() || !builds->is_array()) return;
  if (error != json->end() && (!error->is_string() || !error->get<std::string>().empty())) return;
  std::vector<std::string> keep{build, "current"};
  for (const auto& b : *builds) {
    // One odd name ends the whole removal. Passing over it would leave a build that is in use off
    // the list, and so delete it; the names also go into a shell script.
    if (!b.is_string() || !isPlainName(b.get<std::string>())) return;
    keep.push_back(b.get<std::string>());
  }
  (void)run(runner, removeScript(keep));
}

}  // namespace

// The two dot names consist of allowed characters, but as a build they would mean the keepers'
// root itself or the folder above it.
bool isPlainName(std::string_view name) { return hostkeeper::isPlain(name) && name != "." && name != ".."; }

// Different names for one processor are brought together: "Linux" with "aarch64" gives
// "linux-arm64". Matching is exact, and one unknown half is enough to fail.
base::Result<std::string> systemOf(std::string_view os, std::string_view machine) {
  std::string first, second;
  if (os == "Linux") first = "linux";
  if (os == "Darwin") first = "darwin";
  if (machine == "x86_64" || machine == "amd64") second = "amd64";
  if (machine == "arm64" || machine == "aarch64") second = "arm64";
  if (first.empty() || second.empty()) return base::fail(fmt::format("Tovrel has no keeper for {} on {}", os, machine));
  return first + "-" + second;
}

bool isMac(std::string_view system) { return system.starts_with("darwin-"); }

std::string packageOf(std::string_view system) {
  return "tovrel-keeper-" + std::string(system) + (isMac(system) ? ".app.tar.gz" : ".gz");
}

base::Result<Ensured> ensure(sshc::Runner& runner, const std::string& hostKeepers, const std::string& build,
                             bool list) {
  // Comes before any script is made, as the name goes into all of them unquoted in places.
  if (!isPlainName(build)) return base::fail(fmt::format("the build {} cannot name a folder", base::quote(build)));
  auto probed = run(runner, probeScript(build, list));
  if (!probed) return base::fail("looking at the host", probed.error());
  std::vector<std::string> lines;
  std::string text = trim(*probed);
  std::string rest;  // after the fifth line
  // Takes off five lines and leaves what follows uncut for the keeper's list, which may have
  // several lines. The text was trimmed, so a final newline does not count as a sixth line; with
  // exactly five, `rest` stays empty.
  for (std::size_t at = 0;;) {
    if (lines.size() == 5) {
      rest = text.substr(at);
      break;
    }
    auto nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  if (lines.size() < 5) return base::fail(fmt::format("the host answered {}", base::quote(*probed)));
  auto system = systemOf(lines[0], lines[1]);
  if (!system) return std::unexpected(system.error());
  const std::string& home = lines[2];
  if (home.empty() || home[0] != '/') return base::fail(fmt::format("the host's home is {}", base::quote(home)));
  // Spells out `kRoot` with the home the host gave, since the caller gets a path without shell
  // variables. The two must stay in step.
  Ensured ensured{home + "/.local/share/tovrel/" + build + "/tovrel-keeper", *system, false, std::nullopt};
  // "none" or any other version falls through to the upload.
  if (lines[3] == "tovrel-keeper " + build) {
    if (list && !rest.empty()) ensured.listed = std::move(rest);
    return ensured;
  }
  std::string file = hostKeepers + "/" + packageOf(*system);
  auto builds = detail::upload(runner, file, *system, build, lines[4] == "gzip");
  if (!builds) return std::unexpected(builds.error());
  // Runs only after the new build has answered with its version; whether old builds could be
  // removed does not change the result.
  removeUnlisted(runner, build, *builds);
  ensured.uploaded = true;
  return ensured;
}

namespace detail {

base::Result<std::string> upload(sshc::Runner& runner, const std::string& file, const std::string& system,
                                 const std::string& build, bool hostHasGzip) {
  const bool bundle = isMac(system);
  auto prepared = prepare(file, bundle);
  if (!prepared) return std::unexpected(prepared.error());
  const Prepared& p = **prepared;
  const std::string wanted = "tovrel-keeper " + build;
  // A bundle goes packed whatever the probe said about gzip, as "tar" unpacks it on the host.
  if (bundle) return place(runner, placeBundleScript(build, p.digest), p.packed, wanted);
  if (hostHasGzip) return place(runner, placeScript(build, p.digest, "gzip -dc"), p.packed, wanted);
  // Without gzip on the host the unpacked keeper is sent and "cat" merely stores it, at the price
  // of a larger transfer.
  return place(runner, placeScript(build, p.digest, "cat"), p.plain, wanted);
}

// Asks in a session of its own, and a keeper that fails to answer means that nothing is removed.
void removeOld(sshc::Runner& runner, const std::string& build) {
  auto out = run(runner, fmt::format("exec \"{}/{}/tovrel-keeper\" builds", kRoot, build));
  if (out) removeUnlisted(runner, build, *out);
}

}  // namespace detail

}  // namespace norvo::install
