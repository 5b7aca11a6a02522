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
  App() { norvocore_start(&App::callback, this); }
  ~App() { norvocore_stop(); }
  void send(const AppToCore& m) {
    const std::string bytes = m.SerializeAsString();
    norvocore_send(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
  bool waitReady() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return ready_; });
  }
  std::uint64_t nextId() { return ++next_; }
  Transfer waitEnd(std::uint64_t id) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::minutes(10), [&] { return ended_.contains(id); }))
      die("transfer " + std::to_string(id) + " did not end");
    Transfer t = ended_[id];
    if (t.state() != Transfer::STATE_DONE) die("transfer " + std::to_string(id) + ": " + t.error());
    return t;
  }

 private:
  static void callback(void* context, const unsigned char* data, unsigned long length) {
    auto* self = static_cast<App*>(context);
    CoreToApp m;
    if (!m.ParseFromArray(data, static_cast<int>(length))) return;
    std::lock_guard lock(self->mu_);
    if (m.has_ready()) self->ready_ = true;
    if (m.has_transfer() && m.transfer().state() != Transfer::STATE_RUNNING)
      self->ended_[m.transfer().transfer_id()] = m.transfer();
    self->cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  std::map<std::uint64_t, Transfer> ended_;
  std::uint64_t next_ = 0;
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

  fs::create_directories(here + "/ssh");
  fs::copy_file(host.keyFile(), here + "/ssh/id_ed25519");
  std::ofstream(here + "/known_hosts") << "[127.0.0.1]:" << host.sshd().port() << " " << host.sshd().publicKey();

  App app;
  AppToCore start;
  auto* s = start.mutable_start();
  s->set_app_name("Norvo");
  s->set_known_hosts(here + "/known_hosts");
  s->set_ssh_dir(here + "/ssh");
  s->add_environment("HOME=" + here);
  app.send(start);
  if (!app.waitReady()) die("the core is not ready");
  core::v1::Destination d;
  d.set_host("127.0.0.1");
  d.set_user(sshc::testing::kTestUser);
  d.set_port(static_cast<std::uint32_t>(host.sshd().port()));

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
  auto sftp = [&](const std::string& commands) {
    std::ofstream(batch, std::ios::trunc) << commands;
    return run({"sftp", "-F", "/dev/null", "-i", host.keyFile(), "-o", "BatchMode=yes", "-o",
                "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-P",
                std::to_string(host.sshd().port()), "-b", batch, std::string(sshc::testing::kTestUser) + "@127.0.0.1"});
  };
  Figures put = timeRounds(kRounds, [&] {
    sftp("put " + source + " " + host.home() + "/put.bin\n");
    if (fs::file_size(host.home() + "/put.bin") != static_cast<std::uintmax_t>(kFileBytes)) die("sftp put failed");
    fs::remove(host.home() + "/put.bin");
  });
  Figures get = timeRounds(kRounds, [&] {
    sftp("get " + remote + " " + here + "/get.bin\n");
    if (fs::file_size(here + "/get.bin") != static_cast<std::uintmax_t>(kFileBytes)) die("sftp get failed");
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
