// The website data stores of pages on Qt WebEngine: one persistent profile
// per store key, whose storage name is the key's store identifier and whose
// files live under the app's data folder ("pages/<identifier>"), so the same
// key finds the same cookies and site storage after a restart.
//
// A host's profile also guards loopback: its pages are that host's sites,
// seen through forwards on this computer's loopback address, so they may
// reach there only their own forwards' ports. Every other loopback request,
// WebSocket handshakes included, is refused before it leaves the engine.
#pragma once

#include <QPointer>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "desks/web_page.h"

namespace norvo::app_pages {

// Whether an address names this computer's loopback: "localhost" and its
// subdomains, 127.0.0.0/8, ::1 and the unspecified addresses 0.0.0.0 and ::.
bool isLoopbackUrl(const QUrl& url);

class LoopbackGuard : public QWebEngineUrlRequestInterceptor {
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;
  // None: any loopback port.
  void allow(std::optional<std::set<std::uint32_t>> ports) { allowed_ = std::move(ports); }
  // The loopback requests refused so far.
  int refused() const { return refused_; }

 private:
  std::optional<std::set<std::uint32_t>> allowed_;
  int refused_ = 0;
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
  const LoopbackGuard& guard() const { return *guard_; }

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
