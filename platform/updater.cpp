#include "platform/updater.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/base64.h"
#include "base/private_file.h"

namespace norvo::platform {

namespace {

namespace fs = std::filesystem;
using base::fail;

constexpr std::size_t kMaxFeed = 64u << 10;
constexpr long kConnectSeconds = 15;
constexpr long kTransferSeconds = 600;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool isHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

struct Body {
  std::string data;
  std::size_t limit = 0;
  bool tooLarge = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t n = size * count;
  if (body->data.size() + n > body->limit) {
    body->tooLarge = true;
    return 0;  // ends the transfer
  }
  body->data.append(data, n);
  return n;
}

// GETs `url` into memory, at most `limit` bytes; redirects are not followed,
// so the address checked is the address fetched.
base::Result<std::string> fetch(const std::string& url, std::size_t limit) {
  NORVO_TRY(checkUpdateAddress(url));
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return fail("could not start a download");
  Body body{{}, limit};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTransferSeconds);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (body.tooLarge) return fail(url + " is larger than " + std::to_string(limit) + " bytes");
  if (code != CURLE_OK) return fail("could not fetch " + url, base::Error(curl_easy_strerror(code)));
  if (status != 200) return fail("could not fetch " + url + ": the server answered " + std::to_string(status));
  return std::move(body.data);
}

std::string sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 15];
  }
  return out;
}

base::Status verifySignature(std::string_view data, std::string_view signature, std::string_view publicKey) {
  const auto key = base::decodeBase64(publicKey);
  if (!key || key->size() != 32) return fail("the setting app.updateKey is not an Ed25519 public key");
  const auto sig = base::decodeBase64(signature);
  if (!sig || sig->size() != 64) return fail("the update's signature is malformed");
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                               reinterpret_cast<const unsigned char*>(key->data()), key->size());
  if (pkey == nullptr) return fail("the setting app.updateKey is not an Ed25519 public key");
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
                  EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                                   reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  if (!ok) return fail("the update's signature does not verify with the key in app.updateKey");
  return {};
}

// Writes `data` beside `program` and renames it over it, so the program is
// either the old build or the whole new one.
base::Status replaceProgram(const std::string& program, std::string_view data) {
  const fs::path target(program);
  // A name of its own: two updates at once never write one file.
  auto made = base::makeTemporarySibling(program, 0755);
  if (!made) return base::fail("could not write beside " + program, made.error());
  const fs::path temporary = made->path;
  const int fd = made->fd;
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return base::failErrno("could not write " + temporary.string(), err);
    }
    written += static_cast<std::size_t>(n);
  }
  const bool synced = ::fchmod(fd, 0755) == 0 && ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  if (!synced || ::rename(temporary.c_str(), target.c_str()) != 0) {
    const int e = synced ? errno : err;
    ::unlink(temporary.c_str());
    return base::failErrno("could not replace " + program, e);
  }
  return {};
}

}  // namespace

base::Result<UpdateFeed> parseUpdateFeed(std::string_view json) {
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail("the update feed is not a JSON object");
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  UpdateFeed feed;
  for (auto [key, field] : {std::pair{"version", &feed.version}, {"url", &feed.url}, {"sha256", &feed.sha256}}) {
    auto value = text(key);
    if (!value || value->empty()) return fail(std::string("the update feed has no ") + key);
    *field = std::move(*value);
  }
  feed.sha256 = lower(feed.sha256);
  if (feed.sha256.size() != 64 || !isHex(feed.sha256)) return fail("the update feed's sha256 is not 64 hexadecimal digits");
  feed.signature = text("signature");
  if (feed.signature && feed.signature->empty()) feed.signature.reset();
  return feed;
}

base::Status checkUpdateAddress(std::string_view url) {
  const std::string u = lower(url);
  if (u.starts_with("https://")) return {};
  if (!u.starts_with("http://")) return fail("updates come over https only: " + std::string(url));
  std::string_view rest = std::string_view(u).substr(7);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view host = rest;
  if (host.starts_with("[")) {
    host = host.substr(1, host.find(']') == std::string_view::npos ? 0 : host.find(']') - 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  in_addr v4{};
  const std::string name(host);
  if (name == "localhost" || name == "::1" || (::inet_pton(AF_INET, name.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127))
    return {};
  return fail("updates come over https unless from this computer: " + std::string(url));
}

bool isNewerVersion(std::string_view candidate, std::string_view current) {
  auto parts = [](std::string_view v) {
    std::vector<long> out;
    while (!v.empty()) {
      const auto dot = v.find('.');
      const std::string_view part = v.substr(0, dot);
      long n = 0;
      std::from_chars(part.data(), part.data() + part.size(), n);
      out.push_back(n);
      if (dot == std::string_view::npos) break;
      v.remove_prefix(dot + 1);
    }
    return out;
  };
  auto a = parts(candidate), b = parts(current);
  const std::size_t n = std::max(a.size(), b.size());
  a.resize(n, 0);
  b.resize(n, 0);
  return a > b;
}

base::Status verifyUpdate(std::string_view data, const UpdateFeed& feed, std::string_view publicKey) {
  if (sha256Hex(data) != feed.sha256) return fail("the download's SHA-256 does not match the update feed");
  if (publicKey.empty()) return fail(std::string(kNeedsKey));
  if (!feed.signature) return fail("the update is not signed, and app.updateKey asks for a signature");
  return verifySignature(data, *feed.signature, publicKey);
}

// The checker stands where the framework's controller would: it holds
// libcurl's process-wide state for the life of the app, from the first
// check on, so that a start loads no libcurl.
struct Updater::Checker {
  void hold() {
    std::call_once(held_, [this] { holding_ = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  }
  ~Checker() {
    if (holding_) curl_global_cleanup();
  }

 private:
  std::once_flag held_;
  bool holding_ = false;
};

Updater::Updater(Options options) : options_(std::move(options)) {}

Updater::~Updater() {
  alive_.reset();
  if (thread_.joinable()) thread_.join();
}

void Updater::start() {
  if (checker_ || options_.demo) return;
  checker_ = std::make_unique<Checker>();
  ++checkersMade_;
}

bool Updater::canCheck() const { return checker_ != nullptr && !options_.settings().feed.empty(); }

void Updater::check(Done done) {
  if (!canCheck()) return options_.queue->post([done] { done(fail("updates are not set up")); });
  if (checking_.exchange(true)) return options_.queue->post([done] { done(fail("an update check is under way")); });
  if (thread_.joinable()) thread_.join();
  thread_ = std::jthread([this, settings = options_.settings(), done = std::move(done),
                          alive = std::weak_ptr<bool>(alive_)] {
    auto outcome = run(settings);
    options_.queue->post([this, alive, done, outcome = std::move(outcome)]() mutable {
      if (alive.expired()) return;
      checking_ = false;
      if (outcome && *outcome == Outcome::kInstalled) relaunching_ = true;
      done(std::move(outcome));
    });
  });
}

base::Result<Updater::Outcome> Updater::run(const Settings& settings) {
  if (checker_) checker_->hold();
  // A download no pinned key vouches for is never run: nothing is fetched.
  if (settings.key.empty()) return fail(std::string(kNeedsKey));
  NORVO_ASSIGN_OR_RETURN(const std::string text, fetch(settings.feed, kMaxFeed));
  NORVO_ASSIGN_OR_RETURN(const UpdateFeed feed, parseUpdateFeed(text));
  if (!isNewerVersion(feed.version, options_.version)) return Outcome::kUpToDate;
  if (options_.packaged(options_.program))
    return fail(options_.program + " was installed from a Debian package: update it with apt");
  if (::access(fs::path(options_.program).parent_path().c_str(), W_OK) != 0)
    return base::failErrno("cannot replace " + options_.program, errno);
  NORVO_ASSIGN_OR_RETURN(const std::string data, fetch(feed.url, kMaxDownload));
  NORVO_TRY(verifyUpdate(data, feed, settings.key));
  NORVO_TRY(replaceProgram(options_.program, data));
  return Outcome::kInstalled;
}

bool Updater::packaged(const std::string& path, const std::string& infoFolder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(infoFolder, ec)) {
    if (entry.path().extension() != ".list") continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);)
      if (line == path) return true;
  }
  return false;
}

}  // namespace norvo::platform
