// The account entry of the real user: shell and home folder.
#include "engine/termhost/launch/launch.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

// A weak reference: a statically linked program (the keeper copied to
// hosts) does not pull the C library's account lookup in, which would load
// the host's account modules at run time, and those need not match the
// library it was linked with. There the name stays null and the account file
// is read directly.
#pragma weak getpwuid_r

namespace norvo::termhost {
namespace {

struct Account {
  std::string home;
  std::string shell;
};

std::optional<Account> fromLibrary(uid_t uid) {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::size_t size = suggested > 0 ? static_cast<std::size_t>(suggested) : 16384;
  char* buf = static_cast<char*>(std::malloc(size));
  if (buf == nullptr) return std::nullopt;
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::optional<Account> out;
  if (::getpwuid_r(uid, &entry, buf, size, &found) == 0 && found != nullptr)
    out = Account{found->pw_dir ? found->pw_dir : "", found->pw_shell ? found->pw_shell : ""};
  std::free(buf);
  return out;
}

std::optional<Account> fromPasswdFile(uid_t uid) {
  std::ifstream in("/etc/passwd");
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t colon; (colon = line.find(':', start)) != std::string::npos; start = colon + 1)
      fields.push_back(line.substr(start, colon - start));
    fields.push_back(line.substr(start));
    if (fields.size() != 7) continue;
    if (fields[2] != std::to_string(uid)) continue;
    return Account{fields[5], fields[6]};
  }
  return std::nullopt;
}

Account account() {
  const uid_t uid = ::getuid();
  if (&::getpwuid_r != nullptr) {
    if (auto entry = fromLibrary(uid)) return *entry;
  }
  return fromPasswdFile(uid).value_or(Account{});
}

}  // namespace

std::string userShell() { return account().shell; }
std::string userHome() { return account().home; }

}  // namespace norvo::termhost
