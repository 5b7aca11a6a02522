/*
 * Turns configuration text into a flat list of options, each tied to the block it was written
 * under, and answers questions about an alias from that list. Parser reads the main file line by
 * line, follows includes at the point where they stand and appends everything to one Parsed, which
 * Book then shares as constant data. Resolving walks the options in reading order, so the order in
 * which Parser appends them decides which value wins.
 */
#include "core/sshconfig/sshconfig.h"

#include <glob.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "base/private_file.h"

namespace norvo::sshconfig {
namespace detail {

// The scope that following keyword lines belong to.
struct Block {
  std::optional<std::vector<std::string>> patterns;  // none before the first Host or Match line
  bool match = false;
};

// One keyword line with at least one argument. The scope is an index, not a pointer, because
// blocks grows during parsing and may move its elements.
struct Option {
  std::size_t scope;  // index into Parsed::blocks
  std::string key;    // lower case
  std::string value;  // the arguments joined with single blanks
};

// Holds what Parser collects, in reading order across included files. Keywords unknown to keyOf
// are stored too and drop out in resolve. An entry of hosts has at least one name, so Book::hosts
// may take front().
struct Parsed {
  std::vector<Block> blocks;
  std::vector<Option> options;
  std::vector<std::vector<std::string>> hosts;  // the literal names of each Host line that has some
};

}  // namespace detail

namespace {

using detail::Block;
using detail::Parsed;

enum class Key {
  kHostName,
  kUser,
  kPort,
  kIdentityFile,
  kIdentitiesOnly,
  kIdentityAgent,
  kProxyJump,
  kProxyCommand,
  kForwardAgent,
  kUserKnownHostsFile,
  kStrictHostKeyChecking,
  kHostKeyAlias,
  kConnectTimeout,
  kServerAliveInterval,
};

std::optional<Key> keyOf(std::string_view word) {
  static const std::pair<std::string_view, Key> kKeys[] = {
      {"hostname", Key::kHostName},
      {"user", Key::kUser},
      {"port", Key::kPort},
      {"identityfile", Key::kIdentityFile},
      {"identitiesonly", Key::kIdentitiesOnly},
      {"identityagent", Key::kIdentityAgent},
      {"proxyjump", Key::kProxyJump},
      {"proxycommand", Key::kProxyCommand},
      {"forwardagent", Key::kForwardAgent},
      {"userknownhostsfile", Key::kUserKnownHostsFile},
      {"stricthostkeychecking", Key::kStrictHostKeyChecking},
      {"hostkeyalias", Key::kHostKeyAlias},
      {"connecttimeout", Key::kConnectTimeout},
      {"serveraliveinterval", Key::kServerAliveInterval},
  };
  for (const auto& [name, key] : kKeys)
    if (name == word) return key;
  return std::nullopt;
}

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool equalsFold(std::string_view a, std::string_view b) { return lowered(a) == lowered(b); }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The words of one line: the keyword first. Quotes group blanks into a word;
// "=" may join the keyword and its first argument; "#" starting a word ends
// the line.
std::vector<std::string> split(std::string_view line) {
  std::vector<std::string> words;
  line = trimmed(line);
  if (line.empty() || line.front() == '#') return words;
  std::string word;
  bool started = false, quoted = false;
  auto finish = [&] {
    if (started) words.push_back(std::move(word));
    word.clear();
    started = false;
  };
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      // A quote starts a word even when nothing follows, so User "" yields an empty argument
      // instead of none.
      started = true;
    } else if (quoted) {
      word += c;
    } else if (isBlank(c)) {
      finish();
    } else if (c == '=' && (words.empty() || (words.size() == 1 && !started))) {
      // With User=joe this ends the keyword; with Port = 2222 the blank has already done so and
      // the sign is just dropped. In ProxyCommand ssh -W %h:%p=x three words precede it, so the
      // sign stays in the text.
      finish();
    } else if (c == '#' && !started) {
      break;
    } else {
      word += c;
      started = true;
    }
  }
  finish();
  if (!words.empty()) words.front() = lowered(words.front());
  return words;
}

bool hasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

class Parser {
 public:
  Parser(std::string home, std::string dotSSH) : home_(std::move(home)), dotSSH_(std::move(dotSSH)) {
    // Block 0 has no patterns and so applies to every alias. It must exist before the first call
    // of file, which starts in scope 0.
    p_->blocks.push_back(Block{});
  }

  // Appends one file to the shared Parsed. scope is this call's own copy, which line() moves on at
  // each Host or Match. On an error, what earlier lines added remains.
  base::Status file(const std::string& path, std::size_t scope, int depth) {
    auto text = base::readFile(path);
    if (!text) return std::unexpected(text.error());
    std::string_view rest = *text;
    for (int number = 1; !rest.empty(); ++number) {
      std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (line.size() >= kMaxLine) return base::fail(fmt::format("{}: line {} is 64 KiB or longer", path, number));
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      this->line(split(line), scope, depth);
    }
    return {};
  }

  std::shared_ptr<const Parsed> take() { return std::move(p_); }

 private:
  void line(std::vector<std::string> words, std::size_t& scope, int depth) {
    if (words.empty()) return;
    const std::string& key = words.front();
    std::vector<std::string> args(words.begin() + 1, words.end());
    if (key == "host") {
      // Wildcards and negations name no single host, so Host web *.x !bad lists only web, while
      // all three words stay patterns of the block.
      std::vector<std::string> literal;
      for (const auto& a : args)
        if (!hasWildcard(a) && !a.starts_with('!')) literal.push_back(a);
      if (!literal.empty()) p_->hosts.push_back(std::move(literal));
      scope = newBlock(Block{std::move(args), false});
    } else if (key == "match") {
      scope = newBlock(Block{std::nullopt, true});
    } else if (key == "include") {
      // The main file has depth 0, so files at depths 1 to 15 are read. This also ends includes
      // that lead back to themselves.
      if (depth + 1 > kMaxIncludeDepth) return;
      for (const auto& a : args)
        for (const auto& match : matches(includePath(a))) {
          // A fresh copy for each file: a Host line inside one include governs neither the next
          // included file nor the lines after the Include.
          std::size_t inner = scope;
          (void)file(match, inner, depth + 1);  // a failing include keeps what it gave so far
        }
    } else if (!args.empty()) {
      // A keyword without arguments does not get here, so after a bare User line, User late still
      // applies.
      std::string value = args.front();
      for (std::size_t i = 1; i < args.size(); ++i) value += " " + args[i];
      p_->options.push_back({scope, key, std::move(value)});
    }
  }

  std::size_t newBlock(Block block) {
    p_->blocks.push_back(std::move(block));
    return p_->blocks.size() - 1;
  }

  // An absolute path is returned untouched; others are joined to a folder and normalised. For a
  // lone ~ the start of substr is capped at 1, since 2 would lie past the end and throw.
  std::string includePath(const std::string& path) const {
    namespace fs = std::filesystem;
    fs::path joined;
    if (path == "~" || path.starts_with("~/"))
      joined = fs::path(home_) / path.substr(std::min<std::size_t>(2, path.size()));
    else if (path.starts_with('/'))
      return path;
    else
      joined = fs::path(dotSSH_) / path;
    std::string clean = joined.lexically_normal().string();
    if (clean.size() > 1 && clean.back() == '/') clean.pop_back();
    return clean;
  }

  // The files a pattern names, in ascending byte order; none for a bad pattern.
  static std::vector<std::string> matches(const std::string& pattern) {
    std::vector<std::string> out;
    glob_t found{};
    if (::glob(pattern.c_str(), GLOB_NOSORT, nullptr, &found) == 0)
      for (std::size_t i = 0; i < found.gl_pathc; ++i) out.emplace_back(found.gl_pathv[i]);
    ::globfree(&found);
    // The library's own sort, switched off above, may follow the locale. A fixed order matters
    // because the first value read wins.
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string home_;
  std::string dotSSH_;
  std::shared_ptr<Parsed> p_ = std::make_shared<Parsed>();
};

// Whether a scope's patterns take `alias`: a negated match excludes whatever
// else matched; at least one plain pattern must match.
bool matches(const std::vector<std::string>& patterns, std::string_view alias) {
  // Stays false for an empty list or one of negations only, so Host !h takes no alias at all.
  bool any = false;
  for (std::string_view p : patterns) {
    if (p.starts_with('!')) {
      if (glob(p.substr(1), alias)) return false;
    } else if (glob(p, alias)) {
      any = true;
    }
  }
  return any;
}

// The search goes on behind the inserted text, so an alias that itself contains %h is not expanded
// again and the loop ends.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::vector<std::string> fields(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    std::size_t start = i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i > start) out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

// Overwrites single values without looking for an earlier one; resolve keeps later values away.
// The two flags turn on only for yes, in any case, so true leaves them off.
void apply(Options& o, Key key, const std::string& value) {
  switch (key) {
    case Key::kHostName: o.hostName = value; break;
    case Key::kUser: o.user = value; break;
    case Key::kPort: o.port = value; break;
    case Key::kIdentityFile: o.identityFiles.push_back(value); break;
    case Key::kIdentitiesOnly: o.identitiesOnly = equalsFold(value, "yes"); break;
    case Key::kIdentityAgent: o.identityAgent = value; break;
    case Key::kProxyJump: o.proxyJump = value; break;
    case Key::kProxyCommand: o.proxyCommand = value; break;
    case Key::kForwardAgent: o.forwardAgent = equalsFold(value, "yes"); break;
    case Key::kUserKnownHostsFile: o.userKnownHostsFiles = fields(value); break;
    case Key::kStrictHostKeyChecking: o.strictHostKeyChecking = value; break;
    case Key::kHostKeyAlias: o.hostKeyAlias = value; break;
    case Key::kConnectTimeout: o.connectTimeout = value; break;
    case Key::kServerAliveInterval: o.serverAliveInterval = value; break;
  }
}

base::Result<Book> loadWith(const std::string& path, std::string home, std::string dotSSH) {
  Parser parser(std::move(home), std::move(dotSSH));
  if (auto read = parser.file(path, 0, 0); !read) {
    if (read.error().findCode(ENOENT) != nullptr) return Book();
    return std::unexpected(read.error());
  }
  return Book(parser.take());
}

}  // namespace

// An empty Parsed instead of a null pointer lets hosts and resolve work without a check.
Book::Book() : p_(std::make_shared<Parsed>()) {}

Options Book::resolve(std::string_view alias) const {
  Options o;
  std::set<Key> set;
  for (const auto& option : p_->options) {
    auto key = keyOf(option.key);
    // The first value that applied closes its key before the block is even looked at, so a Match
    // block after it does not set mayDiffer. IdentityFile is never closed.
    if (!key || (*key != Key::kIdentityFile && set.contains(*key))) continue;
    const Block& scope = p_->blocks[option.scope];
    if (scope.match) {
      // The key is not put in set, so a later block can still supply the value: Port 2200 under
      // Match, then Port 22 under Host h, gives 22 with the mark set.
      o.mayDiffer = true;
      continue;
    }
    // No patterns means the lines before the first Host or Match, which apply to every alias; an
    // empty list, from a bare Host, applies to none.
    if (scope.patterns && !matches(*scope.patterns, alias)) continue;
    apply(o, *key, option.value);
    set.insert(*key);
  }
  o.hostName = replaceAll(std::move(o.hostName), "%h", alias);
  return o;
}

std::vector<Host> Book::hosts() const {
  std::vector<Host> out;
  std::set<std::string> seen;
  for (const auto& names : p_->hosts) {
    // First names are compared exactly, so web and Web are two entries although glob treats them
    // alike. A repeated line adds no entry, but its settings still count through resolve.
    if (!seen.insert(names.front()).second) continue;
    Options o = resolve(names.front());
    out.push_back(Host{names.front(), std::vector<std::string>(names.begin() + 1, names.end()), o.user, o.hostName,
                       o.port, o.proxyJump, o.mayDiffer});
  }
  return out;
}

base::Result<Book> load(const std::string& path, const std::string& home) {
  return loadWith(path, home, (std::filesystem::path(home) / ".ssh").string());
}

base::Result<std::vector<Host>> read(const std::string& path, const std::string& home) {
  NORVO_ASSIGN_OR_RETURN(Book book, load(path, home));
  return book.hosts();
}

base::Result<std::vector<Host>> readFile(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  NORVO_ASSIGN_OR_RETURN(Book book, loadWith(path, dir, dir));
  return book.hosts();
}

std::string expandTokens(std::string_view text, const Tokens& tokens) {
  std::string in(text);
  if (in == "~" || in.starts_with("~/")) in = tokens.home + in.substr(1);
  std::string out;
  out.reserve(in.size());
  // Reads from in and writes to out, so inserted values are not scanned again. %%h gives %h: the
  // pair %% is consumed first and h follows as plain text.
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%' || i + 1 == in.size()) {
      out += in[i];
      continue;
    }
    char t = in[++i];
    switch (t) {
      case '%': out += '%'; break;
      case 'd': out += tokens.home; break;
      case 'h': out += tokens.host; break;
      case 'n': out += tokens.name; break;
      case 'p': out += tokens.port; break;
      case 'r': out += tokens.remoteUser; break;
      case 'u': out += tokens.localUser; break;
      default:
        out += '%';
        out += t;
    }
  }
  return out;
}

// A mismatch goes back to the last * and lets it take one more byte. For A*b? and axxBc the star
// takes nothing, then x, then xx; now b meets B, ? meets c, and both ends are reached.
bool glob(std::string_view pattern, std::string_view alias) {
  // Iterative wildcard match with one backtrack point: linear in practice
  // and never recursive, whatever the pattern.
  std::size_t p = 0, a = 0, starP = std::string_view::npos, starA = 0;
  while (a < alias.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starA = a;
    } else if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(alias[a]))) {
      ++p;
      ++a;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      a = ++starA;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace norvo::sshconfig
