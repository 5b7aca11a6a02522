/*
 * Decides whether a shell start can be given the integration scripts and rewrites its arguments
 * and environment to do so. inject() filters by argument shape and shell name, then hands one
 * Injection to the helper for that shell, which edits it in place. The helpers share a pattern:
 * look up the user's value, strip old entries, then append the saved value under a TOVREL_ name
 * and the new one under the real name. Only zsh has a further condition, tested before anything is
 * edited. Nothing here writes to disk.
 */
#include "engine/shellinteg/shellinteg.h"

#include <sys/stat.h>

#include <algorithm>

namespace norvo::shellinteg {
namespace {

std::string_view keyOf(std::string_view entry) {
  auto eq = entry.find('=');
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

// Adds a separator only where one is missing: "/" and "zsh" give "/zsh", and an empty dir leaves
// the bare name.
std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

// The last element of a path, final "/" characters ignored.
std::string_view baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // "/usr/bin/bash/" has become "/usr/bin/bash" here and yields "bash"; a lone "/" yields an empty
  // name, which matches no shell.
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void injectZsh(std::string_view dir, Injection& out) {
  // Must be read before the next line strips it. An empty value still counts as set and is passed
  // on as "TOVREL_ZDOTDIR=", while an unset one leaves no entry.
  auto zdotdir = lookup(out.env, "ZDOTDIR");
  out.env = withoutKeys(out.env, {"ZDOTDIR", "TOVREL_ZDOTDIR"});
  if (zdotdir) out.env.push_back("TOVREL_ZDOTDIR=" + *zdotdir);
  out.env.push_back("ZDOTDIR=" + joinPath(dir, "zsh"));
}

void injectBash(std::string_view dir, std::string_view home, Injection& out) {
  auto env = lookup(out.env, "ENV");
  // A HISTFILE set to nothing also counts as the user's choice and is left as it is.
  bool hasHistfile = lookup(out.env, "HISTFILE").has_value();
  // TOVREL_ entries inherited from an outer shell go too; otherwise a stale TOVREL_ENV would
  // survive when the user has no ENV.
  out.env = withoutKeys(out.env, {"ENV", "TOVREL_ENV", "TOVREL_UNEXPORT_HISTFILE", "TOVREL_BASH_INJECT"});
  if (env) out.env.push_back("TOVREL_ENV=" + *env);
  // In POSIX mode bash would keep its history in ~/.sh_history; naming the
  // usual file here keeps the user's history where it always was.
  if (!hasHistfile && !home.empty()) {
    out.env.push_back(std::string("HISTFILE=").append(joinPath(home, ".bash_history")));
    out.env.emplace_back("TOVREL_UNEXPORT_HISTFILE=1");
  }
  out.env.push_back(std::string("ENV=").append(joinPath(dir, "bash/tovrel.bash")));
  out.env.emplace_back("TOVREL_BASH_INJECT=1");
  // An interactive bash in POSIX mode reads only the file named by ENV, so the
  // script runs before any startup file and reads those itself.
  out.args.push_back("--posix");
}

void injectFish(std::string_view dir, Injection& out) {
  auto dataDirs = lookup(out.env, "XDG_DATA_DIRS");
  out.env = withoutKeys(out.env, {"XDG_DATA_DIRS", "TOVREL_XDG_DATA_DIRS_UNSET", "TOVREL_SHELL_INTEGRATION_DIR"});
  std::string old = dataDirs.value_or("");
  // Unset and empty are treated alike, so both get the marker and the default list.
  if (old.empty()) {
    out.env.emplace_back("TOVREL_XDG_DATA_DIRS_UNSET=1");
    old = "/usr/local/share:/usr/share";  // what the XDG rules assume when it is unset
  }
  out.env.push_back(std::string("XDG_DATA_DIRS=").append(dir).append(":").append(old));
  out.env.push_back("TOVREL_SHELL_INTEGRATION_DIR=" + std::string(dir));
}

}  // namespace

std::optional<std::string> lookup(const std::vector<std::string>& env, std::string_view name) {
  for (auto it = env.rbegin(); it != env.rend(); ++it) {
    std::string_view entry = *it;
    auto eq = entry.find('=');
    // Splitting at the first "=" keeps later ones in the value: "A=2=x" gives "2=x". An entry
    // without "=" sets nothing.
    if (eq != std::string_view::npos && entry.substr(0, eq) == name) return std::string(entry.substr(eq + 1));
  }
  return std::nullopt;
}

std::vector<std::string> withoutKeys(const std::vector<std::string>& env,
                                     const std::vector<std::string_view>& names) {
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const auto& entry : env)
    if (std::find(names.begin(), names.end(), keyOf(entry)) == names.end()) out.push_back(entry);
  return out;
}

bool hasZshFiles(std::string_view zdotdir, std::string_view home) {
  std::string_view dir = zdotdir.empty() ? home : zdotdir;
  if (dir.empty()) return false;
  for (std::string_view name : {".zshenv", ".zprofile", ".zshrc", ".zlogin"}) {
    struct stat st {};
    // Existence is enough: an empty file counts, while a dangling link does not, because stat
    // follows it.
    if (::stat(joinPath(dir, name).c_str(), &st) == 0) return true;
  }
  return false;
}

Injection inject(std::string_view dir, std::string_view shellPath, std::vector<std::string> args,
                 std::string_view home, std::vector<std::string> env) {
  Injection out{std::move(args), std::move(env), false};
  if (out.args.size() != 1 || !out.args[0].starts_with('-')) return out;

  std::string_view shell = baseName(shellPath);
  if (shell == "zsh") {
    // This has to run before injectZsh, which points ZDOTDIR at the integration folder.
    if (!hasZshFiles(lookup(out.env, "ZDOTDIR").value_or(""), home)) return out;
    injectZsh(dir, out);
  } else if (shell == "bash") {
    injectBash(dir, home, out);
  } else if (shell == "fish") {
    injectFish(dir, out);
  } else {
    return out;
  }
  out.injected = true;
  return out;
}

}  // namespace norvo::shellinteg
