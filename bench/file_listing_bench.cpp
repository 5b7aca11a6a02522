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

#include "bench/core_on_host.h"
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
  void send(const AppToCore& m) { link_.send(m); }
  bool waitReady() { return link_.waitReady(); }
  Folder list(const core::v1::Destination& d, const std::string& path, std::int64_t unless) {
    AppToCore m;
    auto* l = m.mutable_list_folder();
    const std::uint64_t id = ++next_;
    l->set_request_id(id);
    *l->mutable_destination() = d;
    l->set_path(path);
    l->set_unless_modified(unless);
    send(m);
    Folder f;
    if (!link_.waitFor(std::chrono::seconds(60), [&] {
          if (!folders_.contains(id)) return false;
          f = std::move(folders_[id]);
          folders_.erase(id);
          return true;
        }))
      die("no answer to the listing");
    if (!f.error().empty()) die("listing: " + f.error());
    return f;
  }

 private:
  std::map<std::uint64_t, Folder> folders_;
  std::uint64_t next_ = 0;
  CoreLink link_{[this](CoreToApp& m) {
    if (m.has_folder()) folders_[m.folder().request_id()] = std::move(*m.mutable_folder());
  }};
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

  App app;
  app.send(startFor(host, here));
  if (!app.waitReady()) die("the core is not ready");
  const core::v1::Destination d = destinationOf(host);

  const Folder first = app.list(d, big, 0);
  if (first.entries_size() != kEntries) die("the listing holds " + std::to_string(first.entries_size()) + " entries");
  Figures full = timeRounds(kRounds, [&] { app.list(d, big, 0); });
  Figures quiet = timeRounds(kRounds, [&] {
    if (!app.list(d, big, first.modified()).unchanged()) die("the folder reads as changed");
  });

  const std::string batch = here + "/batch";
  auto sftp = [&](const std::string& commands) { return sftpBatch(host, batch, commands); };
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
