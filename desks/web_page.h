// The least web page a desk needs until the page views exist: a page's
// number, its identity in the saved layout, where it points (an address, or
// a port and path on this computer or a host) and the observed title, path
// and address-field wish the pane tab and page pane read.
//
// WebPages is the app's registry of open pages; it hands out page numbers,
// which are never reused. Given the app's forwards, it opens a forward for
// each page of a host's port, keeps the page's local port in line with that
// forward, and releases the forward when the page closes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/observable.h"
#include "desks/page_web_view.h"
#include "forwards/forwards_model.h"
#include "norvo/core/v1/core.pb.h"

namespace norvo::desks {

namespace cv1 = ::norvo::core::v1;

// The key of a destination: "@this-device" for one that names this
// computer, else "user@host:port" as the host book forms it.
std::string destinationKey(const cv1::Destination& destination);
// The key of an optional destination; empty for none (this computer's pages).
std::string destinationKey(const std::optional<cv1::Destination>& destination);

// One line a page logged on its console.
struct PageConsoleLine {
  std::string level = "log";
  std::string text;
  std::string source;  // where it was logged; may be empty
  std::chrono::system_clock::time_point time;
};

class WebPage : public base::Observable {
 public:
  // The console keeps this many lines, dropping the oldest.
  static constexpr std::size_t kConsoleLimit = 500;

  // An address page (`web`): shows any address, blank without one.
  struct Address {
    std::optional<std::string> address;
  };
  // The page of a port on this computer (no destination) or on a host.
  struct Port {
    std::uint32_t port = 0;
    std::string path;  // "/" when empty
  };

  WebPage(std::uint64_t id, std::string savedID, std::optional<cv1::Destination> destination, Address address);
  WebPage(std::uint64_t id, std::string savedID, std::optional<cv1::Destination> destination, Port port);

  std::uint64_t id() const { return id_; }
  const std::string& savedID() const { return savedID_; }
  bool isWeb() const { return isWeb_; }
  const std::optional<cv1::Destination>& destination() const { return destination_; }
  std::uint32_t port() const { return port_; }
  const std::optional<std::string>& address() const { return address_; }

  const std::string& path() const { return path_; }
  void setPath(std::string path);
  const std::string& title() const { return title_; }
  void setTitle(std::string title);
  bool wantsAddress() const { return wantsAddress_; }
  void setWantsAddress(bool wants);
  // The port on this computer that reaches a host's port; 0 until known.
  std::uint32_t localPort() const { return localPort_; }
  void setLocalPort(std::uint32_t port);

  // Asks the page's view to load the page again; counted.
  void load();
  std::uint64_t loads() const { return loads_; }

  // "http://localhost:<local port><path>" for a port page once it has a
  // local port; the address of an address page; else empty.
  std::string addressText() const;

  bool closed() const { return closed_; }

  // The view that shows the page; none until a pane shows it.
  const std::shared_ptr<PageWebView>& webView() const { return webView_; }
  void setWebView(std::shared_ptr<PageWebView> view) { webView_ = std::move(view); }
  // The host's name as the user knows it; "This computer" for a page here.
  std::string hostName() const;
  // The address the view shows now, else an address page's own address.
  std::optional<std::string> url() const;

  // The state the view keeps in step while it loads and navigates.
  bool isLoading() const { return isLoading_; }
  void setLoading(bool loading) { assign(isLoading_, loading); }
  bool canGoBack() const { return canGoBack_; }
  void setCanGoBack(bool can) { assign(canGoBack_, can); }
  bool canGoForward() const { return canGoForward_; }
  void setCanGoForward(bool can) { assign(canGoForward_, can); }
  // Why the page cannot be shown; empty when it can. Each load clears it.
  const std::string& problem() const { return problem_; }
  void setProblem(std::string problem) { assign(problem_, std::move(problem)); }

  // The agent now using the page (empty: none), whether one ever did, and
  // whether the user stopped agents here.
  const std::string& agent() const { return agent_; }
  void setAgent(std::string name) { assign(agent_, std::move(name)); }
  bool agentUsed() const { return agentUsed_; }
  void setAgentUsed(bool used) { assign(agentUsed_, used); }
  bool agentsStopped() const { return agentsStopped_; }
  void setAgentsStopped(bool stopped) { assign(agentsStopped_, stopped); }

  // The console, oldest line first.
  const std::vector<PageConsoleLine>& console() const { return console_; }
  void addConsoleLine(PageConsoleLine line);
  void clearConsole();

  // The page still shows its port's site: a port page before its first
  // address, or at the loopback host and local port it loads from.
  bool isOnItsPort() const;
  // "host :port /path" on its port's site, else the address shown, else empty.
  std::string label() const;
  // Loads the page when the view has no address yet, else reloads the view.
  void reload();

 private:
  friend class WebPages;
  const std::uint64_t id_;
  const std::string savedID_;
  const std::optional<cv1::Destination> destination_;
  const bool isWeb_;
  const std::uint32_t port_ = 0;
  const std::optional<std::string> address_;
  std::string path_;
  std::string title_;
  bool wantsAddress_ = false;
  std::uint32_t localPort_ = 0;
  std::uint64_t loads_ = 0;
  bool closed_ = false;
  std::shared_ptr<PageWebView> webView_;
  bool isLoading_ = false;
  bool canGoBack_ = false;
  bool canGoForward_ = false;
  std::string problem_;
  std::string agent_;
  bool agentUsed_ = false;
  bool agentsStopped_ = false;
  std::vector<PageConsoleLine> console_;
};

// A page's wish to show another port of its own host (a link or a redirect
// to "localhost:<port>"), as the page's view reports it.
struct LocalPage {
  std::uint32_t port = 0;
  std::string path;

  // An "http" address on a host of this machine (localhost, 127.0.0.1,
  // 0.0.0.0, ::1) with a port from 1 to 65535, 80 when it names none; the
  // path keeps its query and fragment as written, "/" when empty.
  static std::optional<LocalPage> of(std::string_view address);
};

class WebPages {
 public:
  WebPages() = default;
  WebPages(const WebPages&) = delete;
  WebPages& operator=(const WebPages&) = delete;
  ~WebPages();

  // Ties the pages of hosts' ports to `forwards`, which must outlive the registry.
  void useForwards(forwards::ForwardsModel& forwards);
  // Told when a page reports a local page; the app shows it in the page's desk.
  std::function<void(WebPage&, const LocalPage&)> onLocal = [](WebPage&, const LocalPage&) {};

  // A new address page filed under the next page number.
  std::shared_ptr<WebPage> openAddress(std::optional<std::string> address, std::optional<cv1::Destination> destination,
                                       std::string savedID);
  // A new page of a port filed under the next page number.
  std::shared_ptr<WebPage> openPort(std::optional<cv1::Destination> destination, std::uint32_t port, std::string path,
                                    std::string savedID);
  // Takes the page out of the registry when it is filed under its number
  // and marks it closed.
  void close(WebPage& page);

  const std::map<std::uint64_t, std::shared_ptr<WebPage>>& pages() const { return pages_; }

 private:
  // Each open page of a host's port takes the local port of its forward.
  void followForwards();

  std::uint64_t nextID_ = 1;
  std::map<std::uint64_t, std::shared_ptr<WebPage>> pages_;
  forwards::ForwardsModel* forwards_ = nullptr;
};

}  // namespace norvo::desks
