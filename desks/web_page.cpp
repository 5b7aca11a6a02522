#include "desks/web_page.h"

#include <fmt/format.h>

#include <cctype>

#include "desks/layout_capture.h"
#include "hosts/destination.h"

namespace norvo::desks {

namespace {

// The scheme of an address, lower-cased; empty for one without.
std::string lowerScheme(std::string_view address) {
  const auto colon = address.find(':');
  std::string scheme(colon == std::string_view::npos ? std::string_view() : address.substr(0, colon));
  if (scheme.find_first_of("/?#") != std::string::npos) return {};
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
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
      path_("/"),
      url_(std::move(address.address)) {}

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

std::string WebPage::hostName() const {
  if (!destination_ || destination_->this_device()) return "This computer";
  return destination_->host();
}

std::string_view WebPage::loopbackHost() const { return destination_ ? "127.0.0.1" : "localhost"; }

std::optional<std::string> WebPage::localAddress() const {
  if (localPort_ == 0) return std::nullopt;
  return fmt::format("http://{}:{}{}", loopbackHost(), localPort_, path_);
}

bool WebPage::isOwnAddress(std::string_view text) const {
  if (isWeb_) return false;
  const auto address = parseWebAddress(text);
  if (!address || !address->host || address->plainHost() != loopbackHost()) return false;
  if (!address->port) return localPort_ == 0;
  return *address->port == localPort_ && localPort_ != 0;
}

bool WebPage::onOwnPort() const {
  if (isWeb_) return false;
  return !url_ || isOwnAddress(*url_);
}

std::string WebPage::address() const {
  if (onOwnPort()) return fmt::format("http://localhost:{}{}", port_, path_);
  return url_.value_or(std::string());
}

std::string WebPage::place() const {
  if (onOwnPort()) return fmt::format("{} :{} {}", hostName(), port_, path_);
  return url_.value_or(std::string());
}

PageRoute WebPage::route(std::string_view text) const {
  const auto address = parseWebAddress(text);
  std::string scheme = lowerScheme(text);
  if (address && address->scheme.empty()) scheme.clear();
  if (scheme.empty()) return PageRoute::here();
  if (scheme == "http" || scheme == "https") {
    if (isOwnAddress(text)) return PageRoute::here();
    const auto local = LocalPage::of(text);
    if (!local) return PageRoute::here();
    // The host's own port, or this page's forward under another local name,
    // shows through this page.
    if (!isWeb_ && ((localPort_ != 0 && localPort_ == local->port) || local->port == port_))
      return PageRoute::toPath(local->path);
    return PageRoute::toLocal(*local);
  }
  if (scheme == "about" || scheme == "data" || scheme == "blob" || scheme == "javascript")
    return PageRoute::here();
  return PageRoute::outside();
}

void WebPage::load() {
  ++loads_;
  const auto target = isWeb_ ? url_ : localAddress();
  if (!target) return;
  setProblem("");
  loadInView(*target);
}

void WebPage::reload() {
  if (!webView_ || !webView_->url()) return load();
  webView_->reload();
}

void WebPage::visit(std::string address) {
  ++loads_;
  setProblem("");
  assign(url_, std::optional(address));
  loadInView(address);
}

void WebPage::go(std::string_view typed, settings::SearchEngine engine) {
  auto address = typedAddress(typed, engine);
  if (!address) return;
  if (!follow(route(*address), *address)) visit(std::move(*address));
}

void WebPage::useLocalPort(std::uint32_t port) {
  if (localPort_ != port) {
    assign(localPort_, port);
  } else if (webView_ && webView_->url()) {
    return;
  }
  load();
}

layout::SavedPage WebPage::savedPage() const {
  layout::SavedPage saved;
  saved.id = savedID_;
  if (destination_) saved.host = savedDestination(*destination_);
  saved.port = port_;
  saved.path = path_;
  if (isWeb_) saved.web = url_.value_or(std::string());
  return saved;
}

void WebPage::showUrl(std::optional<std::string> address) {
  if (!address) return;
  assign(url_, address);
  if (isOwnAddress(*address)) setPath(pagePath(*address));
}

NavigationPolicy WebPage::decideNavigation(const std::optional<std::string>& address, bool mainFrame) {
  if (!address || !mainFrame) return NavigationPolicy::kAllow;
  return follow(route(*address), *address) ? NavigationPolicy::kCancel : NavigationPolicy::kAllow;
}

void WebPage::openNewWindow(const std::optional<std::string>& address) {
  if (!address) return;
  if (!follow(route(*address), *address)) loadInView(*address);
}

void WebPage::navigationFinished() { setProblem(""); }
void WebPage::navigationFailed(std::string description) { setProblem(std::move(description)); }

bool WebPage::follow(const PageRoute& route, const std::string& address) {
  switch (route.kind) {
    case PageRoute::Kind::kPath:
      setPath(route.path.empty() ? "/" : route.path);
      load();
      return true;
    case PageRoute::Kind::kLocal: onLocal(route.local); return true;
    case PageRoute::Kind::kOutside: handOut(address); return true;
    case PageRoute::Kind::kHere: return false;
  }
  return false;
}

// A page's own script could otherwise send any scheme to the desktop's
// handler without the user: each address is confirmed first, and files on
// this computer never leave through a page.
void WebPage::handOut(const std::string& address) {
  const std::string scheme = lowerScheme(address);
  if (scheme == "file") {
    setProblem("The page asked to open a file of this computer (" + address + "); pages may not open files.");
    return;
  }
  confirmOutside("Open this " + scheme + ": address in another application?", address,
                 [open = openOutside, address](bool yes) {
                   if (yes) open(address);
                 });
}

void WebPage::loadInView(const std::string& address) {
  if (webView_) webView_->load(address);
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

std::optional<PageConsoleLine> consoleLineOf(const nlohmann::json& body,
                                             std::chrono::system_clock::time_point arrival) {
  if (!body.is_object()) return std::nullopt;
  PageConsoleLine line;
  line.time = arrival;
  if (auto time = body.find("time"); time != body.end() && time->is_number()) {
    const std::chrono::duration<double, std::milli> since(time->get<double>());
    line.time = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
  }
  const auto text = [&](const char* key, std::string fallback) {
    auto found = body.find(key);
    return found != body.end() && found->is_string() ? found->get<std::string>() : fallback;
  };
  line.level = text("level", "log");
  line.text = text("text", "");
  line.source = text("source", "");
  return line;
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
    const bool running = forward && forward->state == forwards::RunningForward::State::kRunning;
    const auto local = running ? static_cast<std::uint32_t>(forward->localPort) : 0u;
    if (local == page->localPort()) continue;
    if (local == 0) page->assign(page->localPort_, 0u);
    else page->useLocalPort(local);
  }
}

void WebPages::file(const std::shared_ptr<WebPage>& page) {
  pages_.emplace(page->id(), page);
  page->onLocal = [this, weak = std::weak_ptr(page)](const LocalPage& local) {
    if (auto reporting = weak.lock()) onLocal(*reporting, local);
  };
  page->confirmOutside = [this](const std::string& question, const std::string& address,
                                std::function<void(bool)> answer) {
    confirmOutside(question, address, std::move(answer));
  };
  page->openOutside = [this](const std::string& address) { openOutside(address); };
  if (makeView) page->setWebView(makeView(page));
}

std::shared_ptr<WebPage> WebPages::openAddress(std::optional<std::string> address,
                                               std::optional<cv1::Destination> destination, std::string savedID) {
  auto page = std::make_shared<WebPage>(nextID_++, std::move(savedID), std::move(destination),
                                        WebPage::Address{std::move(address)});
  file(page);
  if (page->url()) page->load();
  else page->setWantsAddress(true);
  return page;
}

std::shared_ptr<WebPage> WebPages::openPort(std::optional<cv1::Destination> destination, std::uint32_t port,
                                            std::string path, std::string savedID) {
  auto page = std::make_shared<WebPage>(nextID_++, std::move(savedID), std::move(destination),
                                        WebPage::Port{port, std::move(path)});
  file(page);
  if (!page->destination()) page->useLocalPort(port);
  else if (forwards_ != nullptr) forwards_->startForPage(*page->destination(), static_cast<int>(port), page->id());
  return page;
}

void WebPages::close(WebPage& page) {
  auto it = pages_.find(page.id());
  if (it != pages_.end() && it->second.get() == &page) pages_.erase(it);
  if (forwards_ != nullptr && !page.closed_ && !page.isWeb() && page.destination()) forwards_->releasePage(page.id());
  if (!page.closed_ && page.webView()) page.webView()->stop();
  page.closed_ = true;
}

}  // namespace norvo::desks
