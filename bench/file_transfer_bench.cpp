// Uploading and downloading a 1 GiB file through the core's Upload and
// Download on a loopback host, beside OpenSSH's `sftp -b` putting and
// getting the same file on the same sshd, in one run. The core runs in
// this process, so its memory is this process's resident size, sampled
// through each copy: it must stay flat while a gigabyte streams through.
//
// `sftp`'s figures include its login; ours run on a connection and Host
// already open, as a pane's transfers do.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "bench/core_on_host.h"
#include "bench/support.h"
#include "core/cmd/norvocore/norvocore.h"
#include "core/sshc/testing/host.h"
#include "norvo/core/v1/core.pb.h"

namespace norvo::bench {
namespace {

using core::v1::AppToCore;
using core::v1::CoreToApp;
using core::v1::Transfer;

constexpr std::int64_t kFileBytes = std::int64_t{1} << 30;
constexpr int kRounds = 3;

// The app's side: the final Transfer of each id.
class App {
 public:
  void send(const AppToCore& m) { link_.send(m); }
  bool waitReady() { return link_.waitReady(); }
  std::uint64_t nextId() { return ++next_; }
  Transfer waitEnd(std::uint64_t id) {
    Transfer t;
    if (!link_.waitFor(std::chrono::minutes(10), [&] {
          if (!ended_.contains(id)) return false;
          t = ended_[id];
          return true;
        }))
      die("transfer " + std::to_string(id) + " did not end");
    if (t.state() != Transfer::STATE_DONE) die("transfer " + std::to_string(id) + ": " + t.error());
    return t;
  }

 private:
  std::map<std::uint64_t, Transfer> ended_;
  std::uint64_t next_ = 0;
  CoreLink link_{[this](CoreToApp& m) {
    if (m.has_transfer() && m.transfer().state() != Transfer::STATE_RUNNING)
      ended_[m.transfer().transfer_id()] = m.transfer();
  }};
};

// This process's resident memory in KiB.
long residentKiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

// The most resident memory above the start while `f` runs, in KiB.
template <class F>
long growthDuring(F&& f) {
  const long before = residentKiB();
  std::atomic<long> peak{before};
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak.load(), residentKiB());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  f();
  done = true;
  sampler.join();
  return peak - before;
}

// The size of a file, or -1 when there is none.
std::int64_t sizeOf(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

double mibPerSecond(Figures f) { return static_cast<double>(kFileBytes) / (1 << 20) / (f.median() / 1e6); }

}  // namespace
}  // namespace norvo::bench

int main() {
  using namespace norvo;
  using namespace norvo::bench;
  namespace fs = std::filesystem;
  sshc::testing::TestHost host("Subsystem sftp /usr/lib/openssh/sftp-server\n");
  if (!host.running()) die("sshd did not start");
  const std::string here = makeTempDir("file-transfer-bench");
  const std::string source = here + "/source.bin";
  {
    // Bytes that no link compresses away.
    std::mt19937_64 random(90);
    std::vector<std::uint64_t> block((1 << 20) / sizeof(std::uint64_t));
    std::ofstream out(source, std::ios::binary);
    for (std::int64_t at = 0; at < kFileBytes; at += 1 << 20) {
      for (auto& word : block) word = random();
      out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
    }
  }
  const std::string remote = host.home() + "/remote.bin";
  fs::copy_file(source, remote);
  run({"chown", "4242:4242", remote});

  App app;
  app.send(startFor(host, here));
  if (!app.waitReady()) die("the core is not ready");
  const core::v1::Destination d = destinationOf(host);

  auto upload = [&] {
    AppToCore m;
    auto* u = m.mutable_upload();
    const std::uint64_t id = app.nextId();
    u->set_transfer_id(id);
    u->set_local_path(source);
    u->set_name("up.bin");
    *u->mutable_destination() = d;
    u->set_directory(host.home() + "/in");
    app.send(m);
    const Transfer t = app.waitEnd(id);
    if (t.done_bytes() != kFileBytes) die("the upload moved " + std::to_string(t.done_bytes()) + " bytes");
    fs::remove(t.remote_path());
  };
  auto download = [&] {
    AppToCore m;
    auto* dl = m.mutable_download();
    const std::uint64_t id = app.nextId();
    dl->set_transfer_id(id);
    dl->set_remote_path(remote);
    dl->set_local_path(here + "/down.bin");
    *dl->mutable_destination() = d;
    app.send(m);
    const Transfer t = app.waitEnd(id);
    if (t.done_bytes() != kFileBytes) die("the download moved " + std::to_string(t.done_bytes()) + " bytes");
    fs::remove(here + "/down.bin");
  };
  // The first transfer opens the connection and the Host.
  upload();
  long upGrowth = 0, downGrowth = 0;
  Figures up = timeRounds(kRounds, [&] { upGrowth = std::max(upGrowth, growthDuring(upload)); });
  Figures down = timeRounds(kRounds, [&] { downGrowth = std::max(downGrowth, growthDuring(download)); });

  const std::string batch = here + "/batch";
  auto sftp = [&](const std::string& commands) { return sftpBatch(host, batch, commands); };
  Figures put = timeRounds(kRounds, [&] {
    const std::string said = sftp("put " + source + " " + host.home() + "/put.bin\n");
    if (sizeOf(host.home() + "/put.bin") != kFileBytes) die("sftp put failed: " + said);
    fs::remove(host.home() + "/put.bin");
  });
  Figures get = timeRounds(kRounds, [&] {
    const std::string said = sftp("get " + remote + " " + here + "/get.bin\n");
    if (sizeOf(here + "/get.bin") != kFileBytes) die("sftp get failed: " + said);
    fs::remove(here + "/get.bin");
  });

  std::printf("Transfers of 1 GiB on a loopback sshd, medians of %d\n", kRounds);
  std::printf("%-10s norvo %7.0f MiB/s   sftp put %7.0f MiB/s   ratio %.2f  %s (goal: at least 0.9)\n", "upload",
              mibPerSecond(up), mibPerSecond(put), mibPerSecond(up) / mibPerSecond(put),
              verdict(mibPerSecond(up) >= 0.9 * mibPerSecond(put)));
  std::printf("%-10s norvo %7.0f MiB/s   sftp get %7.0f MiB/s   ratio %.2f  %s (goal: at least 0.9)\n", "download",
              mibPerSecond(down), mibPerSecond(get), mibPerSecond(down) / mibPerSecond(get),
              verdict(mibPerSecond(down) >= 0.9 * mibPerSecond(get)));
  std::printf("%-10s upload +%ld KiB, download +%ld KiB resident at most during a copy (goal: flat)\n", "memory",
              upGrowth, downGrowth);
  run({"rm", "-rf", here});
  return 0;
}
