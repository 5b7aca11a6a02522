// What the benchmarks that drive the core's file requests against a
// loopback sshd share: the Start that lets the core log in to the host
// without a question, the host as the app names it, and OpenSSH's `sftp`
// run in batch mode on the same host as the peer to measure against.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>

#include "bench/support.h"
#include "core/cmd/norvocore/norvocore.h"
#include "core/sshc/testing/host.h"
#include "norvo/core/v1/core.pb.h"

namespace norvo::bench {

// The app's end of the core running in this process. `keep` sees each
// message under the link's lock; an owner declares the link after what
// `keep` fills, so that the core stops before that goes.
class CoreLink {
 public:
  using Keep = std::function<void(core::v1::CoreToApp&)>;
  explicit CoreLink(Keep keep) : keep_(std::move(keep)) { norvocore_start(&CoreLink::callback, this); }
  ~CoreLink() { norvocore_stop(); }
  CoreLink(const CoreLink&) = delete;
  CoreLink& operator=(const CoreLink&) = delete;

  void send(const core::v1::AppToCore& m) {
    const std::string bytes = m.SerializeAsString();
    norvocore_send(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
  bool waitReady() {
    return waitFor(std::chrono::seconds(30), [&] { return ready_; });
  }
  // Waits under the lock until `done` holds; false after `limit`.
  template <class Done>
  bool waitFor(std::chrono::steady_clock::duration limit, Done done) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, done);
  }

 private:
  static void callback(void* context, const unsigned char* data, unsigned long length) {
    auto* self = static_cast<CoreLink*>(context);
    core::v1::CoreToApp m;
    if (!m.ParseFromArray(data, static_cast<int>(length))) return;
    std::lock_guard lock(self->mu_);
    if (m.has_ready()) self->ready_ = true;
    self->keep_(m);
    self->cv_.notify_all();
  }

  Keep keep_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
};

// The Start of a core whose SSH folder under `here` holds the host's login
// key and whose known hosts trust the host's key.
inline core::v1::AppToCore startFor(sshc::testing::TestHost& host, const std::string& here) {
  std::filesystem::create_directories(here + "/ssh");
  std::filesystem::copy_file(host.keyFile(), here + "/ssh/id_ed25519");
  std::ofstream(here + "/known_hosts") << "[127.0.0.1]:" << host.sshd().port() << " " << host.sshd().publicKey();
  core::v1::AppToCore start;
  auto* s = start.mutable_start();
  s->set_app_name("Norvo");
  s->set_known_hosts(here + "/known_hosts");
  s->set_ssh_dir(here + "/ssh");
  s->add_environment("HOME=" + here);
  return start;
}

inline core::v1::Destination destinationOf(sshc::testing::TestHost& host) {
  core::v1::Destination d;
  d.set_host("127.0.0.1");
  d.set_user(sshc::testing::kTestUser);
  d.set_port(static_cast<std::uint32_t>(host.sshd().port()));
  return d;
}

// Runs `sftp -b` with `commands` (written to the file `batch`) as the test
// user on the host; its output.
inline std::string sftpBatch(sshc::testing::TestHost& host, const std::string& batch, const std::string& commands) {
  std::ofstream(batch, std::ios::trunc) << commands;
  return run({"sftp", "-F", "/dev/null", "-i", host.keyFile(), "-o", "BatchMode=yes", "-o",
              "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-P",
              std::to_string(host.sshd().port()), "-b", batch, std::string(sshc::testing::kTestUser) + "@127.0.0.1"});
}

}  // namespace norvo::bench
