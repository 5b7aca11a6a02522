#include "desks/web_page.h"

#include <fmt/format.h>

#include <cctype>

#include "hosts/destination.h"

namespace norvo::desks {

namespace {

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A local page with its host, lower-cased.
struct Loopback {
  LocalPage page;
  std::string host;
};

std::optional<Loopback> loopback(std::string_view address) {
  const auto colon = address.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  if (lowered(address.substr(0, colon)) != "http") return std::nullopt;
  std::string_view rest = address.substr(colon + 3);
  const auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (const auto c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  std::string lower = lowered(host);
  if (lower != "localhost" && lower != "127.0.0.1" && lower != "0.0.0.0" && lower != "[::1]") return std::nullopt;
  std::uint32_t number = 80;
  if (!port.empty()) {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    number = static_cast<std::uint32_t>(std::stoul(std::string(port)));
  }
  if (number < 1 || number > 65535) return std::nullopt;
  std::string path(tail);
  if (path.empty() || path.front() != '/') path.insert(0, "/");
  return Loopback{{number, std::move(path)}, std::move(lower)};
}

}  // namespace

std::string destinationKey(const cv1::Destination& destination) {
  if (destination.this_device()) return std::string(hosts::kThisDeviceKey);
  return hosts::destinationKey(destination.user(), destination.host(), destination.port());
}

std::string destinationKey(const std::optional<cv1::Destination>& destination) {
  return destination ? destinationKey(*destination) : std::string();
}

WebPage::WebPage(std::uint64_t id, std::string savedID, std::optional<cv1::Destination> destination, Address address)
    : id_(id),
      savedID_(std::move(savedID)),
      destination_(std::move(destination)),
      isWeb_(true),
      address_(std::move(address.address)) {}

WebPage::WebPage(std::uint64_t id, std::string savedID, std::optional<cv1::Destination> destination, Port port)
    : id_(id),
      savedID_(std::move(savedID)),
      destination_(std::move(destination)),
      isWeb_(false),
      port_(port.port),
      path_(port.path.empty() ? "/" : std::move(port.path)) {}

void WebPage::setPath(std::string path) { assign(path_, std::move(path)); }
void WebPage::setTitle(std::string title) { assign(title_, std::move(title)); }
void WebPage::setWantsAddress(bool wants) { assign(wantsAddress_, wants); }
void WebPage::setLocalPort(std::uint32_t port) { assign(localPort_, port); }

void WebPage::load() {
  problem_.clear();
  ++loads_;
  notify();
}

std::string WebPage::hostName() const {
  if (!destination_ || destination_->this_device()) return "This computer";
  return destination_->host();
}

std::optional<std::string> WebPage::url() const {
  if (webView_) {
    if (auto shown = webView_->url()) return shown;
  }
  return isWeb_ ? address_ : std::nullopt;
}

void WebPage::addConsoleLine(PageConsoleLine line) {
  console_.push_back(std::move(line));
  if (console_.size() > kConsoleLimit) console_.erase(console_.begin(), console_.end() - kConsoleLimit);
  notify();
}

void WebPage::clearConsole() {
  if (console_.empty()) return;
  console_.clear();
  notify();
}

bool WebPage::isOnItsPort() const {
  if (isWeb_) return false;
  const auto shown = url();
  if (!shown) return true;
  const auto local = loopback(*shown);
  // A host's page loads from 127.0.0.1 through its forward, a page here
  // from localhost on the port itself.
  const bool fromHost = destination_.has_value();
  return local && local->host == (fromHost ? "127.0.0.1" : "localhost") &&
         local->page.port == (fromHost ? localPort_ : port_);
}

std::string WebPage::label() const {
  if (isOnItsPort()) return fmt::format("{} :{} {}", hostName(), port_, path_);
  return url().value_or(std::string());
}

void WebPage::reload() {
  if (!webView_ || !webView_->url()) return load();
  webView_->reload();
}

std::optional<LocalPage> LocalPage::of(std::string_view address) {
  auto found = loopback(address);
  return found ? std::optional(std::move(found->page)) : std::nullopt;
}

std::string WebPage::addressText() const {
  if (!isWeb_) return localPort_ == 0 ? std::string() : fmt::format("http://localhost:{}{}", localPort_, path_);
  return address_.value_or(std::string());
}

WebPages::~WebPages() {
  if (forwards_ != nullptr) forwards_->onChange = nullptr;
}

void WebPages::useForwards(forwards::ForwardsModel& forwards) {
  forwards_ = &forwards;
  forwards.onChange = [this] { followForwards(); };
}

void WebPages::followForwards() {
  for (const auto& [id, page] : pages_) {
    if (page->isWeb() || !page->destination()) continue;
    const auto forward = forwards_->forward(id);
    page->setLocalPort(forward ? static_cast<std::uint32_t>(forward->localPort) : 0);
  }
}

std::shared_ptr<WebPage> WebPages::openAddress(std::optional<std::string> address,
                                               std::optional<cv1::Destination> destination, std::string savedID) {
  auto page = std::make_shared<WebPage>(nextID_++, std::move(savedID), std::move(destination),
                                        WebPage::Address{std::move(address)});
  pages_.emplace(page->id(), page);
  return page;
}

std::shared_ptr<WebPage> WebPages::openPort(std::optional<cv1::Destination> destination, std::uint32_t port,
                                            std::string path, std::string savedID) {
  auto page = std::make_shared<WebPage>(nextID_++, std::move(savedID), std::move(destination),
                                        WebPage::Port{port, std::move(path)});
  pages_.emplace(page->id(), page);
  if (forwards_ != nullptr && page->destination())
    forwards_->startForPage(*page->destination(), static_cast<int>(port), page->id());
  return page;
}

void WebPages::close(WebPage& page) {
  auto it = pages_.find(page.id());
  if (it != pages_.end() && it->second.get() == &page) pages_.erase(it);
  if (forwards_ != nullptr && !page.closed_ && !page.isWeb() && page.destination()) forwards_->releasePage(page.id());
  page.closed_ = true;
}

}  // namespace norvo::desks
