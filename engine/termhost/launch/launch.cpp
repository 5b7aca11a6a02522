/*
 * Turns a launch request into the path, arguments, folder and environment of the program to start.
 * prepare() builds the environment first, because the search for an asked-for program uses the
 * PATH of that result, not the caller's. A request without arguments gets a login shell, set up
 * with integration when a folder for it is given. The helpers share no state, but their answers
 * depend on the files and locales of this machine.
 */
#include "engine/termhost/launch/launch.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "base/log.h"
#include "engine/shellinteg/shellinteg.h"
#include "engine/termhost/launch/locale.h"

namespace norvo::termhost {
namespace {

// The whole set is let through to the shell, though just LC_ALL and LC_CTYPE of it count when the
// encoding is judged.
constexpr std::array<std::string_view, 13> kLocaleCategories = {
    "LC_ALL",     "LC_CTYPE", "LC_COLLATE",        "LC_MESSAGES",    "LC_MONETARY", "LC_NUMERIC",  "LC_TIME",
    "LC_ADDRESS", "LC_IDENTIFICATION", "LC_MEASUREMENT", "LC_NAME", "LC_PAPER", "LC_TELEPHONE"};

// XAUTHORITY travels with DISPLAY: without it a display that needs a cookie
// cannot be used from the shell.
constexpr std::array<std::string_view, 16> kSessionVariables = {
    "TZ",       "HOME",           "LANG",          "MAIL",           "PATH",
    "USER",     "SHELL",          "TMPDIR",        "DISPLAY",        "LOGNAME",
    "LANGUAGE", "SSH_AUTH_SOCK",  "WAYLAND_DISPLAY", "XAUTHORITY",   "__CF_USER_TEXT_ENCODING",
    "DBUS_SESSION_BUS_ADDRESS"};

// The variables that can decide the character encoding. When the locale has to be replaced these
// go, while others such as LC_TIME stay.
constexpr std::string_view kLocaleKeys[] = {"LANG", "LC_ALL", "LC_CTYPE"};

std::string_view keyOf(std::string_view entry) {
  auto eq = entry.find('=');
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

std::string baseName(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Looks at the keys alone: LANG with an empty value also counts as the request's own choice.
bool namesLocale(const std::map<std::string, std::string>& extra) {
  return std::any_of(std::begin(kLocaleKeys), std::end(kLocaleKeys),
                     [&](std::string_view key) { return extra.contains(std::string(key)); });
}

std::string homeFolder(const std::vector<std::string>& env) {
  std::string home = lookupEnv(env, "HOME");
  return home.empty() ? userHome() : home;
}

}  // namespace

bool sessionVariable(std::string_view key) {
  if (key.starts_with("XDG_")) return true;
  auto is = [&](std::string_view name) { return name == key; };
  return std::any_of(kSessionVariables.begin(), kSessionVariables.end(), is) ||
         std::any_of(kLocaleCategories.begin(), kLocaleCategories.end(), is);
}

// An unset variable and one set to nothing look the same to callers.
std::string lookupEnv(const std::vector<std::string>& env, std::string_view key) {
  return shellinteg::lookup(env, key).value_or("");
}

std::vector<std::string> removeKeys(const std::vector<std::string>& env, const std::vector<std::string_view>& keys) {
  return shellinteg::withoutKeys(env, keys);
}

// The first variable with a value decides, even against a later one: LC_ALL=C with
// LANG=en_US.UTF-8 gives false without a look at LANG.
bool localeIsUTF8(const std::vector<std::string>& env) {
  for (std::string_view key : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    std::string value = lookupEnv(env, key);
    if (value.empty()) continue;
    // Lowercased in a copy, because hasLocale() is asked about the name as it was spelled.
    std::string lower = value;
    // Taking unsigned char matters, as std::tolower is undefined for negative values other than
    // EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // A locale that names UTF-8 but is not installed would leave the shell in
    // the C locale, so it counts as not UTF-8.
    return (lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos) &&
           hasLocale(value);
  }
  return false;
}

std::vector<std::string> terminalEnv(const std::vector<std::string>& env, std::string_view termProgram,
                                     const std::map<std::string, std::string>& extra) {
  std::vector<std::string> own = {"TERM=xterm-256color", "COLORTERM=truecolor"};
  if (!termProgram.empty()) own.push_back("TERM_PROGRAM=" + std::string(termProgram));

  // Entries with a key in extra are left out here, so the copy appended at the end is the only
  // one.
  auto overridden = [&](std::string_view entry) { return extra.contains(std::string(keyOf(entry))); };
  std::vector<std::string> kept;
  for (const auto& entry : env)
    if (sessionVariable(keyOf(entry)) && !overridden(entry)) kept.push_back(entry);
  for (auto& entry : own)
    if (!overridden(entry)) kept.push_back(std::move(entry));

  std::vector<std::string> extras;
  for (const auto& [key, value] : extra) extras.push_back(key + "=" + value);  // std::map: byte order

  // The locale is judged with the extras included, as the shell will see it. kept stays separate,
  // so the removal below cannot touch what the request set.
  std::vector<std::string> all = kept;
  all.insert(all.end(), extras.begin(), extras.end());
  // With LANG=de_DE.ISO-8859-1 and no extras, LANG is dropped and LANG=C.UTF-8 added. With
  // LC_ALL=C in extra, the caller's LANG is dropped too but nothing is added, and the request's
  // LC_ALL=C stands.
  if (!localeIsUTF8(all)) {
    kept = removeKeys(kept, {std::begin(kLocaleKeys), std::end(kLocaleKeys)});
    if (!namesLocale(extra)) kept.push_back("LANG=C.UTF-8");
  }
  kept.insert(kept.end(), extras.begin(), extras.end());
  return kept;
}

bool isExecutable(const std::string& path) {
  struct stat st {};
  // One execute bit is enough, whether for owner, group or others; it need not be the one that
  // applies to this user.
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0;
}

base::Result<std::string> lookPath(std::string_view name, const std::vector<std::string>& env) {
  if (name.find('/') != std::string_view::npos) return std::string(name);
  const std::string path = lookupEnv(env, "PATH");
  // "<=" lets a trailing colon count as an empty last element. For "/bin:" the first pass covers 0
  // to 4, the second starts at 5, the full length, and tries the bare name; start is then 6 and
  // the loop ends. An empty PATH is not searched at all.
  for (std::size_t start = 0; !path.empty() && start <= path.size();) {
    std::size_t end = std::min(path.find(':', start), path.size());
    std::string_view dir = std::string_view(path).substr(start, end - start);
    std::string candidate = dir.empty() ? std::string(name) : std::string(dir) + "/" + std::string(name);
    if (isExecutable(candidate)) return candidate;
    start = end + 1;
  }
  return base::fail(std::string(name) + ": not found in PATH");
}

namespace detail {
std::string pickShell(const std::string& accountShell, const std::vector<std::string>& env) {
  if (!accountShell.empty() && isExecutable(accountShell)) return accountShell;
  std::string shell = lookupEnv(env, "SHELL");
  if (!shell.empty() && isExecutable(shell)) return shell;
  // The last resort is returned without a check.
  return "/bin/sh";
}
}  // namespace detail

std::string loginShell(const std::vector<std::string>& env) { return detail::pickShell(userShell(), env); }

Program loginProgram(const std::string& shell, const std::string& integrationDir, std::vector<std::string> env,
                     const std::string& home) {
  // A dash before the name is how a shell is told to act as a login shell. The path keeps the real
  // file.
  Program program{shell, {std::string("-").append(baseName(shell))}, "", std::move(env)};
  if (integrationDir.empty()) return program;
  // Integration is an extra, so a failed install is logged and the plain login shell, already
  // complete, is returned.
  if (auto installed = shellinteg::install(integrationDir); !installed) {
    base::log(base::LogLevel::Warning, "launch",
              std::string("starting the shell without integration: ").append(installed.error().text()));
    return program;
  }
  // The arguments and environment are moved in and must both be taken back from the result; the
  // path stays as it was.
  auto injected = shellinteg::inject(integrationDir, shell, std::move(program.argv), home, std::move(program.env));
  program.argv = std::move(injected.args);
  program.env = std::move(injected.env);
  return program;
}

base::Result<Program> prepare(const Launch& launch) {
  const std::string home = homeFolder(launch.env);
  std::vector<std::string> env = terminalEnv(launch.env, launch.termProgram, launch.extra);
  Program program;
  if (!launch.argv.empty()) {
    // The search sees the finished environment, so a PATH in extra decides where the program is
    // found.
    NORVO_ASSIGN_OR_RETURN(program.path, lookPath(launch.argv.front(), env));
    program.argv = launch.argv;
    program.env = std::move(env);
  } else {
    program = loginProgram(loginShell(env), launch.integrationDir, std::move(env), home);
  }
  // Set here for both branches, since loginProgram() leaves the folder empty.
  program.dir = launch.dir.empty() ? home : launch.dir;
  return program;
}

}  // namespace norvo::termhost
