#include "desks/web_page.h"

#include <fmt/format.h>

#include "hosts/destination.h"

namespace norvo::desks {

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
  ++loads_;
  notify();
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
