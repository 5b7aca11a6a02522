// A copy between two loopback logins (two sshds, one test user) through
// files::between, beside OpenSSH's `scp -3` between the same two logins, in
// one run: one 1 GiB file, and a folder of 10,000 small files. Each side is
// one SFTP connection; the figures are wall-clock medians, and the
// process's resident memory is read before and after our copies.
#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include "bench/support.h"
#include "core/files/host.h"
#include "core/sshc/testing/host.h"

namespace norvo::bench {
namespace {

constexpr int kSmallFiles = 10000;
constexpr int kRounds = 3;

// Reads the kernel's own figure, a line such as "VmRSS:   5120 kB": substr(6) drops the label,
// stol skips the blanks and stops at the unit, giving 5120. Without such a line the result is 0.
long residentKiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

struct Login {
  std::shared_ptr<sshc::Client> client;
  std::shared_ptr<files::Host> host;
};

Login open(sshc::testing::TestHost& host) {
  auto client = host.dial();
  if (!client) die("dial: " + client.error().text());
  auto made = files::Host::open(*client);
  if (!made) die("open: " + made.error().text());
  return {*client, *made};
}

}  // namespace
}  // namespace norvo::bench

int main() {
  using namespace norvo;
  using namespace norvo::bench;
  namespace fs = std::filesystem;
  const std::string sftp = "Subsystem sftp /usr/lib/openssh/sftp-server\n";
  sshc::testing::TestHost from(sftp), to(sftp);
  if (!from.running() || !to.running()) die("sshd did not start");
  // scp -3 logs in to both with one key.
  std::ofstream(to.sshd().authorizedKeys(), std::ios::app) << run({"cat", from.keyFile() + ".pub"});
  const std::string uid = std::to_string(sshc::testing::kTestUid);
  run({"sh", "-c", "head -c 1G /dev/urandom > '" + from.home() + "/big.bin'"});
  fs::create_directories(from.home() + "/small");
  // Sizes run from 100 to 999 bytes and start over every 900 files, about 5.5 MB in all, so the
  // cost per file outweighs the bytes moved.
  for (int i = 0; i < kSmallFiles; ++i)
    std::ofstream(from.home() + "/small/f" + std::to_string(i)) << std::string(100 + i % 900, 'x');
  // This process created the files, so they are handed to the login's user before either side
  // copies.
  run({"chown", "-R", uid + ":" + uid, from.home(), to.home()});

  // Both logins are opened once, outside the timed rounds, so our figures hold no login while each
  // scp round pays for its own.
  Login source = open(from), target = open(to);
  const base::Context bg = base::Context::background();
  auto ours = [&](const std::string& item) {
    return timeRounds(kRounds, [&] {
      // The glob stands outside the quotes so that the shell expands it. Emptying the target is
      // timed on both sides alike, and keeps a round from meeting the previous round's copy.
      run({"sh", "-c", "rm -rf '" + to.home() + "'/*"});
      auto copied = files::between(bg, *source.host, {item}, *target.host, "~", files::Policy::kKeepBoth, nullptr,
                                   nullptr);
      if (copied.error) die("between: " + copied.error->text());
    });
  };
  auto theirs = [&](const std::string& item) {
    return timeRounds(kRounds, [&] {
      run({"sh", "-c", "rm -rf '" + to.home() + "'/*"});
      // In an scp URI the first slash after the port only ends the authority; the one that begins
      // an absolute home makes the path absolute.
      run({"scp", "-3", "-r", "-q", "-F", "/dev/null", "-i", from.keyFile(), "-o", "BatchMode=yes", "-o",
           "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
           "scp://norvo@127.0.0.1:" + std::to_string(from.sshd().port()) + "/" + from.home() + "/" + item,
           "scp://norvo@127.0.0.1:" + std::to_string(to.sshd().port()) + "/" + to.home() + "/"});
      // Proves this round's copy, since the target was emptied just before; it looks for the top
      // item only.
      if (!fs::exists(to.home() + "/" + item)) die("scp -3 did not copy " + item);
    });
  };

  // Readings fall between whole sets of rounds, so they show what our copies leave resident, not
  // the peak during one.
  const long before = residentKiB();
  Figures bigOurs = ours("big.bin");
  const long afterBig = residentKiB();
  Figures smallOurs = ours("small");
  const long afterSmall = residentKiB();
  Figures bigTheirs = theirs("big.bin");
  Figures smallTheirs = theirs("small");

  // Medians are in microseconds: 2,000,000 prints as 2000 ms and 1024 / 2 = 512 MiB/s. Both sides
  // move the same bytes, so their time over ours is the throughput ratio: 1.9 s against our 2 s
  // gives 0.95, which meets 0.9.
  const double gib = 1024.0;  // MiB
  std::printf("Copy between two loopback logins, %d rounds, medians\n", kRounds);
  std::printf("%-28s norvo %8.0f ms (%6.1f MiB/s)   scp -3 %8.0f ms (%6.1f MiB/s)   throughput ratio %.2f  %s\n",
              "one 1 GiB file", bigOurs.median() / 1000, gib / (bigOurs.median() / 1e6), bigTheirs.median() / 1000,
              gib / (bigTheirs.median() / 1e6), bigTheirs.median() / bigOurs.median(),
              verdict(bigTheirs.median() / bigOurs.median() >= 0.9));
  // Stricter than the big file: here our median must be below scp's, a ratio above 1.
  std::printf("%-28s norvo %8.0f ms                  scp -3 %8.0f ms                  throughput ratio %.2f  %s\n",
              "10,000 small files", smallOurs.median() / 1000, smallTheirs.median() / 1000,
              smallTheirs.median() / smallOurs.median(), verdict(smallOurs.median() < smallTheirs.median()));
  std::printf("resident memory: %ld KiB before, %ld KiB after the big file, %ld KiB after the small files\n", before,
              afterBig, afterSmall);
  // Each Host was opened on its client, so the hosts close first.
  source.host->close();
  target.host->close();
  source.client->close();
  target.client->close();
  return 0;
}
