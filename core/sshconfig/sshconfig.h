// The user's OpenSSH client configuration (~/.ssh/config and what it
// includes), read for the host list the app imports and for the settings of
// one alias when a route is built. Read only, never written, never cached:
// callers load a fresh Book when they need one.
//
// Only the keywords the core acts on are kept (HostName, User, Port,
// IdentityFile, IdentitiesOnly, IdentityAgent, ProxyJump, ProxyCommand,
// ForwardAgent, UserKnownHostsFile, StrictHostKeyChecking, HostKeyAlias,
// ConnectTimeout, ServerAliveInterval); the first value that applies to an
// alias wins, as in OpenSSH, but IdentityFile collects every value. Match
// criteria are not evaluated: a Match block only marks the settings as
// possibly different. Nothing is validated here; routes check ports and
// time-outs where they use them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace norvo::sshconfig {

// Includes nest at most this many levels below the main file; deeper ones
// are ignored.
inline constexpr int kMaxIncludeDepth = 15;
// A line of this many bytes or more stops the reading of its file.
inline constexpr std::size_t kMaxLine = 64 * 1024;

// One entry of the host list: the first literal name of a Host line, with
// the settings that name resolves to (texts as written; the port stays text).
struct Host {
  std::string alias;
  std::vector<std::string> aliases;  // the line's other literal names
  std::string user;
  std::string hostName;
  std::string port;
  std::string proxyJump;
  bool mayDiffer = false;  // a Match block could change these settings

  bool operator==(const Host&) const = default;
};

// The settings of one alias, texts as written unless said otherwise.
struct Options {
  std::string hostName;  // every %h replaced by the alias
  std::string user;
  std::string port;
  std::vector<std::string> identityFiles;  // every value that applies, in reading order
  bool identitiesOnly = false;
  std::string identityAgent;
  std::string proxyJump;
  std::string proxyCommand;
  bool forwardAgent = false;
  std::vector<std::string> userKnownHostsFiles;
  std::string strictHostKeyChecking;  // kept as read; host keys are always checked
  std::string hostKeyAlias;
  std::string connectTimeout;
  std::string serverAliveInterval;
  bool mayDiffer = false;
};

namespace detail {
struct Parsed;
}

// A loaded configuration. Only read after loading, so several threads may
// resolve against one Book at once.
class Book {
 public:
  Book();
  explicit Book(std::shared_ptr<const detail::Parsed> parsed) : p_(std::move(parsed)) {}

  // The host list, each alias once, in the order of the Host lines.
  std::vector<Host> hosts() const;
  // The settings that apply to `alias`.
  Options resolve(std::string_view alias) const;

 private:
  std::shared_ptr<const detail::Parsed> p_;
};

// Reads `path`; `~` in include paths is `home`, relative include paths are
// taken inside `home`/.ssh. A missing main file is an empty Book; any other
// failure of the main file is the error. Failures of included files are
// ignored.
[[nodiscard]] base::Result<Book> load(const std::string& path, const std::string& home);
// load, then the host list.
[[nodiscard]] base::Result<std::vector<Host>> read(const std::string& path, const std::string& home);
// A file the user picked: its own folder serves as home and for relative
// includes.
[[nodiscard]] base::Result<std::vector<Host>> readFile(const std::string& path);

// The values the %-tokens of paths and commands stand for.
struct Tokens {
  std::string host;        // %h: the host actually dialled
  std::string name;        // %n: the name as the user gave it
  std::string port;        // %p: decimal
  std::string remoteUser;  // %r
  std::string localUser;   // %u
  std::string home;        // %d, and a leading ~
};

// Expands a leading "~" or "~/" and the tokens %% %d %h %n %p %r %u; any
// other %-pair, and a trailing %, is copied unchanged.
std::string expandTokens(std::string_view text, const Tokens& tokens);

// Whether `alias` matches one Host pattern (* and ?, bytewise, ignoring ASCII case).
bool glob(std::string_view pattern, std::string_view alias);

}  // namespace norvo::sshconfig
