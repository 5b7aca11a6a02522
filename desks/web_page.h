// A web page beside a shell: its number, its identity in the saved layout,
// where it points (an address, or a port and path on this computer or a
// host), what its view reports, its console, its downloads and the questions
// it asks the user.
//
// WebPages is the app's registry of open pages; it hands out page numbers,
// which are never reused, gives each page the website data store of its host
// (all port pages of one host share one, all address pages another), opens a
// forward for each page of a host's port, follows that forward's state into
// the page, and releases the forward when the page closes.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/hooks.h"
#include "base/observable.h"
#include "desks/page_address.h"
#include "desks/page_web_view.h"
#include "forwards/forwards_model.h"
#include "layout/saved_layout.h"
#include "norvo/core/v1/core.pb.h"

namespace norvo::connect {
class ConnectModel;
}

namespace norvo::desks {

namespace cv1 = ::norvo::core::v1;

// The key of a destination: "@this-device" for one that names this
// computer, else "user@host:port" as the host book forms it.
std::string destinationKey(const cv1::Destination& destination);
// The key of an optional destination; empty for none (this computer's pages).
std::string destinationKey(const std::optional<cv1::Destination>& destination);

// A website data store: the cookies and site storage of the pages made with
// it. The app's are the web engine's persistent profiles.
class PageStore {
 public:
  virtual ~PageStore() = default;
  // The identifier text of the store (WebPages::storeIdentifier of its key).
  virtual const std::string& identifier() const = 0;
  // The loopback ports its pages may reach: none means any. A host's store
  // is limited to its pages' forwards, so a page there reaches no other
  // service of this computer.
  virtual void limitLoopback(std::optional<std::set<std::uint32_t>> ports) = 0;
};

// A store that holds nothing: plain tests and desks without a web engine.
class PlainPageStore : public PageStore {
 public:
  explicit PlainPageStore(std::string identifier) : identifier_(std::move(identifier)) {}
  const std::string& identifier() const override { return identifier_; }
  void limitLoopback(std::optional<std::set<std::uint32_t>> ports) override { loopback = std::move(ports); }
  std::optional<std::set<std::uint32_t>> loopback;

 private:
  std::string identifier_;
};

// One line a page logged on its console.
struct PageConsoleLine {
  std::string level = "log";
  std::string text;
  std::string source;  // where it was logged; may be empty
  std::chrono::system_clock::time_point time;

  friend bool operator==(const PageConsoleLine&, const PageConsoleLine&) = default;
};

// A page's console, oldest line first. A deque: a busy page drops its oldest
// line for every new one, which a vector pays for by moving all the others.
using PageConsole = std::deque<PageConsoleLine>;

// A console message as the page's script reports it, an object with
// "time" (milliseconds since 1970), "level", "text" and "source", each
// optional: a missing or mistyped "time" is the time of arrival, "level"
// defaults to "log". None for a body that is not an object.
std::optional<PageConsoleLine> consoleLineOf(const nlohmann::json& body,
                                             std::chrono::system_clock::time_point arrival);

// Where an address a page opens goes.
struct PageRoute {
  enum class Kind {
    kPath,     // this port page: `path` through the page's own local address
    kLocal,    // another port of the page's host: `local`
    kHere,     // loads in the page unchanged
    kOutside,  // the user's default application for it, once confirmed
  };
  Kind kind = Kind::kHere;
  std::string path;
  LocalPage local;

  static PageRoute toPath(std::string path) { return {Kind::kPath, std::move(path), {}}; }
  static PageRoute toLocal(LocalPage local) { return {Kind::kLocal, {}, std::move(local)}; }
  static PageRoute here() { return {Kind::kHere, {}, {}}; }
  static PageRoute outside() { return {Kind::kOutside, {}, {}}; }

  friend bool operator==(const PageRoute&, const PageRoute&) = default;
};

// How the page answers a navigation its view is about to make.
enum class NavigationPolicy { kAllow, kCancel };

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
  // Asks the user whether an address leaves for another application:
  // `question` names its scheme, `address` is the address itself; the
  // answer comes later, on the main thread.
  using ConfirmOutside =
      std::function<void(const std::string& question, const std::string& address, std::function<void(bool)> answer)>;
  // Shows `message` with `buttons` in their order (the first the default);
  // answers with the chosen button's position.
  using AskInAlert =
      std::function<void(const std::string& message, std::vector<std::string> buttons, std::function<void(int)> answer)>;
  // Asks for a line of text under `prompt`, starting with `text`; none when
  // cancelled, the text (perhaps empty) when confirmed.
  using AskForText = std::function<void(const std::string& prompt, const std::string& text,
                                        std::function<void(std::optional<std::string>)> answer)>;
  // What a file input lets the user choose: one file or several, and folders.
  struct FilePicking {
    bool multiple = false;
    bool folders = false;
  };
  using PickFiles =
      std::function<void(FilePicking, std::function<void(std::optional<std::vector<std::string>>)> answer)>;

  WebPage(std::uint64_t id, std::string savedID, std::optional<cv1::Destination> destination, Address address);
  WebPage(std::uint64_t id, std::string savedID, std::optional<cv1::Destination> destination, Port port);

  std::uint64_t id() const { return id_; }
  const std::string& savedID() const { return savedID_; }
  bool isWeb() const { return isWeb_; }
  const std::optional<cv1::Destination>& destination() const { return destination_; }
  std::uint32_t port() const { return port_; }

  const std::string& path() const { return path_; }
  void setPath(std::string path);
  const std::string& title() const { return title_; }
  void setTitle(std::string title);
  bool wantsAddress() const { return wantsAddress_; }
  void setWantsAddress(bool wants);
  // The port on this computer that serves a port page: the forward's local
  // port, or the port itself here; 0 until known.
  std::uint32_t localPort() const { return localPort_; }
  // The address the view shows now; none before the first.
  const std::optional<std::string>& url() const { return url_; }

  // "127.0.0.1" for a host's page (its forward listens there), "localhost"
  // for a page of this computer.
  std::string_view loopbackHost() const;
  // "http://<loopback host>:<local port><path>"; none until the local port
  // is known.
  std::optional<std::string> localAddress() const;
  // Whether an address is this port page's own: the loopback host and the
  // local port (no port matches only while the local port is unknown).
  // Never for an address page.
  bool isOwnAddress(std::string_view address) const;
  // The page still shows its port's site: a port page before its first
  // address, or at one of its own addresses.
  bool onOwnPort() const;
  // The address field's text: "http://localhost:<port><path>" with the port
  // as the host itself sees it while on its own port, else the address
  // shown, else empty.
  std::string address() const;
  // What names the page to coding agents: "<host> :<port> <path>" on its
  // own port, else the address shown, else empty.
  std::string place() const;
  // Where an address that the page opens goes.
  PageRoute route(std::string_view address) const;

  // Loads the page's target (an address page's address, a port page's
  // local address); nothing without one.
  void load();
  // Counts the loads asked for, with or without a target.
  std::uint64_t loads() const { return loads_; }
  // The first load when the view shows nothing yet, else the view's reload.
  void reload();
  // Loads `address` in this page.
  void visit(std::string address);
  // Opens what the user typed into the address field.
  void go(std::string_view typed, settings::SearchEngine engine);
  // The port on this computer that now serves a port page; loads unless
  // that port already shows.
  void useLocalPort(std::uint32_t port);
  // The page's record in the saved layout.
  layout::SavedPage savedPage() const;

  bool closed() const { return closed_; }

  // The website data store the registry made the page with; none for a page
  // made outside a registry.
  const std::shared_ptr<PageStore>& store() const { return store_; }

  // The view that shows the page; the registry makes it with the page.
  const std::shared_ptr<PageWebView>& webView() const { return webView_; }
  void setWebView(std::shared_ptr<PageWebView> view) { webView_ = std::move(view); }
  // The host's name as the user knows it: "This computer" for a page here,
  // the saved host's title, else the destination's key.
  const std::string& hostName() const { return hostName_; }

  // What the view reports as it loads and navigates.
  bool isLoading() const { return isLoading_; }
  void setLoading(bool loading) { assign(isLoading_, loading); }
  bool canGoBack() const { return canGoBack_; }
  void setCanGoBack(bool can) { assign(canGoBack_, can); }
  bool canGoForward() const { return canGoForward_; }
  void setCanGoForward(bool can) { assign(canGoForward_, can); }
  // The view's address changed: kept as `url`, and on the page's own port
  // its path follows. None changes nothing.
  void showUrl(std::optional<std::string> address);
  // A navigation the view is about to make in a frame; the page may send it
  // elsewhere and cancel it. Frames other than the main one load unchanged.
  NavigationPolicy decideNavigation(const std::optional<std::string>& address, bool mainFrame);
  // The page's script asked for a new window: it opens in this page, or
  // wherever its route sends it; there is never a second view.
  void openNewWindow(const std::optional<std::string>& address);
  // A navigation finished, or failed with a description for the user. The
  // view leaves out cancelled ones and those that became downloads.
  void navigationFinished();
  void navigationFailed(std::string description);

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

  // Downloads being saved, by the view's identity of each, to their files;
  // and the state line of the last download.
  const std::map<std::uint64_t, std::string>& downloads() const { return downloads_; }
  const std::string& downloaded() const { return downloaded_; }
  // Where a download the view starts goes: a fresh file in the Downloads
  // folder, at once, or after the user agreed when an agent used the page;
  // none when it is not saved.
  void decideDestination(std::uint64_t download, const std::string& suggested,
                         std::function<void(std::optional<std::string>)> answer);
  // Reserves the file a download is saved to and files it; none (and the
  // reason in `downloaded`) when no file could be made.
  std::optional<std::string> startSaving(std::uint64_t download, const std::string& suggested);
  void askAboutDownload(const std::string& suggested, std::function<void(bool)> answer);
  // The view's end of a download; one the page did not file changes nothing.
  void downloadFinished(std::uint64_t download);
  void downloadFailed(std::uint64_t download, const std::string& description);

  // The console, oldest line first.
  const PageConsole& console() const { return console_; }
  void addConsoleLine(PageConsoleLine line);
  void clearConsole();

  // Opens another port of the page's host; set by the registry.
  std::function<void(const LocalPage&)> onLocal = [](const LocalPage&) {};
  // Called when the view takes the keyboard focus; set by the view hosting it.
  std::function<void()> tookFocus = [] {};
  // Hands an address to the desktop; only after `confirmOutside` agreed.
  std::function<void(const std::string&)> openOutside = [](const std::string&) {};
  // Refuses until the registry gives the app's question.
  ConfirmOutside confirmOutside = [](const std::string&, const std::string&, std::function<void(bool)> answer) {
    answer(false);
  };
  // The questions of the page's own dialogs and downloads, shown over the
  // view's window; the view sets them. Until then each is cancelled.
  AskInAlert askInAlert = [](const std::string&, std::vector<std::string> buttons, std::function<void(int)> answer) {
    answer(static_cast<int>(buttons.size()) - 1);
  };
  AskForText askForText = [](const std::string&, const std::string&,
                             std::function<void(std::optional<std::string>)> answer) { answer(std::nullopt); };
  PickFiles pickFiles = [](FilePicking, std::function<void(std::optional<std::vector<std::string>>)> answer) {
    answer(std::nullopt);
  };
  // The folder downloads go to; the registry gives the Downloads folder.
  std::function<std::string()> downloadsFolder;

 private:
  friend class WebPages;
  // Sends an address to its route: another path of this page, another port,
  // or another application; false for one that loads here.
  bool follow(const PageRoute& route, const std::string& address);
  void handOut(const std::string& address);
  void loadInView(const std::string& address);

  const std::uint64_t id_;
  const std::string savedID_;
  const std::optional<cv1::Destination> destination_;
  const bool isWeb_;
  const std::uint32_t port_ = 0;
  std::string path_;
  std::string title_;
  bool wantsAddress_ = false;
  std::uint32_t localPort_ = 0;
  std::optional<std::string> url_;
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
  PageConsole console_;
  std::string hostName_;
  std::shared_ptr<PageStore> store_;
  std::map<std::uint64_t, std::string> downloads_;
  std::string downloaded_;
};

class WebPages {
 public:
  // Makes a page's website data store from its store key.
  using StoreFactory = std::function<std::shared_ptr<PageStore>(const std::string& key)>;

  // A registry without forwards or a host book: hosts' pages get no forward
  // and are named by their destination (desks' own tests).
  WebPages() = default;
  // The app's: pages of hosts' ports use `forwards`, pages are named from the
  // book of `connect`; both must outlive the registry.
  WebPages(forwards::ForwardsModel& forwards, const connect::ConnectModel& connect);
  WebPages(const WebPages&) = delete;
  WebPages& operator=(const WebPages&) = delete;
  ~WebPages();

  // Told when a page reports a local page; the app shows it in the page's desk.
  std::function<void(WebPage&, const LocalPage&)> onLocal = [](WebPage&, const LocalPage&) {};
  // The stores pages are made with; the app's are the engine's persistent
  // profiles (defaultStore), plain ones otherwise.
  StoreFactory store = [](const std::string& key) { return std::make_shared<PlainPageStore>(storeIdentifier(key)); };
  // Makes the view of a new page; the app's is a web engine view. Without
  // one (plain tests) a page has no view until one is set.
  std::function<std::shared_ptr<PageWebView>(const std::shared_ptr<WebPage>&)> makeView;
  // The question before an address leaves for another application, and the
  // desktop that opens it; every page made here gets both.
  WebPage::ConfirmOutside confirmOutside = [](const std::string&, const std::string&,
                                              std::function<void(bool)> answer) { answer(false); };
  std::function<void(const std::string&)> openOutside = [](const std::string&) {};
  // Where pages save downloads: the Downloads folder unless a test says otherwise.
  std::function<std::string()> downloadsFolder;
  // Every hook above, for the start-up test; a new hook joins this list.
  base::Hooks hooks() const {
    return {base::hookOf("onLocal", onLocal),           base::hookOf("store", store),
            base::hookOf("makeView", makeView),         base::hookOf("confirmOutside", confirmOutside),
            base::hookOf("openOutside", openOutside), base::hookOf("downloadsFolder", downloadsFolder)};
  }

  // A new address page filed under the next page number; it loads its
  // address, or asks for one.
  std::shared_ptr<WebPage> openAddress(std::optional<std::string> address, std::optional<cv1::Destination> destination,
                                       std::string savedID);
  // A new page of a port filed under the next page number; a port here
  // loads at once, a host's once its forward runs.
  std::shared_ptr<WebPage> openPort(std::optional<cv1::Destination> destination, std::uint32_t port, std::string path,
                                    std::string savedID);
  // The page a saved layout names: an address page when it has an address
  // text (one that is empty or does not parse asks for one), else a port page.
  std::shared_ptr<WebPage> restore(const layout::SavedPage& saved);
  // Takes the page out of the registry when it is filed under its number,
  // stops its view, releases its forward and marks it closed; a page not
  // filed here changes nothing.
  void close(WebPage& page);
  // Brings a host's port page in line with its forward: starting shows no
  // problem, running loads through its local port, failed or gone says why.
  void followForward(WebPage& page);
  void followAll();

  // The store key of a port page: "this-device" here, the saved host's id,
  // else the destination's key. Address pages use "web".
  std::string storeKey(const std::optional<cv1::Destination>& destination) const;
  // The identifier of a key's store: the first 16 bytes of the SHA-256 of
  // "norvo.pages." and the key, with version and variant bits set, as UUID text.
  static std::string storeIdentifier(std::string_view key);

  const std::map<std::uint64_t, std::shared_ptr<WebPage>>& pages() const { return pages_; }

 private:
  // Numbers a new page and gives it its name, store, view and hooks.
  std::shared_ptr<WebPage> make(std::optional<cv1::Destination> destination, const std::string& key,
                                std::function<std::shared_ptr<WebPage>(std::uint64_t)> build);
  std::string hostName(const std::optional<cv1::Destination>& destination) const;
  // Each host's store reaches on loopback only its open pages' forwards.
  void limitLoopback();

  std::uint64_t nextID_ = 1;
  std::map<std::uint64_t, std::shared_ptr<WebPage>> pages_;
  forwards::ForwardsModel* forwards_ = nullptr;
  const connect::ConnectModel* connect_ = nullptr;
  // What the forward model's change closure holds weakly.
  std::shared_ptr<WebPages*> self_ = std::make_shared<WebPages*>(this);
};

}  // namespace norvo::desks
