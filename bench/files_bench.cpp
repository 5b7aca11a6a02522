// Reading and writing a 512 MiB file on a host through the file host's own
// SFTP client, beside OpenSSH's `sftp` get and put against the same
// loopback sshd in the same run. Both sides copy between the host and a
// file here; the `sftp` figures leave out its login (an empty batch's time),
// as ours start on a connection already open. The memory line is the
// growth of this process's peak resident size over all of our transfers.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/support.h"
#include "core/files/device_files.h"
#include "core/files/sftp_files.h"
#include "core/sshc/testing/host.h"

namespace norvo::bench {
namespace {

constexpr std::int64_t kFileSize = 512LL * 1024 * 1024;
constexpr int kRounds = 3;
constexpr std::size_t kBuffer = 256 * 1024;
constexpr double kGoal = 0.9;  // of sftp's throughput, each way

long peakKiB() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Copies `from` to `to` whole, kBuffer at a time.
void copy(files::File& from, files::File& to) {
  auto buf = std::make_unique<char[]>(kBuffer);
  for (;;) {
    auto n = from.read(buf.get(), kBuffer);
    if (!n) die("reading: " + n.error().text());
    if (*n == 0) break;
    if (auto w = to.write(std::string_view(buf.get(), *n)); !w) die("writing: " + w.error().text());
  }
  if (auto c = to.close(); !c) die("closing: " + c.error().text());
  (void)from.close();
}

double mibPerSecond(Figures f) { return static_cast<double>(kFileSize) / (1024.0 * 1024.0) / (f.median() / 1e6); }

}  // namespace
}  // namespace norvo::bench

int main() {
  using namespace norvo;
  using namespace norvo::bench;
  sshc::testing::TestHost host("Subsystem sftp /usr/lib/openssh/sftp-server\n");
  if (!host.running()) die("sshd did not start");
  const std::string here = makeTempDir("files-bench");
  const std::string remote = host.home() + "/big", local = here + "/big", back = here + "/back";
  run({"sh", "-c", "head -c " + std::to_string(kFileSize) + " /dev/urandom > " + local + " && cp " + local + " " +
                       remote + " && chown 4242:4242 " + remote});

  auto conn = host.dial();
  if (!conn) die("dial: " + conn.error().text());
  auto client = files::sftp::Client::start(*conn);
  if (!client) die("sftp: " + client.error().text());
  files::SftpFiles theHost(*client);
  files::DeviceFiles thisOne;

  const std::string batch = here + "/batch";
  auto sftp = [&](const std::string& commands) {
    std::ofstream(batch, std::ios::trunc) << commands;
    run({"sftp", "-F", "/dev/null", "-i", host.keyFile(), "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
         "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-P", std::to_string(host.sshd().port()),
         "-b", batch, std::string(sshc::testing::kTestUser) + "@127.0.0.1"});
  };
  sftp("get " + remote + " " + back + "\n");
  if (std::filesystem::file_size(back) != static_cast<std::uintmax_t>(kFileSize)) die("sftp could not fetch the file");

  const long before = peakKiB();
  auto get = [&] {
    auto from = theHost.open(remote);
    auto to = thisOne.openFile(back, O_WRONLY | O_CREAT | O_TRUNC);
    if (!from || !to) die("opening for the download");
    copy(**from, **to);
  };
  auto put = [&] {
    auto from = thisOne.open(local);
    auto to = theHost.openFile(remote, O_WRONLY | O_CREAT | O_TRUNC);
    if (!from || !to) die("opening for the upload");
    copy(**from, **to);
  };
  Figures ourGet = timeRounds(kRounds, get), ourPut = timeRounds(kRounds, put);
  const long grown = peakKiB() - before;
  if (std::filesystem::file_size(back) != static_cast<std::uintmax_t>(kFileSize)) die("the download is short");

  Figures login = timeRounds(kRounds, [&] { sftp(""); });
  Figures theirGet = timeRounds(kRounds, [&] { sftp("get " + remote + " " + back + "\n"); });
  Figures theirPut = timeRounds(kRounds, [&] { sftp("put " + local + " " + remote + "\n"); });
  const double loginUs = login.median();
  for (auto* f : {&theirGet, &theirPut})
    for (double& us : f->us) us -= loginUs;

  const double getRatio = mibPerSecond(ourGet) / mibPerSecond(theirGet);
  const double putRatio = mibPerSecond(ourPut) / mibPerSecond(theirPut);
  std::printf("512 MiB download  norvo %7.0f MiB/s   sftp get %7.0f MiB/s   ratio %.2f  %s\n", mibPerSecond(ourGet),
              mibPerSecond(theirGet), getRatio, verdict(getRatio >= kGoal));
  std::printf("512 MiB upload    norvo %7.0f MiB/s   sftp put %7.0f MiB/s   ratio %.2f  %s\n", mibPerSecond(ourPut),
              mibPerSecond(theirPut), putRatio, verdict(putRatio >= kGoal));
  std::printf("peak memory growth over our transfers: %ld KiB\n", grown);
  (*client)->close();
  (*conn)->close();
  run({"rm", "-rf", here});
  return 0;
}
