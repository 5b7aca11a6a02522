/*
 * Keeps the state of web pages and the registry that makes, files and closes them. An address that
 * a page's main frame, its script or the user wants to open is turned into a route; following it
 * changes the page's path, reports another local port to the registry, asks before handing the
 * address to the desktop, or leaves it to load in place. A host's port page loads once the
 * forwards model reports a running forward, which arrives through the registry's change hook.
 * Opening or closing port pages and forward changes also renew which loopback ports the hosts'
 * stores may reach.
 */
#include "desks/web_page.h"

#include <fmt/format.h>

#include <openssl/evp.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "connect/connect_model.h"
#include "desks/layout_capture.h"
#include "desks/page_downloads.h"
#include "hosts/destination.h"
#include "hosts/uuid.h"
#include "platform/app_folders.h"
#include "platform/downloads_folder.h"

namespace norvo::desks {

namespace {

// The scheme of an address, lower-cased; empty for one without.
std::string lowerScheme(std::string_view address) {
  const auto colon = address.find(':');
  std::string scheme(colon == std::string_view::npos ? std::string_view() : address.substr(0, colon));
  // A colon after a slash, question mark or hash belongs to the path, query or fragment:
  // "/a?t=1:2" has no scheme.
  if (scheme.find_first_of("/?#") != std::string::npos) return {};
  // The cast to unsigned char is needed because tolower is undefined for negative char values.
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

// An address page keeps port 0 and path "/". The host name reads the member destination_, as the
// parameter has been moved from by then; the registry later puts its own name in place.
WebPage::WebPage(std::uint64_t id, std::string savedID, std::optional<cv1::Destination> destination, Address address)
    : id_(id),
      savedID_(std::move(savedID)),
      destination_(std::move(destination)),
      isWeb_(true),
      path_("/"),
      url_(std::move(address.address)),
      hostName_(destination_ ? destinationKey(*destination_) : "This computer") {}

WebPage::WebPage(std::uint64_t id, std::string savedID, std::optional<cv1::Destination> destination, Port port)
    : id_(id),
      savedID_(std::move(savedID)),
      destination_(std::move(destination)),
      isWeb_(false),
      port_(port.port),
      path_(port.path.empty() ? "/" : std::move(port.path)),
      hostName_(destination_ ? destinationKey(*destination_) : "This computer") {}

void WebPage::setPath(std::string path) { assign(path_, std::move(path)); }
void WebPage::setTitle(std::string title) { assign(title_, std::move(title)); }
void WebPage::setWantsAddress(bool wants) { assign(wantsAddress_, wants); }

std::string_view WebPage::loopbackHost() const { return destination_ ? "127.0.0.1" : "localhost"; }

std::optional<std::string> WebPage::localAddress() const {
  if (localPort_ == 0) return std::nullopt;
  return fmt::format("http://{}:{}{}", loopbackHost(), localPort_, path_);
}

// The host must match loopbackHost() exactly, so "localhost" is not a host page's own address even
// with the right port; route() deals with that case.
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

// Shows port_ where localAddress() uses the local port, so the user sees the number the host's
// server listens on and not the forward's, which may differ from run to run.
std::string WebPage::address() const {
  if (onOwnPort()) return fmt::format("http://localhost:{}{}", port_, path_);
  return url_.value_or(std::string());
}

std::string WebPage::place() const {
  if (onOwnPort()) return fmt::format("{} :{} {}", hostName(), port_, path_);
  return url_.value_or(std::string());
}

// Decides only where an address goes and changes nothing; follow() acts on the answer. Text
// without a scheme, and web addresses that are not local, load in the page.
PageRoute WebPage::route(std::string_view text) const {
  const auto address = parseWebAddress(text);
  std::string scheme = lowerScheme(text);
  // "localhost:3000" has a colon, so lowerScheme() returns "localhost"; when the parser finds no
  // scheme, its answer wins, or the text would be taken for an outside application's address.
  if (address && address->scheme.empty()) scheme.clear();
  if (scheme.empty()) return PageRoute::here();
  if (scheme == "http" || scheme == "https") {
    // Must come before the port tests below. The page's own load passes through
    // decideNavigation(), and a path route there would cancel it and start the same load again,
    // without end.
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

// A port page whose local port is still unknown has no target: the load is counted, but the
// problem text stays and the view is not touched. useLocalPort() loads again once the port is
// known.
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

// The address is stored before the view loads it, so the address field shows it without waiting
// for the view's report through showUrl().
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

// A new port always loads, because the old address no longer serves the page. With an unchanged
// port it loads only while the view has no address, so repeated forward reports do not reload a
// page in use.
void WebPage::useLocalPort(std::uint32_t port) {
  if (localPort_ != port) {
    assign(localPort_, port);
  } else if (webView_ && webView_->url()) {
    return;
  }
  load();
}

// Saves the host's port and not the forward's local one, which a later run may not get again. For
// an address page `web` is set even when empty, as restore() tells the two kinds apart by its
// presence.
layout::SavedPage WebPage::savedPage() const {
  layout::SavedPage saved;
  saved.id = savedID_;
  if (destination_) saved.host = savedDestination(*destination_);
  saved.port = port_;
  saved.path = path_;
  if (isWeb_) saved.web = url_.value_or(std::string());
  return saved;
}

// The path follows only on the page's own address, so browsing elsewhere leaves the last path for
// the saved layout and the next load.
void WebPage::showUrl(std::optional<std::string> address) {
  if (!address) return;
  assign(url_, address);
  if (isOwnAddress(*address)) setPath(pagePath(*address));
}

NavigationPolicy WebPage::decideNavigation(const std::optional<std::string>& address, bool mainFrame) {
  if (!address || !mainFrame) return NavigationPolicy::kAllow;
  // Cancelling goes with follow() having acted on the address; allowing both would load it twice
  // or in the wrong place.
  return follow(route(*address), *address) ? NavigationPolicy::kCancel : NavigationPolicy::kAllow;
}

// Unlike visit(), this leaves url_ and the load count alone; the address is stored when the view
// reports it.
void WebPage::openNewWindow(const std::optional<std::string>& address) {
  if (!address) return;
  if (!follow(route(*address), *address)) loadInView(*address);
}

void WebPage::navigationFinished() { setProblem(""); }
void WebPage::navigationFailed(std::string description) { setProblem(std::move(description)); }

// True means the address has been dealt with and the caller must not load it as well. False leaves
// the loading to the caller.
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
  // The answer may come later, so the closure holds its own copies of the hook and the address and
  // does not read the page.
  confirmOutside("Open this " + scheme + ": address in another application?", address,
                 [open = openOutside, address](bool yes) {
                   if (yes) open(address);
                 });
}

void WebPage::loadInView(const std::string& address) {
  if (webView_) webView_->load(address);
}

void WebPage::decideDestination(std::uint64_t download, const std::string& suggested,
                                std::function<void(std::optional<std::string>)> answer) {
  // Without an agent's use the file is reserved at once and no question is shown. Otherwise
  // nothing is reserved until the user chose to save, so a refusal leaves no file behind.
  if (!agentUsed_) return answer(startSaving(download, suggested));
  askAboutDownload(suggested, [this, download, suggested, answer](bool save) {
    if (save) return answer(startSaving(download, suggested));
    assign(downloaded_, suggested + " was not saved");
    answer(std::nullopt);
  });
}

std::optional<std::string> WebPage::startSaving(std::uint64_t download, const std::string& suggested) {
  const std::string folder = downloadsFolder ? downloadsFolder() : platform::downloadsFolder();
  auto path = reserveDownload(folder, suggested);
  if (!path) {
    assign(downloaded_, downloadName(suggested) + " was not saved: " + path.error().message());
    return std::nullopt;
  }
  // The entry is what lets downloadFinished() and downloadFailed() find the file name; they ignore
  // a number that is not filed here.
  downloads_[download] = *path;
  // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole text is the name.
  assign(downloaded_, "Downloading " + path->substr(path->rfind('/') + 1) + "\u2026");
  return *path;
}

void WebPage::askAboutDownload(const std::string& suggested, std::function<void(bool)> answer) {
  askInAlert("Save \u201c" + suggested + "\u201d to this computer? An agent has used this page, so what it downloads "
             "is asked about first: the page, not you, may have asked for it.",
             {"Save", "Don't Save"}, [answer](int chosen) { answer(chosen == 0); });
}

void WebPage::downloadFinished(std::uint64_t download) {
  auto it = downloads_.find(download);
  if (it == downloads_.end()) return;
  // The name is copied out before the erase, which destroys the string it comes from.
  const std::string name = it->second.substr(it->second.rfind('/') + 1);
  downloads_.erase(it);
  assign(downloaded_, "Saved " + name + " to Downloads");
}

void WebPage::downloadFailed(std::uint64_t download, const std::string& description) {
  auto it = downloads_.find(download);
  if (it == downloads_.end()) return;
  const std::string name = it->second.substr(it->second.rfind('/') + 1);
  downloads_.erase(it);
  assign(downloaded_, name + " was not saved: " + description);
}

// With 500 lines held, the new one makes 501 and the oldest is dropped before observers are told.
void WebPage::addConsoleLine(PageConsoleLine line) {
  console_.push_back(std::move(line));
  while (console_.size() > kConsoleLimit) console_.pop_front();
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
  // A field of the wrong type counts as missing, so a number under "level" gives "log" and does
  // not throw.
  const auto text = [&](const char* key, std::string fallback) {
    auto found = body.find(key);
    return found != body.end() && found->is_string() ? found->get<std::string>() : fallback;
  };
  line.level = text("level", "log");
  line.text = text("text", "");
  line.source = text("source", "");
  return line;
}

WebPages::WebPages(forwards::ForwardsModel& forwards, const connect::ConnectModel& connect)
    : forwards_(&forwards), connect_(&connect) {
  // Takes the model's single change hook, replacing what was set there. It holds self_ weakly, so
  // a call after the registry is gone does nothing.
  forwards.onChange = [weak = std::weak_ptr(self_)] {
    if (auto held = weak.lock()) (*held)->followAll();
  };
}

WebPages::~WebPages() {
  if (forwards_ != nullptr) forwards_->onChange = nullptr;
}

// A saved host is keyed by its id, so a new label keeps its store. Saving a host that was open by
// destination only changes the key, and later pages get another store.
std::string WebPages::storeKey(const std::optional<cv1::Destination>& destination) const {
  if (!destination) return "this-device";
  if (connect_ != nullptr)
    if (auto host = connect_->host(*destination)) return host->id.text();
  return destinationKey(*destination);
}

std::string WebPages::storeIdentifier(std::string_view key) {
  const std::string text = "norvo.pages." + std::string(key);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Going on without a digest would give unrelated keys the same identifier, so a failure ends the
  // program.
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) std::abort();
  hosts::Uuid::Bytes bytes{};
  std::copy(digest, digest + bytes.size(), bytes.begin());
  // Only the high four bits are replaced: 0xAB becomes 0x5B. The next line sets the top two bits,
  // so 0xFF becomes 0xBF.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x50);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return hosts::Uuid(bytes).text();
}

std::string WebPages::hostName(const std::optional<cv1::Destination>& destination) const {
  if (!destination) return "This computer";
  if (connect_ != nullptr)
    if (auto host = connect_->host(*destination)) return host->title();
  return destinationKey(*destination);
}

std::shared_ptr<WebPage> WebPages::make(std::optional<cv1::Destination> destination, const std::string& key,
                                        std::function<std::shared_ptr<WebPage>(std::uint64_t)> build) {
  const std::string name = hostName(destination);
  auto page = build(nextID_++);
  page->hostName_ = name;
  page->store_ = store(key);
  // The page is held weakly because this closure is stored in the page itself; a shared pointer
  // would keep it alive for good.
  page->onLocal = [weak = std::weak_ptr(self_), page = std::weak_ptr(page)](const LocalPage& local) {
    auto registry = weak.lock();
    auto reporting = page.lock();
    if (registry && reporting) (*registry)->onLocal(*reporting, local);
  };
  page->confirmOutside = [this](const std::string& question, const std::string& address,
                                std::function<void(bool)> answer) {
    confirmOutside(question, address, std::move(answer));
  };
  page->openOutside = [this](const std::string& address) { openOutside(address); };
  // Copied now, so a later change of the registry's folder hook does not reach this page, while
  // the two outside hooks are read from the registry at each call.
  page->downloadsFolder = downloadsFolder;
  // Last, so that the view's maker gets a page that already has its name, store and hooks.
  if (makeView) page->setWebView(makeView(page));
  return page;
}

std::shared_ptr<WebPage> WebPages::openAddress(std::optional<std::string> address,
                                               std::optional<cv1::Destination> destination, std::string savedID) {
  auto page = make(destination, "web", [&](std::uint64_t id) {
    // The page starts without an address even when one is given; visit() below sets it once the
    // page is filed and has its view.
    return std::make_shared<WebPage>(id, std::move(savedID), destination, WebPage::Address{});
  });
  pages_.emplace(page->id(), page);
  if (address) page->visit(std::move(*address));
  else page->setWantsAddress(true);
  return page;
}

std::shared_ptr<WebPage> WebPages::openPort(std::optional<cv1::Destination> destination, std::uint32_t port,
                                            std::string path, std::string savedID) {
  auto page = make(destination, storeKey(destination), [&](std::uint64_t id) {
    return std::make_shared<WebPage>(id, std::move(savedID), destination, WebPage::Port{port, std::move(path)});
  });
  pages_.emplace(page->id(), page);
  if (!page->destination()) {
    page->useLocalPort(port);
  } else if (forwards_ != nullptr) {
    // Filed first, so the forward's changes reach the page through followAll.
    forwards_->startForPage(*page->destination(), static_cast<int>(port), page->id());
    followForward(*page);
  }
  limitLoopback();
  return page;
}

std::shared_ptr<WebPage> WebPages::restore(const layout::SavedPage& saved) {
  std::optional<cv1::Destination> destination;
  if (saved.host) {
    destination = coreDestination(*saved.host);
    destination->set_keeper(false);
  }
  if (saved.web) {
    std::optional<std::string> address;
    if (!saved.web->empty() && parseWebAddress(*saved.web)) address = *saved.web;
    return openAddress(std::move(address), std::move(destination), saved.id);
  }
  // A port outside the range of ports cannot be carried into a page: it
  // opens as no port, which shows nothing and asks for no forward.
  const auto port = saved.port > 0 && saved.port <= 65535 ? static_cast<std::uint32_t>(saved.port) : 0u;
  return openPort(std::move(destination), port, saved.path, saved.id);
}

void WebPages::close(WebPage& page) {
  auto it = pages_.find(page.id());
  // The number alone is not enough: a page made outside this registry may carry the same one, and
  // must not close the page filed here.
  if (it == pages_.end() || it->second.get() != &page) return;
  pages_.erase(it);
  if (page.webView()) page.webView()->stop();
  page.closed_ = true;
  if (forwards_ != nullptr && !page.isWeb() && page.destination()) forwards_->releasePage(page.id());
  limitLoopback();
}

void WebPages::followForward(WebPage& page) {
  if (page.isWeb() || !page.destination() || forwards_ == nullptr) return;
  const auto forward = forwards_->forward(page.id());
  const std::string port = std::to_string(page.port());
  // The model no longer knows a forward for this page, so the page says so; its local port stays
  // as it was.
  if (!forward) {
    page.setProblem("The forward of port " + port + " stopped.");
    return;
  }
  switch (forward->state) {
    case forwards::RunningForward::State::kStarting: page.setProblem(""); return;
    case forwards::RunningForward::State::kRunning: {
      const auto local = static_cast<std::uint32_t>(forward->localPort);
      // Back after a failure on the same port: load again, which clears the problem.
      if (!page.problem().empty() && local == page.localPort()) page.load();
      else page.useLocalPort(local);
      return;
    }
    case forwards::RunningForward::State::kFailed:
      page.setProblem(forward->error.empty() ? "Port " + port + " could not be opened here." : forward->error);
      return;
  }
}

void WebPages::followAll() {
  // A page's load may reach back into the registry; walk a copy.
  const auto open = pages_;
  // The copy shares ownership, so a page closed during the walk stays alive until the walk ends.
  for (const auto& [id, page] : open) followForward(*page);
  limitLoopback();
}

void WebPages::limitLoopback() {
  std::map<PageStore*, std::set<std::uint32_t>> limits;
  for (const auto& [id, page] : pages_) {
    if (page->isWeb() || !page->destination() || !page->store()) continue;
    auto& ports = limits[page->store().get()];
    // The entry above exists even while the port is 0, so a host whose forwards are still starting
    // gets an empty set, which allows no port, and not none, which would allow any.
    if (page->localPort() != 0) ports.insert(page->localPort());
  }
  // The ports of pages sharing a store are gathered first because each call gives the store its
  // full set: pages on 51000 and 51001 must arrive together.
  for (auto& [store, ports] : limits) store->limitLoopback(std::move(ports));
}

}  // namespace norvo::desks
