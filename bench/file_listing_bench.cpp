// Listing a folder of 10,000 entries (1,000 of them links) on a loopback
// host through the core's ListFolder, beside OpenSSH's `sftp -b` running
// `ls -la` on the same folder of the same sshd, in one run; and the quiet
// listing that finds the folder unchanged, beside one SFTP stat round trip.
//
// Our listing runs on a connection and Host already open (the first
// listing opened them), so `sftp`'s figure is given both whole and without
// its login (an empty batch's time).
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "bench/support.h"
#include "core/cmd/norvocore/norvocore.h"
#include "core/files/sftp_client.h"
#include "core/sshc/testing/host.h"
#include "norvo/core/v1/core.pb.h"

namespace norvo::bench {
namespace {

using core::v1::AppToCore;
using core::v1::CoreToApp;
using core::v1::Folder;

constexpr int kEntries = 10000;
constexpr int kLinks = 1000;
constexpr int kRounds = 7;

// The app's side: the Folder answers by request id.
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
  Folder list(const core::v1::Destination& d, const std::string& path, std::int64_t unless) {
    AppToCore m;
    auto* l = m.mutable_list_folder();
    const std::uint64_t id = ++next_;
    l->set_request_id(id);
    *l->mutable_destination() = d;
    l->set_path(path);
    l->set_unless_modified(unless);
    send(m);
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] { return folders_.contains(id); }))
      die("no answer to the listing");
    Folder f = std::move(folders_[id]);
    folders_.erase(id);
    if (!f.error().empty()) die("listing: " + f.error());
    return f;
  }

 private:
  static void callback(void* context, const unsigned char* data, unsigned long length) {
    auto* self = static_cast<App*>(context);
    CoreToApp m;
    if (!m.ParseFromArray(data, static_cast<int>(length))) return;
    std::lock_guard lock(self->mu_);
    if (m.has_ready()) self->ready_ = true;
    if (m.has_folder()) self->folders_[m.folder().request_id()] = std::move(*m.mutable_folder());
    self->cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  std::map<std::uint64_t, Folder> folders_;
  std::uint64_t next_ = 0;
};

}  // namespace
}  // namespace norvo::bench

int main() {
  using namespace norvo;
  using namespace norvo::bench;
  namespace fs = std::filesystem;
  sshc::testing::TestHost host("Subsystem sftp /usr/lib/openssh/sftp-server\n");
  if (!host.running()) die("sshd did not start");
  const std::string here = makeTempDir("file-listing-bench");
  const std::string big = host.home() + "/big";
  fs::create_directories(big);
  for (int i = 0; i < kEntries - kLinks; ++i) std::ofstream(big + "/file-" + std::to_string(i)) << "x";
  for (int i = 0; i < kLinks; ++i)
    fs::create_symlink("file-" + std::to_string(i * 7), big + "/link-" + std::to_string(i));
  run({"chown", "-R", "-h", "4242:4242", big});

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

  const Folder first = app.list(d, big, 0);
  if (first.entries_size() != kEntries) die("the listing holds " + std::to_string(first.entries_size()) + " entries");
  Figures full = timeRounds(kRounds, [&] { app.list(d, big, 0); });
  Figures quiet = timeRounds(kRounds, [&] {
    if (!app.list(d, big, first.modified()).unchanged()) die("the folder reads as changed");
  });

  const std::string batch = here + "/batch";
  auto sftp = [&](const std::string& commands) {
    std::ofstream(batch, std::ios::trunc) << commands;
    return run({"sftp", "-F", "/dev/null", "-i", host.keyFile(), "-o", "BatchMode=yes", "-o",
                "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-P",
                std::to_string(host.sshd().port()), "-b", batch, std::string(sshc::testing::kTestUser) + "@127.0.0.1"});
  };
  if (sftp("ls -la " + big + "\n").find("link-999") == std::string::npos) die("sftp could not list the folder");
  Figures login = timeRounds(kRounds, [&] { sftp(""); });
  Figures theirs = timeRounds(kRounds, [&] { sftp("ls -la " + big + "\n"); });
  Figures theirsListing = theirs;
  for (double& us : theirsListing.us) us -= login.median();

  // One SFTP stat round trip on a connection of our own client.
  auto conn = host.dial();
  if (!conn) die("dial: " + conn.error().text());
  auto client = files::sftp::Client::start(*conn);
  if (!client) die("sftp: " + client.error().text());
  Figures stat = timeRounds(kRounds * 5, [&] {
    if (!(*client)->stat(big)) die("stat");
  });
  (*client)->close();
  (*conn)->close();

  std::printf("ListFolder, %d entries (%d links)\n", kEntries, kLinks);
  peerLine(26, 22, "full listing", full, "sftp -b ls -la, whole", theirs, full.median() <= theirs.median());
  peerLine(26, 22, "full listing", full, "sftp ls -la w/o login", theirsListing,
           full.median() <= theirsListing.median());
  std::printf("%-26s norvo %8.2f ms   one SFTP stat          %8.2f ms   (goal: one round trip)\n", "unchanged listing",
              quiet.median() / 1000, stat.median() / 1000);
  run({"rm", "-rf", here});
  return 0;
}
