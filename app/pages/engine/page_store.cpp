#include "app/pages/engine/page_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>
#include <QWebEngineUrlRequestInfo>

#include <map>

#include "platform/app_folders.h"

namespace norvo::app_pages {

bool isLoopbackUrl(const QUrl& url) {
  const QString host = url.host().toLower();
  if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost"))) return true;
  const QHostAddress address(host);
  if (address.isNull()) return false;
  return address.isLoopback() || address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6;
}

void LoopbackGuard::interceptRequest(QWebEngineUrlRequestInfo& info) {
  if (!allowed_) return;
  const QUrl& url = info.requestUrl();
  const QString scheme = url.scheme().toLower();
  const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                   scheme == QLatin1String("ws") || scheme == QLatin1String("wss");
  if (!web || !isLoopbackUrl(url)) return;
  const bool secure = scheme == QLatin1String("https") || scheme == QLatin1String("wss");
  const int port = url.port(secure ? 443 : 80);
  if (port > 0 && allowed_->contains(static_cast<std::uint32_t>(port))) return;
  ++refused_;
  info.block(true);
}

EngineStore::EngineStore(std::string identifier, const QString& folder) : identifier_(std::move(identifier)) {
  const QString name = QString::fromStdString(identifier_);
  profile_ = new QWebEngineProfile(name);
  profile_->setPersistentStoragePath(folder + "/" + name);
  profile_->setCachePath(folder + "/" + name + "/Cache");
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
  guard_ = new LoopbackGuard(profile_);
  profile_->setUrlRequestInterceptor(guard_);
}

// The profile goes after the views that use it, whose widgets are deleted
// later too: leaving it now would pull it from under their pages. Its
// deletion writes its cookies out.
EngineStore::~EngineStore() {
  if (profile_) profile_->deleteLater();
}

void EngineStore::limitLoopback(std::optional<std::set<std::uint32_t>> ports) {
  if (guard_) guard_->allow(std::move(ports));
}

std::shared_ptr<desks::PageStore> storeUnder(const QString& folder, const std::string& key) {
  static std::map<std::pair<QString, std::string>, std::weak_ptr<EngineStore>> open;
  auto& slot = open[{folder, key}];
  if (auto held = slot.lock()) return held;
  auto store = std::make_shared<EngineStore>(desks::WebPages::storeIdentifier(key), folder);
  slot = store;
  return store;
}

std::shared_ptr<desks::PageStore> defaultStore(const std::string& key) {
  const auto support = platform::supportFolder();
  // Without a support folder the pages still work, in a profile that keeps
  // nothing.
  if (!support) return std::make_shared<desks::PlainPageStore>(desks::WebPages::storeIdentifier(key));
  return storeUnder(QString::fromStdString(*support + "/pages"), key);
}

QWebEngineProfile* profileOf(const desks::WebPage& page) {
  if (auto* store = dynamic_cast<EngineStore*>(page.store().get()); store != nullptr && store->profile())
    return store->profile();
  return QWebEngineProfile::defaultProfile();
}

}  // namespace norvo::app_pages
