// The two provider clients behind CloudListing: DigitalOcean's droplets
// (JSON pages with a bearer token) and EC2's instances (signed query API
// requests answered in XML, regions read side by side). Each call reads the
// whole account again and returns every machine or an error, never a part.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "cloud/listing.h"
#include "cloud/xml_node.h"

namespace norvo::cloud {

// A machine's operating-system family (empty when not recognised) and the
// user one logs in as on a fresh machine of it (never empty).
struct MachineSystem {
  std::string os;
  std::string user;
  friend bool operator==(const MachineSystem&, const MachineSystem&) = default;
};

// The text when it is an IPv4 literal, else empty: only such an address may
// become an SSH destination.
std::string ipv4Address(std::string_view text);

class DigitalOcean {
 public:
  static constexpr std::string_view kHost = "api.digitalocean.com";
  static constexpr std::string_view kFirstPage = "https://api.digitalocean.com/v2/droplets?per_page=200";
  static constexpr int kMostPages = 100;

  struct Droplet {
    struct Address {
      std::string ip_address;
      std::string type;
    };
    std::int64_t id = 0;
    std::string name;
    std::vector<Address> v4;
    std::optional<std::string> regionSlug;
    std::optional<std::string> distribution;  // also none without an image
  };
  struct Page {
    std::vector<Droplet> droplets;
    std::optional<std::string> next;
    // The page in a 200 answer's body, or why it is no page.
    [[nodiscard]] static base::Result<Page> decode(std::string_view body);
  };

  DigitalOcean(std::string token, HTTPTransport& transport, base::Context context = base::Context::background())
      : token_(std::move(token)), transport_(transport), context_(std::move(context)) {}

  // Every droplet of the account, page after page, or the first failure.
  [[nodiscard]] base::Result<std::vector<CloudMachine>> machines() const;

  // The link when it is an https address on the API host; else none.
  static std::optional<std::string> nextPage(std::string_view link);
  static CloudMachine machine(const Droplet& droplet);
  // The error of an answer whose status is not 200.
  static CloudError failure(long status, std::string_view body);
  // From the image's distribution name, compared whole and in any case.
  static MachineSystem system(std::string_view distribution);

 private:
  std::string token_;
  HTTPTransport& transport_;
  base::Context context_;
};

class EC2 {
 public:
  using Now = std::function<std::chrono::system_clock::time_point()>;
  using Parameters = std::map<std::string, std::string>;
  using ImageFacts = std::map<std::string, MachineSystem>;

  static constexpr std::string_view kVersion = "2016-11-15";
  static constexpr std::size_t kRegionsAtOnce = 6;
  static constexpr int kMostPages = 100;

  struct ImageSystem {
    std::string_view pattern;
    std::string_view os;
    std::string_view user;
  };
  // The first row whose pattern is in the lower-cased image name wins.
  static const std::array<ImageSystem, 13> imageSystems;

  // `context` ends the listing early: its regions' requests are ended.
  EC2(std::string accessKey, std::string secret, HTTPTransport& transport, Now now,
      base::Context context = base::Context::background())
      : accessKey_(std::move(accessKey)), secret_(std::move(secret)), transport_(transport), now_(std::move(now)),
        context_(std::move(context)) {}

  // The instances of the given regions (every enabled one when empty), region
  // by region in that order, at most six regions read at once.
  [[nodiscard]] base::Result<std::vector<CloudMachine>> machines(const std::vector<std::string>& regions) const;
  // The account's enabled regions, as DescribeRegions orders them.
  [[nodiscard]] base::Result<std::vector<std::string>> regions() const;
  [[nodiscard]] base::Result<std::vector<CloudMachine>> instances(const std::string& region) const;
  [[nodiscard]] base::Result<std::vector<CloudMachine>> instances(const std::string& region,
                                                                  const base::Context& context) const;
  [[nodiscard]] base::Result<ImageFacts> images(const std::vector<std::string>& ids, const std::string& region,
                                                const base::Context& context) const;
  // One signed action; the root of a 200 answer.
  [[nodiscard]] base::Result<XMLNode> query(std::string_view action, const std::string& region, Parameters parameters,
                                            const base::Context& context) const;

  // The form body: parameters sorted by name, each name and value encoded.
  static std::string body(const Parameters& parameters);
  static CloudError failure(const XMLNode& root, long status, std::string_view action, std::string_view region);
  static CloudMachine machine(const XMLNode& instance, const std::string& imageID, const ImageFacts& images,
                              const std::string& region);
  static MachineSystem system(std::string_view imageName, std::string_view platform);
  // The region's endpoint host.
  static std::string host(std::string_view region) { return "ec2." + std::string(region) + ".amazonaws.com"; }

 private:
  std::string accessKey_;
  std::string secret_;
  HTTPTransport& transport_;
  Now now_;
  base::Context context_;
};

}  // namespace norvo::cloud
