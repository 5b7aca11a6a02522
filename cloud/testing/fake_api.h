// Tests only: what the loopback fakes of the providers' APIs share: a CA of
// the test's own whose certificate names the real API hosts, a transport
// that reaches a fake under those names, and a count of requests in flight.
#pragma once

#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "cloud/testing/https_server.h"
#include "cloud/transport.h"

namespace norvo::cloud::testing {

class FakeApi {
 public:
  FakeApi(std::vector<std::string> hosts, HttpsServer::Handler handler)
      : dir_("cloud-fake"), hosts_(std::move(hosts)), authority_("Norvo Test CA", hosts_),
        server_(authority_, [this, handler = std::move(handler)](const SeenRequest& r) {
          {
            std::lock_guard lock(mu_);
            mostInFlight_ = std::max(mostInFlight_, ++inFlight_);
          }
          HTTPResponse answer = handler(r);
          std::lock_guard lock(mu_);
          --inFlight_;
          ++ended_;
          changed_.notify_all();
          return answer;
        }) {
    // A client that ends a request early leaves the answer nobody to read.
    ::signal(SIGPIPE, SIG_IGN);
    authority_.writeCA(caFile());
  }

  std::string caFile() const { return dir_.str() + "/ca.pem"; }
  URLSessionTransport transport() const {
    URLSessionTransport::Options options{caFile(), {}};
    for (const auto& h : hosts_) options.connectTo.push_back(server_.route(h));
    return URLSessionTransport(options);
  }
  std::vector<SeenRequest> seen() { return server_.seen(); }
  int mostInFlight() {
    std::lock_guard lock(mu_);
    return mostInFlight_;
  }
  int ended() {
    std::lock_guard lock(mu_);
    return ended_;
  }
  int inFlight() {
    std::lock_guard lock(mu_);
    return inFlight_;
  }
  const TestAuthority& authority() const { return authority_; }

 private:
  base::testing::TempDir dir_;
  std::vector<std::string> hosts_;
  TestAuthority authority_;
  std::mutex mu_;
  std::condition_variable changed_;
  int inFlight_ = 0;      // mu_
  int mostInFlight_ = 0;  // mu_
  int ended_ = 0;         // mu_
  HttpsServer server_;    // last: stops before what its handler uses
};

}  // namespace norvo::cloud::testing
