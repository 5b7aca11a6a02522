// Tests only: accounts that exist only for the programs a test starts. The
// programs run in a mount namespace of their own where /etc/passwd and
// /etc/shadow are copies of the machine's with the test's accounts added,
// so no account of the machine changes. That matters beyond tidiness: a
// rename over /etc/passwd on the machine (what useradd does) detaches the
// copies bound over it in every other namespace, and the servers of tests
// running alongside would lose their accounts midway.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/private_file.h"

namespace norvo::base::testing {

class PrivateUsers {
 public:
  struct Account {
    std::string name;
    int id = 0;  // the account's user and group id
    std::string home = "/nonexistent";
    std::string shell = "/usr/sbin/nologin";
    std::string passwordHash = "!";  // crypt(3) text, "!" for none
  };

  // Writes the copies, named "passwd" and "shadow", into `dir`. A machine's
  // own account of the same name is left out of them.
  PrivateUsers(const std::string& dir, const std::vector<Account>& accounts)
      : passwd_(dir + "/passwd"), shadow_(dir + "/shadow") {
    std::string users, secrets;
    for (const Account& a : accounts) {
      users += a.name + ":x:" + std::to_string(a.id) + ":" + std::to_string(a.id) + "::" + a.home + ":" + a.shell + "\n";
      secrets += a.name + ":" + a.passwordHash + ":19000:0:99999:7:::\n";
    }
    std::ofstream(passwd_) << without(base::readFile("/etc/passwd").value_or(""), accounts) << users;
    std::ofstream(shadow_) << without(base::readFile("/etc/shadow").value_or(""), accounts) << secrets;
    ::chmod(passwd_.c_str(), 0644);
    ::chmod(shadow_.c_str(), 0600);
  }

  // The command line that runs `argv` with the copies in place of the
  // machine's files, and each of `alsoBound` (a file of the test's, the
  // path it stands in for) bound too.
  std::vector<std::string> wrap(const std::vector<std::string>& argv,
                                const std::vector<std::pair<std::string, std::string>>& alsoBound = {}) const {
    std::vector<std::string> out{"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                                 "while [ \"$1\" != -- ]; do mount --bind \"$1\" \"$2\" || exit 126; shift 2; done; "
                                 "shift; exec \"$@\"",
                                 "private-users", passwd_, "/etc/passwd", shadow_, "/etc/shadow"};
    for (const auto& [file, path] : alsoBound) out.insert(out.end(), {file, path});
    out.push_back("--");
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
  }

 private:
  static std::string without(const std::string& lines, const std::vector<Account>& accounts) {
    std::istringstream in(lines);
    std::string out, line;
    while (std::getline(in, line)) {
      bool ours = false;
      for (const Account& a : accounts) ours = ours || line.starts_with(a.name + ":");
      if (!ours) out += line + "\n";
    }
    return out;
  }

  std::string passwd_, shadow_;
};

}  // namespace norvo::base::testing
