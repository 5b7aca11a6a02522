// Tests only: a loopback fake of EC2's query API. Every request's signature is
// checked by botocore; a request it does not accept is answered
// SignatureDoesNotMatch. Each call is recorded with its region, action and
// parameters, and handed to the test's script for the answer.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cloud/testing/botocore_oracle.h"
#include "cloud/testing/fake_api.h"

namespace norvo::cloud::testing {

struct Ec2Call {
  std::string region;
  std::string action;
  std::map<std::string, std::string> parameters;
  std::string body;
};

inline std::map<std::string, std::string> formFields(const std::string& body) {
  std::map<std::string, std::string> fields;
  auto decode = [](std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '%' && i + 2 < s.size()) {
        out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  };
  if (body.empty()) return fields;
  std::size_t at = 0;
  while (at <= body.size()) {
    const auto end = std::min(body.find('&', at), body.size());
    const std::string_view pair(body.data() + at, end - at);
    const auto eq = pair.find('=');
    fields[decode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1));
    at = end + 1;
  }
  return fields;
}

inline HTTPResponse ec2Error(long status, const std::string& code, const std::string& message) {
  return {status, {{"Content-Type", "text/xml;charset=UTF-8"}},
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Response><Errors><Error><Code>" + code + "</Code><Message>" +
              message + "</Message></Error></Errors><RequestID>ea966190-f9aa-478e-9ede-example</RequestID></Response>"};
}

class Ec2Fake {
 public:
  static constexpr const char* kKey = "AKIDEXAMPLE";
  static constexpr const char* kSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";

  using Script = std::function<HTTPResponse(const Ec2Call&)>;

  explicit Ec2Fake(Script script)
      : script_(std::move(script)), api_(ec2Hosts(), [this](const SeenRequest& r) { return answer(r); }) {
    oracle();  // started and ready before any request, so timings see only the client
  }

  URLSessionTransport transport() const { return api_.transport(); }
  FakeApi& api() { return api_; }
  std::vector<Ec2Call> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  int badSignatures() {
    std::lock_guard lock(mu_);
    return badSignatures_;
  }

 private:
  HTTPResponse answer(const SeenRequest& r) {
    const std::string host = headerValue(r.headers, "Host").value_or("");
    std::string region = host;
    if (region.starts_with("ec2.")) region.erase(0, 4);
    if (region.ends_with(".amazonaws.com")) region.resize(region.size() - 14);
    nlohmann::json signing = {{"method", r.method}, {"url", "https://" + host + r.target}, {"body", r.body},
                              {"date", headerValue(r.headers, "X-Amz-Date").value_or("")},
                              {"region", region}, {"service", "ec2"}, {"key", kKey}, {"secret", kSecret}};
    signing["headers"] = nlohmann::json::array();
    if (auto type = headerValue(r.headers, "Content-Type")) signing["headers"].push_back({"Content-Type", *type});
    Ec2Call call{region, "", formFields(r.body), r.body};
    call.action = call.parameters["Action"];
    {
      std::lock_guard lock(mu_);
      calls_.push_back(call);
    }
    if (oracle().authorization(signing) != headerValue(r.headers, "Authorization").value_or("-")) {
      std::lock_guard lock(mu_);
      ++badSignatures_;
      return ec2Error(403, "SignatureDoesNotMatch",
                      "The request signature we calculated does not match the signature you provided.");
    }
    return script_(call);
  }

  // One helper for the whole test binary: python and botocore take seconds to start.
  static BotocoreOracle& oracle() {
    static BotocoreOracle* shared = [] {
      auto* o = new BotocoreOracle(NORVO_BOTOCORE_SIGNER);  // lives as long as the test binary
      o->authorization({{"method", "GET"}, {"url", "https://warm.example/"}, {"body", ""}, {"date", "20150830T123600Z"},
                       {"region", "us-east-1"}, {"service", "ec2"}, {"key", "k"}, {"secret", "s"}, {"headers", nlohmann::json::array()}});
      return o;
    }();
    return *shared;
  }

  Script script_;
  std::mutex mu_;
  std::vector<Ec2Call> calls_;  // mu_
  int badSignatures_ = 0;       // mu_
  FakeApi api_;                 // last: its server stops first
};

// Answer bodies shaped like EC2's published examples.
struct Instance {
  std::string id;
  std::string state = "running";
  std::string imageId = "ami-0abcdef1234567890";
  std::optional<std::string> nameTag{};
  std::string ip = "54.194.252.215";
  std::string privateIp = "10.0.0.12";
  std::string platform{};
};

inline std::string instanceXml(const Instance& i) {
  std::string x = "<item><instanceId>" + i.id + "</instanceId><imageId>" + i.imageId + "</imageId>";
  if (!i.state.empty()) x += "<instanceState><code>16</code><name>" + i.state + "</name></instanceState>";
  x += "<privateDnsName>ip-10-0-0-12.ec2.internal</privateDnsName><dnsName/><keyName>my-key-pair</keyName>"
       "<instanceType>t3.micro</instanceType><placement><availabilityZone>eu-west-1a</availabilityZone></placement>";
  if (!i.privateIp.empty()) x += "<privateIpAddress>" + i.privateIp + "</privateIpAddress>";
  if (!i.ip.empty()) x += "<ipAddress>" + i.ip + "</ipAddress>";
  x += "<networkInterfaceSet><item><networkInterfaceId>eni-0123</networkInterfaceId><privateIpAddress>10.9.9.9"
       "</privateIpAddress></item></networkInterfaceSet>";
  x += "<tagSet><item><key>team</key><value>web</value></item>";
  if (i.nameTag) x += "<item><key>Name</key><value>" + *i.nameTag + "</value></item>";
  x += "</tagSet>";
  if (!i.platform.empty()) x += "<platform>" + i.platform + "</platform>";
  return x + "</item>";
}

inline HTTPResponse instancesAnswer(const std::vector<std::vector<Instance>>& reservations,
                                    const std::string& nextToken = "") {
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DescribeInstancesResponse "
                  "xmlns=\"http://ec2.amazonaws.com/doc/2016-11-15/\">\n  <requestId>8f7724cf-496f-496e-8fe3-example"
                  "</requestId>\n  <reservationSet>\n";
  for (const auto& reservation : reservations) {
    x += "    <item><reservationId>r-1234567890abcdef0</reservationId><ownerId>123456789012</ownerId><groupSet/>"
         "<instancesSet>\n";
    for (const auto& i : reservation) x += "      " + instanceXml(i) + "\n";
    x += "    </instancesSet></item>\n";
  }
  x += "  </reservationSet>\n";
  if (!nextToken.empty()) x += "  <nextToken>" + nextToken + "</nextToken>\n";
  return {200, {{"Content-Type", "text/xml;charset=UTF-8"}}, x + "</DescribeInstancesResponse>"};
}

struct Image {
  std::string id;
  std::string name;
  std::string platform{};
};

inline HTTPResponse imagesAnswer(const std::vector<Image>& images) {
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DescribeImagesResponse "
                  "xmlns=\"http://ec2.amazonaws.com/doc/2016-11-15/\"><requestId>59dbff89-35bd-4eac-99ed-example"
                  "</requestId><imagesSet>";
  for (const auto& i : images) {
    x += "<item><imageId>" + i.id + "</imageId><imageState>available</imageState>";
    if (!i.name.empty()) x += "<name>" + i.name + "</name>";
    if (!i.platform.empty()) x += "<platform>" + i.platform + "</platform>";
    x += "</item>";
  }
  return {200, {}, x + "</imagesSet></DescribeImagesResponse>"};
}

inline HTTPResponse regionsAnswer(const std::vector<std::string>& names) {
  std::string x = "<DescribeRegionsResponse xmlns=\"http://ec2.amazonaws.com/doc/2016-11-15/\"><requestId>x"
                  "</requestId><regionInfo>";
  for (const auto& n : names)
    x += "<item><regionName>" + n + "</regionName><regionEndpoint>ec2." + n + ".amazonaws.com</regionEndpoint>"
         "<optInStatus>opt-in-not-required</optInStatus></item>";
  return {200, {}, x + "</regionInfo></DescribeRegionsResponse>"};
}

}  // namespace norvo::cloud::testing
