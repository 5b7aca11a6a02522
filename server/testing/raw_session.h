// A device's session made by hand, for requests the client would never send.
#pragma once

#include <httplib.h>
#include <openssl/evp.h>

#include <string>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "server/testing/server_process.h"
#include "server/testing/signed_in_device.h"
#include "sync/clouddb/wire.h"

namespace norvo::server::testing {

// `key`'s signature of a sign-in challenge as the service gives it
// (Base64), in Base64 as the service takes it.
inline std::string signChallenge(EVP_PKEY* key, const std::string& challenge) {
  const std::string message = clouddb::wire::sessionChallengeMessage(*base::decodeBase64(challenge));
  std::string signature(64, '\0');
  std::size_t sigSize = 64;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &sigSize,
                 reinterpret_cast<const unsigned char*>(message.data()), message.size());
  EVP_MD_CTX_free(ctx);
  return base::encodeBase64(signature);
}

// Enrols a fresh key with `code` and signs in with it; the session token.
inline std::string sessionToken(httplib::SSLClient& http, const std::string& code) {
  using Json = nlohmann::json;
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  std::string pub(32, '\0');
  std::size_t size = 32;
  EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(pub.data()), &size);
  auto enrolled = http.Post("/v1/enrol", Json{{"code", code}, {"publicKey", base::encodeBase64(pub)}, {"name", "raw"}}.dump(),
                            "application/json");
  const std::string device = Json::parse(enrolled->body).at("device");
  auto challenge = Json::parse(http.Post("/v1/challenge", Json{{"device", device}}.dump(), "application/json")->body);
  const std::string signature = signChallenge(key, challenge.at("challenge"));
  EVP_PKEY_free(key);
  auto session =
      http.Post("/v1/session", Json{{"id", challenge.at("id")}, {"signature", signature}}.dump(), "application/json");
  return Json::parse(session->body).at("token");
}

// A new account of `server` signed in by hand, over a client that checks
// the server's certificate.
struct RawAccount {
  RawAccount(const ServerProcess& server, const std::string& name) : http("127.0.0.1", server.port) {
    // The self-signed certificate names 127.0.0.1 and is its own CA.
    http.set_ca_cert_path((server.data() + "/cert.pem").c_str());
    http.enable_server_certificate_verification(true);
    token = sessionToken(http, server.addUser(uniqueAccountName(name)));
    auth = {{"Authorization", "Bearer " + token}};
  }
  httplib::SSLClient http;
  std::string token;
  httplib::Headers auth;
};

}  // namespace norvo::server::testing
