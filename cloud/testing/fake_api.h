// Tests only: what the loopback fakes of the providers' APIs share: a CA of
// the test's own whose certificate names the real API hosts, a transport
// that reaches a fake under those names, and a count of requests in flight.
#pragma once

#include <signal.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "cloud/testing/https_server.h"
#include "cloud/transport.h"

namespace norvo::cloud::testing {

// Seventeen EC2 regions and their endpoint hosts, as the fakes serve them.
inline const std::vector<std::string> kRegions = {
    "us-east-1",      "us-east-2",      "us-west-1",    "us-west-2",    "eu-west-1",    "eu-west-2",
    "eu-west-3",      "eu-central-1",   "eu-north-1",   "ap-south-1",   "ap-northeast-1", "ap-northeast-2",
    "ap-northeast-3", "ap-southeast-1", "ap-southeast-2", "ca-central-1", "sa-east-1"};

inline std::vector<std::string> ec2Hosts() {
  std::vector<std::string> hosts;
  for (const auto& r : kRegions) hosts.push_back("ec2." + r + ".amazonaws.com");
  return hosts;
}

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

 private:
  base::testing::TempDir dir_;
  std::vector<std::string> hosts_;
  TestAuthority authority_;
  std::mutex mu_;
  int inFlight_ = 0;      // mu_
  int mostInFlight_ = 0;  // mu_
  HttpsServer server_;    // last: stops before what its handler uses
};

}  // namespace norvo::cloud::testing
