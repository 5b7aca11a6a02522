// The website data stores of pages on Qt WebEngine: one persistent profile
// per store key, whose storage name is the key's store identifier and whose
// files live under the app's data folder ("pages/<identifier>"), so the same
// key finds the same cookies and site storage after a restart.
//
// A host's profile also guards loopback: its pages are that host's sites,
// seen through forwards on this computer's loopback address, so they may
// reach there only their own forwards' ports. Every other request that would
// reach this computer, WebSocket handshakes included, is refused before it
// leaves the engine, and so is a navigation of any frame, redirects
// included. What counts is the address a request goes to, not how the page
// spelt it.
//
// One gap is the engine's: Qt WebEngine 6.4 asks the interceptor about a
// redirect of a script's or an image's request only after it has passed the
// redirect on, so such a redirected request may still be sent; its answer
// never reaches the page.
#pragma once

#include <QPointer>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desks/web_page.h"

namespace norvo::app_pages {

// An address a name resolves to, as the system gives it.
struct ResolvedAddress {
  bool v6 = false;
  std::array<unsigned char, 16> bytes{};  // IPv4: the first four
};
// The addresses of a name; none when it resolves to nothing (or in time).
using ResolveName = std::function<std::optional<std::vector<ResolvedAddress>>(const std::string& name)>;
// The system's resolver, given `limit` to answer.
std::optional<std::vector<ResolvedAddress>> systemResolve(const std::string& name, std::chrono::milliseconds limit);

// Whether a request to `host` (a URL's host, as the engine or QUrl gives it)
// reaches this computer: "localhost" and its subdomains in any case and with
// a trailing dot; every spelling of a loopback (127.0.0.0/8, ::1) or
// unspecified (0.0.0.0/8, ::) address, IPv4 in its short, hexadecimal,
// octal or single-number forms, IPv6 with or without brackets and IPv4
// mapped into it; and a name any of whose addresses is one of those. A name
// that cannot be resolved in time counts as this computer, so it is refused.
bool reachesThisComputer(const QString& host, const ResolveName& resolve);

class LoopbackGuard : public QWebEngineUrlRequestInterceptor {
 public:
  // How long a name's verdict is kept, and how long the resolver may take.
  static constexpr auto kNameKept = std::chrono::seconds(10);
  static constexpr auto kResolveLimit = std::chrono::milliseconds(2000);

  explicit LoopbackGuard(QObject* parent = nullptr);
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;
  // Whether a request or a navigation to `url` is refused, counted when it is.
  bool refuses(const QUrl& url);
  // None: any loopback port.
  void allow(std::optional<std::set<std::uint32_t>> ports) { allowed_ = std::move(ports); }
  // The requests to this computer refused so far.
  int refused() const { return refused_; }

 private:
  bool reachesHere(const QString& host);

  std::optional<std::set<std::uint32_t>> allowed_;
  int refused_ = 0;
  ResolveName resolve_;
  // A name's verdict and when it was reached: a page asks for many things
  // of one name, each asked here on the main thread.
  std::map<QString, std::pair<bool, std::chrono::steady_clock::time_point>> names_;
};

class EngineStore : public desks::PageStore {
 public:
  // The profile of `identifier`, kept under `folder`.
  EngineStore(std::string identifier, const QString& folder);
  ~EngineStore() override;
  EngineStore(const EngineStore&) = delete;
  EngineStore& operator=(const EngineStore&) = delete;

  const std::string& identifier() const override { return identifier_; }
  void limitLoopback(std::optional<std::set<std::uint32_t>> ports) override;
  QWebEngineProfile* profile() const { return profile_; }
  LoopbackGuard& guard() const { return *guard_; }

 private:
  std::string identifier_;
  QPointer<QWebEngineProfile> profile_;
  QPointer<LoopbackGuard> guard_;
};

// The registry's store factory in the app: the store of a key, shared by
// every page open with that key, made again (with its saved data) after the
// last one closed. Stores live in the app's support folder's "pages".
std::shared_ptr<desks::PageStore> defaultStore(const std::string& key);
// The same under another folder (tests: a second run over the same folder).
std::shared_ptr<desks::PageStore> storeUnder(const QString& folder, const std::string& key);

// The web engine profile of a page's store; the default profile for a page
// made without one.
QWebEngineProfile* profileOf(const desks::WebPage& page);

}  // namespace norvo::app_pages
