/*
 * Lists an account's droplets page by page and turns them into CloudMachine records. machines()
 * sends a request, Page::decode() reads the answer and nextPage() decides whether the link to the
 * following page may be used. The decoding functions share one Decoder per page, which gathers the
 * reason for a failure while they return null or empty values. The listing is all or nothing: an
 * error on a later page discards the machines already found.
 */
#include <nlohmann/json.hpp>

#include "cloud/providers.h"
#include "cloud/url_parts.h"

namespace norvo::cloud {
namespace {

using Json = nlohmann::json;

// Strict reading: a required key missing or null, or any value of the wrong
// type, makes the page unreadable. The description names where, never what
// the answer held.
class Decoder {
 public:
  // Set once anything was unreadable. Callers may go on reading after a failure, but have to check
  // this before they use the result.
  std::optional<std::string> problem;

  // `at` is the path up to the key, with its dot: "droplets[0]." and "name" give "droplets[0].name
  // is missing". The pointer returned points into `object` and is valid only as long as that is.
  const Json* field(const Json& object, const char* key, const std::string& at, bool required) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
      if (required) fail(at + key + " is missing");
      return nullptr;
    }
    return &*found;
  }
  const Json* object(const Json& parent, const char* key, const std::string& at, bool required) {
    const Json* v = field(parent, key, at, required);
    // A null `v` passes straight through, because field() has already recorded a problem if the
    // key was required.
    if (v != nullptr && !v->is_object()) return fail(at + key + " is not an object");
    return v;
  }
  const Json* list(const Json& parent, const char* key, const std::string& at) {
    const Json* v = field(parent, key, at, true);
    if (v != nullptr && !v->is_array()) return fail(at + key + " is not a list");
    return v;
  }
  std::optional<std::string> text(const Json& parent, const char* key, const std::string& at, bool required) {
    const Json* v = field(parent, key, at, required);
    if (v == nullptr) return std::nullopt;
    if (!v->is_string()) {
      fail(at + key + " is not a string");
      return std::nullopt;
    }
    return v->get<std::string>();
  }

 private:
  // Keeps the earliest reason, so later failures that follow from it do not hide it. The null
  // result lets callers report and return in one statement.
  const Json* fail(std::string why) {
    if (!problem) problem = std::move(why);
    return nullptr;
  }
};

std::optional<DigitalOcean::Droplet> droplet(Decoder& d, const Json& j, const std::string& at) {
  if (!j.is_object()) {
    d.problem = at + " is not an object";
    return std::nullopt;
  }
  DigitalOcean::Droplet out;
  const Json* id = d.field(j, "id", at + ".", true);
  // A missing id was already reported by field(). A quoted number or one written as 5.0 is refused
  // here.
  if (id != nullptr && !id->is_number_integer()) d.problem = at + ".id is not an integer";
  if (id != nullptr && id->is_number_integer()) out.id = id->get<std::int64_t>();
  // The empty default only lets reading continue; a missing name has set `problem`, so the droplet
  // is dropped at the end.
  out.name = d.text(j, "name", at + ".", true).value_or("");
  if (const Json* networks = d.object(j, "networks", at + ".", true)) {
    if (const Json* v4 = d.list(*networks, "v4", at + ".networks.")) {
      for (std::size_t i = 0; i < v4->size(); ++i) {
        const std::string here = at + ".networks.v4[" + std::to_string(i) + "]";
        const Json& entry = (*v4)[i];
        if (!entry.is_object()) {
          d.problem = here + " is not an object";
          return std::nullopt;
        }
        auto ip = d.text(entry, "ip_address", here + ".", true);
        auto type = d.text(entry, "type", here + ".", true);
        out.v4.push_back({ip.value_or(""), type.value_or("")});
      }
    }
  }
  // The region may be absent or null, but one that is there must have a slug.
  if (const Json* region = d.object(j, "region", at + ".", false)) out.regionSlug = d.text(*region, "slug", at + ".region.", true);
  if (const Json* image = d.object(j, "image", at + ".", false))
    out.distribution = d.text(*image, "distribution", at + ".image.", false);
  if (d.problem) return std::nullopt;
  return out;
}

// The first entry of the type decides: its address goes through ipv4Address() and later entries
// are not tried. Without a match the result is empty.
std::string firstOfType(const DigitalOcean::Droplet& droplet, std::string_view type) {
  for (const auto& a : droplet.v4)
    if (a.type == type) return ipv4Address(a.ip_address);
  return "";
}

}  // namespace

// One unreadable droplet fails the whole page, so a listing does not silently lack a machine.
base::Result<DigitalOcean::Page> DigitalOcean::Page::decode(std::string_view body) {
  const Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded()) return std::unexpected(CloudError::unreadable("the page is not JSON").error());
  if (!j.is_object()) return std::unexpected(CloudError::unreadable("the page is not an object").error());
  Decoder d;
  Page page;
  if (const Json* droplets = d.list(j, "droplets", "")) {
    for (std::size_t i = 0; i < droplets->size() && !d.problem; ++i)
      if (auto one = droplet(d, (*droplets)[i], "droplets[" + std::to_string(i) + "]")) page.droplets.push_back(*one);
  }
  // Each level may be absent or null. With "links":{} there is no next link, and machines() takes
  // the page for the last one.
  if (const Json* links = d.object(j, "links", "", false))
    if (const Json* pages = d.object(*links, "pages", "links.", false)) page.next = d.text(*pages, "next", "links.pages.", false);
  if (d.problem) return std::unexpected(CloudError::unreadable(*d.problem).error());
  return page;
}

std::optional<std::string> DigitalOcean::nextPage(std::string_view link) {
  // Checked as written: a scheme written "HTTPS" is not taken for "https".
  if (!link.starts_with("https:")) return std::nullopt;
  const auto parts = urlParts(link);
  // machines() sends the bearer token to whatever address comes back from here, so a link to
  // another host or scheme must not pass.
  if (!parts || parts->scheme != "https" || parts->host != kHost) return std::nullopt;
  return std::string(link);
}

CloudMachine DigitalOcean::machine(const Droplet& droplet) {
  // A droplet without a distribution is looked up under the empty name.
  const MachineSystem system = DigitalOcean::system(droplet.distribution.value_or(""));
  return {std::to_string(droplet.id),           droplet.name, firstOfType(droplet, "public"),
          firstOfType(droplet, "private"),      droplet.regionSlug.value_or(""),
          system.os,                            system.user};
}

CloudError DigitalOcean::failure(long status, std::string_view body) {
  // Stands when the body has no message to offer: a 502 with an HTML body ends as "DigitalOcean
  // answered: HTTP 502". Text that is not JSON parses to a discarded value, which is not an
  // object.
  std::string message = "HTTP " + std::to_string(status);
  const Json j = Json::parse(body, nullptr, false);
  if (j.is_object()) {
    const auto found = j.find("message");
    if (found != j.end() && found->is_string()) message = found->get<std::string>();
  }
  // These two statuses concern the token and get their own kind of error, apart from other
  // failures.
  if (status == 401 || status == 403) return CloudError::refused(std::move(message));
  return CloudError::failed("DigitalOcean answered: " + message);
}

base::Result<std::vector<CloudMachine>> DigitalOcean::machines() const {
  std::vector<CloudMachine> found;
  std::string address(kFirstPage);
  for (int pages = 0;;) {
    HTTPRequest request;
    request.url = address;
    request.headers = {{"Authorization", "Bearer " + token_}, {"Accept", "application/json"}};
    request.context = context_;
    NORVO_ASSIGN_OR_RETURN(const HTTPResponse answer, transport_.send(request));
    if (answer.status != 200) return std::unexpected(failure(answer.status, answer.body).error());
    NORVO_ASSIGN_OR_RETURN(const Page page, Page::decode(answer.body));
    for (const auto& d : page.droplets) found.push_back(machine(d));
    // The only successful way out of the loop, also taken by an account without droplets, which
    // gives an empty list.
    if (!page.next) return found;
    const auto next = nextPage(*page.next);
    if (!next) return std::unexpected(CloudError::unreadable("a next page away from DigitalOcean: " + *page.next).error());
    // Counts pages that had a successor, so the listing may have kMostPages pages but fails if the
    // last of them still links onward. This also ends a chain of links that runs in a circle.
    if (++pages == kMostPages) return std::unexpected(CloudError::unreadable("more than 100 pages").error());
    address = *next;
  }
}

}  // namespace norvo::cloud
