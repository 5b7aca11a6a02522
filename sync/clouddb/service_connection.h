// The HTTPS link to norvo-server: JSON requests, answers or the service's
// errors, over connections that are kept and reused.
//
// The service's certificate is checked like a host key: either it must be
// exactly the pinned one (its SHA-256 fingerprint, which the user accepted
// at the first sign-in), or it must be signed by a CA the user gave and
// name the host. A changed certificate is refused with both fingerprints.
// No path takes a certificate that fails its check.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/certificate_pin.h"
#include "sync/clouddb/cloud_error.h"

namespace norvo::clouddb {

using platform::certificateFingerprint;

// Whether `address` names a service this client may speak to: "https://"
// and a host (with a port when needed), or "http://" to this computer alone
// (127.0.0.1, localhost or [::1]), where nothing leaves the machine. Nothing
// after the host but one "/".
CloudResult<void> checkServiceAddress(std::string_view address);
// Whether `address` is plain HTTP to this computer: it has no certificate.
bool isLoopbackHTTP(std::string_view address);
// Whether `path` is a PEM file holding at least one CA certificate.
CloudResult<void> checkCAFile(const std::string& path);

struct ServiceTrust {
  std::string pinnedFingerprint;  // "AB:CD:…", SHA-256 of the certificate
  std::string caFile;             // a PEM file of CAs, in place of a pin
  bool operator==(const ServiceTrust&) const = default;
};

class ServiceConnection {
 public:
  ServiceConnection(std::string address, ServiceTrust trust);
  ~ServiceConnection();
  ServiceConnection(const ServiceConnection&) = delete;
  ServiceConnection& operator=(const ServiceConnection&) = delete;

  // The SHA-256 fingerprint of the certificate the service at `address`
  // ("https://host:port") presents, for the user to accept before the first
  // sign-in. Nothing is sent: the handshake stops at the certificate.
  static CloudResult<std::string> presentedFingerprint(const std::string& address);

  // POSTs `body` to `path`; the answer's JSON, or the service's error.
  // `bearer` (a session token) goes along when not empty. Setting `cancel`
  // ends the exchange within about a second.
  CloudResult<nlohmann::json> post(const std::string& path, const nlohmann::json& body,
                                   const std::string& bearer = {}, const std::atomic<bool>* cancel = nullptr);
  // The same, the answer left as the text that came: for answers read
  // without a tree.
  CloudResult<std::string> postForText(const std::string& path, const nlohmann::json& body,
                                       const std::string& bearer = {}, const std::atomic<bool>* cancel = nullptr);
  // The same with a body already written as JSON text.
  CloudResult<std::string> postText(const std::string& path, std::string_view body, const std::string& bearer = {},
                                    const std::atomic<bool>* cancel = nullptr);
  // An answer's text as the JSON object post() gives, or the error it stands for.
  static CloudResult<nlohmann::json> answerObject(const std::string& text);

  // Streams the file's `size` bytes to `path` with PUT; the service's error
  // if it refuses them.
  CloudResult<void> putFile(const std::string& path, const std::filesystem::path& file, std::int64_t size,
                            const std::string& bearer);
  // Streams what `path` answers into `sink` (false from it ends the
  // exchange); the service's error if it refuses.
  using Sink = std::function<bool(const char* data, std::size_t size)>;
  CloudResult<void> getInto(const std::string& path, const Sink& sink, const std::string& bearer);

  const std::string& address() const { return address_; }
  const ServiceTrust& trust() const { return trust_; }

 private:
  struct Handle;
  std::unique_ptr<Handle> take();
  // Runs the exchange set up on the handle, with `headers` and the bearer
  // token: the answer's status, or why it failed. The handle goes back to
  // the idle ones when the exchange ended well.
  CloudResult<long> perform(std::unique_ptr<Handle> h, std::initializer_list<const char*> headers,
                            const std::string& bearer, const std::atomic<bool>* cancel);
  void give(std::unique_ptr<Handle> handle);

  std::string address_;
  ServiceTrust trust_;
  std::mutex mu_;  // guards idle_
  std::vector<std::unique_ptr<Handle>> idle_;
};

}  // namespace norvo::clouddb
