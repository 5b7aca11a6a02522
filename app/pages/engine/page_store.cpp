#include "app/pages/engine/page_store.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <QDir>
#include <QWebEngineUrlRequestInfo>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/app_folders.h"

namespace norvo::app_pages {

namespace {

// 127.0.0.0/8 is loopback; 0.0.0.0/8 is "this network", which Linux takes
// as this computer. `a` in host order.
bool hereV4(std::uint32_t a) { return (a >> 24) == 127 || (a >> 24) == 0; }

bool hereV6(const in6_addr& a) {
  if (IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_UNSPECIFIED(&a)) return true;
  // An IPv4 address carried in IPv6, mapped or in the old compatible form.
  if (IN6_IS_ADDR_V4MAPPED(&a) || IN6_IS_ADDR_V4COMPAT(&a)) {
    std::uint32_t v4 = 0;
    std::memcpy(&v4, a.s6_addr + 12, 4);
    return hereV4(ntohl(v4));
  }
  return false;
}

bool here(const ResolvedAddress& address) {
  if (!address.v6) {
    std::uint32_t v4 = 0;
    std::memcpy(&v4, address.bytes.data(), 4);
    return hereV4(ntohl(v4));
  }
  in6_addr a{};
  std::memcpy(a.s6_addr, address.bytes.data(), 16);
  return hereV6(a);
}

}  // namespace

std::optional<std::vector<ResolvedAddress>> systemResolve(const std::string& name, std::chrono::milliseconds limit) {
  struct Lookup {
    std::mutex mu;
    std::condition_variable done;
    std::optional<std::optional<std::vector<ResolvedAddress>>> result;  // mu
  };
  auto lookup = std::make_shared<Lookup>();
  // The system's resolver cannot be given a time limit: it runs on a thread
  // of its own, left to finish on its own when it is late.
  try {
    std::thread([lookup, name] {
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* found = nullptr;
      std::optional<std::vector<ResolvedAddress>> addresses;
      if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) == 0) {
        addresses.emplace();
        for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
          ResolvedAddress r;
          if (a->ai_family == AF_INET) {
            std::memcpy(r.bytes.data(), &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, 4);
          } else if (a->ai_family == AF_INET6) {
            r.v6 = true;
            std::memcpy(r.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr, 16);
          } else {
            continue;
          }
          addresses->push_back(r);
        }
        ::freeaddrinfo(found);
      }
      std::lock_guard lock(lookup->mu);
      lookup->result = std::move(addresses);
      lookup->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::unique_lock lock(lookup->mu);
  if (!lookup->done.wait_for(lock, limit, [&] { return lookup->result.has_value(); })) return std::nullopt;
  return *lookup->result;
}

bool reachesThisComputer(const QString& spelt, const ResolveName& resolve) {
  QString host = spelt.toLower();
  if (host.startsWith('[') && host.endsWith(']')) host = host.mid(1, host.size() - 2);
  // "localhost." is the same name as "localhost", fully qualified.
  while (host.endsWith('.')) host.chop(1);
  if (host.isEmpty()) return false;
  if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost"))) return true;
  const QByteArray text = host.toUtf8();
  // inet_aton reads every IPv4 form a URL may carry: 127.1, 0x7f.1,
  // 0177.0.0.1, 2130706433.
  if (in_addr v4{}; ::inet_aton(text.constData(), &v4) != 0) return hereV4(ntohl(v4.s_addr));
  if (in6_addr v6{}; ::inet_pton(AF_INET6, text.constData(), &v6) == 1) return hereV6(v6);
  // A name: where it leads now. One that does not resolve in time could
  // lead anywhere.
  const auto addresses = resolve ? resolve(text.toStdString()) : std::nullopt;
  if (!addresses) return true;
  for (const ResolvedAddress& a : *addresses)
    if (here(a)) return true;
  return false;
}

LoopbackGuard::LoopbackGuard(QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent),
      resolve_([](const std::string& name) { return systemResolve(name, kResolveLimit); }) {}

bool LoopbackGuard::reachesHere(const QString& host) {
  const auto now = std::chrono::steady_clock::now();
  if (auto it = names_.find(host); it != names_.end() && now - it->second.second < kNameKept) return it->second.first;
  const bool verdict = reachesThisComputer(host, resolve_);
  if (names_.size() > 1000) names_.clear();
  names_[host] = {verdict, now};
  return verdict;
}

bool LoopbackGuard::refuses(const QUrl& url) {
  if (!allowed_) return false;
  const QString scheme = url.scheme().toLower();
  const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                   scheme == QLatin1String("ws") || scheme == QLatin1String("wss");
  if (!web) return false;
  // The name as the network looks it up: an international one in its
  // ASCII form.
  if (!reachesHere(url.host(QUrl::EncodeUnicode))) return false;
  const bool secure = scheme == QLatin1String("https") || scheme == QLatin1String("wss");
  const int port = url.port(secure ? 443 : 80);
  if (port > 0 && allowed_->contains(static_cast<std::uint32_t>(port))) return false;
  ++refused_;
  return true;
}

void LoopbackGuard::interceptRequest(QWebEngineUrlRequestInfo& info) {
  if (refuses(info.requestUrl())) info.block(true);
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
