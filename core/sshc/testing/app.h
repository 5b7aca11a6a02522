// Tests only: the app as the SSH layer sees it (answers given by the test,
// every line and question kept), a device key made by OpenSSL, and the
// user's ssh-agent.
#pragma once

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/process.h"
#include "core/sshc/key_lines.h"
#include "core/sshc/prompter.h"
#include "core/sshc/testing/sshd.h"
#include "core/sshc/wire.h"

namespace norvo::sshc::testing {

// The app: answers questions as a test tells it and keeps every line and
// question it was given, so that a test can check what the user saw.
struct App : Prompter, Tracer {
  std::mutex mu;
  std::vector<std::string> lines;          // "<stage> <line>"
  std::vector<Secret> secrets;             // every secret asked for
  int signs = 0, hostKeys = 0;
  std::vector<std::string> answers;        // typed answers, given in order; then declined
  bool trust = true;
  std::function<base::Result<std::string>(std::string_view)> sign;  // the device key's signer

  void trace(int stage, const std::string& line) override {
    std::lock_guard lock(mu);
    lines.push_back(std::to_string(stage) + " " + line);
  }
  base::Result<std::string> secret(const base::Context&, const std::string&, const Secret& s) override {
    std::lock_guard lock(mu);
    secrets.push_back(s);
    if (answers.empty()) return std::unexpected(errCancelled());
    std::string a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  std::vector<std::string> purposes;  // of the forwarded agent's questions
  std::function<base::Result<std::string>(std::string_view)> forwarded;  // its signer; none declines
  base::Result<std::string> signForwarded(const base::Context&, const std::string&, const std::string& data,
                                          const std::string& purpose) override {
    std::function<base::Result<std::string>(std::string_view)> signer;
    {
      std::lock_guard lock(mu);
      purposes.push_back(purpose);
      signer = forwarded;
    }
    if (!signer) return std::unexpected(errCancelled());
    return signer(data);
  }
  base::Result<std::string> signWithDeviceKey(const base::Context&, const std::string&, const std::string& data) override {
    {
      std::lock_guard lock(mu);
      ++signs;
    }
    if (!sign) return std::unexpected(errCancelled());
    return sign(data);
  }
  base::Result<bool> trustHostKey(const base::Context&, const KeyQuestion&) override {
    std::lock_guard lock(mu);
    ++hostKeys;
    return trust;
  }
  bool saw(const std::string& line) {
    std::lock_guard lock(mu);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

// A key pair made by OpenSSL, standing for the app's device key.
struct DeviceKey {
  EVP_PKEY* pkey = nullptr;
  PublicKey pub;

  explicit DeviceKey(bool ed25519) {
    if (ed25519) {
      pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
      unsigned char raw[32];
      std::size_t n = sizeof raw;
      EVP_PKEY_get_raw_public_key(pkey, raw, &n);
      std::string blob;
      wire::putString(blob, "ssh-ed25519");
      wire::putString(blob, std::string_view(reinterpret_cast<char*>(raw), n));
      pub = *keyFromBlob(blob);
    } else {
      pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
      unsigned char point[65];
      std::size_t n = 0;
      EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &n);
      std::string blob;
      wire::putString(blob, "ecdsa-sha2-nistp256");
      wire::putString(blob, "nistp256");
      wire::putString(blob, std::string_view(reinterpret_cast<char*>(point), n));
      pub = *keyFromBlob(blob);
    }
  }
  ~DeviceKey() { EVP_PKEY_free(pkey); }

  // The raw answer the app gives: Ed25519's 64 bytes, or P-256's r and s.
  std::string sign(std::string_view data) const {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    bool ed = pub.type == "ssh-ed25519";
    EVP_DigestSignInit(md, nullptr, ed ? nullptr : EVP_sha256(), nullptr, pkey);
    std::size_t n = 0;
    auto in = reinterpret_cast<const unsigned char*>(data.data());
    EVP_DigestSign(md, nullptr, &n, in, data.size());
    std::string sig(n, '\0');
    EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &n, in, data.size());
    sig.resize(n);
    EVP_MD_CTX_free(md);
    if (ed) return sig;
    auto p = reinterpret_cast<const unsigned char*>(sig.data());
    ECDSA_SIG* ec = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
    std::string rs(64, '\0');
    BN_bn2binpad(ECDSA_SIG_get0_r(ec), reinterpret_cast<unsigned char*>(rs.data()), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(ec), reinterpret_cast<unsigned char*>(rs.data()) + 32, 32);
    ECDSA_SIG_free(ec);
    return rs;
  }
};

// ssh-agent, started for one test and ended by its own id.
struct UserAgent {
  std::string socket;
  pid_t pid = -1;
  explicit UserAgent(const std::string& dir) {
    socket = dir + "/agent.sock";
    auto out = testing::run("ssh-agent -a " + socket + " -s");
    auto at = out.output.find("SSH_AGENT_PID=");
    if (at != std::string::npos) pid = std::stoi(out.output.substr(at + 14));
  }
  ~UserAgent() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // It removes its socket as it ends, which must not race the removal of the test's folder.
    base::testing::waitProcessGone(pid, std::chrono::seconds(10));
  }
  void add(const std::string& key) {
    auto added = testing::run("SSH_AUTH_SOCK=" + socket + " ssh-add " + key);
    EXPECT_EQ(added.status, 0) << added.output;
  }
};

}  // namespace norvo::sshc::testing
