/*
 * Lists EC2 instances, region by region, through signed form posts answered in XML. machines()
 * settles the list of regions and shares it among a few threads. Each thread runs instances(),
 * which reads all pages of a region and then looks up the images they use in one request. Every
 * request goes through query(), which signs it and turns a bad answer into a CloudError. The first
 * region to fail cancels the others and its error is the result; otherwise the machines come back
 * in the order of the regions.
 */
#include <algorithm>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "cloud/aws_signer.h"
#include "cloud/providers.h"

namespace norvo::cloud {
namespace {

constexpr std::string_view kFormType = "application/x-www-form-urlencoded; charset=utf-8";

// A node's value without white space or line breaks at either end.
std::string textOf(const XMLNode* node) {
  if (node == nullptr) return "";
  const std::string& v = node->value();
  const auto first = v.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  // The last position exists because a first one was found. For "  ab " first is 2 and the last is
  // 3, so two characters are kept.
  return v.substr(first, v.find_last_not_of(" \t\r\n") - first + 1);
}

std::string textOf(const XMLNode* parent, std::string_view child) {
  return parent == nullptr ? "" : textOf(parent->child(child));
}

// Exact, case-sensitive codes. images() carries on without image facts after a refusal, so a code
// added here also stops being fatal there.
bool refusal(std::string_view code) {
  for (std::string_view c : {"AuthFailure", "UnauthorizedOperation", "InvalidClientTokenId", "SignatureDoesNotMatch",
                             "OptInRequired", "Blocked"})
    if (code == c) return true;
  return false;
}

// Regions named twice are read once, where they first appear.
std::vector<std::string> distinct(const std::vector<std::string>& regions) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& r : regions)
    if (seen.insert(r).second) out.push_back(r);
  return out;
}

}  // namespace

// Byte order puts ImageId.10 before ImageId.2. An empty map gives an empty string.
std::string EC2::body(const Parameters& parameters) {
  std::string out;
  for (const auto& [name, value] : parameters) {  // std::map: ascending by bytes, so by code point
    if (!out.empty()) out += '&';
    out += AWSSigner::encode(name) + "=" + AWSSigner::encode(value);
  }
  return out;
}

CloudError EC2::failure(const XMLNode& root, long status, std::string_view action, std::string_view region) {
  const XMLNode* errors = root.child("Errors");
  const XMLNode* error = errors != nullptr ? errors->child("Error") : nullptr;
  const XMLNode* code = error != nullptr ? error->child("Code") : nullptr;
  // An answer without Errors/Error/Code is named by its status, such as "HTTP 500". textOf()
  // accepts the null error below, so the message is then empty and no colon is added.
  const std::string name = code != nullptr ? textOf(code) : "HTTP " + std::to_string(status);
  const std::string message = textOf(error, "Message");
  const std::string detail = message.empty() ? name : name + ": " + message;
  if (refusal(name)) return CloudError::refused(detail);
  return CloudError::failed("AWS answered " + std::string(action) + " in " + std::string(region) + " with " + detail);
}

// The parameters are taken by value: Action and Version go into this call's own copy, not the
// caller's map.
base::Result<XMLNode> EC2::query(std::string_view action, const std::string& region, Parameters parameters,
                                 const base::Context& context) const {
  parameters["Action"] = std::string(action);
  parameters["Version"] = std::string(kVersion);
  HTTPRequest request;
  request.method = "POST";
  request.url = "https://" + host(region) + "/";
  request.body = body(parameters);
  request.headers = {{"Content-Type", std::string(kFormType)}};
  request.context = context;
  // Signed last, because an AWS signature covers the host and the body; changing either afterwards
  // would invalidate it.
  AWSSigner(accessKey_, secret_, region, "ec2").sign(request, request.body, now_(), false);
  NORVO_ASSIGN_OR_RETURN(const HTTPResponse answer, transport_.send(request));
  // Parsed before the status is looked at, since AWS puts its error code in the XML. An HTML error
  // page that is not well-formed is therefore reported as unreadable, without its status.
  auto root = XMLNode::parse(answer.body);
  if (!root) {
    return std::unexpected(
        CloudError::unreadable(std::string(action) + " in " + region + ": " + root.error().text()).error());
  }
  if (answer.status != 200) return std::unexpected(failure(*root, answer.status, action, region).error());
  return std::move(*root);
}

base::Result<std::vector<std::string>> EC2::regions() const {
  NORVO_ASSIGN_OR_RETURN(const XMLNode root, query("DescribeRegions", "us-east-1", {}, context_));
  std::vector<std::string> names;
  // Names are passed on as received; machines() checks them before one becomes part of a host.
  for (const XMLNode* item : XMLNode::items(root.children("regionInfo")))
    if (const XMLNode* name = item->child("regionName")) names.push_back(textOf(name));
  return names;
}

base::Result<EC2::ImageFacts> EC2::images(const std::vector<std::string>& ids, const std::string& region,
                                          const base::Context& context) const {
  ImageFacts facts;
  if (ids.empty()) return facts;
  Parameters parameters;
  // AWS numbers list parameters from 1, so ids[0] becomes ImageId.1.
  for (std::size_t i = 0; i < ids.size(); ++i) parameters["ImageId." + std::to_string(i + 1)] = ids[i];
  auto root = query("DescribeImages", region, std::move(parameters), context);
  if (!root) {
    const auto error = CloudError::of(root.error());
    // Being refused image details is no reason to lose the instances: the empty map makes
    // machine() fall back to each instance's platform. Any other error, a cancelled context
    // included, fails the region.
    if (error && error->kind == CloudError::Kind::kRefused) return facts;
    return std::unexpected(root.error());
  }
  for (const XMLNode* image : XMLNode::items(root->children("imagesSet"))) {
    const XMLNode* id = image->child("imageId");
    if (id == nullptr) continue;
    facts[textOf(id)] = system(textOf(image, "name"), textOf(image, "platform"));
  }
  return facts;
}

CloudMachine EC2::machine(const XMLNode& instance, const std::string& imageID, const ImageFacts& images,
                          const std::string& region) {
  CloudMachine m;
  m.id = textOf(&instance, "instanceId");
  for (const XMLNode* tag : XMLNode::items(instance.children("tagSet"))) {
    // The first tag keyed exactly "Name" decides, even if its value is empty; the id then stands
    // in.
    if (textOf(tag, "key") != "Name") continue;
    m.name = textOf(tag, "value");
    break;
  }
  if (m.name.empty()) m.name = m.id;
  // A stopped instance can still carry an address in the answer, so the state decides, not the
  // field.
  if (textOf(instance.child("instanceState"), "name") == "running") {
    m.publicAddress = ipv4Address(textOf(&instance, "ipAddress"));
    m.privateAddress = ipv4Address(textOf(&instance, "privateIpAddress"));
  }
  m.region = region;
  const auto known = images.find(imageID);
  // A known image wins over the instance's own platform, which is used only when the image was not
  // described.
  const MachineSystem facts = known != images.end() ? known->second : system("", textOf(&instance, "platform"));
  m.os = facts.os;
  m.user = facts.user;
  return m;
}

base::Result<std::vector<CloudMachine>> EC2::instances(const std::string& region) const {
  return instances(region, context_);
}

base::Result<std::vector<CloudMachine>> EC2::instances(const std::string& region, const base::Context& context) const {
  struct Kept {
    const XMLNode* instance;
    std::string imageID;
  };
  // A deque leaves its elements in place when it grows at the end. In a vector, growth could move
  // the trees and leave the pointers in kept dangling.
  std::deque<XMLNode> pages;  // the kept instances live in these trees
  std::vector<Kept> kept;
  Parameters parameters{{"MaxResults", "1000"}};
  for (int page = 1;; ++page) {
    NORVO_ASSIGN_OR_RETURN(XMLNode answer, query("DescribeInstances", region, parameters, context));
    const XMLNode& root = pages.emplace_back(std::move(answer));
    for (const XMLNode* reservation : XMLNode::items(root.children("reservationSet"))) {
      for (const XMLNode* instance : XMLNode::items(reservation->children("instancesSet"))) {
        const std::string state = textOf(instance->child("instanceState"), "name");
        if (state == "terminated" || state == "shutting-down") continue;
        kept.push_back({instance, textOf(instance, "imageId")});
      }
    }
    const std::string token = textOf(&root, "nextToken");
    if (token.empty()) break;
    // Checked after the token, so a listing of exactly 100 pages succeeds and only one that
    // promises more fails.
    if (page == kMostPages) return std::unexpected(CloudError::unreadable("more than 100 pages").error());
    parameters = {{"MaxResults", "1000"}, {"NextToken", token}};
  }
  // The set asks for a shared image once and sends the ids in ascending order.
  std::set<std::string> ids;
  // An instance without an image id has nothing to describe; asking for an
  // empty id would only make EC2 turn the whole request down.
  for (const auto& k : kept)
    if (!k.imageID.empty()) ids.insert(k.imageID);
  NORVO_ASSIGN_OR_RETURN(const ImageFacts facts, images({ids.begin(), ids.end()}, region, context));
  std::vector<CloudMachine> machines;
  machines.reserve(kept.size());
  for (const auto& k : kept) machines.push_back(machine(*k.instance, k.imageID, facts, region));
  return machines;
}

base::Result<std::vector<CloudMachine>> EC2::machines(const std::vector<std::string>& named) const {
  std::vector<std::string> regions;
  if (named.empty()) {
    NORVO_ASSIGN_OR_RETURN(regions, this->regions());
  } else {
    regions = named;
  }
  // A region's name becomes a host: one the provider sends must pass the same
  // check as one the user typed.
  for (const auto& region : regions) NORVO_TRY(checkRegionName(region));
  regions = distinct(regions);

  // Workers take regions in list order, so at most six are read at once and
  // each starts when an earlier one ends. The first failure cancels the rest.
  const base::Context group = base::Context::withCancel(context_);
  // One slot per region. A worker writes only the slot it claimed, so the result keeps the list's
  // order whichever region finishes first.
  std::vector<std::vector<CloudMachine>> found(regions.size());
  std::mutex mu;
  std::size_t next = 0;                // mu
  std::optional<base::Error> failure;  // mu
  auto work = [&] {
    for (;;) {
      std::size_t index;
      {
        std::lock_guard lock(mu);
        if (failure || next == regions.size()) return;
        index = next++;
      }
      // Called without the lock, or the workers would wait for each other's requests.
      auto machines = instances(regions[index], group);
      std::lock_guard lock(mu);
      if (!machines) {
        // Later failures are often only the cancellation caused by the first, so they must not
        // replace it.
        if (!failure) failure = machines.error();
        group.cancel();
        return;
      }
      found[index] = std::move(*machines);
    }
  };
  {
    // Leaving this block joins the threads, which is why failure and found are read without the
    // lock afterwards. Eight regions get six workers, three get three, and none get none.
    std::vector<std::jthread> workers;
    for (std::size_t i = 0; i < std::min(kRegionsAtOnce, regions.size()); ++i) workers.emplace_back(work);
  }
  if (failure) return std::unexpected(*failure);
  // Catches a cancellation no worker reported, for example when there were no regions and so no
  // worker ran.
  if (auto done = context_.err()) return std::unexpected(*done);
  std::vector<CloudMachine> all;
  for (auto& region : found) std::move(region.begin(), region.end(), std::back_inserter(all));
  return all;
}

}  // namespace norvo::cloud
